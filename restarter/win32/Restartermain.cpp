// Restarter: Windows starts it as the shell of the clone's first session
// (safe mode). Its one window is only there to be a shell with a face: the
// work starts as soon as the window exists, and when the restart is not
// asked for (nothing to restore, or the safe-boot element stayed) it does
// nothing more and stays open.
#include <windows.h>

#include <string>

#include "devices/Winhelperfun.h"
#include "restarter/win32/Restarterprogram.h"
#include "windows/Restarterutil.h"

namespace {

constexpr wchar_t kFormClass[] = L"TFormRestarter";
constexpr wchar_t kCaption[] = L"Duplikator2 Restarter";
constexpr wchar_t kFontName[] = L"Tahoma";
constexpr int kFontPoints = 8;
constexpr int kFormWidth = 320;
constexpr int kFormHeight = 120;
constexpr UINT kStartWork = WM_APP + 1;

HFONT g_font = nullptr;

const char* OutcomeName(d2::RestarterOutcome outcome) {
  switch (outcome) {
    case d2::RestarterOutcome::NothingToRestore: return "no shell backup, nothing changed";
    case d2::RestarterOutcome::ShellNotRestored: return "shell not restored";
    case d2::RestarterOutcome::SafeBootKept: return "safe-boot element not deleted, no restart";
    case d2::RestarterOutcome::RestartRefused: return "restart refused";
    case d2::RestarterOutcome::Restarting: return "restarting";
  }
  return "?";
}

// Nobody reads a console in a safe-mode session; a debugger or a
// DebugView can.
void Report(const d2::RestarterResult& result) {
  std::string line = "Restarter: ";
  line += OutcomeName(result.outcome);
  line += ", error ";
  line += std::to_string(result.error);
  line += ", bcdedit exit code ";
  line += std::to_string(result.toolExitCode);
  line += "\n";
  OutputDebugStringA(line.c_str());
}

void DoWork() {
  (void)d2::WindowsVersion();
  if (const d2::ErrorCode error = d2::EnableAllPrivileges(); error != d2::kOk) {
    std::string line = "Restarter: privileges not enabled, error " + std::to_string(error) + "\n";
    OutputDebugStringA(line.c_str());
  }
  const auto registry = d2::CreateSystemWinlogonRegistry();
  const auto tools = d2::CreateSystemToolRunner();
  const auto restart = d2::CreateProgramRestart();
  if (!registry || !tools || !restart) {
    OutputDebugStringA("Restarter: out of memory\n");
    return;
  }
  Report(d2::RunRestarter(*registry, *tools, *restart));
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // After the window is shown and the loop runs, so that bcdedit's
      // wait pumps a live window.
      PostMessageW(window, kStartWork, 0, 0);
      return 0;
    case kStartWork:
      DoWork();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(g_font);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HFONT CreateFormFont() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return CreateFontW(-MulDiv(kFontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontName);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_font = CreateFormFont();  // the system font serves when Tahoma is missing
  WNDCLASSEXW form{};
  form.cbSize = sizeof(form);
  form.lpfnWndProc = FormProc;
  form.hInstance = instance;
  form.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  if (!RegisterClassExW(&form)) return int(GetLastError());
  // Single border, caption and system menu only: no sizing, no minimise or
  // maximise box.
  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - kFormWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kFormHeight) / 2;
  HWND window = CreateWindowExW(0, kFormClass, kCaption, style, x, y, kFormWidth, kFormHeight, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return int(GetLastError());
  // Minimised, with the centred place as the one a restore goes back to.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  placement.showCmd = SW_SHOWMINIMIZED;
  placement.rcNormalPosition = RECT{x, y, x + kFormWidth, y + kFormHeight};
  if (!SetWindowPlacement(window, &placement)) ShowWindow(window, SW_SHOWMINIMIZED);
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return int(GetLastError());
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_font) DeleteObject(g_font);
  return int(msg.wParam);
}
