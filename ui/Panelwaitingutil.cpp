/*
 * Dims the main form with a translucent black window that follows it, bare or with a turning
 * picture and a number in the middle. Build creates everything once; StartAnimation or ShowDimmed
 * before that does nothing. StartAnimation shows the window and starts the timer, whose ticks call
 * NextFrame. StopAnimation ends the timer but leaves the window up, and Hide takes the window down
 * without touching the timer.
 */
#include "ui/Panelwaitingutil.h"

#include <cstdint>
#include <string>

namespace d2 {

namespace {

constexpr int kFrameLeft = -10;
constexpr int kFrameTop = -10;
constexpr int kFrameWidth = 771;
constexpr int kFrameHeight = 571;
constexpr int kFrameEllipse = 18;
// 60 % opaque.
constexpr uint8_t kOverlayAlpha = 153;
constexpr uint32_t kAnimationInterval = 100;
constexpr int kPictureCount = 12;

}  // namespace

std::string WaitingPictureName(int counter) {
  // The remainder keeps the sign of the counter in C++, so twelve is added and the remainder taken
  // again: 12 gives picture 1, and -1 gives 11 and so picture 12.
  const int index = ((counter % kPictureCount) + kPictureCount) % kPictureCount + 1;
  return "IMG_DO_" + std::to_string(index);
}

bool clPanelWaiting::Build(TForm& mainForm) {
  if (overlay_) return true;
  auto overlay = std::make_unique<TForm>();
  overlay->SetBorderStyle(TBorderStyle::None);
  overlay->SetColour(kColourBlack);
  overlay->SetOwnerForm(&mainForm);
  overlay->SetNoActivate(true);
  overlay->SetAlpha(kOverlayAlpha);
  // Over the main form at (-10, -10), growing and shrinking with it.
  overlay->Follow(&mainForm, {kFrameLeft, kFrameTop, kFrameWidth - mainForm.Width(), kFrameHeight - mainForm.Height()});
  if (overlay->Native() == nullptr) return false;

  auto timer = std::make_unique<TTimer>();
  timer->SetInterval(kAnimationInterval);
  timer->onTimer = [this](TTimer&) { NextFrame(); };

  // The picture sits unscaled in the middle; every frame has the first's size.
  auto picture = std::make_unique<TImage>();
  picture->SetParent(overlay.get());
  picture->SetVisible(false);
  picture->SetAnchors(kAnchorsAll);
  if (picture->LoadPicture(WaitingPictureName(0)) && picture->Picture()) {
    const TSize size = picture->Picture()->Size();
    // A picture of 71 by 71 lands at 350, 250.
    picture->SetBounds({(kFrameWidth - size.width) / 2, (kFrameHeight - size.height) / 2, size.width, size.height});
  }

  auto number = std::make_unique<TLabel>();
  number->SetParent(overlay.get());
  number->SetVisible(false);
  number->SetAutoSize(false);
  number->SetBounds({0, 0, kFrameWidth, kFrameHeight});
  number->SetAnchors(kAnchorsAll);
  number->SetTransparent(true);
  number->SetAlignment(TAlignment::Center);
  number->SetLayout(TTextLayout::Center);
  TFont font = number->Font();
  font.colour = kColourWhite;
  font.style = fsBold;
  font.height = 24;
  number->SetFont(font);

  // The members are filled only here, so a failed Build leaves the panel unbuilt and can be tried
  // again.
  main_ = &mainForm;
  overlay_ = std::move(overlay);
  timer_ = std::move(timer);
  picture_ = std::move(picture);
  number_ = std::move(number);
  // FitRegion tests overlay_, so the handler and the first fit come after the move.
  overlay_->onResize = [this](TControl&) { FitRegion(); };
  FitRegion();
  return true;
}

void clPanelWaiting::FitRegion() {
  if (!overlay_) return;
  overlay_->SetRoundRegion(kFrameEllipse, overlay_->Width(), overlay_->Height());
  if (main_ == nullptr || overlay_->Leader() != main_) return;
  // The main form's corner, in the overlay's coordinates.
  const int left = -overlay_->FollowOffset().left;
  const int top = -overlay_->FollowOffset().top;
  // An offset of -10 puts the main form's corner at 10, 10. The clip repeats the form's rounded
  // region, or its plain rectangle when it has none, so the dimming keeps to the form's outline.
  if (main_->RegionEllipse() > 0) {
    const TSize size = main_->RegionSize();
    overlay_->SetRegionClip({left, top, size.width, size.height}, main_->RegionEllipse());
  } else {
    overlay_->SetRegionClip({left, top, main_->Width(), main_->Height()}, 0);
  }
}

void clPanelWaiting::ShowOverlay() {
  // The main form may have changed its shape since the last showing.
  FitRegion();
  overlay_->Show();
  overlay_->BringToFrontWindow();
}

void clPanelWaiting::StartAnimation() {
  if (!overlay_) return;
  counter_ = 0;
  picture_->LoadPicture(WaitingPictureName(counter_));
  picture_->SetVisible(true);
  number_->SetCaption(u"");
  number_->SetVisible(true);
  ShowOverlay();
  // Enabled last, with the first picture and the window already in place.
  timer_->SetEnabled(true);
}

void clPanelWaiting::StopAnimation() {
  if (!overlay_) return;
  timer_->SetEnabled(false);
  picture_->SetVisible(false);
  number_->SetVisible(false);
}

void clPanelWaiting::ShowDimmed() {
  if (!overlay_) return;
  StopAnimation();
  ShowOverlay();
}

void clPanelWaiting::Hide() {
  if (overlay_) overlay_->Hide();
}

void clPanelWaiting::SetNumber(int number) {
  if (!number_) return;
  std::u16string text;
  if (number != 0) {
    // Digits and the minus sign are ASCII, so each char widens straight to UTF-16. Zero skips this
    // and clears the number.
    for (char c : std::to_string(number)) text.push_back(char16_t(c));
  }
  number_->SetCaption(std::move(text));
}

void clPanelWaiting::NextFrame() {
  if (!picture_) return;
  ++counter_;
  // A picture that cannot be loaded leaves the last one showing.
  picture_->LoadPicture(WaitingPictureName(counter_));
}

}  // namespace d2
