// The window layer's portable half, on the headless platform: z-order and
// mouse dispatch over windowless controls, anchors, label sizing, shapes,
// forms (close, modal, constraints), timers and the list controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/Headlessplatform.h"
#include "ui/window/Controls.h"
#include "ui/window/Forms.h"
#include "ui/window/Platform.h"

namespace d2 {
namespace {

using d2test::CanvasCall;
using d2test::HeadlessPlatform;
using d2test::ScopedHeadlessPlatform;

// Records every mouse event of the controls it watches as short words:
// "a+" enter, "a-" leave, "a>x,y" move, "a v" down, "a ^" up, "a!" click.
struct EventLog {
  // One buffer serves every watched control, so the order of events between controls is kept and
  // can be compared as one sequence.
  std::vector<std::string> events;
  // The handlers replace those the control had and keep a pointer to this log with their own copy
  // of the name. The log must therefore stay at its address for as long as a watched control can
  // fire.
  void Watch(TControl& control, const std::string& name) {
    control.onMouseEnter = [this, name](TControl&) { events.push_back(name + "+"); };
    control.onMouseLeave = [this, name](TControl&) { events.push_back(name + "-"); };
    // The coordinates are written as the control receives them, relative to its own corner: form
    // point (15,15) over a control at (10,10) is logged as ">5,5".
    control.onMouseMove = [this, name](TControl&, bool, int x, int y) {
      events.push_back(name + ">" + std::to_string(x) + "," + std::to_string(y));
    };
    control.onMouseDown = [this, name](TControl&, TMouseButton, int, int) { events.push_back(name + " v"); };
    control.onMouseUp = [this, name](TControl&, TMouseButton, int, int) { events.push_back(name + " ^"); };
    control.onClick = [this, name](TControl&) { events.push_back(name + "!"); };
  }
  // The exchange leaves the buffer empty, so each check sees only what happened since the previous
  // Take.
  std::vector<std::string> Take() { return std::exchange(events, {}); }
};

// A borderless form 200 x 100 (client = bounds) with two overlapping
// windowless controls: a (10,10,50,40) at the back, b (40,20,50,40) in front.
struct TwoControls {
  // Members are destroyed in reverse order, so b and a go while the form they sit in still exists.
  TForm form;
  TShape a;
  TShape b;
  EventLog log;
  TwoControls() {
    // A sizeable form would give 16 x 39 to the headless frame, leaving a client of 184 x 61, and
    // the points at y 90 used by the tests would lie outside it.
    form.SetBorderStyle(TBorderStyle::None);
    form.SetBounds({0, 0, 200, 100});
    a.SetBounds({10, 10, 50, 40});
    b.SetBounds({40, 20, 50, 40});
    // The order of these two calls sets the z-order: b comes second and so lies in front. With a
    // over x 10..59, y 10..49 and b over x 40..89, y 20..59, both cover x 40..59, y 20..49.
    a.SetParent(&form);
    b.SetParent(&form);
    log.Watch(a, "a");
    log.Watch(b, "b");
  }
};

using Events = std::vector<std::string>;

// ------------------------------------------------------ z-order, ControlAt

TEST(WindowLayerZOrder, SetParentAppendsInFrontAndMovesBetweenParents) {
  // Declared before the controls, here and in the other tests, so that it is destroyed after them
  // and their destructors still run with this platform in place.
  ScopedHeadlessPlatform platform;
  TWinControl one, two;
  TLabel x, y;
  x.SetParent(&one);
  y.SetParent(&one);
  EXPECT_EQ(one.Controls(), (std::vector<TControl*>{&x, &y}));
  // One call does both halves of the move: x leaves the list of its old parent and is appended to
  // that of the new one. A control is never listed by two parents.
  x.SetParent(&two);
  EXPECT_EQ(one.Controls(), (std::vector<TControl*>{&y}));
  EXPECT_EQ(two.Controls(), (std::vector<TControl*>{&x}));
  EXPECT_EQ(x.Parent(), &two);
  // Coming back does not restore the old place. x was at the back before and now goes to the end
  // of the list, in front of y.
  x.SetParent(&one);
  EXPECT_EQ(one.Controls(), (std::vector<TControl*>{&y, &x}));
  EXPECT_TRUE(two.Controls().empty());
  x.SendToBack();
  EXPECT_EQ(one.Controls(), (std::vector<TControl*>{&x, &y}));
  x.BringToFront();
  EXPECT_EQ(one.Controls(), (std::vector<TControl*>{&y, &x}));
}

TEST(WindowLayerZOrder, ControlAtTakesTheTopmostVisibleWindowlessChild) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  TShape hidden;
  // Attached after a and b and as large as the client, this shape would win at each point tested
  // if visibility were not looked at.
  hidden.SetBounds({0, 0, 200, 100});
  hidden.SetParent(&t.form);
  hidden.Hide();
  TWinControl panel;  // windowed children are hit by their own window
  panel.SetBounds({0, 0, 200, 100});
  panel.SetParent(&t.form);

  EXPECT_EQ(t.form.ControlAt(45, 25), &t.b);  // overlap: b is in front
  EXPECT_EQ(t.form.ControlAt(15, 15), &t.a);
  // Only the hidden shape and the panel cover this point, so a null answer shows that both were
  // passed over.
  EXPECT_EQ(t.form.ControlAt(150, 90), nullptr);
  t.a.BringToFront();
  EXPECT_EQ(t.form.ControlAt(45, 25), &t.a);
  t.a.SetEnabled(false);  // disabled controls still cover what lies behind
  EXPECT_EQ(t.form.ControlAt(45, 25), &t.a);
  t.a.Hide();
  EXPECT_EQ(t.form.ControlAt(45, 25), &t.b);
}

TEST(WindowLayerZOrder, CursorAndHintFollowTheControlUnderTheMouse) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  t.b.SetCursor(TCursor::Hand);
  t.a.SetHint(u"back");
  t.a.SetShowHint(true);
  t.b.SetHint(u"front");  // not shown
  // The point lies in the overlap, so the cursor comes from b in front. At (15,15) only a is
  // there, which has no cursor of its own set.
  EXPECT_EQ(t.form.CursorAt(45, 25), TCursor::Hand);
  EXPECT_EQ(t.form.CursorAt(15, 15), TCursor::Default);
  EXPECT_EQ(t.form.CursorAt(150, 90), TCursor::Default);
  EXPECT_EQ(t.form.HintControlAt(15, 15), &t.a);
  // b has a hint text but does not show it. The search stops at b all the same and does not fall
  // through to a, whose hint is on and which lies behind at this very point.
  EXPECT_EQ(t.form.HintControlAt(45, 25), nullptr);
}

// ----------------------------------------------------------- mouse dispatch

TEST(WindowLayerMouse, EnterAndLeaveAcrossOverlappingControls) {
  // The steps run one after another on the same form, so what is expected depends on the control
  // the step before left hovered.
  struct Step {
    int x, y;
    Events expected;
  };
  // A change of control gives the leave first, then the enter, then the move in the coordinates of
  // the new control: form (45,25) less b's corner (40,20) is "b>5,5". At (160,90) nothing was
  // hovered before and nothing is now, so the list is empty.
  const std::vector<Step> steps = {
      {15, 15, {"a+", "a>5,5"}},
      {20, 15, {"a>10,5"}},
      {45, 25, {"a-", "b+", "b>5,5"}},  // into the overlap: b is in front
      {45, 12, {"b-", "a+", "a>35,2"}},  // above b, still on a
      {150, 90, {"a-"}},
      {160, 90, {}},
      {85, 55, {"b+", "b>45,35"}},
  };
  ScopedHeadlessPlatform platform;
  TwoControls t;
  for (const Step& step : steps) {
    t.form.DispatchMouseMove(false, step.x, step.y);
    EXPECT_EQ(t.log.Take(), step.expected) << step.x << "," << step.y;
  }
  EXPECT_EQ(t.form.Hovered(), &t.b);
  // A leave carries no position. The form can only end the hover it remembers, which is why b
  // hears of it although no move went elsewhere.
  t.form.DispatchMouseLeave();
  EXPECT_EQ(t.log.Take(), (Events{"b-"}));
  EXPECT_EQ(t.form.Hovered(), nullptr);
}

// A release runs in a fixed order: the up event, then the click if there is one, then the hover
// brought up to date for the point of release. A press on a that ends over b thus gives "a ^",
// "a-", "b+" and no click.
TEST(WindowLayerMouse, ClickOnlyWhenPressedAndReleasedOnTheSameEnabledControl) {
  struct Case {
    const char* name;
    TMouseButton button;
    int downX, downY, upX, upY;
    bool disableBeforeUp;
    Events expected;
  };
  // Two rows are easy to misread. With the control disabled between press and release, neither the
  // up nor the click arrives. With the press on empty ground, a still gets the up event as the
  // control under the mouse, but no click, since the press was not its own.
  const std::vector<Case> cases = {
      {"same control", TMouseButton::Left, 15, 15, 20, 20, false, {"a v", "a ^", "a!"}},
      {"released on another", TMouseButton::Left, 15, 15, 85, 55, false, {"a v", "a ^", "a-", "b+"}},
      {"released outside", TMouseButton::Left, 15, 15, 150, 90, false, {"a v", "a ^", "a-"}},
      {"disabled meanwhile", TMouseButton::Left, 15, 15, 20, 20, true, {"a v"}},
      {"right button", TMouseButton::Right, 15, 15, 20, 20, false, {"a v", "a ^"}},
      {"pressed on nothing", TMouseButton::Left, 150, 90, 15, 15, false, {"a ^", "a+"}},
  };
  for (const Case& c : cases) {
    // Each case gets a new platform and form, so a disabled control or a leftover hover cannot
    // reach the next case.
    ScopedHeadlessPlatform platform;
    TwoControls t;
    t.form.DispatchMouseMove(false, c.downX, c.downY);
    // Drops the enter and move from getting to the start point; the expected lists begin with the
    // press.
    t.log.Take();
    t.form.DispatchMouseDown(c.button, c.downX, c.downY);
    if (c.disableBeforeUp) t.a.SetEnabled(false);
    t.form.DispatchMouseUp(c.button, c.upX, c.upY);
    EXPECT_EQ(t.log.Take(), c.expected) << c.name;
    // Checked in all rows, also where the control was disabled while holding the capture and where
    // the press hit nothing.
    EXPECT_EQ(t.form.Captured(), nullptr) << c.name;
  }
}

TEST(WindowLayerMouse, DisabledControlGetsNoPressAndNoClick) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  t.b.SetEnabled(false);
  t.form.DispatchMouseDown(TMouseButton::Left, 85, 55);
  t.form.DispatchMouseUp(TMouseButton::Left, 85, 55);
  // Covered by the disabled b: a behind it gets nothing either.
  t.form.DispatchMouseDown(TMouseButton::Left, 45, 25);
  t.form.DispatchMouseUp(TMouseButton::Left, 45, 25);
  // Neither the names nor the coordinates contain these three characters, so a match means a down,
  // an up or a click. Enter, leave and move words pass, as this test makes no statement about
  // them.
  for (const std::string& e : t.log.Take()) EXPECT_EQ(e.find_first_of("v^!"), std::string::npos) << e;
  // A press refused by a disabled control must not ask the platform for the mouse either, or there
  // would be a capture with no control to serve.
  EXPECT_TRUE(platform->captures.empty());
}

// While a button is held, two things go separate ways. Moves are sent to the pressed control
// wherever the mouse is, while enter and leave still follow the control really under it.
TEST(WindowLayerMouse, CaptureKeepsMovesGoingToThePressedControl) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  t.form.DispatchMouseMove(false, 15, 15);
  t.form.DispatchMouseDown(TMouseButton::Left, 15, 15);
  ASSERT_EQ(t.form.Captured(), &t.a);
  ASSERT_EQ(platform->captures.size(), 1u);
  // A windowless control has no window to capture with, so the form's window takes the mouse on
  // its behalf; true means taken and false released. The cast gives the pair the type of the
  // recorded ones.
  EXPECT_EQ(platform->captures[0], std::make_pair(static_cast<TWinControl*>(&t.form), true));
  t.log.Take();
  t.form.DispatchMouseLeave();  // a leave reported while pressed keeps the hover
  EXPECT_EQ(t.form.Hovered(), &t.a);

  t.form.DispatchMouseMove(true, 150, 90);  // far outside a
  t.form.DispatchMouseLeave();              // and out of the window: the drag goes on
  t.form.DispatchMouseMove(true, 85, 55);   // over b
  // At (150,90) a is left but still gets the move, as 150-10, 90-10, well beyond its 50 x 40. The
  // second leave adds nothing because no control is hovered by then. At (85,55) b is entered, yet
  // the move goes to a as 75,45.
  EXPECT_EQ(t.log.Take(), (Events{"a-", "a>140,80", "b+", "a>75,45"}));
  EXPECT_EQ(t.form.Captured(), &t.a);

  t.form.DispatchMouseUp(TMouseButton::Left, 85, 55);
  // No click, because the release is outside a, and no hover event, because b was already entered
  // during the drag.
  EXPECT_EQ(t.log.Take(), (Events{"a ^"}));
  ASSERT_EQ(platform->captures.size(), 2u);
  EXPECT_FALSE(platform->captures[1].second);
  t.form.DispatchMouseMove(false, 86, 55);
  // The first move after the release goes to b again, at 86-40, 55-20. There is no second "b+", as
  // b stayed hovered since the drag.
  EXPECT_EQ(t.log.Take(), (Events{"b>46,35"}));
}

// The control disappears while the form is still inside DispatchMouseUp. The form may not use its
// pointer to it after the handler returns, and must have dropped it as hovered, as captured and
// from its child list.
TEST(WindowLayerMouse, DestroyingTheHoveredControlInItsOwnClickIsSafe) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  auto doomed = std::make_unique<TShape>();
  doomed->SetBounds({100, 10, 50, 50});
  doomed->SetParent(&t.form);
  int clicks = 0;
  doomed->onClick = [&](TControl&) {
    // Counted before the reset, because nothing of the control may be used once it is gone.
    ++clicks;
    doomed.reset();
  };
  t.form.DispatchMouseMove(false, 110, 20);
  ASSERT_NE(t.form.Hovered(), nullptr);
  t.form.DispatchMouseDown(TMouseButton::Left, 110, 20);
  t.form.DispatchMouseUp(TMouseButton::Left, 110, 20);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(t.form.Hovered(), nullptr);
  EXPECT_EQ(t.form.Captured(), nullptr);
  // The two left are a and b of the fixture. The moves below show that dispatching goes on
  // normally with them.
  EXPECT_EQ(t.form.Controls().size(), 2u);
  t.form.DispatchMouseMove(false, 15, 15);
  t.form.DispatchMouseLeave();
  EXPECT_EQ(t.log.Take(), (Events{"a+", "a>5,5", "a-"}));
}

// The target of a move is found before the leave handler runs, but the handler may destroy that
// target. The form therefore has to notice, after the leave and before the enter, that the control
// it was about to enter no longer exists.
TEST(WindowLayerMouse, DestroyingControlsInMouseLeaveIsSafe) {
  ScopedHeadlessPlatform platform;
  TForm form;
  form.SetBorderStyle(TBorderStyle::None);
  form.SetBounds({0, 0, 200, 100});
  auto left = std::make_unique<TShape>();
  auto right = std::make_unique<TShape>();
  left->SetBounds({0, 0, 100, 100});
  right->SetBounds({100, 0, 100, 100});
  left->SetParent(&form);
  right->SetParent(&form);
  int rightEntered = 0;
  // Counts in a local variable, so the result can still be read after the control has been
  // destroyed.
  right->onMouseEnter = [&](TControl&) { ++rightEntered; };
  // Leaving the left one destroys both: itself and the one being entered.
  left->onMouseLeave = [&](TControl&) {
    left.reset();
    right.reset();
  };
  form.DispatchMouseMove(false, 50, 50);
  form.DispatchMouseMove(false, 150, 50);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(rightEntered, 0);
  EXPECT_EQ(form.Hovered(), nullptr);
  EXPECT_TRUE(form.Controls().empty());
  // Presses where the right control used to be. The form has no children left, so nothing may be
  // captured.
  form.DispatchMouseDown(TMouseButton::Left, 150, 50);
  form.DispatchMouseUp(TMouseButton::Left, 150, 50);
  EXPECT_EQ(form.Captured(), nullptr);
}

TEST(WindowLayerMouse, RemovingTheCapturedControlReleasesTheMouse) {
  ScopedHeadlessPlatform platform;
  TwoControls t;
  t.form.DispatchMouseMove(false, 15, 15);
  t.form.DispatchMouseDown(TMouseButton::Left, 15, 15);
  TWinControl other;
  // The control lives on but belongs to another parent, so the old form has to forget it both as
  // captured and as hovered and give the mouse back to the platform at once, without waiting for
  // the button to come up.
  t.a.SetParent(&other);
  EXPECT_EQ(t.form.Captured(), nullptr);
  EXPECT_EQ(t.form.Hovered(), nullptr);
  ASSERT_EQ(platform->captures.size(), 2u);
  EXPECT_FALSE(platform->captures[1].second);
  // Discards what the press and the move to the other parent logged, so only the late release is
  // judged.
  t.log.Take();
  t.form.DispatchMouseUp(TMouseButton::Left, 15, 15);
  EXPECT_EQ(t.log.Take(), Events{});
}

TEST(WindowLayerTree, DestroyingAParentDetachesItsChildren) {
  ScopedHeadlessPlatform platform;
  // The children are declared outside the block on purpose: they outlive the form, and a parent
  // pointer left in them would dangle. Parents do not own their children here.
  TLabel label;
  TWinControl inner;
  {
    TForm form;
    label.SetParent(&form);
    inner.SetParent(&form);
    EXPECT_EQ(label.ParentForm(), &form);
  }
  EXPECT_EQ(label.Parent(), nullptr);
  EXPECT_EQ(inner.Parent(), nullptr);
  // With the parent link gone there is no path up to a form either.
  EXPECT_EQ(label.ParentForm(), nullptr);
}

// ------------------------------------------------------------------ anchors

TEST(WindowLayerAnchors, ChildrenFollowTheirAnchorsOnResize) {
  // The client grows by 50 and 30. An anchor on the far side alone moves the child by that much (x
  // 10+50 = 60), both sides together stretch it (width 30+50 = 80), and the near side alone or no
  // anchor at all leaves it where it was. The two axes are independent of each other.
  struct Case {
    uint8_t anchors;
    TRect expected;
  };
  // Child at (10,20,30,40) in 200 x 100, client grows to 250 x 130.
  const std::vector<Case> cases = {
      {akLeft | akTop, {10, 20, 30, 40}},
      {akRight | akTop, {60, 20, 30, 40}},
      {akLeft | akRight | akTop, {10, 20, 80, 40}},
      {akLeft | akBottom, {10, 50, 30, 40}},
      {akLeft | akTop | akBottom, {10, 20, 30, 70}},
      {kAnchorsAll, {10, 20, 80, 70}},
      {akRight | akBottom, {60, 50, 30, 40}},
      {0, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    ScopedHeadlessPlatform platform;
    TWinControl parent;
    parent.SetBounds({0, 0, 200, 100});
    TShape child;
    child.SetBounds({10, 20, 30, 40});
    child.SetAnchors(c.anchors);
    // The child is attached while the parent has its first size, so the resize below is the only
    // one it has to answer.
    child.SetParent(&parent);
    parent.SetBounds({0, 0, 250, 130});
    // The cast makes the failure message show a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(child.BoundsRect(), c.expected) << int(c.anchors);
  }
}

TEST(WindowLayerAnchors, FormResizeAppliesAnchorsThroughTheFrame) {
  ScopedHeadlessPlatform platform;
  TForm form;  // sizeable: the headless frame is 16 x 39
  // The outer size is 216 x 139; less the frame of 16 x 39 this leaves the 200 x 100 of client
  // checked next.
  form.SetBounds({100, 100, 216, 139});
  ASSERT_EQ(form.ClientWidth(), 200);
  ASSERT_EQ(form.ClientHeight(), 100);
  TShape filler;
  filler.SetParent(&form);
  // Does two things at once: it fills the client now and sets all four anchors, so the control
  // goes on filling it after later resizes.
  filler.AlignToClient();
  EXPECT_EQ(filler.BoundsRect(), (TRect{0, 0, 200, 100}));
  EXPECT_EQ(filler.Anchors(), kAnchorsAll);
  int resized = 0;
  form.onResize = [&](TControl&) { ++resized; };
  form.SetClientSize(300, 150);
  // The frame is added back to the wanted client size: 300+16 = 316 and 150+39 = 189. The corner
  // stays in place.
  EXPECT_EQ(form.BoundsRect(), (TRect{100, 100, 316, 189}));
  EXPECT_EQ(filler.BoundsRect(), (TRect{0, 0, 300, 150}));
  EXPECT_EQ(resized, 1);
  // Same width and height at a new corner, so onResize must stay silent. It tells of sizes, not of
  // moves.
  form.SetBounds({5, 5, 316, 189});  // moved only
  EXPECT_EQ(resized, 1);
  // The platform reports a resize it made itself.
  form.ClientResized(250, 150);
  // The client is still 300 wide (316 less 16), so the 250 passed in acts as the width before the
  // change. The difference of 50 is added to the filler's 300, giving 350; the height passed
  // equals the present one and changes nothing.
  EXPECT_EQ(filler.BoundsRect(), (TRect{0, 0, 350, 150}));
}

// The outer control grows by 60 x 20. The panel stretches by that and thereby resizes its own
// children, so the button, anchored right and bottom, moves from (150,70) to (210,90) without the
// outer control knowing of it.
TEST(WindowLayerAnchors, NestedWindowedChildrenPassTheResizeOn) {
  ScopedHeadlessPlatform platform;
  TWinControl outer;
  outer.SetBounds({0, 0, 200, 100});
  TWinControl panel;
  panel.SetBounds({0, 0, 200, 100});
  panel.SetAnchors(kAnchorsAll);
  panel.SetParent(&outer);
  TShape button;
  button.SetBounds({150, 70, 40, 20});
  button.SetAnchors(akRight | akBottom);
  button.SetParent(&panel);
  outer.SetBounds({0, 0, 260, 120});
  EXPECT_EQ(panel.BoundsRect(), (TRect{0, 0, 260, 120}));
  EXPECT_EQ(button.BoundsRect(), (TRect{210, 90, 40, 20}));
}

// ------------------------------------------------------------------- labels

TEST(WindowLayerLabel, AutoSizeMeasuresTheCaption) {
  // Font height -12: characters 6 wide, lines 16 high.
  struct Case {
    const char* name;
    std::u16string caption;
    bool wordWrap;
    int maxWidth;
    // Matters for wrapping without a limit, where the label's present width is the line width.
    int width;  // before the caption is set
    TSize expected;
  };
  // "Hello world" would be 11 x 6 = 66 wide and is cut to the limit of 40, on one line. A CR LF
  // pair counts as one break, and the widest line decides: "abcd" is 24. With a limit of 45, "aaa
  // bbb" (42) fits and the third word wraps, so the label shrinks to 42. Wrapping at its own width
  // keeps that width: each word is 18, yet the label stays 20 wide.
  const std::vector<Case> cases = {
      {"one line", u"Hello", false, 0, 0, {30, 16}},
      {"capped", u"Hello world", false, 40, 0, {40, 16}},
      {"line breaks", u"ab\r\nabcd\nx", false, 0, 0, {24, 48}},
      {"wide characters", u"\u65e5\u672c", false, 0, 0, {24, 16}},
      {"wrap at limit", u"aaa bbb ccc", true, 45, 0, {42, 32}},
      {"wrap at own width", u"aaa bbb ccc", true, 0, 20, {20, 48}},
      {"wrap keeps breaks", u"aa\nbb cc", true, 100, 0, {30, 32}},
  };
  for (const Case& c : cases) {
    ScopedHeadlessPlatform platform;
    TLabel label;
    label.SetBounds({5, 6, c.width, 10});
    label.SetWordWrap(c.wordWrap);
    label.SetMaxWidth(c.maxWidth);
    // Set last, so that the measurement being checked finds width, wrapping and limit already in
    // place.
    label.SetCaption(c.caption);
    EXPECT_EQ((TSize{label.Width(), label.Height()}), c.expected) << c.name;
    EXPECT_EQ(label.Left(), 5) << c.name;
    EXPECT_EQ(label.Top(), 6) << c.name;
  }
}

TEST(WindowLayerLabel, FontAndAutoSizeChangesResize) {
  ScopedHeadlessPlatform platform;
  TLabel label;
  label.SetCaption(u"abcd");
  EXPECT_EQ(label.Width(), 24);
  // This writes straight into the font, which tells the label nothing. FontChanged has to follow,
  // or the label keeps the size measured with the old font.
  label.FontForChange().height = -20;
  label.FontChanged();
  EXPECT_EQ((TSize{label.Width(), label.Height()}), (TSize{40, 26}));
  label.SetAutoSize(false);
  label.SetBounds({0, 0, 7, 7});
  label.SetCaption(u"a much longer caption");
  EXPECT_EQ((TSize{label.Width(), label.Height()}), (TSize{7, 7}));
  // Switching it on measures at once, without a new caption: 21 characters of 10 are 210.
  label.SetAutoSize(true);
  EXPECT_EQ(label.Width(), 210);
}

// The background must be the first call, since later calls draw over earlier ones.
TEST(WindowLayerLabel, PaintsBackgroundUnlessTransparent) {
  ScopedHeadlessPlatform platform;
  TLabel label;
  label.SetCaption(u"Hi");
  label.SetColour(0x123456);
  label.SetAlignment(TAlignment::Right);
  d2test::RecordingCanvas canvas;
  label.Paint(canvas);
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0].kind, CanvasCall::Kind::FillRect);
  EXPECT_EQ(canvas.calls[0].colour, 0x123456u);
  EXPECT_EQ(canvas.calls[1].kind, CanvasCall::Kind::DrawText);
  EXPECT_EQ(canvas.calls[1].text, u"Hi");
  // The text gets the whole label as its rectangle. Placing it to the right is left to the canvas,
  // which receives the alignment in the format.
  EXPECT_EQ(canvas.calls[1].rect, label.BoundsRect());
  EXPECT_EQ(canvas.calls[1].format.alignment, TAlignment::Right);
  canvas.calls.clear();
  label.SetTransparent(true);
  label.Paint(canvas);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].kind, CanvasCall::Kind::DrawText);
}

// ------------------------------------------------------- images and shapes

TEST(WindowLayerImage, LoadsKnownPicturesAndKeepsTheOldOneOtherwise) {
  ScopedHeadlessPlatform platform;
  // The headless platform knows a picture by its name and size; a name not entered here fails to
  // load.
  platform->pictures["logo"] = {32, 16};
  TImage image;
  image.SetBounds({3, 4, 100, 50});
  EXPECT_FALSE(image.LoadPicture("missing"));
  EXPECT_EQ(image.Picture(), nullptr);
  EXPECT_EQ(image.PictureName(), "");
  d2test::RecordingCanvas canvas;
  image.Paint(canvas);
  EXPECT_TRUE(canvas.calls.empty());
  ASSERT_TRUE(image.LoadPicture("logo"));
  // The new picture must be loaded before the old one is given up, so a failure leaves both the
  // picture and its name as they were.
  EXPECT_FALSE(image.LoadPicture("missing"));
  EXPECT_EQ(image.PictureName(), "logo");
  EXPECT_EQ(image.Picture()->Size(), (TSize{32, 16}));
  image.SetStretch(true);
  image.Paint(canvas);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].kind, CanvasCall::Kind::DrawPicture);
  EXPECT_EQ(canvas.calls[0].picture, "logo");
  // The canvas gets the bounds of the control and not the 32 x 16 of the picture; the stretch flag
  // tells it to fill them.
  EXPECT_EQ(canvas.calls[0].rect, (TRect{3, 4, 100, 50}));
  EXPECT_TRUE(canvas.calls[0].stretch);
}

// With a clear brush the inside lets the mouse through to whatever lies behind, and only the band
// drawn by the pen counts as the shape.
TEST(WindowLayerShape, ClearBrushIsHitOnlyOnThePen) {
  struct Case {
    bool clear;
    int pen;
    int x, y;
    bool hit;
  };
  // Shape at (10,10,40,30).
  const std::vector<Case> cases = {
      {false, 1, 30, 25, true},  {false, 0, 30, 25, true},  {false, 1, 9, 25, false},
      {true, 1, 30, 25, false},  {true, 1, 10, 25, true},   {true, 1, 49, 39, true},
      {true, 1, 11, 11, false},  {true, 3, 12, 20, true},   {true, 3, 13, 20, false},
      {true, 3, 30, 37, true},   {true, 0, 10, 10, false},  {true, 3, 50, 20, false},
  };
  for (const Case& c : cases) {
    TShape shape;
    shape.SetBounds({10, 10, 40, 30});
    shape.SetPenWidth(c.pen);
    shape.SetBrushClear(c.clear);
    EXPECT_EQ(shape.HitTest(c.x, c.y), c.hit) << c.clear << " pen " << c.pen << " at " << c.x << "," << c.y;
  }
}

TEST(WindowLayerShape, PaintsFillAndPen) {
  ScopedHeadlessPlatform platform;
  TShape shape;
  shape.SetBounds({1, 2, 30, 20});
  shape.SetBrushColour(0x00FF00);
  shape.SetPenColour(0xFF0000);
  shape.SetPenWidth(2);
  d2test::RecordingCanvas canvas;
  shape.Paint(canvas);
  ASSERT_EQ(canvas.calls.size(), 2u);
  // Fill before frame, so that the pen is not painted over.
  EXPECT_EQ(canvas.calls[0].kind, CanvasCall::Kind::FillRect);
  EXPECT_EQ(canvas.calls[0].colour, 0x00FF00u);
  EXPECT_EQ(canvas.calls[1].kind, CanvasCall::Kind::FrameRect);
  EXPECT_EQ(canvas.calls[1].penWidth, 2);
  EXPECT_EQ(canvas.calls[1].penColour, 0xFF0000u);

  canvas.calls.clear();
  // Clear brush and no pen: there is nothing left to draw, and not even an empty call may be made.
  shape.SetBrushClear(true);
  shape.SetPenWidth(0);
  shape.Paint(canvas);
  EXPECT_TRUE(canvas.calls.empty());

  shape.SetShape(TShapeType::RoundRect);
  shape.SetRoundEllipse(8);
  shape.SetPenWidth(1);
  shape.Paint(canvas);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_EQ(canvas.calls[0].kind, CanvasCall::Kind::RoundRect);
  EXPECT_EQ(canvas.calls[0].ellipse, 8);
  // The round form is a single call carrying both pen and fill, so a clear brush shows as a flag
  // here and not as a missing FillRect.
  EXPECT_FALSE(canvas.calls[0].fill);
  EXPECT_EQ(canvas.calls[0].rect, (TRect{1, 2, 30, 20}));
}

TEST(WindowLayerPaint, PaintClientFillsThenPaintsVisibleWindowlessChildrenBackToFront) {
  ScopedHeadlessPlatform platform;
  TWinControl parent;
  parent.SetBounds({0, 0, 100, 80});
  parent.SetColour(0x010203);
  TShape back, hidden, front, away;
  back.SetBounds({0, 0, 50, 50});
  back.SetBrushColour(1);
  // The brush colours 1 to 4 serve as marks that tell the shapes apart in the list of fills.
  hidden.SetBounds({0, 0, 50, 50});
  hidden.SetBrushColour(2);
  hidden.Hide();
  front.SetBounds({20, 20, 50, 50});
  front.SetBrushColour(3);
  away.SetBounds({80, 60, 10, 10});  // outside the dirty rectangle
  away.SetBrushColour(4);
  TWinControl windowed;
  // Covers the whole parent but has a window of its own to paint in, so it must add nothing to
  // this canvas.
  windowed.SetBounds({0, 0, 100, 80});
  for (TControl* c : std::vector<TControl*>{&back, &hidden, &front, &windowed, &away}) c->SetParent(&parent);
  // Without a pen a shape makes exactly one FillRect, so each recorded call stands for one shape
  // or the background.
  for (TShape* s : {&back, &hidden, &front, &away}) s->SetPenWidth(0);
  d2test::RecordingCanvas canvas;
  parent.PaintClient(canvas, {0, 0, 60, 60});
  std::vector<TColour> fills;
  for (const CanvasCall& call : canvas.calls) {
    ASSERT_EQ(call.kind, CanvasCall::Kind::FillRect);
    fills.push_back(call.colour);
  }
  // 2 is missing because it is hidden and 4 because its x 80..89 lies outside the dirty 0..59. 1
  // comes before 3, so the front shape is painted over the back one.
  EXPECT_EQ(fills, (std::vector<TColour>{0x010203, 1, 3}));
  // The background is filled over the whole client of 100 x 80, not just over the dirty 60 x 60.
  EXPECT_EQ(canvas.calls[0].rect, (TRect{0, 0, 100, 80}));
}

// ----------------------------------------------------------- native windows

TEST(WindowLayerNative, WindowsAreMadeWhenTheFormShowsAndForLaterChildren) {
  ScopedHeadlessPlatform platform;
  TForm form;
  TWinControl panel;
  // The whole tree is put together before any window exists. Attaching to a parent without a
  // window makes none; showing the form then makes them for all levels, the combo inside the panel
  // included.
  panel.SetParent(&form);
  TComboBox combo;
  combo.SetParent(&panel);
  EXPECT_EQ(form.NativeIfMade(), nullptr);
  EXPECT_EQ(panel.NativeIfMade(), nullptr);
  form.Show();
  ASSERT_NE(platform->LogFor(form), nullptr);
  EXPECT_EQ(platform->LogFor(form)->kind, d2test::NativeLog::Kind::Form);
  ASSERT_NE(platform->LogFor(panel), nullptr);
  EXPECT_EQ(platform->LogFor(combo)->kind, d2test::NativeLog::Kind::Combo);
  EXPECT_EQ(platform->LogFor(form)->Count(TChange::Visible), 1u);
  TTreeView tree;
  // The form already has its window, so a child attached now gets its own at once.
  tree.SetParent(&form);
  ASSERT_NE(platform->LogFor(tree), nullptr);
  EXPECT_EQ(platform->LogFor(tree)->kind, d2test::NativeLog::Kind::Tree);
  EXPECT_TRUE(form.Showing());
  EXPECT_TRUE(combo.Showing());
  panel.Hide();
  // The combo itself was never hidden. Showing depends on the parents as well, so hiding the panel
  // is enough.
  EXPECT_FALSE(combo.Showing());
  // Only the Hide is counted: making the panel's window while the form was shown did not report a
  // change of visibility.
  EXPECT_EQ(platform->LogFor(panel)->Count(TChange::Visible), 1u);
}

// Native makes the window on first need, and a failure is remembered. Without that, each later use
// of the form would try again.
TEST(WindowLayerNative, FailedWindowIsNotRetried) {
  ScopedHeadlessPlatform platform;
  platform->makeWindows = false;
  TForm form;
  EXPECT_EQ(form.Native(), nullptr);
  // Windows could be made again from here on, so the second null can only come from the remembered
  // failure.
  platform->makeWindows = true;
  EXPECT_EQ(form.Native(), nullptr);
  EXPECT_EQ(platform->LogFor(form), nullptr);
}

TEST(WindowLayerNative, ChangesReachTheWindowAndWindowlessOnesInvalidateTheParent) {
  ScopedHeadlessPlatform platform;
  TForm form;
  form.Show();
  TWinControl panel;
  panel.SetParent(&form);
  TLabel label;
  // With auto size on, the label would take its size from the caption, and the rectangles below
  // would not be the ones set here.
  label.SetAutoSize(false);
  label.SetBounds({1, 2, 10, 10});
  label.SetParent(&form);
  const d2test::NativeLog* formLog = platform->LogFor(form);
  const d2test::NativeLog* panelLog = platform->LogFor(panel);
  ASSERT_NE(formLog, nullptr);
  ASSERT_NE(panelLog, nullptr);

  // Attaching the label may already have invalidated the form, so the check counts from here.
  const size_t before = formLog->invalidated.size();
  label.SetBounds({20, 30, 10, 10});
  // A windowless control is painted by its parent. A move therefore needs two areas redrawn: the
  // old place, to uncover what was behind, and the new one.
  ASSERT_EQ(formLog->invalidated.size(), before + 2);
  EXPECT_EQ(formLog->invalidated[before], (TRect{1, 2, 10, 10}));
  EXPECT_EQ(formLog->invalidated[before + 1], (TRect{20, 30, 10, 10}));
  label.Hide();
  EXPECT_EQ(formLog->invalidated.back(), (TRect{20, 30, 10, 10}));

  // Each setter in this block must reach its window as one change of its own kind. Setting the
  // alpha also turns the form into a layered one.
  panel.SetBounds({0, 0, 40, 40});
  panel.SetEnabled(false);
  panel.SetRoundRegion(10, 40, 40);
  form.SetCaption(u"Title");
  form.SetBorderIcons(biSystemMenu);
  form.SetAlpha(200);
  EXPECT_EQ(panelLog->Count(TChange::Bounds), 1u);
  EXPECT_EQ(panelLog->Count(TChange::Enabled), 1u);
  EXPECT_EQ(panelLog->Count(TChange::Region), 1u);
  EXPECT_EQ(formLog->Count(TChange::Caption), 1u);
  EXPECT_EQ(formLog->Count(TChange::Style), 1u);
  EXPECT_EQ(formLog->Count(TChange::Alpha), 1u);
  EXPECT_TRUE(form.Layered());
  EXPECT_EQ(form.Alpha(), 200);
  panel.BringToFront();
  EXPECT_EQ(panelLog->Count(TChange::ZOrder), 1u);
  // The z-order of the control list has to agree with that of the windows: the end of the list is
  // the front.
  EXPECT_EQ(form.Controls().back(), &panel);
}

// -------------------------------------------------------------------- forms

TEST(WindowLayerForm, CloseAsksTheCloseQuery) {
  for (const bool allow : {false, true}) {
    ScopedHeadlessPlatform platform;
    TForm form;
    form.Show();
    int closed = 0;
    // The query answers through the reference. A refusal stops the close completely: the form
    // stays visible and onClose is not called.
    form.onCloseQuery = [&](TForm&, bool& canClose) { canClose = allow; };
    form.onClose = [&](TControl&) { ++closed; };
    form.Close();
    EXPECT_EQ(form.Visible(), !allow);
    EXPECT_EQ(closed, allow ? 1 : 0);
  }
}

TEST(WindowLayerForm, ShowModalAnswersTheResult) {
  struct Case {
    const char* name;
    // Plays the user: it runs inside ShowModal, while the form is shown, and does what ends the
    // dialog.
    std::function<void(TForm&)> user;
    int expected;
  };
  // Closing supplies mrCancel only where no result is set yet, so mrYes followed by Close stays
  // mrYes. If the platform's run comes back with no result at all, ShowModal also answers
  // mrCancel. KeyDown returns what the handler put into its flag, hence false for 27 and true for
  // 13.
  const std::vector<Case> cases = {
      {"result set", [](TForm& f) { f.SetModalResult(mrOk); }, mrOk},
      {"closed without result",
       [](TForm& f) {
         f.Close();
         EXPECT_EQ(f.ModalResult(), mrCancel);  // what ends the platform's loop
       },
       mrCancel},
      {"closed after result", [](TForm& f) { f.SetModalResult(mrYes); f.Close(); }, mrYes},
      {"user did nothing", [](TForm&) {}, mrCancel},
      {"key handled by the form",
       [](TForm& f) {
         f.onKeyDown = [](TForm& sender, uint16_t key, bool& handled) {
           if (key == 13) {
             sender.SetModalResult(mrNo);
             handled = true;
           }
         };
         EXPECT_FALSE(f.KeyDown(27));
         EXPECT_TRUE(f.KeyDown(13));
       },
       mrNo},
  };
  for (const Case& c : cases) {
    ScopedHeadlessPlatform platform;
    TForm form;
    bool modalSeen = false, visibleSeen = false;
    // Has to be in place before ShowModal, which comes back only after the run. The two flags
    // start as false, so a run that never took place would fail the checks.
    platform->modalUser = [&](TForm& f) {
      modalSeen = f.Modal();
      visibleSeen = f.Visible();
      c.user(f);
    };
    EXPECT_EQ(form.ShowModal(), c.expected) << c.name;
    EXPECT_TRUE(modalSeen) << c.name;
    EXPECT_TRUE(visibleSeen) << c.name;
    // Whatever ended the run, the form must be neither modal nor visible afterwards, or it could
    // not be shown again.
    EXPECT_FALSE(form.Modal()) << c.name;
    EXPECT_FALSE(form.Visible()) << c.name;
    EXPECT_EQ(platform->modalRuns, 1) << c.name;
  }
}

TEST(WindowLayerForm, ShowModalStartsWithoutTheLastResult) {
  ScopedHeadlessPlatform platform;
  TForm form;
  platform->modalUser = [](TForm& f) { f.SetModalResult(mrOk); };
  EXPECT_EQ(form.ShowModal(), mrOk);
  // The mrOk of the first run must be gone when the second begins. Left in place, it would pass
  // for an answer the user never gave this time.
  platform->modalUser = [](TForm& f) { EXPECT_EQ(f.ModalResult(), mrNone); };
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(WindowLayerForm, ConstraintsAndFrame) {
  ScopedHeadlessPlatform platform;
  TForm form;
  form.SetMinSize(300, 200);
  // The minimum applies at once to the bounds the form already has, not only to the next resize.
  EXPECT_EQ(form.BoundsRect(), (TRect{0, 0, 300, 200}));
  form.SetBounds({10, 20, 100, 500});
  // Width and height are limited separately: 100 is raised to 300 while 500 stays.
  EXPECT_EQ(form.BoundsRect(), (TRect{10, 20, 300, 500}));
  form.SetClientSize(400, 100);
  // The width becomes 400+16 = 416. The height would be 100+39 = 139, below the minimum, so it
  // becomes 200, which leaves a client of 161 and not the 100 asked for.
  EXPECT_EQ(form.BoundsRect(), (TRect{10, 20, 416, 200}));
  EXPECT_EQ(form.ClientWidth(), 400);
  EXPECT_EQ(form.ClientHeight(), 161);
  EXPECT_EQ(form.FrameExtra(), (TSize{16, 39}));
  form.SetBorderStyle(TBorderStyle::None);
  EXPECT_EQ(form.FrameExtra(), (TSize{0, 0}));
  // Removing the border keeps the outer bounds, so the client takes over the space of the frame:
  // 400 becomes 416.
  EXPECT_EQ(form.ClientWidth(), 416);
}

TEST(WindowLayerForm, FormsStayTopLevelAndStartHidden) {
  ScopedHeadlessPlatform platform;
  TForm owner, form;
  EXPECT_FALSE(form.Visible());
  // A form takes no parent: the call leaves the form without one and the other form's list empty.
  form.SetParent(&owner);
  EXPECT_EQ(form.Parent(), nullptr);
  EXPECT_TRUE(owner.Controls().empty());
  int activated = 0, deactivated = 0, shown = 0;
  form.onActivate = [&](TControl&) { ++activated; };
  form.onDeactivate = [&](TControl&) { ++deactivated; };
  form.onShow = [&](TControl&) { ++shown; };
  form.Show();
  // This call and the next stand in for the platform's reports. The counts of one also show that
  // Show alone does not raise onActivate.
  form.Activated();
  form.Deactivated();
  EXPECT_EQ((std::vector<int>{shown, activated, deactivated}), (std::vector<int>{1, 1, 1}));
}

// The offset is added to all four values of the leader: 100-10, 50-10, 750+21 and 550+21 give
// (90,40,771,571). It applies when following starts and again at each change of the leader's
// bounds.
TEST(WindowLayerForm, AFollowerKeepsItsPlaceOverItsLeader) {
  ScopedHeadlessPlatform platform;
  auto leader = std::make_unique<TForm>();
  leader->SetBorderStyle(TBorderStyle::None);
  leader->SetBounds({100, 50, 750, 550});
  TForm follower;
  follower.SetBorderStyle(TBorderStyle::None);
  int resized = 0;
  follower.onResize = [&](TControl&) { ++resized; };
  follower.Follow(leader.get(), {-10, -10, 21, 21});
  EXPECT_EQ(follower.Leader(), leader.get());
  EXPECT_EQ(follower.BoundsRect(), (TRect{90, 40, 771, 571}));
  // Moves keep the size, sizes keep the offset; both reach the follower.
  const struct {
    TRect leader;
    TRect follower;
  } steps[] = {
      {{300, 200, 750, 550}, {290, 190, 771, 571}},
      {{300, 200, 800, 600}, {290, 190, 821, 621}},
      {{-750, -550, 800, 600}, {-760, -560, 821, 621}},
  };
  for (const auto& step : steps) {
    leader->SetBounds(step.leader);
    EXPECT_EQ(follower.BoundsRect(), step.follower);
  }
  // The first and third steps change only the position, so they must not count.
  EXPECT_EQ(resized, 2) << "the first placing and the one size change";
  // Once the leader is gone, nothing follows and nothing dangles.
  leader.reset();
  // The leader's destructor has to clear this link; otherwise the follower would keep a pointer to
  // a form that no longer exists.
  EXPECT_EQ(follower.Leader(), nullptr);
  follower.SetBounds({1, 2, 3, 4});
  EXPECT_EQ(follower.BoundsRect(), (TRect{1, 2, 3, 4}));
}

TEST(WindowLayerForm, StoppingOrDestroyingAFollowerLeavesTheLeaderAlone) {
  ScopedHeadlessPlatform platform;
  TForm leader;
  leader.SetBorderStyle(TBorderStyle::None);
  TForm stopped;
  stopped.Follow(&leader, {});
  stopped.Follow(nullptr, {});
  {
    TForm gone;
    // This follower is destroyed while still following. The leader must strike it off, or the
    // SetBounds below would write to a form that is gone.
    gone.Follow(&leader, {5, 5, 0, 0});
  }
  // A leader may not follow itself.
  leader.Follow(&leader, {1, 1, 0, 0});
  EXPECT_EQ(leader.Leader(), nullptr);
  leader.SetBounds({10, 10, 100, 100});
  // Had the link survived Follow(nullptr), this form would have taken the leader's new
  // (10,10,100,100).
  EXPECT_EQ(stopped.BoundsRect(), (TRect{}));
  EXPECT_EQ(leader.BoundsRect(), (TRect{10, 10, 100, 100}));
}

// Everything is set before the windows are made, so it is part of their creation and not logged as
// a change. That is why the region count is still 0 further down although a region was set.
TEST(WindowLayerForm, OwnerNoActivateAndRegionClipReachTheWindow) {
  ScopedHeadlessPlatform platform;
  TForm main, owner, plain, overlay;
  Application().SetMainForm(&main);
  overlay.SetOwnerForm(&owner);
  overlay.SetNoActivate(true);
  overlay.SetRoundRegion(18, 771, 571);
  overlay.SetRegionClip({10, 10, 752, 552}, 30);
  ASSERT_NE(main.Native(), nullptr);
  ASSERT_NE(plain.Native(), nullptr);
  ASSERT_NE(overlay.Native(), nullptr);
  // The main form owns the others by default but must not be made its own owner.
  EXPECT_EQ(platform->LogFor(main)->owner, nullptr);
  EXPECT_EQ(platform->LogFor(plain)->owner, &main) << "without a choice the main form owns";
  const d2test::NativeLog* log = platform->LogFor(overlay);
  EXPECT_EQ(log->owner, &owner);
  EXPECT_TRUE(overlay.NoActivate());
  EXPECT_EQ(overlay.RegionClip(), (TRect{10, 10, 752, 552}));
  EXPECT_EQ(overlay.RegionClipEllipse(), 30);

  overlay.SetNoActivate(false);
  EXPECT_EQ(log->Count(TChange::Style), 1u);
  // Setting the same clip again must be recognised, as each region change makes the window do
  // work.
  overlay.SetRegionClip({10, 10, 752, 552}, 30);  // unchanged
  EXPECT_EQ(log->Count(TChange::Region), 0u);
  // A width of 0 is enough to make it empty. Rectangle and ellipse are then both put back to zero,
  // so no ellipse remains without a clip.
  overlay.SetRegionClip({0, 0, 0, 5}, 30);  // empty: no clip at all
  EXPECT_EQ(overlay.RegionClip(), (TRect{}));
  EXPECT_EQ(overlay.RegionClipEllipse(), 0);
  EXPECT_EQ(log->Count(TChange::Region), 1u);
  // The application object is shared by the whole process, so the main form is taken back before
  // this one goes out of scope.
  Application().SetMainForm(nullptr);
}

// ------------------------------------------------------------------- timers

TEST(WindowLayerTimer, StartStopAndRestart) {
  ScopedHeadlessPlatform platform;
  int fired = 0;
  // Kept outside the block, so the timer's last id can still be compared after its destruction.
  uintptr_t id = 0;
  {
    TTimer timer;
    timer.onTimer = [&](TTimer&) { ++fired; };
    // An interval set on a disabled timer is only remembered; the platform hears of it when the
    // timer is enabled.
    timer.SetInterval(250);
    EXPECT_TRUE(platform->timers.empty());
    timer.SetEnabled(true);
    ASSERT_EQ(platform->timers.size(), 1u);
    id = platform->timers.begin()->first;
    EXPECT_EQ(platform->TimerInterval(id), 250u);
    EXPECT_TRUE(platform->FireTimer(id));
    EXPECT_EQ(fired, 1);

    timer.SetInterval(500);  // restarts with the new interval
    // A platform timer cannot change its interval here, so the old one is stopped and another
    // started. The id changes with it and must be read again.
    EXPECT_EQ(platform->timers.count(id), 0u);
    ASSERT_EQ(platform->timers.size(), 1u);
    id = platform->timers.begin()->first;
    EXPECT_EQ(platform->TimerInterval(id), 500u);

    timer.SetEnabled(false);
    EXPECT_TRUE(platform->timers.empty());
    // A message may already be on its way when the timer is stopped, so Fire has to look at the
    // enabled state itself.
    timer.Fire();  // a late message of a stopped timer
    EXPECT_EQ(fired, 1);
    timer.SetEnabled(true);
    ASSERT_EQ(platform->timers.size(), 1u);
    id = platform->timers.begin()->first;
  }
  EXPECT_TRUE(platform->timers.empty());
  // The destructor stopped the running timer, and by the id it had last. A platform timer left
  // behind would fire into a destroyed object.
  EXPECT_EQ(platform->stoppedTimers.back(), id);
}

TEST(WindowLayerTimer, ATimerThatCannotStartReportsDisabled) {
  ScopedHeadlessPlatform platform;
  platform->startTimers = false;
  TTimer timer;
  timer.SetEnabled(true);
  // Enabled tells whether a timer really runs, not what was asked for. Because it went back to
  // false, the second SetEnabled(true) counts as a change and tries again.
  EXPECT_FALSE(timer.Enabled());
  platform->startTimers = true;
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(platform->timers.size(), 1u);
}

// As with the click above, the object goes while its own event is running, so after the handler
// returns neither the timer nor its fields may be touched. Its destructor still has to stop the
// platform timer.
TEST(WindowLayerTimer, TimerMayDestroyItselfInItsEvent) {
  ScopedHeadlessPlatform platform;
  auto timer = std::make_unique<TTimer>();
  int fired = 0;
  timer->onTimer = [&](TTimer&) {
    ++fired;
    timer.reset();
  };
  timer->SetEnabled(true);
  ASSERT_TRUE(platform->FireTimer(platform->timers.begin()->first));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(platform->timers.empty());
}

// ------------------------------------------------------------ list controls

TEST(WindowLayerLists, ComboUserSelectionFiresOnChangeButCodeDoesNot) {
  ScopedHeadlessPlatform platform;
  TForm form;
  TComboBox combo;
  combo.SetParent(&form);
  form.Show();
  int changes = 0;
  combo.onChange = [&](TControl&) { ++changes; };
  EXPECT_EQ(combo.Add(u"one"), 0);
  EXPECT_EQ(combo.Add(u"two", 42), 1);
  combo.SetItemIndex(1);
  EXPECT_EQ(combo.ItemIndex(), 1);
  EXPECT_EQ(changes, 0);
  // With two items the highest index is 1. Anything out of range means no selection; it is not
  // moved to the nearest item.
  combo.SetItemIndex(5);
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.UserSelected(0);
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(changes, 1);
  // any_cast wants exactly the stored type, so data put in as an int has to be read as an int.
  EXPECT_EQ(std::any_cast<int>(combo.Items()[1].data), 42);
  const d2test::NativeLog* log = platform->LogFor(combo);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Count(TChange::Items), 2u);
  // The two calls of SetItemIndex. UserSelected adds none, because that choice came from the
  // window, which shows it already.
  EXPECT_EQ(log->Count(TChange::Selection), 2u);
  combo.Clear();
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_TRUE(combo.Items().empty());
  EXPECT_EQ(log->Count(TChange::Items), 3u);
}

TEST(WindowLayerLists, ListBoxSelectionRange) {
  ScopedHeadlessPlatform platform;
  TListBox list;
  int changes = 0;
  list.onChange = [&](TControl&) { ++changes; };
  list.Add(u"a");
  list.Add(u"b");
  list.SetItemIndex(-3);
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(1);
  EXPECT_EQ(list.ItemIndex(), 1);
  // The platform's index is checked like one from code: with two items, 2 becomes -1. The event is
  // still raised, since it was the user who acted.
  list.UserSelected(2);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(changes, 1);
}

TEST(WindowLayerLists, TreeExpandAsksFirstAndClearForgetsTheSelection) {
  ScopedHeadlessPlatform platform;
  TTreeView tree;
  // The last argument claims children that are not there yet. This lets a branch show as
  // expandable and be filled only when it is first opened.
  TTreeNode* root = tree.Add(nullptr, u"C:", true);
  EXPECT_TRUE(root->HasChildren());
  EXPECT_TRUE(root->Children().empty());
  bool allow = false;
  int asked = 0;
  // Called before the node opens, so the handler can add the children in time or refuse. The test
  // for an empty list keeps a second opening from adding them twice.
  tree.onExpanding = [&](TTreeView& sender, TTreeNode& node, bool& ok) {
    ++asked;
    if (allow && node.Children().empty()) sender.Add(&node, u"Windows");
    ok = allow;
  };
  tree.Expand(root);
  EXPECT_FALSE(root->Expanded());
  // The answer tells the platform whether its own expansion may go ahead; on a refusal the node
  // stays closed.
  EXPECT_FALSE(tree.UserExpanding(*root));
  allow = true;
  tree.Expand(root);
  EXPECT_TRUE(root->Expanded());
  ASSERT_EQ(root->Children().size(), 1u);
  EXPECT_EQ(root->Children()[0]->ParentNode(), root);
  // Each attempt asks, whether refused or not: Expand, UserExpanding and the second Expand.
  EXPECT_EQ(asked, 3);
  tree.Collapse(root);
  EXPECT_FALSE(root->Expanded());
  EXPECT_TRUE(tree.UserExpanding(*root));
  EXPECT_TRUE(root->Expanded());

  TTreeNode* checked = nullptr;
  tree.onCheck = [&](TTreeView&, TTreeNode& node) { checked = &node; };
  tree.UserChecked(*root, TCheckState::Partial);
  EXPECT_EQ(checked, root);
  EXPECT_EQ(root->State(), TCheckState::Partial);
  TTreeNode* changed = nullptr;
  tree.onChange = [&](TTreeView&, TTreeNode* node) { changed = node; };
  tree.UserSelected(root);
  EXPECT_EQ(changed, root);
  EXPECT_EQ(tree.Selected(), root);
  tree.Clear();
  // Clearing destroys the nodes, so the selection has to be dropped with them. From here on root,
  // checked and changed point to nothing valid.
  EXPECT_EQ(tree.Selected(), nullptr);
  EXPECT_TRUE(tree.Roots().empty());
}

TEST(WindowLayerLists, TreeTellsOfCollapsesByTheUserAndByCode) {
  ScopedHeadlessPlatform platform;
  TTreeView tree;
  TTreeNode* root = tree.Add(nullptr, u"C:", true);
  std::vector<TTreeNode*> collapsed;
  tree.onCollapsed = [&](TTreeView&, TTreeNode& node) { collapsed.push_back(&node); };
  tree.Collapse(root);  // not open: nothing to tell
  EXPECT_TRUE(collapsed.empty());
  tree.Expand(root);
  tree.Collapse(root);
  // The node is opened the user's way first, since only an open node has a collapse to tell of.
  ASSERT_TRUE(tree.UserExpanding(*root));
  tree.UserCollapsed(*root);
  // One entry from Collapse and one from UserCollapsed. The call on the closed node at the start
  // left no trace.
  EXPECT_EQ(collapsed, (std::vector<TTreeNode*>{root, root}));
  EXPECT_FALSE(root->Expanded());
}

TEST(WindowLayerLists, DeletingChildrenTellsOfEveryNodeAndMovesTheSelectionUp) {
  ScopedHeadlessPlatform platform;
  TForm form;
  TTreeView tree;
  tree.SetParent(&form);
  form.Show();
  const d2test::NativeLog* log = platform->LogFor(tree);
  ASSERT_NE(log, nullptr);
  TTreeNode* root = tree.Add(nullptr, u"C:", true);
  TTreeNode* other = tree.Add(nullptr, u"D:");
  TTreeNode* users = tree.Add(root, u"Users", true);
  tree.Add(users, u"Ann");
  tree.Add(root, u"Temp");
  tree.Expand(root);
  tree.Expand(users);
  // Selects Ann, two levels below the node whose children are deleted, so the tree has to look up
  // the whole chain of parents and not just one step.
  tree.UserSelected(users->Children()[0].get());
  std::vector<std::u16string> deleted;
  tree.onDeletion = [&](TTreeView&, TTreeNode& node) {
    deleted.push_back(node.Text());
    EXPECT_NE(node.ParentNode(), nullptr) << "the node is whole while its owner hears of it";
  };
  // Building the tree has already reported changes, so both counts are taken relative to here.
  const size_t nodesBefore = log->Count(TChange::Nodes);
  const size_t selectionBefore = log->Count(TChange::Selection);

  tree.DeleteChildren(root);
  // Sorted because the order in which the nodes are reported is not part of what is tested.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"Ann", u"Temp", u"Users"}));
  EXPECT_TRUE(root->Children().empty());
  // The flag was set by hand when the node was added and must be cleared too, or an empty branch
  // would still look expandable.
  EXPECT_FALSE(root->HasChildren());
  EXPECT_FALSE(root->Expanded());
  EXPECT_EQ(tree.Selected(), root) << "the selection was under the deleted branch";
  // Three nodes went, but the window is told once for the whole branch.
  EXPECT_EQ(log->Count(TChange::Nodes), nodesBefore + 1);
  EXPECT_EQ(log->Count(TChange::Selection), selectionBefore + 1);
  EXPECT_EQ(tree.Roots().size(), 2u);

  // A selection elsewhere stays; a node without children deletes nothing.
  tree.Add(root, u"Windows");
  tree.UserSelected(other);
  deleted.clear();
  tree.DeleteChildren(other);
  EXPECT_TRUE(deleted.empty());
  tree.DeleteChildren(root);
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"Windows"}));
  EXPECT_EQ(tree.Selected(), other);

  // Clearing tells of every node left.
  tree.onDeletion = [&](TTreeView&, TTreeNode& node) { deleted.push_back(node.Text()); };
  deleted.clear();
  tree.Clear();
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::u16string>{u"C:", u"D:"}));
}

TEST(WindowLayerLists, TreeChangesReachItsWindow) {
  ScopedHeadlessPlatform platform;
  TForm form;
  TTreeView tree;
  tree.SetParent(&form);
  form.Show();
  const d2test::NativeLog* log = platform->LogFor(tree);
  ASSERT_NE(log, nullptr);
  TTreeNode* root = tree.Add(nullptr, u"C:");
  tree.SetText(root, u"D:");
  tree.SetState(root, TCheckState::Checked);
  tree.SetHasChildren(root, true);
  // One for each of the four calls: adding, text, state and the children flag.
  EXPECT_EQ(log->Count(TChange::Nodes), 4u);
  EXPECT_EQ(root->Text(), u"D:");
  EXPECT_EQ(root->State(), TCheckState::Checked);
  tree.onExpanding = [](TTreeView&, TTreeNode&, bool& ok) { ok = false; };
  tree.Expand(root);  // refused: nothing to show
  EXPECT_EQ(log->Count(TChange::Nodes), 4u);
  // Without a handler nobody can refuse, so the expansion goes through.
  tree.onExpanding = nullptr;
  tree.Expand(root);
  tree.Collapse(root);
  // Opening and closing add one change each to the four from before.
  EXPECT_EQ(log->Count(TChange::Nodes), 6u);
  tree.Select(root);
  EXPECT_EQ(tree.Selected(), root);
  EXPECT_EQ(log->Count(TChange::Selection), 1u);
}

// A node's icon is asked for when the platform first draws it, once; a
// node made anew (after its parent closed) is asked again.
TEST(WindowLayerLists, TreeNodeImagesAreAskedOnceWhenFirstDrawn) {
  ScopedHeadlessPlatform platform;
  TTreeView tree;
  TTreeNode* root = tree.Add(nullptr, u"C:", true);
  TTreeNode* child = tree.Add(root, u"Users");
  EXPECT_EQ(tree.NodeImage(*child), -1) << "no handler: no icon";
  // The question counts as settled even though nobody was there to answer it. That is why the
  // handler set below is never asked about this node.
  EXPECT_TRUE(child->ImageResolved());
  std::vector<std::u16string> asked;
  tree.onGetImageIndex = [&asked](TTreeView&, TTreeNode& node, int& index) {
    EXPECT_EQ(index, -1) << "asked with no icon";
    asked.push_back(node.Text());
    index = node.Text() == u"C:" ? 7 : -5;
  };
  EXPECT_FALSE(root->ImageResolved());
  // Reading ImageIndex does not ask; only NodeImage does. This keeps nodes that are never drawn
  // free of the cost.
  EXPECT_EQ(root->ImageIndex(), -1);
  EXPECT_EQ(tree.NodeImage(*child), -1) << "kept from the first time";
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(tree.NodeImage(*root), 7);
  EXPECT_EQ(tree.NodeImage(*root), 7);
  EXPECT_EQ(root->ImageIndex(), 7);
  // Destroys the child whose answer was settled. The node added next has the same text but starts
  // unresolved, as the answer belongs to the node and not to its name.
  tree.DeleteChildren(root);
  TTreeNode* again = tree.Add(root, u"Users");
  EXPECT_FALSE(again->ImageResolved());
  // The handler answers -5, and any negative value is stored as -1.
  EXPECT_EQ(tree.NodeImage(*again), -1) << "a negative answer is no icon";
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"C:", u"Users"}));
}

// --------------------------------------------------- platform, application

TEST(WindowLayerPlatform, NullPlatformMakesNothingAndReturnsAtOnce) {
  // With no platform set, Platform() still returns an object that can be called: it measures
  // nothing, loads nothing and starts no timers, so callers need no check of their own.
  SetPlatform(nullptr);
  EXPECT_FALSE(HasPlatform());
  TForm form;
  form.Show();
  EXPECT_EQ(form.NativeIfMade(), nullptr);
  EXPECT_EQ(Platform().MeasureText(u"abc", TFont{}, 0), (TSize{}));
  EXPECT_EQ(Platform().LoadPicture("x"), nullptr);
  // There is no loop to wait in, so the call returns at once with the answer of a dialog closed
  // without a result.
  EXPECT_EQ(form.ShowModal(), mrCancel);
  TTimer timer;
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.Enabled());
  {
    ScopedHeadlessPlatform platform;
    EXPECT_TRUE(HasPlatform());
  }
  // At the end of its scope the headless platform puts back what was there before, here none.
  EXPECT_FALSE(HasPlatform());
}

TEST(WindowLayerPlatform, ApplicationForwardsToThePlatform) {
  ScopedHeadlessPlatform platform;
  TApplication& app = Application();
  EXPECT_EQ(&app, &Application());
  app.Run();
  app.ProcessMessages();
  app.Restore();
  EXPECT_EQ((std::vector<int>{platform->runs, platform->processed, platform->restores}),
            (std::vector<int>{1, 1, 1}));
  {
    TForm main;
    app.SetMainForm(&main);
    main.Show();
    main.Close();  // closing the main form ends the loop
    // Only because this form was made the main form; Close asks the platform to end its loop.
    EXPECT_EQ(platform->terminations, 1);
    EXPECT_TRUE(app.Terminated());
  }
  // The form went out of scope without being taken back, so its destructor has to clear the
  // application's pointer.
  EXPECT_EQ(app.MainForm(), nullptr);
}

TEST(WindowLayerPlatform, HeadlessMeasureRule) {
  struct Case {
    std::u16string text;
    int height;
    int wrap;
    TSize expected;
  };
  // Empty text is still one line high. A break at the end opens a further line, so "a\r\nbc\n" has
  // three. At height -10 a wide character takes 10 and a narrow one 5, together 15. Within 20
  // three characters of 6 fit, so eight are split 3, 3 and 2 over 48. "ab cd" is exactly 30 and
  // stays on one line, so the limit itself still fits.
  const std::vector<Case> cases = {
      {u"", -12, 0, {0, 16}},
      {u"abc", 0, 0, {18, 16}},
      {u"abc", 1, 0, {3, 1}},
      {u"a\r\nbc\n", -12, 0, {12, 48}},
      {u"\uff21b", -10, 0, {15, 13}},
      {u"abcdefgh", -12, 20, {18, 48}},  // a word longer than the line
      {u"ab cd ef", -12, 30, {30, 32}},
  };
  // Called directly and not installed as the current platform, since only its measuring is tested;
  // the label tests rest on the same rule.
  HeadlessPlatform platform;
  for (const Case& c : cases) {
    TFont font;
    font.height = c.height;
    EXPECT_EQ(platform.MeasureText(c.text, font, c.wrap), c.expected) << c.height << " " << c.wrap;
  }
}

}  // namespace
}  // namespace d2
