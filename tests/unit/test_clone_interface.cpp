/*
 * Checks the step tree's arithmetic and the process-wide clone state through their public calls.
 * The step cases run on a clock set by hand: a step takes its start tick when it is built and its
 * current tick from UpdateNow, so the clock has to be moved before those calls. Amounts added to a
 * child also reach its parent. The later cases use the free functions with no interface installed
 * or with one that lasts for the test.
 */
#include <gtest/gtest.h>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Steputil.h"
#include "tests/unit/Testsupport.h"

using namespace d2;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

// A clone interface whose clock the test sets.
struct FakeClockInterface : clCustomCloneInterface {
  bool Init() override { return true; }
  uint32_t Tick() override { return now; }
  uint32_t now = 1000;
};

class StepTest : public ::testing::Test {
 protected:
  // The clock must be installed before a test builds its first step. clock_ is only a handle for
  // moving the time; TearDown leaves the removal to DestroyCloneInterface.
  void SetUp() override {
    clock_ = new FakeClockInterface();
    SetCloneInterface(clock_);
  }
  void TearDown() override { DestroyCloneInterface(); }
  FakeClockInterface* clock_ = nullptr;
};

}  // namespace

TEST_F(StepTest, PercentCases) {
  struct Case {
    uint64_t totalRead, totalWrite, doneRead, doneWrite;
    float expected;
  };
  // Reads and writes are weighed together: (25 + 25) / (100 + 100) gives 25. With nothing planned
  // the result is 0, not a division by zero.
  const Case cases[] = {
      {0, 0, 0, 0, 0.0f},
      {100 * kMiB, 0, 150 * kMiB, 0, 100.0f},  // overshoot is capped
      {100, 100, 25, 25, 25.0f},
      {100, 100, 100, 100, 100.0f},
  };
  for (const Case& c : cases) {
    clStep step;
    step.AddTotalRead(c.totalRead);
    step.AddTotalWrite(c.totalWrite);
    step.AddDoneRead(c.doneRead);
    step.AddDoneWrite(c.doneWrite);
    EXPECT_FLOAT_EQ(step.Percent(), c.expected);
  }
}

TEST_F(StepTest, TotalsAndDoneCountsReachTheRoot) {
  clStep root;
  clStep partition(&root);
  partition.AddTotalRead(10);
  partition.AddDoneRead(4);
  partition.AddDoneWrite(4);  // no write planned: not counted anywhere
  EXPECT_EQ(root.TotalRead(), 10u);
  EXPECT_EQ(root.DoneRead(), 4u);
  EXPECT_EQ(partition.DoneWrite(), 0u);
  EXPECT_EQ(root.DoneWrite(), 0u);
}

TEST_F(StepTest, FinishReplacesTheEstimateInTheAncestors) {
  clStep root;
  clStep first(&root);
  clStep second(&root);
  // The root plans 10 + 1 = 11 GiB of reads. Finishing the first step swaps its 10 for the 2
  // really done, which leaves 3.
  first.AddTotalRead(10 * kGiB);
  first.AddTotalWrite(10 * kGiB);
  second.AddTotalRead(kGiB);
  second.AddTotalWrite(kGiB);
  first.AddDoneRead(2 * kGiB);
  first.AddDoneWrite(2 * kGiB);
  first.Finish();
  EXPECT_EQ(first.TotalRead(), 2 * kGiB);
  EXPECT_EQ(root.TotalRead(), 3 * kGiB);
  EXPECT_EQ(root.TotalWrite(), 3 * kGiB);
  // A step that did more than planned raises the totals instead.
  second.AddDoneRead(3 * kGiB);
  // One GiB was planned and three were read, so the root goes from 3 to 3 - 1 + 3 = 5.
  second.Finish();
  EXPECT_EQ(root.TotalRead(), 5 * kGiB);
}

TEST_F(StepTest, TimesFromTicks) {
  clock_->now = 5000;
  clStep root;
  clock_->now = 65000;  // 60 000 ms later
  root.UpdateNow();
  float elapsed = -1, estimate = -1;
  root.Times(25.0f, &elapsed, &estimate);
  EXPECT_FLOAT_EQ(elapsed, 60.0f);
  // The estimate is the whole duration, not the time left: 60 s at 25 percent gives 60 / 0.25 =
  // 240.
  EXPECT_FLOAT_EQ(estimate, 240.0f);
  root.Times(100.0f, &elapsed, &estimate);
  EXPECT_FLOAT_EQ(estimate, 60.0f);
  root.Times(0.0f, &elapsed, &estimate);
  EXPECT_FLOAT_EQ(estimate, 0.0f);
  // Elapsed seconds are whole: 1999 ms count as 1 s.
  clock_->now = 5000 + 1999;
  root.UpdateNow();
  root.Times(50.0f, &elapsed, &estimate);
  EXPECT_FLOAT_EQ(elapsed, 1.0f);
}

TEST_F(StepTest, UpdateNowStampsTheRoot) {
  clStep root;
  clStep child(&root);
  clock_->now = 777777;
  child.UpdateNow();
  EXPECT_EQ(root.CurrentTick(), 777777u);
}

TEST_F(StepTest, ResetClearsOnlyThisStep) {
  clStep root;
  clStep child(&root);
  child.AddTotalRead(10);
  child.AddDoneRead(5);
  child.Cancel();
  clock_->now = 4242;
  child.Reset();
  EXPECT_EQ(child.DoneRead(), 0u);
  EXPECT_EQ(child.StartTick(), 4242u);
  EXPECT_EQ(root.DoneRead(), 5u);
  EXPECT_TRUE(child.IsCancelled());  // the root's flag stays set
}

TEST(CloneInterface, CancellationSources) {
  // The state is shared by the whole process, so an interface left by an earlier test has to go
  // first.
  DestroyCloneInterface();
  EXPECT_TRUE(IsCancelled());  // no interface at all
  d2test::ScopedCloneInterface scoped;
  EXPECT_FALSE(IsCancelled());  // no step yet
  ASSERT_TRUE(CreateStep());
  EXPECT_FALSE(IsCancelled());
  clStep partition(CurrentStep());
  partition.Cancel();
  EXPECT_TRUE(IsCancelled());
  ASSERT_TRUE(CreateStep());  // a fresh root
  EXPECT_FALSE(IsCancelled());
  SetAborted();
  EXPECT_TRUE(IsCancelled());
  BeginRun();
  EXPECT_FALSE(IsAborted());
  EXPECT_TRUE(IsRunning());
  EndRun();
  EXPECT_FALSE(IsRunning());
}

TEST(CloneInterface, HelpersWithoutInterfaceAreHarmless) {
  DestroyCloneInterface();
  BeginRun();
  SetPhase(ClonePhase::Copying);
  EXPECT_EQ(Phase(), ClonePhase::Idle);
  EXPECT_FALSE(CreateStep());
  EXPECT_EQ(CurrentStep(), nullptr);
  RaiseFileSystemProblem();
  EXPECT_FALSE(HasFileSystemProblem());
  EXPECT_EQ(ErrorCount(), 0u);
  const uint32_t a = Tick();
  EXPECT_GE(Tick() - a, 0u);
}

TEST(CloneInterface, BeginRunClearsTheProblemFlag) {
  d2test::ScopedCloneInterface scoped;
  RaiseFileSystemProblem();
  EXPECT_TRUE(HasFileSystemProblem());
  BeginRun();
  EXPECT_FALSE(HasFileSystemProblem());
  SetPhase(ClonePhase::MakingDetails);
  EXPECT_EQ(Phase(), ClonePhase::MakingDetails);
}
