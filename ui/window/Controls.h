// The window layer's controls: the small class library the skinned
// controls and the windows are built on. Windowless controls (labels,
// images, shapes, drag handles) live in a windowed parent, which paints
// them in z-order and hands them the mouse; windowed controls (forms,
// frames, combo and list boxes, tree views) have a platform window each.
//
// Everything here is portable: the platform (TPlatform, Platform.h) makes
// the windows, measures text, loads pictures and runs the message loop.
// Threading: one thread, the user-interface thread, touches controls.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/window/Graphics.h"

namespace d2 {

class TWinControl;
class TForm;
class TNativeWindow;

enum TAnchor : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr uint8_t kAnchorsDefault = akLeft | akTop;
constexpr uint8_t kAnchorsAll = akLeft | akTop | akRight | akBottom;

enum class TCursor : uint8_t { Default, Hand, SizeWE, SizeNS, SizeNWSE, SizeNESW };

enum class TMouseButton : uint8_t { Left, Right, Middle };

class TControl;
using TNotifyEvent = std::function<void(TControl& sender)>;
using TMouseEvent = std::function<void(TControl& sender, TMouseButton button, int x, int y)>;
using TMouseMoveEvent = std::function<void(TControl& sender, bool leftDown, int x, int y)>;

// A control. Windowless unless it is a TWinControl. The position is in the
// parent's client coordinates (a form's in screen coordinates).
class TControl {
 public:
  TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl();

  TWinControl* Parent() const { return parent_; }
  // Appends the control at the front of the new parent's z-order.
  virtual void SetParent(TWinControl* parent);
  // The form this control lies on (itself for a form), or null.
  TForm* ParentForm() const;

  int Left() const { return bounds_.left; }
  int Top() const { return bounds_.top; }
  int Width() const { return bounds_.width; }
  int Height() const { return bounds_.height; }
  const TRect& BoundsRect() const { return bounds_; }
  // Virtual so that a compound control can pass each on to its parts.
  virtual void SetLeft(int left) { SetBounds({left, bounds_.top, bounds_.width, bounds_.height}); }
  virtual void SetTop(int top) { SetBounds({bounds_.left, top, bounds_.width, bounds_.height}); }
  virtual void SetWidth(int width) { SetBounds({bounds_.left, bounds_.top, width, bounds_.height}); }
  virtual void SetHeight(int height) { SetBounds({bounds_.left, bounds_.top, bounds_.width, height}); }
  virtual void SetBounds(const TRect& bounds);

  uint8_t Anchors() const { return anchors_; }
  virtual void SetAnchors(uint8_t anchors) { anchors_ = anchors; }
  // Anchored to all sides of the parent's client area, covering it.
  void AlignToClient();

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible itself and every parent up to a visible form.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  TCursor Cursor() const { return cursor_; }
  virtual void SetCursor(TCursor cursor) { cursor_ = cursor; }

  const std::u16string& Hint() const { return hint_; }
  virtual void SetHint(std::u16string hint) { hint_ = std::move(hint); }
  bool ShowHint() const { return showHint_; }
  virtual void SetShowHint(bool show) { showHint_ = show; }

  // Events; an empty function is "not set".
  TNotifyEvent onClick;
  TNotifyEvent onMouseEnter;
  TNotifyEvent onMouseLeave;
  TMouseEvent onMouseDown;
  TMouseEvent onMouseUp;
  TMouseMoveEvent onMouseMove;

  // Raises the control to the front of its parent's z-order.
  virtual void BringToFront();
  void SendToBack();
  // Asks the parent to repaint the control's rectangle.
  void Invalidate();

  // A windowless control paints itself on its parent's canvas, at its own
  // rectangle (client coordinates of the parent).
  virtual void Paint(TCanvas& canvas);
  virtual bool IsWindowed() const { return false; }
  // Whether the mouse at (x, y) of the parent hits this control.
  virtual bool HitTest(int x, int y) const { return bounds_.Contains(x, y); }

  // Mouse entry points, called by the parent's dispatch; x and y are this
  // control's own coordinates. The defaults fire the events.
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void MouseDown(TMouseButton button, int x, int y);
  virtual void MouseMove(bool leftDown, int x, int y);
  virtual void MouseUp(TMouseButton button, int x, int y);
  virtual void Click();

 protected:
  // Called after the bounds changed (windowed controls move their window).
  virtual void BoundsChanged() {}

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  TRect bounds_;
  uint8_t anchors_ = kAnchorsDefault;
  bool visible_ = true;
  bool enabled_ = true;
  bool showHint_ = false;
  TCursor cursor_ = TCursor::Default;
  std::u16string hint_;
};

// A control with a platform window, and a parent of other controls. Used
// as is for a plain child window (a panel or frame).
class TWinControl : public TControl {
 public:
  TWinControl();
  ~TWinControl() override;

  bool IsWindowed() const override { return true; }
  void SetParent(TWinControl* parent) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;

  // The children, back to front.
  const std::vector<TControl*>& Controls() const { return children_; }

  TColour Colour() const { return colour_; }
  void SetColour(TColour colour);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  bool DoubleBuffered() const { return doubleBuffered_; }
  void SetDoubleBuffered(bool on) { doubleBuffered_ = on; }

  // The client area's size (the whole control for borderless windows).
  virtual int ClientWidth() const { return Width(); }
  virtual int ClientHeight() const { return Height(); }

  // Window region: a rounded rectangle (0, 0, width, height) with corner
  // ellipse w x w; 0 removes the region.
  void SetRoundRegion(int ellipse, int width, int height);
  int RegionEllipse() const { return regionEllipse_; }
  // Cuts the region down to a second rounded rectangle (client
  // coordinates, corner ellipse w x w); an empty rectangle cuts nothing.
  void SetRegionClip(const TRect& clip, int ellipse);
  const TRect& RegionClip() const { return regionClip_; }
  int RegionClipEllipse() const { return regionClipEllipse_; }
  TSize RegionSize() const { return regionSize_; }

  // The platform window, made on first need; null when it cannot be made.
  TNativeWindow* Native();
  TNativeWindow* NativeIfMade() const { return native_.get(); }

  // Painting and mouse dispatch for the windowless children, called by the
  // platform window. Coordinates are client coordinates.
  void PaintClient(TCanvas& canvas, const TRect& dirty);
  void DispatchMouseMove(bool leftDown, int x, int y);
  void DispatchMouseDown(TMouseButton button, int x, int y);
  void DispatchMouseUp(TMouseButton button, int x, int y);
  void DispatchMouseLeave();
  // The cursor and hint at a client point.
  TCursor CursorAt(int x, int y) const;
  const TControl* HintControlAt(int x, int y) const;
  // The topmost visible windowless child at a client point, or null.
  TControl* ControlAt(int x, int y) const;
  TControl* Hovered() const { return hovered_; }
  TControl* Captured() const { return captured_; }

  // Called by the platform when the client area was resized by the user or
  // the system; applies the anchors of the children.
  void ClientResized(int oldWidth, int oldHeight);

 protected:
  void BoundsChanged() override;
  // Made by the platform (TPlatform::CreateWindowFor).
  virtual std::unique_ptr<TNativeWindow> MakeNative();

 private:
  friend class TControl;
  void Insert(TControl* child);
  void Remove(TControl* child);
  void ApplyAnchors(int oldWidth, int oldHeight);

  std::vector<TControl*> children_;
  std::unique_ptr<TNativeWindow> native_;
  bool nativeFailed_ = false;
  TColour colour_ = 0xF0F0F0;
  TFont font_;
  bool doubleBuffered_ = true;
  int regionEllipse_ = 0;
  TSize regionSize_;
  TRect regionClip_;
  int regionClipEllipse_ = 0;
  TControl* hovered_ = nullptr;
  TControl* captured_ = nullptr;
  TControl* pressed_ = nullptr;
};

// A label: text in a rectangle. Transparent ones let the parent show
// through. With auto-size the label takes the size of its text (with word
// wrap only its height, and its width up to the width limit).
class TLabel : public TControl {
 public:
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TFont& FontForChange() { return font_; }  // call FontChanged() after
  void FontChanged();

  bool Transparent() const { return transparent_; }
  void SetTransparent(bool on);
  TColour Colour() const { return colour_; }
  void SetColour(TColour colour);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool on);
  bool WordWrap() const { return format_.wordWrap; }
  void SetWordWrap(bool on);
  // 0 is no limit.
  int MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int width);
  TAlignment Alignment() const { return format_.alignment; }
  void SetAlignment(TAlignment alignment);
  TTextLayout Layout() const { return format_.layout; }
  void SetLayout(TTextLayout layout);
  bool RightToLeft() const { return format_.rightToLeft; }
  void SetRightToLeft(bool on);

  void Paint(TCanvas& canvas) override;

 private:
  void Resize();
  std::u16string caption_;
  TFont font_;
  TTextFormat format_;
  bool transparent_ = false;
  TColour colour_ = 0xF0F0F0;
  bool autoSize_ = true;
  int maxWidth_ = 0;
};

// An image showing one picture, unscaled at its top-left corner or
// stretched to its rectangle.
class TImage : public TControl {
 public:
  // Loads the named picture resource; false (image unchanged) when it
  // cannot be loaded.
  bool LoadPicture(const std::string& name);
  const std::string& PictureName() const;
  const std::shared_ptr<TPicture>& Picture() const { return picture_; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool on);
  void Paint(TCanvas& canvas) override;

 private:
  std::shared_ptr<TPicture> picture_;
  bool stretch_ = false;
};

enum class TShapeType : uint8_t { Rectangle, RoundRect };

// A rectangle or rounded rectangle with a pen and an optional fill.
class TShape : public TControl {
 public:
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType shape);
  int PenWidth() const { return penWidth_; }
  void SetPenWidth(int width);
  TColour PenColour() const { return penColour_; }
  void SetPenColour(TColour colour);
  bool BrushClear() const { return brushClear_; }
  void SetBrushClear(bool clear);
  TColour BrushColour() const { return brushColour_; }
  // Also makes the brush solid.
  void SetBrushColour(TColour colour);
  // The corner ellipse of a rounded rectangle.
  int RoundEllipse() const { return roundEllipse_; }
  void SetRoundEllipse(int ellipse);
  void Paint(TCanvas& canvas) override;
  // A shape with a clear brush is hit only on its pen.
  bool HitTest(int x, int y) const override;

 private:
  TShapeType shape_ = TShapeType::Rectangle;
  int penWidth_ = 1;
  TColour penColour_ = kColourBlack;
  bool brushClear_ = false;
  TColour brushColour_ = kColourWhite;
  int roundEllipse_ = 12;
};

// Repeats its event every interval milliseconds while enabled.
class TTimer {
 public:
  TTimer() = default;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer();
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  std::function<void(TTimer&)> onTimer;
  // Called by the platform.
  void Fire();

 private:
  void Restart();
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  uintptr_t id_ = 0;
};

}  // namespace d2
