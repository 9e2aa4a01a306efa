// The strategy for a FAT or NTFS partition whose boot sector fails its
// check: every sector copied, an error line naming the reason, the
// file-system problem raised. An intact boot sector keeps its engine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Drivecloneutil.h"
#include "engine/Endianfun.h"
#include "engine/Steputil.h"
#include "filesystems/Fatcloneutil.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfscloneutil.h"
#include "tests/unit/Enginerig.h"
#include "windows/Fundriveutil.h"

namespace d2 {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSourceStart = 63;
constexpr uint64_t kTargetStart = 2048;
constexpr uint64_t kVolumeSectors = 8192;

// A FAT16 volume of 8,192 sectors: one reserved sector, 2 FATs of 32
// sectors, 512 root entries, single-sector clusters (8,095 of them); every
// sector behind the boot sector holds a pattern so a copy can be compared.
Bytes Fat16Volume() {
  Bytes v(kVolumeSectors * 512);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + (i >> 9));
  std::memset(v.data(), 0, 512);
  v[0] = 0xEB;
  v[1] = 0x3C;
  v[2] = 0x90;
  std::memcpy(&v[3], "MSWIN4.1", 8);
  PutLe16(&v[11], 512);
  v[13] = 1;
  PutLe16(&v[14], 1);
  v[16] = 2;
  PutLe16(&v[17], 512);
  PutLe16(&v[19], uint16_t(kVolumeSectors));
  v[21] = 0xF8;
  PutLe16(&v[22], 32);
  std::memcpy(&v[54], "FAT16   ", 8);
  v[510] = 0x55;
  v[511] = 0xAA;
  return v;
}

// An NTFS boot sector over the same pattern: 4 KiB clusters, $MFT at 4.
Bytes NtfsVolume() {
  Bytes v = Fat16Volume();
  std::memset(v.data(), 0, 512);
  std::memcpy(&v[3], "NTFS    ", 8);
  PutLe16(&v[11], 512);
  v[13] = 8;
  PutLe64(&v[40], kVolumeSectors - 1);
  PutLe64(&v[48], 4);
  PutLe64(&v[56], 2);
  v[64] = 0xF6;
  v[68] = 1;
  v[510] = 0x55;
  v[511] = 0xAA;
  return v;
}

// A source partition on one memory disk, a target partition as large on
// another, the drive model and the process between them.
struct Rig {
  explicit Rig(const Bytes& volume)
      : sourceDisk(kSourceStart + kVolumeSectors + 16),
        targetDisk(kTargetStart + kVolumeSectors + 64),
        drive(&sourceDisk, kSourceStart * 512, volume.size()) {
    std::memcpy(sourceDisk.Sector(kSourceStart), volume.data(), volume.size());
    drive.open();
    process = std::make_unique<d2test::ArmedProcess>();
    process->step = std::make_unique<clStep>();
    process->source = std::make_unique<clCloneSourceDrive>();
    process->target = std::make_unique<clDiskDriveObject>();
    process->source->canRead = true;
    process->source->disk = &sourceDisk;
    process->source->volume = &drive;
    process->source->startSector = kSourceStart;
    process->source->geometry.totalSectors = kVolumeSectors;
    process->target->canRead = process->target->canWrite = true;
    process->target->disk = &targetDisk;
    process->target->startSector = kTargetStart;
    process->target->geometry.totalSectors = kVolumeSectors;
  }
  Bytes Target() const {
    const auto from = targetDisk.bytes.begin() + kTargetStart * 512;
    return Bytes(from, from + kVolumeSectors * 512);
  }

  d2test::SourceMemoryDisk sourceDisk;
  d2test::WatchedDisk targetDisk;
  clFunDrive drive;
  std::unique_ptr<d2test::ArmedProcess> process;
};

struct Case {
  const char* what;
  Bytes volume;
  const char* reason;  // nullptr: the boot sector is intact
};

TEST(DamagedBootStrategy, DamagedBootSectorsAreCopiedSectorBySector) {
  Bytes fat255 = Fat16Volume();
  fat255[16] = 255;
  Bytes fatPastPartition = Fat16Volume();
  PutLe16(&fatPastPartition[19], uint16_t(kVolumeSectors + 1));
  Bytes ntfsMft = NtfsVolume();
  PutLe64(&ntfsMft[48], kVolumeSectors);  // cluster 8192 of 1023
  const Case cases[] = {
      {"FAT16 with 255 FATs", fat255, "number of FATs not 1 to 4"},
      {"FAT16 longer than its partition", fatPastPartition, "volume larger than its partition"},
      {"NTFS with $MFT past the volume", ntfsMft, "MFT cluster past the end of the volume"},
      {"intact FAT16", Fat16Volume(), nullptr},
      {"intact NTFS", NtfsVolume(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* log = new d2test::LogCapture();
    SetCloneInterface(log);
    Rig rig(c.volume);
    std::unique_ptr<clCustomDriveClone> engine(CreateDriveClone(rig.process.get()));
    ASSERT_NE(engine, nullptr);
    if (c.reason == nullptr) {
      EXPECT_EQ(dynamic_cast<clUnknownDriveClone*>(engine.get()), nullptr);
      EXPECT_TRUE(log->errors.empty());
      EXPECT_FALSE(HasFileSystemProblem());
      EXPECT_EQ(rig.drive.bootProblem, BootProblem::None);
      DestroyCloneInterface();
      continue;
    }
    ASSERT_NE(dynamic_cast<clUnknownDriveClone*>(engine.get()), nullptr);
    EXPECT_EQ(log->errors, std::vector<std::string>{"CloneProcess BootData damaged - " + std::string(c.reason) +
                                                    ", copied sector by sector"});
    EXPECT_TRUE(HasFileSystemProblem());
    // The drive model read the same sector the same way.
    EXPECT_NE(rig.drive.bootProblem, BootProblem::None);
    EXPECT_EQ(BootProblemText(rig.drive.bootProblem), std::string(c.reason));
    EXPECT_EQ(rig.drive.copyBytes(), c.volume.size());

    engine->Clone();
    EXPECT_EQ(log->errors.size(), 1u);
    EXPECT_TRUE(rig.Target() == c.volume) << "the partition is not a byte-for-byte copy";
    DestroyCloneInterface();
  }
}

}  // namespace
}  // namespace d2
