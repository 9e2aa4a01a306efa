// A real child window for overlays (the dimmed wait layer), with an
// optional rounded region.
#pragma once
#include "ui/window/Controls.h"

namespace d2 {

class TclCustomFrame : public TWinControl {
 public:
  TclCustomFrame();
  // With a parent: SetUp, then BringToFront.
  void SetParent(TWinControl* parent) override;
  virtual void SetUp() {}
  virtual bool CreateParts() { return true; }
  void SetRoundRegion(int ellipse);
};

}  // namespace d2
