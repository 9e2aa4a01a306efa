/*
 * Adds one caption label to the base button and expresses the normal, hot and disabled states as
 * font colours. Because ForEachPart reports the label, the base class parents, anchors, shows and
 * places it together with the surface. CreateParts makes the label, and SetUp gives it its first
 * text, colour and layout, so captions are to be set after SetParent. The font setters do nothing
 * before the label exists.
 */
#include "ui/controls/Tclcustomcaptionbutton.h"

namespace d2 {

bool TclCustomCaptionButton::CreateParts() {
  if (!TclCustomButton::CreateParts()) return false;
  caption_ = std::make_unique<TLabel>();
  caption_->SetTransparent(true);
  return true;
}

void TclCustomCaptionButton::ForEachPart(const std::function<void(TControl&)>& visit) {
  TclCustomButton::ForEachPart(visit);
  if (caption_) visit(*caption_);
}

void TclCustomCaptionButton::SetUp() {
  TclCustomButton::SetUp();
  if (!caption_) return;
  caption_->SetCaption(u"");
  TFont& font = caption_->FontForChange();
  // The colour fields are read here and in the Show methods; a later change to one appears only
  // when its state is next shown.
  font.colour = captionNormal;
  caption_->FontChanged();
  LayoutCaption();
}

void TclCustomCaptionButton::LayoutCaption() {
  if (!caption_) return;
  caption_->SetAutoSize(false);
  caption_->SetAlignment(TAlignment::Center);
  caption_->SetLayout(TTextLayout::Center);
  caption_->SetWordWrap(true);
  // Takes the whole button rectangle without asking PartBounds, so a class that places the caption
  // elsewhere has to override this method as well.
  caption_->SetBounds(BoundsRect());
}

// Edits the font in place and then reports it through FontChanged, the same pair the font setters
// use. The Show methods ignore the result and answer true even without a label.
static bool SetCaptionColour(TLabel* caption, TColour colour) {
  if (!caption) return false;
  TFont& font = caption->FontForChange();
  font.colour = colour;
  caption->FontChanged();
  return true;
}

bool TclCustomCaptionButton::ShowNormal() {
  SetCaptionColour(caption_.get(), captionNormal);
  return true;
}

bool TclCustomCaptionButton::ShowDisabled() {
  SetCaptionColour(caption_.get(), captionDisabled);
  return true;
}

bool TclCustomCaptionButton::ShowHot() {
  SetCaptionColour(caption_.get(), captionHot);
  return true;
}

void TclCustomCaptionButton::SetFontCharset(uint8_t charset) {
  if (!caption_) return;
  caption_->FontForChange().charset = charset;
  caption_->FontChanged();
}

void TclCustomCaptionButton::SetFontName(const std::u16string& name) {
  if (!caption_) return;
  caption_->FontForChange().name = name;
  caption_->FontChanged();
}

void TclCustomCaptionButton::SetFontHeight(int height) {
  if (!caption_) return;
  caption_->FontForChange().height = height;
  caption_->FontChanged();
}

void TclCustomCaptionButton::SetFontSize(int points) {
  if (!caption_) return;
  caption_->FontForChange().SetSize(points);
  caption_->FontChanged();
}

void TclCustomCaptionButton::SetFontStyle(uint8_t style) {
  if (!caption_) return;
  caption_->FontForChange().style = style;
  caption_->FontChanged();
}

void TclCustomCaptionButton::SetCaption(const std::u16string& text) {
  if (caption_) caption_->SetCaption(text);
}

void TclCustomCaptionButton::BringToFront() {
  if (caption_) caption_->BringToFront();
  // The base raises the surface last, so the caption stays beneath the label that takes the mouse.
  TclCustomButton::BringToFront();
}

}  // namespace d2
