// A button: a transparent surface label on top of its other parts takes
// the mouse; enter/leave light the button, a click fires its event.
#pragma once
#include <memory>

#include "ui/controls/Tclcustomcontrol.h"

namespace d2 {

class TclCustomButton : public TclCustomControl {
 public:
  TclCustomButton() = default;
  ~TclCustomButton() override;

  // Parent-following: each reaches every part.
  void SetParent(TWinControl* parent) override;
  void SetAnchors(uint8_t anchors) override;
  void SetVisible(bool visible) override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  void SetHeight(int height) override;
  void SetWidth(int width) override;
  void SetBounds(const TRect& bounds) override;
  void SetEnabled(bool enabled) override;
  void SetCursor(TCursor cursor) override;
  void SetShowHint(bool show) override;
  void SetHint(std::u16string hint) override;
  // Read from the surface label.
  int GetTop() const override;
  int GetLeft() const override;
  int GetHeight() const override;
  int GetWidth() const override;
  bool GetEnabled() const override;
  TCursor GetCursor() const override;
  bool GetShowHint() const override;
  std::u16string GetHint() const override;
  void SetOnClick(TNotifyEvent event) override;
  void BringToFront() override;
  // The button itself never takes the mouse: it lies under its parts and
  // the surface label receives the mouse for it.
  bool HitTest(int, int) const override { return false; }

  void MouseEnter() override;
  void MouseLeave() override;
  virtual void SetUp();
  virtual void UpdateCursor();
  virtual bool ShowNormal() { return true; }
  virtual bool ShowDisabled() { return true; }
  virtual bool ShowHot() { return true; }
  virtual void RefreshState();
  void Click() override;
  // Must be called once after construction; false means the button cannot
  // be used.
  virtual bool CreateParts();
  virtual void SetFontCharset(uint8_t) {}
  virtual void SetFontName(const std::u16string&) {}
  virtual void SetFontHeight(int) {}
  virtual void SetFontSize(int) {}
  virtual void SetFontStyle(uint8_t) {}
  virtual void SetCaption(const std::u16string&) {}

  TNotifyEvent onHover;
  bool Hot() const { return hot_; }
  TCursor ButtonCursor() const { return buttonCursor_; }
  TLabel* Surface() const { return surface_.get(); }

 protected:
  // Every part but the surface label, the lowest first; the
  // parent-following rule walks them.
  virtual void ForEachPart(const std::function<void(TControl&)>& visit);
  // Where a part lies when the button lies at bounds: the button's own
  // rectangle unless a class places a part elsewhere.
  virtual TRect PartBounds(const TControl& part, const TRect& bounds) const;
  // The surface label and every part to the button's rectangle.
  void PlaceParts();
  bool hot_ = false;
  TCursor buttonCursor_ = TCursor::Hand;
  std::unique_ptr<TLabel> surface_;
};

}  // namespace d2
