#include "ui/controls/Tclimagebutton.h"

namespace d2 {

bool TclImageButton::ShowPicture(const std::string& name) {
  if (name.empty()) return false;
  if (name == current_ || !image_) return true;
  // A picture that does not load leaves the image, and so the name of
  // what it shows, as they were.
  if (image_->LoadPicture(name)) current_ = name;
  return true;
}

bool TclImageButton::ShowNormal() {
  ShowPicture(pictureNormal);
  return true;
}

bool TclImageButton::ShowDisabled() { return ShowPicture(pictureDisabled); }

bool TclImageButton::ShowHot() { return ShowPicture(pictureHot); }

bool TclImageButton::ShowPressed() { return ShowPicture(picturePressed); }

}  // namespace d2
