// The base of the program's windows (main window, disk selector, filter,
// settings, message boxes) and the title bar of the message boxes.
#pragma once
#include <memory>
#include <string>

#include "ui/controls/Tclformmove.h"
#include "ui/controls/Tclrectangle.h"
#include "ui/window/Forms.h"

namespace d2 {

class clTitleBar {
 public:
  virtual ~clTitleBar();
  // A #4D4D4D band 30 high across the parent's top with IMG_TITLE, a
  // caption label and a move grip.
  virtual bool Build(TWinControl& parent);
  virtual void AlignCaptionLeft();
  virtual void AlignCaptionRight();
  virtual void SetCaptionText(const std::u16string& text);

  TclRectangle* Band() const { return band_.get(); }
  TLabel* Caption() const { return caption_.get(); }
  TImage* Picture() const { return picture_.get(); }
  TclFormMove* MoveGrip() const { return move_.get(); }

 private:
  std::unique_ptr<TclRectangle> band_;
  std::unique_ptr<TImage> picture_;
  std::unique_ptr<TLabel> caption_;
  std::unique_ptr<TclFormMove> move_;
};

// What the sub-window frame adds besides the 1-pixel frame.
enum class SubFrameBands : uint8_t { None, TopAndBottom };

class clFormBasic {
 public:
  clFormBasic() = default;
  clFormBasic(const clFormBasic&) = delete;
  clFormBasic& operator=(const clFormBasic&) = delete;
  virtual ~clFormBasic();

  virtual void LayoutLeftToRight() {}
  virtual void LayoutRightToLeft() {}
  virtual std::unique_ptr<clTitleBar> CreateTitleBar();
  virtual void OnShow() {}
  virtual void ApplyReadingOrder();
  virtual void OnActivate();

  bool CreateForm();
  // No border, client width x height, a 1-pixel black frame.
  void Frame(int width, int height);
  // Frame, window font height 19 black, white, and with bands the top band
  // (IMG_BANNER) and bottom band and a title label at (370, 47); a move
  // handle over the whole client area.
  void SubWindowFrame(int width, int height, SubFrameBands bands);
  void SetCaption(const std::u16string& text);
  int ShowModal();
  void Close();
  bool BuildTitleBar();

  TForm* Form() const { return form_.get(); }
  clTitleBar* TitleBar() const { return titleBar_.get(); }
  TclRectangle* FrameRectangle() const { return frame_.get(); }
  TLabel* TitleLabel() const { return title_.get(); }
  TclFormMove* MoveHandle() const { return move_.get(); }

 protected:
  std::unique_ptr<TForm> form_;
  std::unique_ptr<clTitleBar> titleBar_;
  std::unique_ptr<TclRectangle> frame_;
  std::unique_ptr<TclRectangle> topBand_;
  std::unique_ptr<TclRectangle> bottomBand_;
  std::unique_ptr<TImage> banner_;
  std::unique_ptr<TLabel> title_;
  std::unique_ptr<TclFormMove> move_;
};

}  // namespace d2
