// The window layer's backend header first: it takes windows.h's DrawText
// macro out of the way of the canvas.
#include "ui/window/win32/Wininternal.h"

#include <shellapi.h>

#include <string>

#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Formalertutil.h"
#include "ui/Formsettingsutil.h"
#include "ui/window/Forms.h"

namespace d2 {

namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The main form's window when it has one (none is made for the box: making
// windows may be what failed), else the window the user is working in.
HWND OwnerWindow() {
  if (TForm* main = Application().MainForm())
    if (auto* window = dynamic_cast<win::TWinWindow*>(main->NativeIfMade()))
      if (window->Handle() != nullptr) return window->Handle();
  return GetActiveWindow();
}

}  // namespace

bool PlatformSystemBox(SystemBoxKind kind, const std::u16string& text) {
  UINT flags = MB_OK;
  switch (kind) {
    case SystemBoxKind::Error:
      flags = MB_OK | MB_ICONERROR;
      break;
    case SystemBoxKind::Warning:
      flags = MB_OK | MB_ICONWARNING;
      break;
    case SystemBoxKind::Info:
      flags = MB_OK | MB_ICONINFORMATION;
      break;
    case SystemBoxKind::Question:
      flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
      break;
  }
  const std::wstring wide = Wide(text);
  const std::wstring caption = Wide(kAlertCaption);
  return MessageBoxW(OwnerWindow(), wide.c_str(), caption.c_str(), flags) == IDYES;
}

bool PlatformShellOpenDefault(const std::string& target) {
  const std::wstring wide = Wide(Utf8ToUtf16(target));
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
         32;
}

}  // namespace d2
