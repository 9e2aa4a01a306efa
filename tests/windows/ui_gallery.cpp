// Shows one of the program's boxes or windows in one language, for the
// eye and for the wine GUI test that drives it like a person:
//   ui_gallery LANG error|warning|info|question|result|settings|controls
// Prints what the user did ("result: 1", "detail: <path>", "clicked: big")
// and exits when the window closes. Exit status 2 for bad arguments, 3 when
// a window cannot be built.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Dialogclonefinalutil.h"
#include "ui/Formalertutil.h"
#include "ui/Formsettingsutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/Winlanguagefun.h"
#include "ui/controls/Controlhelpers.h"
#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"
#include "ui/controls/Tclimagecaptionbutton.h"
#include "ui/window/Winplatform.h"

using namespace d2;

namespace {

// The catalog's text with its one "%s" filled in.
std::u16string Formatted(uint32_t number, const std::u16string& value) {
  std::u16string text = MsgString(number);
  // Only the first "%s" is replaced, so value itself is never searched for placeholders. A text
  // without one comes back unchanged.
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, value);
  return text;
}

// Flushes after each line because stdout is block-buffered when it goes to a pipe or file. A
// script waiting for a line would otherwise see nothing until the program ends.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints left, top, width and height in that order. Four ints take at most 44 characters, the
// separators 5 and the terminator 1, which leaves 78 of the 128 bytes for the name; snprintf cuts
// off anything longer.
void SayBounds(const char* name, const TControl& control) {
  char line[128];
  std::snprintf(line, sizeof line, "%s: %d %d %d %d", name, control.Left(), control.Top(), control.Width(),
                control.Height());
  Say(line);
}

// The skinned controls on one window, for hover and click checks.
int ShowControls() {
  clFormBasic window;
  // The form and the title bar are dereferenced below, so each is used only after its build step
  // has succeeded.
  if (!window.CreateForm()) return 3;
  TForm& form = *window.Form();
  // The main window's dark ground, which the big button's gloss is drawn for.
  form.SetColour(0x333333);
  window.Frame(420, 220);
  if (!window.BuildTitleBar()) return 3;
  window.TitleBar()->SetCaptionText(u"controls");
  window.SetCaption(u"Duplikator2 controls");

  // The controls are declared after the window that parents them. Locals are destroyed in reverse
  // order, so the controls go first and the form last.
  TclImageCaptionButton big;
  if (!big.CreateParts()) return 3;
  StyleImageCaptionButton(big, TclImageButtonKind::Big);
  big.SetParent(&form);
  big.SetLeft(40);
  big.SetTop(60);
  big.SetCaption(MsgString(20026));
  big.SetOnClick([](TControl&) { Say("clicked: big"); });

  TclBoxCaptionButton primary;
  TclBoxCaptionButton secondary;
  if (!primary.CreateParts() || !secondary.CreateParts()) return 3;
  StyleBoxButton(primary, BoxButtonStyle::Primary);
  StyleBoxButton(secondary, BoxButtonStyle::Secondary);
  primary.SetParent(&form);
  secondary.SetParent(&form);
  primary.SetLeft(180);
  primary.SetTop(60);
  secondary.SetLeft(290);
  secondary.SetTop(60);
  primary.SetCaption(MsgString(20004));
  secondary.SetCaption(MsgString(20005));
  primary.SetOnClick([](TControl&) { Say("clicked: primary"); });
  secondary.SetOnClick([](TControl&) { Say("clicked: secondary"); });

  TclImageButton exit;
  if (!exit.CreateParts()) return 3;
  exit.pictureNormal = "IMG_EXIT_NORMAL";
  exit.pictureHot = "IMG_EXIT_HOT";
  exit.SetParent(&form);
  exit.SetBounds({40, 130, 15, 15});
  exit.SetCaption(MsgString(20022));
  // Capturing the window by reference works because ShowModal runs inside this function, while the
  // window is still alive.
  exit.SetOnClick([&](TControl&) {
    Say("clicked: exit");
    window.Close();
  });

  // 0x1B is the Escape key, a second way to close the window besides the exit button.
  form.onKeyDown = [&](TForm&, uint16_t key, bool& handled) {
    if (key == 0x1B) {
      handled = true;
      window.Close();
    }
  };
  CentreForm(form, Application().MainForm());
  // The bounds are printed after centring, so they give the final place, and before ShowModal,
  // which does not return until the window closes. A script needs them while the window is open.
  SayBounds("window", form);
  SayBounds("big", big);
  SayBounds("primary", primary);
  SayBounds("secondary", secondary);
  SayBounds("exit", exit);
  window.ShowModal();
  Say("controls closed");
  return 0;
}

}  // namespace

// Sets up catalogs, language, platform and main form in that order, then shows the one window
// asked for. The language is checked before any form exists, so an unknown code ends with status 2
// and nothing on screen.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ui_gallery LANG error|warning|info|question|result|hibernated|settings|controls\n");
    return 2;
  }
  const std::string what = argv[2];
  // A private setup file, so the settings window can save into it.
  const char* config = std::getenv("D2_GALLERY_CONFIG");
  // A std::string must not be built from a null pointer, so an unset variable becomes an empty
  // path.
  const std::string settingsPath = config != nullptr ? config : "";
  if (!LoadCatalogs(FindCatalogResource, settingsPath, UserDisplayLanguage())) return 3;
  if (!ChooseLanguageByCode(Utf8ToUtf16(argv[1]))) {
    std::fprintf(stderr, "no catalog %s\n", argv[1]);
    return 2;
  }
  if (!InstallWindowsPlatform()) return 3;
  Application().SetTitle(u"Duplikator2");

  // Application keeps a pointer to this form, and ShowControls centres its window on it, so it
  // lives in main until the end.
  TForm main;
  main.SetCaption(u"ui_gallery main");
  main.SetBorderStyle(TBorderStyle::None);
  main.SetColour(0x333333);
  main.SetBounds({112, 84, 800, 600});
  Application().SetMainForm(&main);
  main.Show();

  // Leaves before the alert box is built: this window doesn't use it and prints no "result:" line.
  if (what == "controls") return ShowControls();

  if (!BuildAlertBox()) {
    Say("alert box not built");
    return 3;
  }
  clFormAlert& box = *AlertBox();
  const std::u16string folder = u"Duplikator2_result 12-16-03-50";
  if (what == "error") {
    // Long enough to wrap.
    ShowErrorBox(MsgString(20042) + u" " + MsgString(20052) + u" " + MsgString(20053));
  } else if (what == "warning") {
    ShowWarningBox(MsgString(20041));
  } else if (what == "hibernated") {
    const bool yes = AskWarning(Formatted(20076, u"3"));
    Say(yes ? "answer: yes" : "answer: no");
  } else if (what == "info") {
    ShowInfoBox(MsgString(20044));
  } else if (what == "question") {
    // The two question kinds print their "answer:" line first and then the shared "result:" line
    // at the end.
    const bool yes = AskQuestion(MsgString(20040));
    Say(yes ? "answer: yes" : "answer: no");
  } else if (what == "result") {
    // Both handlers are set before the box is shown, since they serve its detail action. The path
    // is the folder plus "\Log.TXT", and open only prints the path it is given and reports
    // success, so no log has to exist.
    AlertDetailHandler().logPath = [&] { return Utf16ToUtf8(folder) + "\\Log.TXT"; };
    AlertDetailHandler().open = [](const std::string& path) {
      Say("detail: " + path);
      return true;
    };
    ShowResultBox(Formatted(20046, folder), true);
  } else if (what == "settings") {
    if (!BuildSettingsWindow()) return 3;
    clFormSettings& settings = *SettingsWindow();
    // The same path the catalogs were loaded with, so the window works on the setup file that this
    // run started from.
    settings.settingsPath = settingsPath;
    settings.applyLanguage = [] { Say("language applied: " + Utf16ToUtf8(CurrentLanguageCode())); };
    ShowSettingsWindow();
    // Read after the window has closed, so it reports the language then in force, whether or not
    // one was applied.
    Say("language: " + Utf16ToUtf8(CurrentLanguageCode()));
    Say("settings closed");
    FreeSettingsWindow();
    FreeAlertBox();
    return 0;
  } else {
    std::fprintf(stderr, "unknown window %s\n", what.c_str());
    return 2;
  }
  char line[32];
  // Must come before FreeAlertBox, because box refers to the object that call releases. The
  // longest line, 8 characters and an 11-character int, fits the 32 bytes.
  std::snprintf(line, sizeof line, "result: %d", box.Result());
  Say(line);
  FreeAlertBox();
  return 0;
}
