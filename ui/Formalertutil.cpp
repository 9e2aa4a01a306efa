/*
 * Builds one modal message box, keeps it in a global and refills it for each call. Show sets
 * picture, font, text and buttons, lets a pure layout function compute the positions from the
 * resulting sizes, and then waits in the modal loop. Button clicks and keys go through Answer,
 * which stores the result that Show returns. The box's font name and character set are globals
 * too, refreshed from the current language by ApplyAlertLanguage.
 */
#include "ui/Formalertutil.h"

#include <algorithm>
#include <new>

#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "ui/window/Platform.h"

namespace d2 {

namespace {

constexpr TColour kPrimaryBlue = 0x0079D8;
constexpr TColour kPrimaryDisabledCaption = 0xBFBFBF;
constexpr TColour kSecondaryFrame = 0xBFBFBF;
constexpr TColour kSecondaryFill = 0xF0F0F0;
constexpr TColour kSecondaryDisabledCaption = 0x666666;

constexpr int kMinClientWidth = 300;
constexpr int kMinClientHeight = 130;
constexpr int kIconTop = 54;
constexpr int kIconLeft = 20;
constexpr int kIconSize = 32;
constexpr int kLabelLeft = 62;
// Comes to 20, so a text needs its own width plus 82.
constexpr int kLabelRightMargin = 82 - kLabelLeft;  // label left + this = the text's share of the width
constexpr int kBottomMargin = 68;                  // below the icon or text
constexpr int kButtonMargin = 20;                  // buttons from the right and bottom edges
constexpr int kButtonGap = 8;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 28;
constexpr int kButtonPadding = 24;  // room left and right of a caption
constexpr int kTitleBarHeight = 30;
constexpr int kTitleCaptionLeft = 154;

constexpr uint16_t kKeyReturn = 0x0D;
constexpr uint16_t kKeyEscape = 0x1B;

std::unique_ptr<clFormAlert> gAlert;
// These two keep their last values when the language list has nothing to offer, so a box can be
// built before any language is loaded.
uint8_t gCharset = 1;
std::u16string gFontName = u"Segoe UI";

// Null when either the allocation or the button's parts fail, so the caller has a single test to
// make.
std::unique_ptr<TclBoxCaptionButton> MakeBoxButton(TForm& form, BoxButtonStyle style) {
  auto button = std::unique_ptr<TclBoxCaptionButton>(new (std::nothrow) TclBoxCaptionButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  StyleBoxButton(*button, style);
  button->SetParent(&form);
  return button;
}

}  // namespace

// Normal and hot colours are the same, so pointing at a button does not recolour it; when
// disabled, only the caption colour differs.
void StyleBoxButton(TclBoxCaptionButton& button, BoxButtonStyle style) {
  const bool primary = style == BoxButtonStyle::Primary;
  button.captionNormal = primary ? kColourWhite : kColourBlack;
  button.captionDisabled = primary ? kPrimaryDisabledCaption : kSecondaryDisabledCaption;
  button.captionHot = primary ? kColourWhite : kColourBlack;
  const TColour frame = primary ? kPrimaryBlue : kSecondaryFrame;
  const TColour fill = primary ? kPrimaryBlue : kSecondaryFill;
  button.framePenWidth = 1;
  button.frameNormal = button.frameDisabled = button.frameHot = frame;
  button.fillNormal = button.fillDisabled = button.fillHot = fill;
  button.SetRounded(1);
  button.SetFontName(u"Segoe UI");
  button.SetFontHeight(-14);
  button.SetWidth(kButtonWidth);
  button.SetHeight(kButtonHeight);
  button.SetCursor(TCursor::Hand);
  // A disabled button is left alone, since the normal look would make it appear enabled.
  if (button.Enabled()) button.ShowNormal();
}

// Pure arithmetic on sizes, without touching a window. A 200 x 16 label with one 100 x 28 button
// gives a width of 300 (the label needs 282, the button 140), a label top of 62 and a height of
// 154; button 1 then lands at 180, 106.
AlertLayout AlertLayoutOf(const AlertLayoutInput& input) {
  AlertLayout layout;
  // Two buttons of 100 need 248, still below the minimum width; only grown buttons can widen the
  // box.
  const int buttonsWidth = input.button2Visible
                               ? input.button1.width + input.button2.width + 2 * kButtonMargin + kButtonGap
                               : input.button1.width + 2 * kButtonMargin;
  layout.clientWidth = std::max({kMinClientWidth, input.label.width + kLabelLeft + kLabelRightMargin, buttonsWidth});
  int labelTop = kIconTop;
  // A text no taller than the icon is centred beside it. A taller one starts level with the icon's
  // top and sets the height of the box instead.
  if (kIconSize >= input.label.height) {
    // Integer division rounds towards zero, as the box always did.
    labelTop = kIconTop + (kIconSize - input.label.height) / 2;
    layout.clientHeight = kIconTop + kIconSize + kBottomMargin;
  } else {
    layout.clientHeight = kIconTop + input.label.height + kBottomMargin;
  }
  layout.icon = {kIconLeft, kIconTop, kIconSize, kIconSize};
  layout.label = {kLabelLeft, labelTop, input.label.width, input.label.height};
  // Button 1 is placed from the right edge, and button 2 from button 1's left and bottom edges, so
  // the order of these two steps matters. Button 2 gets a place even when hidden.
  layout.button1 = {layout.clientWidth - input.button1.width - kButtonMargin,
                    layout.clientHeight - kButtonMargin - input.button1.height, input.button1.width,
                    input.button1.height};
  layout.button2 = {layout.button1.left - input.button2.width - kButtonGap,
                    layout.button1.Bottom() - input.button2.height, input.button2.width, input.button2.height};
  return layout;
}

TSize AlertLabelSize(const std::u16string& text, const TFont& font) {
  TSize size = Platform().MeasureText(text, font, 0);
  if (size.width > kAlertLabelWrapWidth) {
    size = Platform().MeasureText(text, font, kAlertLabelWrapWidth);
    // The full wrap width is reported even when the wrapped lines come out narrower; Show tells a
    // wrapped text by this width.
    size.width = kAlertLabelWrapWidth;
  }
  return size;
}

// The form comes first because the other parts are attached to it. A false return can leave the
// box half built, so BuildAlertBox then discards the whole object.
bool clFormAlert::Build() {
  if (!CreateForm()) return false;
  form_->SetColour(kColourWhite);
  Frame(kMinClientWidth, kMinClientHeight);
  if (!BuildTitleBar()) return false;

  // Only a first picture; Show loads the one each call asks for.
  icon_ = CreateImage(*form_, "MSG_ERROR");
  if (icon_ == nullptr) return false;
  icon_->SetStretch(true);
  icon_->SetBounds({kIconLeft, kIconTop, kIconSize, kIconSize});

  LabelStyle style;
  style.autoSize = false;
  style.wordWrap = true;
  style.transparent = true;
  style.colour = kColourBlack;
  style.fontName = u"Segoe UI";
  style.fontHeight = -12;
  label_ = CreateLabel(*form_, kLabelLeft, kIconTop, style);
  if (label_ == nullptr) return false;

  button1_ = MakeBoxButton(*form_, BoxButtonStyle::Primary);
  button2_ = MakeBoxButton(*form_, BoxButtonStyle::Secondary);
  if (button1_ == nullptr || button2_ == nullptr) return false;
  // The handlers capture this, which holds because the box owns its buttons.
  button1_->SetOnClick([this](TControl&) { Answer(1); });
  button2_->SetOnClick(Button2Answer());

  form_->onKeyDown = [this](TForm&, uint16_t key, bool& handled) {
    if (key == kKeyReturn) {
      Answer(1);
      handled = true;
    } else if (key == kKeyEscape) {
      // Esc does not go through button 2's handler, so it still closes the box while that button
      // is redirected.
      Answer(0);
      handled = true;
    }
  };
  SetCaption(kAlertCaption);
  // Its window is made now, so a box that could not be shown falls back to
  // the system's box from the start rather than failing at the first call.
  return form_->Native() != nullptr;
}

// Makes a new handler at each call, so a caller that replaced button 2's action can restore it
// without having saved the old one.
TNotifyEvent clFormAlert::Button2Answer() {
  return [this](TControl&) { Answer(0); };
}

void clFormAlert::Answer(uint8_t result) {
  // Stored before closing, because Show reads it as soon as the modal loop ends.
  result_ = result;
  Close();
}

void clFormAlert::OnShow() {
  ApplyReadingOrder();
  CentreForm(*form_, Application().MainForm());
}

// Reads the sizes and visibility the parts have at this moment, so the label's bounds, the button
// widths and button 2's visibility must be set before it runs.
void clFormAlert::LayoutLeftToRight() {
  AlertLayoutInput input;
  input.label = {label_->Width(), label_->Height()};
  input.button1 = {button1_->GetWidth(), button1_->GetHeight()};
  input.button2 = {button2_->GetWidth(), button2_->GetHeight()};
  input.button2Visible = button2_->GetVisible();
  const AlertLayout layout = AlertLayoutOf(input);

  form_->SetClientSize(layout.clientWidth, layout.clientHeight);
  // The frame and title bar follow the new width whether or not the layer
  // applied their anchors.
  frame_->SetBounds({0, 0, layout.clientWidth, layout.clientHeight});
  if (titleBar_ != nullptr) {
    // One pixel is left free on each side for the frame: a box 300 wide gets a band of 298
    // starting at 1.
    const int inner = layout.clientWidth - 2;
    if (TclRectangle* band = titleBar_->Band()) band->SetBounds({1, 1, inner, kTitleBarHeight});
    if (TLabel* caption = titleBar_->Caption())
      caption->SetBounds({kTitleCaptionLeft, caption->Top(), layout.clientWidth - kTitleCaptionLeft, caption->Height()});
    if (TclFormMove* move = titleBar_->MoveGrip()) move->SetBounds({1, 1, inner, kTitleBarHeight});
  }
  icon_->SetBounds(layout.icon);
  label_->SetAlignment(TAlignment::Left);
  label_->SetBounds(layout.label);
  button1_->SetBounds(layout.button1);
  button2_->SetBounds(layout.button2);
}

// Blocks until the box is closed. The steps depend on each other: the font must be set before
// measuring, the captions before the button widths, and all sizes before the layout.
uint8_t clFormAlert::Show(const std::string& picture, const std::u16string& text, uint32_t button1Text,
                          uint32_t button2Text) {
  Application().Restore();
  if (TForm* main = Application().MainForm()) main->Show();

  icon_->LoadPicture(picture);

  TFont font = label_->Font();
  font.name = AlertFontName();
  font.charset = AlertCharset();
  label_->SetFont(font);
  const TSize size = AlertLabelSize(text, font);
  label_->SetWordWrap(size.width >= kAlertLabelWrapWidth);
  label_->SetCaption(text);
  // Only the size matters here; the layout below sets the final position.
  label_->SetBounds({label_->Left(), label_->Top(), size.width, size.height});

  for (TclBoxCaptionButton* button : {button1_.get(), button2_.get()}) {
    button->SetFontName(AlertFontName());
    button->SetFontCharset(AlertCharset());
    // Back to the standard width, since a long caption in an earlier call may have widened the
    // button.
    button->SetWidth(kButtonWidth);
  }
  button1_->SetCaption(MsgString(button1Text));
  button2_->SetCaption(MsgString(button2Text));
  button2_->SetVisible(button2Text != 0);
  // A caption wider than the button (German "Details anzeigen") would wrap
  // and be cut off: such a button grows, and the layout makes room for it.
  for (TclBoxCaptionButton* button : {button1_.get(), button2_.get()}) {
    const TLabel& caption = *button->CaptionLabel();
    // Measured in the caption's own font, set just above. A caption of 90 needs 114 and widens the
    // button; one of 76 needs exactly 100 and does not.
    const int needed = Platform().MeasureText(caption.Caption(), caption.Font(), 0).width + kButtonPadding;
    if (needed > kButtonWidth) button->SetWidth(needed);
  }

  // Cleared so that a box closed without an answer counts as 0, not as the previous call's result.
  result_ = 0;
  // Laid out before it appears as well, so the window never shows the
  // size of the box before.
  LayoutLeftToRight();
  CentreForm(*form_, Application().MainForm());
  ShowModal();
  return result_;
}

clFormAlert* AlertBox() { return gAlert.get(); }

// The old box is freed first, so pointers taken from AlertBox() earlier are no longer valid. The
// global is set only after a complete build; on failure it stays null and callers turn to the
// system's box.
bool BuildAlertBox() {
  gAlert.reset();
  ApplyAlertLanguage();
  auto box = std::unique_ptr<clFormAlert>(new (std::nothrow) clFormAlert);
  if (box == nullptr || !box->Build()) return false;
  gAlert = std::move(box);
  return true;
}

void FreeAlertBox() { gAlert.reset(); }

void ApplyAlertLanguage() {
  clLanguageList* list = LanguageList();
  if (list == nullptr || list->Current() == nullptr) return;
  gCharset = list->CurrentCharset();
  const std::u16string_view name = list->CurrentFontName();
  // The character set is taken over in any case, the font name only when the language has one.
  if (!name.empty()) gFontName = std::u16string(name);
}

uint8_t AlertCharset() { return gCharset; }
const std::u16string& AlertFontName() { return gFontName; }

// Unlike AlertFontName, this passes on an empty name when the loaded list gives one.
std::u16string LanguageFontName() {
  const clLanguageList* list = LanguageList();
  return list != nullptr ? std::u16string(list->CurrentFontName()) : AlertFontName();
}

uint8_t LanguageCharset() {
  const clLanguageList* list = LanguageList();
  return list != nullptr ? list->CurrentCharset() : AlertCharset();
}

}  // namespace d2
