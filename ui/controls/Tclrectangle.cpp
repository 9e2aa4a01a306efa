/*
 * Paints a rectangle with rounded corners, or as the base shape when the radius is zero, negative
 * or NaN.
 */
#include "ui/controls/Tclrectangle.h"

#include <cmath>

namespace d2 {

void TclRectangle::Paint(TCanvas& canvas) {
  if (!(cornerRadius > 0.0f)) {
    TShape::Paint(canvas);
    return;
  }
  const int ellipse = static_cast<int>(std::lround(cornerRadius * 2.0f));
  canvas.RoundRect(BoundsRect(), ellipse, !BrushClear(), BrushColour(), PenWidth(), PenColour());
}

}  // namespace d2
