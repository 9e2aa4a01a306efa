// Restarter's test build: the restart is written down instead of done, as
// one line appended to the file named by D2_TEST_RESTART_LOG. Without that
// variable the restart fails, so a test cannot mistake silence for success.
#include <windows.h>

#include <new>
#include <string>

#include "restarter/win32/Restarterprogram.h"

namespace d2 {

namespace {

class clRecordedRestart : public clComputerRestart {
 public:
  ErrorCode RestartComputer() override {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"D2_TEST_RESTART_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return kErrorPathNotFound;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    static const char line[] = "restart EWX_REBOOT\r\n";
    DWORD written = 0;
    ErrorCode result = kOk;
    if (!WriteFile(file, line, sizeof(line) - 1, &written, nullptr))
      result = GetLastError();
    else if (written != sizeof(line) - 1)
      result = kErrorNotWritable;
    if (!CloseHandle(file) && result == kOk) result = GetLastError();
    return result;
  }
};

}  // namespace

std::unique_ptr<clComputerRestart> CreateProgramRestart() {
  return std::unique_ptr<clComputerRestart>(new (std::nothrow) clRecordedRestart());
}

}  // namespace d2
