// The portable half of the window layer: parents and z-order, bounds and
// anchors, painting the windowless children and handing them the mouse.
//
// Event handlers may destroy controls, including the one whose handler
// runs. So every handler is called through a copy of its function, and a
// parent forgets a child (hovered, captured, pressed) the moment it is
// removed; the dispatch re-reads those pointers after each call instead of
// keeping its own.
#include "ui/window/Controls.h"

#include <algorithm>

#include "ui/window/Eventfun.h"
#include "ui/window/Forms.h"
#include "ui/window/Platform.h"

namespace d2 {
namespace {

// The comparisons are strict, so rectangles that only share an edge do not overlap: one whose
// Right() is 10 and one whose left is 10 give false.
bool Overlaps(const TRect& a, const TRect& b) {
  return a.left < b.Right() && b.left < a.Right() && a.top < b.Bottom() && b.top < a.Bottom();
}

// Compares addresses and never looks inside the child, so it can be asked about a pointer whose
// control may be gone by now.
bool IsChildOf(const TWinControl& parent, const TControl* child) {
  const auto& children = parent.Controls();
  return child != nullptr && std::find(children.begin(), children.end(), child) != children.end();
}

}  // namespace

// ---------------------------------------------------------------- TControl

TControl::~TControl() {
  if (parent_ != nullptr) {
    if (visible_ && !IsWindowed()) {
      if (TNativeWindow* native = parent_->NativeIfMade()) native->Invalidate(bounds_);
    }
    parent_->Remove(this);
  }
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) {
    Invalidate();
    parent_->Remove(this);
  }
  if (parent != nullptr) {
    parent->Insert(this);
    Invalidate();
  }
}

TForm* TControl::ParentForm() const {
  for (const TControl* control = this; control != nullptr; control = control->parent_) {
    if (auto* form = dynamic_cast<const TForm*>(control)) return const_cast<TForm*>(form);
  }
  return nullptr;
}

// A windowless control has its old and new rectangles repainted by the parent. A windowed one has
// its client size read before and after the change, because ClientWidth() and ClientHeight() are
// virtual; a pure move leaves them equal and does not run the children's anchors.
void TControl::SetBounds(const TRect& bounds) {
  if (bounds == bounds_) return;
  const TRect old = bounds_;
  if (!IsWindowed()) {
    bounds_ = bounds;
    if (parent_ != nullptr) {
      if (TNativeWindow* native = parent_->NativeIfMade()) {
        native->Invalidate(old);
        native->Invalidate(bounds_);
      }
    }
    BoundsChanged();
    return;
  }
  auto* self = static_cast<TWinControl*>(this);
  const int oldClientWidth = self->ClientWidth();
  const int oldClientHeight = self->ClientHeight();
  bounds_ = bounds;
  BoundsChanged();
  if (self->ClientWidth() != oldClientWidth || self->ClientHeight() != oldClientHeight) {
    self->ClientResized(oldClientWidth, oldClientHeight);
  }
}

void TControl::AlignToClient() {
  if (parent_ == nullptr) return;
  // Anchors only pass on later changes in the parent's size, so the control must cover the client
  // area once before they can keep it covered.
  SetBounds({0, 0, parent_->ClientWidth(), parent_->ClientHeight()});
  SetAnchors(kAnchorsAll);
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (parent_ != nullptr) {
    // Goes to the parent's window rather than through Invalidate(), which for a windowed control
    // would repaint the control itself and not the area it uncovers in the parent.
    if (TNativeWindow* native = parent_->NativeIfMade()) native->Invalidate(bounds_);
  }
}

bool TControl::Showing() const {
  if (!visible_) return false;
  // A top-level window shows by itself; a windowless control needs a parent.
  if (parent_ == nullptr) return IsWindowed();
  return parent_->Showing();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
}

void TControl::BringToFront() {
  if (parent_ == nullptr) {
    if (IsWindowed()) {
      if (TNativeWindow* native = static_cast<TWinControl*>(this)->NativeIfMade()) native->Changed(TChange::ZOrder);
    }
    return;
  }
  // The last child in the list is the front one: PaintClient draws it last and ControlAt tries it
  // first. Moving the pointer to the end is therefore the whole change in z-order; a windowed
  // control must also tell its platform window.
  auto& children = parent_->children_;
  auto it = std::find(children.begin(), children.end(), this);
  if (it == children.end()) return;
  children.erase(it);
  children.push_back(this);
  if (IsWindowed()) {
    if (TNativeWindow* native = static_cast<TWinControl*>(this)->NativeIfMade()) native->Changed(TChange::ZOrder);
  } else {
    Invalidate();
  }
}

void TControl::SendToBack() {
  if (parent_ == nullptr) return;
  auto& children = parent_->children_;
  auto it = std::find(children.begin(), children.end(), this);
  if (it == children.end()) return;
  children.erase(it);
  children.insert(children.begin(), this);
  if (IsWindowed()) {
    if (TNativeWindow* native = static_cast<TWinControl*>(this)->NativeIfMade()) native->Changed(TChange::ZOrder);
  } else {
    Invalidate();
  }
}

// The two branches use different coordinates: a windowed control passes its own client area from
// (0, 0), a windowless one passes bounds_, which is already in the parent's client coordinates.
// Nothing happens before the window concerned is made.
void TControl::Invalidate() {
  if (IsWindowed()) {
    auto* self = static_cast<TWinControl*>(this);
    if (TNativeWindow* native = self->NativeIfMade()) native->Invalidate({0, 0, self->ClientWidth(), self->ClientHeight()});
    return;
  }
  if (parent_ == nullptr) return;
  if (TNativeWindow* native = parent_->NativeIfMade()) native->Invalidate(bounds_);
}

void TControl::Paint(TCanvas&) {}

void TControl::MouseEnter() { FireEvent(onMouseEnter, *this); }
void TControl::MouseLeave() { FireEvent(onMouseLeave, *this); }
void TControl::MouseDown(TMouseButton button, int x, int y) { FireEvent(onMouseDown, *this, button, x, y); }
void TControl::MouseMove(bool leftDown, int x, int y) { FireEvent(onMouseMove, *this, leftDown, x, y); }
void TControl::MouseUp(TMouseButton button, int x, int y) { FireEvent(onMouseUp, *this, button, x, y); }
void TControl::Click() { FireEvent(onClick, *this); }

// ------------------------------------------------------------- TWinControl

TWinControl::TWinControl() = default;

TWinControl::~TWinControl() {
  // The window goes first, while this is still a whole TWinControl its
  // messages can reach.
  native_.reset();
  hovered_ = nullptr;
  captured_ = nullptr;
  pressed_ = nullptr;
  // Children are not owned here. They are only detached, so that a child destroyed later does not
  // call Remove on a parent that is gone.
  for (TControl* child : children_) child->parent_ = nullptr;
  children_.clear();
}

// When the windows are made: a top-level control makes its window when it
// is shown; a windowed child makes its window as soon as its parent has
// one (when parented to it, or when the parent's own window is made), so
// the platform always finds the parent's window ready.
namespace {
// Native() makes the window on the way down, so each parent has its window before its children ask
// for theirs. If it cannot be made, the whole branch below is left alone.
void MakeNativeTree(TWinControl& control) {
  if (control.Native() == nullptr) return;
  const std::vector<TControl*> children = control.Controls();
  for (TControl* child : children) {
    if (child->IsWindowed() && IsChildOf(control, child)) MakeNativeTree(*static_cast<TWinControl*>(child));
  }
}
}  // namespace

void TWinControl::SetParent(TWinControl* parent) {
  if (dynamic_cast<TForm*>(this) != nullptr) return;  // forms are top-level
  TControl::SetParent(parent);
  if (parent != nullptr && parent->NativeIfMade() != nullptr) MakeNativeTree(*this);
}

// The base call stores the new state first, so a window made or notified afterwards already reads
// the right value from Visible(). onShow comes last because its handler may destroy the form, and
// nothing here touches the form after it.
void TWinControl::SetVisible(bool visible) {
  if (visible == Visible()) return;
  TControl::SetVisible(visible);
  if (visible && (Parent() == nullptr || Parent()->NativeIfMade() != nullptr)) MakeNativeTree(*this);
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Visible);
  if (visible) {
    if (auto* form = dynamic_cast<TForm*>(this)) FireEvent(form->onShow, *this);
  }
}

void TWinControl::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  TControl::SetEnabled(enabled);
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Enabled);
}

void TWinControl::SetColour(TColour colour) {
  if (colour == colour_) return;
  colour_ = colour;
  if (TNativeWindow* native = NativeIfMade()) {
    native->Changed(TChange::Colour);
    native->Invalidate({0, 0, ClientWidth(), ClientHeight()});
  }
}

void TWinControl::SetFont(const TFont& font) {
  if (font == font_) return;
  font_ = font;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Font);
}

void TWinControl::SetRoundRegion(int ellipse, int width, int height) {
  regionEllipse_ = ellipse;
  regionSize_ = ellipse > 0 ? TSize{width, height} : TSize{};
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Region);
}

void TWinControl::SetRegionClip(const TRect& clip, int ellipse) {
  // Every empty clip is stored as the same zero rectangle with ellipse 0, so they compare equal:
  // after a clip of width 0, another of height -5 changes nothing and sends no notice.
  const bool none = clip.width <= 0 || clip.height <= 0;
  const TRect newClip = none ? TRect{} : clip;
  const int newEllipse = none ? 0 : ellipse;
  if (newClip == regionClip_ && newEllipse == regionClipEllipse_) return;
  regionClip_ = newClip;
  regionClipEllipse_ = newEllipse;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Region);
}

// Tries once only. After a failure nativeFailed_ stays set and each later call returns null
// without asking the platform again. Code that must not create a window as a side effect uses
// NativeIfMade() instead.
TNativeWindow* TWinControl::Native() {
  if (native_ == nullptr && !nativeFailed_) {
    native_ = MakeNative();
    nativeFailed_ = native_ == nullptr;
  }
  return native_.get();
}

std::unique_ptr<TNativeWindow> TWinControl::MakeNative() { return Platform().CreateChildWindow(*this); }

void TWinControl::BoundsChanged() {
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Bounds);
}

// Does not look at an earlier parent; SetParent has to take the child out of the old list first,
// or it would stand in two.
void TWinControl::Insert(TControl* child) {
  child->parent_ = this;
  children_.push_back(child);
}

// Also called from the child's destructor, so it calls no method of the child. All three mouse
// pointers must be dropped here, as the dispatch methods rely on them being either null or a
// current child.
void TWinControl::Remove(TControl* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
  child->parent_ = nullptr;
  if (hovered_ == child) hovered_ = nullptr;
  if (pressed_ == child) pressed_ = nullptr;
  if (captured_ == child) {
    captured_ = nullptr;
    Platform().SetMouseCapture(*this, false);
  }
}

// The background fill covers the whole client area, while children outside the dirty rectangle are
// skipped. The loop walks the live list, so a Paint method must not add, remove or reorder
// children.
void TWinControl::PaintClient(TCanvas& canvas, const TRect& dirty) {
  canvas.FillRect({0, 0, ClientWidth(), ClientHeight()}, colour_);
  for (TControl* child : children_) {
    if (child->IsWindowed() || !child->Visible() || !Overlaps(child->BoundsRect(), dirty)) continue;
    child->Paint(canvas);
  }
}

// Walks from front to back. Enabled() is not asked, so a disabled control still covers those
// behind it: a press on it ends there and does not fall through.
TControl* TWinControl::ControlAt(int x, int y) const {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    TControl* child = *it;
    if (!child->IsWindowed() && child->Visible() && child->HitTest(x, y)) return child;
  }
  return nullptr;
}

namespace {
// Moves the hover to the control under the mouse, leaving the old one
// first. The hovered pointer is set before the calls, so a handler that
// destroys the new control clears it and it gets no MouseEnter.
void UpdateHover(TWinControl& parent, TControl*& hovered, int x, int y) {
  TControl* hit = parent.ControlAt(x, y);
  if (hit == hovered) return;
  TControl* old = hovered;
  hovered = hit;
  if (old != nullptr) old->MouseLeave();
  if (hit != nullptr && hovered == hit) hit->MouseEnter();
}
}  // namespace

void TWinControl::DispatchMouseMove(bool leftDown, int x, int y) {
  UpdateHover(*this, hovered_, x, y);
  // A captured control gets the moves even when the mouse is elsewhere, so its coordinates can be
  // negative: with Left() 100 and the mouse at x 90 it receives -10. The hover is still updated
  // from the real position.
  TControl* target = captured_ != nullptr ? captured_ : hovered_;
  if (target != nullptr && target->Enabled()) target->MouseMove(leftDown, x - target->Left(), y - target->Top());
}

void TWinControl::DispatchMouseDown(TMouseButton button, int x, int y) {
  TControl* hit = ControlAt(x, y);
  if (hit == nullptr || !hit->Enabled()) return;
  captured_ = hit;
  pressed_ = hit;
  if (button == TMouseButton::Left) Platform().SetMouseCapture(*this, true);
  // Removing the child clears captured_, so this check drops the press if the control went away or
  // lost the capture during the platform call.
  if (captured_ != hit) return;
  hit->MouseDown(button, x - hit->Left(), y - hit->Top());
}

void TWinControl::DispatchMouseUp(TMouseButton button, int x, int y) {
  TControl* target = captured_ != nullptr ? captured_ : ControlAt(x, y);
  if (captured_ != nullptr) {
    // Cleared before the platform is told, so anything that runs during the release already finds
    // no capture. The target is then looked up in the child list again before it is used.
    captured_ = nullptr;
    Platform().SetMouseCapture(*this, false);
  }
  if (target != nullptr && IsChildOf(*this, target)) {
    if (target->Enabled()) target->MouseUp(button, x - target->Left(), y - target->Top());
    // pressed_ is cleared when the target goes away, so the comparison
    // comes before any use of the pointer.
    const bool click = button == TMouseButton::Left && target == pressed_ && target->Enabled() &&
                       target->HitTest(x, y);
    // A click needs the left button, the same control as at the press, and the mouse still over
    // it; dragging off before the release cancels it. The press is forgotten before Click()
    // because that handler may destroy the control or start new mouse input.
    pressed_ = nullptr;
    if (click) target->Click();
  } else {
    pressed_ = nullptr;
  }
  // The mouse may have left the pressed control while it was captured.
  if (captured_ == nullptr) UpdateHover(*this, hovered_, x, y);
}

void TWinControl::DispatchMouseLeave() {
  if (captured_ != nullptr) return;  // a drag goes on outside the window
  TControl* old = hovered_;
  // Cleared before the call, so a handler that looks at Hovered() no longer finds the control
  // being left.
  hovered_ = nullptr;
  if (old != nullptr) old->MouseLeave();
}

TCursor TWinControl::CursorAt(int x, int y) const {
  const TControl* hit = ControlAt(x, y);
  return hit != nullptr ? hit->Cursor() : TCursor::Default;
}

// Only the topmost control counts: if it has no hint to show, the result is null even when a
// control behind it has one.
const TControl* TWinControl::HintControlAt(int x, int y) const {
  const TControl* hit = ControlAt(x, y);
  if (hit != nullptr && hit->ShowHint() && !hit->Hint().empty()) return hit;
  return nullptr;
}

void TWinControl::ClientResized(int oldWidth, int oldHeight) {
  // Children are placed before onResize fires, so the handler sees the new layout and can override
  // it.
  ApplyAnchors(oldWidth, oldHeight);
  if (auto* form = dynamic_cast<TForm*>(this)) FireEvent(form->onResize, *this);
}

// Works on differences. If the client width grows from 100 to 150, dw is 50: a child at left 10
// with width 80 becomes 130 wide when anchored left and right, moves to left 60 when anchored
// right only, and otherwise keeps its horizontal place. Top and bottom work alike.
void TWinControl::ApplyAnchors(int oldWidth, int oldHeight) {
  const int dw = ClientWidth() - oldWidth;
  const int dh = ClientHeight() - oldHeight;
  if (dw == 0 && dh == 0) return;
  // SetBounds on a windowed child runs that child's own ClientResized and may reach event handlers
  // that change the list. Hence the copy, and the membership test before each child is used.
  const std::vector<TControl*> children = children_;
  for (TControl* child : children) {
    if (!IsChildOf(*this, child)) continue;
    TRect r = child->BoundsRect();
    const uint8_t a = child->Anchors();
    if ((a & akRight) != 0) {
      if ((a & akLeft) != 0) {
        r.width += dw;
      } else {
        r.left += dw;
      }
    }
    if ((a & akBottom) != 0) {
      if ((a & akTop) != 0) {
        r.height += dh;
      } else {
        r.top += dh;
      }
    }
    // A shrinking parent can take away more than the child has: width 20 with dw -30 gives 0, not
    // -10.
    if (r.width < 0) r.width = 0;
    if (r.height < 0) r.height = 0;
    child->SetBounds(r);
  }
}

// ------------------------------------------------------------------ TLabel

void TLabel::SetCaption(std::u16string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Resize();
  // Needed besides Resize(), which does nothing without auto-size and causes no repaint when the
  // new text measures the same as the old.
  Invalidate();
}

void TLabel::SetFont(const TFont& font) {
  font_ = font;
  FontChanged();
}

// Changes made through FontForChange() go unnoticed by the label until this measures and repaints
// it.
void TLabel::FontChanged() {
  Resize();
  Invalidate();
}

void TLabel::SetTransparent(bool on) {
  if (on == transparent_) return;
  transparent_ = on;
  Invalidate();
}

void TLabel::SetColour(TColour colour) {
  if (colour == colour_) return;
  colour_ = colour;
  Invalidate();
}

void TLabel::SetAutoSize(bool on) {
  if (on == autoSize_) return;
  autoSize_ = on;
  Resize();
}

void TLabel::SetWordWrap(bool on) {
  if (on == format_.wordWrap) return;
  format_.wordWrap = on;
  Resize();
  Invalidate();
}

void TLabel::SetMaxWidth(int width) {
  if (width == maxWidth_) return;
  maxWidth_ = width;
  // Without auto-size the limit is only stored; it takes effect when SetAutoSize(true) measures
  // the label.
  Resize();
}

void TLabel::SetAlignment(TAlignment alignment) {
  format_.alignment = alignment;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout layout) {
  format_.layout = layout;
  Invalidate();
}

void TLabel::SetRightToLeft(bool on) {
  format_.rightToLeft = on;
  Invalidate();
}

void TLabel::Paint(TCanvas& canvas) {
  if (!transparent_) canvas.FillRect(BoundsRect(), colour_);
  canvas.DrawText(caption_, BoundsRect(), font_, format_);
}

// Left and top stay put, so the label grows to the right and downwards. Without wrap, a limit just
// cuts the width: text 180 wide with a limit of 120 gives 120. With wrap, a limit of 200 and text
// measured at 150 gives 150, while without a limit the current width is kept and only the height
// follows.
void TLabel::Resize() {
  if (!autoSize_) return;
  TRect r = BoundsRect();
  if (!format_.wordWrap) {
    const TSize size = Platform().MeasureText(caption_, font_, 0);
    r.width = maxWidth_ > 0 ? std::min(size.width, maxWidth_) : size.width;
    r.height = size.height;
  } else {
    const int wrapWidth = maxWidth_ > 0 ? maxWidth_ : Width();
    const TSize size = Platform().MeasureText(caption_, font_, wrapWidth);
    if (maxWidth_ > 0) r.width = size.width;
    r.height = size.height;
  }
  SetBounds(r);
}

// ------------------------------------------------------------------ TImage

bool TImage::LoadPicture(const std::string& name) {
  std::shared_ptr<TPicture> picture = Platform().LoadPicture(name);
  if (picture == nullptr) return false;
  // The new picture replaces the old one only after it loaded. The control's bounds do not follow
  // the picture's size.
  picture_ = std::move(picture);
  Invalidate();
  return true;
}

const std::string& TImage::PictureName() const {
  // The method returns a reference, so the empty name must outlive the call.
  static const std::string none;
  return picture_ != nullptr ? picture_->Name() : none;
}

void TImage::SetStretch(bool on) {
  if (on == stretch_) return;
  stretch_ = on;
  Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
  if (picture_ != nullptr) canvas.DrawPicture(*picture_, BoundsRect(), stretch_);
}

// ------------------------------------------------------------------ TShape

void TShape::SetShape(TShapeType shape) {
  shape_ = shape;
  Invalidate();
}

void TShape::SetPenWidth(int width) {
  // Negative widths become 0, which Paint and HitTest take as no outline.
  penWidth_ = std::max(0, width);
  Invalidate();
}

void TShape::SetPenColour(TColour colour) {
  penColour_ = colour;
  Invalidate();
}

void TShape::SetBrushClear(bool clear) {
  brushClear_ = clear;
  Invalidate();
}

void TShape::SetBrushColour(TColour colour) {
  brushColour_ = colour;
  brushClear_ = false;
  Invalidate();
}

void TShape::SetRoundEllipse(int ellipse) {
  roundEllipse_ = ellipse;
  Invalidate();
}

void TShape::Paint(TCanvas& canvas) {
  const TRect& r = BoundsRect();
  if (shape_ == TShapeType::RoundRect) {
    canvas.RoundRect(r, roundEllipse_, !brushClear_, brushColour_, penWidth_, penColour_);
    return;
  }
  // The fill comes first so that it cannot cover the pen.
  if (!brushClear_) canvas.FillRect(r, brushColour_);
  if (penWidth_ > 0) canvas.FrameRect(r, penWidth_, penColour_);
}

bool TShape::HitTest(int x, int y) const {
  const TRect& r = BoundsRect();
  if (!r.Contains(x, y)) return false;
  if (!brushClear_) return true;
  if (penWidth_ <= 0) return false;
  // What the pen encloses lets the mouse through to controls behind. A 100 by 50 shape at (0, 0)
  // with pen 3 has the inner rectangle 3, 3, 94, 44, so (2, 20) hits and (50, 20) does not.
  // Rounded corners are not considered.
  const TRect inner{r.left + penWidth_, r.top + penWidth_, r.width - 2 * penWidth_, r.height - 2 * penWidth_};
  return !inner.Contains(x, y);
}

// ------------------------------------------------------------------ TTimer

TTimer::~TTimer() {
  // The platform was given a reference to this timer, so it must stop before the object goes away.
  if (id_ != 0) Platform().StopTimer(id_);
}

void TTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  if (enabled_) Restart();
}

// An enabled timer with interval 0 stays enabled but idle until it gets
// an interval; one the platform cannot start reports itself disabled.
void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  Restart();
}

// The old platform timer is stopped before a new one starts, so one object never has two running.
// id_ is 0 whenever none runs, and a new interval counts from its beginning.
void TTimer::Restart() {
  if (id_ != 0) {
    Platform().StopTimer(id_);
    id_ = 0;
  }
  if (!enabled_ || interval_ == 0) return;
  id_ = Platform().StartTimer(*this, interval_);
  if (id_ == 0) enabled_ = false;
}

void TTimer::Fire() {
  // The test keeps a tick that arrives after the timer was disabled from reaching the handler.
  if (enabled_) FireEvent(onTimer, *this);
}

}  // namespace d2
