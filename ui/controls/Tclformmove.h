// A drag handle that moves its form: the title strips and sub-windows.
#pragma once
#include "ui/controls/Tcldrager.h"

namespace d2 {

class TclFormMove : public TclDrager {
 public:
  TclFormMove();
  void Moved(int x, int y) override;
};

}  // namespace d2
