/*
 * Tracks a left-button drag in handle coordinates and reports it through overridable hooks that
 * fire the events. A press fixes the start point, and each move or release updates the current
 * point, calls Moved and then DragMove.
 */
#include "ui/controls/Tcldrager.h"

#include "ui/window/Eventfun.h"

namespace d2 {

void TclDrager::MouseDown(TMouseButton button, int x, int y) {
  if (button != TMouseButton::Left) return;
  dragging_ = true;
  pressX_ = currentX_ = x;
  pressY_ = currentY_ = y;
  DragStart();
}

void TclDrager::MouseMove(bool, int x, int y) {
  // The tracked press decides, not the button flag passed in.
  if (!dragging_) return;
  currentX_ = x;
  currentY_ = y;
  Moved(x, y);
  DragMove();
}

void TclDrager::MouseUp(TMouseButton button, int x, int y) {
  if (button != TMouseButton::Left || !dragging_) return;
  // Cleared before Moved, which may pump messages as TclFormMove does; a move arriving meanwhile
  // is ignored. The final DragMove therefore sees Dragging() false.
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
  FireEvent(onHover, *this);
}

void TclDrager::DragStart() {
  FireEvent(onDragStart, *this);
}

void TclDrager::DragMove() {
  FireEvent(onDragMove, *this);
}

void TclDrager::DragEnd() {
  FireEvent(onDragEnd, *this);
}

}  // namespace d2
