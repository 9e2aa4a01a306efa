// A transparent drag handle with its own mouse handling: press, move and
// release become drag start, drag move and drag end.
#pragma once
#include "ui/controls/Tclcustomcontrol.h"

namespace d2 {

class TclDrager : public TclCustomControl {
 public:
  void MouseDown(TMouseButton button, int x, int y) override;
  void MouseMove(bool leftDown, int x, int y) override;
  void MouseUp(TMouseButton button, int x, int y) override;
  void MouseEnter() override;
  void MouseLeave() override;
  virtual void Hover();
  virtual void DragStart();
  virtual void DragMove();
  virtual void DragEnd();
  // The mouse is at (x, y) of the handle while dragging.
  virtual void Moved(int, int) {}

  TNotifyEvent onHover;
  TNotifyEvent onDragStart;
  TNotifyEvent onDragMove;
  TNotifyEvent onDragEnd;
  bool Hot() const { return hot_; }
  bool Dragging() const { return dragging_; }
  int PressX() const { return pressX_; }
  int PressY() const { return pressY_; }
  int CurrentX() const { return currentX_; }
  int CurrentY() const { return currentY_; }

 protected:
  bool hot_ = false;
  bool dragging_ = false;
  int pressX_ = 0;
  int pressY_ = 0;
  int currentX_ = 0;
  int currentY_ = 0;
};

}  // namespace d2
