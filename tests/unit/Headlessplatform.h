// A platform without windows for the window layer's tests: it measures
// text by a fixed rule, hands out pictures the test listed, records what
// the native windows and the canvas were asked to do, and lets the test
// play the user of a modal form and fire timers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/Tclcustombutton.h"
#include "ui/window/Forms.h"
#include "ui/window/Platform.h"

namespace d2test {

// What one native window was asked to do, in order.
struct NativeLog {
  enum class Kind : uint8_t { Child, Form, Combo, List, Tree };
  Kind kind = Kind::Child;
  std::vector<d2::TChange> changes;
  std::vector<d2::TRect> invalidated;
  int focused = 0;
  bool destroyed = false;
  // A form's owner as a platform would take it: the form's own choice,
  // else the main form; null for the main form itself and other windows.
  const d2::TForm* owner = nullptr;
  size_t Count(d2::TChange what) const;
};

// One canvas call with its arguments; fields a call has no use for stay
// at their defaults.
struct CanvasCall {
  enum class Kind : uint8_t { FillRect, FrameRect, RoundRect, DrawPicture, DrawText };
  Kind kind = Kind::FillRect;
  d2::TRect rect;
  d2::TColour colour = 0;  // fill colour
  int penWidth = 0;
  d2::TColour penColour = 0;
  int ellipse = 0;
  bool fill = false;
  std::string picture;
  bool stretch = false;
  std::u16string text;
  d2::TFont font;
  d2::TTextFormat format;
};

class RecordingCanvas final : public d2::TCanvas {
 public:
  void FillRect(const d2::TRect& rect, d2::TColour colour) override;
  void FrameRect(const d2::TRect& rect, int penWidth, d2::TColour colour) override;
  void RoundRect(const d2::TRect& rect, int ellipse, bool fill, d2::TColour fillColour, int penWidth,
                 d2::TColour penColour) override;
  void DrawPicture(const d2::TPicture& picture, const d2::TRect& rect, bool stretch) override;
  void DrawText(const std::u16string& text, const d2::TRect& rect, const d2::TFont& font,
                const d2::TTextFormat& format) override;
  std::vector<CanvasCall> calls;
};

class HeadlessPlatform final : public d2::TPlatform {
 public:
  // The text rule: a character is max(1, |height| / 2) pixels wide (CJK
  // and full-width forms |height|), a line |height| + |height| / 3 high
  // (height 0 counts as 12).
  static int CharWidth(char16_t c, const d2::TFont& font);
  static int LineHeight(const d2::TFont& font);

  std::unique_ptr<d2::TNativeWindow> CreateChildWindow(d2::TWinControl& control) override;
  std::unique_ptr<d2::TNativeWindow> CreateFormWindow(d2::TForm& form) override;
  std::unique_ptr<d2::TNativeWindow> CreateComboWindow(d2::TComboBox& combo) override;
  std::unique_ptr<d2::TNativeWindow> CreateListWindow(d2::TListBox& list) override;
  std::unique_ptr<d2::TNativeWindow> CreateTreeWindow(d2::TTreeView& tree) override;
  d2::TSize MeasureText(const std::u16string& text, const d2::TFont& font, int wrapWidth) override;
  std::shared_ptr<d2::TPicture> LoadPicture(const std::string& name) override;
  d2::TSize FrameExtra(const d2::TForm& form) override;
  // Calls the simulated user once. A user who neither set a result nor
  // hid the form would keep a real loop waiting forever; here the loop
  // ends anyway, so a faulty test fails instead of hanging.
  void RunModal(d2::TForm& form) override;
  void Run() override { ++runs; }
  void Terminate() override { ++terminations; }
  void ProcessMessages() override { ++processed; }
  void RestoreApplication() override { ++restores; }
  uintptr_t StartTimer(d2::TTimer& timer, uint32_t milliseconds) override;
  void StopTimer(uintptr_t id) override;
  d2::TRect WorkArea() override { return workArea; }
  void CursorPosition(int& x, int& y) override {
    x = cursorX;
    y = cursorY;
  }
  void SetMouseCapture(d2::TWinControl& control, bool on) override { captures.emplace_back(&control, on); }
  // Answers from icons (-1 for a path not listed) and records the path.
  int SmallIconIndex(const std::u16string& path) override;
  std::vector<std::u16string> FixedDriveRoots() override { return fixedDrives; }
  std::u16string WindowsFolderPath() override { return windowsFolder; }

  // The log of the window last made for that control, or null.
  const NativeLog* LogFor(const d2::TWinControl& control) const;
  // Fires a running timer; false when no timer has that id.
  bool FireTimer(uintptr_t id);
  // The interval a running timer was started with (0 when not running).
  uint32_t TimerInterval(uintptr_t id) const;

  // What the test sets.
  bool makeWindows = true;
  bool startTimers = true;
  std::map<std::string, d2::TSize> pictures;
  std::function<void(d2::TForm&)> modalUser;
  d2::TRect workArea{0, 0, 1024, 768};
  int cursorX = 0;
  int cursorY = 0;
  std::map<std::u16string, int> icons;  // path -> small icon index
  std::vector<std::u16string> fixedDrives;
  std::u16string windowsFolder;

  // What the test reads.
  int runs = 0;
  int terminations = 0;
  int processed = 0;
  int restores = 0;
  int modalRuns = 0;
  std::vector<std::pair<d2::TWinControl*, bool>> captures;
  std::map<uintptr_t, std::pair<d2::TTimer*, uint32_t>> timers;  // running: timer, interval
  std::vector<uintptr_t> stoppedTimers;
  std::vector<std::u16string> iconQueries;  // every SmallIconIndex path, in order

 private:
  std::unique_ptr<d2::TNativeWindow> Make(const d2::TWinControl& control, NativeLog::Kind kind);
  std::map<const d2::TWinControl*, std::shared_ptr<NativeLog>> logs_;
  uintptr_t nextTimer_ = 1;
};

// Installs a fresh headless platform for one test and the null one after.
class ScopedHeadlessPlatform {
 public:
  ScopedHeadlessPlatform();
  ~ScopedHeadlessPlatform();
  ScopedHeadlessPlatform(const ScopedHeadlessPlatform&) = delete;
  ScopedHeadlessPlatform& operator=(const ScopedHeadlessPlatform&) = delete;
  HeadlessPlatform& operator*() const { return *platform_; }
  HeadlessPlatform* operator->() const { return platform_; }

 private:
  HeadlessPlatform* platform_;
};

// A click where a person would: in the middle of the button, on its form.
inline void ClickButton(d2::TForm& form, const d2::TclCustomButton& button) {
  const int x = button.GetLeft() + button.GetWidth() / 2;
  const int y = button.GetTop() + button.GetHeight() / 2;
  form.DispatchMouseMove(false, x, y);
  form.DispatchMouseDown(d2::TMouseButton::Left, x, y);
  form.DispatchMouseUp(d2::TMouseButton::Left, x, y);
}

}  // namespace d2test
