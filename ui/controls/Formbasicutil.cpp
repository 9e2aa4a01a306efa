/*
 * Gives windows a borderless form, a drawn frame, bands and a title bar, and runs them modally.
 * CreateForm comes first, because framing, the title bar and the modal run all need form_; then
 * Frame or SubWindowFrame, and ShowModal last. Derived windows add their own behaviour through
 * OnShow, the layout methods and CreateTitleBar.
 */
#include "ui/controls/Formbasicutil.h"

#include "ui/controls/Controlhelpers.h"

namespace d2 {

namespace {

constexpr TColour kTitleBand = 0x4D4D4D;
constexpr TColour kTopBand = 0x333333;
constexpr TColour kBottomBand = 0xE6E6E6;
constexpr int kTitleHeight = 30;
constexpr int kCaptionLeft = 154;

}  // namespace

clTitleBar::~clTitleBar() = default;

bool clTitleBar::Build(TWinControl& parent) {
  const int w = parent.ClientWidth();
  // Starting at 1 and taking w - 2 leaves one pixel free on each side for the window's frame.
  band_ = CreateFilledRectangle(parent, 1, 1, kTitleHeight, w - 2, kTitleBand);
  band_->SetAnchors(akLeft | akTop | akRight);

  picture_ = CreateImage(parent, "IMG_TITLE");
  picture_->SetBounds({8, 6, 134, 18});

  LabelStyle style;
  style.fontName = u"Segoe UI";
  style.fontHeight = -12;
  style.colour = kColourWhite;
  style.transparent = true;
  style.autoSize = false;
  style.wordWrap = false;
  style.layout = TTextLayout::Center;
  caption_ = CreateLabel(parent, kCaptionLeft, 6, style);
  // The label reaches the parent's right edge: in a parent 400 wide it gets 246. Right-aligned
  // captions depend on this width.
  caption_->SetBounds({kCaptionLeft, 6, w - kCaptionLeft, kTitleHeight});

  move_ = std::make_unique<TclFormMove>();
  move_->SetBounds({1, 1, w - 2, kTitleHeight});
  move_->SetParent(&parent);
  return true;
}

void clTitleBar::AlignCaptionLeft() {
  if (!caption_) return;
  caption_->SetRightToLeft(false);
  caption_->SetAlignment(TAlignment::Left);
}

void clTitleBar::AlignCaptionRight() {
  if (!caption_) return;
  caption_->SetRightToLeft(true);
  caption_->SetAlignment(TAlignment::Right);
}

void clTitleBar::SetCaptionText(const std::u16string& text) {
  if (caption_) caption_->SetCaption(text);
}

clFormBasic::~clFormBasic() = default;

std::unique_ptr<clTitleBar> clFormBasic::CreateTitleBar() { return std::make_unique<clTitleBar>(); }

void clFormBasic::ApplyReadingOrder() {
  // The base class reads left to right whatever the language; anything else needs an override.
  if (form_) form_->SetRightToLeft(false);
  LayoutLeftToRight();
}

// Runs once, on the first activation of a modal run.
void clFormBasic::OnActivate() {
  // The handler goes before OnShow runs, so an activation that OnShow itself causes, for instance
  // by opening another window, does not run it again.
  if (form_) form_->onActivate = nullptr;
  OnShow();
}

bool clFormBasic::CreateForm() {
  form_ = CreateBasicForm();
  return form_ != nullptr;
}

void clFormBasic::Frame(int width, int height) {
  if (!form_) return;
  form_->SetBorderIcons(0);
  form_->SetBorderStyle(TBorderStyle::None);
  form_->SetClientSize(width, height);
  frame_ = CreateFrameRectangle(*form_, 1, kColourBlack);
}

void clFormBasic::SubWindowFrame(int width, int height, SubFrameBands bands) {
  if (!form_) return;
  form_->SetBorderIcons(0);
  form_->SetBorderStyle(TBorderStyle::None);
  form_->SetClientSize(width, height);
  // A changed copy is set back, so the font's other fields stay, and the title label below takes
  // its name from it.
  TFont font = form_->Font();
  font.height = 19;
  font.colour = kColourBlack;
  form_->SetFont(font);
  form_->SetColour(kColourWhite);
  frame_ = CreateFrameRectangle(*form_, 1, kColourBlack);
  const int w = form_->ClientWidth();
  const int h = form_->ClientHeight();
  if (bands == SubFrameBands::TopAndBottom) {
    topBand_ = CreateFilledRectangle(*form_, 1, 1, 80, w - 2, kTopBand);
    topBand_->SetAnchors(akLeft | akTop | akRight);
    banner_ = CreateImage(*form_, "IMG_BANNER");
    banner_->SetBounds({22, 10, 340, 61});
    // The band ends one row above the frame's bottom line: with h = 400 it covers rows 339 to 398
    // and leaves 399.
    bottomBand_ = CreateFilledRectangle(*form_, h - 61, 1, 60, w - 2, kBottomBand);
    bottomBand_->SetAnchors(akLeft | akBottom | akRight);
    LabelStyle style;
    style.fontName = font.name;
    style.fontHeight = 24;
    style.colour = kColourWhite;
    style.transparent = true;
    style.autoSize = true;
    title_ = CreateLabel(*form_, 370, 47, style);
  }
  move_ = std::make_unique<TclFormMove>();
  move_->SetBounds({0, 0, w, h});
  // Anchored on all sides, the handle still covers the client area after the form is resized.
  move_->SetAnchors(kAnchorsAll);
  move_->SetParent(form_.get());
}

void clFormBasic::SetCaption(const std::u16string& text) {
  if (form_) form_->SetCaption(text);
}

int clFormBasic::ShowModal() {
  if (!form_) return mrCancel;
  // Set anew for each run because OnActivate clears it, so OnShow runs once per ShowModal.
  form_->onActivate = [this](TControl&) { OnActivate(); };
  const int result = form_->ShowModal();
  form_->onCloseQuery = nullptr;
  return result;
}

void clFormBasic::Close() {
  if (!form_) return;
  // Dropping the query handler first means it cannot refuse a close made from code.
  form_->onCloseQuery = nullptr;
  form_->Close();
}

bool clFormBasic::BuildTitleBar() {
  if (!form_) return false;
  titleBar_ = CreateTitleBar();
  // A bar whose Build fails stays in titleBar_, so callers must go by the result and not by
  // TitleBar().
  return titleBar_ != nullptr && titleBar_->Build(*form_);
}

}  // namespace d2
