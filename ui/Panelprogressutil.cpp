/*
 * Shows a running clone on the main form and takes the Cancel click. Build makes the controls
 * once, Show resets them for a clone, Refresh lets Phase() decide which texts change, and
 * EndRefresh draws the closing figures. The free functions turn numbers and paths into text
 * without touching a control. Times build on startTime_, the time of day Show records, and on
 * copyStartOffset_, the seconds that passed before copying began; the offset is atomic because the
 * worker may store it while the user interface reads it.
 */
#include "ui/Panelprogressutil.h"

#include <algorithm>
#include <new>

#include "engine/Clonejobutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "windows/Displaypathutil.h"

namespace d2 {

namespace {

constexpr int kLeftColumn = 36;
constexpr int kRightColumn = 375;
constexpr int kValueGap = 8;
constexpr int kUpperRow = 448;
constexpr int kLowerRow = 468;
constexpr int kTextHeight = 16;

LabelStyle WhiteText(bool autoSize) {
  LabelStyle style;
  style.fontHeight = kTextHeight;
  style.colour = kColourWhite;
  style.transparent = true;
  style.autoSize = autoSize;
  return style;
}

void CopyStartThunk() { PanelProgress().CopyStarted(); }

}  // namespace

// Only minutes and seconds are reduced modulo 60, so 90061 seconds read 25:01:01.
std::string SpanText(uint32_t seconds) {
  return Format8("%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string ClockText(uint32_t secondsOfDay) { return SpanText(secondsOfDay % kSecondsPerDay); }

// The fraction is cut: an estimate of 100.9 with 40.0 elapsed leaves 60 seconds, 00:01:00. An
// overrun estimate gives zero, because converting a negative float to an unsigned integer is
// undefined.
std::string RemainingText(float elapsedSeconds, float estimateSeconds) {
  const float left = estimateSeconds - elapsedSeconds;
  return SpanText(left > 0.0f ? uint32_t(left) : 0);
}

// The estimate is taken to count from the start of copying, so the seconds before it are added. A
// start at 36000 (10:00:00), an offset of 120 and an estimate of 600 give 36720, shown as
// 10:12:00.
std::string CompletionText(float estimateSeconds, uint32_t startTime, uint32_t copyStartOffset) {
  const uint32_t total = estimateSeconds > 0.0f ? uint32_t(estimateSeconds) : 0;
  return ClockText(total + startTime + copyStartOffset);
}

std::string GroupedNumber(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 that is at i = 1 and i = 4. The test on i keeps 123456 from starting with a
    // comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::u16string DetailsPhaseText(const std::u16string& name, uint64_t bytes) {
  std::u16string text = name;
  if (bytes != 0) {
    text += u" (";
    text += Utf8ToUtf16(GroupedNumber(bytes));
    text += u")";
  }
  // The phase text never outgrows its 1,024-character buffer.
  if (text.size() > 1023) text.resize(1023);
  return text;
}

// For C:\Data\Work\Old\a.txt a start of 3 gives C:\Data\...\a.txt and a start of 2 gives
// C:\...\a.txt. When there are no two separate backslashes to cut between, it fails and leaves
// shortPath as it was.
bool ShortPathFrom(const std::u16string& path, size_t start, std::u16string& shortPath) {
  const size_t last = path.rfind(u'\\');
  if (last == std::u16string::npos || last == start) return false;
  const size_t first = path.find(u'\\', start);
  if (first == std::u16string::npos || first == last) return false;
  const size_t length = first + 1 + 3 + (path.size() - last);
  if (length > kShortPathLimit) return false;
  shortPath.assign(path, 0, first + 1);
  shortPath += u"...";
  shortPath.append(path, last, std::u16string::npos);
  return true;
}

// Tries the mildest cut first: the whole path, then drive and first folder kept, then the drive
// alone. The last cut is returned unmeasured, so the result can still be wider than the label; a
// path with nothing to cut comes back whole.
std::u16string CurrentItemText(const std::u16string& path, int width,
                               const std::function<int(const std::u16string&)>& measure) {
  if (measure(path) <= width) return path;
  std::u16string shortPath;
  if (ShortPathFrom(path, 3, shortPath) && measure(shortPath) <= width) return shortPath;
  if (ShortPathFrom(path, 2, shortPath)) return shortPath;
  return path;
}

clPanelProgress::clPanelProgress() {
  onCancel = [this] { AskCancel(); };
  clock = [] { return LocalTimeNow(); };
}

clPanelProgress::~clPanelProgress() = default;

bool clPanelProgress::Build(TForm& form) {
  cancel_ = std::unique_ptr<TclImageCaptionButton>(new (std::nothrow) TclImageCaptionButton);
  if (cancel_ == nullptr || !cancel_->CreateParts()) return false;
  cancel_->SetParent(&form);
  StyleImageCaptionButton(*cancel_, TclImageButtonKind::Big);
  cancel_->SetLeft(620);
  cancel_->SetTop(500);
  cancel_->SetOnClick([this](TControl&) { CancelClicked(); });

  activity_ = CreateImage(form, "IMG_PROCESS_1");
  if (activity_ == nullptr) return false;
  activity_->SetBounds({350, 100, 50, 23});

  bar_ = std::unique_ptr<TclCloneProgressBar>(new (std::nothrow) TclCloneProgressBar);
  if (bar_ == nullptr || !bar_->CreateParts()) return false;
  bar_->SetParent(&form);
  bar_->SetBounds({36, 414, 580, 10});
  bar_->Label()->SetLeft(624);
  bar_->Label()->SetTop(396);

  // item_ and phase_ share one rectangle, so Refresh blanks one whenever it fills the other.
  item_ = CreateLabel(form, kLeftColumn, 428, WhiteText(false));
  measure_ = CreateLabel(form, 0, 0, WhiteText(true));
  phase_ = CreateLabel(form, kLeftColumn, 428, WhiteText(false));
  if (item_ == nullptr || measure_ == nullptr || phase_ == nullptr) return false;
  item_->SetBounds({kLeftColumn, 428, kCurrentItemWidth, 20});
  phase_->SetBounds({kLeftColumn, 428, kCurrentItemWidth, 20});

  // Both arrays follow the order of the Time enum: start above elapsed on the left, completion
  // above remaining on the right.
  const int lefts[4] = {kLeftColumn, kLeftColumn, kRightColumn, kRightColumn};
  const int tops[4] = {kUpperRow, kLowerRow, kUpperRow, kLowerRow};
  LabelStyle valueStyle = WhiteText(true);
  valueStyle.fontName = u"Arial";
  for (size_t i = 0; i < 4; ++i) {
    captions_[i] = CreateLabel(form, lefts[i], tops[i], WhiteText(true));
    values_[i] = CreateLabel(form, lefts[i], tops[i], valueStyle);
    if (captions_[i] == nullptr || values_[i] == nullptr) return false;
  }
  Retext();
  Hide();
  measure_->SetVisible(false);
  activity_->SetVisible(false);
  // The thunk calls the shared panel whoever installs it, so another instance leaves the hook
  // alone.
  if (this == &PanelProgress()) SetCopyStartHook(&CopyStartThunk);
  return true;
}

void clPanelProgress::Retext() {
  if (cancel_ == nullptr) return;
  const std::u16string name = LanguageFontName();
  const uint8_t charset = LanguageCharset();
  cancel_->SetFontName(name);
  cancel_->SetFontCharset(charset);
  cancel_->SetCaption(MsgString(kMsgCancelCaption));
  // measure_ has to carry the same font name as item_, or the measured widths would not match what
  // item_ draws.
  for (TLabel* label : {measure_.get(), item_.get()}) {
    label->FontForChange().name = name;
    label->FontChanged();
  }
  SetLabelFont(*phase_, name, charset);
  const uint32_t numbers[4] = {kMsgStartTime, kMsgElapsedTime, kMsgCompletionTime, kMsgRemainingTime};
  for (size_t i = 0; i < 4; ++i) {
    SetLabelFont(*captions_[i], name, charset);
    captions_[i]->SetCaption(MsgString(numbers[i]));
  }
  // Captions size themselves to their text, so the widths are read after the captions are set.
  // With captions 70 and 85 wide the left values start at 36 + 85 + 8 = 129.
  const int leftValues = kLeftColumn + std::max(captions_[kStart]->Width(), captions_[kElapsed]->Width()) + kValueGap;
  const int rightValues =
      kRightColumn + std::max(captions_[kCompletion]->Width(), captions_[kRemaining]->Width()) + kValueGap;
  values_[kStart]->SetLeft(leftValues);
  values_[kElapsed]->SetLeft(leftValues);
  values_[kCompletion]->SetLeft(rightValues);
  values_[kRemaining]->SetLeft(rightValues);
}

// The label and startTime_ come from one clock reading and so agree. The offset of an earlier
// clone is cleared, since CompletionText would add it.
void clPanelProgress::MarkStartTime() {
  const LocalTime now = clock();
  startTime_ = SecondsOfDay(now);
  copyStartOffset_.store(0);
  values_[kStart]->SetCaption(Utf8ToUtf16(Format8("%02d:%02d:%02d", now.hour, now.minute, now.second)));
  for (Time t : {kElapsed, kCompletion, kRemaining}) values_[t]->SetCaption(std::u16string());
}

// The offset is measured from startTime_, so Show has to run before copying begins.
void clPanelProgress::CopyStarted() { copyStartOffset_.store(ElapsedNow()); }

uint32_t clPanelProgress::ElapsedNow() const { return ElapsedSince(startTime_, SecondsOfDay(clock())); }

void clPanelProgress::Show() {
  if (bar_ == nullptr) return;
  ticks_ = 0;
  MarkStartTime();
  bar_->SetPosition(0.0f);
  bar_->SetVisible(true);
  item_->SetCaption(std::u16string());
  measure_->SetCaption(std::u16string());
  phase_->SetCaption(std::u16string());
  item_->SetVisible(true);
  phase_->SetVisible(true);
  for (Time t : {kElapsed, kCompletion, kRemaining}) values_[t]->SetCaption(std::u16string());
  for (size_t i = 0; i < 4; ++i) {
    captions_[i]->SetVisible(true);
    values_[i]->SetVisible(true);
  }
  // The turning frames say the program is alive through long phases.
  activity_->LoadPicture("IMG_PROCESS_1");
  activity_->SetVisible(true);
  // AskCancel leaves the button disabled after an accepted cancel, so a new clone has to enable
  // it.
  cancel_->SetEnabled(true);
  cancel_->SetVisible(true);
  cancel_->BringToFront();
}

void clPanelProgress::Hide() {
  if (bar_ == nullptr) return;
  cancel_->SetVisible(false);
  bar_->SetVisible(false);
  item_->SetVisible(false);
  phase_->SetVisible(false);
  for (size_t i = 0; i < 4; ++i) {
    captions_[i]->SetVisible(false);
    values_[i]->SetVisible(false);
  }
  activity_->LoadPicture("IMG_PROCESS_1");
  activity_->SetVisible(false);
}

void clPanelProgress::RefreshElapsed() {
  const uint32_t elapsed = ElapsedNow();
  values_[kElapsed]->SetCaption(elapsed == 0 ? std::u16string() : Utf8ToUtf16(SpanText(elapsed)));
}

// Without a current step nothing changes, not even the elapsed time. The bar and Times get the
// same percentage, so the figures belong together.
void clPanelProgress::ProgressUpdate() {
  clStep* root = CurrentStep();
  if (root == nullptr) return;
  root->UpdateNow();
  RefreshElapsed();
  const float percent = root->Percent();
  bar_->SetPosition(percent);
  float elapsed = 0.0f;
  float estimate = 0.0f;
  root->Times(percent, &elapsed, &estimate);
  values_[kRemaining]->SetCaption(Utf8ToUtf16(RemainingText(elapsed, estimate)));
  values_[kCompletion]->SetCaption(Utf8ToUtf16(CompletionText(estimate, startTime_, copyStartOffset_.load())));
}

// Works because measure_ is auto-sized: setting its caption makes its width that of the text. The
// label stays hidden.
int clPanelProgress::Measure(const std::u16string& text) {
  measure_->SetCaption(text);
  return measure_->Width();
}

void clPanelProgress::RefreshCurrentItem() {
  item_->SetCaption(
      CurrentItemText(DisplayPath(), item_->Width(), [this](const std::u16string& t) { return Measure(t); }));
}

void clPanelProgress::Refresh() {
  if (bar_ == nullptr) return;
  ++ticks_;
  // One frame per tick, in the order 2, 3, 4, 1 after Show has put up frame 1.
  activity_->LoadPicture(Format8("IMG_PROCESS_%u", ticks_ % 4 + 1));
  // The texts change only on each eighth tick, about every 0.8 seconds at 100 ms.
  if (ticks_ % 8 != 0) return;
  switch (Phase()) {
    case ClonePhase::Prepare:
      item_->SetCaption(std::u16string());
      phase_->SetCaption(MsgString(kMsgPhasePrepare));
      RefreshElapsed();
      break;
    case ClonePhase::CreateSnapshot:
      item_->SetCaption(std::u16string());
      phase_->SetCaption(MsgString(kMsgPhaseSnapshot));
      RefreshElapsed();
      break;
    case ClonePhase::Copying:
      phase_->SetCaption(std::u16string());
      ProgressUpdate();
      RefreshCurrentItem();
      break;
    case ClonePhase::MakingDetails:
      item_->SetCaption(std::u16string());
      phase_->SetCaption(DetailsPhaseText(MsgString(kMsgPhaseDetails), RecorderBytes()));
      break;
    default:
      break;
  }
}

void clPanelProgress::EndRefresh() {
  if (bar_ == nullptr) return;
  cancel_->SetVisible(false);
  phase_->SetCaption(std::u16string());
  item_->SetCaption(std::u16string());
  ProgressUpdate();
}

void clPanelProgress::CancelClicked() {
  if (cancel_ == nullptr || !cancel_->GetEnabled()) return;
  if (onCancel) onCancel();
}

// The button is disabled before the question opens, so CancelClicked drops a second click
// meanwhile. No, or a CancelClone that returns false, enables it again.
void clPanelProgress::AskCancel() {
  cancel_->SetEnabled(false);
  if (AskQuestion(MsgString(kMsgCancelQuestion))) {
    // Stays disabled: the worker stops at its next check.
    if (CancelClone()) return;
  }
  cancel_->SetEnabled(true);
}

clPanelProgress& PanelProgress() {
  static clPanelProgress panel;
  return panel;
}

}  // namespace d2
