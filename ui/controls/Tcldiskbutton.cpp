/*
 * Builds a button from a frame, a caption and the base's surface label, stacked in that order from
 * the bottom. CreateParts makes them, and SetUp, run by SetParent, copies the colour and pen
 * fields into them and replaces the caption text, so SetCaption belongs after SetParent.
 * ForEachPart hands frame and caption to the base, which moves, shows and parents them along with
 * the button.
 */
#include "ui/controls/Tcldiskbutton.h"

namespace d2 {

bool TclDiskButton::CreateParts() {
  if (!TclCustomButton::CreateParts()) return false;
  frame_ = std::make_unique<TclRectangle>();
  caption_ = std::make_unique<TLabel>();
  caption_->SetTransparent(true);
  return true;
}

void TclDiskButton::ForEachPart(const std::function<void(TControl&)>& visit) {
  TclCustomButton::ForEachPart(visit);
  if (frame_) visit(*frame_);
  if (caption_) visit(*caption_);
}

void TclDiskButton::SetUp() {
  TclCustomButton::SetUp();
  if (frame_) {
    frame_->SetShape(TShapeType::Rectangle);
    // The frame has a clear brush, so only its outline is drawn.
    frame_->SetBrushClear(true);
    frame_->SetPenWidth(framePenWidth);
    frame_->SetPenColour(frameColour);
  }
  if (caption_) {
    caption_->SetTransparent(true);
    caption_->SetCaption(u" ");
    caption_->SetAutoSize(false);
    caption_->SetAlignment(TAlignment::Center);
    caption_->SetLayout(TTextLayout::Center);
    caption_->SetWordWrap(true);
    // Repeats the placing already done by the base SetUp, now with auto-size off.
    caption_->SetBounds(BoundsRect());
    caption_->FontForChange().colour = textColour;
    caption_->FontChanged();
  }
}

// The only state with a look of its own here: hot and disabled use the base versions, which change
// nothing, so the colours last applied remain.
bool TclDiskButton::ShowNormal() {
  if (caption_) {
    caption_->FontForChange().colour = textColour;
    caption_->FontChanged();
  }
  if (frame_) frame_->SetPenColour(frameColour);
  return true;
}

void TclDiskButton::SetFontCharset(uint8_t charset) {
  // Before CreateParts there is no label and the setting is dropped, not kept for later; the other
  // font setters do the same.
  if (!caption_) return;
  caption_->FontForChange().charset = charset;
  caption_->FontChanged();
}

void TclDiskButton::SetFontName(const std::u16string& name) {
  if (!caption_) return;
  caption_->FontForChange().name = name;
  caption_->FontChanged();
}

void TclDiskButton::SetFontHeight(int height) {
  if (!caption_) return;
  caption_->FontForChange().height = height;
  caption_->FontChanged();
}

void TclDiskButton::SetFontSize(int points) {
  if (!caption_) return;
  caption_->FontForChange().SetSize(points);
  caption_->FontChanged();
}

void TclDiskButton::SetFontStyle(uint8_t style) {
  if (!caption_) return;
  caption_->FontForChange().style = style;
  caption_->FontChanged();
}

void TclDiskButton::SetCaption(const std::u16string& text) {
  if (caption_) caption_->SetCaption(text);
}

void TclDiskButton::BringToFront() {
  // Raised from the lowest up; another order would put the frame over the caption or cover the
  // surface that receives the mouse.
  if (frame_) frame_->BringToFront();
  if (caption_) caption_->BringToFront();
  TclCustomButton::BringToFront();
}

}  // namespace d2
