// Eight grips along the edges and corners of a window that resize it.
#pragma once
#include <array>
#include <memory>

#include "ui/controls/Tcldrager.h"

namespace d2 {

class TclFrameResize : public TclCustomControl {
 public:
  TclFrameResize();
  ~TclFrameResize() override;
  // Makes the grips on the parent, placed by its client size.
  virtual bool Build(TWinControl& parent);

  int gripThickness = 4;
  TNotifyEvent onResizeStart;
  TNotifyEvent onResizing;
  TNotifyEvent onResizeEnd;
  // 0 left, 1 right, 2 top, 3 bottom, 4 top-left, 5 bottom-left,
  // 6 top-right, 7 bottom-right.
  TclDrager* Grip(int index) const;

 private:
  class ResizeGrip;
  std::array<std::unique_ptr<TclDrager>, 8> grips_;
};

}  // namespace d2
