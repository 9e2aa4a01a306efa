// The shipped restart: ExitWindowsEx with EWX_REBOOT. The privilege it needs
// was enabled with the others when the program started.
#include <windows.h>

#include <new>

#include "restarter/win32/Restarterprogram.h"

namespace d2 {

namespace {

class clWinComputerRestart : public clComputerRestart {
 public:
  ErrorCode RestartComputer() override {
    if (ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED)) return kOk;
    const DWORD error = GetLastError();
    return error != 0 ? ErrorCode(error) : kErrorNotAvailable;
  }
};

}  // namespace

std::unique_ptr<clComputerRestart> CreateProgramRestart() {
  return std::unique_ptr<clComputerRestart>(new (std::nothrow) clWinComputerRestart());
}

}  // namespace d2
