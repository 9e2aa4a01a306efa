// What `info` makes of a drive's answers: the ATA identity and SMART
// verdict, the SCSI identity when ATA is silent, and the queries nobody
// answered. Drives answer through the recording SCSI fake, built from the
// SAT, ATA and SCSI byte layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/Atautil.h"
#include "devices/Diskinfoutil.h"
#include "devices/Nvmeutil.h"
#include "devices/Usbatautil.h"
#include "tests/unit/Atafixtures.h"
#include "tests/unit/Fakescsi.h"

using namespace d2;
using d2::test::FakeScsi;
using d2::test::MakeIdentify;
using d2::test::ScsiCall;
using d2::test::ScsiReply;
using d2::test::SetWord;
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds canned drive answers to GatherDeviceInfo and checks the DeviceInfo it builds. A Drive
// holds the raw answer blocks, Answering turns them into a reply function for FakeScsi, and
// PathsFor wraps that in the openers through which the gathering code reaches ATA and SCSI. This
// path disk supplies what needs no query, such as size, sector sizes and the rotational flag.
// Leaving a block empty silences that query, so each test picks which protocol carries the
// identity and which queries end up listed as unsupported.
class FakePathDisk : public clPathDisk {
 public:
  uint32_t BusType() override { return kBusSata; }
  uint32_t SectorSize() override { return 512; }
  uint32_t PhysicalSectorSize() override { return 4096; }
  uint64_t DiskLength() override { return 500107862016ull; }
  int Rotational() override { return rotational; }
  bool Exists() override { return true; }
  std::string AccessProblem() override { return access; }
  // With -1 the system has no opinion: if no drive answers either, solidState stays -1. A 0 makes
  // the drive count as solid state.
  int rotational = -1;
  std::string access;
};

// A plain Drive{} answers nothing at all, which is how tests silence both ATA and SCSI.
struct Drive {
  Bytes identify;            // empty: ATA commands fail
  Bytes smart, thresholds;   // empty: SMART fails
  Bytes inquiry;             // empty: INQUIRY fails
};

// SMART READ DATA / READ THRESHOLDS: 12-byte entries from byte 2.
Bytes SmartBlock(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  Bytes block(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entry 1 starts at byte 14, so {9, 99} puts id 9 at byte 14 and its current value 99 at byte
    // 17.
    block[2 + 12 * i] = entries[i].first;
    block[2 + 12 * i + 3] = entries[i].second;  // current value
  }
  return block;
}
Bytes ThresholdBlock(const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  Bytes block(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    block[2 + 12 * i] = entries[i].first;
    // The threshold sits right behind the id, at offset 1 of the entry, whereas the current value
    // in the data block sits at offset 3.
    block[2 + 12 * i + 1] = entries[i].second;
  }
  return block;
}

// Builds the 36-byte standard answer: vendor in 8 bytes from 8, product in 16 from 16, revision in
// 4 from 32. Nothing checks lengths, so callers must keep each text within its field; shorter ones
// stay padded with spaces.
Bytes Inquiry(const std::string& vendor, const std::string& product, const std::string& revision) {
  Bytes data(36, ' ');
  // The space fill would leave 0x20 here, which in SCSI says that no device is connected; 0 means
  // a connected disk.
  data[0] = 0;
  std::copy(vendor.begin(), vendor.end(), data.begin() + 8);
  std::copy(product.begin(), product.end(), data.begin() + 16);
  std::copy(revision.begin(), revision.end(), data.begin() + 32);
  return data;
}

// The lambda holds its own copy of the drive, so the reply function may outlive the argument.
FakeScsi::Answer Answering(const Drive& drive) {
  return [drive](const ScsiCall& call) {
    ScsiReply reply;
    const uint8_t op = call.cdb.empty() ? 0 : call.cdb[0];
    const Bytes* data = nullptr;
    // The length test comes first because byte 9, the ATA command, is read next. Byte 3 holds the
    // feature, which tells SMART READ DATA (0xD0) from READ THRESHOLDS (0xD1) under the same
    // command 0xB0.
    if (op == 0xA1 && call.cdb.size() == 12) {  // ATA PASS-THROUGH (12)
      if (call.cdb[9] == 0xEC) data = &drive.identify;
      if (call.cdb[9] == 0xB0 && call.cdb[3] == 0xD0) data = &drive.smart;
      if (call.cdb[9] == 0xB0 && call.cdb[3] == 0xD1) data = &drive.thresholds;
    } else if (op == 0x12) {
      data = &drive.inquiry;
    }
    // A command not handled above and one whose block is empty fail in the same way.
    if (data == nullptr || data->empty()) {
      reply.status = 2;  // CHECK CONDITION
      return reply;
    }
    reply.data = *data;
    return reply;
  };
}

// The nvme opener is left unset; a test that wants NVMe adds its own.
DeviceQueryPaths PathsFor(const Drive& drive) {
  DeviceQueryPaths paths;
  paths.scsi = [drive](clDisk&) -> std::unique_ptr<clScsi> { return std::make_unique<FakeScsi>(Answering(drive)); };
  paths.ata = [drive](clDisk&) -> std::unique_ptr<clAta> {
    auto ata = std::make_unique<clSatUsbAta>(std::make_unique<FakeScsi>(Answering(drive)));
    // The opener itself asks for IDENTIFY, so a drive with an empty identify block yields no ATA
    // path instead of one that fails later.
    if (!IdentifyData(*ata)) return nullptr;
    return ata;
  };
  return paths;
}

bool Lists(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DeviceInfo, AtaDriveIdentityHealthAndSolidState) {
  IdentifyBlock ssd = MakeIdentify("Samsung SSD 860 EVO 500GB", "S3Z1NB0K123456", "RVT01B6Q", 0x01F0);
  // Word 217 is the rotation rate: 1 means the medium does not rotate, while 7200 below is a speed
  // in rpm.
  SetWord(ssd, 217, 1);
  IdentifyBlock disk = MakeIdentify("ST2000DM008-2FR102", "ZFL1ABCD", "0001", 0x01F0);
  SetWord(disk, 217, 7200);
  struct Case {
    const char* name;
    IdentifyBlock id;
    Bytes smart, thresholds;
    std::string model, serial, firmware;
    int solidState;
    std::string basis, health;
  };
  // An attribute whose threshold is 0 is not judged, so the SSD counts one attribute, not two. The
  // hard disk's attribute 5 has value 36 against threshold 36, and equality already counts as
  // worn.
  const Case cases[] = {
      {"healthy SSD", ssd, SmartBlock({{5, 100}, {9, 99}}), ThresholdBlock({{5, 10}, {9, 0}}),
       "Samsung SSD 860 EVO 500GB", "S3Z1NB0K123456", "RVT01B6Q", 1, "IDENTIFY: no rotation",
       "SMART: 1 attributes above their thresholds"},
      {"hard disk with a worn attribute", disk, SmartBlock({{5, 36}, {197, 100}}),
       ThresholdBlock({{5, 36}, {197, 0}}), "ST2000DM008-2FR102", "ZFL1ABCD", "0001", 0, "IDENTIFY: 7200 rpm",
       "SMART: attributes at or below their threshold: 5"},
  };
  for (const Case& c : cases) {
    FakePathDisk path;
    // INQUIRY answers as well, with texts that must not appear: the ATA identity takes precedence.
    Drive drive{Bytes(c.id.begin(), c.id.end()), c.smart, c.thresholds, Inquiry("ATA", "ignored", "x")};
    const DeviceInfo info = GatherDeviceInfo(path, PathsFor(drive));
    EXPECT_EQ(info.carriedBy, "ATA") << c.name;
    EXPECT_EQ(info.model, c.model) << c.name;
    EXPECT_EQ(info.serial, c.serial) << c.name;
    EXPECT_EQ(info.firmware, c.firmware) << c.name;
    EXPECT_EQ(info.solidState, c.solidState) << c.name;
    EXPECT_EQ(info.solidStateBasis, c.basis) << c.name;
    EXPECT_EQ(info.health, c.health) << c.name;
    EXPECT_EQ(info.bytes, 500107862016ull) << c.name;
    EXPECT_EQ(info.physicalSectorSize, 4096u) << c.name;
    EXPECT_FALSE(Lists(info.unsupported, "ATA IDENTIFY")) << c.name;
  }
}

TEST(DeviceInfo, SilentAtaFallsBackToScsiAndNamesWhatFailed) {
  FakePathDisk path;
  path.rotational = 0;
  Drive drive;
  drive.inquiry = Inquiry("QEMU", "QEMU HARDDISK\x01", "2.5+");
  const DeviceInfo info = GatherDeviceInfo(path, PathsFor(drive));
  EXPECT_EQ(info.carriedBy, "SCSI");
  EXPECT_EQ(info.vendor, "QEMU");
  EXPECT_EQ(info.model, "QEMU HARDDISK?");  // a control byte from the drive is not printed
  EXPECT_EQ(info.firmware, "2.5+");
  EXPECT_TRUE(info.health.empty());
  EXPECT_TRUE(Lists(info.unsupported, "ATA IDENTIFY"));
  EXPECT_FALSE(Lists(info.unsupported, "SCSI INQUIRY"));
  EXPECT_EQ(info.solidState, 1);
  EXPECT_EQ(info.solidStateBasis, "the system's rotational flag");
}

TEST(DeviceInfo, NothingAnswersOrNothingCanBeAsked) {
  FakePathDisk path;
  const DeviceInfo info = GatherDeviceInfo(path, PathsFor(Drive{}));
  EXPECT_TRUE(info.carriedBy.empty());
  EXPECT_TRUE(info.model.empty());
  EXPECT_EQ(info.solidState, -1);
  for (const char* query : {"ATA IDENTIFY", "NVMe IDENTIFY", "SCSI INQUIRY", "SCSI READ CAPACITY"})
    EXPECT_TRUE(Lists(info.unsupported, query)) << query;

  // A device that cannot be opened is not asked anything; the reason is kept.
  FakePathDisk locked;
  locked.access = "cannot open it for queries: Operation not permitted";
  // Both openers count their calls, so 0 afterwards proves that neither was even tried.
  int asked = 0;
  DeviceQueryPaths counting;
  counting.scsi = [&asked](clDisk&) -> std::unique_ptr<clScsi> { ++asked; return nullptr; };
  counting.ata = [&asked](clDisk&) -> std::unique_ptr<clAta> { ++asked; return nullptr; };
  const DeviceInfo none = GatherDeviceInfo(locked, counting);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(none.access, locked.access);
  // The size comes from the path disk, so it is known without any query.
  EXPECT_EQ(none.bytes, 500107862016ull);
}

// An NVMe drive answering IDENTIFY and the health log from the byte layout
// of the NVMe standard.
class FakeNvme : public clNvme {
 public:
  bool healthLog = true;
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion*) override {
    if (queue != kNvmeAdminQueue || length == 0) return false;
    // Clearing first means fields not set below read as 0, among them the one that selects LBA
    // format 0.
    std::fill(buffer, buffer + length, 0);
    const uint8_t cns = uint8_t(command.Dword(10));
    if (command.Opcode() == kNvmeOpIdentify && cns == kNvmeCnsController && length == 4096) {
      Put(buffer + 4, "S4EWNX0N123456      ");                      // serial, 20
      Put(buffer + 24, "Samsung SSD 970 EVO Plus 1TB            "); // model, 40
      Put(buffer + 64, "2B2QEXM7");                                  // firmware, 8
      buffer[80] = 0x00, buffer[81] = 0x03, buffer[82] = 0x01;       // version 1.3.0
      return true;
    }
    if (command.Opcode() == kNvmeOpIdentify && cns == kNvmeCnsNamespace && length == 4096) {
      buffer[0] = 0x6D, buffer[1] = 0x70, buffer[2] = 0x43, buffer[3] = 0x74;  // NSZE 1953525168
      // The block size is stored as a power of two: 2^9 is 512.
      buffer[130] = 9;                                                         // LBA format 0: 512 bytes
      return true;
    }
    if (command.Opcode() == kNvmeOpGetLogPage && (command.Dword(10) & 0xFF) == kNvmeLogHealth && healthLog &&
        length == 512) {
      buffer[0] = 0x04;                  // reliability degraded
      // The temperature is 0x013C, or 316 K, and 316 - 273 gives the 43 C in the expected text.
      buffer[1] = 0x3C, buffer[2] = 0x01;  // 316 K
      buffer[3] = 100;
      buffer[5] = 3;
      buffer[128] = 0xD2, buffer[129] = 0x04;  // 1234 power-on hours
      buffer[160] = 2;                          // media errors
      return true;
    }
    return false;
  }

 private:
  // Copies no terminator and adds no padding, so the caller's text must already fill its field
  // with spaces.
  static void Put(uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text)); }
};

TEST(DeviceInfo, NvmeDriveWhenAtaIsSilent) {
  for (bool withLog : {true, false}) {
    FakePathDisk path;
    DeviceQueryPaths paths = PathsFor(Drive{});
    paths.nvme = [withLog](clDisk&) -> std::unique_ptr<clNvme> {
      auto nvme = std::make_unique<FakeNvme>();
      nvme->healthLog = withLog;
      return nvme;
    };
    const DeviceInfo info = GatherDeviceInfo(path, paths);
    EXPECT_EQ(info.carriedBy, "NVMe");
    EXPECT_EQ(info.model, "Samsung SSD 970 EVO Plus 1TB");
    EXPECT_EQ(info.serial, "S4EWNX0N123456");
    EXPECT_EQ(info.firmware, "2B2QEXM7");
    EXPECT_EQ(info.solidState, 1);
    EXPECT_TRUE(Lists(info.details, "NVMe version: 1.3"));
    // The bytes 6D 70 43 74, read little-endian, are 0x7443706D, which is 1950576749.
    EXPECT_TRUE(Lists(info.details, "NVMe namespace 1: 1950576749 blocks of 512 bytes"));
    // The drive answered NVMe, so ATA's silence is no news.
    EXPECT_FALSE(Lists(info.unsupported, "ATA IDENTIFY"));
    // A refused health log costs only the health text; the identity above is still expected in
    // full.
    if (withLog) {
      EXPECT_EQ(info.health, "NVMe: critical warning 0x04, 43 C, spare 100 %, 3 % used, 1234 power-on hours, 2 media errors");
    } else {
      EXPECT_TRUE(info.health.empty());
      EXPECT_TRUE(Lists(info.unsupported, "NVMe health log"));
    }
  }
}

}  // namespace
