// The snapshot service's answers over a fake WMI and a recording process
// runner, and the runner that starts vssadmin.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Pipemessagesupport.h"
#include "service/Servicerequestutil.h"
#include "text/Runwaitutil.h"

using namespace d2;
using namespace d2test;

namespace {

// Thirty-eight characters with the braces, and in mixed case. The delete tests expect it on the
// command line letter for letter, so the service may not change its case.
const std::u16string kId = u"{3808876B-c176-4e48-b7ae-04046e6cc752}";
const std::u16string kDevice = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5";

// Answers as set, and remembers what it was asked.
struct FakeApi : clShadowCopyApi {
  // Each method pairs a result code with an output. A non-zero result empties the output, so a
  // test that sets both a failure and a usable string still hands the service the failure alone.
  int32_t createResult = 0;
  std::u16string createId = kId;
  int32_t deviceResult = 0;
  std::u16string device = kDevice;
  int32_t idResult = 0;
  std::u16string id = kId;
  std::vector<std::u16string> asked;
  std::u16string context;

  int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& ctx, std::u16string& shadowId) override {
    // The three methods append to one list, so asked holds the arguments in call order, and an
    // empty list means that the service never reached the API.
    asked.push_back(volume);
    context = ctx;
    shadowId = createResult == 0 ? createId : u"";
    return createResult;
  }
  int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) override {
    asked.push_back(shadowId);
    deviceObject = deviceResult == 0 ? device : u"";
    return deviceResult;
  }
  int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) override {
    asked.push_back(deviceObject);
    shadowId = idResult == 0 ? id : u"";
    return idResult;
  }
};

// Starts no process. It joins path and arguments with RunCommandLine, so the tests compare the
// quoted line as one string. The exit code is handed out even when result is an error, which lets
// a row show that the error decides the answer.
struct RecordingRunner : clProcessRunner {
  ErrorCode result = kOk;
  uint32_t exitCode = 0;
  std::vector<std::string> lines;
  uint32_t timeout = 0;
  ErrorCode Run(const std::string& path, const std::string& arguments, uint32_t timeoutMs, uint32_t& code) override {
    lines.push_back(RunCommandLine(path, arguments));
    timeout = timeoutMs;
    code = exitCode;
    return result;
  }
};

// The context keeps plain pointers to the api and runner of the same object. A copied or moved
// Service would still point into the old one, so each test builds its own in place.
struct Service {
  FakeApi api;
  RecordingRunner runner;
  ServiceRequestContext context;
  Service() {
    context.api = &api;
    context.runner = &runner;
    context.systemFolder = "C:\\Windows\\system32";
  }
  // The reply to one whole request; every byte of it is compared by the callers.
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& request) {
    // A whole request has to be consumed to its last byte. The checks are EXPECT and not ASSERT
    // because a fatal gtest assertion returns without a value, which a function that returns the
    // reply cannot do.
    uint32_t consumed = 0;
    std::vector<uint8_t> reply;
    EXPECT_EQ(HandleServiceRequest(request.data(), request.size(), context, consumed, reply), kOk);
    EXPECT_EQ(consumed, request.size());
    return reply;
  }
};

// A failed create still carries the string: Wide(u"") adds its terminating NUL after the four code
// bytes, so the payload is six bytes long and not four.
std::vector<uint8_t> CreateReply(uint32_t id, uint32_t code, const std::u16string& device) {
  return Frame(id, 0x31, Cat(Le32(code), Wide(device)));
}

}  // namespace

// A non-zero result of either API call goes into the reply bit for bit, so 0x80041003 survives the
// trip through int32_t. Success with an empty ID or device has no code of its own and answers 1.
// In the failing rows the device string is empty.
TEST(ServiceRequest, CreateAnswersTable) {
  struct Case {
    const char* what;
    int32_t createResult, deviceResult;
    std::u16string createId, device;
    uint32_t code;
    std::u16string answered;
  } cases[] = {
      {"success", 0, 0, kId, kDevice, 0, kDevice},
      {"no shadow ID", 0, 0, u"", kDevice, 1, u""},
      {"Create fails with an HRESULT", int32_t(0x80041003u), 0, kId, kDevice, 0x80041003u, u""},
      {"no device object", 0, 0, kId, u"", 1, u""},
      {"device query fails", 0, int32_t(0x80041010u), kId, kDevice, 0x80041010u, u""},
      {"job could not be made", 122, 0, kId, kDevice, 122, u""},
  };
  for (const Case& c : cases) {
    Service s;
    s.api.createResult = c.createResult;
    s.api.deviceResult = c.deviceResult;
    s.api.createId = c.createId;
    s.api.device = c.device;
    // The four bytes of the request ID all differ, so a reply that swapped or dropped one of them
    // would not match.
    EXPECT_EQ(s.Answer(Frame(0x0A0B0C0D, 0x31, Wide(u"C:\\"))), CreateReply(0x0A0B0C0D, c.code, c.answered)) << c.what;
    EXPECT_EQ(s.api.context, u"ClientAccessible") << c.what;
    // Stops before asked[0] would read from an empty vector. Only the first question is compared,
    // because whether a device query follows depends on the row.
    ASSERT_FALSE(s.api.asked.empty()) << c.what;
    EXPECT_EQ(s.api.asked[0], u"C:\\") << c.what;
    EXPECT_TRUE(s.runner.lines.empty()) << c.what;
  }
}

// The volume ends at the first NUL or at the last whole 16-bit unit, and a lone trailing byte is
// dropped. A payload that leaves no text answers 87 before the API is asked.
TEST(ServiceRequest, PayloadShapes) {
  // 4077 bytes and the 19-byte header make 4096. The loop writes 'Z' at the even offsets 0 to
  // 4074, which gives 2038 characters; the byte at 4076 has no partner and is left over.
  std::vector<uint8_t> big(4077, 0);
  for (size_t i = 0; i + 1 < big.size(); i += 2) big[i] = 'Z';
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    std::u16string volume;  // empty: WMI is not asked
  } cases[] = {
      {"empty payload", {}, u""},
      {"only a NUL", Wide(u""), u""},
      {"one odd byte", {'C'}, u""},
      {"no NUL", Wide(u"C:\\", false), u"C:\\"},
      {"odd length", Cat(Wide(u"C:\\", false), {'x'}), u"C:\\"},
      {"text then more", Cat(Wide(u"D:\\"), Wide(u"E:\\")), u"D:\\"},
      {"4 KiB request", big, std::u16string(2038, u'Z')},
  };
  for (const Case& c : cases) {
    Service s;
    const std::vector<uint8_t> reply = s.Answer(Frame(1, 0x31, c.payload));
    if (c.volume.empty()) {
      EXPECT_EQ(reply, CreateReply(1, 87, u"")) << c.what;
      EXPECT_TRUE(s.api.asked.empty()) << c.what;
    } else {
      EXPECT_EQ(reply, CreateReply(1, 0, kDevice)) << c.what;
      ASSERT_FALSE(s.api.asked.empty()) << c.what;
      EXPECT_EQ(s.api.asked[0], c.volume) << c.what;
    }
  }
}

// A command the service does not know is answered with its own ID and command and no payload.
// 0x3100 holds the byte 0x31 in the wrong place, so it would pass for a create if the command were
// read in part or in the other byte order.
TEST(ServiceRequest, UnknownCommandGetsBareHeader) {
  Service s;
  EXPECT_EQ(s.Answer(Frame(0x55667788, 0x33, Wide(u"C:\\"), 0xFF)), Frame(0x55667788, 0x33, {}));
  EXPECT_EQ(s.Answer(Frame(3, 0x3100, {})), Frame(3, 0x3100, {}));
  EXPECT_TRUE(s.api.asked.empty());
}

// Two outcomes are kept apart. Bytes that can never become a request give kErrorInvalidData, while
// a request that may still be completed gives kOk with nothing consumed, so the caller can come
// back with more bytes.
TEST(ServiceRequest, MalformedAndIncompleteBytes) {
  const std::vector<uint8_t> request = Frame(9, 0x32, Wide(kDevice));
  std::vector<uint8_t> badMagic = request;
  badMagic[0] = 'd';
  std::vector<uint8_t> shortLength = request;
  // The length is little-endian from offset 8 and counts the header, so 12 is below the smallest
  // possible value of 19.
  shortLength[8] = 12;
  shortLength[9] = 0;
  std::vector<uint8_t> longLength = request;
  // The request is 115 bytes long, so byte 9 was 0. Setting it to 2 adds 512 and states a length
  // of 627, which looks like a request still under way.
  longLength[9] = 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ErrorCode error;
  } cases[] = {
      {"wrong magic", badMagic, kErrorInvalidData},
      {"length below 19", shortLength, kErrorInvalidData},
      {"length larger than sent", longLength, kOk},
      {"header split", std::vector<uint8_t>(request.begin(), request.begin() + 11), kOk},
      {"payload split", std::vector<uint8_t>(request.begin(), request.end() - 3), kOk},
  };
  for (const Case& c : cases) {
    Service s;
    // Both outputs start with leftovers, 77 and one byte, so the handler has to reset them itself
    // on the error path and on the incomplete path.
    uint32_t consumed = 77;
    std::vector<uint8_t> reply = {1};
    EXPECT_EQ(HandleServiceRequest(c.bytes.data(), c.bytes.size(), s.context, consumed, reply), c.error) << c.what;
    EXPECT_EQ(consumed, 0u) << c.what;
    EXPECT_TRUE(reply.empty()) << c.what;
    EXPECT_TRUE(s.api.asked.empty()) << c.what;
    EXPECT_TRUE(s.runner.lines.empty()) << c.what;
  }
}

TEST(ServiceRequest, TwoRequestsInOneBufferAnsweredInOrder) {
  Service s;
  const std::vector<uint8_t> both = Cat(Frame(1, 0x31, {}), Frame(2, 0x33, {}));
  uint32_t consumed = 0;
  std::vector<uint8_t> reply;
  ASSERT_EQ(HandleServiceRequest(both.data(), both.size(), s.context, consumed, reply), kOk);
  EXPECT_EQ(consumed, 19u);
  EXPECT_EQ(reply, CreateReply(1, 87, u""));
  // The offset and the remaining size are computed from the old consumed, 19, before the call
  // overwrites it. One call answers one request, so the caller has to advance by consumed and call
  // again.
  ASSERT_EQ(HandleServiceRequest(both.data() + consumed, both.size() - consumed, s.context, consumed, reply), kOk);
  EXPECT_EQ(consumed, 19u);
  EXPECT_EQ(reply, Frame(2, 0x33, {}));
}

// Delete takes a device object, asks the API once for its shadow ID and puts that ID on the
// command line. The reply holds the code alone, with no string after it.
TEST(ServiceRequest, DeleteStartsVssadminWithTheShadowId) {
  Service s;
  EXPECT_EQ(s.Answer(Frame(4, 0x32, Wide(kDevice))), Frame(4, 0x32, Le32(0)));
  ASSERT_EQ(s.runner.lines.size(), 1u);
  EXPECT_EQ(s.runner.lines[0],
            "\"C:\\Windows\\system32\\vssadmin.exe\" Delete Shadows /Shadow={3808876B-c176-4e48-b7ae-04046e6cc752} "
            "/Quiet");
  EXPECT_EQ(s.runner.timeout, kVssadminTimeoutDefaultMs);
  ASSERT_EQ(s.api.asked.size(), 1u);
  EXPECT_EQ(s.api.asked[0], kDevice);

  Service bare;
  // Without a system folder the program is the bare name, with neither a path nor ".exe", and
  // finding it is left to the process start.
  bare.context.systemFolder.clear();
  bare.context.vssadminTimeoutMs = 250;
  EXPECT_EQ(bare.Answer(Frame(4, 0x32, Wide(kDevice))), Frame(4, 0x32, Le32(0)));
  ASSERT_EQ(bare.runner.lines.size(), 1u);
  EXPECT_EQ(bare.runner.lines[0], "\"vssadmin\" Delete Shadows /Shadow={3808876B-c176-4e48-b7ae-04046e6cc752} /Quiet");
  EXPECT_EQ(bare.runner.timeout, 250u);
}

// The code comes from the first step that fails: 87 for an unusable payload or ID, the API's own
// result, 1 for an empty ID, the runner's error, and last the exit code. The ID becomes part of a
// command line, so one that is not exactly a braced GUID must start nothing.
TEST(ServiceRequest, DeleteAnswersTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int32_t idResult;
    std::u16string id;
    ErrorCode runResult;
    uint32_t exitCode;
    uint32_t code;
    bool started;
  } cases[] = {
      {"empty payload", {}, 0, kId, kOk, 0, 87, false},
      {"no ID", Wide(kDevice), 0, u"", kOk, 0, 1, false},
      {"ID query fails", Wide(kDevice), int32_t(0x8004100Eu), kId, kOk, 0, 0x8004100Eu, false},
      {"vssadmin fails", Wide(kDevice), 0, kId, kOk, 2, 2, true},
      {"vssadmin hangs", Wide(kDevice), 0, kId, kErrorTimeout, 0, 1460, true},
      {"vssadmin cannot start", Wide(kDevice), 0, kId, kErrorNoDevice, 0, 2, true},
      {"ID with a command", Wide(kDevice), 0, u"{x\" & calc.exe & \"}", kOk, 0, 87, false},
      {"ID unbraced", Wide(kDevice), 0, kId.substr(1, 36), kOk, 0, 87, false},
      {"ID one digit short", Wide(kDevice), 0, u"{3808876B-c176-4e48-b7ae-04046e6cc75}", kOk, 0, 87, false},
      {"ID with a non-hex digit", Wide(kDevice), 0, u"{3808876B-c176-4e48-b7ae-04046e6cc75g}", kOk, 0, 87, false},
      {"ID with a dash moved", Wide(kDevice), 0, u"{3808876Bc-176-4e48-b7ae-04046e6cc752}", kOk, 0, 87, false},
      {"ID with a blank", Wide(kDevice), 0, u"{3808876B-c176-4e48-b7ae-04046e6cc752} ", kOk, 0, 87, false},
  };
  for (const Case& c : cases) {
    Service s;
    s.api.idResult = c.idResult;
    s.api.id = c.id;
    s.runner.result = c.runResult;
    s.runner.exitCode = c.exitCode;
    EXPECT_EQ(s.Answer(Frame(6, 0x32, c.payload)), Frame(6, 0x32, Le32(c.code))) << c.what;
    // The recorder notes the line before it returns its result, so a timeout or a failed start
    // counts as started too.
    EXPECT_EQ(s.runner.lines.size(), c.started ? 1u : 0u) << c.what;
  }
}

// Only the shape counts: 8-4-4-4-12 hex digits of either case between braces. All zeros pass,
// while one brace too many at the end makes 39 characters and fails.
TEST(ServiceRequest, BracedGuidShape) {
  EXPECT_TRUE(IsBracedGuid(u"{00000000-0000-0000-0000-000000000000}"));
  EXPECT_TRUE(IsBracedGuid(u"{ABCDEFab-cdef-0123-4567-89abcdefABCD}"));
  EXPECT_FALSE(IsBracedGuid(u""));
  EXPECT_FALSE(IsBracedGuid(u"(00000000-0000-0000-0000-000000000000)"));
  EXPECT_FALSE(IsBracedGuid(u"{00000000-0000-0000-0000-000000000000}}"));
}

// The runner the shipped program uses, on this platform's processes.
#ifdef _WIN32
TEST(ProcessRunner, ExitCodeAndMissingProgram) {
  uint32_t exitCode = 99;
  EXPECT_EQ(SystemProcessRunner().Run("C:\\windows\\system32\\cmd.exe", "/c exit 3", 60000, exitCode), kOk);
  EXPECT_EQ(exitCode, 3u);
  // File or path not found, as the system tells it.
  const ErrorCode missing = SystemProcessRunner().Run("C:\\nonexistent\\vssadmin.exe", "", 10000, exitCode);
  EXPECT_TRUE(missing == 2 || missing == 3) << missing;
}
#else
TEST(ProcessRunner, ExitCodeTimeoutAndMissingProgram) {
  // 99 is neither expected exit code, so the 3 below must have been written by Run.
  uint32_t exitCode = 99;
  EXPECT_EQ(SystemProcessRunner().Run("/bin/sh", "-c 'exit 3'", 10000, exitCode), kOk);
  EXPECT_EQ(exitCode, 3u);
  // Zero has to be written as well, over the 3 left by the run before.
  EXPECT_EQ(SystemProcessRunner().Run("/bin/sh", "-c 'exit 0'", 10000, exitCode), kOk);
  EXPECT_EQ(exitCode, 0u);
  const auto start = std::chrono::steady_clock::now();
  // The child would sleep for 20 seconds. The bounds show that Run neither gives up before its 300
  // ms nor waits for the child to end by itself.
  EXPECT_EQ(SystemProcessRunner().Run("/bin/sleep", "20", 300, exitCode), kErrorTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(SystemProcessRunner().Run("/nonexistent/vssadmin", "", 10000, exitCode), kErrorNoDevice);
}
#endif
