// The service program's pipe under wine64, from the client's side.
//   frames        raw messages against the serving test build: every reply
//                 byte, malformed messages closing only their connection
//   late          started before the service: the client retries until the
//                 pipe exists, then create and delete succeed
//   delete CODE   a delete answered with CODE (the fake vssadmin's exit)
//   silent        a server that never answers: requests end at the time
//                 limit with 1460 and do not block the next one
//   absent        no server at all: the same
//   late-reply    a reply after its request gave up is dropped, the next
//                 request gets its own
//   appstop EXE   -AppStart, a second -AppStart, -AppStop, with the exit
//                 codes Windows reports
// Prints "ok: ..." or "FAIL: ..." per check; exit code = failures.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipe/Pipemessageutil.h"
#include "pipe/win32/Winpipeserverutil.h"
#include "tests/windows/Winchecks.h"
#include "unit/Pipemessagesupport.h"
#include "windows/Serviceclientshadowcopyutil.h"
#include "windows/Servicepipeclientutil.h"

using namespace d2;
using namespace d2test;

namespace {


const std::u16string kDevice1 = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";
const std::u16string kDevicePrefix = u"\\\\?\\GLOBALROOT\\Device\\";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// One raw connection in message mode.
class Connection {
 public:
  Connection() {
    for (int i = 0; i < 100 && pipe_ == INVALID_HANDLE_VALUE; ++i) {
      pipe_ = CreateFileW(reinterpret_cast<const wchar_t*>(kServicePipeName), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) Sleep(100);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_ != INVALID_HANDLE_VALUE && !SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
  }
  ~Connection() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  bool Open() const { return pipe_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return pipe_; }
  bool Send(const std::vector<uint8_t>& bytes) {
    DWORD written = 0;
    return WriteFile(pipe_, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  }
  // Up to `want` bytes arrived within 10 s; broken is set when the pipe
  // was closed by the other side.
  std::vector<uint8_t> Receive(size_t want, bool& broken) {
    std::vector<uint8_t> got;
    broken = false;
    for (int i = 0; i < 1000 && got.size() < want; ++i) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &waiting, nullptr)) {
        broken = true;
        break;
      }
      if (waiting == 0) {
        Sleep(10);
        continue;
      }
      std::vector<uint8_t> part(waiting);
      DWORD read = 0;
      if (!ReadFile(pipe_, part.data(), waiting, &read, nullptr) && GetLastError() != ERROR_MORE_DATA) {
        broken = true;
        break;
      }
      got.insert(got.end(), part.begin(), part.begin() + read);
    }
    return got;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

std::vector<uint8_t> CreateReply(uint32_t id, uint32_t code, const std::u16string& device) {
  return Frame(id, 0x31, Cat(Le32(code), Wide(device)));
}

void Exchange(Connection& c, const std::vector<uint8_t>& request, const std::vector<uint8_t>& expected,
              const std::string& what) {
  if (!c.Send(request)) {
    Check(false, what + ": request written");
    return;
  }
  bool broken = false;
  std::vector<uint8_t> reply = c.Receive(expected.size(), broken);
  // Nothing more may follow the expected reply.
  Sleep(50);
  DWORD more = 0;
  if (!broken && PeekNamedPipe(c.Handle(), nullptr, 0, nullptr, &more, nullptr) && more != 0)
    reply.push_back(0xEE);
  Check(reply == expected, what + ": reply " + Hex(reply) + (reply == expected ? "" : " expected " + Hex(expected)));
}

// The connection is closed by the service without a reply.
void Refused(const std::vector<uint8_t>& request, const std::string& what) {
  Connection bad;
  if (!bad.Open() || !bad.Send(request)) {
    Check(false, what + ": connected and written");
    return;
  }
  bool broken = false;
  const std::vector<uint8_t> reply = bad.Receive(1, broken);
  Check(reply.empty() && broken, what + ": connection closed without a reply");
}

void Frames() {
  Connection c;
  Check(c.Open(), "connected to the service");
  if (!c.Open()) return;
  Connection other;  // stays open while malformed messages end their own connections
  Check(other.Open(), "a second connection");

  Exchange(c, Frame(0x11223344, 0x31, Wide(u"C:\\")), CreateReply(0x11223344, 0, kDevice1), "create C:\\");
  Exchange(c, Frame(1, 0x31, {}), CreateReply(1, 87, u""), "create, empty payload");
  Exchange(c, Frame(2, 0x31, Wide(u"E:\\")), CreateReply(2, 1, u""), "create, no shadow ID");
  Exchange(c, Frame(3, 0x31, Wide(u"F:\\")), CreateReply(3, 0x80041003u, u""), "create, HRESULT passed on");
  Exchange(c, Frame(4, 0x31, Wide(u"G:\\")), CreateReply(4, 1, u""), "create, no device object");
  Exchange(c, Frame(5, 0x33, Wide(u"C:\\"), 0x7F), Frame(5, 0x33, {}), "command 0x33, bare header");
  Exchange(c, Frame(6, 0x31, Cat(Wide(u"Q:\\", false), {'x'})), CreateReply(6, 0, kDevicePrefix + u"Echo3"),
           "create, odd length without NUL");
  std::vector<uint8_t> big(4077, 0);
  for (size_t i = 0; i + 1 < big.size(); i += 2) big[i] = 'Z';
  Exchange(c, Frame(7, 0x31, big), CreateReply(7, 0, kDevicePrefix + u"Echo2038"), "create, 4 KiB request");
  Exchange(c, Cat(Frame(8, 0x31, {}), Frame(9, 0x33, {})), Cat(CreateReply(8, 87, u""), Frame(9, 0x33, {})),
           "two requests in one write, two replies in order");
  {
    const std::vector<uint8_t> request = Frame(10, 0x31, Wide(u"C:\\"));
    const bool first = c.Send(std::vector<uint8_t>(request.begin(), request.begin() + 10));
    Sleep(100);
    Exchange(c, std::vector<uint8_t>(request.begin() + 10, request.end()), CreateReply(10, 0, kDevice1),
             std::string("request split over two writes") + (first ? "" : " (first part not written)"));
  }
  Exchange(c, Frame(11, 0x32, Wide(kDevice1)), Frame(11, 0x32, Le32(0)), "delete, vssadmin exits 0");
  Exchange(c, Frame(12, 0x32, Wide(kDevicePrefix + u"HarddiskVolumeShadowCopy66")), Frame(12, 0x32, Le32(87)),
           "delete, shadow ID no GUID");
  Exchange(c, Frame(13, 0x32, Wide(kDevicePrefix + u"HarddiskVolumeShadowCopy67")),
           Frame(13, 0x32, Le32(0x8004100Eu)), "delete, HRESULT passed on");
  Exchange(c, Frame(14, 0x32, Wide(kDevicePrefix + u"Nothing")), Frame(14, 0x32, Le32(1)), "delete, no shadow ID");
  Exchange(c, Frame(15, 0x32, {}), Frame(15, 0x32, Le32(87)), "delete, empty payload");

  std::vector<uint8_t> badMagic = Frame(16, 0x31, Wide(u"C:\\"));
  badMagic[0] = 'X';
  Refused(badMagic, "wrong magic");
  std::vector<uint8_t> shortLength = Frame(17, 0x31, Wide(u"C:\\"));
  shortLength[8] = 18;
  Refused(shortLength, "length 18");
  Exchange(other, Frame(18, 0x31, Wide(u"C:\\")), CreateReply(18, 0, kDevice1),
           "the other connection still served");
  Connection fresh;
  Check(fresh.Open(), "a new connection after the bad ones");
  if (fresh.Open()) Exchange(fresh, Frame(19, 0x33, {}), Frame(19, 0x33, {}), "the new connection served");
}

void Late() {
  SetRequestTimeLimit(60000);
  Check(startClient() == kOk, "client started before the service");
  std::u16string device;
  const auto start = std::chrono::steady_clock::now();
  const ErrorCode created = createSnapshot(u"C:\\", device);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Check(created == kOk && device == kDevice1,
        "create once the service came up: code " + std::to_string(created) + " after " +
            std::to_string(took.count()) + " ms");
  Check(deleteSnapshot(device) == kOk, "delete of its device path");
  Check(createSnapshot(u"E:\\", device) == 1 && device.empty(), "create answered 1 gives no path");
  stopClient();
}

void Delete(uint32_t expected) {
  SetRequestTimeLimit(60000);
  const ErrorCode code = deleteSnapshot(kDevice1);
  Check(code == expected, "delete answered " + std::to_string(code) + ", expected " + std::to_string(expected));
  stopClient();
}

void TimesOut(const char* what) {
  SetRequestTimeLimit(1500);
  for (int round = 1; round <= 2; ++round) {
    std::u16string device;
    const auto start = std::chrono::steady_clock::now();
    const ErrorCode code = createSnapshot(u"C:\\", device);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Check(code == kErrorTimeout && device.empty() && took.count() >= 1400 && took.count() < 6000,
          std::string(what) + ": request " + std::to_string(round) + " ended with " + std::to_string(code) + " after " +
              std::to_string(took.count()) + " ms");
  }
  const auto start = std::chrono::steady_clock::now();
  stopClient();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Check(took.count() < 3000, std::string(what) + ": client stopped in " + std::to_string(took.count()) + " ms");
}

// Takes every request and answers none.
class clSilentServer : public clWinPipeServerThread {
 public:
  ErrorCode handleRequest(const uint8_t* data, uint32_t count, uint32_t& consumed,
                          std::vector<uint8_t>& reply) override {
    requests.fetch_add(1);
    return clWinPipeServerThread::handleRequest(data, count, consumed, reply);
  }
  std::atomic<int> requests{0};
};

void Silent() {
  auto* server = new clSilentServer();
  clVarnItem::AddRef(server);
  server->pipeName = kServicePipeName;
  Check(server->start() == kOk, "silent server started");
  TimesOut("silent server");
  Check(server->requests.load() == 2, "both requests reached the silent server (" +
                                          std::to_string(server->requests.load()) + ")");
  server->stop();
  clVarnItem::Release(server);
}

// Answers a create after 3 s and a delete at once with code 5.
class clSlowServer : public clWinPipeServerThread {
 public:
  ErrorCode handleRequest(const uint8_t* data, uint32_t count, uint32_t& consumed,
                          std::vector<uint8_t>& reply) override {
    consumed = 0;
    if (count < 19) return kOk;
    consumed = count;
    if (data[16] == 0x31) {
      Sleep(3000);
      reply = CreateReply(0, 0, kDevice1);
    } else {
      reply = Frame(0, 0x32, Le32(5));
    }
    return kOk;
  }
};

// A reply that comes after its request gave up is not taken for the next
// request's reply.
void LateReply() {
  auto* server = new clSlowServer();
  clVarnItem::AddRef(server);
  server->pipeName = kServicePipeName;
  Check(server->start() == kOk, "slow server started");
  SetRequestTimeLimit(1500);
  std::u16string device;
  const ErrorCode created = createSnapshot(u"C:\\", device);
  Check(created == kErrorTimeout && device.empty(), "create given up with " + std::to_string(created));
  SetRequestTimeLimit(20000);
  const ErrorCode deleted = deleteSnapshot(kDevice1);
  Check(deleted == 5, "the next request got its own reply: " + std::to_string(deleted));
  stopClient();
  server->stop();
  clVarnItem::Release(server);
}

// Starts "SERVICE arguments"; the process handle, or none.
HANDLE StartProgram(const std::string& path, const char* arguments) {
  std::wstring line = L"\"" + std::wstring(path.begin(), path.end()) + L"\" ";
  for (const char* a = arguments; *a != 0; ++a) line += wchar_t(*a);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
  CloseHandle(info.hThread);
  return info.hProcess;
}

// Waits up to `ms`; the exit code, or -1 while it still runs.
long long ExitCode(HANDLE process, DWORD ms) {
  if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) ? (long long)code : -2;
}

// A serving instance seen from Windows: a second -AppStart ends at once
// with 0, -AppStop ends with 0 and the serving one with exit code 9.
void AppStop(const std::string& service) {
  HANDLE serving = StartProgram(service, "-AppStart");
  Check(serving != nullptr, "service started with -AppStart");
  if (serving == nullptr) return;
  Connection probe;  // waits until it serves
  Check(probe.Open(), "the service serves");
  HANDLE second = StartProgram(service, "-AppStart");
  const long long secondCode = second != nullptr ? ExitCode(second, 20000) : -3;
  Check(secondCode == 0, "a second -AppStart ended with " + std::to_string(secondCode));
  Check(ExitCode(serving, 0) == -1, "the first one still runs");
  HANDLE stopper = StartProgram(service, "-AppStop");
  const long long stopperCode = stopper != nullptr ? ExitCode(stopper, 20000) : -3;
  Check(stopperCode == 0, "-AppStop ended with " + std::to_string(stopperCode));
  const long long servingCode = ExitCode(serving, 10000);
  Check(servingCode == 9, "the serving one ended with " + std::to_string(servingCode));
  if (servingCode == -1) TerminateProcess(serving, 1);
  for (HANDLE h : {serving, second, stopper})
    if (h != nullptr) CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "frames")
    Frames();
  else if (mode == "late")
    Late();
  else if (mode == "delete" && argc > 2)
    Delete(uint32_t(std::strtoul(argv[2], nullptr, 10)));
  else if (mode == "silent")
    Silent();
  else if (mode == "appstop" && argc > 2)
    AppStop(argv[2]);
  else if (mode == "late-reply")
    LateReply();
  else if (mode == "absent")
    TimesOut("no server");
  else
    Check(false, "usage: service_pipe_client frames|late|delete CODE|silent|absent");
  return d2test::Checks().failed;
}
