/*
 * Runs the SCSI query functions against scripted transports and checks both the commands they send
 * and what they make of the replies. A FakeScsi is built from a function that turns a call into a
 * reply, and it records the calls in order. A reply holds whether the transport worked, the SCSI
 * status, the data and the number of bytes moved, where -1 stands for the size of the data.
 * Helpers build INQUIRY data, vendor information blocks and capacity answers, which the tests cut
 * by single bytes to find the exact length limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fakescsi.h"
#include "devices/Scsiqueryutil.h"
#include "engine/Endianfun.h"

using namespace d2;
using d2::test::FakeScsi;
using d2::test::ScsiCall;
using d2::test::ScsiReply;

namespace {

// INQUIRY data of `length` bytes with `text` at `at` (a bridge's marks).
std::vector<uint8_t> Inquiry(size_t length, std::vector<std::pair<size_t, std::string>> marks) {
  // Built with at least 64 bytes and cut at the end, so a mark may lie beyond the wanted length
  // and is then lost in part or whole. SkyOTB at 36 with length 41 loses its last letter. A mark
  // must end within the buffer, as the copy is not checked.
  std::vector<uint8_t> d(std::max<size_t>(length, 64), ' ');
  d[0] = 0;
  for (auto& [at, text] : marks) std::memcpy(&d[at], text.data(), text.size());
  d.resize(length);
  return d;
}

// A bridge that answers every INQUIRY with `data` and nothing else.
FakeScsi InquiryBridge(std::vector<uint8_t> data) {
  // The data is captured by value because the function outlives this call.
  return FakeScsi([data](const ScsiCall& call) {
    // Other commands get status 2, check condition: the transport worked but the device refused.
    // That differs from a transport failure, where the first field is false.
    if (call.cdb.empty() || call.cdb[0] != 0x12) return ScsiReply{true, 2, {}, -1};
    return ScsiReply{true, 0, data, -1};
  });
}

// Compares the whole six-byte command. Byte 4 is the allocation length, a single byte.
bool IsInquiry(const ScsiCall& call, uint8_t allocation) {
  return call.cdb == std::vector<uint8_t>{0x12, 0, 0, 0, allocation, 0} && call.direction == test::ScsiDirection::In;
}

}  // namespace

TEST(ScsiQueries, InquiryAsksTheLowByteAndReturnsMoved) {
  FakeScsi scsi([](const ScsiCall&) { return ScsiReply{true, 0, std::vector<uint8_t>(36, 0x41), -1}; });
  uint8_t buffer[300] = {};
  // 0x140 does not fit the one-byte allocation field, so 0x40 goes into the command while the
  // transport is still asked for 0x140. On return the variable holds the 36 bytes moved.
  uint32_t length = 0x140;
  ASSERT_TRUE(ScsiInquiry(scsi, buffer, &length));
  EXPECT_EQ(length, 36u);
  ASSERT_EQ(scsi.calls.size(), 1u);
  EXPECT_TRUE(IsInquiry(scsi.calls[0], 0x40));
  EXPECT_EQ(scsi.calls[0].asked, 0x140u);
  // A transport claiming more than the buffer is not believed.
  FakeScsi liar([](const ScsiCall&) { return ScsiReply{true, 0, {1, 2}, 500}; });
  // The first call overwrote the length with 36, so it is set again. The reply carries two bytes
  // but claims 500, more than the 64 asked for.
  length = 64;
  EXPECT_FALSE(ScsiInquiry(liar, buffer, &length));
}

TEST(ScsiQueries, JmicronTableNeedsFortyBytes) {
  struct Code {
    size_t at;
    const char* text;
    uint32_t chip;
  };
  // The chip number cannot be worked out from the text: j335 gives 0x2335, j509 gives 0x2509 and
  // j539 gives 0x0539. The rows at 37 hold three digits after a blank, so those codes must match
  // without a letter in front.
  const Code codes[] = {
      {36, "j335", 0x2335}, {36, "j336", 0x2336}, {36, "j337", 0x2337}, {36, "j338", 0x2338},
      {36, "j339", 0x2339}, {36, "j329", 0x2329}, {36, "j352", 0x2352}, {36, "j353", 0x2353},
      {36, "j355", 0x2355}, {36, "j356", 0x2356}, {36, "j509", 0x2509}, {36, "j519", 0x2519},
      {36, "j539", 0x0539}, {36, "j551", 0x2551}, {36, "j566", 0x0566}, {37, "567", 0x0567},
      {36, "j568", 0x0568}, {36, "j569", 0x0569}, {37, "576", 0x0576}, {37, "578", 0x0578},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.text);
    // A code ends at byte 39, so 40 bytes is the shortest data that can hold it.
    const auto forty = Inquiry(40, {{c.at, c.text}});
    EXPECT_EQ(BridgeChipFromInquiry64(forty.data(), 40), c.chip);
    FakeScsi scsi = InquiryBridge(Inquiry(64, {{c.at, c.text}}));
    EXPECT_EQ(IdentifyBridgeChip(scsi), c.chip);
    // 39 bytes moved never match, even with the whole code in the buffer.
    const auto full = Inquiry(64, {{c.at, c.text}});
    // The reply carries all 64 bytes but reports 39 as moved. The length check has to use the
    // moved count, not what lies in the buffer.
    FakeScsi shorter([&](const ScsiCall&) { return ScsiReply{true, 0, full, 39}; });
    EXPECT_EQ(IdentifyBridgeChip(shorter), 0u);
    ASSERT_EQ(shorter.calls.size(), 2u);  // the 38-byte INQUIRY was asked too
  }
  // The table comes first: a JMicron code beats the VIA mark.
  const auto both = Inquiry(64, {{36, "j569"}, {54, "TD"}});
  EXPECT_EQ(BridgeChipFromInquiry64(both.data(), 64), 0x0569u);
}

TEST(ScsiQueries, ViaBridgeNeedsFiftySixBytesForTheLaterChip) {
  struct Case {
    size_t length;
    bool td;
    uint32_t chip;
  };
  // VU3A fills bytes 36 to 39, so 40 bytes are enough for 0x0700. TD fills 54 and 55, so 55 bytes
  // still give 0x0700 and 56 give 0x0750.
  const Case cases[] = {
      {39, true, 0}, {40, false, 0x0700}, {55, true, 0x0700}, {56, false, 0x0700}, {56, true, 0x0750},
      {64, true, 0x0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::pair<size_t, std::string>> marks{{36, "VU3A"}};
    if (c.td) marks.push_back({54, "TD"});
    FakeScsi scsi = InquiryBridge(Inquiry(c.length, marks));
    EXPECT_EQ(IdentifyBridgeChip(scsi), c.chip);
  }
}

TEST(ScsiQueries, OtherBridgeMarks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t chip;
  };
  // The required length is not simply the end of the mark. SYMWAVE ends at byte 15 but needs 36
  // bytes, and PLX ends at 38 but needs 40. SkyOTB ends at 41 and needs exactly 42.
  const Case cases[] = {
      {"Symwave", Inquiry(36, {{8, "SYMWAVE "}}), 0x1CA1},
      {"Symwave short", Inquiry(35, {{8, "SYMWAVE "}}), 0},
      {"PLX", Inquiry(40, {{36, "PLX"}}), 0x0525},
      {"PLX in 39 bytes", Inquiry(39, {{36, "PLX"}}), 0},
      {"SkyOTB", Inquiry(42, {{36, "SkyOTB"}}), 0x1516},
      {"SkyOTB in 41 bytes", Inquiry(41, {{36, "SkyOTB"}}), 0},
      {"plain disk", Inquiry(64, {{8, "ATA     "}}), 0},
  };
  for (const Case& c : cases) {
    FakeScsi scsi = InquiryBridge(c.data);
    EXPECT_EQ(IdentifyBridgeChip(scsi), c.chip) << c.name;
  }
}

TEST(ScsiQueries, AsmediaMarkComesFromTheSecondInquiry) {
  // The 64-byte INQUIRY finds nothing; the 38-byte one shows 05 21 at 36.
  std::vector<uint8_t> data = Inquiry(64, {});
  data[36] = 0x05;
  data[37] = 0x21;
  FakeScsi scsi = InquiryBridge(data);
  // The two bytes are read low byte first, so 05 21 becomes 0x2105.
  EXPECT_EQ(IdentifyBridgeChip(scsi), 0x2105u);
  ASSERT_EQ(scsi.calls.size(), 2u);
  EXPECT_TRUE(IsInquiry(scsi.calls[0], 64));
  EXPECT_TRUE(IsInquiry(scsi.calls[1], 38));
  // With 37 bytes the second half of the mark at byte 37 is missing.
  data.resize(37);
  FakeScsi shorter = InquiryBridge(data);
  EXPECT_EQ(IdentifyBridgeChip(shorter), 0u);
  FakeScsi dead;  // the transport carries nothing
  EXPECT_EQ(IdentifyBridgeChip(dead), 0u);
}

namespace {

// The twelve-byte command that asks for the information block. InfoBridge compares it whole, so
// one differing byte gets a refusal.
const std::vector<uint8_t> kJmicronBlock = {0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kAsmediaBlock = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A bridge answering its vendor block with `info` and status `status`.
FakeScsi InfoBridge(std::vector<uint8_t> block, std::vector<uint8_t> info, uint8_t status = 0) {
  return FakeScsi([=](const ScsiCall& call) {
    if (call.cdb != block) return ScsiReply{true, 2, {}, -1};
    return ScsiReply{true, status, info, -1};
  });
}

// Places the vendor bytes in the order given, so a test can swap them, while the product is
// written high byte first.
std::vector<uint8_t> JmicronInfo(uint8_t v0, uint8_t v1, uint16_t product, size_t length = 128) {
  std::vector<uint8_t> r(length, 0);
  const uint8_t head[6] = {0xF4, 0xE7, v0, v1, uint8_t(product >> 8), uint8_t(product)};
  // The copy stops at the shorter length, so a block of fewer than six bytes is not overrun.
  std::memcpy(r.data(), head, std::min<size_t>(6, length));
  return r;
}

std::vector<uint8_t> AsmediaInfo(uint8_t v0, uint8_t v1, uint16_t product, size_t length = 128) {
  // Filled at full size first, because the fields lie at 116 to 119, and then cut to the wanted
  // length.
  std::vector<uint8_t> r(128, 0);
  r[116] = v0;
  r[117] = v1;
  PutLe16(&r[118], product);
  r.resize(length);
  return r;
}

}  // namespace

TEST(ScsiQueries, JmicronInfoBlockIsBigEndian) {
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    uint8_t status;
    uint16_t product;
  };
  std::vector<uint8_t> wrongHead = JmicronInfo(0x15, 0x2D, 0x0583);
  wrongHead[1] = 0xE6;
  // 15 2D reads as vendor 0x152D high byte first; the swapped bytes give 0x2D15 and are refused.
  // Eight bytes must have moved, although the product already ends at byte 5. Every refusal gives
  // product 0.
  const Case cases[] = {
      {"big-endian vendor", JmicronInfo(0x15, 0x2D, 0x0583), 0, 0x0583},
      {"little-endian vendor", JmicronInfo(0x2D, 0x15, 0x0583), 0, 0},
      {"eight bytes", JmicronInfo(0x15, 0x2D, 0x0569, 8), 0, 0x0569},
      {"seven bytes", JmicronInfo(0x15, 0x2D, 0x0569, 7), 0, 0},
      {"check condition", JmicronInfo(0x15, 0x2D, 0x0583), 2, 0},
      {"wrong head", wrongHead, 0, 0},
  };
  for (const Case& c : cases) {
    FakeScsi scsi = InfoBridge(kJmicronBlock, c.info, c.status);
    EXPECT_EQ(JmicronBridgeProduct(scsi), c.product) << c.name;
    ASSERT_EQ(scsi.calls.size(), 1u);
    EXPECT_EQ(scsi.calls[0].asked, 128u);
  }
}

TEST(ScsiQueries, AsmediaInfoBlockIsLittleEndian) {
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    uint16_t product;
  };
  // 4C 17 reads as vendor 0x174C low byte first. The whole 128 bytes are required, so 127 are
  // refused even though the product ends at byte 119.
  const Case cases[] = {
      {"little-endian vendor", AsmediaInfo(0x4C, 0x17, 0x2362), 0x2362},
      {"big-endian vendor", AsmediaInfo(0x17, 0x4C, 0x2362), 0},
      {"127 bytes", AsmediaInfo(0x4C, 0x17, 0x2362, 127), 0},
  };
  for (const Case& c : cases) {
    FakeScsi scsi = InfoBridge(kAsmediaBlock, c.info);
    EXPECT_EQ(AsmediaBridgeProduct(scsi), c.product) << c.name;
  }
  // The kind follows from the product number, and a number not known to the function gives
  // kBridgeUnknown instead of a guess.
  EXPECT_EQ(AsmediaProductKind(0x1356), kBridgeSata);
  EXPECT_EQ(AsmediaProductKind(0x2105), kBridgeSata);
  EXPECT_EQ(AsmediaProductKind(0x2360), kBridgeNvme);
  EXPECT_EQ(AsmediaProductKind(0x2362), kBridgeNvme);
  EXPECT_EQ(AsmediaProductKind(0x1153), kBridgeUnknown);
  EXPECT_EQ(JmicronProductKind(0x0580), kBridgeSata);
  EXPECT_EQ(JmicronProductKind(0x0586), kBridgeNvme);
  EXPECT_EQ(JmicronProductKind(0x0578), kBridgeUnknown);
}

TEST(ScsiQueries, JmicronMarkNeedsSixteenBytesAndAnX) {
  std::vector<uint8_t> info(16, 0);
  info[0] = 0xF4;
  info[1] = 0xE7;
  info[15] = 'X';
  FakeScsi marked = InfoBridge(kJmicronBlock, info);
  EXPECT_TRUE(JmicronInfoMarked(marked));
  ASSERT_EQ(marked.calls.size(), 1u);
  // This query asks for 16 bytes, not the 128 of the product query, although the command block is
  // the same.
  EXPECT_EQ(marked.calls[0].asked, 16u);
  info[15] = 'Y';
  // The bridge holds its own copy of the data, so a change to info needs a new bridge.
  FakeScsi unmarked = InfoBridge(kJmicronBlock, info);
  EXPECT_FALSE(JmicronInfoMarked(unmarked));
  info[15] = 'X';
  info.resize(15);
  FakeScsi shorter = InfoBridge(kJmicronBlock, info);
  EXPECT_FALSE(JmicronInfoMarked(shorter));
}

TEST(ScsiQueries, UsbBridgeIdentity) {
  // A VIA bridge is known by its INQUIRY mark alone, so there is no product number to report and
  // it stays 0.
  FakeScsi via = InquiryBridge(Inquiry(40, {{36, "VU3A"}}));
  UsbBridgeAnswer a = IdentifyUsbBridge(via);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.vendorId, 0x2109);
  EXPECT_EQ(a.productId, 0);
  EXPECT_EQ(a.kind, kBridgeSata);

  // This bridge refuses INQUIRY, so a failed chip lookup must not end the search before the vendor
  // block is tried.
  FakeScsi jmicron = InfoBridge(kJmicronBlock, JmicronInfo(0x15, 0x2D, 0x0583));
  a = IdentifyUsbBridge(jmicron);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.vendorId, 0x152D);
  EXPECT_EQ(a.productId, 0x0583);
  EXPECT_EQ(a.kind, kBridgeNvme);

  FakeScsi asmedia = InfoBridge(kAsmediaBlock, AsmediaInfo(0x4C, 0x17, 0x1356));
  a = IdentifyUsbBridge(asmedia);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.vendorId, 0x174C);
  EXPECT_EQ(a.productId, 0x1356);
  EXPECT_EQ(a.kind, kBridgeSata);

  // Answers INQUIRY without a mark and refuses both vendor blocks, so every way of finding a
  // bridge comes up empty.
  FakeScsi plain = InquiryBridge(Inquiry(64, {}));
  a = IdentifyUsbBridge(plain);
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.vendorId, 0);
}

namespace {

// A disk answering READ CAPACITY (10) and (16) and INQUIRY.
struct CapacityDisk {
  // The address of the last block, not the number of blocks. An empty value makes the disk refuse
  // that command.
  std::optional<uint32_t> last10;
  std::optional<uint64_t> last16;
  uint32_t blockLength = 512;
  bool inquiryWorks = true;  // false: the transport fails the INQUIRY

  FakeScsi::Answer Answer() const {
    // Copies the whole disk into the function, so Answer and Make may be called on a temporary.
    return [d = *this](const ScsiCall& call) {
      std::vector<uint8_t> r;
      if (call.cdb[0] == 0x25 && d.last10) {
        r.resize(8);
        // The reply is big-endian: the last block in bytes 0 to 3, the block length in bytes 4 to
        // 7.
        PutBe32(&r[0], *d.last10);
        PutBe32(&r[4], d.blockLength);
      } else if (call.cdb[0] == 0x9E && d.last16) {
        r.resize(32);
        // The 64-bit address is written as two 32-bit halves, the high one first, which moves the
        // block length to byte 8.
        PutBe32(&r[0], uint32_t(*d.last16 >> 32));
        PutBe32(&r[4], uint32_t(*d.last16));
        PutBe32(&r[8], d.blockLength);
      } else if (call.cdb[0] == 0x12) {
        if (!d.inquiryWorks) return ScsiReply{false, 0, {}, -1};
        r.assign(96, 'I');
      } else {
        return ScsiReply{true, 2, {}, -1};
      }
      return ScsiReply{true, 0, r, -1};
    };
  }
  FakeScsi Make() const { return FakeScsi(Answer()); }
};

// Looks at the first command byte, so it tells that a command was sent but not whether it
// succeeded.
bool Asked(const FakeScsi& scsi, uint8_t opcode) {
  for (const ScsiCall& call : scsi.calls)
    if (!call.cdb.empty() && call.cdb[0] == opcode) return true;
  return false;
}

}  // namespace

TEST(ScsiQueries, ReadCapacityBlocks) {
  FakeScsi scsi = CapacityDisk{1000, 5000000000ull, 4096}.Make();
  uint8_t r10[8], r16[32];
  ASSERT_TRUE(ReadCapacity10(scsi, r10));
  ASSERT_TRUE(ReadCapacity16(scsi, r16));
  ASSERT_EQ(scsi.calls.size(), 2u);
  EXPECT_EQ(scsi.calls[0].cdb, std::vector<uint8_t>({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scsi.calls[0].asked, 8u);
  // 0x9E is shared by several commands, and 0x10 in byte 1 selects READ CAPACITY (16). The 32 in
  // byte 13 is the low byte of the allocation length.
  EXPECT_EQ(scsi.calls[1].cdb, std::vector<uint8_t>({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}));
  EXPECT_EQ(scsi.calls[1].asked, 32u);
  EXPECT_EQ(GetBe32(r10), 1000u);
  EXPECT_EQ(GetBe64(r16), 5000000000ull);
}

TEST(ScsiQueries, CapacityPrefersSixteenAndFallsBackToTen) {
  struct Case {
    const char* name;
    CapacityDisk disk;
    uint64_t bytes;
  };
  // The size is (last block + 1) * block length. In the first row 4999 gives 5000 * 512 = 2560000
  // bytes, and the differing 1000 from the short command shows which answer was used. No answer at
  // all gives 0.
  const Case cases[] = {
      {"sixteen", {1000, 4999, 512}, 5000ull * 512},
      {"ten only", {999, std::nullopt, 4096}, 1000ull * 4096},
      {"neither", {std::nullopt, std::nullopt, 512}, 0},
  };
  for (const Case& c : cases) {
    FakeScsi scsi = c.disk.Make();
    EXPECT_EQ(ScsiCapacityBytes(scsi), c.bytes) << c.name;
  }
}

TEST(ScsiQueries, DiskInfoAsksSixteenOnlyForAFullTenAnswer) {
  struct Case {
    const char* name;
    CapacityDisk disk;
    bool asks16, has16;
    uint64_t last;
  };
  // A last block of 0xFFFFFFFF means the disk is too large for the 32-bit answer, so the long
  // command follows; 0xFFFFFFFE is still taken as it is. A long answer of 0 leaves capacity16
  // false but sets lastBlock to 0, while a refused one keeps the short answer.
  const Case cases[] = {
      {"too large for ten", {0xFFFFFFFFu, 0x1'2345'6789ull, 512}, true, true, 0x1'2345'6789ull},
      {"just below", {0xFFFFFFFEu, 0x1'2345'6789ull, 512}, false, false, 0xFFFFFFFEu},
      {"sixteen answers 0", {0xFFFFFFFFu, 0, 512}, true, false, 0},
      {"sixteen silent", {0xFFFFFFFFu, std::nullopt, 512}, true, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<FakeScsi>(c.disk.Answer());
    // Ownership moves into the created info, so this pointer stays usable for as long as info
    // holds the transport.
    FakeScsi* scsi = owned.get();
    auto info = CreateScsiDiskInfo(std::move(owned));
    ASSERT_TRUE(info);
    EXPECT_EQ(Asked(*scsi, 0x9E), c.asks16);
    EXPECT_TRUE(info->capacity10);
    EXPECT_EQ(info->capacity16, c.has16);
    EXPECT_EQ(info->lastBlock, c.last);
    EXPECT_EQ(info->blockLength, 512u);
    EXPECT_EQ(info->inquiry.size(), 96u);
    // INQUIRY comes last and asks for 0x80 bytes. The stored data has 96, so its size follows what
    // was moved.
    EXPECT_TRUE(IsInquiry(scsi->calls.back(), 0x80));
    EXPECT_EQ(info->scsi.get(), scsi);
    // The transport is closed after the queries although info keeps the object.
    EXPECT_GE(scsi->closes, 1);
  }
}

TEST(ScsiQueries, DiskInfoNeedsBlockLengthAndInquiry) {
  // The long command would answer here, but without the short one there is no info at all.
  auto noCapacity = std::make_unique<FakeScsi>(CapacityDisk{std::nullopt, 100, 512}.Answer());
  EXPECT_FALSE(CreateScsiDiskInfo(std::move(noCapacity)));
  // A block length of 0 is refused even though the command itself succeeded.
  auto zeroLength = std::make_unique<FakeScsi>(CapacityDisk{100, std::nullopt, 0}.Answer());
  EXPECT_FALSE(CreateScsiDiskInfo(std::move(zeroLength)));
  // A failed INQUIRY closes the interface; the fake reports its closes as
  // it is destroyed with the answer.
  struct Watch : FakeScsi {
    using FakeScsi::FakeScsi;
    // The failed call destroys the transport, so its count must be saved outside the object before
    // it is gone.
    ~Watch() override { *closesSeen = closes; }
    int* closesSeen = nullptr;
  };
  // Starts at -1, so a destructor that did not run cannot be mistaken for a close.
  int closes = -1;
  auto watched = std::make_unique<Watch>(CapacityDisk{100, std::nullopt, 512, false}.Answer());
  watched->closesSeen = &closes;
  EXPECT_FALSE(CreateScsiDiskInfo(std::move(watched)));
  EXPECT_GE(closes, 1);
}

TEST(ScsiQueries, BusTypeNames) {
  EXPECT_STREQ(BusTypeName(7), "USB");
  EXPECT_STREQ(BusTypeName(15), "FileBackedVirtual");
  EXPECT_STREQ(BusTypeName(17), "NVMe");
  // 17 is a known type and 18 is not. Numbers without a name, up to the largest 32-bit value, must
  // give a text and not read past a table.
  EXPECT_STREQ(BusTypeName(18), "Unknown");
  EXPECT_STREQ(BusTypeName(0xFFFFFFFF), "Unknown");
}
