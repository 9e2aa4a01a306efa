/*
 * Keeps a button's own rectangle, its parts and its transparent surface label in step, and turns
 * the label's mouse events into hover states and clicks. CreateParts has to come first, then
 * SetParent, which with a real parent runs SetUp to hook the label's events and place the parts.
 * After that the geometry setters store the new rectangle and call PlaceParts, while enabling,
 * showing and hovering choose between ShowNormal, ShowHot and ShowDisabled. Subclasses override
 * those three for their look and report their extra parts through ForEachPart.
 */
#include "ui/controls/Tclcustombutton.h"

#include "ui/window/Eventfun.h"

namespace d2 {

TclCustomButton::~TclCustomButton() = default;

void TclCustomButton::ForEachPart(const std::function<void(TControl&)>&) {}

TRect TclCustomButton::PartBounds(const TControl&, const TRect& bounds) const { return bounds; }

void TclCustomButton::PlaceParts() {
  const TRect bounds = BoundsRect();
  if (surface_) surface_->SetBounds(bounds);
  ForEachPart([&](TControl& part) { part.SetBounds(PartBounds(part, bounds)); });
}

bool TclCustomButton::CreateParts() {
  surface_ = std::make_unique<TLabel>();
  surface_->SetTransparent(true);
  return true;
}

void TclCustomButton::SetParent(TWinControl* parent) {
  // The button goes in first so that it lies under its parts.
  TControl::SetParent(parent);
  ForEachPart([&](TControl& part) { part.SetParent(parent); });
  if (surface_) surface_->SetParent(parent);
  // A null parent has already been passed to the parts above; without a window there is nothing to
  // set up or raise.
  if (parent == nullptr) return;
  SetUp();
  BringToFront();
}

void TclCustomButton::SetAnchors(uint8_t anchors) {
  TControl::SetAnchors(anchors);
  ForEachPart([&](TControl& part) { part.SetAnchors(anchors); });
  if (surface_) surface_->SetAnchors(anchors);
}

void TclCustomButton::SetVisible(bool visible) {
  TControl::SetVisible(visible);
  ForEachPart([&](TControl& part) { part.SetVisible(visible); });
  if (surface_) surface_->SetVisible(visible);
  if (!visible) return;
  // Disabled is tested before hot_, so a button disabled under the mouse does not come back lit.
  if (!GetEnabled()) {
    ShowDisabled();
  } else if (hot_) {
    ShowHot();
  } else {
    ShowNormal();
  }
}

// The qualified calls set the button's own rectangle without coming back
// through the virtual SetBounds.
void TclCustomButton::SetTop(int top) {
  // A button at left 10, top 20, size 100 x 30 given top 50 becomes {10, 50, 100, 30}; PlaceParts
  // then moves the parts to match.
  TControl::SetBounds({Left(), top, Width(), Height()});
  PlaceParts();
}

void TclCustomButton::SetLeft(int left) {
  TControl::SetBounds({left, Top(), Width(), Height()});
  PlaceParts();
}

void TclCustomButton::SetHeight(int height) {
  TControl::SetBounds({Left(), Top(), Width(), height});
  PlaceParts();
}

void TclCustomButton::SetWidth(int width) {
  TControl::SetBounds({Left(), Top(), width, Height()});
  PlaceParts();
}

void TclCustomButton::SetBounds(const TRect& bounds) {
  TControl::SetBounds(bounds);
  PlaceParts();
}

void TclCustomButton::SetEnabled(bool enabled) {
  TControl::SetEnabled(enabled);
  // This has to precede UpdateCursor, which reads the enabled state back from the surface. The
  // other parts are not told; their look changes through the Show methods.
  if (surface_) surface_->SetEnabled(enabled);
  UpdateCursor();
  if (enabled) {
    ShowNormal();
  } else {
    ShowDisabled();
  }
}

// The cursor given is the one shown while the button can be clicked.
void TclCustomButton::SetCursor(TCursor cursor) {
  buttonCursor_ = cursor;
  UpdateCursor();
}

void TclCustomButton::SetShowHint(bool show) {
  TControl::SetShowHint(show);
  if (surface_) surface_->SetShowHint(show);
}

void TclCustomButton::SetHint(std::u16string hint) {
  // The label is served first because the move below may leave hint empty.
  if (surface_) surface_->SetHint(hint);
  TControl::SetHint(std::move(hint));
}

// Until CreateParts has made the surface, these getters answer from the button's own properties.
int TclCustomButton::GetTop() const { return surface_ ? surface_->Top() : Top(); }
int TclCustomButton::GetLeft() const { return surface_ ? surface_->Left() : Left(); }
int TclCustomButton::GetHeight() const { return surface_ ? surface_->Height() : Height(); }
int TclCustomButton::GetWidth() const { return surface_ ? surface_->Width() : Width(); }
bool TclCustomButton::GetEnabled() const { return surface_ ? surface_->Enabled() : Enabled(); }
TCursor TclCustomButton::GetCursor() const { return surface_ ? surface_->Cursor() : Cursor(); }
bool TclCustomButton::GetShowHint() const { return surface_ ? surface_->ShowHint() : ShowHint(); }
std::u16string TclCustomButton::GetHint() const { return surface_ ? surface_->Hint() : Hint(); }

void TclCustomButton::SetOnClick(TNotifyEvent event) {
  onClick = std::move(event);
  // Whether a handler is set decides the cursor, so assigning onClick directly would leave the old
  // cursor in place.
  UpdateCursor();
}

void TclCustomButton::BringToFront() {
  if (surface_) surface_->BringToFront();
}

void TclCustomButton::MouseEnter() {
  hot_ = true;
  RefreshState();
}

void TclCustomButton::MouseLeave() {
  hot_ = false;
  RefreshState();
}

// Runs again on each SetParent with a real parent. The handlers capture this, which holds because
// the button owns the label.
void TclCustomButton::SetUp() {
  if (!surface_) return;
  surface_->SetCaption(u"");
  surface_->SetAutoSize(false);
  surface_->SetAlignment(TAlignment::Center);
  surface_->SetLayout(TTextLayout::Center);
  surface_->SetWordWrap(true);
  surface_->onMouseEnter = [this](TControl&) { MouseEnter(); };
  surface_->onMouseLeave = [this](TControl&) { MouseLeave(); };
  surface_->onClick = [this](TControl&) { Click(); };
  PlaceParts();
}

void TclCustomButton::UpdateCursor() {
  if (!surface_) return;
  // An enabled button without a click handler also gets the default cursor.
  surface_->SetCursor(GetEnabled() && onClick ? buttonCursor_ : TCursor::Default);
}

void TclCustomButton::RefreshState() {
  if (GetEnabled()) {
    if (hot_) {
      ShowHot();
    } else {
      ShowNormal();
    }
  }
  // Fires for a disabled button too, although its face is left alone; handlers read Hot() to tell
  // enter from leave.
  FireEvent(onHover, *this);
}

void TclCustomButton::Click() {
  FireEvent(onClick, *this);
}

}  // namespace d2
