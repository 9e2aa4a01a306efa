// The message boxes and the settings window over the headless platform: the
// layout rule, the answers of the buttons and keys, the result box's View
// detail, the system box standing in, and the settings window's language
// choice, saving and information report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Dialogclonefinalutil.h"
#include "ui/Formalertutil.h"
#include "ui/Formsettingsutil.h"
#include "ui/Stdbuttonutil.h"
#include "windows/Duplikatorsetupiniutil.h"
#include "tests/unit/Testsupport.h"

using namespace d2;

namespace {

// ------------------------------------------------------------ layout rule

struct LayoutCase {
  const char* name;
  AlertLayoutInput input;
  int width;
  int height;
  TRect label;
  TRect button1;
  TRect button2;  // checked only with both buttons
};

// The numbers follow one sum. The width is the largest of 300, the text width + 82 (62 to its
// left, 20 to its right) and what the buttons need, so a text of 219 gives 301. The height is 54 +
// the larger of 32 and the text height + 68, where 68 is a gap of 20, a button of 28 and a margin
// of 20. A text of 48 gives 170.
TEST(AlertLayout, SizesAndPlacesByTheRule) {
  const LayoutCase cases[] = {
      {"short text: minimum width, text centred on the icon", {{30, 16}}, 300, 154, {62, 62, 30, 16},
       {180, 106, 100, 28}, {}},
      {"odd text height rounds towards zero", {{30, 17}}, 300, 154, {62, 61, 30, 17}, {180, 106, 100, 28}, {}},
      {"text as tall as the icon", {{30, 32}}, 300, 154, {62, 54, 30, 32}, {180, 106, 100, 28}, {}},
      {"text taller than the icon grows the box", {{30, 33}}, 300, 155, {62, 54, 30, 33}, {180, 107, 100, 28}, {}},
      {"text just over the minimum", {{219, 16}}, 301, 154, {62, 62, 219, 16}, {181, 106, 100, 28}, {}},
      {"wrapped text at the wrap width", {{558, 48}}, 640, 170, {62, 54, 558, 48}, {520, 122, 100, 28}, {}},
      {"two buttons within the minimum", {{30, 16}, {100, 28}, {100, 28}, true}, 300, 154, {62, 62, 30, 16},
       {180, 106, 100, 28}, {72, 106, 100, 28}},
      {"two wide buttons: their widths + 48", {{30, 16}, {130, 28}, {140, 28}, true}, 318, 154, {62, 62, 30, 16},
       {168, 106, 130, 28}, {20, 106, 140, 28}},
      {"one wide button: its width + 40", {{30, 16}, {270, 28}}, 310, 154, {62, 62, 30, 16}, {20, 106, 270, 28},
       {}},
      {"buttons share the bottom line", {{30, 16}, {100, 28}, {100, 20}, true}, 300, 154, {62, 62, 30, 16},
       {180, 106, 100, 28}, {72, 114, 100, 20}},
  };
  // A label no taller than the icon sits at 54 + (32 - height) / 2, so a height of 17 gives 54 + 7
  // = 61. A taller one starts at 54, level with the icon. Button 1 ends 20 before the right edge
  // and button 2 ends 8 before button 1: 300 - 20 - 100 = 180, then 180 - 8 - 100 = 72.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AlertLayout layout = AlertLayoutOf(c.input);
    EXPECT_EQ(layout.clientWidth, c.width);
    EXPECT_EQ(layout.clientHeight, c.height);
    // The icon's place does not depend on the input, so one rectangle serves every case.
    EXPECT_EQ(layout.icon, (TRect{20, 54, 32, 32}));
    EXPECT_EQ(layout.label, c.label);
    EXPECT_EQ(layout.button1, c.button1);
    if (c.input.button2Visible) {
      EXPECT_EQ(layout.button2, c.button2);
    }
  }
}

// ---------------------------------------------------------------- fixture

struct SystemBoxCall {
  SystemBoxKind kind;
  std::u16string text;
};

// The shipped catalogs in English, a main form, the pictures of the boxes
// and a recorded system box.
class BoxTest : public ::testing::Test {
 protected:
  // The base set-up leaves both windows unbuilt. Each test builds the one it needs, which lets a
  // test pick the language first or see what happens without a box.
  void SetUp() override {
    for (const char* name : {"MSG_ERROR", "MSG_WARNING", "MSG_INFO", "MSG_QUESTION", "MSG_WARNING_QUESTION"})
      platform->pictures[name] = {32, 32};
    platform->pictures["IMG_TITLE"] = {134, 18};
    platform->pictures["IMG_BANNER"] = {340, 61};
    // The path lies in the temporary folder and nothing is written there yet. The tests that
    // expect no saving rely on the file being absent at this point.
    settingsPath = (folder.path() / "Config.ini").string();
    ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, settingsPath, 2057));
    // Many expectations compare English captions literally, so a wrong starting language stops
    // here and does not fail each of them separately.
    ASSERT_EQ(CurrentLanguageCode(), u"ENG");
    main.SetBorderStyle(TBorderStyle::None);
    main.SetBounds({100, 50, 800, 600});
    Application().SetMainForm(&main);
    // The function captures the fixture and reads systemAnswer at the time of each call, so a test
    // can change the answer between two questions.
    SetSystemBoxFunction([this](SystemBoxKind kind, const std::u16string& text) {
      systemBoxes.push_back({kind, text});
      return systemAnswer;
    });
  }
  // The windows, the handlers and the main form are held outside the fixture. They are released or
  // reset here, while the fixture's members still exist, because the recorded function and the
  // main form pointer refer to those members.
  void TearDown() override {
    FreeSettingsWindow();
    FreeAlertBox();
    SetSystemBoxFunction({});
    // The handlers set by a test can capture its local variables by reference. Putting a default
    // handler back keeps the next test from calling into variables that are gone.
    AlertDetailHandler() = clAlertDetailHandler();
    Application().SetMainForm(nullptr);
    FreeLanguageList();
  }

  // Plays the user of the next modal boxes, one step per box.
  void User(std::vector<std::function<void(TForm&)>> steps) {
    // nextStep is not reset here. A test that hands over a second list of steps must set it to 0
    // first, or the next box would start in the middle of the new list.
    userSteps = std::move(steps);
    platform->modalUser = [this](TForm& form) {
      form.Activated();  // as the real platform does when the window appears
      // The check returns from this callback only. A box without a step is reported as a failure
      // and gets no user action.
      ASSERT_LT(nextStep, userSteps.size()) << "more boxes than expected";
      userSteps[nextStep++](form);
    };
  }

  // The platform is declared first so that it is destroyed last, after the main form and
  // everything else in the fixture.
  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  std::string settingsPath;
  TForm main;
  std::vector<SystemBoxCall> systemBoxes;
  bool systemAnswer = false;
  std::vector<std::function<void(TForm&)>> userSteps;
  size_t nextStep = 0;
};

// ------------------------------------------------------------- the boxes

TEST_F(BoxTest, ShortTextKeepsTheMinimumBoxAndCentresOverTheMainWindow) {
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  // The step runs while ShowWarningBox is still inside its modal loop, so it sees the box as the
  // user would. What must hold after the answer is checked below the call.
  User({[&](TForm& form) {
    EXPECT_TRUE(form.Showing());
    EXPECT_EQ(form.ClientWidth(), 300);
    EXPECT_EQ(form.ClientHeight(), 154);
    EXPECT_EQ(form.Left(), 100 + (800 - form.Width()) / 2);
    EXPECT_EQ(form.Top(), 50 + (600 - form.Height()) / 2);
    EXPECT_EQ(form.Caption(), u"Duplikator2");
    EXPECT_EQ(box.Icon()->PictureName(), "MSG_WARNING");
    EXPECT_EQ(box.Text()->Caption(), u"Disk full.");
    EXPECT_EQ(box.Text()->Left(), 62);
    // Short text: its line is centred on the 32-pixel icon.
    EXPECT_EQ(box.Text()->Top(), 54 + (32 - box.Text()->Height()) / 2);
    EXPECT_EQ(box.Button1()->CaptionLabel()->Caption(), u"OK");
    EXPECT_FALSE(box.Button2()->GetVisible());
    // This gives a left edge of 180 and, on the next line, a top of 106, the same places as the
    // first case of the layout table.
    EXPECT_EQ(box.Button1()->GetLeft(), 300 - 100 - 20);
    EXPECT_EQ(box.Button1()->GetTop(), 154 - 20 - 28);
    d2test::ClickButton(form, *box.Button1());
  }});
  ShowWarningBox(u"Disk full.");
  EXPECT_EQ(nextStep, 1u);
  EXPECT_EQ(box.Result(), 1);
  EXPECT_FALSE(box.Form()->Visible());
  EXPECT_GE(platform->restores, 1);
  EXPECT_TRUE(systemBoxes.empty());
}

TEST_F(BoxTest, LongTextWrapsAtTheWrapWidth) {
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  std::u16string text;
  // Thirty times ten characters make a text of 300 characters, enough to need more than one line
  // at the wrap width of 558.
  for (int i = 0; i < 30; ++i) text += u"word word ";
  User({[&](TForm& form) {
    EXPECT_TRUE(box.Text()->WordWrap());
    EXPECT_EQ(box.Text()->Width(), 558);
    EXPECT_GT(box.Text()->Height(), 32);
    EXPECT_EQ(box.Text()->Top(), 54);
    EXPECT_EQ(form.ClientWidth(), 558 + 82);
    EXPECT_EQ(form.ClientHeight(), 54 + box.Text()->Height() + 68);
    // The frame and title bar follow the wider box.
    EXPECT_EQ(box.FrameRectangle()->Width(), 640);
    EXPECT_EQ(box.TitleBar()->Band()->Width(), 638);
    // Enter counts as button 1, which is why the result below is 1 although nothing was clicked.
    form.KeyDown(0x0D);
  }});
  ShowErrorBox(text);
  EXPECT_EQ(box.Icon()->PictureName(), "MSG_ERROR");
  EXPECT_EQ(box.Result(), 1);
}

TEST_F(BoxTest, AskQuestionAnswersByButtonAndKey) {
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  const auto checkQuestion = [&](TForm& form) {
    EXPECT_EQ(box.Icon()->PictureName(), "MSG_QUESTION");
    EXPECT_EQ(box.Button1()->CaptionLabel()->Caption(), u"Yes");
    EXPECT_EQ(box.Button2()->CaptionLabel()->Caption(), u"No");
    EXPECT_TRUE(box.Button2()->GetVisible());
    // With button 1 at 180 this puts button 2 at 72: its own width of 100 and a gap of 8 to the
    // left.
    EXPECT_EQ(box.Button2()->GetLeft(), box.Button1()->GetLeft() - 100 - 8);
    EXPECT_EQ(form.ClientWidth(), 300);
  };
  struct Answer {
    const char* how;
    std::function<void(TForm&)> act;
    bool yes;
  };
  // The clicks and the keys pair up: Enter gives the answer of button 1 and Esc that of button 2.
  // One box object serves all four rounds, so each round also shows that the previous answer does
  // not linger.
  const Answer answers[] = {
      {"click Yes", [&](TForm& form) { d2test::ClickButton(form, *box.Button1()); }, true},
      {"click No", [&](TForm& form) { d2test::ClickButton(form, *box.Button2()); }, false},
      {"Enter", [&](TForm& form) { EXPECT_TRUE(form.KeyDown(0x0D)); }, true},
      {"Esc", [&](TForm& form) { EXPECT_TRUE(form.KeyDown(0x1B)); }, false},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.how);
    nextStep = 0;
    User({[&](TForm& form) {
      checkQuestion(form);
      answer.act(form);
    }});
    EXPECT_EQ(AskQuestion(u"Are you sure you want to quit?"), answer.yes);
    EXPECT_EQ(nextStep, 1u);
    EXPECT_FALSE(box.Form()->Visible());
  }
  // A box left without an answer (the window closed otherwise) is a No.
  nextStep = 0;
  // Closing the form sets no answer of its own. The rounds before this one ended with both Yes and
  // No, and the outcome must still be No.
  User({[&](TForm& form) { form.Close(); }});
  EXPECT_FALSE(AskQuestion(u"Quit?"));
}

TEST_F(BoxTest, BoxesUseTheCurrentLanguagesFont) {
  ASSERT_TRUE(ChooseLanguageByCode(u"JPN"));
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  User({[&](TForm& form) { form.KeyDown(0x1B); }});
  EXPECT_FALSE(AskQuestion(u"終了しますか？"));
  EXPECT_EQ(box.Text()->Font().name, u"Yu Gothic UI");
  EXPECT_EQ(box.Text()->Font().charset, 128);
  EXPECT_EQ(box.Button1()->CaptionLabel()->Font().name, u"Yu Gothic UI");
  // Comparing with the catalog entry spares the test a copy of the translation. The next line is
  // needed as well, because a catalog that answered in English would pass this one.
  EXPECT_EQ(box.Button1()->CaptionLabel()->Caption(), std::u16string(MsgText(20002)));
  EXPECT_NE(box.Button1()->CaptionLabel()->Caption(), u"Yes");
}

TEST_F(BoxTest, ACaptionWiderThanItsButtonWidensTheButton) {
  ASSERT_TRUE(ChooseLanguageByCode(u"DEU"));
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  AlertDetailHandler().logPath = [] { return std::string(); };
  User({[&](TForm& form) {
    const TLabel& caption = *box.Button2()->CaptionLabel();
    const int needed = platform->MeasureText(caption.Caption(), caption.Font(), 0).width + 24;
    // If the caption fitted into 100, the widening would not be exercised and the checks below
    // would prove nothing, so the test stops here.
    ASSERT_GT(needed, 100) << "the German View detail caption no longer needs a wider button";
    EXPECT_EQ(box.Button2()->GetWidth(), needed);
    EXPECT_EQ(box.Button2()->GetLeft(), box.Button1()->GetLeft() - needed - 8);
    // The lower bound is the two-button rule, both widths + 48. The text may ask for still more,
    // hence no exact width.
    EXPECT_GE(form.ClientWidth(), box.Button1()->GetWidth() + needed + 48);
    form.KeyDown(0x1B);
  }});
  ShowResultBox(u"Klonen abgebrochen!", true);
  // The next box starts from buttons 100 wide again.
  ASSERT_TRUE(ChooseLanguageByCode(u"ENG"));
  nextStep = 0;
  User({[&](TForm& form) {
    EXPECT_EQ(box.Button2()->GetWidth(), 100);
    form.KeyDown(0x1B);
  }});
  EXPECT_FALSE(AskQuestion(u"Quit?"));
}

TEST_F(BoxTest, ResultBoxViewDetailOpensTheLogAndStaysOpen) {
  ASSERT_TRUE(BuildAlertBox());
  clFormAlert& box = *AlertBox();
  std::vector<std::string> opened;
  AlertDetailHandler().logPath = [] { return std::string("C:\\Users\\u\\Desktop\\Duplikator2_result 12-16-03-50\\Log.TXT"); };
  AlertDetailHandler().open = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  User({[&](TForm& form) {
    EXPECT_EQ(box.Icon()->PictureName(), "MSG_ERROR");
    EXPECT_EQ(box.Button1()->CaptionLabel()->Caption(), u"Close");
    EXPECT_EQ(box.Button2()->CaptionLabel()->Caption(), u"View detail");
    // In a result box button 2 opens the log and gives no answer. The step can therefore go on
    // with the same form and must close it through button 1.
    d2test::ClickButton(form, *box.Button2());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "C:\\Users\\u\\Desktop\\Duplikator2_result 12-16-03-50\\Log.TXT");
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.ModalResult(), mrNone);
    d2test::ClickButton(form, *box.Button1());
  }});
  ShowResultBox(u"Clone aborted!", true);
  EXPECT_EQ(nextStep, 1u);
  EXPECT_EQ(box.Result(), 1);

  // Finished with errors: the other icon; without a known log nothing opens.
  AlertDetailHandler().logPath = [] { return std::string(); };
  nextStep = 0;
  User({[&](TForm& form) {
    EXPECT_EQ(box.Icon()->PictureName(), "MSG_WARNING_QUESTION");
    // The path is empty now, so the click must neither open anything nor close the box. Esc ends
    // the box afterwards.
    d2test::ClickButton(form, *box.Button2());
    EXPECT_TRUE(form.Visible());
    form.KeyDown(0x1B);
  }});
  ShowResultBox(u"Clone finished, there are error(s) during clone.", false);
  EXPECT_EQ(opened.size(), 1u);

  // Afterwards button 2 answers and closes again.
  AlertDetailHandler().logPath = [] { return std::string("Log.TXT"); };
  nextStep = 0;
  User({[&](TForm& form) {
    d2test::ClickButton(form, *box.Button2());
    EXPECT_FALSE(form.Visible());
  }});
  EXPECT_FALSE(AskQuestion(u"Quit?"));
  // A log path is known again, so a View detail behaviour left over from the result box would have
  // raised this count to 2.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(BoxTest, WithoutTheBoxWindowTheSystemBoxStandsIn) {
  // The box cannot be built without windows; every box then goes to the
  // system's.
  platform->makeWindows = false;
  EXPECT_FALSE(BuildAlertBox());
  ASSERT_EQ(AlertBox(), nullptr);
  // Windows can be made again before the first box is asked for. What sends the calls to the
  // system box is the missing box object, not a window that fails at that moment.
  platform->makeWindows = true;

  systemAnswer = true;
  EXPECT_TRUE(AskQuestion(u"Quit?"));
  systemAnswer = false;
  EXPECT_FALSE(AskQuestion(u"Quit?"));
  ShowErrorBox(u"broken");
  ShowWarningBox(u"careful");
  ShowInfoBox(u"note");
  ShowErrorByNumber(99999);
  // The flag chooses the kind: true for an aborted clone gives an Error, false for one finished
  // with errors gives a Warning. The expected list checks both.
  ShowResultBox(u"Clone aborted!", true);
  ShowResultBox(u"Clone finished with errors.", false);
  const std::vector<std::pair<SystemBoxKind, std::u16string>> expected = {
      {SystemBoxKind::Question, u"Quit?"},
      {SystemBoxKind::Question, u"Quit?"},
      {SystemBoxKind::Error, u"broken"},
      {SystemBoxKind::Warning, u"careful"},
      {SystemBoxKind::Info, u"note"},
      {SystemBoxKind::Error, u"An error occurred. The application will exit."},
      {SystemBoxKind::Error, u"Clone aborted!"},
      {SystemBoxKind::Warning, u"Clone finished with errors."},
  };
  ASSERT_EQ(systemBoxes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(systemBoxes[i].kind, expected[i].first) << i;
    EXPECT_EQ(systemBoxes[i].text, expected[i].second) << i;
  }
  // Not one form ran modally, so no call tried a window before turning to the system box.
  EXPECT_EQ(platform->modalRuns, 0);
}

// --------------------------------------------------------------- settings

class SettingsTest : public BoxTest {
 protected:
  // The base set-up must come first, because the window takes its captions from the catalogs and
  // its path from the temporary folder. No alert box is built here, so errors end up in
  // systemBoxes.
  void SetUp() override {
    BoxTest::SetUp();
    ASSERT_TRUE(BuildSettingsWindow());
    settings = SettingsWindow();
    settings->settingsPath = settingsPath;
    settings->applyLanguage = [this] { ++applied; };
  }
  // Returns the combo line with this text, or -1 if there is none. Looking the line up by name
  // keeps the tests free of the order of the languages.
  int LineOf(std::u16string_view name) const {
    const auto& items = settings->LanguageCombo()->Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].text == name) return int(i);
    return -1;
  }
  clFormSettings* settings = nullptr;
  int applied = 0;
};

TEST_F(SettingsTest, ChoosingALanguageMakesItCurrentAndSavesOnClose) {
  // The setup file already remembers a source; saving the language keeps it.
  clSetupIni setup(settingsPath);
  // Writing another section first makes the later save an update of an existing file. A save that
  // wrote the file anew would lose this key.
  ASSERT_EQ(setup.RememberSource("disk-key-1"), kOk);

  User({[&](TForm& form) {
    TComboBox& combo = *settings->LanguageCombo();
    EXPECT_FALSE(settings->LanguageChanged());
    ASSERT_EQ(combo.Items().size(), 5u);
    EXPECT_EQ(combo.Items()[size_t(combo.ItemIndex())].text, u"English");
    EXPECT_EQ(combo.Font().charset, 136);
    EXPECT_EQ(combo.Cursor(), TCursor::Hand);
    EXPECT_EQ(settings->LanguageLabel()->Caption(), u"Select your language");
    EXPECT_EQ(combo.Left(), 24 + settings->LanguageLabel()->Width() + 8);
    EXPECT_EQ(settings->TitleLabel()->Caption(), u"Options");
    EXPECT_EQ(settings->InformationButton()->CaptionLabel()->Caption(), u"Information");
    EXPECT_EQ(form.ClientWidth(), 600);
    EXPECT_EQ(form.ClientHeight(), 250);

    const int german = LineOf(u"Deutsch");
    ASSERT_GE(german, 0);
    // Stands for the user's pick. The language, the captions and the applyLanguage call must all
    // have followed by the time it returns, with the window still open.
    combo.UserSelected(german);
    EXPECT_EQ(CurrentLanguageCode(), u"DEU");
    EXPECT_TRUE(settings->LanguageChanged());
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(settings->LanguageLabel()->Caption(), std::u16string(MsgText(20007)));
    EXPECT_NE(settings->LanguageLabel()->Caption(), u"Select your language");
    EXPECT_EQ(settings->CloseButton()->CaptionLabel()->Caption(), std::u16string(MsgText(20006)));
    // The translated label has another width, so the combo must be placed again: 24, the label,
    // then a gap of 8.
    EXPECT_EQ(combo.Left(), 24 + settings->LanguageLabel()->Width() + 8);
    EXPECT_EQ(combo.Items()[size_t(combo.ItemIndex())].text, u"Deutsch");
    d2test::ClickButton(form, *settings->CloseButton());
  }});
  ShowSettingsWindow();
  EXPECT_EQ(nextStep, 1u);
  EXPECT_FALSE(settings->Form()->Visible());

  const IniBuffer16 ini = ReadSetupIni(settingsPath);
  EXPECT_EQ(ini.Get(u"UI", u"Lang").value_or(u"<none>"), u"DEU");
  EXPECT_EQ(ini.Get(u"Config", u"Source").value_or(u"<none>"), u"disk-key-1");
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(settingsPath);
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of UTF-16 little endian, so the save must have kept the file in
  // that encoding.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
}

TEST_F(SettingsTest, CloseWithoutAChangeWritesNothing) {
  User({[&](TForm& form) { d2test::ClickButton(form, *settings->CloseButton()); }});
  ShowSettingsWindow();
  EXPECT_EQ(nextStep, 1u);
  EXPECT_FALSE(std::filesystem::exists(settingsPath));
  EXPECT_EQ(applied, 0);

  // A change in one showing does not carry over to the next.
  nextStep = 0;
  User({[&](TForm& form) {
         settings->LanguageCombo()->UserSelected(LineOf(u"日本語"));
         EXPECT_EQ(CurrentLanguageCode(), u"JPN");
         form.Close();  // closed otherwise than by Close: nothing saved
       },
        [&](TForm& form) {
          // The flag tells about the current showing only. The language picked in the first
          // showing must not make this Close save it.
          EXPECT_FALSE(settings->LanguageChanged());
          d2test::ClickButton(form, *settings->CloseButton());
        }});
  ShowSettingsWindow();
  ShowSettingsWindow();
  EXPECT_EQ(nextStep, 2u);
  EXPECT_FALSE(std::filesystem::exists(settingsPath));
}

TEST_F(SettingsTest, InformationWritesTheReportAndOpensIt) {
  std::vector<std::string> written;
  std::vector<std::string> opened;
  settings->desktopFolder = [] { return std::string("C:\\Users\\Public\\Desktop"); };
  settings->openDocument = [&](const std::string& target) {
    opened.push_back(target);
    return true;
  };
  struct Case {
    const char* name;
    bool writerSet;
    // Used only when a writer is set. In the case without one it has no effect, and success is
    // false all the same.
    ErrorCode writeResult;
    bool success;
  };
  const Case cases[] = {
      {"report written", true, kOk, true},
      {"report fails", true, kErrorNotAvailable, false},
      {"no report writer", false, kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    opened.clear();
    systemBoxes.clear();
    if (c.writerSet)
      settings->writeReport = [&](const std::string& path) {
        written.push_back(path);
        return c.writeResult;
      };
    else
      settings->writeReport = nullptr;
    nextStep = 0;
    User({[&](TForm& form) {
      d2test::ClickButton(form, *settings->InformationButton());
      EXPECT_TRUE(form.Visible());
      d2test::ClickButton(form, *settings->CloseButton());
    }});
    ShowSettingsWindow();
    if (c.writerSet) {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(written[0], "C:\\Users\\Public\\Desktop\\Duplikator2_Info.TXT");
    }
    if (c.success) {
      ASSERT_EQ(opened.size(), 1u);
      // The writer gets the bare path, while the opener gets it in quotation marks, even for a
      // path without spaces.
      EXPECT_EQ(opened[0], "\"C:\\Users\\Public\\Desktop\\Duplikator2_Info.TXT\"");
      EXPECT_TRUE(systemBoxes.empty());
    } else {
      EXPECT_TRUE(opened.empty());
      // With no alert box built, the failure message reaches the recorded system box, where its
      // kind and text can be read.
      ASSERT_EQ(systemBoxes.size(), 1u);
      EXPECT_EQ(systemBoxes[0].kind, SystemBoxKind::Error);
      EXPECT_EQ(systemBoxes[0].text, u"Save Information fail!");
    }
  }
}

TEST(InformationReportPath, DesktopAndName) {
  EXPECT_EQ(InformationReportPath("D:\\Desk"), "D:\\Desk\\Duplikator2_Info.TXT");
  // Without a desktop folder the result is empty and not a bare file name, which would point into
  // the current folder.
  EXPECT_EQ(InformationReportPath(""), "");
}

}  // namespace
