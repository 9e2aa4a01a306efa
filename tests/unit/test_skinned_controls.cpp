// The skinned controls over the headless platform: the mouse is driven
// through the parent's dispatch in client coordinates, as the platform
// would, and the pictures, colours, cursors and rectangles read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/Headlessplatform.h"
#include "ui/controls/Controlhelpers.h"
#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"
#include "ui/controls/Tclcustomframe.h"
#include "ui/controls/Tclcustomprogressbar.h"
#include "ui/controls/Tcldiskbutton.h"
#include "ui/controls/Tclformmove.h"
#include "ui/controls/Tclframeresize.h"
#include "ui/controls/Tclimagecaptionbutton.h"

namespace {

using namespace d2;

constexpr TColour kGreen = 0x8CC63F;
constexpr TColour kGrey = 0x808080;

// A visible borderless form at (100, 80), 300 x 200, and the pictures the
// controls ask for.
class SkinnedControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The small pictures are 101 x 31 like the big ones, yet the small style is expected at 68 x
    // 21, so that size cannot come from the picture.
    for (const char* name : {"IMG_BIG_BTN_NORMAL", "IMG_BIG_BTN_HOT", "IMG_SMALL_BTN_NORMAL", "IMG_SMALL_BTN_HOT"}) {
      platform->pictures[name] = {101, 31};
    }
    for (const char* name : {"P_NORMAL", "P_HOT", "P_PRESSED", "P_DISABLED"}) platform->pictures[name] = {40, 20};
    platform->pictures["IMG_TITLE"] = {134, 18};
    platform->pictures["IMG_BANNER"] = {340, 61};
    // Without a border the client area starts at the window's corner, so a client point is a
    // screen point less the form's Left and Top. The drag tests build on this.
    form.SetBorderStyle(TBorderStyle::None);
    form.SetBounds({100, 80, 300, 200});
    form.Show();
  }

  // A button at (20, 30), 40 x 20, with its parts, on the form.
  template <typename Button>
  std::unique_ptr<Button> MakeButton() {
    // The parts are made first, so the bounds and the parent set afterwards can be passed on to
    // them. EXPECT is used because a fatal assertion cannot leave a function that returns a value.
    auto button = std::make_unique<Button>();
    EXPECT_TRUE(button->CreateParts());
    button->SetBounds({20, 30, 40, 20});
    button->SetParent(&form);
    return button;
  }

  // Declared before the form, so it is constructed first and destroyed last, and the form has its
  // platform for its whole life.
  d2test::ScopedHeadlessPlatform platform;
  TForm form;
};

enum class Act { Enter, Down, Up, Leave };

// The point (25, 35) lies 5 pixels inside the button that MakeButton puts at (20, 30); (250, 150)
// is on the form but outside it. Enter and Leave are both plain moves with the button flag off, so
// hover comes from the position alone.
void Play(TForm& form, Act act) {
  switch (act) {
    case Act::Enter:
      form.DispatchMouseMove(false, 25, 35);
      break;
    case Act::Down:
      form.DispatchMouseDown(TMouseButton::Left, 25, 35);
      break;
    case Act::Up:
      form.DispatchMouseUp(TMouseButton::Left, 25, 35);
      break;
    case Act::Leave:
      form.DispatchMouseMove(false, 250, 150);
      break;
  }
}

// One mouse act, with the picture and caption colour expected right after it. The steps of a case
// build on each other and cannot be reordered.
struct StateStep {
  Act act;
  const char* picture;
  TColour caption;
};

struct StateCase {
  const char* name;
  // An empty name means the button has no pressed picture. It then keeps the hot picture and also
  // the hot caption colour while it is held down.
  const char* pressedPicture;
  std::vector<StateStep> steps;
};

// Besides the plain cycle, the last case moves off while the button is held: the pressed look
// stays until the release, and a release over the button goes back to hot rather than to normal.
TEST_F(SkinnedControls, ImageCaptionButtonFollowsHoverPressReleaseLeave) {
  const StateCase cases[] = {
      {"with pressed picture",
       "P_PRESSED",
       {{Act::Enter, "P_HOT", kColourWhite},
        {Act::Down, "P_PRESSED", kGrey},
        {Act::Up, "P_HOT", kColourWhite},
        {Act::Leave, "P_NORMAL", kColourBlack}}},
      {"pressed falls back to hot",
       "",
       {{Act::Enter, "P_HOT", kColourWhite},
        {Act::Down, "P_HOT", kColourWhite},
        {Act::Up, "P_HOT", kColourWhite},
        {Act::Leave, "P_NORMAL", kColourBlack}}},
      {"left while pressed, released over it",
       "P_PRESSED",
       {{Act::Enter, "P_HOT", kColourWhite},
        {Act::Down, "P_PRESSED", kGrey},
        {Act::Leave, "P_PRESSED", kGrey},
        {Act::Up, "P_HOT", kColourWhite}}},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto button = MakeButton<TclImageCaptionButton>();
    button->pictureNormal = "P_NORMAL";
    button->pictureHot = "P_HOT";
    button->picturePressed = c.pressedPicture;
    button->pictureDisabled = "P_DISABLED";
    button->SetOnClick([](TControl&) {});
    button->SetEnabled(true);
    EXPECT_EQ(button->Image()->PictureName(), "P_NORMAL");
    EXPECT_EQ(button->CaptionLabel()->Font().colour, kColourBlack);
    for (const StateStep& step : c.steps) {
      Play(form, step.act);
      SCOPED_TRACE(static_cast<int>(step.act));
      EXPECT_EQ(button->Image()->PictureName(), step.picture);
      // The button's own idea of its picture has to agree with what its image part holds after
      // each step.
      EXPECT_EQ(button->CurrentPicture(), step.picture);
      EXPECT_EQ(button->CaptionLabel()->Font().colour, step.caption);
    }
    // The last case ends with the mouse over the button. Leaving here ends the hover while the
    // button still exists, and the next case starts with the mouse outside.
    form.DispatchMouseLeave();
  }
}

// Without a disabled picture the button falls back as a whole: it shows the normal picture and the
// normal black caption, not a grey caption over the normal picture.
TEST_F(SkinnedControls, DisabledImageButtonShowsDisabledPictureOrNormal) {
  struct Case {
    const char* disabledPicture;
    const char* shown;
    TColour caption;
  } cases[] = {{"P_DISABLED", "P_DISABLED", kGrey}, {"", "P_NORMAL", kColourBlack}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disabledPicture);
    auto button = MakeButton<TclImageCaptionButton>();
    button->pictureNormal = "P_NORMAL";
    button->pictureHot = "P_HOT";
    button->pictureDisabled = c.disabledPicture;
    button->SetEnabled(true);
    // The button is hot when it gets disabled, so disabling has to replace the hot look at once,
    // without waiting for the mouse to move.
    Play(form, Act::Enter);
    ASSERT_EQ(button->Image()->PictureName(), "P_HOT");
    button->SetEnabled(false);
    EXPECT_EQ(button->Image()->PictureName(), c.shown);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, c.caption);
    // Hovering a disabled button changes nothing.
    Play(form, Act::Leave);
    Play(form, Act::Enter);
    EXPECT_EQ(button->Image()->PictureName(), c.shown);
    form.DispatchMouseLeave();
  }
}

// A picture name that does not load changes neither the image nor CurrentPicture. The name
// reported is the one on display, not the one last asked for.
TEST_F(SkinnedControls, PictureThatCannotLoadLeavesTheImage) {
  auto button = MakeButton<TclImageButton>();
  button->pictureNormal = "P_NORMAL";
  button->pictureHot = "MISSING";
  button->SetEnabled(true);
  Play(form, Act::Enter);
  EXPECT_EQ(button->Image()->PictureName(), "P_NORMAL");
  EXPECT_EQ(button->CurrentPicture(), "P_NORMAL");
}

// The hand needs a click handler and an enabled button together. The image button gets its handler
// before SetEnabled and the box button after it, so the cursor has to be worked out again on
// either change.
TEST_F(SkinnedControls, HandCursorOnlyWhenEnabledWithClickEvent) {
  struct Case {
    const char* name;
    bool click;
    bool enabled;
    TCursor cursor;
  } cases[] = {
      {"no click event", false, true, TCursor::Default},
      {"click event", true, true, TCursor::Hand},
      {"click event, disabled", true, false, TCursor::Default},
      {"no click event, disabled", false, false, TCursor::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = MakeButton<TclImageCaptionButton>();
    // The style enables the button, so it has to run before the row's own SetEnabled; the other
    // way round the disabled rows would test an enabled button.
    StyleImageCaptionButton(*image, TclImageButtonKind::Small);
    if (c.click) image->SetOnClick([](TControl&) {});
    image->SetEnabled(c.enabled);
    EXPECT_EQ(form.CursorAt(25, 35), c.cursor);
    EXPECT_EQ(image->GetCursor(), c.cursor);
    // The box button is made at the same place. With the image button gone, the cursor read at
    // (25, 35) can only be that of the box.
    image.reset();

    auto box = MakeButton<TclBoxCaptionButton>();
    box->SetEnabled(c.enabled);
    EXPECT_EQ(form.CursorAt(25, 35), TCursor::Default);  // nothing to click yet
    if (c.click) box->SetOnClick([](TControl&) {});
    EXPECT_EQ(form.CursorAt(25, 35), c.cursor);
  }
}

// A click is a press and a release over the button. While it is disabled the pair adds nothing to
// the list, and after it is enabled again the next pair counts without the mouse entering anew.
TEST_F(SkinnedControls, ClickReachesHandlerOnlyWhenEnabled) {
  auto button = MakeButton<TclBoxCaptionButton>();
  std::vector<TControl*> senders;
  button->SetOnClick([&](TControl& sender) { senders.push_back(&sender); });
  Play(form, Act::Enter);
  Play(form, Act::Down);
  Play(form, Act::Up);
  ASSERT_EQ(senders.size(), 1u);
  // The surface label on top is what the mouse meets, but the handler must receive the button
  // itself as the sender.
  EXPECT_EQ(senders[0], button.get());

  button->SetEnabled(false);
  Play(form, Act::Down);
  Play(form, Act::Up);
  EXPECT_EQ(senders.size(), 1u);

  button->SetEnabled(true);
  Play(form, Act::Down);
  Play(form, Act::Up);
  EXPECT_EQ(senders.size(), 2u);
}

// The parts of a button as they lie on the form, the button itself left
// out.
std::vector<TControl*> PartsOn(const TForm& form, const TControl& button) {
  // Button and parts are siblings in the form's list, not parent and children. That is why the
  // button has to pass its position, visibility and anchors on to them by hand.
  std::vector<TControl*> parts;
  for (TControl* child : form.Controls()) {
    if (child != &button) parts.push_back(child);
  }
  return parts;
}

// The same walk is made through the base class for three kinds of button, so what a kind overrides
// has to work when called through TclCustomButton.
TEST_F(SkinnedControls, PartsFollowTheButton) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TclCustomButton>()> make;
  };
  const Case cases[] = {
      {"box caption", [&] { return MakeButton<TclBoxCaptionButton>(); }},
      {"image caption", [&] { return MakeButton<TclImageCaptionButton>(); }},
      {"disk", [&] { return MakeButton<TclDiskButton>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TclCustomButton> made = c.make();
    TclCustomButton& button = *made;
    const std::vector<TControl*> parts = PartsOn(form, button);
    ASSERT_EQ(parts.size(), 3u);  // two parts and the surface label
    // The four setters run one after another, and each has to leave the other three values alone.
    // TRect reads left, top, width, height, so the result is {70, 50, 60, 25}.
    button.SetTop(50);
    button.SetLeft(70);
    button.SetWidth(60);
    button.SetHeight(25);
    for (TControl* part : parts) EXPECT_EQ(part->BoundsRect(), (TRect{70, 50, 60, 25}));
    EXPECT_EQ(button.GetTop(), 50);
    EXPECT_EQ(button.GetLeft(), 70);
    EXPECT_EQ(button.GetWidth(), 60);
    EXPECT_EQ(button.GetHeight(), 25);
    button.SetBounds({5, 6, 30, 10});
    for (TControl* part : parts) EXPECT_EQ(part->BoundsRect(), (TRect{5, 6, 30, 10}));
    button.SetVisible(false);
    for (TControl* part : parts) EXPECT_FALSE(part->Visible());
    // (10, 10) lies inside the new bounds {5, 6, 30, 10}. Finding nothing there shows that neither
    // the button nor a part takes the mouse while hidden.
    EXPECT_EQ(form.ControlAt(10, 10), nullptr);
    button.SetVisible(true);
    for (TControl* part : parts) EXPECT_TRUE(part->Visible());
    button.SetAnchors(akRight | akBottom);
    for (TControl* part : parts) EXPECT_EQ(part->Anchors(), akRight | akBottom);
    // Taking the button off the form takes its parts off too; a part left behind would stay in the
    // form's list.
    button.SetParent(nullptr);
    EXPECT_TRUE(form.Controls().empty());
  }
}

TEST_F(SkinnedControls, BoxCaptionButtonMovesItsBox) {
  auto button = MakeButton<TclBoxCaptionButton>();
  // Top and left are set singly: the parts go from (20, 30) to (11, 90) and keep their size of 40
  // x 20.
  button->SetTop(90);
  button->SetLeft(11);
  EXPECT_EQ(button->Box()->BoundsRect(), (TRect{11, 90, 40, 20}));
  EXPECT_EQ(button->CaptionLabel()->BoundsRect(), (TRect{11, 90, 40, 20}));
  EXPECT_EQ(button->Surface()->BoundsRect(), (TRect{11, 90, 40, 20}));
}

// The caption here keeps its own size and sits at an offset from the button's corner: 20 + 5 = 25
// and 30 + 3 = 33. MakeButton is not used, because the offsets are set before the bounds and the
// parent.
TEST_F(SkinnedControls, ImageCaptionOffsetsWhenCaptionDoesNotFill) {
  auto button = std::make_unique<TclImageCaptionButton>();
  ASSERT_TRUE(button->CreateParts());
  button->captionFillsButton = false;
  button->captionLeft = 5;
  button->captionTop = 3;
  button->SetBounds({20, 30, 40, 20});
  button->SetParent(&form);
  button->SetCaption(u"Go");
  // A copy, so it still holds the old width and height when the button changes below.
  const TRect caption = button->CaptionLabel()->BoundsRect();
  EXPECT_EQ(caption.left, 25);
  EXPECT_EQ(caption.top, 33);
  EXPECT_TRUE(button->CaptionLabel()->AutoSize());
  const int width = caption.width;
  // The wider button stretches the image but not the caption. Moving the top to 60 puts the
  // caption at 60 + 3 = 63, so the offset holds after a move as well.
  button->SetWidth(90);
  button->SetTop(60);
  EXPECT_EQ(button->CaptionLabel()->BoundsRect(), (TRect{25, 63, width, caption.height}));
  EXPECT_EQ(button->Image()->BoundsRect(), (TRect{20, 60, 90, 20}));
}

TEST_F(SkinnedControls, SurfaceLabelIsTopmostPart) {
  struct Case {
    const char* name;
    std::unique_ptr<TclCustomButton> button;
    std::vector<TControl*> order;  // back to front
  };
  auto box = MakeButton<TclBoxCaptionButton>();
  auto image = MakeButton<TclImageCaptionButton>();
  auto disk = MakeButton<TclDiskButton>();
  std::vector<Case> cases;
  // The part pointers are read before the button is moved into the case. Done in one initializer,
  // which runs from left to right, the move would come first and box would be null when its parts
  // are asked for.
  cases.push_back({"box", nullptr, {box->Box(), box->CaptionLabel(), box->Surface()}});
  cases.back().button = std::move(box);
  cases.push_back({"image", nullptr, {image->Image(), image->CaptionLabel(), image->Surface()}});
  cases.back().button = std::move(image);
  cases.push_back({"disk", nullptr, {disk->Frame(), disk->CaptionLabel(), disk->Surface()}});
  cases.back().button = std::move(disk);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another control made later covers the button until it is raised.
    auto cover = std::make_unique<TLabel>();
    cover->SetParent(&form);
    c.button->BringToFront();
    const std::vector<TControl*>& all = form.Controls();
    ASSERT_GE(all.size(), 4u);
    // The form lists its controls from back to front, so the last three entries are the topmost.
    // They must be the parts in their fixed order, with the surface label last, where it meets the
    // mouse first.
    const std::vector<TControl*> top(all.end() - 3, all.end());
    EXPECT_EQ(top, c.order);
    // The button itself lies under its parts.
    const auto self = std::find(all.begin(), all.end(), c.button.get());
    ASSERT_NE(self, all.end());
    // Measured from the start of the list, the button's index must be below that of its first
    // part; otherwise it would cover the parts it is drawn with.
    EXPECT_LT(self - all.begin(), all.end() - 3 - all.begin());
  }
}

TEST_F(SkinnedControls, BoxCaptionButtonRoundedOrPlain) {
  auto button = MakeButton<TclBoxCaptionButton>();
  button->captionNormal = kColourBlack;
  button->captionHot = kColourWhite;
  button->frameNormal = 0xBFBFBF;
  button->fillNormal = 0xF0F0F0;
  button->frameHot = 0x0079D8;
  button->fillHot = 0x0079D8;
  button->SetOnClick([](TControl&) {});
  // Rounded comes first, so the second pass also shows that a rounded button can be turned back
  // into a plain one.
  for (int rounded : {1, 0}) {
    SCOPED_TRACE(rounded);
    button->SetRounded(rounded);
    EXPECT_EQ(button->Box()->Shape(), rounded != 0 ? TShapeType::RoundRect : TShapeType::Rectangle);
    Play(form, Act::Enter);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, kColourWhite);
    // The frame colour of a state goes to the pen and the fill colour to the brush. The hot state
    // uses one value for both, so the frame merges with the fill.
    EXPECT_EQ(button->Box()->PenColour(), 0x0079D8u);
    EXPECT_EQ(button->Box()->BrushColour(), 0x0079D8u);
    // Shape() only tells what was set. Painting into a recording canvas shows that the set shape
    // also decides which call draws the box.
    d2test::RecordingCanvas canvas;
    button->Box()->Paint(canvas);
    ASSERT_FALSE(canvas.calls.empty());
    const bool roundDrawn = std::any_of(canvas.calls.begin(), canvas.calls.end(), [](const d2test::CanvasCall& call) {
      return call.kind == d2test::CanvasCall::Kind::RoundRect;
    });
    EXPECT_EQ(roundDrawn, rounded != 0);
    // Back to normal, which also leaves the mouse off the button for the next pass.
    Play(form, Act::Leave);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, kColourBlack);
    EXPECT_EQ(button->Box()->PenColour(), 0xBFBFBFu);
    EXPECT_EQ(button->Box()->BrushColour(), 0xF0F0F0u);
  }
}

// A style sets pictures, colours, size and caption height, enables the button and raises it. The
// position stays at (20, 30), while the 40 x 20 of MakeButton gives way to the size of the kind.
TEST_F(SkinnedControls, ImageCaptionButtonStyles) {
  struct Case {
    TclImageButtonKind kind;
    const char* normal;
    const char* hot;
    TColour colours[4];  // normal, disabled, hot, pressed
    TRect bounds;
    int captionHeight;
  } cases[] = {
      {TclImageButtonKind::Big,
       "IMG_BIG_BTN_NORMAL",
       "IMG_BIG_BTN_HOT",
       {kColourWhite, kGrey, kGreen, kGreen},
       {20, 30, 101, 31},
       19},
      {TclImageButtonKind::Small,
       "IMG_SMALL_BTN_NORMAL",
       "IMG_SMALL_BTN_HOT",
       {kColourWhite, kColourWhite, kGreen, kGreen},
       {20, 30, 68, 21},
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.normal);
    auto button = MakeButton<TclImageCaptionButton>();
    // Disabled first, so that finding the button enabled below is the work of the style.
    button->SetEnabled(false);
    // A control made later covers the button until the style raises it.
    auto cover = std::make_unique<TLabel>();
    cover->SetParent(&form);
    StyleImageCaptionButton(*button, c.kind);
    button->SetOnClick([](TControl&) {});
    EXPECT_TRUE(button->GetEnabled());
    EXPECT_EQ(button->Surface()->BoundsRect(), c.bounds);
    EXPECT_EQ(button->CaptionLabel()->BoundsRect(), c.bounds);
    EXPECT_EQ(button->CaptionLabel()->Font().height, c.captionHeight);
    EXPECT_EQ(form.CursorAt(25, 35), TCursor::Hand);
    // The surface label ends up above the cover, so the mouse steps that follow reach the button
    // and not the label made later.
    EXPECT_EQ(form.Controls().back(), button->Surface());
    EXPECT_EQ(button->Image()->PictureName(), c.normal);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, c.colours[0]);
    Play(form, Act::Enter);
    EXPECT_EQ(button->Image()->PictureName(), c.hot);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, c.colours[2]);
    Play(form, Act::Down);
    // Neither kind has a pressed picture of its own, so the press keeps the hot one, and the
    // pressed colour equals the hot colour.
    EXPECT_EQ(button->Image()->PictureName(), c.hot);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, c.colours[3]);
    Play(form, Act::Up);
    Play(form, Act::Leave);
    button->SetEnabled(false);
    // There is no disabled picture either, so the normal one is shown. The kinds differ in the
    // caption: grey for big, still white for small.
    EXPECT_EQ(button->Image()->PictureName(), c.normal);
    EXPECT_EQ(button->CaptionLabel()->Font().colour, c.colours[1]);
  }
}

// Setting the caption also sets the hint and turns it on. The surface label lies on top, so it is
// the control the form finds when it looks for a hint.
TEST_F(SkinnedControls, ImageButtonCaptionIsItsTooltip) {
  auto button = MakeButton<TclImageButton>();
  button->SetCaption(u"Exit");
  EXPECT_EQ(form.HintControlAt(25, 35), button->Surface());
  EXPECT_EQ(button->GetHint(), u"Exit");
  EXPECT_TRUE(button->GetShowHint());
}

// The handle moves the form by the distance between the mouse and the press point, both in client
// coordinates. From a press at (10, 10) to (25, 4) that is (15, -6), which takes (100, 80) to
// (115, 74).
TEST_F(SkinnedControls, FormMoveMovesTheForm) {
  TclFormMove move;
  EXPECT_EQ(move.Anchors(), akLeft | akTop | akRight);
  move.SetBounds({0, 0, 300, 30});
  move.SetParent(&form);
  int moves = 0;
  move.onDragMove = [&](TControl&) { ++moves; };
  const int processed = platform->processed;
  form.DispatchMouseDown(TMouseButton::Left, 10, 10);
  form.DispatchMouseMove(true, 25, 4);
  EXPECT_EQ(form.BoundsRect(), (TRect{115, 74, 300, 200}));
  // The handle went with the form: the mouse that stayed put is back at
  // the press point, and the form stays.
  form.DispatchMouseMove(true, 10, 10);
  EXPECT_EQ(form.BoundsRect(), (TRect{115, 74, 300, 200}));
  // The distance is (-2, 3) from the same press point, so the form goes from (115, 74) to (113,
  // 77). The release at (10, 10) then adds nothing.
  form.DispatchMouseMove(true, 8, 13);
  form.DispatchMouseUp(TMouseButton::Left, 10, 10);
  EXPECT_EQ(form.BoundsRect(), (TRect{113, 77, 300, 200}));
  // Three moves and the release. The event is also raised when the distance is zero and the form
  // stays where it is.
  EXPECT_EQ(moves, 4);
  EXPECT_GT(platform->processed, processed);
  EXPECT_FALSE(move.Dragging());
  // Without the button down nothing moves.
  form.DispatchMouseMove(false, 50, 20);
  EXPECT_EQ(form.BoundsRect(), (TRect{113, 77, 300, 200}));
}

// The middle of a grip: away from the corner grips that lie over the
// ends of an edge grip.
int MidX(const TControl& grip) { return grip.Left() + grip.Width() / 2; }
int MidY(const TControl& grip) { return grip.Top() + grip.Height() / 2; }

// A drag from a screen point to another, dispatched in the form's client
// coordinates of the moment, as the platform would (no border: the client
// area is the window).
void Drag(TForm& form, int sx, int sy, int dx, int dy) {
  // Form.Left() and Top() are read anew for each call, because the form may have moved in between.
  // With the left grip pressed at screen x 102 and dragged by 10, the client x is 2, then 112 -
  // 100 = 12, and after the form has moved 112 - 110 = 2.
  form.DispatchMouseDown(TMouseButton::Left, sx - form.Left(), sy - form.Top());
  form.DispatchMouseMove(true, sx + dx - form.Left(), sy + dy - form.Top());
  form.DispatchMouseUp(TMouseButton::Left, sx + dx - form.Left(), sy + dy - form.Top());
}

// Grips 0 to 3 are the left, right, top and bottom edges, 4 to 7 the corners, all 4 pixels thick.
// An edge grip ignores the other axis. Dragging the left or top edge moves the origin and changes
// the size by the opposite amount, so the far edge stays: 110 + 290 = 100 + 300.
TEST_F(SkinnedControls, FrameResizeGrips) {
  struct Case {
    int grip;
    TRect place;
    uint8_t anchors;
    TCursor cursor;
    // The two columns go by the direction of the drag, not by the size that results: for the left
    // grip the drag by (10, 7) makes the form narrower, 290, and the one by (-10, -7) wider, 310.
    TRect grown;   // after a drag by (10, 7), from (100, 80, 300, 200)
    TRect shrunk;  // after a drag by (-10, -7)
  } cases[] = {
      {0, {0, 0, 4, 200}, akLeft | akTop | akBottom, TCursor::SizeWE, {110, 80, 290, 200}, {90, 80, 310, 200}},
      {1, {296, 0, 4, 200}, akRight | akTop | akBottom, TCursor::SizeWE, {100, 80, 310, 200}, {100, 80, 290, 200}},
      {2, {0, 0, 300, 4}, akLeft | akRight | akTop, TCursor::SizeNS, {100, 87, 300, 193}, {100, 73, 300, 207}},
      {3, {0, 196, 300, 4}, akLeft | akRight | akBottom, TCursor::SizeNS, {100, 80, 300, 207}, {100, 80, 300, 193}},
      {4, {0, 0, 4, 4}, akLeft | akTop, TCursor::SizeNWSE, {110, 87, 290, 193}, {90, 73, 310, 207}},
      {5, {0, 196, 4, 4}, akLeft | akBottom, TCursor::SizeNESW, {110, 80, 290, 207}, {90, 80, 310, 193}},
      {6, {296, 0, 4, 4}, akRight | akTop, TCursor::SizeNESW, {100, 87, 310, 193}, {100, 73, 290, 207}},
      {7, {296, 196, 4, 4}, akRight | akBottom, TCursor::SizeNWSE, {100, 80, 310, 207}, {100, 80, 290, 193}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grip);
    form.SetBounds({100, 80, 300, 200});
    TclFrameResize resize;
    // The control itself has no extent, so it covers nothing of the form; only the grips that
    // Build places take the mouse.
    EXPECT_EQ(resize.Width(), 0);
    EXPECT_EQ(resize.Height(), 0);
    ASSERT_TRUE(resize.Build(form));
    std::vector<std::string> events;
    resize.onResizeStart = [&](TControl&) { events.push_back("start"); };
    resize.onResizing = [&](TControl&) { events.push_back("resizing"); };
    resize.onResizeEnd = [&](TControl&) { events.push_back("end"); };
    TclDrager* grip = resize.Grip(c.grip);
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->BoundsRect(), c.place);
    EXPECT_EQ(grip->Anchors(), c.anchors);
    EXPECT_EQ(form.CursorAt(MidX(*grip), MidY(*grip)), c.cursor);

    // The screen point is fixed before the drag. Afterwards the form may lie elsewhere, and the
    // grip is looked for at this point plus the distance dragged.
    const int sx = form.Left() + MidX(*grip);
    const int sy = form.Top() + MidY(*grip);
    Drag(form, sx, sy, 10, 7);
    EXPECT_EQ(form.BoundsRect(), c.grown);
    // The press gives the start. The move and the release each give one resizing, since the
    // release also carries a position, and the end comes last.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "resizing", "resizing", "end"}));
    // The grip went with its edge.
    EXPECT_TRUE(form.ControlAt(sx + 10 - form.Left(), sy + 7 - form.Top()) == grip);

    // Setting the bounds back moves the grips through their anchors, so the second drag reads
    // their middle again instead of using the old point.
    form.SetBounds({100, 80, 300, 200});
    Drag(form, form.Left() + MidX(*grip), form.Top() + MidY(*grip), -10, -7);
    EXPECT_EQ(form.BoundsRect(), c.shrunk);
  }
}

// The size is limited before the origin is worked out. Dragging the left edge by 200 would leave a
// width of 100; held at 250, the left edge stops at 400 - 250 = 150. Likewise the top edge stops
// at 280 - 150 = 130. The last row stays above the minimum and is not held back.
TEST_F(SkinnedControls, FrameResizeKeepsTheMinimumSize) {
  struct Case {
    int grip;
    int dx;
    int dy;
    TRect expected;
  } cases[] = {
      // Held at the minimum, the left and top edges stop where the
      // minimum puts them: the right and bottom edges stay.
      {0, 200, 0, {150, 80, 250, 200}},
      {4, 200, 100, {150, 130, 250, 150}},
      {2, 0, 100, {100, 130, 300, 150}},
      {7, -200, -100, {100, 80, 250, 150}},
      {7, 40, 30, {100, 80, 340, 230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grip);
    form.SetMinSize(0, 0);
    form.SetBounds({100, 80, 300, 200});
    form.SetMinSize(250, 150);
    TclFrameResize resize;
    ASSERT_TRUE(resize.Build(form));
    TclDrager* grip = resize.Grip(c.grip);
    Drag(form, form.Left() + MidX(*grip), form.Top() + MidY(*grip), c.dx, c.dy);
    EXPECT_EQ(form.BoundsRect(), c.expected);
  }
}

// Everything follows from the width of 300. The band leaves one pixel free at each side, 300 - 2 =
// 298. The caption starts 12 pixels after the picture's right edge, 8 + 134 + 12 = 154, and takes
// the remaining 146.
TEST_F(SkinnedControls, TitleBarGeometry) {
  TForm box;
  box.SetBorderStyle(TBorderStyle::None);
  box.SetBounds({200, 100, 300, 130});
  clTitleBar bar;
  ASSERT_TRUE(bar.Build(box));
  const TclRectangle& band = *bar.Band();
  EXPECT_EQ(band.BoundsRect(), (TRect{1, 1, 298, 30}));
  EXPECT_EQ(band.Anchors(), akLeft | akTop | akRight);
  EXPECT_EQ(band.PenWidth(), 0);
  EXPECT_EQ(band.PenColour(), 0x4D4D4Du);
  EXPECT_EQ(band.BrushColour(), 0x4D4D4Du);
  EXPECT_FALSE(band.BrushClear());
  EXPECT_EQ(bar.Picture()->BoundsRect(), (TRect{8, 6, 134, 18}));
  EXPECT_EQ(bar.Picture()->PictureName(), "IMG_TITLE");
  const TLabel& caption = *bar.Caption();
  EXPECT_EQ(caption.BoundsRect(), (TRect{154, 6, 146, 30}));
  EXPECT_TRUE(caption.Transparent());
  EXPECT_FALSE(caption.AutoSize());
  EXPECT_FALSE(caption.WordWrap());
  EXPECT_EQ(caption.Layout(), TTextLayout::Center);
  EXPECT_EQ(caption.Font().colour, kColourWhite);
  EXPECT_EQ(caption.Font().name, u"Segoe UI");
  EXPECT_EQ(caption.Font().height, -12);
  // The grip has exactly the bounds of the band, so the window can be dragged by the whole strip,
  // including the part under the caption.
  EXPECT_EQ(bar.MoveGrip()->BoundsRect(), (TRect{1, 1, 298, 30}));
  bar.SetCaptionText(u"Duplikator2");
  EXPECT_EQ(caption.Caption(), u"Duplikator2");
  bar.AlignCaptionRight();
  EXPECT_EQ(caption.Alignment(), TAlignment::Right);
  EXPECT_TRUE(caption.RightToLeft());
  bar.AlignCaptionLeft();
  EXPECT_EQ(caption.Alignment(), TAlignment::Left);
  EXPECT_FALSE(caption.RightToLeft());

  // The strip drags the window; the band under it does not take the mouse.
  box.DispatchMouseDown(TMouseButton::Left, 160, 10);
  // The mouse has gone (10, 20) from the press point, which takes the window from (200, 100) to
  // (210, 120). The release is given at (160, 10) again, because the window has followed the
  // mouse.
  box.DispatchMouseMove(true, 170, 30);
  box.DispatchMouseUp(TMouseButton::Left, 160, 10);
  EXPECT_EQ(box.BoundsRect(), (TRect{210, 120, 300, 130}));
}

// Counts the OnShow calls, so a test can tell one call per modal run from one per activation.
class SubWindow : public clFormBasic {
 public:
  void OnShow() override { ++shows; }
  int shows = 0;
};

TEST_F(SkinnedControls, SubWindowFrameGeometryAndAnchors) {
  SubWindow window;
  ASSERT_TRUE(window.CreateForm());
  TForm& sub = *window.Form();
  EXPECT_FALSE(sub.Visible());
  EXPECT_TRUE(sub.StayOnTop());
  EXPECT_EQ(sub.BorderStyle(), TBorderStyle::None);
  // Set to something else on purpose of the next call: SubWindowFrame has to take the border away
  // itself and not rely on how CreateForm left it.
  sub.SetBorderStyle(TBorderStyle::Sizeable);
  window.SubWindowFrame(600, 250, SubFrameBands::TopAndBottom);
  EXPECT_EQ(sub.ClientWidth(), 600);
  EXPECT_EQ(sub.ClientHeight(), 250);
  EXPECT_EQ(sub.BorderStyle(), TBorderStyle::None);
  EXPECT_EQ(sub.BorderIcons(), 0);
  EXPECT_EQ(sub.Colour(), kColourWhite);
  EXPECT_EQ(sub.Font().height, 19);
  EXPECT_EQ(sub.Font().colour, kColourBlack);

  const TclRectangle& frame = *window.FrameRectangle();
  const TLabel& title = *window.TitleLabel();
  const TclFormMove& move = *window.MoveHandle();
  EXPECT_EQ(frame.BoundsRect(), (TRect{0, 0, 600, 250}));
  EXPECT_TRUE(frame.BrushClear());
  EXPECT_EQ(frame.PenWidth(), 1);
  EXPECT_EQ(frame.PenColour(), kColourBlack);
  // The banner ends at 22 + 340 = 362, and the title starts 8 pixels further on.
  EXPECT_EQ(title.Left(), 370);
  EXPECT_EQ(title.Top(), 47);
  EXPECT_TRUE(title.AutoSize());
  EXPECT_TRUE(title.Transparent());
  EXPECT_EQ(title.Font().height, 24);
  EXPECT_EQ(title.Font().colour, kColourWhite);
  EXPECT_EQ(move.BoundsRect(), (TRect{0, 0, 600, 250}));
  EXPECT_EQ(move.Anchors(), kAnchorsAll);

  // The bands are the filled rectangles besides the frame; the banner the
  // image.
  const TclRectangle* top = nullptr;
  const TclRectangle* bottom = nullptr;
  const TImage* banner = nullptr;
  for (TControl* child : sub.Controls()) {
    if (auto* rect = dynamic_cast<TclRectangle*>(child); rect != nullptr && rect != &frame) {
      (rect->BrushColour() == 0x333333 ? top : bottom) = rect;
    }
    if (auto* image = dynamic_cast<TImage*>(child)) banner = image;
  }
  ASSERT_NE(top, nullptr);
  ASSERT_NE(bottom, nullptr);
  ASSERT_NE(banner, nullptr);
  // The bands stay inside the one-pixel frame: 600 - 2 = 598 wide, and the lower one starts at 250
  // - 1 - 60 = 189.
  EXPECT_EQ(top->BoundsRect(), (TRect{1, 1, 598, 80}));
  EXPECT_EQ(top->Anchors(), akLeft | akTop | akRight);
  EXPECT_EQ(bottom->BoundsRect(), (TRect{1, 189, 598, 60}));
  // The loop takes as bottom whatever filled rectangle is not 0x333333, so its colour has to be
  // confirmed here. The top band was picked by its colour and needs no such line.
  EXPECT_EQ(bottom->BrushColour(), 0xE6E6E6u);
  EXPECT_EQ(bottom->Anchors(), akLeft | akBottom | akRight);
  EXPECT_EQ(banner->BoundsRect(), (TRect{22, 10, 340, 61}));
  EXPECT_EQ(banner->PictureName(), "IMG_BANNER");

  // Now the anchors do the work. Both bands widen to 698, the lower one keeps its height and moves
  // to 300 - 1 - 60 = 239, and the banner and title stay at the left.
  sub.SetClientSize(700, 300);
  EXPECT_EQ(frame.BoundsRect(), (TRect{0, 0, 700, 300}));
  EXPECT_EQ(top->BoundsRect(), (TRect{1, 1, 698, 80}));
  EXPECT_EQ(bottom->BoundsRect(), (TRect{1, 239, 698, 60}));
  EXPECT_EQ(banner->BoundsRect(), (TRect{22, 10, 340, 61}));
  EXPECT_EQ(title.Left(), 370);
  EXPECT_EQ(move.BoundsRect(), (TRect{0, 0, 700, 300}));
}

// Without bands there is no title, so TitleLabel() is null and callers have to allow for that. The
// move handle is still made and covers the whole window.
TEST_F(SkinnedControls, SubWindowFrameWithoutBandsHasMoveHandleOnly) {
  SubWindow window;
  ASSERT_TRUE(window.CreateForm());
  window.SubWindowFrame(400, 300, SubFrameBands::None);
  EXPECT_EQ(window.TitleLabel(), nullptr);
  ASSERT_NE(window.MoveHandle(), nullptr);
  EXPECT_EQ(window.MoveHandle()->BoundsRect(), (TRect{0, 0, 400, 300}));
  // Frame and move handle only.
  EXPECT_EQ(window.Form()->Controls().size(), 2u);
}

// ShowModal hooks the form's activation to run OnShow and unhooks it after the first one, so a
// window activated again during the same run does not repeat its set-up. When it returns, the
// close query is gone as well.
TEST_F(SkinnedControls, ShowModalRunsOnShowOnceAndClearsCloseQuery) {
  SubWindow window;
  ASSERT_TRUE(window.CreateForm());
  window.Frame(300, 130);
  int asked = 0;
  window.Form()->onCloseQuery = [&](TForm&, bool&) { ++asked; };
  // Plays the user inside the modal loop: two activations, then a result that ends the run.
  platform->modalUser = [&](TForm& form) {
    form.Activated();
    form.Activated();
    form.SetModalResult(mrOk);
  };
  EXPECT_EQ(window.ShowModal(), mrOk);
  EXPECT_EQ(window.shows, 1);
  EXPECT_FALSE(window.Form()->onCloseQuery);
  EXPECT_FALSE(window.Form()->onActivate);
  // A second run hooks the activation again.
  EXPECT_EQ(window.ShowModal(), mrOk);
  EXPECT_EQ(window.shows, 2);

  // This handler would refuse to close. Close() still hides the window, and asked stays 0, so the
  // query is not put to the handler at all.
  window.Form()->onCloseQuery = [&](TForm&, bool& canClose) {
    ++asked;
    canClose = false;
  };
  window.Form()->Show();
  window.Close();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(window.Form()->Visible());
}

// Half the difference in size is added to the other's corner, with integer division: (300 - 101) /
// 2 = 99 gives 199. For the larger child (300 - 401) / 2 is -50, rounded towards zero, which gives
// 50; rounding down would give 49. Without another form the work area is used: (1024 - 101) / 2 =
// 461.
TEST_F(SkinnedControls, CentreFormOverAnotherOrTheWorkArea) {
  TForm child;
  child.SetBorderStyle(TBorderStyle::None);
  child.SetBounds({0, 0, 101, 51});
  CentreForm(child, &form);  // over (100, 80, 300, 200)
  EXPECT_EQ(child.BoundsRect(), (TRect{199, 154, 101, 51}));
  child.SetBounds({0, 0, 401, 301});
  CentreForm(child, &form);  // wider than the other: negative halves
  EXPECT_EQ(child.BoundsRect(), (TRect{50, 30, 401, 301}));
  platform->workArea = {0, 0, 1024, 740};
  child.SetBounds({0, 0, 101, 51});
  CentreForm(child, nullptr);
  EXPECT_EQ(child.BoundsRect(), (TRect{461, 344, 101, 51}));
}

// Counts what the parenting rule calls.
template <typename Base>
class Counting : public Base {
 public:
  // Replaces the set-up of the base and does not call it, so a test sees only the count.
  // BringToFront below does call the base, because the stacking order is compared too.
  void SetUp() override { ++setUps; }
  void BringToFront() override {
    ++raised;
    Base::BringToFront();
  }
  int setUps = 0;
  int raised = 0;
};

// Being given a parent sets the control up and raises it; a null parent does neither. The rule
// holds for each new parenting, so the frame taken off and put back is set up twice.
TEST_F(SkinnedControls, ProgressBarAndFrameSetUpWhenParented) {
  Counting<TclCustomProgressBar> bar;
  bar.SetParent(nullptr);
  EXPECT_EQ(bar.setUps, 0);
  bar.SetParent(&form);
  EXPECT_EQ(bar.setUps, 1);
  EXPECT_EQ(bar.raised, 1);
  bar.SetPosition(42.5f);
  EXPECT_EQ(bar.GetPosition(), 42.5f);

  TWinControl other;
  Counting<TclCustomFrame> frame;
  frame.SetBounds({10, 10, 120, 80});
  frame.SetParent(&form);
  // Parented after the frame and therefore above it, until the frame is put back on the form and
  // raised over it.
  other.SetParent(&form);
  frame.SetParent(nullptr);
  EXPECT_EQ(frame.setUps, 1);
  frame.SetParent(&form);
  EXPECT_EQ(frame.setUps, 2);
  EXPECT_EQ(frame.raised, 2);
  EXPECT_EQ(form.Controls().back(), &frame);
  EXPECT_TRUE(frame.DoubleBuffered());
  frame.SetRoundRegion(9);
  EXPECT_EQ(frame.RegionEllipse(), 9);
  // The region has the frame's own size, unlike the region of a form, which is expected to be two
  // pixels larger each way.
  EXPECT_EQ(frame.RegionSize(), (TSize{120, 80}));
  other.SetParent(nullptr);
  frame.SetParent(nullptr);
  bar.SetParent(nullptr);
}

// The region is 300 + 2 by 200 + 2. The alpha is percent * 255 / 100 cut to a whole number: 80
// gives 204, and 50 gives 127 from 127.5. At 100 percent the form stays layered, with an alpha of
// 255.
TEST_F(SkinnedControls, FormRegionAndOpacity) {
  SetRoundFormRegion(form, 12);
  EXPECT_EQ(form.RegionEllipse(), 12);
  EXPECT_EQ(form.RegionSize(), (TSize{302, 202}));
  struct Case {
    int percent;
    uint8_t alpha;
  } cases[] = {{100, 255}, {80, 204}, {50, 127}, {0, 0}};
  for (const Case& c : cases) {
    SetFormOpacity(form, c.percent);
    EXPECT_TRUE(form.Layered());
    EXPECT_EQ(form.Alpha(), c.alpha) << c.percent;
  }
}

TEST_F(SkinnedControls, HoverEventsOfButtonAndDragHandle) {
  auto button = MakeButton<TclBoxCaptionButton>();
  std::vector<bool> buttonHover;
  // Hot() is read inside the event, so the recorded values show that the state has already changed
  // when the handler runs.
  button->onHover = [&](TControl&) { buttonHover.push_back(button->Hot()); };
  TclDrager handle;
  handle.SetBounds({200, 100, 50, 50});
  handle.SetParent(&form);
  std::vector<bool> handleHover;
  handle.onHover = [&](TControl&) { handleHover.push_back(handle.Hot()); };
  // Onto the button, from there straight onto the handle, then onto bare form. Each control must
  // report one entry and one exit, even where the mouse passes directly from one to the other.
  form.DispatchMouseMove(false, 25, 35);
  form.DispatchMouseMove(false, 210, 110);
  form.DispatchMouseMove(false, 5, 5);
  EXPECT_EQ(buttonHover, (std::vector<bool>{true, false}));
  EXPECT_EQ(handleHover, (std::vector<bool>{true, false}));
  // A right press is no drag.
  form.DispatchMouseDown(TMouseButton::Right, 210, 110);
  EXPECT_FALSE(handle.Dragging());
  form.DispatchMouseUp(TMouseButton::Right, 210, 110);
  form.DispatchMouseDown(TMouseButton::Left, 210, 110);
  EXPECT_TRUE(handle.Dragging());
  // Positions are relative to the handle at (200, 100), so the press at (210, 110) reads as (10,
  // 10).
  EXPECT_EQ(handle.PressX(), 10);
  EXPECT_EQ(handle.PressY(), 10);
  form.DispatchMouseMove(true, 230, 105);
  EXPECT_EQ(handle.CurrentX(), 30);
  EXPECT_EQ(handle.CurrentY(), 5);
  form.DispatchMouseUp(TMouseButton::Left, 240, 90);
  EXPECT_FALSE(handle.Dragging());
  EXPECT_EQ(handle.CurrentX(), 40);
  // The release is above the handle, 90 - 100 = -10. A drag goes on outside the bounds, so
  // handlers have to expect negative positions.
  EXPECT_EQ(handle.CurrentY(), -10);
  handle.SetParent(nullptr);
}

TEST_F(SkinnedControls, TitleBarOfABasicForm) {
  SubWindow window;
  ASSERT_TRUE(window.CreateForm());
  window.Frame(300, 130);
  ASSERT_TRUE(window.BuildTitleBar());
  ASSERT_NE(window.TitleBar(), nullptr);
  EXPECT_EQ(window.TitleBar()->Band()->Parent(), window.Form());
  EXPECT_EQ(window.TitleBar()->Band()->BoundsRect(), (TRect{1, 1, 298, 30}));
  // Set by hand so that there is something to undo: ApplyReadingOrder writes the order anew and
  // returns the form to left-to-right here.
  window.Form()->SetRightToLeft(true);
  window.ApplyReadingOrder();
  EXPECT_FALSE(window.Form()->RightToLeft());
}

}  // namespace
