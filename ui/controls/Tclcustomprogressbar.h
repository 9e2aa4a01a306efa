// The base of the clone progress bar: a position and the parent rule.
#pragma once
#include "ui/controls/Tclcustomcontrol.h"

namespace d2 {

class TclCustomProgressBar : public TclCustomControl {
 public:
  void SetParent(TWinControl* parent) override;
  virtual void SetUp() {}
  virtual float GetPosition() const { return position_; }
  virtual void SetPosition(float position) { position_ = position; }
  virtual bool CreateParts() { return true; }

 protected:
  float position_ = 0.0f;
};

}  // namespace d2
