// The waiting overlay: a dark, see-through layer over the whole main window
// with a turning picture and the start-up progress number. It dims the main
// window while a sub-window is shown.
//
// A child window cannot be see-through, so the overlay is a borderless
// layered form of its own, owned by the main form, kept over it as it moves
// and never taking the activation: the main form stays active under it and
// a modal sub-window shown afterwards lies above it. The picture and the
// number are on the overlay and so share its opacity.
#pragma once
#include <memory>
#include <string>

#include "ui/window/Forms.h"

namespace d2 {

class clPanelWaiting {
 public:
  // The overlay form over the main form, its timer, the picture and the
  // number label; false when any cannot be made. Once built, building
  // again does nothing.
  bool Build(TForm& mainForm);
  bool Built() const { return overlay_ != nullptr; }

  // Visible and in front of the main form, animation running from the
  // first picture, number empty.
  void StartAnimation();
  void StopAnimation();
  // Visible without animation (a sub-window is shown).
  void ShowDimmed();
  void Hide();
  // 0 shows nothing.
  void SetNumber(int number);
  // The next picture (the timer's handler).
  void NextFrame();

  TForm* Overlay() const { return overlay_.get(); }
  TImage* Picture() const { return picture_.get(); }
  TLabel* Number() const { return number_.get(); }
  TTimer* Timer() const { return timer_.get(); }
  int Counter() const { return counter_; }

 private:
  // The rounded region at the overlay's size, cut to the main form's own
  // shape so that nothing beside the main window darkens.
  void FitRegion();
  void ShowOverlay();

  TForm* main_ = nullptr;
  // Declared after the form, so they go before the form they lie on.
  std::unique_ptr<TForm> overlay_;
  std::unique_ptr<TTimer> timer_;
  std::unique_ptr<TImage> picture_;
  std::unique_ptr<TLabel> number_;
  int counter_ = 0;
};

// The picture name for a counter: IMG_DO_1 .. IMG_DO_12, round and round.
std::string WaitingPictureName(int counter);

}  // namespace d2
