// A caption button drawn as a box (plain or rounded rectangle) with state
// colours: the buttons of message boxes and sub-windows.
#pragma once
#include "ui/controls/Tclcustomcaptionbutton.h"
#include "ui/controls/Tclrectangle.h"

namespace d2 {

class TclBoxCaptionButton : public TclCustomCaptionButton {
 public:
  bool CreateParts() override;
  void SetUp() override;
  bool ShowNormal() override;
  bool ShowDisabled() override;
  bool ShowHot() override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  void BringToFront() override;
  virtual void SetRounded(int flag);

  int framePenWidth = 1;
  TColour frameNormal = kColourWhite;
  TColour frameDisabled = kColourWhite;
  TColour frameHot = kColourWhite;
  TColour fillNormal = kColourWhite;
  TColour fillDisabled = kColourWhite;
  TColour fillHot = kColourWhite;
  TclRectangle* Box() const { return box_.get(); }

 protected:
  void ForEachPart(const std::function<void(TControl&)>& visit) override;
  std::unique_ptr<TclRectangle> box_;
};

}  // namespace d2
