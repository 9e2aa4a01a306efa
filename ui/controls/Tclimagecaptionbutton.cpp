/*
 * Lays a text label over an image button and keeps its place, colour and font in step with the
 * button. The base class builds the picture parts and switches the state pictures; each override
 * here calls it first and touches the label only when that succeeded. CreateParts has to run
 * before the rest: without a label the caption and font setters return without effect.
 * StyleImageCaptionButton then fills pictures, colours and size from one of two constant tables.
 */
#include "ui/controls/Tclimagecaptionbutton.h"

namespace d2 {

bool TclImageCaptionButton::CreateParts() {
  if (!TclImageButton::CreateParts()) return false;
  caption_ = std::make_unique<TLabel>();
  caption_->SetTransparent(true);
  return true;
}

void TclImageCaptionButton::ForEachPart(const std::function<void(TControl&)>& visit) {
  TclImageButton::ForEachPart(visit);
  if (caption_) visit(*caption_);
}

// The caption sits at the button's corner plus the offsets; its size is
// the button's only when it fills the button, its own (auto-size) else.
TRect TclImageCaptionButton::PartBounds(const TControl& part, const TRect& bounds) const {
  // Parts other than the label cover the whole button.
  if (&part != caption_.get()) return bounds;
  // With bounds at 100, 50 and sized 101 x 31, offsets left 5 and top 3 and a 40 x 16 label, this
  // gives 105, 53, 40 x 16. In fill mode the place is the same but the size becomes 101 x 31.
  const TRect at{bounds.left + captionLeft, bounds.top + captionTop, part.Width(), part.Height()};
  if (!captionFillsButton) return at;
  return {at.left, at.top, bounds.width, bounds.height};
}

void TclImageCaptionButton::SetUp() {
  if (caption_) {
    caption_->SetTransparent(true);
    if (captionFillsButton) {
      // The label takes the button's full size in this mode, so an offset left over would push it
      // past the right and bottom edges.
      captionTop = 0;
      captionLeft = 0;
      // This replaces the text the label had, so a caption has to be set after SetUp, not before.
      caption_->SetCaption(u" ");
      caption_->SetAutoSize(false);
      caption_->SetAlignment(TAlignment::Center);
      caption_->SetLayout(TTextLayout::Center);
      caption_->SetWordWrap(true);
    } else {
      caption_->SetAutoSize(true);
    }
  }
  TclImageButton::SetUp();
}

void TclImageCaptionButton::SetTop(int top) { TclImageButton::SetTop(top); }
void TclImageCaptionButton::SetLeft(int left) { TclImageButton::SetLeft(left); }
void TclImageCaptionButton::SetHeight(int height) { TclImageButton::SetHeight(height); }
void TclImageCaptionButton::SetWidth(int width) { TclImageButton::SetWidth(width); }
void TclImageCaptionButton::SetBounds(const TRect& bounds) { TclImageButton::SetBounds(bounds); }

// The font is edited in place, so each edit is followed by FontChanged to let the label know; the
// font setters below work in the same pair.
static void SetCaptionColour(TLabel* caption, TColour colour) {
  if (!caption) return;
  caption->FontForChange().colour = colour;
  caption->FontChanged();
}

bool TclImageCaptionButton::ShowNormal() {
  // When the base refuses the state, the caption keeps the colour it had, so text and picture do
  // not drift apart.
  if (!TclImageButton::ShowNormal()) return false;
  SetCaptionColour(caption_.get(), captionNormal);
  return true;
}

bool TclImageCaptionButton::ShowDisabled() {
  if (!TclImageButton::ShowDisabled()) return false;
  SetCaptionColour(caption_.get(), captionDisabled);
  return true;
}

bool TclImageCaptionButton::ShowHot() {
  if (!TclImageButton::ShowHot()) return false;
  SetCaptionColour(caption_.get(), captionHot);
  return true;
}

bool TclImageCaptionButton::ShowPressed() {
  if (!TclImageButton::ShowPressed()) return false;
  SetCaptionColour(caption_.get(), captionPressed);
  return true;
}

void TclImageCaptionButton::SetCaption(const std::u16string& text) {
  if (!caption_) return;
  caption_->SetCaption(text);
  // New text can resize an auto-sized label, and PartBounds reads the label's size, so the parts
  // are placed again.
  PlaceParts();
}

void TclImageCaptionButton::SetFontCharset(uint8_t charset) {
  if (!caption_) return;
  caption_->FontForChange().charset = charset;
  caption_->FontChanged();
}

void TclImageCaptionButton::SetFontName(const std::u16string& name) {
  if (!caption_) return;
  caption_->FontForChange().name = name;
  caption_->FontChanged();
}

void TclImageCaptionButton::SetFontHeight(int height) {
  if (!caption_) return;
  caption_->FontForChange().height = height;
  caption_->FontChanged();
}

void TclImageCaptionButton::SetFontSize(int points) {
  if (!caption_) return;
  caption_->FontForChange().SetSize(points);
  caption_->FontChanged();
}

void TclImageCaptionButton::SetFontStyle(uint8_t style) {
  if (!caption_) return;
  caption_->FontForChange().style = style;
  caption_->FontChanged();
}

void TclImageCaptionButton::BringToFront() {
  // Each call raises its part over the one before, so the order matters: picture lowest, caption
  // over it, surface on top.
  if (image_) image_->BringToFront();
  if (caption_) caption_->BringToFront();
  if (surface_) surface_->BringToFront();
}

namespace {

struct ImageCaptionStyle {
  const char* normal;
  const char* hot;
  TColour captionNormal;
  TColour captionDisabled;
  TColour captionHot;
  TColour captionPressed;
  int width;
  int height;
  int captionHeight;
};

constexpr ImageCaptionStyle kBigButton{"IMG_BIG_BTN_NORMAL", "IMG_BIG_BTN_HOT", kColourWhite, 0x808080, 0x8CC63F,
                                       0x8CC63F, 101, 31, 19};
constexpr ImageCaptionStyle kSmallButton{
    "IMG_SMALL_BTN_NORMAL", "IMG_SMALL_BTN_HOT", kColourWhite, kColourWhite, 0x8CC63F, 0x8CC63F, 68, 21, 16};

}  // namespace

void StyleImageCaptionButton(TclImageCaptionButton& button, TclImageButtonKind kind) {
  const ImageCaptionStyle& style = kind == TclImageButtonKind::Big ? kBigButton : kSmallButton;
  button.pictureNormal = style.normal;
  // Two pictures serve four states: disabled borrows the normal one and pressed the hot one. On
  // the big button a disabled state therefore shows only in the caption's grey.
  button.pictureDisabled = style.normal;
  button.pictureHot = style.hot;
  button.picturePressed = style.hot;
  button.captionNormal = style.captionNormal;
  button.captionDisabled = style.captionDisabled;
  button.captionHot = style.captionHot;
  button.captionPressed = style.captionPressed;
  button.SetWidth(style.width);
  button.SetHeight(style.height);
  button.SetFontHeight(style.captionHeight);
  button.SetCursor(TCursor::Hand);
  button.SetEnabled(true);
  button.BringToFront();
}

}  // namespace d2
