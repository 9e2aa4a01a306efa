/*
 * Shows a button's state as a picture, adding a pressed state to the base's hot and disabled ones.
 * SetUp routes the surface label's mouse presses here, and each change of state ends in
 * RefreshImage, which picks the face. Loading pictures is left to subclasses through the Show
 * methods.
 */
#include "ui/controls/Tclcustomimagebutton.h"

namespace d2 {

bool TclCustomImageButton::CreateParts() {
  if (!TclCustomButton::CreateParts()) return false;
  image_ = std::make_unique<TImage>();
  return true;
}

void TclCustomImageButton::ForEachPart(const std::function<void(TControl&)>& visit) {
  TclCustomButton::ForEachPart(visit);
  if (image_) visit(*image_);
}

void TclCustomImageButton::SetUp() {
  TclCustomButton::SetUp();
  if (surface_) {
    surface_->onMouseDown = [this](TControl&, TMouseButton button, int x, int y) { MouseDown(button, x, y); };
    surface_->onMouseUp = [this](TControl&, TMouseButton button, int x, int y) { MouseUp(button, x, y); };
  }
  ShowNormal();
}

void TclCustomImageButton::MouseDown(TMouseButton button, int, int) {
  if (button != TMouseButton::Left) return;
  pressed_ = true;
  RefreshImage();
}

void TclCustomImageButton::MouseUp(TMouseButton button, int, int) {
  // A release counts only after a left press seen here.
  if (button != TMouseButton::Left || !pressed_) return;
  pressed_ = false;
  RefreshImage();
}

void TclCustomImageButton::MouseEnter() {
  // Replaces the base handling, so RefreshState is not called and onHover does not fire from here.
  hot_ = true;
  RefreshImage();
}

void TclCustomImageButton::MouseLeave() {
  hot_ = false;
  RefreshImage();
}

void TclCustomImageButton::SetEnabled(bool enabled) {
  TclCustomButton::SetEnabled(enabled);
  // The base shows the plain normal face on enabling; this second pass restores the hot or pressed
  // one if it applies.
  RefreshImage();
}

void TclCustomImageButton::SetCaption(const std::u16string& text) {
  SetHint(text);
  SetShowHint(true);
}

void TclCustomImageButton::BringToFront() {
  if (image_) image_->BringToFront();
  TclCustomButton::BringToFront();
}

void TclCustomImageButton::RefreshImage() {
  if (GetEnabled()) {
    // A Show method that answers false passes the choice on: pressed and hot with no pressed
    // picture gives the hot face, and with neither the normal one.
    if (pressed_ && ShowPressed()) return;
    if (hot_ && ShowHot()) return;
  } else if (ShowDisabled()) {
    return;
  }
  ShowNormal();
}

}  // namespace d2
