// Arms or disarms the running (Wine's) system the way a clone of the system
// disk does, with the system's registry, files and tool runner: this program
// carries Restarter's test build as BINRES 22007. It always takes the source
// for the Windows 10+ system disk; the test script judges the prefix.
// Usage: d2_safeboot_host arm|disarm|window
// Prints one line "arm: step N error E exit X path P" or
// "disarm: backup B restored R error E exit X"; exit code 0 when the step fully worked.
// "window" finds Restarter's form by its class and caption and checks
// what a user sees of it: border and menu, minimised, then restored (for
// the screenshot) and centred. (Its font handle means nothing outside its
// own process, so the font is not checked here.)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "tests/windows/Winchecks.h"
#include "windows/Duplikatorserviceutil.h"
#include "windows/Safebootutil.h"

namespace {

using d2test::Check;

int CheckWindow() {
  HWND form = FindWindowW(L"TFormRestarter", L"Duplikator2 Restarter");
  Check(form != nullptr, "a window of class TFormRestarter with caption \"Duplikator2 Restarter\"");
  if (!form) return 1;
  const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
  Check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0, "caption, single border and system menu");
  Check((style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0, "not sizable, no minimise or maximise box");
  Check(IsIconic(form) != FALSE, "shown minimised");
  // Restored, so that it can be measured and seen on a screenshot.
  ShowWindow(form, SW_RESTORE);
  Sleep(500);
  RECT r{};
  Check(GetWindowRect(form, &r) != FALSE && IsIconic(form) == FALSE, "restored on request");
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  std::printf("restored at %ld,%ld-%ld,%ld on a %dx%d screen\n", r.left, r.top, r.right, r.bottom, cx, cy);
  Check(std::abs(int(r.left + r.right) - cx) <= 2 && std::abs(int(r.top + r.bottom) - cy) <= 2, "centred on the screen");
  return d2test::Checks().failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "window") == 0) return CheckWindow();
  if (argc != 2 || (std::strcmp(argv[1], "arm") != 0 && std::strcmp(argv[1], "disarm") != 0)) {
    std::fprintf(stderr, "usage: d2_safeboot_host arm|disarm|window\n");
    return 64;
  }
  const auto files = d2::CreateSystemDeployHost();
  const auto registry = d2::CreateSystemWinlogonRegistry();
  const auto tools = d2::CreateSystemToolRunner();
  if (!files || !registry || !tools) return 3;
  d2::clDuplikatorService service(*files);
  if (const d2::ErrorCode e = service.PrepareFolder(); e != d2::kOk) {
    std::printf("FAIL: application folder: %u\n", unsigned(e));
    return 2;
  }
  d2::clSafeBoot safeBoot(*files, *registry, *tools, service.ApplicationFolder());
  if (std::strcmp(argv[1], "arm") == 0) {
    const d2::SafeBootArming armed = safeBoot.ArmSafeBoot({true, true, d2::WindowsVersionCode()});
    std::printf("arm: step %d error %u exit %u path %s\n", int(armed.failedAt), unsigned(armed.error),
                unsigned(armed.toolExitCode), safeBoot.RestarterFile().c_str());
    return armed.failedAt == d2::SafeBootStep::Armed ? 0 : 1;
  }
  const d2::SafeBootDisarming disarmed = safeBoot.DisarmSafeBoot();
  std::printf("disarm: backup %d restored %d error %u exit %u\n", int(disarmed.hadBackup), int(disarmed.shellRestored),
              unsigned(disarmed.error), unsigned(disarmed.toolExitCode));
  return disarmed.hadBackup && disarmed.error == d2::kOk ? 0 : 1;
}
