// The program's own message box: a white 300 x 130 (or larger) window with
// the title bar, an icon, the text and one or two box buttons. Built once at
// start-up and reused by every question, warning, error and the clone
// result; each call sets icon, text and buttons afresh.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"

namespace d2 {

// The two looks of the box buttons: primary (blue, the default answer) and
// secondary (grey).
enum class BoxButtonStyle : uint8_t { Primary, Secondary };
// Colours, rounded box, "Segoe UI" -14, 100 x 28; the button must have its
// parts.
void StyleBoxButton(TclBoxCaptionButton& button, BoxButtonStyle style);

// Where the parts of a box go once its text is known (left-to-right).
struct AlertLayoutInput {
  TSize label;  // the text's size, already wrapped
  TSize button1{100, 28};
  TSize button2{100, 28};
  bool button2Visible = false;
};

struct AlertLayout {
  int clientWidth = 0;
  int clientHeight = 0;
  TRect icon;
  TRect label;
  TRect button1;
  TRect button2;
};

AlertLayout AlertLayoutOf(const AlertLayoutInput& input);

// Texts wider than this wrap.
constexpr int kAlertLabelWrapWidth = 558;
// The text's size in the label's font: unwrapped when it fits, else
// wrapped at kAlertLabelWrapWidth and that wide.
TSize AlertLabelSize(const std::u16string& text, const TFont& font);

class clFormAlert : public clFormBasic {
 public:
  // The form and its parts; false when any cannot be made.
  bool Build();
  void OnShow() override;
  void LayoutLeftToRight() override;

  // Shows a box modally; buttons by catalog number, button 2 hidden when
  // its number is 0. Answers 1 for button 1, 0 otherwise.
  uint8_t Show(const std::string& picture, const std::u16string& text, uint32_t button1Text,
               uint32_t button2Text);

  // Button 1 answers 1, button 2 and Esc answer 0; Enter is button 1.
  void Answer(uint8_t result);
  uint8_t Result() const { return result_; }

  TImage* Icon() const { return icon_.get(); }
  TLabel* Text() const { return label_.get(); }
  TclBoxCaptionButton* Button1() const { return button1_.get(); }
  TclBoxCaptionButton* Button2() const { return button2_.get(); }
  // Button 2's own answer, for a caller that redirects it for one box.
  TNotifyEvent Button2Answer();

 private:
  std::unique_ptr<TImage> icon_;
  std::unique_ptr<TLabel> label_;
  std::unique_ptr<TclBoxCaptionButton> button1_;
  std::unique_ptr<TclBoxCaptionButton> button2_;
  uint8_t result_ = 0;
};

// The one message box. Null before BuildAlertBox or when building failed;
// the boxes then fall back to the system's message box.
clFormAlert* AlertBox();
bool BuildAlertBox();
void FreeAlertBox();

// The character set and font name every box uses, from the current
// language (kept when the language list has none).
void ApplyAlertLanguage();
uint8_t AlertCharset();
const std::u16string& AlertFontName();
// The current language's font name and character set for the windows'
// texts; the boxes' ones when no language list is loaded.
std::u16string LanguageFontName();
uint8_t LanguageCharset();

// The caption of the boxes, the system fallback's as well.
constexpr char16_t kAlertCaption[] = u"Duplikator2";

}  // namespace d2
