#include "ui/Panelwaitingutil.h"

#include <string>

namespace d2 {

namespace {

constexpr int kFrameLeft = -10;
constexpr int kFrameTop = -10;
constexpr int kFrameWidth = 771;
constexpr int kFrameHeight = 571;
constexpr int kFrameEllipse = 18;
constexpr uint32_t kAnimationInterval = 100;
constexpr int kPictureCount = 12;

}  // namespace

std::string WaitingPictureName(int counter) {
  const int index = ((counter % kPictureCount) + kPictureCount) % kPictureCount + 1;
  return "IMG_DO_" + std::to_string(index);
}

bool clPanelWaiting::Build(TForm& form) {
  if (frame_) return true;
  auto frame = std::make_unique<TclCustomFrame>();
  frame->SetBounds({kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight});
  frame->SetColour(kColourBlack);
  frame->SetAnchors(kAnchorsAll);
  frame->SetVisible(false);
  frame->SetParent(&form);
  if (frame->Native() == nullptr) return false;
  frame->SetRoundRegion(kFrameEllipse);

  auto timer = std::make_unique<TTimer>();
  timer->SetInterval(kAnimationInterval);
  timer->onTimer = [this](TTimer&) { NextFrame(); };

  // The picture sits unscaled in the middle; every frame has the first's size.
  auto picture = std::make_unique<TImage>();
  picture->SetParent(frame.get());
  picture->SetVisible(false);
  picture->SetAnchors(kAnchorsAll);
  if (picture->LoadPicture(WaitingPictureName(0)) && picture->Picture()) {
    const TSize size = picture->Picture()->Size();
    picture->SetBounds({(kFrameWidth - size.width) / 2, (kFrameHeight - size.height) / 2, size.width, size.height});
  }

  auto number = std::make_unique<TLabel>();
  number->SetParent(frame.get());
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

  frame_ = std::move(frame);
  timer_ = std::move(timer);
  picture_ = std::move(picture);
  number_ = std::move(number);
  return true;
}

void clPanelWaiting::StartAnimation() {
  if (!frame_) return;
  counter_ = 0;
  picture_->LoadPicture(WaitingPictureName(counter_));
  picture_->SetVisible(true);
  number_->SetCaption(u"");
  number_->SetVisible(true);
  frame_->SetVisible(true);
  frame_->BringToFront();
  timer_->SetEnabled(true);
}

void clPanelWaiting::StopAnimation() {
  if (!frame_) return;
  timer_->SetEnabled(false);
  picture_->SetVisible(false);
  number_->SetVisible(false);
}

void clPanelWaiting::ShowDimmed() {
  if (!frame_) return;
  StopAnimation();
  frame_->SetVisible(true);
  frame_->BringToFront();
}

void clPanelWaiting::Hide() {
  if (frame_) frame_->SetVisible(false);
}

void clPanelWaiting::SetNumber(int number) {
  if (!number_) return;
  std::u16string text;
  if (number != 0) {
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
