/*
 * Puts a rectangle behind a caption button and recolours it as the button's state changes.
 * CreateParts makes the box, and the methods that touch it skip it while it is null. The state
 * methods run the base class first, while ForEachPart and BringToFront take the box first to keep
 * it under the caption.
 */
#include "ui/controls/Tclboxcaptionbutton.h"

namespace d2 {

bool TclBoxCaptionButton::CreateParts() {
  if (!TclCustomCaptionButton::CreateParts()) return false;
  box_ = std::make_unique<TclRectangle>();
  return true;
}

// The box lies under the caption.
void TclBoxCaptionButton::ForEachPart(const std::function<void(TControl&)>& visit) {
  if (box_) visit(*box_);
  TclCustomCaptionButton::ForEachPart(visit);
}

void TclBoxCaptionButton::SetUp() {
  TclCustomCaptionButton::SetUp();
  if (!box_) return;
  // The pen width is applied only here, so a later change to framePenWidth needs another SetUp;
  // the colours are read again at each state change.
  box_->SetPenWidth(framePenWidth);
  box_->SetPenColour(frameNormal);
  box_->SetBrushColour(fillNormal);
}

static void PaintBox(TclRectangle* box, TColour frame, TColour fill) {
  if (!box) return;
  box->SetPenColour(frame);
  box->SetBrushColour(fill);
}

bool TclBoxCaptionButton::ShowNormal() {
  TclCustomCaptionButton::ShowNormal();
  PaintBox(box_.get(), frameNormal, fillNormal);
  return true;
}

bool TclBoxCaptionButton::ShowDisabled() {
  TclCustomCaptionButton::ShowDisabled();
  PaintBox(box_.get(), frameDisabled, fillDisabled);
  return true;
}

bool TclBoxCaptionButton::ShowHot() {
  TclCustomCaptionButton::ShowHot();
  PaintBox(box_.get(), frameHot, fillHot);
  return true;
}

// The parent-following rule already takes the box along.
void TclBoxCaptionButton::SetTop(int top) { TclCustomCaptionButton::SetTop(top); }

void TclBoxCaptionButton::SetLeft(int left) { TclCustomCaptionButton::SetLeft(left); }

void TclBoxCaptionButton::SetRounded(int flag) {
  if (box_) box_->SetShape(flag != 0 ? TShapeType::RoundRect : TShapeType::Rectangle);
}

void TclBoxCaptionButton::BringToFront() {
  if (box_) box_->BringToFront();
  TclCustomCaptionButton::BringToFront();
}

}  // namespace d2
