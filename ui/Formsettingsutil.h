// The settings window: the language of the user interface, and the device
// information report written to the desktop.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/Errorcodes.h"
#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"

namespace d2 {

class clFormSettings : public clFormBasic {
 public:
  // The form and its parts; false when any cannot be made.
  bool Build();
  // Centred over the main window, language flag cleared, re-texted.
  void OnShow() override;
  void Retext();

  void LanguageChosen();
  void InformationClicked();
  void CloseClicked();

  bool LanguageChanged() const { return languageChanged_; }
  TLabel* LanguageLabel() const { return languageLabel_.get(); }
  TComboBox* LanguageCombo() const { return combo_.get(); }
  TclBoxCaptionButton* InformationButton() const { return information_.get(); }
  TclBoxCaptionButton* CloseButton() const { return close_.get(); }

  // The setup file ("Config.ini") the language is saved to.
  std::string settingsPath;
  // Re-texts every other window after a language change; the main window
  // sets it.
  std::function<void()> applyLanguage;
  // Writes the device information report to that path; unset counts as a
  // failure.
  std::function<ErrorCode(const std::string& path)> writeReport;
  // The desktop folder and how a written report is opened; the platform's
  // unless replaced.
  std::function<std::string()> desktopFolder;
  std::function<bool(const std::string& target)> openDocument;

 private:
  std::unique_ptr<TLabel> languageLabel_;
  std::unique_ptr<TComboBox> combo_;
  std::unique_ptr<TclBoxCaptionButton> information_;
  std::unique_ptr<TclBoxCaptionButton> close_;
  bool languageChanged_ = false;
};

// "<desktop>\Duplikator2_Info.TXT"; empty without a desktop folder.
std::string InformationReportPath(const std::string& desktop);

// The one settings window; null before BuildSettingsWindow or when building
// failed.
clFormSettings* SettingsWindow();
bool BuildSettingsWindow();
void FreeSettingsWindow();
// Shows it modally (the main window's Options button).
void ShowSettingsWindow();

// Opens a file with the shell's default verb; the target is passed as given
// (the settings window quotes the path).
bool PlatformShellOpenDefault(const std::string& target);

}  // namespace d2
