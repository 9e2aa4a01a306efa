#include "ui/controls/Tclframeresize.h"

#include "ui/window/Eventfun.h"
#include "ui/window/Forms.h"

namespace d2 {

namespace {

// Which edges a grip drags.
enum Edge : uint8_t { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

struct GripPlace {
  uint8_t edges;
  uint8_t anchors;
  TCursor cursor;
};

// Index order: left, right, top, bottom edges, then the corners top-left,
// bottom-left, top-right, bottom-right.
constexpr GripPlace kGrips[8] = {
    {kLeft, akLeft | akTop | akBottom, TCursor::SizeWE},
    {kRight, akRight | akTop | akBottom, TCursor::SizeWE},
    {kTop, akLeft | akRight | akTop, TCursor::SizeNS},
    {kBottom, akLeft | akRight | akBottom, TCursor::SizeNS},
    {kTop | kLeft, akLeft | akTop, TCursor::SizeNWSE},
    {kBottom | kLeft, akLeft | akBottom, TCursor::SizeNESW},
    {kTop | kRight, akRight | akTop, TCursor::SizeNESW},
    {kBottom | kRight, akRight | akBottom, TCursor::SizeNWSE},
};

TRect GripRect(uint8_t edges, int t, int w, int h) {
  const int left = (edges & kRight) != 0 ? w - t : 0;
  const int top = (edges & kBottom) != 0 ? h - t : 0;
  // An edge grip runs along its whole side; a corner is t x t.
  const bool horizontal = (edges & (kTop | kBottom)) != 0;
  const bool vertical = (edges & (kLeft | kRight)) != 0;
  const int width = horizontal && !vertical ? w : t;
  const int height = vertical && !horizontal ? h : t;
  return {left, top, width, height};
}

}  // namespace

class TclFrameResize::ResizeGrip : public TclDrager {
 public:
  ResizeGrip(TclFrameResize& owner, uint8_t edges) : owner_(owner), edges_(edges) {}

  void DragStart() override {
    TclDrager::DragStart();
    FireEvent(owner_.onResizeStart, owner_);
  }

  void DragEnd() override {
    TclDrager::DragEnd();
    FireEvent(owner_.onResizeEnd, owner_);
  }

  // The grip follows the edge it drags, so the mouse's offset from the
  // press point is how far the edge still has to go.
  void Moved(int x, int y) override {
    TForm* form = ParentForm();
    if (form == nullptr) return;
    const int dx = x - pressX_;
    const int dy = y - pressY_;
    const TRect at = form->BoundsRect();
    TRect wanted = at;
    if ((edges_ & kLeft) != 0) {
      wanted.left += dx;
      wanted.width -= dx;
    }
    if ((edges_ & kRight) != 0) wanted.width += dx;
    if ((edges_ & kTop) != 0) {
      wanted.top += dy;
      wanted.height -= dy;
    }
    if ((edges_ & kBottom) != 0) wanted.height += dy;
    TRect allowed = form->Constrained(wanted);
    // Held at its minimum, a window dragged by its left or top edge keeps
    // its opposite edge where it was.
    if ((edges_ & kLeft) != 0) allowed.left = at.Right() - allowed.width;
    if ((edges_ & kTop) != 0) allowed.top = at.Bottom() - allowed.height;
    if (!(allowed == at)) form->SetBounds(allowed);
    FireEvent(owner_.onResizing, owner_);
  }

 private:
  TclFrameResize& owner_;
  uint8_t edges_;
};

TclFrameResize::TclFrameResize() { TControl::SetBounds({0, 0, 0, 0}); }

TclFrameResize::~TclFrameResize() = default;

bool TclFrameResize::Build(TWinControl& parent) {
  const int t = gripThickness;
  const int w = parent.ClientWidth();
  const int h = parent.ClientHeight();
  for (size_t i = 0; i < grips_.size(); ++i) {
    const GripPlace& place = kGrips[i];
    auto grip = std::make_unique<ResizeGrip>(*this, place.edges);
    grip->SetBounds(GripRect(place.edges, t, w, h));
    grip->SetAnchors(place.anchors);
    grip->SetCursor(place.cursor);
    grip->SetParent(&parent);
    grips_[i] = std::move(grip);
  }
  return true;
}

TclDrager* TclFrameResize::Grip(int index) const {
  if (index < 0 || index >= static_cast<int>(grips_.size())) return nullptr;
  return grips_[static_cast<size_t>(index)].get();
}

}  // namespace d2
