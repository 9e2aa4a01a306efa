/*
 * Puts two small picture buttons on the main form and passes their clicks on to onOptions and
 * onExit. The handlers are looked up at click time, so they can be set after Build, and a click
 * without one does nothing.
 */
#include "ui/Paneltitleutil.h"

#include "ui/Stdbuttonutil.h"

namespace d2 {

namespace {

constexpr uint32_t kMsgOptions = 20021;
constexpr uint32_t kMsgExit = 20022;

std::unique_ptr<TclImageButton> MakeTitleButton(TForm& form, int left, const char* normal, const char* hot) {
  auto button = std::make_unique<TclImageButton>();
  if (!button->CreateParts()) return nullptr;
  button->SetBounds({left, 16, 15, 15});
  button->SetParent(&form);
  button->pictureNormal = normal;
  button->pictureHot = hot;
  button->SetShowHint(true);
  // Comes after the picture names are set, so the button's state is refreshed with them in place.
  button->RefreshState();
  return button;
}

}  // namespace

bool clPanelTitle::Build(TForm& form) {
  options_ = MakeTitleButton(form, 697, "IMG_SETUP_NORMAL", "IMG_SETUP_HOT");
  exit_ = MakeTitleButton(form, 719, "IMG_EXIT_NORMAL", "IMG_EXIT_HOT");
  if (!options_ || !exit_) return false;
  options_->SetOnClick([this](TControl& sender) {
    if (onOptions) onOptions(sender);
  });
  exit_->SetOnClick([this](TControl& sender) {
    if (onExit) onExit(sender);
  });
  Retext();
  return true;
}

void clPanelTitle::Retext() {
  if (options_) options_->SetHint(MsgString(kMsgOptions));
  if (exit_) exit_->SetHint(MsgString(kMsgExit));
}

}  // namespace d2
