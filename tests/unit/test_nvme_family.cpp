// The NVMe command family: the command entries, the IDENTIFY and health-log
// readings, the USB bridges over a recording SCSI fake, and the Windows
// request records as bytes. Drive answers are built here from the NVMe
// layouts: IDENTIFY CONTROLLER model at 24, OACS at 256; IDENTIFY NAMESPACE
// NSZE at 0, NLBAF 25, FLBAS 26, formats from 128; the health log.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/Deviceutil.h"
#include "devices/Nvmeutil.h"
#include "devices/Nvmewinrecordutil.h"
#include "devices/Usbnvmeutil.h"
#include "engine/Endianfun.h"
#include "tests/unit/Fakescsi.h"

namespace d2 {
namespace {

using test::FakeScsi;
using test::ScsiCall;
using test::ScsiDirection;
using test::ScsiReply;

// Builds the command block a test expects: the listed bytes come first and the rest stay zero, so
// a whole-vector compare also catches stray bytes the code under test set. The list must not be
// longer than size, because the index is not checked.
std::vector<uint8_t> Cdb(std::initializer_list<int> head, size_t size) {
  std::vector<uint8_t> cdb(size, 0);
  size_t i = 0;
  for (int b : head) cdb[i++] = uint8_t(b);
  return cdb;
}

// Copies the characters without their terminating zero, so padding already in the field stays
// right behind the text. The caller has to know that the text fits.
void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, std::strlen(text)); }

// A controller block with a model, serial, firmware and the OACS given.
NvmeBlock ControllerBlock(uint16_t oacs = 0) {
  NvmeBlock block{};
  PutLe16(&block[0], 0x144D);
  PutLe16(&block[2], 0x144E);
  // The text fields are filled with blanks before the text goes in, because NVMe pads them with
  // blanks rather than zeros. The 14-character serial leaves 6 blanks in its 20 bytes and the
  // 28-character model leaves 12 in its 40; the firmware text fills its 8 bytes exactly.
  std::memset(&block[4], ' ', 20);
  PutText(&block[4], "S4EVNX0N123456");
  std::memset(&block[24], ' ', 40);
  PutText(&block[24], "Samsung SSD 970 EVO Plus 1TB");
  std::memset(&block[64], ' ', 8);
  PutText(&block[64], "2B2QEXM7");
  PutLe16(&block[256], oacs);
  return block;
}

// The size goes into both the size and the capacity field, and formatShift is a power of two for
// the sector size: 9 gives 512 bytes, 12 gives 4096.
NvmeBlock NamespaceBlock(uint64_t size, uint8_t formatShift) {
  NvmeBlock block{};
  PutLe64(&block[0], size);
  PutLe64(&block[8], size);
  // The count is stored less one, so zero stands for a single format, and the zero in byte 26
  // selects it.
  block[25] = 0;  // one format
  block[26] = 0;
  block[128 + 2] = formatShift;
  return block;
}

// ---- clNvme over a recording transport.

struct NvmeCall {
  NvmeQueue queue;
  // Held by value, so a test can inspect the command after the method that built it has returned.
  NvmeCommand command;
  uint32_t length;
  bool dataOut;
};

// Replaces only the transport below clNvme, so Identify, GetLogPage and the security commands run
// their real code and end in DataIn or DataOut here. Neither override touches the completion, and
// DataOut does not keep the bytes sent.
class RecordingNvme : public clNvme {
 public:
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion*) override {
    // Recorded before the answer is worked out, so a command that fails is counted too. The retry
    // tests depend on this.
    calls.push_back({queue, command, length, false});
    return answer ? answer(command, buffer, length) : false;
  }
  bool DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t*, uint32_t length,
               NvmeCompletion*) override {
    calls.push_back({queue, command, length, true});
    return true;
  }
  void Close() override { ++closes; }

  // Left empty, it makes every DataIn fail, which is how tests play a drive that does not answer.
  std::function<bool(const NvmeCommand&, uint8_t*, uint32_t)> answer;
  std::vector<NvmeCall> calls;
  int closes = 0;
};

// Answers IDENTIFY from blocks held by the test; namespace 1 and 2 exist.
std::function<bool(const NvmeCommand&, uint8_t*, uint32_t)> IdentifyFrom(const NvmeBlock& controller,
                                                                          const NvmeBlock& ns1,
                                                                          const NvmeBlock& ns2) {
  // The blocks are captured by reference, so they must outlive the returned function. The tests
  // keep them as locals beside the fake; a temporary passed here would dangle.
  return [&](const NvmeCommand& command, uint8_t* buffer, uint32_t length) {
    // A wrong opcode or length fails instead of being answered in part, so a success also shows
    // that the caller asked for a full 4096-byte IDENTIFY.
    if (command.Opcode() != kNvmeOpIdentify || length != kNvmeIdentifySize) return false;
    uint8_t cns = uint8_t(command.Dword(10));
    const NvmeBlock* block = nullptr;
    if (cns == kNvmeCnsController) block = &controller;
    if (cns == kNvmeCnsNamespace && command.Nsid() == 1) block = &ns1;
    if (cns == kNvmeCnsNamespace && command.Nsid() == 2) block = &ns2;
    // An unknown namespace number ends here as a failed command. The test that asks for namespace
    // 7 relies on it.
    if (!block) return false;
    std::memcpy(buffer, block->data(), kNvmeIdentifySize);
    return true;
  };
}

// The namespace id 0x01020304 has four different bytes, so the expected 04 03 02 01 at offsets 4
// to 7 pins the little-endian order. The CNS value lands in byte 40, which is the low byte of
// dword 10. Comparing all 64 bytes shows that nothing else in the command is set.
TEST(NvmeCommands, IdentifyIsAnAdminDataInWithOnlyOpcodeNsidAndCns) {
  RecordingNvme nvme;
  nvme.answer = [](const NvmeCommand&, uint8_t*, uint32_t) { return true; };
  NvmeBlock block{};
  ASSERT_TRUE(nvme.Identify(0x01020304, 0x11, block.data()));
  ASSERT_EQ(nvme.calls.size(), 1u);
  const NvmeCall& call = nvme.calls[0];
  EXPECT_EQ(call.queue, kNvmeAdminQueue);
  EXPECT_EQ(call.length, 4096u);
  std::array<uint8_t, 64> expected{};
  expected[0] = 0x06;
  expected[4] = 0x04, expected[5] = 0x03, expected[6] = 0x02, expected[7] = 0x01;
  expected[40] = 0x11;
  EXPECT_EQ(call.command.bytes, expected);
}

// The count sits in bits 16 to 27 of dword 10 above the page number, and higher bits are dropped
// rather than spilling over. 0x12345 keeps 0x345 and gives 0x03450002, while 0x1000 keeps nothing
// and gives 0x00000002. The count is in dwords less one, so 0x7F stands for 128 dwords, or 512
// bytes.
TEST(NvmeCommands, GetLogPageKeepsTheLowTwelveBitsOfTheCount) {
  struct Case {
    uint32_t count;
    uint32_t cdw10;
  } cases[] = {{0x7F, 0x007F0002}, {0xFFF, 0x0FFF0002}, {0x1000, 0x00000002}, {0x12345, 0x03450002}};
  for (const Case& c : cases) {
    RecordingNvme nvme;
    nvme.answer = [](const NvmeCommand&, uint8_t*, uint32_t) { return true; };
    uint8_t log[512];
    ASSERT_TRUE(nvme.GetLogPage(2, c.count, log, sizeof log));
    ASSERT_EQ(nvme.calls.size(), 1u);
    const NvmeCommand& command = nvme.calls[0].command;
    EXPECT_EQ(command.Opcode(), 0x02);
    EXPECT_EQ(command.Nsid(), 0xFFFFFFFFu);
    EXPECT_EQ(command.Dword(10), c.cdw10) << std::hex << c.count;
    // The transfer length is the caller's buffer size and is not derived from the count: it stays
    // 512 even where the masked count is zero.
    EXPECT_EQ(nvme.calls[0].length, 512u);
    // Dwords 0, 1 and 10 are left out because they carry the opcode, the namespace id and the page
    // with its count. The others must stay zero.
    for (unsigned d : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 12u, 13u, 14u, 15u}) EXPECT_EQ(command.Dword(d), 0u);
  }
}

// Two of the four values, 0x0006 and 0x0007, differ only in bit 0, so a check for any nonzero OACS
// would not pass. Both directions must obey the same bit.
TEST(NvmeCommands, SecurityCommandsNeedOacsBitZero) {
  for (uint16_t oacs : {uint16_t(0x0000), uint16_t(0x0006), uint16_t(0x0001), uint16_t(0x0007)}) {
    RecordingNvme nvme;
    // Handing over controller data in advance keeps the commands from reading it themselves, so
    // the call counts below hold security commands only.
    nvme.AdoptControllerData(std::make_unique<NvmeBlock>(ControllerBlock(oacs)));
    nvme.answer = [](const NvmeCommand&, uint8_t*, uint32_t) { return true; };
    uint8_t buffer[512] = {};
    bool supported = oacs & 1;
    EXPECT_EQ(nvme.SecurityReceive(0xEF, 0x1234, buffer, sizeof buffer), supported) << oacs;
    EXPECT_EQ(nvme.SecuritySend(0x01, 0xABCD, buffer, 100), supported) << oacs;
    if (!supported) {
      EXPECT_TRUE(nvme.calls.empty()) << "no command without OACS bit 0";
      continue;
    }
    ASSERT_EQ(nvme.calls.size(), 2u);
    EXPECT_EQ(nvme.calls[0].command.Opcode(), 0x82);
    EXPECT_FALSE(nvme.calls[0].dataOut);
    // The protocol fills the top byte and the 16-bit protocol-specific value the two bytes below
    // it, with the lowest byte zero: 0xEF and 0x1234 give 0xEF123400. Dword 11 holds the transfer
    // length in bytes.
    EXPECT_EQ(nvme.calls[0].command.Dword(10), 0xEF123400u);
    EXPECT_EQ(nvme.calls[0].command.Dword(11), 512u);
    EXPECT_EQ(nvme.calls[1].command.Opcode(), 0x81);
    EXPECT_TRUE(nvme.calls[1].dataOut);
    EXPECT_EQ(nvme.calls[1].command.Dword(10), 0x01ABCD00u);
    EXPECT_EQ(nvme.calls[1].command.Dword(11), 100u);
  }
  // Without controller data, and none to be had: only the IDENTIFY attempt.
  RecordingNvme nvme;
  // No answer is set on this fake, so the IDENTIFY that would fetch OACS fails. Support then
  // counts as absent, and the security command itself is never sent.
  uint8_t buffer[16];
  EXPECT_FALSE(nvme.SecurityReceive(1, 0, buffer, sizeof buffer));
  ASSERT_EQ(nvme.calls.size(), 1u);
  EXPECT_EQ(nvme.calls[0].command.Opcode(), kNvmeOpIdentify);
}

TEST(NvmeCommands, CompletionStatusDropsThePhaseTag) {
  NvmeCompletion completion;
  PutLe32(&completion.bytes[0], 0xCAFEF00D);
  // The phase tag is bit 0 of this word and the status lies above it. Here (0x0281 << 1) | 1 is
  // 0x0503, and shifting it down by one gives 0x0281 back.
  PutLe16(&completion.bytes[14], uint16_t((0x0281 << 1) | 1));
  EXPECT_EQ(completion.Result(), 0xCAFEF00Du);
  EXPECT_EQ(completion.StatusField(), 0x0281);
}

TEST(NvmeControllerData, ReadOnceKeptAndTheInterfaceClosed) {
  // The namespace block is a zeroed filler that satisfies IdentifyFrom; this test never asks for a
  // namespace.
  NvmeBlock controller = ControllerBlock(), ns{};
  RecordingNvme nvme;
  nvme.answer = IdentifyFrom(controller, ns, ns);
  const NvmeBlock* first = ControllerData(nvme);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, controller);
  EXPECT_EQ(nvme.closes, 1);
  // The same pointer comes back because the block is held by the interface. A second read would
  // show up as another call and could leave earlier callers with a stale pointer.
  EXPECT_EQ(ControllerData(nvme), first);
  EXPECT_EQ(nvme.calls.size(), 1u);
  // Room for the full 40-byte field and a terminator. The name keeps its padding blanks here,
  // unlike the trimmed modelNumber that DecodeNvmeController gives.
  char model[41];
  ASSERT_TRUE(NvmeModelName(nvme, model));
  EXPECT_EQ(std::string(model), "Samsung SSD 970 EVO Plus 1TB            ");
}

// ControllerData and NvmeModelName each try one IDENTIFY, which makes two calls: a failure is not
// remembered as an answer. The interface is closed only after a successful read, so closes stays
// at zero.
TEST(NvmeControllerData, FailureKeepsNothingAndTheNextAskReadsAgain) {
  RecordingNvme nvme;
  EXPECT_EQ(ControllerData(nvme), nullptr);
  char model[41] = "unchanged";
  EXPECT_FALSE(NvmeModelName(nvme, model));
  EXPECT_EQ(nvme.calls.size(), 2u);
  EXPECT_EQ(nvme.closes, 0);
}

// The interface holds one namespace block together with its id. Asking for 1, 1 and 2 therefore
// costs two reads, and the block for 2 replaces the one for 1. The different sizes and shifts make
// a mix-up visible.
TEST(NvmeNamespaceData, SameNamespaceOnceAnotherReadsAgain) {
  NvmeBlock controller = ControllerBlock(), ns1 = NamespaceBlock(1000, 9), ns2 = NamespaceBlock(2000, 12);
  RecordingNvme nvme;
  nvme.answer = IdentifyFrom(controller, ns1, ns2);
  ASSERT_TRUE(NamespaceData(nvme, 1));
  ASSERT_TRUE(NamespaceData(nvme, 1));
  EXPECT_EQ(nvme.calls.size(), 1u);
  EXPECT_EQ(nvme.calls[0].command.Nsid(), 1u);
  // Dword 10 is zero because the CNS value for a namespace is 0; the namespace number travels in
  // its own field.
  EXPECT_EQ(nvme.calls[0].command.Dword(10), 0u);
  EXPECT_EQ(*nvme.HeldNamespaceData(), ns1);
  ASSERT_TRUE(NamespaceData(nvme, 2));
  EXPECT_EQ(nvme.calls.size(), 2u);
  EXPECT_EQ(nvme.NamespaceId(), 2u);
  EXPECT_EQ(*nvme.HeldNamespaceData(), ns2);
}

TEST(NvmeNamespaceData, FailedReadRecordsNoNamespace) {
  NvmeBlock controller = ControllerBlock(), ns1 = NamespaceBlock(1000, 9);
  RecordingNvme nvme;
  nvme.answer = IdentifyFrom(controller, ns1, ns1);
  ASSERT_TRUE(NamespaceData(nvme, 1));
  // The fake knows only namespaces 1 and 2, so 7 fails. The id and the block must both be cleared,
  // or the data of namespace 1 could later be taken for that of 7.
  EXPECT_FALSE(NamespaceData(nvme, 7));
  EXPECT_EQ(nvme.NamespaceId(), 0u);
  EXPECT_EQ(nvme.HeldNamespaceData(), nullptr);
  // Namespace 1 is no longer held: asking again reads again.
  ASSERT_TRUE(NamespaceData(nvme, 1));
  EXPECT_EQ(nvme.calls.size(), 3u);
}

// ---- Decoders.

TEST(NvmeDecode, ControllerFields) {
  // 0x0017 has bit 0 set among others, so SecuritySupported has to test that one bit rather than
  // compare the whole value.
  NvmeBlock block = ControllerBlock(0x0017);
  block[72] = 2;
  block[73] = 0x38, block[74] = 0x25, block[75] = 0x00;  // OUI 00-25-38, stored low byte first
  block[77] = 9;
  PutLe16(&block[78], 0x0006);
  // The upper 16 bits hold the major number, the next byte the minor and the lowest byte the
  // tertiary: 0x00010400 splits into 1, 4 and 0.
  PutLe32(&block[80], 0x00010400);  // 1.4.0
  block[260] = 0x16;
  // Temperatures are in kelvin and are passed on unconverted; 358 is about 85 degrees Celsius.
  PutLe16(&block[266], 358);
  PutLe16(&block[268], 358 + 5);
  // Only the low half of this 16-byte field is written, so the decoded high half must come out as
  // zero.
  PutLe64(&block[280], 1000204886016ull);
  PutLe32(&block[328], 0x00000002);
  PutLe32(&block[516], 1);
  PutLe16(&block[520], 0x005F);
  block[525] = 1;
  NvmeControllerInfo info;
  ASSERT_TRUE(DecodeNvmeController(block.data(), block.size(), info));
  EXPECT_EQ(info.vendorId, 0x144D);
  EXPECT_EQ(info.subsystemVendorId, 0x144E);
  EXPECT_EQ(info.serialNumber, "S4EVNX0N123456");
  EXPECT_EQ(info.modelNumber, "Samsung SSD 970 EVO Plus 1TB");
  EXPECT_EQ(info.firmwareRevision, "2B2QEXM7");
  EXPECT_EQ(info.recommendedArbitrationBurst, 2);
  EXPECT_EQ(info.ieeeOui, 0x002538u);
  EXPECT_EQ(info.mdts, 9);
  EXPECT_EQ(info.controllerId, 6);
  EXPECT_EQ(info.VersionMajor(), 1u);
  EXPECT_EQ(info.VersionMinor(), 4u);
  EXPECT_EQ(info.VersionTertiary(), 0u);
  EXPECT_EQ(info.oacs, 0x0017);
  EXPECT_TRUE(info.SecuritySupported());
  EXPECT_EQ(info.frmw, 0x16);
  EXPECT_EQ(info.warningTemperature, 358);
  EXPECT_EQ(info.criticalTemperature, 363);
  EXPECT_EQ(info.totalCapacity, (NvmeU128{1000204886016ull, 0}));
  EXPECT_EQ(info.sanicap, 2u);
  EXPECT_EQ(info.namespaceCount, 1u);
  EXPECT_EQ(info.oncs, 0x005F);
  EXPECT_EQ(info.volatileWriteCache, 1);
}

// The field has blanks and zeros mixed at its end and no terminator of its own. Trimming goes back
// from the end to the B at index 3 and stops there, so the leading blank and the inner one
// survive. A field with nothing else in it becomes an empty string.
TEST(NvmeDecode, TrimmedTextDropsTrailingBlanksAndZerosOnly) {
  const uint8_t field[8] = {' ', 'A', ' ', 'B', ' ', 0, ' ', 0};
  EXPECT_EQ(NvmeTrimmedText(field, sizeof field), " A B");
  const uint8_t blank[4] = {' ', ' ', 0, ' '};
  EXPECT_EQ(NvmeTrimmedText(blank, sizeof blank), "");
}

TEST(NvmeDecode, NamespaceSectorSizeFromTheFormatInUse) {
  // The low four bits of flbas pick the format, and its shift gives the size: 0x11 picks format 1,
  // and 1 << 12 is 4096. The result is 0 when the index lies past the last format (index 2 where
  // nlbaf 1 means two formats), when the shift is 8, or when it is 32, which a 32-bit size cannot
  // hold. A shift of 31 is still accepted.
  struct Case {
    uint8_t nlbaf, flbas;
    uint8_t shifts[3];
    uint32_t sectorSize;
  } cases[] = {
      {0, 0x00, {9, 0, 0}, 512},      {1, 0x01, {9, 12, 0}, 4096},  {1, 0x11, {9, 12, 0}, 4096},  // bit 4: metadata
      {1, 0x02, {9, 12, 0}, 0},       {2, 0x00, {8, 12, 0}, 0},     {0, 0x00, {32, 0, 0}, 0},
      {0, 0x00, {31, 0, 0}, 0x80000000u},
  };
  for (const Case& c : cases) {
    NvmeBlock block{};
    block[25] = c.nlbaf;
    block[26] = c.flbas;
    // Each format entry takes four bytes from offset 128, and the shift is the third of them, so
    // format 1 has its shift at byte 134.
    for (int i = 0; i < 3; ++i) block[128 + 4 * i + 2] = c.shifts[i];
    NvmeNamespaceInfo info;
    // An unusable format does not fail the decoding. The other fields remain valid, and a
    // sectorSize of zero tells the caller about it.
    ASSERT_TRUE(DecodeNvmeNamespace(block.data(), block.size(), info));
    EXPECT_EQ(info.sectorSize, c.sectorSize) << int(c.nlbaf) << " " << int(c.flbas);
  }
}

TEST(NvmeDecode, NamespaceFields) {
  NvmeBlock block = NamespaceBlock(1953525168, 9);
  PutLe64(&block[16], 12345);
  // The decoded count is capped at 16, the size of the table, so a loop over formats bounded by
  // formatCount stays inside it.
  block[25] = 40;  // more formats than the first table holds
  PutLe16(&block[128 + 4], 8);
  block[128 + 4 + 2] = 12;
  block[128 + 4 + 3] = 0x02;
  // The two identifiers lie back to back, 16 bytes from 104 and 8 bytes from 120. The patterns
  // start at 0xA0 and 0x10, so a read that runs from one into the other gives wrong values.
  for (int i = 0; i < 16; ++i) block[104 + i] = uint8_t(0xA0 + i);
  for (int i = 0; i < 8; ++i) block[120 + i] = uint8_t(0x10 + i);
  NvmeNamespaceInfo info;
  ASSERT_TRUE(DecodeNvmeNamespace(block.data(), block.size(), info));
  EXPECT_EQ(info.size, 1953525168u);
  EXPECT_EQ(info.capacity, 1953525168u);
  EXPECT_EQ(info.utilization, 12345u);
  EXPECT_EQ(info.formatCount, 16);
  EXPECT_EQ(info.formats[1].metadataSize, 8);
  EXPECT_EQ(info.formats[1].dataSizeShift, 12);
  EXPECT_EQ(info.formats[1].relativePerformance, 2);
  // Format 0 is the one in use, so the 12 stored as the shift of format 1 must not affect the
  // sector size.
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_EQ(info.nguid[0], 0xA0);
  EXPECT_EQ(info.nguid[15], 0xAF);
  EXPECT_EQ(info.eui64[7], 0x17);
}

TEST(NvmeDecode, HealthLogValues) {
  std::array<uint8_t, 512> log{};
  log[0] = 0x04;
  // This field starts at an odd offset, so it has to be read bytewise and not through an aligned
  // 16-bit pointer.
  PutLe16(&log[1], 310);
  log[3] = 100;
  log[4] = 10;
  log[5] = 3;
  // The counters are 16 bytes each, low half first. All ones below a 1 in the high half make 2^64
  // + (2^64 - 1), a value that shows at once if a decoder drops the high half.
  PutLe64(&log[32], 0xFFFFFFFFFFFFFFFFull);
  PutLe64(&log[40], 1);
  PutLe64(&log[48], 28000000);
  PutLe64(&log[64], 7);
  PutLe64(&log[80], 8);
  PutLe64(&log[96], 9);
  PutLe64(&log[112], 1234);
  PutLe64(&log[128], 5678);
  PutLe64(&log[144], 42);
  PutLe64(&log[160], 3);
  PutLe64(&log[176], 11);
  PutLe32(&log[192], 12);
  PutLe32(&log[196], 13);
  PutLe16(&log[200], 305);
  // The last of eight 16-bit sensor readings: 200 + 2 * 7 is 214. Checking the first and the last
  // covers the stride between them.
  PutLe16(&log[214], 320);
  NvmeHealthInfo info;
  ASSERT_TRUE(DecodeNvmeHealth(log.data(), log.size(), info));
  EXPECT_EQ(info.criticalWarning, 0x04);
  EXPECT_EQ(info.temperatureKelvin, 310);
  EXPECT_EQ(info.availableSpare, 100);
  EXPECT_EQ(info.availableSpareThreshold, 10);
  EXPECT_EQ(info.percentageUsed, 3);
  EXPECT_EQ(info.dataUnitsRead, (NvmeU128{0xFFFFFFFFFFFFFFFFull, 1}));
  EXPECT_EQ(info.dataUnitsWritten, (NvmeU128{28000000, 0}));
  EXPECT_EQ(info.hostReadCommands.low, 7u);
  EXPECT_EQ(info.hostWriteCommands.low, 8u);
  EXPECT_EQ(info.controllerBusyTime.low, 9u);
  EXPECT_EQ(info.powerCycles.low, 1234u);
  EXPECT_EQ(info.powerOnHours.low, 5678u);
  EXPECT_EQ(info.unsafeShutdowns.low, 42u);
  EXPECT_EQ(info.mediaErrors.low, 3u);
  EXPECT_EQ(info.errorLogEntries.low, 11u);
  EXPECT_EQ(info.warningTemperatureMinutes, 12u);
  EXPECT_EQ(info.criticalTemperatureMinutes, 13u);
  EXPECT_EQ(info.sensorKelvin[0], 305);
  EXPECT_EQ(info.sensorKelvin[7], 320);
  EXPECT_EQ(NvmeU128Text(info.dataUnitsRead), "36893488147419103231");  // 2^65 - 1
}

// The values sit at the edges of the conversion: zero must still print one digit, {0, 1} is the
// first number that needs the high half, and all ones gives the longest text, 39 digits.
TEST(NvmeDecode, U128Text) {
  EXPECT_EQ(NvmeU128Text({0, 0}), "0");
  EXPECT_EQ(NvmeU128Text({18446744073709551615ull, 0}), "18446744073709551615");
  EXPECT_EQ(NvmeU128Text({0, 1}), "18446744073709551616");
  EXPECT_EQ(NvmeU128Text({~0ull, ~0ull}), "340282366920938463463374607431768211455");
}

TEST(NvmeDecode, ShortBuffersAreRejected) {
  // The content is arbitrary, because the decoders check only the pointer and the size here. One
  // byte less than a full block is refused, and a null pointer is refused even with a full size.
  std::vector<uint8_t> bytes(4096, 0x5A);
  NvmeControllerInfo controller;
  NvmeNamespaceInfo ns;
  NvmeHealthInfo health;
  EXPECT_FALSE(DecodeNvmeController(bytes.data(), 4095, controller));
  EXPECT_FALSE(DecodeNvmeNamespace(bytes.data(), 4095, ns));
  EXPECT_FALSE(DecodeNvmeHealth(bytes.data(), 511, health));
  EXPECT_FALSE(DecodeNvmeController(nullptr, 4096, controller));
  // Exactly 512 bytes are enough, so the limit is inclusive.
  EXPECT_TRUE(DecodeNvmeHealth(bytes.data(), 512, health));
}

// ---- USB bridges.

// A drive behind a bridge, as the bridge's vendor commands reach it.
struct SimDrive {
  // OACS is 1 here, so the simulated controller reports the security commands as supported.
  NvmeBlock controller = ControllerBlock(1);
  std::array<uint8_t, 512> health{};
  NvmeCompletion completion;
  SimDrive() {
    // The step of 7 makes neighbouring bytes differ and repeats only after 256 bytes, so data
    // copied from a slightly wrong offset does not match. The completion uses 0xC0 to 0xCF, a run
    // of its own.
    for (size_t i = 0; i < health.size(); ++i) health[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < 16; ++i) completion.bytes[i] = uint8_t(0xC0 + i);
  }
};

// Makes an owned copy, for replies and for comparing a raw range with a recorded vector.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST(NvmeAsmedia, IdentifyAndLogPageBlocks) {
  SimDrive drive;
  // The bridge object takes ownership of the fake below, and the raw pointer is kept only to read
  // the recorded calls. It is valid as long as nvme lives.
  FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) {
    ScsiReply reply;
    if (call.cdb[1] == 0x06) reply.data = Bytes(drive.controller.data(), 4096);
    if (call.cdb[1] == 0x02) reply.data = Bytes(drive.health.data(), 512);
    return reply;
  });
  clAsmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
  NvmeBlock block{};
  ASSERT_TRUE(nvme.Identify(7, 1, block.data()));
  EXPECT_EQ(block, drive.controller);
  std::array<uint8_t, 512> log{};
  // The count has high bits set that this block form does not carry: only 0x7F shows up, in byte
  // 7, and the upper part of 0x1234007F is dropped.
  ASSERT_TRUE(nvme.GetLogPage(2, 0x1234007F, log.data(), 512));
  EXPECT_EQ(log, drive.health);
  ASSERT_EQ(scsi->calls.size(), 2u);
  EXPECT_EQ(scsi->calls[0].cdb, Cdb({0xE6, 0x06, 0x00, 0x01}, 16));  // no namespace id
  EXPECT_EQ(scsi->calls[0].direction, ScsiDirection::In);
  EXPECT_EQ(scsi->calls[0].asked, 4096u);
  EXPECT_EQ(scsi->calls[1].cdb, Cdb({0xE6, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x7F}, 16));
  EXPECT_EQ(scsi->calls[1].asked, 512u);
  // Two commands were sent and the fake counted at least two opens. The check is a lower bound, so
  // further opens do not break it.
  EXPECT_GE(scsi->opens, 2);
}

// Picks which of NonData, DataIn and DataOut a table row calls; both tests of general bridge
// commands use it.
enum class Op { None, In, Out };

// Byte 2 names the phase: 0x80 sends the 64-byte command, 0x81 moves the data and 0x82 fetches the
// 16-byte completion. Bytes 3 and 4 repeat the queue and the direction in every phase, and the
// length stands at the end with its high byte first, so 300 is 0x01 0x2C in bytes 12 and 13.
TEST(NvmeAsmedia, GeneralCommandsRunInThreePhases) {
  struct Case {
    Op op;
    NvmeQueue queue;
  } cases[] = {{Op::None, kNvmeAdminQueue}, {Op::In, kNvmeAdminQueue}, {Op::Out, kNvmeAdminQueue},
               {Op::In, kNvmeIoQueue},      {Op::Out, kNvmeIoQueue},    {Op::None, kNvmeIoQueue}};
  for (const Case& c : cases) {
    SimDrive drive;
    FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) {
      ScsiReply reply;
      // Only the two phases that read get data. The command phase and an outgoing data phase get
      // the default reply.
      if (call.cdb[0] == 0xEB && call.cdb[2] == 0x81) reply.data = Bytes(drive.health.data(), 300);
      if (call.cdb[0] == 0xEB && call.cdb[2] == 0x82) reply.data = Bytes(drive.completion.bytes.data(), 16);
      return reply;
    });
    clAsmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
    NvmeCommand command = MakeNvmeCommand(0xC1, 5, 0x11223344, 0x55);
    std::vector<uint8_t> data(300, 0xEE);
    NvmeCompletion completion;
    bool ok = c.op == Op::None  ? nvme.NonData(c.queue, command, &completion)
              : c.op == Op::In ? nvme.DataIn(c.queue, command, data.data(), 300, &completion)
                               : nvme.DataOut(c.queue, command, data.data(), 300, &completion);
    ASSERT_TRUE(ok);
    int q = c.queue == kNvmeAdminQueue ? 0 : 1;
    int d = c.op == Op::None ? 0 : c.op == Op::In ? 1 : 2;
    ASSERT_EQ(scsi->calls.size(), 3u);
    EXPECT_EQ(scsi->calls[0].cdb, Cdb({0xEA, 0x5A, 0x80, q, d, 0, 0, 0, 0, 0, 0, 0, 0, 64}, 16));
    EXPECT_EQ(scsi->calls[0].direction, ScsiDirection::Out);
    EXPECT_EQ(scsi->calls[0].sent, Bytes(command.bytes.data(), 64));
    const ScsiCall& data1 = scsi->calls[1];
    if (c.op == Op::None) {
      // Even without data the middle phase is sent. It uses the reading opcode 0xEB with a zero
      // length and no transfer direction.
      EXPECT_EQ(data1.cdb, Cdb({0xEB, 0x5A, 0x81, q, 0}, 16));
      EXPECT_EQ(data1.direction, ScsiDirection::None);
    } else if (c.op == Op::In) {
      EXPECT_EQ(data1.cdb, Cdb({0xEB, 0x5A, 0x81, q, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x2C}, 16));
      EXPECT_EQ(data1.direction, ScsiDirection::In);
      EXPECT_EQ(data, Bytes(drive.health.data(), 300));
    } else {
      EXPECT_EQ(data1.cdb, Cdb({0xEA, 0x5A, 0x81, q, 2, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x2C}, 16));
      EXPECT_EQ(data1.direction, ScsiDirection::Out);
      EXPECT_EQ(data1.sent, std::vector<uint8_t>(300, 0xEE));
    }
    EXPECT_EQ(scsi->calls[2].cdb, Cdb({0xEB, 0x5A, 0x82, q, d, 0, 0, 0, 0, 0, 0, 0, 0, 16}, 16));
    EXPECT_EQ(scsi->calls[2].asked, 16u);
    EXPECT_EQ(completion.bytes, drive.completion.bytes);
  }
}

// Fails each of the three phases in turn, once because the SCSI command was not carried and once
// because it came back with an error status. The phases depend on each other, so the first failure
// has to end the command.
TEST(NvmeAsmedia, AnyPhaseFailingFailsTheCommand) {
  for (size_t failing = 0; failing < 3; ++failing) {
    for (bool transport : {false, true}) {
      // Captured by reference and declared inside the loops, so the phase count starts again at
      // zero for each combination.
      size_t index = 0;
      FakeScsi* scsi = new FakeScsi([&](const ScsiCall&) {
        ScsiReply reply;
        reply.data.assign(512, 0x11);
        if (index++ == failing) {
          if (transport) reply.carried = false;
          else reply.status = 0x02;  // CHECK CONDITION
        }
        return reply;
      });
      clAsmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
      uint8_t data[512];
      NvmeCompletion completion;
      // A marker value, so that a completion cleared or half written before the failure would be
      // noticed.
      completion.bytes.fill(0x77);
      EXPECT_FALSE(nvme.DataIn(kNvmeAdminQueue, MakeNvmeCommand(6, 0, 1), data, sizeof data, &completion))
          << failing << transport;
      // With phase 0 failing there is one call, with phase 2 there are three: nothing is sent
      // after the failing phase.
      EXPECT_EQ(scsi->calls.size(), failing + 1);
      EXPECT_EQ(completion.bytes[0], 0x77) << "completion left alone on failure";
    }
  }
}

TEST(NvmeAsmedia, ShortAnswerLeavesNoStaleBytes) {
  FakeScsi* scsi = new FakeScsi([](const ScsiCall&) {
    ScsiReply reply;
    reply.data.assign(100, 0x42);
    return reply;
  });
  clAsmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
  NvmeBlock block;
  // Without this fill, zeros behind the answer would prove nothing. The reply holds 100 bytes of
  // the 4096 asked, so bytes 100 to 4095 can only be zero if the read cleared them.
  block.fill(0xEE);
  ASSERT_TRUE(nvme.Identify(0, 1, block.data()));
  EXPECT_EQ(block[99], 0x42);
  EXPECT_EQ(block[100], 0x00);
  EXPECT_EQ(block[4095], 0x00);
}

TEST(NvmeAsmedia, TransportClaimingMoreThanAskedIsRefused) {
  FakeScsi* scsi = new FakeScsi([](const ScsiCall& call) {
    ScsiReply reply;
    reply.data.assign(call.asked, 1);
    // Reports 4097 bytes for a 4096-byte request. A count above the buffer size cannot be right,
    // so the whole answer is given up although the status is good.
    reply.moved = call.asked + 1;
    return reply;
  });
  clAsmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
  NvmeBlock block;
  EXPECT_FALSE(nvme.Identify(0, 1, block.data()));
}

// A JMicron bridge: keeps the last "NVME" packet and answers its phases.
struct JmBridge {
  SimDrive drive;
  // Decides whether the completion reply begins with the four letters NVME, by which the bridge
  // code recognises a real one.
  bool markCompletion = true;
  // How many bytes fewer than asked the reply claims to have moved. The data itself is still
  // filled in full, so only the count can cause a refusal.
  int64_t shortBy = 0;
  ScsiReply operator()(const ScsiCall& call) const {
    ScsiReply reply;
    // The top bit of byte 1 marks the admin queue. Masking it off lets one answer serve both
    // queues.
    uint8_t phase = call.cdb[1] & 0x7F;
    if (phase == 0x02) {
      // As many bytes as asked; the health pattern fills the first 512.
      reply.data.assign(call.asked, 0);
      // The smaller of the two sizes bounds the copy: a request for 0x34 bytes gets 52 pattern
      // bytes, and one for 4096 gets 512 followed by zeros.
      std::copy_n(drive.health.begin(), std::min<size_t>(call.asked, drive.health.size()), reply.data.begin());
      reply.moved = int64_t(call.asked) - shortBy;
    }
    if (phase == 0x0F) {
      reply.data.assign(512, 0);
      if (markCompletion) std::memcpy(reply.data.data(), "NVME", 4);
      // The completion starts at offset 8, where the outgoing packet also carries its command.
      std::memcpy(reply.data.data() + 8, drive.completion.bytes.data(), 16);
    }
    return reply;
  }
};

TEST(NvmeJmicron, ThreePhasesWithTheNvmePacket) {
  struct Case {
    Op op;
    NvmeQueue queue;
    bool askCompletion;
  } cases[] = {{Op::None, kNvmeAdminQueue, true}, {Op::In, kNvmeAdminQueue, true}, {Op::Out, kNvmeIoQueue, true},
               {Op::In, kNvmeIoQueue, false},     {Op::Out, kNvmeAdminQueue, false}};
  for (const Case& c : cases) {
    JmBridge bridge;
    // std::ref makes the fake call this very object rather than a copy, so bridge has to outlive
    // the fake.
    FakeScsi* scsi = new FakeScsi(std::ref(bridge));
    clJmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
    NvmeCommand command = MakeNvmeCommand(0x02, 0xFFFFFFFF, 0x007F0002);
    std::vector<uint8_t> data(0x34, 0xAB);
    NvmeCompletion completion;
    // A null pointer tells the bridge code that no completion is wanted. It then leaves out the
    // third phase, and two calls are expected instead of three.
    NvmeCompletion* asked = c.askCompletion ? &completion : nullptr;
    uint32_t length = uint32_t(data.size());
    bool ok = c.op == Op::None  ? nvme.NonData(c.queue, command, asked)
              : c.op == Op::In ? nvme.DataIn(c.queue, command, data.data(), length, asked)
                               : nvme.DataOut(c.queue, command, data.data(), length, asked);
    ASSERT_TRUE(ok);
    int admin = c.queue == kNvmeAdminQueue ? 0x80 : 0;
    ASSERT_EQ(scsi->calls.size(), c.askCompletion ? 3u : 2u);
    // Bytes 3 to 5 hold the length with the high byte first: 0x00 0x02 0x00 is 512, the size of
    // the packet.
    EXPECT_EQ(scsi->calls[0].cdb, Cdb({0xA1, admin + 0x00, 0, 0x00, 0x02, 0x00}, 12));
    // The packet is the four letters, four zero bytes and the 64-byte command from offset 8. The
    // rest of the 512 bytes must be zero and not left over from earlier use.
    std::vector<uint8_t> packet(512, 0);
    std::memcpy(packet.data(), "NVME", 4);
    std::memcpy(packet.data() + 8, command.bytes.data(), 64);
    EXPECT_EQ(scsi->calls[0].sent, packet);
    const ScsiCall& phase2 = scsi->calls[1];
    if (c.op == Op::None) {
      EXPECT_EQ(phase2.cdb, Cdb({0xA1, admin + 0x01}, 12));
      EXPECT_EQ(phase2.direction, ScsiDirection::None);
    } else if (c.op == Op::In) {
      EXPECT_EQ(phase2.cdb, Cdb({0xA1, admin + 0x02, 0, 0, 0, 0x34}, 12));
      EXPECT_EQ(data, Bytes(bridge.drive.health.data(), 0x34));
    } else {
      EXPECT_EQ(phase2.cdb, Cdb({0xA1, admin + 0x03, 0, 0, 0, 0x34}, 12));
      EXPECT_EQ(phase2.sent, std::vector<uint8_t>(0x34, 0xAB));
    }
    if (c.askCompletion) {
      EXPECT_EQ(scsi->calls[2].cdb, Cdb({0xA1, admin + 0x0F, 0, 0x00, 0x02, 0x00}, 12));
      EXPECT_EQ(completion.bytes, bridge.drive.completion.bytes);
    }
  }
}

TEST(NvmeJmicron, DataInMustMoveExactlyTheAskedLength) {
  // With 1 the bridge reports 4095 of 4096 bytes, with 4096 it reports none. Both fail, although
  // clAsmUsbNvme accepts a short answer and fills it up with zeros.
  for (int64_t shortBy : {1, 4096}) {
    JmBridge bridge;
    bridge.shortBy = shortBy;
    clJmUsbNvme nvme{std::make_unique<FakeScsi>(std::ref(bridge))};
    NvmeBlock block;
    EXPECT_FALSE(nvme.Identify(0, 1, block.data())) << shortBy;
  }
}

TEST(NvmeJmicron, CompletionWithoutMarkLeavesTheAnswerAndGivesZeros) {
  JmBridge bridge;
  bridge.markCompletion = false;
  clJmUsbNvme nvme{std::make_unique<FakeScsi>(std::ref(bridge))};
  NvmeCompletion completion;
  // The result must be all zeros, so the 0x99 bytes show that the completion is really
  // overwritten. The command still succeeds, because a missing mark says nothing about whether the
  // drive carried it out.
  completion.bytes.fill(0x99);
  EXPECT_TRUE(nvme.NonData(kNvmeAdminQueue, MakeNvmeCommand(0, 0, 0), &completion));
  EXPECT_EQ(completion.bytes, NvmeCompletion{}.bytes);
}

TEST(NvmeJmicron, FailedPhasesAndOversizedTransfers) {
  // The call passes no completion pointer, so there are only two phases to fail: sending the
  // packet and reading the data.
  for (size_t failing = 0; failing < 2; ++failing) {
    size_t index = 0;
    clJmUsbNvme nvme{std::make_unique<FakeScsi>([&](const ScsiCall& call) {
      ScsiReply reply;
      reply.data.assign(call.asked, 1);
      if (index++ == failing) reply.status = 0x02;
      return reply;
    })};
    uint8_t data[64];
    EXPECT_FALSE(nvme.DataIn(kNvmeAdminQueue, MakeNvmeCommand(6, 0, 1), data, sizeof data, nullptr)) << failing;
  }
  JmBridge bridge;
  FakeScsi* scsi = new FakeScsi(std::ref(bridge));
  clJmUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
  static uint8_t big[1];
  // The length field has three bytes, so 0xFFFFFF is the most it can hold and 0x1000000 is one
  // more. The refusal comes before any byte is read, which is why a one-byte buffer is enough
  // here.
  EXPECT_FALSE(nvme.DataOut(kNvmeAdminQueue, MakeNvmeCommand(0x81, 0, 0), big, 0x1000000, nullptr));
  EXPECT_TRUE(scsi->calls.empty()) << "a length the block cannot carry sends nothing";
}

// This bridge takes the transfer length low byte first in bytes 1 and 2, so 00 10 is 4096 and 00
// 02 is 512. The opcode follows in byte 3 and the CNS value in byte 4. The namespace id 3 and the
// log count 127 appear nowhere in the blocks.
TEST(NvmeRealtek, IdentifyAndLogPageBlocks) {
  SimDrive drive;
  FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) {
    ScsiReply reply;
    if (call.cdb[3] == 0x06) reply.data = Bytes(drive.controller.data(), 4096);
    if (call.cdb[3] == 0x02) reply.data = Bytes(drive.health.data(), 512);
    return reply;
  });
  clRealtekUsbNvme nvme{std::unique_ptr<clScsi>(scsi)};
  NvmeBlock block{};
  ASSERT_TRUE(nvme.Identify(3, 1, block.data()));
  EXPECT_EQ(block, drive.controller);
  std::array<uint8_t, 512> log{};
  ASSERT_TRUE(nvme.GetLogPage(2, 127, log.data(), 512));
  EXPECT_EQ(log, drive.health);
  ASSERT_EQ(scsi->calls.size(), 2u);
  EXPECT_EQ(scsi->calls[0].cdb, Cdb({0xE4, 0x00, 0x10, 0x06, 0x01}, 16));
  EXPECT_EQ(scsi->calls[1].cdb, Cdb({0xE4, 0x00, 0x02, 0x02}, 16));
  // Only the health log can be asked; general commands are not carried.
  EXPECT_FALSE(nvme.GetLogPage(1, 127, log.data(), 512));
  EXPECT_FALSE(nvme.NonData(kNvmeAdminQueue, MakeNvmeCommand(0, 0, 0), nullptr));
  EXPECT_FALSE(nvme.DataIn(kNvmeAdminQueue, MakeNvmeCommand(6, 0, 1), block.data(), 4096, nullptr));
  // The count has not moved, so the three refused requests were turned down before anything
  // reached the SCSI interface.
  EXPECT_EQ(scsi->calls.size(), 2u);
}

TEST(NvmeRealtek, AllZeroOrFailedIdentifyFails) {
  for (int mode = 0; mode < 3; ++mode) {
    clRealtekUsbNvme nvme{std::make_unique<FakeScsi>([&](const ScsiCall&) {
      ScsiReply reply;
      // Mode 0 returns zeros with a good status, which must count as no answer at all. The other
      // two modes use nonzero data, so their failure can come only from the status or from the
      // transport.
      reply.data.assign(4096, mode == 0 ? 0 : 0x31);
      if (mode == 1) reply.status = 0x02;
      if (mode == 2) reply.carried = false;
      return reply;
    })};
    NvmeBlock block;
    block.fill(0x55);
    EXPECT_FALSE(nvme.Identify(0, 1, block.data())) << mode;
  }
}

// ---- Choosing the bridge.

class UsbDisk : public clDisk {
 public:
  // Gives the bridge choice a disk on the USB bus. A test can switch removable on to take the path
  // where nothing is probed.
  uint32_t BusType() override { return kBusUsb; }
  bool IsRemovable() override { return removable; }
  bool removable = false;
};

struct BridgeSetup {
  // Zero means that this information block is not answered and the request fails. The same goes
  // for the product field below.
  uint16_t asmediaProduct = 0;  // answered in the E0 information block
  uint16_t jmicronProduct = 0;
  std::vector<uint8_t> inquiry;  // empty: INQUIRY fails
  // Switched off, the bridge still shows its marks but the drive behind it fails IDENTIFY, so a
  // test can separate recognising a bridge from accepting it.
  bool identifyAnswers = true;
  char answersAs = 0;  // 'A', 'J', 'R': which bridge's identify the drive answers
};

// Blank-filled INQUIRY data with the given bytes placed at an offset. Bytes that would pass the
// end are cut off, which lets a row build an answer one byte too short for its mark.
std::vector<uint8_t> InquiryWith(size_t length, size_t at, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> inquiry(length, 0x20);
  for (size_t i = 0; i < bytes.size() && at + i < length; ++i) inquiry[at + i] = bytes[i];
  return inquiry;
}

// Plays the bridge described by setup. Only the probes and the one IDENTIFY form it allows
// succeed, so an interface is found only if the code under test sent the right commands.
ScsiReply AnswerBridge(const BridgeSetup& setup, const SimDrive& drive, const ScsiCall& call) {
  ScsiReply reply;
  const std::vector<uint8_t>& cdb = call.cdb;
  if (cdb.size() == 12 && cdb[0] == 0xE0 && cdb[1] == 0 && setup.asmediaProduct) {
    reply.data.assign(128, 0);
    // This block stores its ids low byte first, at 116 and 118. The other information block stores
    // its product high byte first, so 0x0583 becomes 05 83 in bytes 4 and 5.
    PutLe16(&reply.data[116], 0x174C);
    PutLe16(&reply.data[118], setup.asmediaProduct);
  } else if (cdb.size() == 12 && cdb[0] == 0xE0 && cdb[1] == 0xF4 && setup.jmicronProduct) {
    reply.data = {0xF4, 0xE7, 0x15, 0x2D, uint8_t(setup.jmicronProduct >> 8), uint8_t(setup.jmicronProduct)};
    reply.data.resize(128, 0);
  } else if (cdb[0] == 0x12 && !setup.inquiry.empty()) {
    reply.data = setup.inquiry;
  } else if (setup.identifyAnswers &&
             ((setup.answersAs == 'A' && cdb[0] == 0xE6) || (setup.answersAs == 'R' && cdb[0] == 0xE4))) {
    reply.data = Bytes(drive.controller.data(), 4096);
  } else if (setup.identifyAnswers && setup.answersAs == 'J' && cdb[0] == 0xA1) {
    // Every phase gets the start of the controller block, cut to the asked length. The data phase
    // of IDENTIFY asks for 4096 and gets all of it. A request above 4096 would read past the
    // block.
    reply.data = Bytes(drive.controller.data(), call.asked);
  } else {
    // Everything not described in setup fails with an error status, as a bridge would refuse a
    // command it does not know.
    reply.status = 0x02;
  }
  return reply;
}

// Lends a fake to code that takes ownership, so the test can still read
// its record afterwards.
struct Borrowed : clScsi {
  // Not owned: the test keeps the fake in its own unique_ptr, which must live longer than this
  // wrapper.
  clScsi* inner;
  explicit Borrowed(clScsi* s) : inner(s) {}
  bool NonData(const uint8_t* c, uint32_t n, uint8_t* s) override { return inner->NonData(c, n, s); }
  bool DataIn(const uint8_t* c, uint32_t n, uint8_t* b, uint32_t* l, uint8_t* s) override {
    return inner->DataIn(c, n, b, l, s);
  }
  bool DataOut(const uint8_t* c, uint32_t n, const uint8_t* b, uint32_t* l, uint8_t* s) override {
    return inner->DataOut(c, n, b, l, s);
  }
};

TEST(NvmeUsbPath, EachBridgeIsFoundByItsMarks) {
  // Each row gives one set of marks and the class it should lead to. The inquiry rows probe the
  // lengths: 38 bytes are enough for the two-byte mark at 36, where 60 23 is 0x2360 low byte
  // first, and 37 are not; the three-letter mark at 37 needs 40 bytes. Rows whose IDENTIFY fails
  // show that a mark alone is not enough.
  struct Case {
    const char* name;
    BridgeSetup setup;
    uint16_t vendor, product;
    const char* expectClass;  // nullptr: no interface
  } cases[] = {
      {"asmedia 2362 block", {0x2362, 0, {}, true, 'A'}, 0, 0, "clAsmUsbNvme"},
      {"asmedia 2360 block", {0x2360, 0, {}, true, 'A'}, 0, 0, "clAsmUsbNvme"},
      {"asmedia sata block", {0x1356, 0, {}, true, 'A'}, 0, 0, nullptr},
      {"asmedia inquiry", {0, 0, InquiryWith(38, 36, {0x60, 0x23}), true, 'A'}, 0, 0, "clAsmUsbNvme"},
      {"asmedia inquiry too short", {0, 0, InquiryWith(37, 36, {0x60}), true, 'A'}, 0, 0, nullptr},
      {"jmicron 0583 block", {0, 0x0583, {}, true, 'J'}, 0, 0, "clJmUsbNvme"},
      {"jmicron 0586 block", {0, 0x0586, {}, true, 'J'}, 0, 0, "clJmUsbNvme"},
      {"jmicron sata block", {0, 0x0580, {}, true, 'J'}, 0, 0, nullptr},
      {"jmicron 583 inquiry", {0, 0, InquiryWith(40, 37, {'5', '8', '3'}), true, 'J'}, 0, 0, "clJmUsbNvme"},
      {"jmicron CFE inquiry", {0, 0, InquiryWith(64, 37, {'C', 'F', 'E'}), true, 'J'}, 0, 0, "clJmUsbNvme"},
      {"jmicron 822 inquiry", {0, 0, InquiryWith(40, 37, {'8', '2', '2'}), true, 'J'}, 0, 0, "clJmUsbNvme"},
      {"jmicron inquiry of 39", {0, 0, InquiryWith(39, 37, {'5', '8'}), true, 'J'}, 0, 0, nullptr},
      {"realtek ids", {0, 0, {}, true, 'R'}, 0x0BDA, 0x9210, "clRealtekUsbNvme"},
      {"realtek other product", {0, 0, {}, true, 'R'}, 0x0BDA, 0x9220, nullptr},
      {"realtek other vendor", {0, 0, {}, true, 'R'}, 0x0BDB, 0x9210, nullptr},
      {"realtek identify fails", {0, 0, {}, false, 'R'}, 0x0BDA, 0x9210, nullptr},
      {"asmedia identify fails", {0x2362, 0, {}, false, 'A'}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SimDrive drive;
    FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) { return AnswerBridge(c.setup, drive, call); });
    UsbDisk disk;
    auto nvme = CreateUsbNvmeInterface(disk, std::unique_ptr<clScsi>(scsi), c.vendor, c.product);
    // The factory owns the fake, so without a returned interface the raw pointer must not be used
    // any more. These rows look only at the result.
    if (!c.expectClass) {
      EXPECT_EQ(nvme, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(nvme, nullptr) << c.name;
    EXPECT_TRUE(nvme->IsClass(c.expectClass)) << c.name;
    EXPECT_TRUE(nvme->IsClass("clUsbNvme"));
    EXPECT_TRUE(nvme->IsClass("clNvme"));
    // The IDENTIFY that confirmed the bridge leaves its block in the interface, so the first user
    // of the controller data does not need to read it again.
    ASSERT_NE(nvme->HeldControllerData(), nullptr) << c.name;
    EXPECT_EQ(*nvme->HeldControllerData(), drive.controller) << c.name;
    // The kept interface carries on through the same SCSI interface.
    size_t before = scsi->calls.size();
    char model[41];
    ASSERT_TRUE(NvmeModelName(*nvme, model));
    EXPECT_EQ(scsi->calls.size(), before) << "controller data already held";
  }
}

TEST(NvmeUsbPath, RealtekWithOtherIdsIsNeverAsked) {
  SimDrive drive;
  // The drive would answer this bridge's IDENTIFY if it were asked. Only the check of the vendor
  // and product ids keeps the command from being sent.
  BridgeSetup setup{0, 0, {}, true, 'R'};
  FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) { return AnswerBridge(setup, drive, call); });
  UsbDisk disk;
  // The factory destroys the interface it was given when it finds nothing. The fake therefore
  // stays owned here and only a Borrowed wrapper is handed over, so its call record can still be
  // read.
  std::unique_ptr<clScsi> owned(scsi);
  EXPECT_EQ(CreateUsbNvmeInterface(disk, std::make_unique<Borrowed>(scsi), 0x0BDA, 0x0001), nullptr);
  for (const ScsiCall& call : scsi->calls) EXPECT_NE(call.cdb[0], 0xE4);
  EXPECT_FALSE(scsi->calls.empty()) << "the ASMedia and JMicron marks were asked";
}

TEST(NvmeUsbPath, FailedCandidateHandsTheScsiInterfaceToTheNext) {
  // Claims to be an ASMedia NVMe bridge but answers only JMicron commands.
  SimDrive drive;
  // Both information blocks answer, but only 0xA1 commands reach the drive. The first candidate is
  // recognised and its IDENTIFY fails, after which the same SCSI interface must still be usable by
  // the second.
  BridgeSetup setup{0x2362, 0x0583, {}, true, 'J'};
  FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) { return AnswerBridge(setup, drive, call); });
  UsbDisk disk;
  auto nvme = CreateUsbNvmeInterface(disk, std::unique_ptr<clScsi>(scsi), 0, 0);
  ASSERT_NE(nvme, nullptr);
  EXPECT_TRUE(nvme->IsClass("clJmUsbNvme"));
  bool askedAsmedia = false;
  // Shows that the first candidate was really tried. Without this check the test would also pass
  // if that bridge were never recognised.
  for (const ScsiCall& call : scsi->calls) askedAsmedia |= call.cdb[0] == 0xE6;
  EXPECT_TRUE(askedAsmedia);
}

TEST(NvmeUsbPath, RemovableMediaOrNoScsiGivesNothing) {
  SimDrive drive;
  BridgeSetup setup{0x2362, 0, {}, true, 'A'};
  FakeScsi* scsi = new FakeScsi([&](const ScsiCall& call) { return AnswerBridge(setup, drive, call); });
  std::unique_ptr<clScsi> owned(scsi);
  UsbDisk disk;
  disk.removable = true;
  EXPECT_EQ(CreateUsbNvmeInterface(disk, std::make_unique<Borrowed>(scsi), 0, 0), nullptr);
  // Removable media are ruled out before any command goes out, so a card reader is not sent vendor
  // commands.
  EXPECT_TRUE(scsi->calls.empty());
  disk.removable = false;
  // The ids match a known bridge, so it is the missing SCSI interface alone that gives the empty
  // result.
  EXPECT_EQ(CreateUsbNvmeInterface(disk, nullptr, 0x0BDA, 0x9210), nullptr);
}

// ---- Windows request records.

TEST(NvmeWinRecords, PropertyQueryLayout) {
  // The nonzero fill shows that the builder clears the whole buffer, including the 4096 bytes
  // after the request where the answer will be stored.
  std::vector<uint8_t> buffer(52 + 4096, 0xCC);
  NvmePropertyRequest request;
  request.propertyId = 49;
  request.dataType = 1;
  request.requestValue = 1;
  request.requestSubValue = 0x11223344;
  request.dataLength = 4096;
  ASSERT_TRUE(BuildNvmePropertyQuery(buffer.data(), buffer.size(), request));
  std::vector<uint8_t> expected(52 + 4096, 0);
  PutLe32(&expected[0], 49);
  PutLe32(&expected[4], 0);
  PutLe32(&expected[8], 3);
  PutLe32(&expected[12], 1);
  PutLe32(&expected[16], 1);
  PutLe32(&expected[20], 0x11223344);
  // This offset counts from the protocol data at byte 8 and not from the start of the buffer, so
  // the payload begins at 8 + 40 = 48.
  PutLe32(&expected[24], 40);
  PutLe32(&expected[28], 4096);
  EXPECT_EQ(buffer, expected);
  EXPECT_FALSE(BuildNvmePropertyQuery(buffer.data(), 52 + 4095, request));
}

// Builds an answer whose four checked fields can each be set wrong on their own. From byte 48 on,
// each payload byte is its own position modulo 256, so a copied byte tells where it came from.
std::vector<uint8_t> PropertyAnswer(uint32_t version, uint32_t size, uint32_t offset, uint32_t length,
                                    size_t total = 52 + 4096) {
  std::vector<uint8_t> answer(total, 0);
  PutLe32(&answer[0], version);
  PutLe32(&answer[4], size);
  PutLe32(&answer[8 + 16], offset);
  PutLe32(&answer[8 + 20], length);
  for (size_t i = 48; i < total; ++i) answer[i] = uint8_t(i);
  return answer;
}

TEST(NvmeWinRecords, PropertyAnswerChecks) {
  // The payload ends at 8 + offset + length. Offset 40 with 4096 bytes ends at 4144, inside the
  // 4148-byte buffer, while offset 48 ends at 4152 and is refused. With the offset 0xFFFFFFF0 the
  // sum would wrap in 32 bits to 4088 and look acceptable, so the check must not overflow.
  struct Case {
    const char* name;
    uint32_t version, size, offset, length, returned;
    bool accepted;
  } cases[] = {
      {"sound", 48, 48, 40, 4096, 4144, true},
      {"shorter data", 48, 48, 40, 512, 600, true},
      {"nothing returned", 48, 48, 40, 4096, 0, false},
      {"version", 40, 48, 40, 4096, 4144, false},
      {"size", 48, 52, 40, 4096, 4144, false},
      {"offset below 40", 48, 48, 36, 4096, 4144, false},
      {"longer than asked", 48, 48, 40, 4097, 4144, false},
      {"offset past the buffer", 48, 48, 48, 4096, 4144, false},
      {"huge offset", 48, 48, 0xFFFFFFF0u, 4096, 4144, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> answer = PropertyAnswer(c.version, c.size, c.offset, c.length);
    NvmeBlock out{};
    EXPECT_EQ(ReadNvmePropertyAnswer(answer.data(), answer.size(), c.returned, 4096, out.data()), c.accepted)
        << c.name;
    if (c.accepted) {
      EXPECT_EQ(out[0], uint8_t(48));
      // The position 4143 is 47 modulo 256. The row that reports only 512 bytes expects it too, so
      // the copy follows the length asked for and not the length reported.
      EXPECT_EQ(out[4095], uint8_t(48 + 4095));
    }
  }
}

TEST(NvmeWinRecords, StorageProtocolCommandLayout) {
  NvmeCommand command = MakeNvmeCommand(0x06, 1, 1);
  struct Case {
    NvmeTransfer transfer;
    NvmeQueue queue;
  } cases[] = {{NvmeTransfer::In, kNvmeAdminQueue}, {NvmeTransfer::Out, kNvmeIoQueue},
               {NvmeTransfer::None, kNvmeAdminQueue}};
  for (const Case& c : cases) {
    uint32_t length = c.transfer == NvmeTransfer::None ? 0 : 512;
    // The data pointer is passed for each direction, but only an outgoing transfer may copy from
    // it. For an incoming one the expected payload stays zero.
    std::vector<uint8_t> data(512, 0x3C);
    std::vector<uint8_t> buffer(144 + length, 0xEE);
    ASSERT_TRUE(BuildStorageProtocolCommand(buffer.data(), buffer.size(), c.queue, command, c.transfer, length,
                                            data.data()));
    std::vector<uint8_t> expected(144 + length, 0);
    PutLe32(&expected[0], 1);
    PutLe32(&expected[4], 84);
    PutLe32(&expected[8], 3);
    PutLe32(&expected[12], 0x80000000);
    PutLe32(&expected[24], 64);
    PutLe32(&expected[40], 10);
    PutLe32(&expected[56], c.queue == kNvmeAdminQueue ? 1 : 2);
    // Each direction has its own pair of length and offset, at 36 and 52 for incoming data and at
    // 32 and 48 for outgoing. The unused pair stays zero, and without data both do. The data
    // starts at 144, right after the 64-byte command at 80.
    if (c.transfer == NvmeTransfer::In) {
      PutLe32(&expected[36], 512);
      PutLe32(&expected[52], 144);
    }
    if (c.transfer == NvmeTransfer::Out) {
      PutLe32(&expected[32], 512);
      PutLe32(&expected[48], 144);
      std::fill(expected.begin() + 144, expected.end(), 0x3C);
    }
    std::memcpy(&expected[80], command.bytes.data(), 64);
    EXPECT_EQ(buffer, expected) << int(c.transfer);
  }
  // One byte less than the 144 + 512 that the request needs, which must be refused before anything
  // is written past the end.
  std::vector<uint8_t> small(144 + 511);
  EXPECT_FALSE(BuildStorageProtocolCommand(small.data(), small.size(), kNvmeAdminQueue, command, NvmeTransfer::In,
                                           512, nullptr));
}

TEST(NvmeWinRecords, IntelMiniportLayout) {
  NvmeCommand command = MakeNvmeCommand(0x02, 0xFFFFFFFF, 0x007F0002);
  struct Case {
    // The size is 152 bytes plus the data, so 512 gives 664 and 100 gives 252. Without data one
    // byte is still counted, which makes 153.
    NvmeTransfer transfer;
    uint32_t length, size, direction;
  } cases[] = {{NvmeTransfer::In, 512, 664, 2}, {NvmeTransfer::Out, 100, 252, 1}, {NvmeTransfer::None, 0, 153, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(IntelNvmeBufferSize(c.transfer, c.length), c.size);
    std::vector<uint8_t> data(c.length, 0x5D);
    std::vector<uint8_t> buffer(c.size, 0xEE);
    ASSERT_TRUE(BuildIntelNvmePassThrough(buffer.data(), buffer.size(), "NvmeRAID", command, c.transfer, c.length,
                                          data.data()));
    std::vector<uint8_t> expected(c.size, 0);
    PutLe32(&expected[0], 28);
    std::memcpy(&expected[4], "NvmeRAID", 8);
    PutLe32(&expected[12], 40);
    PutLe32(&expected[16], 0xE0002000);
    // The leading header does not count itself: its length field covers what follows its 28 bytes,
    // so 664 becomes 636. The field at 148 holds the full size instead.
    PutLe32(&expected[24], c.size - 28);
    std::memcpy(&expected[52], command.bytes.data(), 64);
    PutLe32(&expected[132], c.direction);
    PutLe32(&expected[140], c.length);
    PutLe32(&expected[148], c.size);
    if (c.transfer == NvmeTransfer::Out) std::fill(expected.begin() + 152, expected.end(), 0x5D);
    EXPECT_EQ(buffer, expected) << int(c.transfer);
  }
  std::vector<uint8_t> wrong(600);
  EXPECT_FALSE(BuildIntelNvmePassThrough(wrong.data(), wrong.size(), "NvmeMini", command, NvmeTransfer::In, 512,
                                         nullptr));
  std::vector<uint8_t> answer(664, 0);
  // The completion occupies the 16 bytes from 116, straight after the 64-byte command at 52.
  // Counting from 1 makes its last byte 16.
  for (int i = 0; i < 16; ++i) answer[116 + i] = uint8_t(i + 1);
  EXPECT_EQ(ReadMiniportCompletion(answer.data(), answer.size(), kImCompletion).bytes[15], 16);
}

TEST(NvmeWinRecords, IrstMiniportLayout) {
  NvmeCommand command = MakeNvmeCommand(0x06, 0, 1);
  // 4260 is the 164 bytes before the data plus one 4096-byte block. The header's own length field
  // leaves out its 28 bytes and holds 4232.
  std::vector<uint8_t> buffer(4260, 0xEE);
  ASSERT_TRUE(BuildIrstPassThrough(buffer.data(), buffer.size(), 2, 3, 4, command));
  std::vector<uint8_t> expected(4260, 0);
  PutLe32(&expected[0], 28);
  std::memcpy(&expected[4], "IntelNvm", 8);
  PutLe32(&expected[12], 10);
  PutLe32(&expected[16], 0xF0002808);
  PutLe32(&expected[24], 4232);
  expected[28] = 1;
  // The three numbers passed to the builder go into single bytes in the order of the call, and 2,
  // 3 and 4 differ so that a swap would show.
  expected[29] = 2, expected[30] = 3, expected[31] = 4;
  std::memcpy(&expected[32], command.bytes.data(), 64);
  PutLe32(&expected[116], 164);
  PutLe32(&expected[120], 4096);
  EXPECT_EQ(buffer, expected);
  EXPECT_FALSE(BuildIrstPassThrough(buffer.data(), 4259, 0, 0, 0, command));
}

TEST(NvmeWinRecords, StorageRequestsOnlyInTheWindows10Family) {
  // Rows on both sides of the limit pin it: 65804 is still refused and 65805 is the lowest code
  // here that is accepted. Zero is refused as well, so a code that was never filled in does not
  // turn the requests on.
  struct Case {
    uint32_t code;
    bool expected;
  } cases[] = {{65803, false}, {65804, false}, {65801, false}, {65805, true}, {65806, true}, {0, false},
               {65537, false}};
  for (const Case& c : cases) EXPECT_EQ(WindowsHasNvmeStorageRequests(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace d2
