// The progress panel and its bar over the headless platform: the texts a
// scripted clone state gives on the tick, the time estimate, the path
// shortening, the bar's parts and the Cancel question.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Steputil.h"
#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Panelprogressutil.h"
#include "ui/Stdbuttonutil.h"
#include "windows/Displaypathutil.h"
#include "tests/unit/Testsupport.h"

using namespace d2;

namespace {

// A clone interface whose millisecond tick the test sets.
class TickInterface : public clCloneInterface {
 public:
  uint32_t Tick() override { return now.load(); }
  // Atomic, so that setting the tick while another thread reads it stays well defined.
  std::atomic<uint32_t> now{0};
};

// The estimate scales the elapsed time by the share done. A quarter after 90 s gives 360 s in
// total, so 270 s (00:04:30) remain, and the end is 10:00:00 + 30 s + 360 s = 10:06:30. With
// nothing done or no totals there is no division by zero: the estimate is 0 and completion falls
// on the copy's start. Work beyond the plan is capped at 100 %.
TEST(ProgressTimes, EstimateFromTheRootStep) {
  struct Case {
    const char* name;
    uint64_t total;
    uint64_t done;
    uint32_t spanMs;
    const char* percent;
    const char* remaining;
    const char* completion;  // start 10:00:00, copy started 30 s later
  };
  const Case cases[] = {
      {"nothing done", 1000, 0, 5000, "0.00 %", "00:00:00", "10:00:30"},
      {"no totals yet", 0, 0, 5000, "0.00 %", "00:00:00", "10:00:30"},
      {"half after a minute", 1000, 500, 60000, "50.00 %", "00:01:00", "10:02:30"},
      {"a quarter after 90 s", 1000, 250, 90000, "25.00 %", "00:04:30", "10:06:30"},
      {"all done", 1000, 1000, 61500, "100.00 %", "00:00:00", "10:01:31"},
      {"more than planned", 1000, 1200, 61500, "100.00 %", "00:00:00", "10:01:31"},
  };
  // Clock times are passed as seconds since midnight.
  const uint32_t start = 10 * 3600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clStep step;
    step.AddTotalRead(c.total / 2);
    // Total and done are split between reading and writing, so the percentage is right only if
    // both are summed. Subtracting the half keeps the sum exact for odd numbers.
    step.AddTotalWrite(c.total - c.total / 2);
    step.AddDoneRead(c.done / 2);
    step.AddDoneWrite(c.done - c.done / 2);
    // The tick counter wraps; the span must survive it.
    step.SetTicks(0xFFFFF000u, 0xFFFFF000u + c.spanMs);
    // The start tick lies 4096 ms before the wrap and the shortest span is 5000 ms, so each case
    // crosses it. There the end tick is 904, and unsigned subtraction still gives 5000.
    const float percent = step.Percent();
    float elapsed = 0;
    float estimate = 0;
    step.Times(percent, &elapsed, &estimate);
    EXPECT_EQ(PercentText(percent), Utf8ToUtf16(c.percent));
    EXPECT_EQ(RemainingText(elapsed, estimate), c.remaining);
    EXPECT_EQ(CompletionText(estimate, start, 30), c.completion);
  }
}

// A clock text wraps at 24 hours, while a span text lets its hours grow past two digits.
// ElapsedSince sees only two times of day: from 86390 to 10 it adds a day of 86400 s and gets 20,
// so whole days between them cannot be seen.
TEST(ProgressTimes, ClockAndSpanTexts) {
  EXPECT_EQ(ClockText(0), "00:00:00");
  EXPECT_EQ(ClockText(23 * 3600 + 59 * 60 + 59), "23:59:59");
  EXPECT_EQ(ClockText(24 * 3600 + 65), "00:01:05");  // past midnight
  EXPECT_EQ(SpanText(300 * 3600 + 61), "300:01:01");
  EXPECT_EQ(ElapsedSince(100, 160), 60u);
  EXPECT_EQ(ElapsedSince(86390, 10), 20u);  // across midnight
}

// The largest 64-bit value checks that grouping does not narrow the number. A count of 0 leaves
// out the brackets altogether.
TEST(ProgressTexts, DetailsPhaseNumbers) {
  const struct {
    uint64_t value;
    const char* grouped;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(GroupedNumber(c.value), c.grouped);
  EXPECT_EQ(DetailsPhaseText(u"Making details file", 1234567), u"Making details file (1,234,567)");
  EXPECT_EQ(DetailsPhaseText(u"Making details file", 0), u"Making details file");
}

// Shortening keeps the path up to a backslash, then "..." and the file name. The search starts at
// index 3, which keeps the first folder: 9 + 3 + 9 = 21 characters. If that is too wide or would
// cut nothing, it starts at index 2 and keeps only the drive: 3 + 3 + 9 = 15. That result is used
// even when it is still wider than the label.
TEST(ProgressTexts, CurrentItemShortening) {
  struct Case {
    const char* name;
    const char16_t* path;
    int width;  // 1 pixel per character below
    const char16_t* shown;
  };
  const Case cases[] = {
      {"fits", u"C:\\Users\\me\\file.txt", 100, u"C:\\Users\\me\\file.txt"},
      {"from position 3", u"C:\\Users\\me\\docs\\file.txt", 21, u"C:\\Users\\...\\file.txt"},
      {"from position 2 when 3 is still too wide", u"C:\\Users\\me\\docs\\file.txt", 15, u"C:\\...\\file.txt"},
      {"a file in the root is never cut", u"C:\\a-very-long-file-name.txt", 5, u"C:\\a-very-long-file-name.txt"},
      {"no backslash", u"just-a-name-that-is-long", 5, u"just-a-name-that-is-long"},
      {"first backslash after 3 is the last", u"C:\\Users\\file.txt", 5, u"C:\\...\\file.txt"},
  };
  // The text width comes from a callback, so the widths in the table can be counted in characters
  // without a font.
  auto measure = [](const std::u16string& t) { return int(t.size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CurrentItemText(c.path, c.width, measure), c.shown);
  }
  // Too long a result is not built.
  std::u16string shortPath;
  // Cutting the 40000-character folder still leaves "C:\dir\...\" and 33000 characters of file
  // name, 33011 in all, which is refused. In the next call the long part is the folder, so the
  // result is short.
  const std::u16string huge = u"C:\\dir\\" + std::u16string(40000, u'x') + u"\\" + std::u16string(33000, u'y');
  EXPECT_FALSE(ShortPathFrom(huge, 3, shortPath));
  EXPECT_TRUE(ShortPathFrom(u"C:\\dir\\" + std::u16string(100, u'x') + u"\\f", 3, shortPath));
  EXPECT_EQ(shortPath, u"C:\\dir\\...\\f");
}

// Outline, fill and label are separate controls placed on the form beside each other, not inside
// the bar. The bar therefore has to pass on its parent, position and visibility to each of them.
TEST(CloneProgressBar, FillLabelAndParts) {
  d2test::ScopedHeadlessPlatform platform;
  TForm form;
  TclCloneProgressBar bar;
  ASSERT_TRUE(bar.CreateParts());
  bar.SetParent(&form);
  bar.SetBounds({36, 414, 580, 10});
  EXPECT_EQ(bar.Outline()->Parent(), &form);
  EXPECT_EQ(bar.Fill()->Parent(), &form);
  EXPECT_EQ(bar.Label()->Parent(), &form);
  EXPECT_EQ(bar.Outline()->BoundsRect(), (TRect{36, 414, 580, 10}));
  EXPECT_EQ(bar.Outline()->PenColour(), 0x8D8D8Du);
  EXPECT_TRUE(bar.Outline()->BrushClear());
  EXPECT_EQ(bar.Fill()->BrushColour(), 0x8D8D8Du);
  EXPECT_EQ(bar.Fill()->PenWidth(), 0);
  // The label stays empty until the first SetPosition, even though the position starts at zero.
  EXPECT_EQ(bar.Label()->Caption(), u"");

  const struct {
    float percent;
    int fill;
    const char16_t* label;
  } cases[] = {{0.0f, 0, u"0.00 %"}, {50.0f, 290, u"50.00 %"}, {33.333f, 193, u"33.33 %"}, {100.0f, 580, u"100.00 %"}};
  // The fill is the percentage of the bar's 580 pixels, with the fraction dropped: 33.333 % is
  // 193.3 and gives 193. Only the width changes, the left and top edges stay.
  for (const auto& c : cases) {
    bar.SetPosition(c.percent);
    EXPECT_EQ(bar.Fill()->Width(), c.fill);
    EXPECT_EQ(bar.Fill()->Left(), 36);
    EXPECT_EQ(bar.Fill()->Top(), 414);
    EXPECT_EQ(bar.Label()->Caption(), c.label);
    EXPECT_FLOAT_EQ(bar.GetPosition(), c.percent);
  }

  // Moving and resizing reach the outline at once. The fill moves along but keeps the 580 pixels
  // of the last 100 %, so after a resize it needs another SetPosition to match.
  bar.SetTop(300);
  bar.SetLeft(10);
  bar.SetWidth(200);
  EXPECT_EQ(bar.Outline()->BoundsRect(), (TRect{10, 300, 200, 10}));
  EXPECT_EQ(bar.Fill()->BoundsRect(), (TRect{10, 300, 580, 10}));  // width follows the position only
  bar.SetVisible(false);
  EXPECT_FALSE(bar.Outline()->Visible());
  EXPECT_FALSE(bar.Fill()->Visible());
  EXPECT_FALSE(bar.Label()->Visible());
}

// English catalogs, a main form, the panel and a clone interface whose
// tick and state the test scripts.
class ProgressPanel : public ::testing::Test {
 protected:
  // Pictures, catalogs, clone interface and clock are all in place before Build, which creates the
  // controls that use them.
  void SetUp() override {
    for (const char* name : {"IMG_PROCESS_1", "IMG_PROCESS_2", "IMG_PROCESS_3", "IMG_PROCESS_4",
                             "IMG_BIG_BTN_NORMAL", "IMG_BIG_BTN_HOT"})
      platform->pictures[name] = {50, 23};
    ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, (folder.path() / "Config.ini").string(), 2057));
    // The fixture keeps this pointer only to set the tick and does not delete it. After
    // DestroyCloneInterface in TearDown it must not be used.
    ticks = new TickInterface();
    SetCloneInterface(ticks);
    main.SetBounds({0, 0, 750, 550});
    // The clock reads the member at each call, so a test moves time by changing now between
    // refreshes.
    panel.clock = [this] { return now; };
    ASSERT_TRUE(panel.Build(main));
    // Stands in for the system's message box: it notes the question and replies with answer, so no
    // test waits for a user.
    SetSystemBoxFunction([this](SystemBoxKind kind, const std::u16string& text) {
      questions.push_back(text);
      EXPECT_EQ(kind, SystemBoxKind::Question);
      return answer;
    });
  }
  // These settings outlive the fixture. The box function captures this and would point to a dead
  // object if it stayed set for the next test.
  void TearDown() override {
    SetSystemBoxFunction({});
    SetDisplayPath(std::u16string());
    DestroyCloneInterface();
    FreeLanguageList();
  }
  // Texts are renewed on every eighth tick, so eight calls in a row include exactly one renewal
  // wherever the count stands.
  void EightTicks() {
    for (int i = 0; i < 8; ++i) panel.Refresh();
  }
  std::u16string Value(clPanelProgress::Time t) const { return panel.Value(t)->Caption(); }

  // Declared first so that the platform is built before the form and panel and destroyed after
  // them.
  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  TForm main;
  clPanelProgress panel;
  TickInterface* ticks = nullptr;
  LocalTime now{2026, 1, 2, 9, 30, 15, 0};
  std::vector<std::u16string> questions;
  bool answer = false;
};

// Show fills in the start time and a zero bar at once, but the elapsed time stays blank until a
// tick renews the texts.
TEST_F(ProgressPanel, ShowAndHide) {
  EXPECT_FALSE(panel.CancelButton()->Visible());
  EXPECT_FALSE(panel.Bar()->Visible());
  EXPECT_FALSE(panel.Caption(clPanelProgress::kStart)->Visible());
  panel.Show();
  EXPECT_TRUE(panel.CancelButton()->Visible());
  EXPECT_TRUE(panel.CancelButton()->GetEnabled());
  EXPECT_TRUE(panel.Bar()->Visible());
  EXPECT_TRUE(panel.CurrentItem()->Visible());
  EXPECT_TRUE(panel.PhaseLabel()->Visible());
  for (auto t : {clPanelProgress::kStart, clPanelProgress::kElapsed, clPanelProgress::kCompletion,
                 clPanelProgress::kRemaining}) {
    EXPECT_TRUE(panel.Caption(t)->Visible());
    EXPECT_TRUE(panel.Value(t)->Visible());
  }
  EXPECT_EQ(Value(clPanelProgress::kStart), u"09:30:15");
  EXPECT_EQ(Value(clPanelProgress::kElapsed), u"");
  EXPECT_EQ(panel.Bar()->Label()->Caption(), u"0.00 %");
  EXPECT_EQ(panel.Caption(clPanelProgress::kCompletion)->Caption(), u"Estimated completion time:");
  // Values start right of the wider caption of their column.
  const int rightCaptions = std::max(panel.Caption(clPanelProgress::kCompletion)->Width(),
                                     panel.Caption(clPanelProgress::kRemaining)->Width());
  EXPECT_EQ(panel.Value(clPanelProgress::kRemaining)->Left(), 375 + rightCaptions + 8);
  EXPECT_EQ(panel.CancelButton()->CaptionLabel()->Caption(), u"Cancel");

  panel.Hide();
  EXPECT_FALSE(panel.CancelButton()->Visible());
  EXPECT_FALSE(panel.Bar()->Visible());
  // The label is a control of its own on the form, so hiding the bar has to include it.
  EXPECT_FALSE(panel.Bar()->Label()->Visible());
  EXPECT_FALSE(panel.Value(clPanelProgress::kStart)->Visible());
  EXPECT_EQ(panel.ActivityImage()->PictureName(), "IMG_PROCESS_1");
}

// One clone is followed through its phases. The steps depend on each other: clock, tick count and
// work totals carry over from one block to the next.
TEST_F(ProgressPanel, TickTextsFollowTheScriptedClone) {
  panel.Show();
  SetPhase(ClonePhase::Prepare);
  std::vector<std::string> frames;
  // The picture moves on with each tick and wraps from 4 to 1. Show leaves it on picture 1, so the
  // first tick gives 2.
  for (int i = 0; i < 7; ++i) {
    panel.Refresh();
    frames.push_back(panel.ActivityImage()->PictureName());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"IMG_PROCESS_2", "IMG_PROCESS_3", "IMG_PROCESS_4", "IMG_PROCESS_1",
                                              "IMG_PROCESS_2", "IMG_PROCESS_3", "IMG_PROCESS_4"}));
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"");  // texts change every eighth tick only
  now.second += 5;
  panel.Refresh();
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"Prepare");
  EXPECT_EQ(Value(clPanelProgress::kElapsed), u"00:00:05");

  SetPhase(ClonePhase::CreateSnapshot);
  EightTicks();
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"Create snapshot");

  // Copying starts 25 s after the start; the step's clock starts there.
  now.second += 20;
  // The offset is taken from the clock at this call: 5 s + 20 s after Show. It is later added to
  // the copy's estimate to give the completion time.
  panel.CopyStarted();
  EXPECT_EQ(panel.CopyStartOffset(), 25u);
  SetPhase(ClonePhase::Copying);
  ASSERT_TRUE(CreateStep());
  clStep* root = CurrentStep();
  // 2000 of 8000 are done, which makes 25 % and fills 145 of the bar's 580 pixels.
  root->AddTotalRead(4000);
  root->AddTotalWrite(4000);
  root->AddDoneRead(1000);
  root->AddDoneWrite(1000);
  root->SetTicks(1000, 1000);
  // Two clocks run here. This tick drives the estimate (60 s for a quarter, 240 s in total), while
  // now drives the elapsed time, 25 s + 60 s = 00:01:25. Both have to move by the same minute for
  // the texts to agree.
  ticks->now = 1000 + 60000;  // a quarter in a minute: three more to go
  SetDisplayPath(u"C:\\Users\\me\\file.txt");
  now.minute += 1;
  EightTicks();
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"");
  EXPECT_EQ(panel.Bar()->Label()->Caption(), u"25.00 %");
  EXPECT_EQ(panel.Bar()->Fill()->Width(), 145);
  EXPECT_EQ(Value(clPanelProgress::kElapsed), u"00:01:25");
  EXPECT_EQ(Value(clPanelProgress::kRemaining), u"00:03:00");
  EXPECT_EQ(Value(clPanelProgress::kCompletion), u"09:34:40");  // 09:30:15 + 25 s + 4 min
  EXPECT_EQ(panel.CurrentItem()->Caption(), u"C:\\Users\\me\\file.txt");
  // The refresh itself copied the interface's tick into the step. Nothing in the test set it to
  // 61000.
  EXPECT_EQ(root->CurrentTick(), 61000u);

  SetPhase(ClonePhase::MakingDetails);
  EightTicks();
  EXPECT_EQ(panel.CurrentItem()->Caption(), u"");
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"Making details file");

  // The end: Cancel gone, the last numbers shown.
  root->AddDoneRead(3000);
  root->AddDoneWrite(3000);
  // EndRefresh renews the texts at once, without waiting for an eighth tick, so the final numbers
  // are not lost. It also clears the phase text although the phase is still MakingDetails.
  panel.EndRefresh();
  EXPECT_FALSE(panel.CancelButton()->Visible());
  EXPECT_EQ(panel.PhaseLabel()->Caption(), u"");
  EXPECT_EQ(panel.Bar()->Label()->Caption(), u"100.00 %");
  EXPECT_EQ(Value(clPanelProgress::kRemaining), u"00:00:00");

  // Without a root step an update changes nothing.
  DeleteStep();
  SetPhase(ClonePhase::Copying);
  EightTicks();
  EXPECT_EQ(panel.Bar()->Label()->Caption(), u"100.00 %");
  // The phase is not part of the fixture and TearDown leaves it alone, so the test puts it back
  // for the next one.
  SetPhase(ClonePhase::Idle);
}

TEST_F(ProgressPanel, LongPathIsShortenedOnTheLabel) {
  panel.Show();
  SetPhase(ClonePhase::Copying);
  // The root step is needed even though only the path is checked, since a refresh in the copying
  // phase changes nothing without one.
  ASSERT_TRUE(CreateStep());
  const std::u16string path = u"C:\\Users\\" + std::u16string(200, u'd') + u"\\file.txt";
  SetDisplayPath(path);
  EightTicks();
  EXPECT_EQ(panel.CurrentItem()->Caption(), u"C:\\Users\\...\\file.txt");
  DeleteStep();
  SetPhase(ClonePhase::Idle);
}

// A No must leave no trace: button, abort flag and step stay as they were. A Yes changes all
// three, and the disabled button then keeps further clicks from asking again.
TEST_F(ProgressPanel, CancelAsksAndCancelsOnlyOnYes) {
  panel.Show();
  ASSERT_TRUE(CreateStep());
  answer = false;
  panel.CancelClicked();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], u"Do you want to cancel clone ?");
  EXPECT_TRUE(panel.CancelButton()->GetEnabled());
  EXPECT_FALSE(IsAborted());
  EXPECT_FALSE(CurrentStep()->IsCancelled());

  answer = true;
  panel.CancelClicked();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_FALSE(panel.CancelButton()->GetEnabled());
  EXPECT_TRUE(IsAborted());
  EXPECT_TRUE(CurrentStep()->IsCancelled());

  // Disabled, it asks no more.
  panel.CancelClicked();
  EXPECT_EQ(questions.size(), 2u);
  DeleteStep();
}

}  // namespace
