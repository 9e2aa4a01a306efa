/*
 * Lets the user pick the interface language and write a device report to the desktop, in one modal
 * window. Build creates the controls and wires their handlers; Retext fills in captions, fonts and
 * the language list when the window is built, when it is shown and after a choice. LanguageChosen
 * applies a choice at once, but it reaches the setup file only in CloseClicked. The single
 * instance lives in gSettings, so BuildSettingsWindow must succeed before ShowSettingsWindow has
 * an effect.
 */
#include "ui/Formsettingsutil.h"

#include <new>

#include "ui/Appcomponentsutil.h"
#include "ui/Combolanguageutil.h"
#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "windows/Logfileutil.h"

namespace d2 {

namespace {

constexpr uint32_t kMsgClose = 20006;
constexpr uint32_t kMsgSelectLanguage = 20007;
constexpr uint32_t kMsgOptions = 20021;
constexpr uint32_t kMsgInformation = 20038;

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 250;
constexpr int kLabelLeft = 24;
constexpr int kLabelTop = 100;
constexpr int kComboTop = 98;
constexpr int kComboGap = 8;
constexpr int kComboWidth = 200;
constexpr int kComboHeight = 27;
constexpr int kButtonTop = 205;
constexpr int kInformationLeft = 16;
constexpr int kCloseLeft = 484;
constexpr int kWindowFontHeight = 19;

std::unique_ptr<clFormSettings> gSettings;

// Null means that the allocation or the button's parts failed, which lets Build test both buttons
// in one place.
std::unique_ptr<TclBoxCaptionButton> MakeButton(TForm& form, BoxButtonStyle style, int left) {
  auto button = std::unique_ptr<TclBoxCaptionButton>(new (std::nothrow) TclBoxCaptionButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  StyleBoxButton(*button, style);
  button->SetParent(&form);
  button->SetLeft(left);
  button->SetTop(kButtonTop);
  return button;
}

}  // namespace

// An empty folder gives an empty path, which InformationClicked reports as a failure instead of
// writing to a bare file name.
std::string InformationReportPath(const std::string& desktop) {
  if (desktop.empty()) return std::string();
  std::string path = desktop;
  path += '\\';
  path += "Duplikator2";
  path += "_Info.TXT";
  return path;
}

// Retext uses the label, the combo and both buttons without null tests, so it runs last, after
// each of them has been made.
bool clFormSettings::Build() {
  if (!CreateForm()) return false;
  SetCaption(u"Settings");
  SubWindowFrame(kClientWidth, kClientHeight, SubFrameBands::TopAndBottom);

  LabelStyle style;
  style.fontHeight = kWindowFontHeight;
  style.colour = kColourBlack;
  style.transparent = true;
  style.autoSize = true;
  languageLabel_ = CreateLabel(*form_, kLabelLeft, kLabelTop, style);
  if (languageLabel_ == nullptr) return false;

  combo_ = std::unique_ptr<TComboBox>(new (std::nothrow) TComboBox);
  if (combo_ == nullptr) return false;
  combo_->SetParent(form_.get());
  combo_->SetCursor(TCursor::Hand);
  // The left edge is provisional, because Retext moves the combo to the right of the translated
  // label.
  combo_->SetBounds({kLabelLeft, kComboTop, kComboWidth, kComboHeight});
  combo_->onChange = [this](TControl&) { LanguageChosen(); };

  information_ = MakeButton(*form_, BoxButtonStyle::Secondary, kInformationLeft);
  close_ = MakeButton(*form_, BoxButtonStyle::Primary, kCloseLeft);
  if (information_ == nullptr || close_ == nullptr) return false;
  information_->SetOnClick([this](TControl&) { InformationClicked(); });
  close_->SetOnClick([this](TControl&) { CloseClicked(); });
  Retext();
  return form_->Native() != nullptr;
}

void clFormSettings::OnShow() {
  CentreForm(*form_, Application().MainForm());
  languageChanged_ = false;
  Retext();
}

// Without a language list the combo stays empty, and the font name and charset come from the alert
// settings instead.
void clFormSettings::Retext() {
  clLanguageList* list = LanguageList();
  combo_->Clear();
  if (list != nullptr) {
    const LanguageComboContent content = LanguageComboContentOf(*list);
    for (const LanguageComboLine& line : content.lines) combo_->Add(line.text, line.catalog);
    if (content.selected >= 0) combo_->SetItemIndex(content.selected);
    // Only the charset of the combo's font changes; its other properties are read and written back
    // as they were.
    TFont comboFont = combo_->Font();
    comboFont.charset = content.charset;
    combo_->SetFont(comboFont);
  }

  const uint8_t charset = list != nullptr ? list->CurrentCharset() : AlertCharset();
  const std::u16string name = list != nullptr ? std::u16string(list->CurrentFontName()) : AlertFontName();
  TFont windowFont = form_->Font();
  windowFont.name = name;
  windowFont.charset = charset;
  form_->SetFont(windowFont);
  if (TLabel* title = TitleLabel()) {
    SetLabelFont(*title, name, charset);
    title->SetCaption(MsgString(kMsgOptions));
  }
  SetLabelFont(*languageLabel_, name, charset);
  languageLabel_->SetCaption(MsgString(kMsgSelectLanguage));
  // The label sizes itself, so its width is right only after the new font and caption are set. A
  // label 150 wide puts the combo at 24 + 150 + 8 = 182.
  combo_->SetLeft(languageLabel_->Left() + languageLabel_->Width() + kComboGap);

  for (TclBoxCaptionButton* button : {information_.get(), close_.get()}) {
    button->SetFontName(name);
    button->SetFontCharset(charset);
  }
  information_->SetCaption(MsgString(kMsgInformation));
  close_->SetCaption(MsgString(kMsgClose));
}

void clFormSettings::LanguageChosen() {
  clLanguageList* list = LanguageList();
  const int index = combo_->ItemIndex();
  if (list == nullptr || index < 0 || size_t(index) >= combo_->Items().size()) return;
  // Retext stored the catalog pointer as the item's data. The pointer form of any_cast answers
  // null on another type instead of throwing.
  auto* const* catalog = std::any_cast<clLanguageCatalog*>(&combo_->Items()[size_t(index)].data);
  if (catalog == nullptr || *catalog == nullptr) return;
  // Choose comes first because Retext reads the current language from the same list. Retext also
  // clears the combo items that the local pointer refers into, so it must not be used after that
  // call.
  list->Choose(*catalog);
  ApplyAlertLanguage();
  Retext();
  if (applyLanguage) applyLanguage();
  languageChanged_ = true;
}

void clFormSettings::InformationClicked() {
  const std::string path = InformationReportPath(desktopFolder ? desktopFolder() : PlatformDesktopFolder());
  // The tests run left to right, so the writer is called only when it is set and the path is not
  // empty.
  if (path.empty() || !writeReport || writeReport(path) != kOk) {
    ShowErrorBox(u"Save Information fail!");
    return;
  }
  // The quotes keep a path with spaces together as one target.
  std::string quoted = "\"";
  quoted += path;
  quoted += '"';
  if (openDocument)
    openDocument(quoted);
  else
    PlatformShellOpenDefault(quoted);
}

void clFormSettings::CloseClicked() {
  // A setup file that cannot be written leaves the language unsaved, quietly.
  if (languageChanged_ && SaveLanguage(settingsPath) == kOk) languageChanged_ = false;
  Close();
}

clFormSettings* SettingsWindow() { return gSettings.get(); }

// The old window goes first, so a failed build leaves no window at all. Callbacks set on the old
// one are lost and have to be set again.
bool BuildSettingsWindow() {
  gSettings.reset();
  auto window = std::unique_ptr<clFormSettings>(new (std::nothrow) clFormSettings);
  if (window == nullptr || !window->Build()) return false;
  gSettings = std::move(window);
  return true;
}

void FreeSettingsWindow() { gSettings.reset(); }

void ShowSettingsWindow() {
  if (gSettings != nullptr) gSettings->ShowModal();
}

}  // namespace d2
