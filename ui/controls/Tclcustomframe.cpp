/*
 * A double-buffered child window that sets itself up and rises once it has a parent;
 * SetRoundRegion uses the size at the call.
 */
#include "ui/controls/Tclcustomframe.h"

namespace d2 {

TclCustomFrame::TclCustomFrame() { SetDoubleBuffered(true); }

void TclCustomFrame::SetParent(TWinControl* parent) {
  TWinControl::SetParent(parent);
  if (parent == nullptr) return;
  SetUp();
  BringToFront();
}

void TclCustomFrame::SetRoundRegion(int ellipse) { TWinControl::SetRoundRegion(ellipse, Width(), Height()); }

}  // namespace d2
