// The main window over the headless platform, with the system side and the
// other windows faked: the first activation, the start-up sequence and its
// failure rules, the tick, the close rules, Exit, the Start flow and the
// disk events; and the program entry's single-instance rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "devices/Versionfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Dialogclonefinalutil.h"
#include "ui/Formalertutil.h"
#include "ui/Formdiskselectorutil.h"
#include "ui/Formfilterutil.h"
#include "ui/Formsettingsutil.h"
#include "ui/Panelconfigutil.h"
#include "ui/Programentryutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/frmDuplikator.h"
#include "tests/unit/Testsupport.h"
#include "text/Utf8util.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Fundriveutil.h"
#ifndef _WIN32
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Shellsupport.h"
#endif

using namespace d2;

namespace {

// Stands in for a program without language catalogs: whatever is asked for, nothing is found.
bool FindNoCatalog(const std::string&, std::string&) { return false; }

// The system side: records each call; a named step can be made to fail.
class FakeMainPlatform final : public clMainPlatform {
 public:
  void PrepareProcess() override { calls.push_back("prepare"); }
  CatalogResourceFinder CatalogFinder() override {
    calls.push_back("catalogs");
    return catalogs;
  }
  std::string SettingsPath() override { return settingsPath; }
  uint16_t DisplayLanguage() override { return 2057; }
  bool PrepareCloneMachinery() override {
    calls.push_back("machinery");
    // The call is noted before the result is decided, so a failing step still appears in calls. An
    // empty failAt matches no step and everything succeeds.
    return failAt != "machinery";
  }
  bool InitialiseDisks(TForm&, clDiskModelObserver& observer) override {
    calls.push_back("disks");
    // Kept so that a test can report a disk the way the disk model would, from inside a poll. The
    // member needs this-> because the parameter has the same name.
    this->observer = &observer;
    return failAt != "disks";
  }
  void PollDisks() override {
    calls.push_back("poll");
    // Counted before onPoll runs, so a poll started from within onPoll would raise the number too.
    ++polls;
    if (onPoll) onPoll();
  }
  clFunDiskList* Disks() override { return &disks; }
  OsFacts Os() override {
    calls.push_back("os");
    return os;
  }
  CloneResult RunClone(void (*pump)()) override {
    calls.push_back("clone");
    // The pump runs once before duringClone. Whatever a test does in duringClone therefore happens
    // while StartClicked is still waiting for the result.
    pump();
    if (duringClone) duringClone();
    return cloneResult;
  }
  // TheResultOfARun repeats this path in its expected texts, so the two must be changed together.
  std::string ResultFolder() override { return "C:\\Users\\Public\\Desktop\\Duplikator2_20260101"; }
  void ShutDown() override { calls.push_back("shutdown"); }

  CatalogResourceFinder catalogs = d2test::FindBuiltCatalog;
  std::string settingsPath;
  std::string failAt;
  OsFacts os{kWin10, kArchX64, "Windows 10 x64", false};
  CloneResult cloneResult = CloneResult::Completed;
  std::function<void()> onPoll;
  std::function<void()> duringClone;
  std::vector<std::string> calls;
  int polls = 0;
  clDiskModelObserver* observer = nullptr;
  clFunDiskList disks;
};

// The other windows: records each call.
class FakeMainWindows final : public clMainWindows {
 public:
  // Record answers true each time, so failAt alone decides the result, and the call is listed even
  // when the step is made to fail.
  bool BuildPanels(TForm&) override { return Record("panels") && failAt != "panels"; }
  void RetextPanels() override { Record("retext"); }
  bool BuildSubWindows() override { return Record("subwindows") && failAt != "subwindows"; }
  void ShowSettings() override {
    Record("settings");
    if (duringSettings) duringSettings();
  }
  void DiskAdded(clFunDisk&) override { Record("added"); }
  void DiskRemoved(clFunDisk&) override { Record("removed"); }
  void RefreshStatus() override { Record("status"); }
  void ShowIdle() override { Record("idle"); }
  // Null unless a test sets it, which is the state in which Start does nothing.
  clFunDisk* Target() override { return target; }
  void Lock() override { Record("lock"); }
  void Unlock() override { Record("unlock"); }
  void ShowProgress() override { Record("progress show"); }
  void RefreshProgress() override { Record("progress refresh"); }
  void EndProgress() override { Record("progress end"); }
  void HideProgress() override { Record("progress hide"); }
  void DriveArrived(clFunDrive&) override { Record("drive"); }

  bool Record(const char* call) {
    calls.push_back(call);
    return true;
  }
  size_t Count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

  std::string failAt;
  clFunDisk* target = nullptr;
  std::function<void()> duringSettings;
  std::vector<std::string> calls;
};

struct Box {
  std::string kind;  // the box's picture, or "system"
  std::u16string text;
};

// Runs a main window on the headless platform with both fakes. The tests read the start-up
// numbers, the boxes shown and the calls of the fakes, and give the user's replies beforehand
// through answers.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"MSG_ERROR", "MSG_WARNING", "MSG_INFO", "MSG_QUESTION", "MSG_WARNING_QUESTION"})
      platform->pictures[name] = {32, 32};
    system.settingsPath = (folder.path() / "Config.ini").string();
    // The window gets its two collaborators before Construct, which already calls the platform:
    // "prepare" is recorded there or at the latest on activation.
    main.Use(&system, &windows);
    main.onStartUpNumber = [this](int number) { numbers.push_back(number); };
    // Boxes drawn by the system land in the same list as the program's own, under the kind
    // "system", so a test sees both in the order they appeared.
    SetSystemBoxFunction([this](SystemBoxKind, const std::u16string& text) {
      boxes.push_back({"system", text});
      return NextAnswer();
    });
    // Plays the user for a modal window. It accepts the alert box only, notes its picture and
    // text, then answers it. Boxes with nothing to decide take an entry from answers as well, so
    // the entries must follow the order of all boxes.
    platform->modalUser = [this](TForm& form) {
      clFormAlert* box = AlertBox();
      ASSERT_TRUE(box != nullptr && box->Form() == &form) << "a modal window other than a box";
      boxes.push_back({box->Icon()->PictureName(), box->Text()->Caption()});
      box->Answer(NextAnswer() ? 1 : 0);
    };
  }
  // The window is shut down while the fakes still exist. The box function is emptied because its
  // lambda holds this, and the application lets go of a main form that is about to be destroyed.
  void TearDown() override {
    main.ShutDown();
    FreeAlertBox();
    SetSystemBoxFunction({});
    Application().SetMainForm(nullptr);
    FreeLanguageList();
  }

  // Hands out the replies first in, first out. Once they run out the reply is No, so an unexpected
  // question cannot close the window or start a clone.
  bool NextAnswer() {
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }

  // Looks the id up afresh on each call and answers 0 when the main timer is not running; the
  // tests treat 0 as no timer.
  uintptr_t MainTimerId() const {
    for (const auto& [id, timer] : platform->timers)
      if (timer.first == main.MainTimer()) return id;
    return 0;
  }

  // Construction, the window shown and activated, the first tick.
  bool Start() {
    // True means only that the first tick was fired. A start-up that failed inside that tick still
    // returns true, so the failure tests check Showing() and the boxes afterwards.
    if (!main.Construct()) return false;
    main.Form()->Show();
    main.Form()->Activated();
    const uintptr_t id = MainTimerId();
    if (id == 0) return false;
    platform->FireTimer(id);
    return true;
  }

  bool Showing() const { return main.Form() != nullptr && main.Form()->Visible(); }

  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  FakeMainPlatform system;
  FakeMainWindows windows;
  // Declared after the platform and the fakes, so it is destroyed before them and the pointers
  // given to Use stay valid for its whole life.
  clFormMain main;
  std::vector<int> numbers;
  std::vector<Box> boxes;
  std::vector<bool> answers;
};

// ------------------------------------------------------------ start-up

TEST_F(MainWindowTest, FirstActivationMovesOffScreenAndLeavesTheStartUpToTheFirstTick) {
  ASSERT_TRUE(main.Construct());
  TForm& form = *main.Form();
  EXPECT_EQ(Application().MainForm(), &form);
  EXPECT_EQ(form.WindowClassName(), u"TFormDuplikator");
  EXPECT_EQ(form.ClientWidth(), 750);
  EXPECT_EQ(form.ClientHeight(), 550);
  form.Show();
  form.Activated();
  // Minus the client size of 750 x 550, so no part of the window is on the screen while the
  // start-up is still to come.
  EXPECT_EQ(form.Left(), -750);
  EXPECT_EQ(form.Top(), -550);
  EXPECT_EQ(form.Caption(), u"Duplikator2");
  const uintptr_t id = MainTimerId();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(platform->TimerInterval(id), 100u);
  EXPECT_TRUE(numbers.empty());
  // Neither construction nor activation reached the catalogs, the clone machinery or the disks;
  // those wait for the tick.
  EXPECT_EQ(system.calls, (std::vector<std::string>{"prepare"}));
  // A second activation starts nothing again.
  form.Activated();
  platform->FireTimer(id);
  // Thirteen numbers are one complete climb. A second activation that started again would have
  // added to them.
  EXPECT_EQ(numbers.size(), 13u);
}

TEST_F(MainWindowTest, StartUpClimbsThroughEveryNumberAndEndsIdle) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(numbers, (std::vector<int>{10, 15, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 100}));
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{"prepare", "catalogs", "machinery", "disks", "os", "poll"}));
  // The panels get their texts once after they are built and again after the sub-windows exist;
  // the idle display comes last.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"panels", "retext", "subwindows", "retext", "idle"}));
  EXPECT_TRUE(main.UiReady());
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(CloneInterface(), nullptr);
  EXPECT_EQ(Application().Title(), u"Duplikator2");
  // Centred in the work area 1024 x 768.
  EXPECT_EQ(main.Form()->BoundsRect(), (TRect{137, 109, 750, 550}));
  // The overlay: built, stopped, hidden, its number left at 100.
  clPanelWaiting& waiting = main.Waiting();
  ASSERT_TRUE(waiting.Built());
  ASSERT_NE(waiting.Overlay(), nullptr);
  EXPECT_FALSE(waiting.Overlay()->Visible());
  // Its own form over the centred main form, 10 pixels up and left.
  EXPECT_EQ(waiting.Overlay()->BoundsRect(), (TRect{127, 99, 771, 571}));
  // The overlay measures 771 x 571, which is the main form's 750 x 550 plus 21 each way, and its
  // region covers it completely.
  EXPECT_EQ(waiting.Overlay()->RegionEllipse(), 18);
  EXPECT_EQ(waiting.Overlay()->RegionSize(), (TSize{771, 571}));
  EXPECT_TRUE(waiting.Overlay()->Layered());
  // 153 of 255 is 60 percent opacity.
  EXPECT_EQ(waiting.Overlay()->Alpha(), 153);
  EXPECT_EQ(waiting.Number()->Caption(), u"100");
  // The tick runs from now on.
  const uintptr_t id = MainTimerId();
  // Asked for again after the start-up, because an id from before it need not be the one in use
  // now.
  ASSERT_NE(id, 0u);
  EXPECT_EQ(platform->TimerInterval(id), 100u);
  platform->FireTimer(id);
  // One poll belongs to the start-up, the other to the tick just fired.
  EXPECT_EQ(system.polls, 2);
  EXPECT_TRUE(Showing());
}

TEST_F(MainWindowTest, MainWindowLayout) {
  ASSERT_TRUE(Start());
  TForm& form = *main.Form();
  EXPECT_EQ(form.Colour(), kColourBlack);
  EXPECT_EQ(form.RegionEllipse(), 30);
  // The region is 2 pixels larger each way than the 750 x 550 client area. The overlay test
  // expects the same 752 x 552 and ellipse 30 as its clip.
  EXPECT_EQ(form.RegionSize(), (TSize{752, 552}));
  EXPECT_EQ(main.ModelLabel()->Caption(), u"for HVT3KQ9ZW470");
  EXPECT_EQ(main.VersionLabel()->Caption(), u"Ver 5.01.04");
  for (TLabel* label : {main.ModelLabel(), main.VersionLabel()}) {
    EXPECT_EQ(label->Left(), 370);
    EXPECT_EQ(label->Font().name, u"Arial");
    EXPECT_EQ(label->Font().height, 16);
    // The three colour bytes are equal, so the result is the same grey in either byte order.
    EXPECT_EQ(label->Font().colour, TColour(0x8D8D8D));
    EXPECT_EQ(label->Font().style, uint8_t(fsBold));
  }
  EXPECT_EQ(main.ModelLabel()->Top(), 41);
  EXPECT_EQ(main.VersionLabel()->Top(), 61);
  // The move area spans the whole client area, not just a title strip.
  EXPECT_EQ(main.FormMove()->BoundsRect(), (TRect{0, 0, 750, 550}));
  EXPECT_EQ(main.Title().OptionsButton()->GetLeft(), 697);
  EXPECT_EQ(main.Title().ExitButton()->GetLeft(), 719);
  EXPECT_EQ(main.Title().ExitButton()->GetTop(), 16);
  EXPECT_EQ(main.Title().OptionsButton()->GetHint(), u"Options");
  EXPECT_EQ(main.Title().ExitButton()->GetHint(), u"Exit");
  EXPECT_EQ(main.Title().ExitButton()->pictureHot, "IMG_EXIT_HOT");
  EXPECT_EQ(main.Title().OptionsButton()->pictureNormal, "IMG_SETUP_NORMAL");
}

TEST(MainWindowVersion, VersionTextFromTheNumber) {
  // The number holds two decimal digits each for the last two parts: 50104 is 5, 01 and 04. Those
  // parts keep their leading zero, while the first is printed without one.
  EXPECT_EQ(VersionText(50104), u"5.01.04");
  EXPECT_EQ(VersionText(120305), u"12.03.05");
  EXPECT_EQ(VersionText(10000), u"1.00.00");
}

// One step to break and the number the overlay must have reached by then. Each case fills just one
// of the two step names, the other being empty so that its fake succeeds.
struct FailureCase {
  const char* name;
  const char* platformStep;
  const char* windowsStep;
  // The start-up shows its number before it takes the step, so panels that fail at 30 leave 30 as
  // the last entry and 40 never appears.
  int lastNumber;
};

TEST_F(MainWindowTest, AFailedStepShowsAllocationFailedAndCloses) {
  const FailureCase cases[] = {
      {"panels", "", "panels", 30},
      {"sub-windows", "", "subwindows", 40},
      {"clone machinery", "machinery", "", 50},
      {"disks model", "disks", "", 60},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a window that has not started yet, so it gets its own fakes and form; the
    // fixture's main is never constructed here.
    FakeMainPlatform system2;
    FakeMainWindows windows2;
    system2.settingsPath = system.settingsPath;
    system2.failAt = c.platformStep;
    windows2.failAt = c.windowsStep;
    clFormMain main2;
    main2.Use(&system2, &windows2);
    std::vector<int> climbed;
    main2.onStartUpNumber = [&](int number) { climbed.push_back(number); };
    boxes.clear();
    const int terminations = platform->terminations;
    ASSERT_TRUE(main2.Construct());
    main2.Form()->Show();
    main2.Form()->Activated();
    uintptr_t id = 0;
    // The same search as MainTimerId, which looks only for the timer of the fixture's own window.
    for (const auto& [timerId, timer] : platform->timers)
      if (timer.first == main2.MainTimer()) id = timerId;
    ASSERT_NE(id, 0u);
    platform->FireTimer(id);
    ASSERT_FALSE(climbed.empty());
    EXPECT_EQ(climbed.back(), c.lastNumber);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "MSG_ERROR");
    EXPECT_EQ(boxes[0].text, u"Memory allocation failed.");
    EXPECT_FALSE(main2.Form()->Visible());
    // Compared with the count taken before the case, since the platform is shared and keeps
    // counting across the cases.
    EXPECT_GT(platform->terminations, terminations);
    EXPECT_FALSE(main2.UiReady());
    EXPECT_EQ(windows2.Count("idle"), 0u);
    // A failed start-up must not go on to the disks: no poll is made and the idle display never
    // comes.
    EXPECT_EQ(system2.polls, 0);
    main2.ShutDown();
    EXPECT_EQ(CloneInterface(), nullptr);
    // The alert box and the language list outlive the window, so they are released here to let the
    // next case build them anew.
    FreeAlertBox();
    FreeLanguageList();
  }
}

TEST_F(MainWindowTest, WithoutCatalogsTheFailureStillSaysAllocationFailed) {
  // The failing step needs an error text at a moment when no catalog can supply one, so the
  // English wording has to come out by itself.
  system.catalogs = FindNoCatalog;
  system.failAt = "machinery";
  ASSERT_TRUE(Start());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Memory allocation failed.");
  EXPECT_FALSE(Showing());
}

TEST_F(MainWindowTest, UnsupportedWindowsIsNamedAndStopsTheStartUp) {
  system.os = {kWinXp, kArchX86, "Windows XP", false};
  ASSERT_TRUE(Start());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "MSG_ERROR");
  EXPECT_EQ(boxes[0].text, u"Duplikator2 does not support Windows XP !");
  // The system check is made at 85, after the panels, sub-windows, machinery and disks are ready,
  // and before the first poll.
  EXPECT_EQ(numbers.back(), 85);
  EXPECT_FALSE(Showing());
  EXPECT_EQ(system.polls, 0);
  EXPECT_EQ(windows.Count("idle"), 0u);
}

TEST(MainWindowOs, SupportedSystems) {
  struct Case {
    uint32_t version;
    uint32_t architecture;
    bool supported;
  };
  // Both values must qualify. The rows cover the lower edge with Vista against XP, the upper edge
  // with one past kWinServer10, and accepted versions on an architecture that is refused.
  const Case cases[] = {
      {kWinVista, kArchX86, true},       {kWinServer2008, kArchX64, true}, {kWin7, kArchX64, true},
      {kWin81, kArchX86, true},          {kWin10, kArchX64, true},         {kWinServer10, kArchX64, true},
      {kWinXp, kArchX86, false},         {kWinServer2003, kArchX64, false}, {kWinUnknown, kArchX64, false},
      {kWinServer10 + 1, kArchX64, false}, {kWin10, kArchArm64, false},    {kWin7, kArchIa64, false},
      {kWin10, kArchUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.architecture));
    EXPECT_EQ(OsSupported(c.version, c.architecture), c.supported);
  }
}

// ------------------------------------------------------------------ tick

TEST_F(MainWindowTest, TickNeverNests) {
  ASSERT_TRUE(Start());
  const uintptr_t id = MainTimerId();
  ASSERT_NE(id, 0u);
  int inner = 0;
  // Device polling pumps messages; the timer fires again meanwhile.
  system.onPoll = [&] {
    // The limit of three keeps the test finite: if ticks did nest, the polls would recurse a few
    // times and the check below would fail instead of the stack running out.
    if (inner++ < 3) platform->FireTimer(id);
  };
  const int before = system.polls;
  platform->FireTimer(id);
  // The timer event fired during the poll had no effect, so the count rises by one and not by
  // four.
  EXPECT_EQ(system.polls, before + 1);
  // And it is hooked again afterwards.
  system.onPoll = nullptr;
  platform->FireTimer(id);
  EXPECT_EQ(system.polls, before + 2);
}

// ------------------------------------------------------ close, Exit, Start

TEST_F(MainWindowTest, ExitAsksAndClosesOnYesOnly) {
  ASSERT_TRUE(Start());
  answers = {false};
  main.ExitClicked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "MSG_QUESTION");
  EXPECT_EQ(boxes[0].text, u"Are you sure you want to quit?");
  EXPECT_TRUE(Showing());
  answers = {true};
  const int terminations = platform->terminations;
  // Goes through the title button this time, so its link to the same question is covered as well.
  main.Title().ExitButton()->Click();
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(Showing());
  EXPECT_GT(platform->terminations, terminations);
}

TEST_F(MainWindowTest, StartAnsweredNoChangesNothing) {
  ASSERT_TRUE(Start());
  clFunDisk target;
  windows.target = &target;
  // Drops the calls made by the start-up, so that an empty list below means Start itself touched
  // nothing.
  windows.calls.clear();
  answers = {false};
  main.StartClicked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"All data on the target disk will be overwritten, \nDo you want start clone ?");
  EXPECT_TRUE(windows.calls.empty());
  // The windows stayed untouched and RunClone was not reached either: the question comes before
  // the lock and before any other step.
  EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "clone"), 0);
  // Without a target not even the question.
  windows.target = nullptr;
  main.StartClicked();
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainWindowTest, CloseIsRefusedWhileCloning) {
  ASSERT_TRUE(Start());
  clFunDisk target;
  windows.target = &target;
  windows.calls.clear();
  // Yes to start; during the run: Exit answered Yes, then the system's close.
  answers = {true, true};
  bool cloningSeen = false;
  // Runs inside RunClone. The Exit question takes the second Yes and is followed by the refusal;
  // the close request brings the refusal straight away, without a question. The timer is then
  // fired to see what a tick does during a clone.
  system.duringClone = [&] {
    cloningSeen = main.Cloning();
    main.ExitClicked();
    main.Form()->CloseRequested();
    const uintptr_t id = MainTimerId();
    platform->FireTimer(id);
  };
  main.StartClicked();
  EXPECT_TRUE(cloningSeen);
  EXPECT_FALSE(main.Cloning());
  // In order: the start question, the quit question, the refusal after Exit, the refusal of the
  // system's close, and the result. The last three find answers empty and are dismissed with No.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[1].text, u"Are you sure you want to quit?");
  EXPECT_EQ(boxes[2].kind, "MSG_WARNING");
  EXPECT_EQ(boxes[2].text, u"Please stop copy before quit.");
  EXPECT_EQ(boxes[3].text, u"Please stop copy before quit.");
  EXPECT_EQ(boxes[4].kind, "MSG_INFO");
  EXPECT_EQ(boxes[4].text, u"Clone completed.");
  EXPECT_TRUE(Showing());
  // The tick refreshed the progress while the clone ran, not the devices.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"lock", "progress show", "progress refresh",
                                                     "progress end", "progress hide", "unlock"}));
  // After the clone the close goes through.
  main.Form()->CloseRequested();
  EXPECT_FALSE(Showing());
}

TEST_F(MainWindowTest, TheResultOfARun) {
  struct Case {
    CloneResult result;
    const char* kind;
    std::u16string text;
  };
  const std::u16string folder = u"C:\\Users\\Public\\Desktop\\Duplikator2_20260101";
  const Case cases[] = {
      {CloneResult::Completed, "MSG_INFO", u"Clone completed."},
      {CloneResult::FinishedErrors, "MSG_WARNING_QUESTION",
       u"Clone finished, there are error(s) during clone.\r\nThe details have been saved in the desktop folder \"" +
           folder + u"\"."},
      {CloneResult::Aborted, "MSG_ERROR",
       u"Clone aborted!\r\nThe details have been saved in the desktop folder \"" + folder + u"\"."},
      {CloneResult::NoLog, "MSG_ERROR", u"Initialization failed."},
  };
  ASSERT_TRUE(Start());
  clFunDisk target;
  windows.target = &target;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    boxes.clear();
    windows.calls.clear();
    system.cloneResult = c.result;
    // Yes starts the run, No closes the result box. That matters for FinishedErrors, whose box is
    // a question.
    answers = {true, false};
    main.StartClicked();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, c.kind);
    EXPECT_EQ(boxes[1].text, c.text);
    // Whatever the result, even when the run could not begin, the window must be unlocked at the
    // end or the user could not go on.
    EXPECT_EQ(windows.calls.back(), "unlock");
  }
}

// ------------------------------------------------------ sub-windows, disks

TEST_F(MainWindowTest, OptionsDimsTheWindowWhileTheSettingsShow) {
  ASSERT_TRUE(Start());
  // Both flags start with the value the test must not find, so it fails if the settings callback
  // is never reached.
  bool dimmed = false;
  bool animating = true;
  windows.duringSettings = [&] {
    dimmed = main.Waiting().Overlay()->Visible();
    // Either the picture or its timer would count as animating: behind the settings the overlay
    // only dims.
    animating = main.Waiting().Picture()->Visible() || main.Waiting().Timer()->Enabled();
  };
  main.Title().OptionsButton()->Click();
  EXPECT_EQ(windows.Count("settings"), 1u);
  EXPECT_TRUE(dimmed);
  EXPECT_FALSE(animating);
  EXPECT_FALSE(main.Waiting().Overlay()->Visible());
}

TEST_F(MainWindowTest, DiskEventsBeforeAndAfterTheWindowIsReady) {
  ASSERT_TRUE(main.Construct());
  clFunDisk disk;
  // Before the window is ready an arrival and a media change are dropped without reaching the
  // other windows.
  main.DiskArrived(disk);
  main.MediaChanged();
  EXPECT_TRUE(windows.calls.empty());
  // A removal is handled at any time.
  main.DiskRemoved(disk);
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"removed"}));

  main.Form()->Show();
  main.Form()->Activated();
  platform->FireTimer(MainTimerId());
  ASSERT_TRUE(main.UiReady());
  windows.calls.clear();
  // The same disk as before is passed on now, so it is readiness that decides and not the disk.
  main.DiskArrived(disk);
  main.MediaChanged();
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"added", "status"}));
}

TEST_F(MainWindowTest, TheOverlayNumberShowsNothingForZero) {
  ASSERT_TRUE(main.Construct());
  clPanelWaiting& waiting = main.Waiting();
  // Builds the overlay directly, without the start-up sequence that normally does it, so its
  // number is still untouched.
  ASSERT_TRUE(waiting.Build(*main.Form()));
  waiting.StartAnimation();
  EXPECT_EQ(waiting.Number()->Caption(), u"");
  waiting.SetNumber(75);
  EXPECT_EQ(waiting.Number()->Caption(), u"75");
  waiting.SetNumber(0);
  EXPECT_EQ(waiting.Number()->Caption(), u"");
  // The frame index starts at 0 and the picture names at 1. There are twelve pictures, so index 11
  // gives 12 and index 12 wraps round to 1.
  EXPECT_EQ(WaitingPictureName(0), "IMG_DO_1");
  EXPECT_EQ(WaitingPictureName(11), "IMG_DO_12");
  EXPECT_EQ(WaitingPictureName(12), "IMG_DO_1");
}

TEST_F(MainWindowTest, TheOverlayIsAFormOverTheMainFormThatNeverTakesTheActivation) {
  ASSERT_TRUE(Start());
  TForm& form = *main.Form();
  clPanelWaiting& waiting = main.Waiting();
  TForm* overlay = waiting.Overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_NE(overlay, &form);
  const d2test::NativeLog* log = platform->LogFor(*overlay);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->kind, d2test::NativeLog::Kind::Form);
  EXPECT_EQ(log->owner, &form);
  EXPECT_EQ(overlay->OwnerForm(), &form);
  EXPECT_TRUE(overlay->NoActivate());
  EXPECT_EQ(overlay->BorderStyle(), TBorderStyle::None);
  EXPECT_EQ(overlay->Colour(), kColourBlack);
  EXPECT_EQ(overlay->Alpha(), 153);
  ASSERT_EQ(waiting.Picture()->Parent(), overlay);
  ASSERT_EQ(waiting.Number()->Parent(), overlay);

  // The main window moves and grows; the overlay goes with it.
  form.SetBounds({300, 200, 750, 550});
  // Position 300, 200 less 10 each way gives 290, 190; the size did not change, so it stays 771 x
  // 571.
  EXPECT_EQ(overlay->BoundsRect(), (TRect{290, 190, 771, 571}));
  form.SetBounds({300, 200, 850, 650});
  // The offset of 21 holds for the new size too: 850 + 21 is 871 and 650 + 21 is 671.
  EXPECT_EQ(overlay->BoundsRect(), (TRect{290, 190, 871, 671}));
  EXPECT_EQ(overlay->RegionSize(), (TSize{871, 671}));
  EXPECT_EQ(waiting.Number()->BoundsRect(), (TRect{0, 0, 871, 671}));

  // Shown by the sub-window protocol, raised each time, hidden after.
  const size_t raised = log->Count(TChange::ZOrder);
  bool dimmed = false;
  windows.duringSettings = [&] { dimmed = overlay->Visible(); };
  main.Title().OptionsButton()->Click();
  EXPECT_TRUE(dimmed);
  // Only the main window's own rounded shape darkens, as it is when shown.
  EXPECT_EQ(overlay->RegionClip(), (TRect{10, 10, 752, 552}));
  // The clip starts at 10, 10 because the overlay begins that far up and left of the main form.
  // Without it the dimming would spill past the main window's rounded corners.
  EXPECT_EQ(overlay->RegionClipEllipse(), 30);
  EXPECT_FALSE(overlay->Visible());
  // One showing raises the overlay exactly once; hiding it does not change the order.
  EXPECT_EQ(log->Count(TChange::ZOrder), raised + 1);
  waiting.StartAnimation();
  EXPECT_TRUE(overlay->Visible());
  EXPECT_TRUE(waiting.Picture()->Visible());
  EXPECT_TRUE(waiting.Timer()->Enabled());
  waiting.StopAnimation();
  waiting.Hide();
  EXPECT_FALSE(overlay->Visible());
  // Neither window took the focus in all the showing and hiding above.
  EXPECT_EQ(platform->LogFor(form)->focused, 0);
  EXPECT_EQ(log->focused, 0);
}

// ------------------------------------------------------------------ entry

class FakeEntryHost final : public clEntryHost {
 public:
  // Each question is noted as "look". With goneAfterLooks at 3 the window is there for two looks
  // and gone on the third; 0 means it never goes away by itself.
  bool RunningWindowExists() override {
    calls.push_back("look");
    if (goneAfterLooks > 0 && ++looks >= goneAfterLooks) exists = false;
    return exists;
  }
  bool RunningWindowMinimised() override { return minimised; }
  void RestoreRunningWindow() override { calls.push_back("restore"); }
  void ForegroundRunningWindow() override { calls.push_back("foreground"); }
  void Pause() override { calls.push_back("pause"); }
  void SetApplicationTitle(const std::u16string& title) override {
    calls.push_back("title " + std::string(title.begin(), title.end()));
  }

  bool exists = false;
  bool minimised = false;
  int goneAfterLooks = 0;
  int looks = 0;
  std::vector<std::string> calls;
};

TEST(ProgramEntry, OneInstanceAndTheRestartWait) {
  struct Case {
    const char* name;
    const char* argument;
    bool exists;
    bool minimised;
    int goneAfterLooks;
    bool starts;
    std::vector<std::string> calls;
  };
  // A plain second start brings the running window forward and gives up. A restart pauses and
  // looks again until the old window is gone, then sets the title and goes on. Without an old
  // window it starts after one look.
  const Case cases[] = {
      {"first start", "", false, false, 0, true, {"look", "title Duplikator2"}},
      {"second start", "", true, false, 0, false, {"look", "foreground"}},
      {"second start, first minimised", "", true, true, 0, false, {"look", "restore", "foreground"}},
      {"other arguments are ignored", "-foo", true, false, 0, false, {"look", "foreground"}},
      {"restart waits for the old window", "-restart", true, false, 3, true,
       {"look", "pause", "look", "pause", "look", "title Duplikator2"}},
      {"restart in capitals", "-RESTART", true, false, 2, true, {"look", "pause", "look", "title Duplikator2"}},
      {"restart without an old window", "-Restart", false, false, 0, true, {"look", "title Duplikator2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEntryHost host;
    host.exists = c.exists;
    host.minimised = c.minimised;
    host.goneAfterLooks = c.goneAfterLooks;
    EXPECT_EQ(EnterProgram(c.argument, host), c.starts);
    // Compares the full sequence, so an extra pause, or a title set by an instance that must not
    // start, fails the case.
    EXPECT_EQ(host.calls, c.calls);
  }
  // The argument has to match as a whole, dash included; only the case of the letters is free, as
  // the capitals above show.
  EXPECT_FALSE(IsRestartArgument("-restar"));
  EXPECT_FALSE(IsRestartArgument("restart"));
  EXPECT_FALSE(IsRestartArgument("-restarts"));
}

}  // namespace

// ------------------------------------------- with the real panels

namespace {

// Only the system disk attached: start-up ends with it as the source, no
// target, "Target disk not found." and Start disabled.
TEST_F(MainWindowTest, OnlyTheSystemDiskEndsWithoutATarget) {
  // Replaces the fixture's fake windows by the program's own panels; the system side remains the
  // fake one.
  auto real = CreateProgramWindows(system);
  main.Use(&system, real.get());
  // The system disk: an empty image the source opens like a disk.
  const std::string image = (folder.path() / "system.img").string();
  {
    std::ofstream file(image, std::ios::binary);
    // Writing a single byte at the last position makes the file exactly 4 MiB, the 8192 sectors of
    // 512 bytes given for the disk below.
    file.seekp(4 * 1024 * 1024 - 1);
    file.put('\0');
    ASSERT_TRUE(file.good());
  }
  bool added = false;
  system.onPoll = [&] {
    // Polls come back with each tick, and without the flag every one of them would list the disk
    // again.
    if (added) return;
    added = true;
    auto disk = std::make_unique<clFunDisk>();
    disk->path = image;
    disk->model = "System";
    disk->displayModel = "System";
    disk->sectorSize = 512;
    disk->sectorCount = 8192;
    disk->diskKey = "system";
    // The list takes over the disk, so the observer is given the reference to the listed object;
    // the local pointer is empty after the move.
    clFunDisk& listed = system.disks.Add(std::move(disk));
    system.observer->DiskArrived(listed);
  };
  clPanelConfig& config = PanelConfig();
  config.isSystemDisk = [](const clFunDisk& disk) { return disk.diskKey == "system"; };
  config.selectedBytes = [] { return uint64_t(0); };
  config.sourceLetters = [] { return uint32_t(0); };
  const bool started = Start();
  EXPECT_TRUE(started);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(main.UiReady());
  ASSERT_NE(config.Source(), nullptr);
  EXPECT_EQ(config.Source()->diskKey, "system");
  EXPECT_EQ(config.Target(), nullptr);
  EXPECT_EQ(config.StatusNumber(), 20051u);
  EXPECT_EQ(config.StatusText()->Caption(), u"Target disk not found.");
  EXPECT_FALSE(config.StartButton()->GetEnabled());
  // The real windows are a local of this test and gone before TearDown runs, so the main window is
  // shut down here while they still exist.
  main.ShutDown();
  FreeDiskSelector();
  FreeFilterWindow();
  FreeSettingsWindow();
  CloneGroup().Reset();
}

#ifndef _WIN32
// A source NTFS volume (made by mkntfs, filled through ntfs-3g) whose
// hiberfil.sys holds a stored session: Start warns, No changes nothing,
// Yes leaves the file out of the clone through the filter.
TEST_F(MainWindowTest, AHibernatedSourceIsClonedOnlyAfterTheWarningAndWithoutItsHiberfile) {
  // A fatal failure inside a helper ends only that helper; the macro is what stops this test when
  // a tool is missing.
  ASSERT_NO_FATAL_FAILURE(d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "umount"}, "ntfs-3g, coreutils"));
  const std::filesystem::path image = folder.path() / "volume.img";
  std::string log;
  ASSERT_EQ(d2test::Shell("truncate -s 16M " + d2test::Quote(image), &log), 0) << log;
  // mkntfs needs -F to accept a plain file instead of a block device; -Q skips the slow pass over
  // the volume and -c sets clusters of 4096 bytes.
  ASSERT_EQ(d2test::Shell("mkntfs -F -Q -q -c 4096 " + d2test::Quote(image), &log), 0) << log;
  {
    d2test::Ntfs3gMount mount(image, folder.path() / "mnt");
    ASSERT_TRUE(mount.mounted()) << mount.log();
    std::ofstream hiber(folder.path() / "mnt" / "hiberfil.sys", std::ios::binary);
    // 9004 bytes take three clusters of 4096, so the content lies in clusters of its own and not
    // inside the file's record.
    hiber << "hibr" << std::string(9000, 'x');
    hiber.close();
    ASSERT_TRUE(hiber.good());
    // Without another file the filter would count the whole root excluded.
    std::ofstream other(folder.path() / "mnt" / "kept.txt");
    other << "kept";
    other.close();
    ASSERT_TRUE(other.good());
    // The image is read as a plain file below, so the volume must be unmounted first for
    // everything written to be in it.
    ASSERT_TRUE(mount.Unmount()) << mount.log();
  }
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(image);
  d2test::MemoryDisk disk(bytes.size() / 512);
  disk.bytes = bytes;
  // The drive list is the process's; it must not outlive the disk.
  struct ClearDrives {
    // Declared after the disk, so it is destroyed before it, also when a failed ASSERT leaves the
    // test early.
    ~ClearDrives() { SourceDrives().clear(); }
  } clearDrives;
  SourceDrives().clear();
  // The drive begins at offset 0 and covers the whole image, since the volume was made without a
  // partition table around it.
  clFunDrive* drive = SourceDrives().add(&disk, 0, bytes.size());
  ASSERT_NE(drive, nullptr);
  drive->fileSystem = FsNtfs;

  ASSERT_TRUE(Start());
  clFunDisk target;
  windows.target = &target;
  const auto clones = [&] { return std::count(system.calls.begin(), system.calls.end(), "clone"); };
  // Yes to overwriting the target, No to the hibernation warning.
  answers = {true, false};
  main.StartClicked();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].kind, "MSG_WARNING");
  // rfind with position 0 can match only at the start, so this checks the beginning of the text.
  EXPECT_EQ(boxes[1].text.rfind(u"Windows on partition 1 of the source disk is hibernated", 0), 0u)
      << Utf16ToUtf8(boxes[1].text);
  EXPECT_NE(boxes[1].text.find(u"(hiberfil.sys) will be left out"), std::u16string::npos);
  EXPECT_EQ(clones(), 0);
  // The No also left the filter alone: the file is excluded only after the user has agreed.
  EXPECT_EQ(drive->exclusionList().Count(), 0u);

  boxes.clear();
  answers = {true, true};
  main.StartClicked();
  // The start question, the warning and the result; the last box finds no reply left, which does
  // not matter to it.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].kind, "MSG_WARNING");
  EXPECT_EQ(boxes[2].text, u"Clone completed.");
  EXPECT_EQ(clones(), 1);
  EXPECT_TRUE(IsExcludedPath(drive->exclusionList(), u"\\hiberfil.sys"));
  EXPECT_EQ(drive->exclusionList().Count(), 1u);

  // Left out already: no second warning.
  boxes.clear();
  answers = {true};
  main.StartClicked();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, u"Clone completed.");
  // The count covers the whole test: one clone after the Yes above and one now.
  EXPECT_EQ(clones(), 2);
}
#endif

}  // namespace
