// The pipe's message reader, the receive buffer and the desktop side's
// request building and reply reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Pipemessagesupport.h"
#include "pipe/Pipebufferutil.h"
#include "pipe/Pipemessageutil.h"
#include "windows/Serviceclientshadowcopyutil.h"
#include "windows/Servicepipeclientutil.h"

using namespace d2;
using namespace d2test;

// kOk with consumed 0 means more bytes are needed, kOk with a count means a whole message was
// taken, and kErrorInvalidData means that waiting would not help. Callers have to look at consumed
// as well as the error.
TEST(PipeMessage, IncompleteWrongAndWholeMessages) {
  const std::vector<uint8_t> whole = Frame(7, 0x31, Wide(u"C:\\"));
  std::vector<uint8_t> badMagic = whole;
  badMagic[7] = 'o';  // "Duplikao"
  std::vector<uint8_t> shortLength = whole;
  // The length at offset 8 counts the header too. 18 is below the 19-byte header, so no further
  // bytes could complete the message and it is an error, not a wait.
  shortLength[8] = 18;
  std::vector<uint8_t> longLength = whole;
  // The 27 bytes (19 of header, 8 of text with its NUL) now claim to be 28, which looks the same
  // as a message still arriving.
  longLength[8] = uint8_t(whole.size() + 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ErrorCode error;
    uint32_t consumed;
  } cases[] = {
      {"empty", {}, kOk, 0},
      {"18 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 18), kOk, 0},
      {"header only of a longer message", std::vector<uint8_t>(whole.begin(), whole.begin() + 19), kOk, 0},
      {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), kOk, 0},
      {"whole", whole, kOk, uint32_t(whole.size())},
      {"wrong magic", badMagic, kErrorInvalidData, 0},
      {"length 18", shortLength, kErrorInvalidData, 0},
      {"length larger than sent", longLength, kOk, 0},
      {"bare header", Frame(1, 0x33, {}), kOk, 19},
  };
  for (const Case& c : cases) {
    PipeMessage m;
    // The 99 shows that consumed is written in the failing and waiting cases too.
    uint32_t consumed = 99;
    EXPECT_EQ(ReadPipeMessage(c.bytes.data(), c.bytes.size(), m, consumed), c.error) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
  }
  PipeMessage m;
  uint32_t consumed = 0;
  ASSERT_EQ(ReadPipeMessage(whole.data(), whole.size(), m, consumed), kOk);
  EXPECT_EQ(m.requestId, 7u);
  EXPECT_EQ(m.command, 0x31);
  EXPECT_EQ(m.payloadLength, 8u);
  // The payload points into the caller's buffer and is not a copy, so it is good only while those
  // bytes stay in place.
  EXPECT_EQ(m.payload, whole.data() + 19);
}

TEST(PipeMessage, TwoInOneBufferAreReadOneAfterTheOther) {
  const std::vector<uint8_t> first = Frame(1, 0x31, Wide(u"C:\\"));
  const std::vector<uint8_t> second = Frame(2, 0x32, Wide(u"X"));
  const std::vector<uint8_t> both = Cat(first, second);
  PipeMessage m;
  uint32_t consumed = 0;
  ASSERT_EQ(ReadPipeMessage(both.data(), both.size(), m, consumed), kOk);
  EXPECT_EQ(consumed, first.size());
  EXPECT_EQ(m.requestId, 1u);
  // Pointer and size are worked out from the old consumed (27) before the call stores the second
  // message's 23 in the same variable.
  ASSERT_EQ(ReadPipeMessage(both.data() + consumed, both.size() - consumed, m, consumed), kOk);
  EXPECT_EQ(consumed, second.size());
  EXPECT_EQ(m.requestId, 2u);
  EXPECT_EQ(m.command, 0x32);
}

// The bytes are little-endian UTF-16: 3A 04 gives U+043A. Text stops at the first NUL, a missing
// NUL is accepted, and an odd last byte is dropped, so 'A', 0, 'B' gives "A".
TEST(PipeMessage, PayloadTextEndsAtNulOrAtTheLastWholeCharacter) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {{}, u""},
      {{'A'}, u""},
      {{'A', 0, 'B'}, u"A"},
      {Wide(u"C:\\", false), u"C:\\"},
      {Wide(u"C:\\"), u"C:\\"},
      {Cat(Wide(u"ab"), Wide(u"cd")), u"ab"},
      {{0x3A, 0x04, 0x30, 0x04}, u"\u043A\u0430"},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadText(c.bytes.data(), c.bytes.size()), c.text);
}

TEST(PipeMessage, BuiltMessageIsTheHeaderAndPayload) {
  const std::vector<uint8_t> payload = {1, 2, 3};
  std::vector<uint8_t> built;
  ASSERT_EQ(BuildPipeMessage(0x01020304, 0x0032, payload.data(), payload.size(), built), kOk);
  EXPECT_EQ(built, Frame(0x01020304, 0x0032, payload));
}

TEST(PipeBuffer, GrowsKeepingBytesAndConsumesFromTheFront) {
  clPipeBuffer buffer;
  ASSERT_EQ(buffer.Allocate(4), kOk);
  ASSERT_EQ(buffer.MakeRoom(3), kOk);
  std::memcpy(buffer.Free(), "abc", 3);
  buffer.Added(3);
  // Three bytes held plus five wanted exceed the four allocated, so the buffer has to grow. Free()
  // is asked for again afterwards because growing may move the storage.
  ASSERT_EQ(buffer.MakeRoom(5), kOk);
  EXPECT_GE(buffer.Capacity(), 8u);
  std::memcpy(buffer.Free(), "defgh", 5);
  buffer.Added(5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Held()), "abcdefgh");
  buffer.Consume(3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Held()), "defgh");
  // Consuming more than is held empties the buffer instead of wrapping the count below zero.
  buffer.Consume(99);
  EXPECT_EQ(buffer.Held(), 0u);
  // Held bytes plus what waits must fit 32 bits.
  buffer.Added(1);
  EXPECT_EQ(buffer.MakeRoom(UINT32_MAX), kErrorOutOfMemory);
  EXPECT_EQ(buffer.Held(), 1u);
}

TEST(ServiceClient, RequestBlockHoldsAtMost4077PayloadBytes) {
  std::vector<uint8_t> payload(4077, 'x');
  std::vector<uint8_t> request;
  // 4077 payload bytes and the 19-byte header fill 4096 bytes exactly. One more is refused, and
  // the output is emptied so that the earlier request does not linger in it.
  ASSERT_EQ(BuildServiceRequest(0x31, payload.data(), payload.size(), request), kOk);
  EXPECT_EQ(request, Frame(0, 0x31, payload));
  EXPECT_EQ(request.size(), 4096u);
  payload.push_back('y');
  EXPECT_EQ(BuildServiceRequest(0x31, payload.data(), payload.size(), request), kErrorBufferTooSmall);
  EXPECT_TRUE(request.empty());
}

TEST(ServiceClient, ReplyIsTakenWholeOrNotAtAll) {
  const std::vector<uint8_t> reply = Frame(0, 0x32, Le32(0));
  // Only the first reply is taken: consumed is 23 (19 + 4), which leaves the second for the next
  // call.
  const std::vector<uint8_t> twice = Cat(reply, Frame(0, 0x32, Le32(5)));
  std::vector<uint8_t> bad = reply;
  bad[0] = 'd';
  std::vector<uint8_t> longLength = reply;
  longLength[9] = 1;  // 256 + 23
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ErrorCode error;
    uint32_t consumed;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"split", std::vector<uint8_t>(reply.begin(), reply.begin() + 20), kOk, 0, {}},
      {"whole", reply, kOk, 23, Le32(0)},
      {"two: the first", twice, kOk, 23, Le32(0)},
      {"wrong magic", bad, kErrorInvalidData, 0, {}},
      {"longer than sent", longLength, kOk, 0, {}},
  };
  for (const Case& c : cases) {
    uint32_t consumed = 99;
    std::vector<uint8_t> payload;
    EXPECT_EQ(ParseServiceReply(c.bytes.data(), c.bytes.size(), consumed, payload), c.error) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_EQ(payload, c.payload) << c.what;
  }
}

// A create reply is a 4-byte code followed by the device path as text. Code 0 with an empty path
// becomes kErrorBadPipe, while a nonzero code comes back unchanged. Five bytes hold the code but
// only half a character, so they count as broken.
TEST(ServiceClient, CreateReplyGivesCodeOrDevicePath) {
  const std::u16string device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5";
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    ErrorCode code;
    std::u16string path;
  } cases[] = {
      {"nothing (transport failed)", {}, kErrorBadPipe, u""},
      {"5 bytes", {0, 0, 0, 0, 0}, kErrorBadPipe, u""},
      {"success", Cat(Le32(0), Wide(device)), kOk, device},
      {"code 1", Cat(Le32(1), Wide(u"")), 1, u""},
      {"HRESULT", Cat(Le32(0x80041003u), Wide(u"")), 0x80041003u, u""},
      {"success without a path", Cat(Le32(0), Wide(u"")), kErrorBadPipe, u""},
      {"path without NUL", Cat(Le32(0), Wide(u"\\\\?\\X", false)), kOk, u"\\\\?\\X"},
  };
  for (const Case& c : cases) {
    // The old text shows that path is cleared when no device is returned.
    std::u16string path = u"stale";
    EXPECT_EQ(CreateSnapshotReply(c.payload, path), c.code) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
  }
}

TEST(ServiceClient, DeleteReplyGivesCode) {
  // A delete reply needs only the code, so fewer than four bytes are a broken reply and any path
  // is absent.
  EXPECT_EQ(DeleteSnapshotReply({}), kErrorBadPipe);
  EXPECT_EQ(DeleteSnapshotReply({0, 0, 0}), kErrorBadPipe);
  EXPECT_EQ(DeleteSnapshotReply(Le32(0)), kOk);
  EXPECT_EQ(DeleteSnapshotReply(Le32(1460)), 1460u);
}
