// Shared by the Windows backend's files: the base of every native window,
// the GDI canvas, fonts, pictures and the creators of each window kind.
#pragma once
#include <windows.h>
#include <commctrl.h>
// The canvas has a DrawText of its own; the system's is called as DrawTextW.
#undef DrawText

#include <memory>
#include <string>
#include <vector>

#include "ui/window/Forms.h"
#include "ui/window/Platform.h"

namespace d2::win {

// Every window this backend makes carries its TWinWindow in GWLP_USERDATA
// (with a property that vouches for it), so a parent can hand WM_COMMAND and WM_NOTIFY to the child's object.
class TWinWindow : public TNativeWindow {
 public:
  ~TWinWindow() override;
  HWND Handle() const { return hwnd_; }
  void Invalidate(const TRect& rect) override;
  void Focus() override;
  // Notifications the parent received from this window.
  virtual void Command(WORD /*code*/) {}
  virtual bool Notify(NMHDR* /*header*/, LRESULT& /*result*/) { return false; }
  // The window was destroyed by the system (with its parent).
  void Detach() { hwnd_ = nullptr; }

 protected:
  // Marks the window as this object's; false when it cannot be marked.
  bool Attach(HWND hwnd);
  // Moves the window to the control's bounds, or its place in the z-order.
  void ApplyBounds(const TControl& control, int extraHeight = 0);
  void ApplyZOrder(const TControl& control);
  HWND hwnd_ = nullptr;
};

// The object of a window made here, or null.
TWinWindow* WindowObject(HWND hwnd);
// The window of a control's native window, made on demand; null if none.
HWND HandleOf(TWinControl* control);
// Passes a parent's WM_COMMAND / WM_NOTIFY on to the child's object.
bool ForwardToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
// Registers the form and child window classes; false when it fails.
bool RegisterWindowClasses();
// Whether the window is one of this backend's forms; its form if so.
TForm* FormOf(HWND hwnd);
// Window and extended styles a form gets from its settings.
void FormStyles(const TForm& form, DWORD& style, DWORD& exStyle);
// Puts the owner's visible no-activate windows (overlays) back just above
// it when something lifted the owner over them.
void KeepOverlaysAbove(HWND owner);
// Once per process; false when the common controls cannot be loaded.
bool InitCommonControlsOnce();

std::unique_ptr<TNativeWindow> CreateFormWindow(TForm& form);
std::unique_ptr<TNativeWindow> CreateChildWindow(TWinControl& control);
std::unique_ptr<TNativeWindow> CreateComboWindow(TComboBox& combo);
std::unique_ptr<TNativeWindow> CreateListWindow(TListBox& list);
std::unique_ptr<TNativeWindow> CreateTreeWindow(TTreeView& tree);

// The shell's small system icon list (shared: never destroyed here), null
// when the shell cannot give it; the index of a path's icon in it, -1 for
// none. The fallbacks' places: fixed drive roots, the Windows folder.
HIMAGELIST SystemSmallImages();
int SmallIconIndex(const std::u16string& path);
std::vector<std::u16string> FixedDriveRoots();
std::u16string WindowsFolderPath();

// 0x00BBGGRR from 0xRRGGBB.
inline COLORREF ToColorRef(TColour colour) {
  return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

// The font's GDI object, made once per name, height, charset and style and
// kept for the process; null when it cannot be made.
HFONT FontHandle(const TFont& font);
TSize MeasureText(const std::u16string& text, const TFont& font, int wrapWidth);

// Draws on a device context (the memory DC of a paint).
class TGdiCanvas : public TCanvas {
 public:
  explicit TGdiCanvas(HDC dc) : dc_(dc) {}
  void FillRect(const TRect& rect, TColour colour) override;
  void FrameRect(const TRect& rect, int penWidth, TColour colour) override;
  void RoundRect(const TRect& rect, int ellipse, bool fill, TColour fillColour, int penWidth,
                 TColour penColour) override;
  void DrawPicture(const TPicture& picture, const TRect& rect, bool stretch) override;
  void DrawText(const std::u16string& text, const TRect& rect, const TFont& font,
                const TTextFormat& format) override;

 private:
  HDC dc_;
};

// A decoded picture: a top-down, premultiplied 32-bit DIB section.
class TWinPicture : public TPicture {
 public:
  TWinPicture(std::string name, TSize size, HBITMAP bitmap) : TPicture(std::move(name), size), bitmap_(bitmap) {}
  ~TWinPicture() override;
  HBITMAP Bitmap() const { return bitmap_; }

 private:
  HBITMAP bitmap_;
};

// The RCDATA resource of that name decoded; null on any failure.
std::shared_ptr<TPicture> LoadPicture(const std::string& name);

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace d2::win
