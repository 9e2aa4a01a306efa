// The Windows platform of the window layer: which window each control
// gets, the message loops, timers and the screen.
#include <windows.h>
#include <objbase.h>

#include <map>
#include <vector>

#include "ui/window/Winplatform.h"
#include "ui/window/win32/Wininternal.h"

namespace d2 {

namespace win {
namespace {

// The return and escape keys of a focused child window (a combo box, a
// list) go to its form first, as they would in a dialog.
bool KeyForForm(const MSG& msg) {
  // The cheap test comes first, since this runs for each message a loop dispatches.
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (root == nullptr || root == msg.hwnd) return false;  // the form's own keys arrive as WM_KEYDOWN
  TForm* form = FormOf(root);
  // The form's answer decides: true swallows the key, false lets the child window have it as
  // usual.
  return form != nullptr && form->KeyDown(uint16_t(msg.wParam));
}

void Dispatch(const MSG& msg) {
  // A key the form took is not translated either, so no WM_CHAR for it reaches the child.
  if (KeyForForm(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// Carries the input and the result of an EnumThreadWindows call through its LPARAM. CollectForms
// ignores except.
struct TThreadWindows {
  HWND except;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectEnabled(HWND hwnd, LPARAM data) {
  auto* windows = reinterpret_cast<TThreadWindows*>(data);
  // Windows that are already disabled are left out on purpose: the modal loop enables again
  // exactly what it collected, and must not enable something that was disabled before it began.
  if (hwnd != windows->except && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) windows->found.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK CollectForms(HWND hwnd, LPARAM data) {
  // FormOf filters out the thread's other top-level windows, such as tooltips and the like.
  if (FormOf(hwnd) != nullptr) reinterpret_cast<TThreadWindows*>(data)->found.push_back(hwnd);
  return TRUE;
}

class TWinPlatform;
// TimerProc is static and reaches the platform object through this pointer.
TWinPlatform* installed = nullptr;

class TWinPlatform : public TPlatform {
 public:
  ~TWinPlatform() override {
    // The comparison matters when a platform is replaced: the pointer may already name the newer
    // one, which must stay.
    if (installed == this) installed = nullptr;
    if (timerWindow_ != nullptr) DestroyWindow(timerWindow_);
  }

  // Makes the message-only window that receives the timers. The class may survive from an earlier
  // platform in this process, so finding it registered is no failure.
  bool Start() {
    const wchar_t timerClass[] = L"D2WindowLayerTimers";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = TimerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = timerClass;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    timerWindow_ = CreateWindowExW(0, timerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    return timerWindow_ != nullptr;
  }

  std::unique_ptr<TNativeWindow> CreateChildWindow(TWinControl& control) override {
    return win::CreateChildWindow(control);
  }
  std::unique_ptr<TNativeWindow> CreateFormWindow(TForm& form) override { return win::CreateFormWindow(form); }
  std::unique_ptr<TNativeWindow> CreateComboWindow(TComboBox& combo) override {
    return win::CreateComboWindow(combo);
  }
  std::unique_ptr<TNativeWindow> CreateListWindow(TListBox& list) override { return win::CreateListWindow(list); }
  std::unique_ptr<TNativeWindow> CreateTreeWindow(TTreeView& tree) override { return win::CreateTreeWindow(tree); }

  TSize MeasureText(const std::u16string& text, const TFont& font, int wrapWidth) override {
    return win::MeasureText(text, font, wrapWidth);
  }
  std::shared_ptr<TPicture> LoadPicture(const std::string& name) override { return win::LoadPicture(name); }

  // Lets the system grow an empty client rectangle to the full window. If it came back as -8, -31,
  // 8, 8, the frame would add 16 to the width and 39 to the height.
  TSize FrameExtra(const TForm& form) override {
    DWORD style = 0;
    DWORD exStyle = 0;
    FormStyles(form, style, exStyle);
    RECT rect{0, 0, 0, 0};
    if (!AdjustWindowRectEx(&rect, style, FALSE, exStyle)) return {};
    return {rect.right - rect.left, rect.bottom - rect.top};
  }

  // Runs its own message loop until the form has a result, is hidden or loses its window. Modal
  // forms nest: a second one disables the first, and on leaving enables the first but not the
  // windows the first had disabled.
  void RunModal(TForm& form) override {
    HWND hwnd = HandleOf(&form);
    if (hwnd == nullptr) return;
    TThreadWindows others{hwnd, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&others));
    for (HWND other : others.found) EnableWindow(other, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    // Activating the form lifts its owner too; an overlay over the owner
    // stays between them.
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner != nullptr) KeepOverlaysAbove(owner);
    MSG msg;
    while (form.ModalResult() == mrNone && form.Visible() && IsWindow(hwnd)) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        // GetMessageW has consumed the quit message. Posting it again lets the enclosing loop end
        // too.
        PostQuitMessage(int(msg.wParam));
        break;
      }
      if (got == -1) break;
      Dispatch(msg);
    }
    // Enabled again before the form hides, so the system activates one of them.
    for (HWND other : others.found)
      if (IsWindow(other)) EnableWindow(other, TRUE);
    // The owner first: left to itself, the system may pick a window between
    // them that must not be active (an overlay over the owner).
    owner = GetWindow(hwnd, GW_OWNER);
    // Done only while this form is still active, so that focus is not pulled from a window the
    // user has since switched to.
    if (owner != nullptr && GetActiveWindow() == hwnd && IsWindowVisible(owner) && IsWindowEnabled(owner))
      SetActiveWindow(owner);
  }

  void Run() override {
    MSG msg;
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      // GetMessageW returns 0 for WM_QUIT and -1 for an error, so its result cannot be tested as a
      // plain boolean.
      if (got == 0 || got == -1) break;
      Dispatch(msg);
    }
  }

  void Terminate() override { PostQuitMessage(0); }

  // Empties the queue without waiting, for use in the middle of longer work. Handlers run inside
  // this call, so the caller's state may change under it.
  void ProcessMessages() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));  // left for the loop that waits for it
        return;
      }
      Dispatch(msg);
    }
  }

  void RestoreApplication() override {
    TThreadWindows forms{nullptr, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectForms, reinterpret_cast<LPARAM>(&forms));
    // The handles are gathered first and restored afterwards, because showing windows changes the
    // order being enumerated.
    for (HWND hwnd : forms.found)
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    if (TForm* main = Application().MainForm()) {
      if (HWND hwnd = HandleOf(main)) {
        ShowWindow(hwnd, SW_SHOW);
        SetForegroundWindow(hwnd);
      }
    }
  }

  // Returns the id for StopTimer, or 0 on failure; ids start at 1 so the two cannot be confused.
  // Only a pointer to the timer is kept, so it must be stopped before it is destroyed.
  uintptr_t StartTimer(TTimer& timer, uint32_t milliseconds) override {
    if (timerWindow_ == nullptr) return 0;
    const uintptr_t id = nextTimer_++;
    if (SetTimer(timerWindow_, id, milliseconds, nullptr) == 0) return 0;
    timers_[id] = &timer;
    return id;
  }

  void StopTimer(uintptr_t id) override {
    // The map entry decides: an unknown or already stopped id does nothing. A WM_TIMER still in
    // the queue after KillTimer finds no entry in TimerProc and is dropped.
    if (timers_.erase(id) != 0 && timerWindow_ != nullptr) KillTimer(timerWindow_, id);
  }

  TRect WorkArea() override {
    RECT area;
    // The system gives edges, while TRect holds a width and height: 60, 0, 1920, 1080 becomes left
    // 60, top 0, width 1860, height 1080.
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
      return {area.left, area.top, area.right - area.left, area.bottom - area.top};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  void CursorPosition(int& x, int& y) override {
    POINT point{0, 0};
    if (!GetCursorPos(&point)) point = POINT{0, 0};
    x = point.x;
    y = point.y;
  }

  void SetMouseCapture(TWinControl& control, bool on) override {
    // Releasing does not look at the control; it ends whatever capture this thread holds.
    if (!on) {
      ReleaseCapture();
      return;
    }
    if (HWND hwnd = HandleOf(&control)) SetCapture(hwnd);
  }

  int SmallIconIndex(const std::u16string& path) override { return win::SmallIconIndex(path); }
  std::vector<std::u16string> FixedDriveRoots() override { return win::FixedDriveRoots(); }
  std::u16string WindowsFolderPath() override { return win::WindowsFolderPath(); }

 private:
  static LRESULT CALLBACK TimerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && installed != nullptr) {
      auto found = installed->timers_.find(uintptr_t(wParam));
      // Nothing touches found after Fire(), since the handler may erase that entry from the map.
      if (found != installed->timers_.end()) found->second->Fire();  // may stop or restart it
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND timerWindow_ = nullptr;
  uintptr_t nextTimer_ = 1;
  std::map<uintptr_t, TTimer*> timers_;
};

}  // namespace
}  // namespace win

bool InstallWindowsPlatform() {
  // Apartment-threaded for WIC; already initialised either way is fine.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already has COM in the other threading mode, which is
  // still usable for WIC.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return false;
  if (!win::RegisterWindowClasses() || !win::InitCommonControlsOnce()) return false;
  auto platform = std::make_unique<win::TWinPlatform>();
  if (!platform->Start()) return false;
  // Set before ownership moves on. Moving the unique_ptr does not move the object, so the address
  // stays valid.
  win::installed = platform.get();
  SetPlatform(std::move(platform));
  return true;
}

}  // namespace d2
