/*
 * Starts a hidden program through CreateProcessW and waits for it, either without a limit while
 * serving the window's messages or up to a timeout without serving them. Both ways build the same
 * quoted command line, set exitCode to 0 first and fill it only when the program ended and its
 * code could be read.
 */
#include <windows.h>

#include <vector>

#include "text/Utf8util.h"
#include "text/Runwaitutil.h"

namespace d2 {

namespace {

std::wstring Wide(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  // The units are copied one to one, which works because wchar_t is 16 bits wide on Windows.
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

ErrorCode RunAndWaitForExit(const std::string& path, const std::string& arguments, const std::string& folder,
                            void (*pump)(), uint32_t& exitCode) {
  exitCode = 0;
  std::wstring line = Wide(RunCommandLine(path, arguments));
  // CreateProcessW may write into the command line, so it gets a terminated buffer of its own.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  const std::wstring dir = Wide(folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    const DWORD error = GetLastError();
    return error != 0 ? ErrorCode(error) : kErrorNoDevice;
  }
  // The thread handle is not needed for waiting; closing it does not affect the running program.
  CloseHandle(info.hThread);
  DWORD waited;
  // Each 50 ms slice that times out drains the waiting messages, even when no pump is given; the
  // end of the program or a failed wait leaves the loop.
  while ((waited = WaitForSingleObject(info.hProcess, 50)) == WAIT_TIMEOUT) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (pump != nullptr) pump();
  }
  ErrorCode result = kOk;
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0)
    result = ErrorCode(GetLastError());
  else if (GetExitCodeProcess(info.hProcess, &code))
    exitCode = code;
  else
    result = ErrorCode(GetLastError());
  // The error was read before this call, since closing the handle could replace the last error.
  CloseHandle(info.hProcess);
  return result;
}

bool RunAndWait(const std::string& path, const std::string& arguments, const std::string& folder, void (*pump)()) {
  uint32_t exitCode = 0;
  return RunAndWaitForExit(path, arguments, folder, pump, exitCode) == kOk;
}

ErrorCode RunHiddenWithTimeout(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                               uint32_t& exitCode) {
  exitCode = 0;
  std::wstring line = Wide(RunCommandLine(path, arguments));
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    const DWORD error = GetLastError();
    return error != 0 ? ErrorCode(error) : kErrorNoDevice;
  }
  CloseHandle(info.hThread);
  ErrorCode result = kOk;
  const DWORD waited = WaitForSingleObject(info.hProcess, timeoutMs);
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code))
      exitCode = code;
    else
      result = ErrorCode(GetLastError());
  } else if (waited == WAIT_TIMEOUT) {
    // exitCode stays 0 here; the 1 given to TerminateProcess is not reported. Termination finishes
    // asynchronously, hence the further wait of at most five seconds.
    result = kErrorTimeout;
    // Ended so that a hung program does not outlive the answer.
    if (TerminateProcess(info.hProcess, 1)) WaitForSingleObject(info.hProcess, 5000);
  } else {
    result = ErrorCode(GetLastError());
  }
  CloseHandle(info.hProcess);
  return result;
}

}  // namespace d2
