// An image button with named pictures per state.
#pragma once
#include <string>

#include "ui/controls/Tclcustomimagebutton.h"

namespace d2 {

class TclImageButton : public TclCustomImageButton {
 public:
  // Each answers false when its picture name is empty (the normal picture
  // is always shown).
  bool ShowNormal() override;
  bool ShowDisabled() override;
  bool ShowHot() override;
  bool ShowPressed() override;

  std::string pictureNormal;
  std::string pictureDisabled;
  std::string pictureHot;
  std::string picturePressed;
  const std::string& CurrentPicture() const { return current_; }

 protected:
  // Loads the picture unless it is the one shown; false for an empty name.
  bool ShowPicture(const std::string& name);
  std::string current_;
};

}  // namespace d2
