// What the window layer needs from the platform. The Windows backend
// (ui/window/win32/) makes real windows and draws with GDI; the tests
// install a headless one that records. One platform per process, set
// before the first window is made.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/window/Graphics.h"

namespace d2 {

class TWinControl;
class TForm;
class TComboBox;
class TListBox;
class TTreeView;
class TTimer;

// What changed on a windowed control; the native window reads the new
// state from its control.
enum class TChange : uint8_t {
  Bounds,
  Visible,
  Enabled,
  Caption,
  Font,
  Colour,
  Style,  // border, border icons, stay-on-top
  Region,
  Alpha,
  ZOrder,
  Items,      // combo and list box lines
  Selection,  // combo, list and tree selection
  Nodes,      // tree nodes added, removed, re-texted, checked, expanded
};

class TNativeWindow {
 public:
  virtual ~TNativeWindow() = default;
  virtual void Changed(TChange what) = 0;
  // Repaints part of the client area (client coordinates).
  virtual void Invalidate(const TRect& rect) = 0;
  // Moves the keyboard focus to the window.
  virtual void Focus() {}
};

class TPlatform {
 public:
  virtual ~TPlatform() = default;
  // The window of a plain child control, a form, a combo box, a list box
  // or a tree view; null when the platform cannot make it.
  virtual std::unique_ptr<TNativeWindow> CreateChildWindow(TWinControl& control) = 0;
  virtual std::unique_ptr<TNativeWindow> CreateFormWindow(TForm& form) = 0;
  virtual std::unique_ptr<TNativeWindow> CreateComboWindow(TComboBox& combo) = 0;
  virtual std::unique_ptr<TNativeWindow> CreateListWindow(TListBox& list) = 0;
  virtual std::unique_ptr<TNativeWindow> CreateTreeWindow(TTreeView& tree) = 0;

  // The size of a text in a font; with a wrap width above 0 the text is
  // broken into lines no wider than that.
  virtual TSize MeasureText(const std::u16string& text, const TFont& font, int wrapWidth) = 0;
  // The picture resource of that name; null when there is none or it
  // cannot be decoded.
  virtual std::shared_ptr<TPicture> LoadPicture(const std::string& name) = 0;
  // The frame a form's border adds around its client area.
  virtual TSize FrameExtra(const TForm& form) = 0;

  // Runs a modal loop for the form until its modal result is set or it
  // is hidden; the other forms are disabled meanwhile.
  virtual void RunModal(TForm& form) = 0;
  virtual void Run() = 0;
  virtual void Terminate() = 0;
  virtual void ProcessMessages() = 0;
  virtual void RestoreApplication() = 0;

  // 0 when the timer cannot be started.
  virtual uintptr_t StartTimer(TTimer& timer, uint32_t milliseconds) = 0;
  virtual void StopTimer(uintptr_t id) = 0;

  // The desktop work area, the whole screen when that cannot be read.
  virtual TRect WorkArea() = 0;
  // Where the mouse is, in screen coordinates.
  virtual void CursorPosition(int& x, int& y) = 0;
  // Keeps the mouse going to this window while a button is down.
  virtual void SetMouseCapture(TWinControl& control, bool on) = 0;

  // The system's small icon list, as tree views with SystemImages use it:
  // the index of the icon the system shows for the file, folder or drive
  // root at path; -1 when it has none.
  virtual int SmallIconIndex(const std::u16string& path) = 0;
  // The roots of the fixed drives that have letters ("C:\"), in letter order.
  virtual std::vector<std::u16string> FixedDriveRoots() = 0;
  // The Windows folder ("C:\Windows"); empty when unknown.
  virtual std::u16string WindowsFolderPath() = 0;
};

// The process's platform; SetPlatform takes ownership (null removes it).
TPlatform& Platform();
void SetPlatform(std::unique_ptr<TPlatform> platform);
bool HasPlatform();

}  // namespace d2
