// The base of the skinned controls: a windowless control whose property
// setters are virtual, so a compound control (a button made of a surface
// label over pictures or a box) can pass each on to its parts.
#pragma once
#include <string>

#include "ui/window/Controls.h"

namespace d2 {

class TclCustomControl : public TControl {
 public:
  // SetParent, SetAnchors, SetVisible, SetTop, SetLeft, SetHeight, SetWidth,
  // SetEnabled, SetCursor, SetShowHint, SetHint are TControl's virtuals.
  virtual bool GetVisible() const { return Visible(); }
  virtual int GetTop() const { return Top(); }
  virtual int GetLeft() const { return Left(); }
  virtual int GetHeight() const { return Height(); }
  virtual int GetWidth() const { return Width(); }
  virtual bool GetEnabled() const { return Enabled(); }
  virtual TCursor GetCursor() const { return Cursor(); }
  virtual bool GetShowHint() const { return ShowHint(); }
  virtual std::u16string GetHint() const { return Hint(); }
  virtual const TNotifyEvent& GetOnClick() const { return onClick; }
  virtual void SetOnClick(TNotifyEvent event) { onClick = std::move(event); }
  // Does nothing here; compound controls raise their parts.
  void BringToFront() override {}
};

}  // namespace d2
