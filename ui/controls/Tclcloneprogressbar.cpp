/*
 * Draws a progress bar from an outline, a fill and a percent label. CreateParts must come before
 * SetUp, which styles the parts. Position and size calls go on to the outline and fill but not to
 * the label, which has to be placed separately. The fill's width shows the progress, so only
 * SetPosition derives it, from the outline's width.
 */
#include "ui/controls/Tclcloneprogressbar.h"

#include <new>

#include "text/Formatutil.h"

namespace d2 {

std::u16string PercentText(float percent) { return FormatW(u"%.2f %%", double(percent)); }

int FillWidth(float percent, int outlineWidth) {
  if (percent == 0.0f) return 0;
  // The cast cuts the fraction off: 33.3 percent of 200 is 66.6 and gives 66. Nothing is clamped
  // here, so the caller keeps percent within 0 to 100.
  return int(percent * float(outlineWidth) / 100.0f);
}

void TclCloneProgressBar::SetParent(TWinControl* parent) {
  // The casts give the three parts one common type, which the braced list needs.
  for (TControl* part : {static_cast<TControl*>(outline_.get()), static_cast<TControl*>(fill_.get()),
                         static_cast<TControl*>(label_.get())})
    if (part != nullptr) part->SetParent(parent);
  TclCustomProgressBar::SetParent(parent);
}

void TclCloneProgressBar::SetVisible(bool visible) {
  TclCustomProgressBar::SetVisible(visible);
  if (outline_) outline_->SetVisible(visible);
  if (fill_) fill_->SetVisible(visible);
  if (label_) label_->SetVisible(visible);
}

void TclCloneProgressBar::SetTop(int top) {
  TclCustomProgressBar::SetTop(top);
  if (outline_) outline_->SetTop(top);
  if (fill_) fill_->SetTop(top);
}

void TclCloneProgressBar::SetLeft(int left) {
  TclCustomProgressBar::SetLeft(left);
  if (outline_) outline_->SetLeft(left);
  if (fill_) fill_->SetLeft(left);
}

void TclCloneProgressBar::SetHeight(int height) {
  TclCustomProgressBar::SetHeight(height);
  if (outline_) outline_->SetHeight(height);
  if (fill_) fill_->SetHeight(height);
}

void TclCloneProgressBar::SetWidth(int width) {
  TclCustomProgressBar::SetWidth(width);
  if (outline_) outline_->SetWidth(width);
}

void TclCloneProgressBar::SetBounds(const TRect& bounds) {
  TclCustomProgressBar::SetBounds(bounds);
  if (outline_) outline_->SetBounds(bounds);
  // The fill keeps its own width, as that stands for the progress and not for the bar's size.
  if (fill_) fill_->SetBounds({bounds.left, bounds.top, fill_->Width(), bounds.height});
}

bool TclCloneProgressBar::CreateParts() {
  outline_ = std::unique_ptr<TShape>(new (std::nothrow) TShape);
  fill_ = std::unique_ptr<TShape>(new (std::nothrow) TShape);
  label_ = std::unique_ptr<TLabel>(new (std::nothrow) TLabel);
  if (outline_ == nullptr || fill_ == nullptr || label_ == nullptr) return false;
  // Zero width keeps the fill empty until the first SetPosition.
  fill_->SetBounds({Left(), Top(), 0, Height()});
  return true;
}

void TclCloneProgressBar::SetUp() {
  if (outline_) {
    outline_->SetShape(TShapeType::Rectangle);
    outline_->SetPenWidth(1);
    outline_->SetPenColour(outlineColour);
    outline_->SetBrushClear(true);
  }
  if (fill_) {
    fill_->SetShape(TShapeType::Rectangle);
    fill_->SetPenWidth(0);
    fill_->SetPenColour(fillColour);
    fill_->SetBrushColour(fillColour);
  }
  if (label_) {
    TFont font = label_->Font();
    font.name = u"Arial";
    font.colour = textColour;
    font.style = fsBold;
    font.height = 32;
    label_->SetFont(font);
    label_->SetAlignment(TAlignment::Center);
    label_->SetAutoSize(true);
    label_->SetTransparent(true);
    // The label stays blank until the first SetPosition; a position of 0 then reads "0.00 %".
    label_->SetCaption(std::u16string());
  }
}

void TclCloneProgressBar::SetPosition(float percent) {
  TclCustomProgressBar::SetPosition(percent);
  // The outline must already have its final width, since the fill is measured against it.
  if (fill_ && outline_) fill_->SetWidth(FillWidth(percent, outline_->Width()));
  if (label_) label_->SetCaption(PercentText(percent));
}

void TclCloneProgressBar::BringToFront() {
  // Each call goes above the one before, so the label ends up on top and stays readable over the
  // fill.
  if (outline_) outline_->BringToFront();
  if (fill_) fill_->BringToFront();
  if (label_) label_->BringToFront();
}

}  // namespace d2
