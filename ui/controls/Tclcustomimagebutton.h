// A button whose face is a picture: normal, hot, pressed and disabled.
#pragma once
#include "ui/controls/Tclcustombutton.h"

namespace d2 {

class TclCustomImageButton : public TclCustomButton {
 public:
  bool CreateParts() override;
  void SetUp() override;
  void MouseEnter() override;
  void MouseLeave() override;
  void SetEnabled(bool enabled) override;
  // An image button's caption is its tooltip.
  void SetCaption(const std::u16string& text) override;
  void BringToFront() override;
  // Routed from the surface label.
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;
  virtual bool ShowPressed() { return false; }
  // The face of the current state; falls back to the normal picture.
  virtual void RefreshImage();

  bool Pressed() const { return pressed_; }
  TImage* Image() const { return image_.get(); }

 protected:
  void ForEachPart(const std::function<void(TControl&)>& visit) override;
  bool pressed_ = false;
  std::unique_ptr<TImage> image_;
};

}  // namespace d2
