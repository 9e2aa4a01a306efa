#include "ui/controls/Tcldrager.h"

namespace d2 {

void TclDrager::MouseDown(TMouseButton button, int x, int y) {
  if (button != TMouseButton::Left) return;
  dragging_ = true;
  pressX_ = currentX_ = x;
  pressY_ = currentY_ = y;
  DragStart();
}

void TclDrager::MouseMove(bool, int x, int y) {
  if (!dragging_) return;
  currentX_ = x;
  currentY_ = y;
  Moved(x, y);
  DragMove();
}

void TclDrager::MouseUp(TMouseButton button, int x, int y) {
  if (button != TMouseButton::Left || !dragging_) return;
  dragging_ = false;
  currentX_ = x;
  currentY_ = y;
  Moved(x, y);
  DragMove();
  DragEnd();
}

void TclDrager::MouseEnter() {
  hot_ = true;
  Hover();
}

void TclDrager::MouseLeave() {
  hot_ = false;
  Hover();
}

void TclDrager::Hover() {
  if (onHover) onHover(*this);
}

void TclDrager::DragStart() {
  if (onDragStart) onDragStart(*this);
}

void TclDrager::DragMove() {
  if (onDragMove) onDragMove(*this);
}

void TclDrager::DragEnd() {
  if (onDragEnd) onDragEnd(*this);
}

}  // namespace d2
