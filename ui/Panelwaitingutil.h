// The waiting overlay: a dark layer over the whole main window with a
// turning picture and the start-up progress number. It dims the main window
// while a sub-window is shown.
#pragma once
#include <memory>

#include "ui/controls/Tclcustomframe.h"
#include "ui/window/Forms.h"

namespace d2 {

class clPanelWaiting {
 public:
  // The frame, its timer, the picture and the number label on the form;
  // false when any cannot be made. Once built, building again does nothing.
  bool Build(TForm& form);
  bool Built() const { return frame_ != nullptr; }

  // Visible and in front, animation running from the first picture, number
  // empty.
  void StartAnimation();
  void StopAnimation();
  // Visible without animation (a sub-window is shown).
  void ShowDimmed();
  void Hide();
  // 0 shows nothing.
  void SetNumber(int number);
  // The next picture (the timer's handler).
  void NextFrame();

  TclCustomFrame* Frame() const { return frame_.get(); }
  TImage* Picture() const { return picture_.get(); }
  TLabel* Number() const { return number_.get(); }
  TTimer* Timer() const { return timer_.get(); }
  int Counter() const { return counter_; }

 private:
  std::unique_ptr<TclCustomFrame> frame_;
  std::unique_ptr<TTimer> timer_;
  std::unique_ptr<TImage> picture_;
  std::unique_ptr<TLabel> number_;
  int counter_ = 0;
};

// The picture name for a counter: IMG_DO_1 .. IMG_DO_12, round and round.
std::string WaitingPictureName(int counter);

}  // namespace d2
