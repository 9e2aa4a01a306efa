// The desktop program's entry: one instance at a time, then the main form
// and the message loop. No exception ends the program with the system's
// crash report: each is shown in a box and the program ends normally.
#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>

#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Maincomponentutil.h"
#include "ui/Programentryutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/frmDuplikator.h"
#include "ui/window/Winplatform.h"

#ifdef D2_TEST_BUILD
#include "tests/windows/Imagediskfun.h"
#endif

namespace {

class clWinEntryHost final : public d2::clEntryHost {
 public:
  bool RunningWindowExists() override { return Find() != nullptr; }
  bool RunningWindowMinimised() override {
    HWND window = Find();
    return window != nullptr && IsIconic(window);
  }
  void RestoreRunningWindow() override {
    if (HWND window = Find()) SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  void ForegroundRunningWindow() override {
    if (HWND window = Find()) SetForegroundWindow(window);
  }
  void Pause() override { Sleep(50); }
  void SetApplicationTitle(const std::u16string& title) override { d2::Application().SetTitle(title); }

 private:
  static HWND Find() {
    return FindWindowW(reinterpret_cast<const wchar_t*>(d2::kMainWindowClass),
                       reinterpret_cast<const wchar_t*>(d2::kMainWindowTitle));
  }
};

// The first argument as 8-bit text; empty without one.
std::string FirstArgument() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::string first;
  if (count > 1) first = d2::Utf16ToUtf8(reinterpret_cast<const char16_t*>(arguments[1]));
  LocalFree(arguments);
  return first;
}

int RunProgram() {
  // Made first, so it outlives the panels that hold controls on its form.
  d2::clFormMain& main = d2::FormMain();
  clWinEntryHost host;
  if (!d2::EnterProgram(FirstArgument(), host)) return 0;
  if (!d2::InstallWindowsPlatform()) {
    d2::ShowSystemBox(d2::SystemBoxKind::Error, d2::ErrorTextByNumber(20011));
    return 1;
  }
#ifdef D2_TEST_BUILD
  auto platform = d2::CreateSystemMainPlatform(d2test::ImageDisksFromCommandLine);
#else
  auto platform = d2::CreateSystemMainPlatform();
#endif
  auto windows = d2::CreateProgramWindows(*platform);
  main.Use(platform.get(), windows.get());
  if (!main.Construct()) return 0;
  try {
    main.Form()->Show();
    d2::Application().Run();
  } catch (...) {
    main.ShutDown();
    throw;
  }
  main.ShutDown();
  return 0;
}

void ShowException(const std::u16string& text) { d2::ShowSystemBox(d2::SystemBoxKind::Error, text); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return RunProgram();
  } catch (const std::exception& e) {
    ShowException(d2::Utf8ToUtf16(e.what()));
  } catch (...) {
    // Not a standard exception: shown as one with an empty message.
    ShowException(std::u16string());
  }
  return 0;
}
