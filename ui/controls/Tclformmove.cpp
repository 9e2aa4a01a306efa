#include "ui/controls/Tclformmove.h"

#include "ui/window/Forms.h"

namespace d2 {

TclFormMove::TclFormMove() { SetAnchors(akLeft | akTop | akRight); }

// The handle moves with its form, so the mouse's offset from the press
// point in handle coordinates is how far the form still has to go.
void TclFormMove::Moved(int x, int y) {
  TForm* form = ParentForm();
  if (form == nullptr) return;
  const int dx = x - pressX_;
  const int dy = y - pressY_;
  if (dx != 0 || dy != 0) {
    const TRect& at = form->BoundsRect();
    form->SetBounds({at.left + dx, at.top + dy, at.width, at.height});
  }
  Application().ProcessMessages();
}

}  // namespace d2
