/*
 * With a real parent, runs SetUp before BringToFront; null only detaches.
 */
#include "ui/controls/Tclcustomprogressbar.h"

namespace d2 {

void TclCustomProgressBar::SetParent(TWinControl* parent) {
  TclCustomControl::SetParent(parent);
  if (parent == nullptr) return;
  SetUp();
  BringToFront();
}

}  // namespace d2
