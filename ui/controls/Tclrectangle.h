// A flat rectangle shape: bands, frames and button boxes. Drawn as a plain
// shape while the corner radius is 0 (the program never sets another).
#pragma once
#include "ui/window/Controls.h"

namespace d2 {

class TclRectangle : public TShape {
 public:
  float cornerRadius = 0.0f;
  void Paint(TCanvas& canvas) override;
};

}  // namespace d2
