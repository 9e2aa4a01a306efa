/*
 * Byte buffers are filled by hand at fixed offsets, passed to encoders and decoders for SCSI
 * pass-through requests, storage descriptors and USB replies, and the results compared field by
 * field. No device is opened, so each test fully controls what the "hardware" answered. Small
 * builder functions make a well-formed reply, and a test then damages one field or shortens the
 * length to reach a single bound. Length limits are mostly probed one byte either side of the
 * edge, so moving a field in a builder also moves the numbers in the tests that use it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/Scsirecordutil.h"
#include "devices/Storagequeryutil.h"
#include "engine/Endianfun.h"

using namespace d2;

namespace {

// The fifth byte, 0x40 = 64, matches the transfer length asked for in the data-in test.
const uint8_t kCdb6[6] = {0x12, 0, 0, 0, 0x40, 0};

// Expected offsets for one word size. With 4-byte pointers the command block ends at 28 + 16 = 44
// and the sense bytes start at 48. With 8-byte pointers it ends at 52, is padded to 56, and the
// sense bytes follow directly. Data starts 32 sense bytes later, at 80 or 88.
struct LayoutCase {
  uint32_t pointerSize;
  uint32_t recordSize, senseAt, dataAt;
  uint32_t dataOffsetField, senseOffsetField, cdbField;
};
// The record as Windows lays it out for each word size.
const LayoutCase kLayouts[] = {
    {4, 44, 48, 80, 20, 24, 28},
    {8, 56, 56, 88, 24, 32, 36},
};

}  // namespace

TEST(ScsiRecord, DataInRequestLaidOutForEachWordSize) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.pointerSize);
    const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(c.pointerSize);
    ScsiRequest request;
    request.pathId = 1;
    request.targetId = 2;
    request.lun = 3;
    request.cdb = kCdb6;
    request.cdbLength = sizeof kCdb6;
    request.direction = kScsiDataIn;
    request.dataLength = 64;
    std::vector<uint8_t> b;
    ASSERT_TRUE(BuildScsiPassThrough(layout, request, b));
    // 80 + 64 = 144 bytes or 88 + 64 = 152. It must be an ASSERT, since the checks below index
    // into the buffer.
    ASSERT_EQ(b.size(), c.dataAt + 64);
    // The length field counts the fixed record alone, not the sense or data bytes behind it.
    EXPECT_EQ(GetLe16(&b[0]), c.recordSize);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(b[5], 3);
    EXPECT_EQ(b[6], 6);   // command block length
    EXPECT_EQ(b[7], 32);  // sense length
    EXPECT_EQ(b[8], 1);   // from the device
    EXPECT_EQ(GetLe32(&b[12]), 64u);
    // The request never sets a timeout, so this 10 is the default a caller gets.
    EXPECT_EQ(GetLe32(&b[16]), 10u);
    // The data offset is as wide as a pointer, so it is read as 8 bytes on the 64-bit layout. The
    // sense offset stays 4 bytes wide on both.
    if (c.pointerSize == 8)
      EXPECT_EQ(GetLe64(&b[c.dataOffsetField]), c.dataAt);
    else
      EXPECT_EQ(GetLe32(&b[c.dataOffsetField]), c.dataAt);
    EXPECT_EQ(GetLe32(&b[c.senseOffsetField]), c.senseAt);
    EXPECT_EQ(0, std::memcmp(&b[c.cdbField], kCdb6, 6));
    // Nothing of the command block spills past its 16 bytes into the record's end.
    for (uint32_t i = c.cdbField + 6; i < c.dataAt + 64; ++i) ASSERT_EQ(b[i], 0) << i;
  }
}

// Byte 8 takes 0 for data to the device, 1 for data from it and 2 for none. Only outgoing data is
// copied in behind the sense area.
TEST(ScsiRecord, DirectionAndDataFollowTheOperation) {
  const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(8);
  const uint8_t payload[5] = {9, 8, 7, 6, 5};
  ScsiRequest out;
  out.cdb = kCdb6;
  out.cdbLength = 6;
  out.direction = kScsiDataOut;
  out.dataLength = sizeof payload;
  out.dataOut = payload;
  std::vector<uint8_t> b;
  ASSERT_TRUE(BuildScsiPassThrough(layout, out, b));
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(GetLe32(&b[12]), 5u);
  ASSERT_EQ(b.size(), 88u + 5);
  EXPECT_EQ(0, std::memcmp(&b[88], payload, 5));

  // A non-data command carries no transfer length whatever the caller passed.
  ScsiRequest none = out;
  // The copy still has dataLength 5 and a valid dataOut, so the direction alone must suppress
  // them.
  none.direction = kScsiDataNone;
  // The buffer still holds the previous 93 bytes. Ending at 88 shows that the builder sets the
  // size afresh and does not append.
  ASSERT_TRUE(BuildScsiPassThrough(layout, none, b));
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(GetLe32(&b[12]), 0u);
  EXPECT_EQ(b.size(), 88u);
}

TEST(ScsiRecord, RejectsBadCommandBlocksAndMissingData) {
  const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(4);
  const uint8_t cdb17[17] = {};
  std::vector<uint8_t> b;
  ScsiRequest r;
  r.cdb = cdb17;
  // Sixteen is the largest block the record has room for; 17 would run into the bytes after it.
  r.cdbLength = 16;
  EXPECT_TRUE(BuildScsiPassThrough(layout, r, b));
  r.cdbLength = 17;
  EXPECT_FALSE(BuildScsiPassThrough(layout, r, b));
  r.cdbLength = 0;
  EXPECT_FALSE(BuildScsiPassThrough(layout, r, b));
  r.cdb = nullptr;
  r.cdbLength = 6;
  EXPECT_FALSE(BuildScsiPassThrough(layout, r, b));
  // A valid block is restored so that the missing dataOut pointer is the only reason left to
  // refuse.
  r.cdb = kCdb6;
  r.direction = kScsiDataOut;
  r.dataLength = 4;
  EXPECT_FALSE(BuildScsiPassThrough(layout, r, b));
  r.direction = kScsiDataIn;
  // Data starts at 80, so the total would be 2^32 + 39, which wraps to 39 in 32-bit arithmetic and
  // would give a far too small buffer.
  r.dataLength = UINT32_MAX - 40;  // the whole request would not fit its 32-bit length
  EXPECT_FALSE(BuildScsiPassThrough(layout, r, b));
}

TEST(ScsiRecord, ResultsReadBackFromTheCompletedBuffer) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.pointerSize);
    const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(c.pointerSize);
    std::vector<uint8_t> b(c.dataAt + 16, 0);
    b[2] = 0x02;  // CHECK CONDITION
    // The field that carried the requested length on the way in holds the number of bytes moved on
    // completion.
    PutLe32(&b[12], 7);
    // Distinct values from 0x70 to 0x8F make a shifted or shortened sense copy show up at the
    // first or last byte.
    for (uint32_t i = 0; i < 32; ++i) b[c.senseAt + i] = uint8_t(0x70 + i);
    ScsiPassThroughResult r;
    ASSERT_TRUE(ReadScsiPassThrough(layout, b.data(), b.size(), r));
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.moved, 7u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[31], 0x70 + 31);
    // One byte short of the full 32-byte sense area, for example 79 bytes in the 32-bit layout, is
    // refused.
    EXPECT_FALSE(ReadScsiPassThrough(layout, b.data(), c.senseAt + 31, r));
  }
}

// The moved count comes from the completed request, so it is checked against both the caller's
// capacity and the bytes held behind the record before anything is copied.
TEST(ScsiRecord, DataInMovingMoreThanTheCallerHoldsCopiesNothing) {
  const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(4);
  std::vector<uint8_t> b(80 + 16, 0);
  for (int i = 0; i < 16; ++i) b[80 + i] = uint8_t(i + 1);
  // The offered value is the caller's capacity on entry. On success the length becomes the moved
  // count; on failure it keeps the offered value.
  struct Case {
    uint32_t offered, moved;
    ErrorCode error;
    uint32_t lengthAfter;
  };
  const Case cases[] = {
      {16, 16, kOk, 16},
      {16, 5, kOk, 5},
      {8, 9, kErrorNotEnoughMemory, 8},   // more than the caller's buffer
      {32, 17, kErrorNotEnoughMemory, 32},  // more than the request's own buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved);
    // The 0xEE fill reveals any write past the moved bytes, or any write at all in the failing
    // cases. The vector stays 32 bytes long even where less is offered.
    std::vector<uint8_t> out(32, 0xEE);
    uint32_t length = c.offered;
    EXPECT_EQ(CopyScsiDataIn(layout, b.data(), b.size(), c.moved, out.data(), &length), c.error);
    EXPECT_EQ(length, c.lengthAfter);
    if (c.error == kOk) {
      EXPECT_EQ(0, std::memcmp(out.data(), &b[80], c.moved));
      EXPECT_EQ(out[c.moved], 0xEE);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), out);
    }
  }
}

TEST(ScsiRecord, AddressTakesPortPathTargetLun) {
  const uint8_t reply[8] = {8, 0, 0, 0, 4, 1, 2, 3};
  ScsiAddress a;
  ASSERT_TRUE(DecodeScsiAddress(reply, 8, a));
  EXPECT_EQ(a.port, 4);
  EXPECT_EQ(a.pathId, 1);
  EXPECT_EQ(a.targetId, 2);
  EXPECT_EQ(a.lun, 3);
  // The LUN is the eighth byte, so seven bytes cannot hold a complete address.
  EXPECT_FALSE(DecodeScsiAddress(reply, 7, a));
}

namespace {

// A STORAGE_DEVICE_DESCRIPTOR with its texts appended at the end.
std::vector<uint8_t> Descriptor(uint32_t busType, bool removable, const std::vector<std::string>& texts) {
  // The fixed part has four text offsets from 12 on and the bus type at 28. Texts start at 40, so
  // "ATA" and "Disk" land at 40 and 44 and the total is 49.
  std::vector<uint8_t> d(40, 0);
  d[8] = 0;  // direct access
  d[10] = removable;
  PutLe32(&d[28], busType);
  // The order is vendor, product, revision, serial. Texts not supplied keep offset 0.
  for (size_t i = 0; i < texts.size() && i < 4; ++i) {
    PutLe32(&d[12 + 4 * i], uint32_t(d.size()));
    d.insert(d.end(), texts[i].begin(), texts[i].end());
    d.push_back(0);
  }
  // The size is written last, because each appended text makes the descriptor grow.
  PutLe32(&d[4], uint32_t(d.size()));
  return d;
}

}  // namespace

TEST(StorageDescriptor, TextsBusTypeAndRemovable) {
  const auto d = Descriptor(7, true, {"Generic", "Flash Disk", "8.07", "0123ABC"});
  StorageDeviceFacts f;
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.vendor, "Generic");
  EXPECT_EQ(f.product, "Flash Disk");
  EXPECT_EQ(f.revision, "8.07");
  EXPECT_EQ(f.serial, "0123ABC");
  EXPECT_EQ(f.busType, 7u);
  EXPECT_TRUE(f.removable);
}

TEST(StorageDescriptor, OffsetsAndSizesAreBounded) {
  StorageDeviceFacts f;
  // Offset 0 means "no such text".
  auto d = Descriptor(11, false, {"ATA", "Disk"});
  PutLe32(&d[12], 0);
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.vendor, "");
  EXPECT_EQ(f.product, "Disk");
  EXPECT_FALSE(f.removable);

  // A text past the descriptor's own size is not read, although bytes
  // follow; one running over it is cut there.
  d = Descriptor(11, false, {"ATA", "Disk"});
  const uint32_t productAt = GetLe32(&d[16]);
  // The product starts at 44, so the size becomes 42. The vendor at 40 keeps two characters, and
  // the product lies wholly outside.
  PutLe32(&d[4], productAt - 2);
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.vendor, "AT");
  EXPECT_EQ(f.product, "");
  // A size of 44 takes in the vendor's terminator at 43. An offset equal to the size already
  // counts as outside.
  PutLe32(&d[4], productAt);
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.vendor, "ATA");
  EXPECT_EQ(f.product, "");

  // An unterminated text ends at the descriptor's size.
  d = Descriptor(11, false, {"ATA", "Disk"});
  // This removes the final terminator, leaving "Disk" in bytes 44 to 47 of a 48-byte descriptor.
  d.pop_back();
  PutLe32(&d[4], uint32_t(d.size()));
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.product, "Disk");

  // A size field larger than what came is bounded by what came.
  d = Descriptor(11, false, {"ATA", "Disk"});
  PutLe32(&d[4], 100000);
  // Offset 5000 lies within the claimed 100000 bytes but beyond the 49 that came, so the received
  // length has to win.
  PutLe32(&d[20], 5000);
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), f));
  EXPECT_EQ(f.product, "Disk");
  EXPECT_EQ(f.revision, "");

  // Too short to hold the bus type.
  d = Descriptor(11, false, {});
  // The bus type occupies bytes 28 to 31, so 32 bytes are the minimum.
  EXPECT_FALSE(DecodeDeviceDescriptor(d.data(), 31, f));
  // All 40 bytes are present this time, but the descriptor's own size field is held to the same
  // minimum.
  PutLe32(&d[4], 31);
  EXPECT_FALSE(DecodeDeviceDescriptor(d.data(), d.size(), f));
}

// Zero is the refusal value: for a header under 8 bytes, for a size smaller than the header
// itself, and for one too large to be believed.
TEST(StorageDescriptor, HeaderSizeIsSane) {
  uint8_t header[8] = {1, 0, 0, 0};
  PutLe32(header + 4, 1024);
  EXPECT_EQ(StorageDescriptorSize(header, 8), 1024u);
  EXPECT_EQ(StorageDescriptorSize(header, 7), 0u);
  PutLe32(header + 4, 7);
  EXPECT_EQ(StorageDescriptorSize(header, 8), 0u);
  PutLe32(header + 4, 0xFFFFFFF0);
  EXPECT_EQ(StorageDescriptorSize(header, 8), 0u);
}

TEST(UsbHub, PortCountOnlyFromAHubDescriptor) {
  struct Case {
    uint8_t type;
    size_t size;
    uint8_t ports;
  };
  // The type is at byte 5 and the port count at byte 6, so 7 bytes are enough and 6 are not. The
  // buffer holds 4 ports in each case, so a 0 can only come from the decoder.
  const Case cases[] = {{0x29, 76, 4}, {0x2A, 76, 4}, {0x09, 76, 0}, {0x29, 6, 0}, {0x29, 7, 4}};
  for (const Case& c : cases) {
    uint8_t info[76] = {};
    info[4] = 9;
    info[5] = c.type;
    info[6] = 4;
    EXPECT_EQ(UsbHubPortCount(info, c.size), c.ports) << int(c.type) << " " << c.size;
  }
}

namespace {

struct Pipe {
  uint8_t attributes;
  uint16_t maxPacket;
};

// USB_NODE_CONNECTION_INFORMATION for a device on port 3.
std::vector<uint8_t> Connection(bool lowSpeed, uint8_t maxPacket0, const std::vector<Pipe>& pipes) {
  // The structure is packed: the 18-byte device descriptor fills bytes 4 to 21, and later fields
  // sit at odd offsets such as 25 and 27. They must be written bytewise, not through a struct with
  // natural alignment.
  std::vector<uint8_t> c(kUsbConnectionInfoSize, 0);
  PutLe32(&c[0], 3);
  uint8_t* d = &c[4];
  d[0] = 18;
  d[1] = 1;
  PutLe16(d + 2, 0x0210);
  d[7] = maxPacket0;
  PutLe16(d + 8, 0x152D);
  PutLe16(d + 10, 0x0583);
  d[14] = 1;
  d[15] = 2;
  d[16] = 3;
  c[22] = 1;
  c[23] = lowSpeed;
  PutLe16(&c[25], 17);
  PutLe32(&c[27], uint32_t(pipes.size()));
  PutLe32(&c[31], 1);  // connected
  // Entries are 11 bytes apart, the 7-byte endpoint descriptor plus 4 bytes left zero, so the
  // first two begin at 35 and 46. Callers must pass no more than the 30 pipes the list can hold.
  for (size_t i = 0; i < pipes.size(); ++i) {
    uint8_t* e = &c[35 + 11 * i];
    e[0] = 7;
    e[1] = 5;
    e[2] = uint8_t(0x81 + i);
    e[3] = pipes[i].attributes;
    PutLe16(e + 4, pipes[i].maxPacket);
  }
  return c;
}

}  // namespace

TEST(UsbConnection, FieldsAtTheirOffsets) {
  const auto c = Connection(false, 64, {{2, 512}, {3, 8}});
  UsbConnectionFacts f;
  ASSERT_TRUE(DecodeUsbConnectionInfo(c.data(), c.size(), f));
  EXPECT_EQ(f.connectionIndex, 3u);
  EXPECT_EQ(f.bcdUsb, 0x0210);
  EXPECT_EQ(f.maxPacketSize0, 64);
  EXPECT_EQ(f.vendorId, 0x152D);
  EXPECT_EQ(f.productId, 0x0583);
  EXPECT_EQ(f.productIndex, 2);
  EXPECT_EQ(f.serialIndex, 3);
  EXPECT_EQ(f.currentConfiguration, 1);
  EXPECT_FALSE(f.lowSpeed);
  EXPECT_EQ(f.deviceAddress, 17);
  EXPECT_EQ(f.connectionStatus, 1u);
  ASSERT_EQ(f.pipes.size(), 2u);
  EXPECT_EQ(f.pipes[0].endpointAddress, 0x81);
  EXPECT_EQ(f.pipes[1].attributes, 3);
  EXPECT_EQ(f.pipes[1].maxPacketSize, 8);
}

TEST(UsbConnection, ShortRepliesAndPipeCountsAreBounded) {
  auto c = Connection(false, 64, {{2, 512}, {2, 512}});
  UsbConnectionFacts f;
  // The fixed part ends at byte 35. With exactly that much the reply is accepted with no pipes,
  // even though its count says two.
  EXPECT_FALSE(DecodeUsbConnectionInfo(c.data(), 34, f));
  ASSERT_TRUE(DecodeUsbConnectionInfo(c.data(), 35, f));
  EXPECT_TRUE(f.pipes.empty());
  // Only whole pipe entries that came count.
  ASSERT_TRUE(DecodeUsbConnectionInfo(c.data(), 35 + 11 + 10, f));
  // The 56 bytes hold one whole entry and all but the last byte of the second.
  EXPECT_EQ(f.pipes.size(), 1u);
  // A pipe count beyond the list's 30 entries is not believed.
  PutLe32(&c[27], 1000);
  // The count is capped, not refused, so the 28 zero-filled slots behind the two real pipes are
  // returned as well.
  ASSERT_TRUE(DecodeUsbConnectionInfo(c.data(), c.size(), f));
  EXPECT_EQ(f.pipes.size(), 30u);
}

TEST(UsbConnection, VersionGuessTable) {
  // A version of 0 means that no guess is possible.
  struct Case {
    const char* name;
    bool lowSpeed;
    uint8_t maxPacket0;
    std::vector<Pipe> pipes;
    uint16_t version;
  };
  // Rules apply in order: the low-speed flag, an endpoint 0 size of 9, then the packet size of the
  // first bulk pipe (attributes 2), where 64, 512 and 1024 give 1.1, 2.0 and 3.0. The first row
  // would be 3.0 by either later rule, so it proves that the flag comes first.
  const Case cases[] = {
      {"low speed wins", true, 9, {{2, 1024}}, 0x0100},
      {"endpoint 0 of 2^9", false, 9, {{2, 64}}, 0x0300},
      {"full-speed bulk", false, 64, {{2, 64}}, 0x0110},
      {"high-speed bulk", false, 64, {{2, 512}}, 0x0200},
      {"superspeed bulk", false, 64, {{2, 1024}}, 0x0300},
      {"odd bulk size", false, 64, {{2, 256}}, 0},
      {"first bulk decides", false, 64, {{3, 1024}, {2, 512}, {2, 1024}}, 0x0200},
      {"no bulk", false, 64, {{3, 512}, {1, 1024}}, 0},
      {"no pipes", false, 64, {}, 0},
  };
  for (const Case& c : cases) {
    const auto info = Connection(c.lowSpeed, c.maxPacket0, c.pipes);
    EXPECT_EQ(UsbVersionGuess(info.data(), info.size()), c.version) << c.name;
  }
  // A bulk entry beyond the open-pipe count is a stale slot.
  auto stale = Connection(false, 64, {{3, 8}, {2, 512}});
  // Only the interrupt pipe is now open. Reading the second slot would wrongly give 0x0200.
  PutLe32(&stale[27], 1);
  EXPECT_EQ(UsbVersionGuess(stale.data(), stale.size()), 0);
  EXPECT_EQ(UsbVersionGuess(stale.data(), 34), 0);
}

TEST(UsbString, RequestAsksForTheStringInEnglish) {
  // The buffer is a 12-byte request header plus room for 255 bytes, the most a one-byte descriptor
  // length can state. The value 0x0302 joins string type 3 with index 2, and 1033 is the language
  // id for US English.
  const auto r = BuildUsbStringRequest(5, 2);
  ASSERT_EQ(r.size(), 12u + 255);
  EXPECT_EQ(GetLe32(&r[0]), 5u);
  EXPECT_EQ(r[4], 0x80);
  EXPECT_EQ(r[5], 6);
  EXPECT_EQ(GetLe16(&r[6]), 0x0302);
  EXPECT_EQ(GetLe16(&r[8]), 1033);
  EXPECT_EQ(GetLe16(&r[10]), 255);
}

namespace {

// A reply: request header, then a string descriptor of `type` and `length`
// carrying `text` as UTF-16.
std::vector<uint8_t> StringReply(const std::u16string& text, uint8_t type, int lengthByte = -1) {
  std::vector<uint8_t> r(12, 0);
  // Unless overridden, the length byte counts itself, the type byte and two bytes per unit, so
  // "Disk" gives 10.
  r.push_back(lengthByte >= 0 ? uint8_t(lengthByte) : uint8_t(2 + 2 * text.size()));
  r.push_back(type);
  for (char16_t u : text) {
    r.push_back(uint8_t(u));
    r.push_back(uint8_t(u >> 8));
  }
  return r;
}

}  // namespace

TEST(UsbString, TextIsTheLowByteOfEachUnit) {
  // U+0141 has the low byte 0x41, so it comes out as "A". Characters above U+00FF are lost this
  // way, not rejected.
  auto r = StringReply(u"USB Disk \u0141", 3);
  auto text = UsbStringFromReply(r.data(), r.size());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string("USB Disk \x41"));
  // An empty string is a valid reply with length byte 2 and must stay distinguishable from a
  // refused one.
  r = StringReply(u"", 3);
  text = UsbStringFromReply(r.data(), r.size());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST(UsbString, RejectedReplies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
  };
  // The descriptor is 2 + 254 = 256 bytes, one above the limit. Its length byte is forced to an
  // even 254 and its type is right, so only the size can cause the refusal.
  std::vector<uint8_t> tooLong = StringReply(std::u16string(127, u'a'), 3, 254);
  tooLong.resize(12 + 256, 0);
  const Case cases[] = {
      {"odd length", StringReply(u"Disk", 3, 9)},
      {"configuration descriptor", StringReply(u"Disk", 2)},
      {"more than 255 bytes after the header", tooLong},
      {"header only", std::vector<uint8_t>(12, 0)},
  };
  for (const Case& c : cases) EXPECT_FALSE(UsbStringFromReply(c.reply.data(), c.reply.size())) << c.name;
}

TEST(UsbString, LengthByteBeyondTheReplyReadsOnlyWhatCame) {
  // The length byte claims 198 bytes of text, but only 8 are in the buffer.
  auto r = StringReply(u"Disk", 3, 200);
  const auto text = UsbStringFromReply(r.data(), r.size());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Disk");
}

TEST(UsbName, SizeAskedAndNameRead) {
  // USB_NODE_CONNECTION_DRIVERKEY_NAME: index, ActualLength, name.
  std::vector<uint8_t> r(8, 0);
  PutLe32(&r[0], 2);
  const std::u16string key = u"{36FC9E60-C465-11CF-8056-444553540000}\\0007";
  // The stated size covers the 8-byte header, 43 units and the terminator: 8 + 86 + 2 = 96.
  PutLe32(&r[4], uint32_t(8 + 2 * key.size() + 2));
  for (char16_t u : key) {
    r.push_back(uint8_t(u));
    r.push_back(uint8_t(u >> 8));
  }
  r.push_back(0);
  r.push_back(0);
  r.push_back('x');  // past the terminator
  r.push_back(0);
  // The last two arguments are the offsets of the size field and of the name.
  EXPECT_EQ(UsbNameReplySize(r.data(), r.size(), 4, 8), 8 + 2 * key.size() + 2);
  EXPECT_EQ(UsbNameFromReply(r.data(), r.size(), 8), key);
  // Seven name bytes make three whole units and one stray byte.
  EXPECT_EQ(UsbNameFromReply(r.data(), 8 + 7, 8), key.substr(0, 3));  // odd tail dropped
  EXPECT_EQ(UsbNameReplySize(r.data(), 7, 4, 8), 0u);
  // A size of 8 leaves no room for a name, so it is refused just like an implausibly large one.
  PutLe32(&r[4], 8);
  EXPECT_EQ(UsbNameReplySize(r.data(), r.size(), 4, 8), 0u);
  PutLe32(&r[4], 0x7FFFFFFF);
  EXPECT_EQ(UsbNameReplySize(r.data(), r.size(), 4, 8), 0u);
}

namespace d2 {
namespace {

TEST(UsbInstanceId, IdsOfUsbDeviceNodes) {
  // Matching ignores case and needs exactly four hex digits per id, followed by a separator or the
  // end of the text. Three digits, five digits or a "G" all fail, while "&MI_00" after the product
  // id is accepted.
  struct Case {
    const char* id;
    bool found;
    uint16_t vendor, product;
  } cases[] = {
      {"USB\\VID_0BDA&PID_9210\\012345678904", true, 0x0BDA, 0x9210},
      {"usb\\vid_152d&pid_0583\\MSFT30DD564198838B4", true, 0x152D, 0x0583},
      {"USB\\VID_174C&PID_2362&MI_00\\6&1A2B3C4D&0&0000", true, 0x174C, 0x2362},
      {"USB\\VID_0BDA&PID_9210", true, 0x0BDA, 0x9210},
      {"USBSTOR\\DISK&VEN_REALTEK&PROD_RTL9210\\0123", false, 0, 0},
      {"SCSI\\DISK&VEN_NVME&PROD_SAMSUNG\\4&1234", false, 0, 0},
      {"USB\\VID_0BDA&PID_921", false, 0, 0},
      {"USB\\VID_0BDG&PID_9210\\x", false, 0, 0},
      {"USB\\VID_0BDA&PID_92100\\x", false, 0, 0},
      {"USB\\ROOT_HUB30\\4&2B1F&0&0", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Marker values show that a failed parse leaves both outputs untouched.
    uint16_t vendor = 0x1111, product = 0x2222;
    EXPECT_EQ(UsbIdsFromInstanceId(c.id, vendor, product), c.found) << c.id;
    EXPECT_EQ(vendor, c.found ? c.vendor : 0x1111) << c.id;
    EXPECT_EQ(product, c.found ? c.product : 0x2222) << c.id;
  }
}

}  // namespace
}  // namespace d2
