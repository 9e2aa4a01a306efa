// The progress panel: while a clone runs, the lower half of the main window
// shows the phase or the file being copied, the bar with its percentage,
// the start, elapsed, completion and remaining times, and Cancel in the
// place of Start. Every text changes on the user-interface thread; the
// worker only records numbers.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/Systemfun.h"
#include "ui/controls/Tclcloneprogressbar.h"
#include "ui/controls/Tclimagecaptionbutton.h"
#include "ui/window/Forms.h"

namespace d2 {

constexpr uint32_t kMsgCancelCaption = 20005;
constexpr uint32_t kMsgStartTime = 20030;
constexpr uint32_t kMsgElapsedTime = 20031;
constexpr uint32_t kMsgCompletionTime = 20032;
constexpr uint32_t kMsgRemainingTime = 20033;
constexpr uint32_t kMsgCancelQuestion = 20043;
constexpr uint32_t kMsgPhasePrepare = 20073;
constexpr uint32_t kMsgPhaseSnapshot = 20074;
constexpr uint32_t kMsgPhaseDetails = 20075;

constexpr int kCurrentItemWidth = 678;
constexpr size_t kShortPathLimit = 32768;

constexpr uint32_t kSecondsPerDay = 86400;
inline uint32_t SecondsOfDay(const LocalTime& t) { return uint32_t(t.hour * 3600 + t.minute * 60 + t.second); }
// Seconds from one time of day to a later one; a clone that runs past
// midnight keeps counting instead of going negative.
inline uint32_t ElapsedSince(uint32_t startOfDay, uint32_t nowOfDay) {
  return nowOfDay >= startOfDay ? nowOfDay - startOfDay : nowOfDay + kSecondsPerDay - startOfDay;
}
// "hh:mm:ss" of a time of day; a time past 24:00 reads as the next day's.
std::string ClockText(uint32_t secondsOfDay);
// "hh:mm:ss" of a span, hours not wrapped.
std::string SpanText(uint32_t seconds);

// The remaining and completion texts from the root step's elapsed and
// estimated total seconds (clStep::Times), the start time of day and the
// copy-start offset.
std::string RemainingText(float elapsedSeconds, float estimateSeconds);
std::string CompletionText(float estimateSeconds, uint32_t startTime, uint32_t copyStartOffset);

// 1234567 -> "1,234,567".
std::string GroupedNumber(uint64_t value);
// "Making details file (1,234,567)"; the name alone for 0 bytes.
std::u16string DetailsPhaseText(const std::u16string& name, uint64_t bytes);

// The path cut from `start`: up to the first backslash at or after it,
// "...", then from the last backslash on. False when it cannot be made.
bool ShortPathFrom(const std::u16string& path, size_t start, std::u16string& shortPath);
// What the current-item label shows for a path that may be too wide.
std::u16string CurrentItemText(const std::u16string& path, int width,
                               const std::function<int(const std::u16string&)>& measure);

class clPanelProgress {
 public:
  clPanelProgress();
  ~clPanelProgress();
  clPanelProgress(const clPanelProgress&) = delete;
  clPanelProgress& operator=(const clPanelProgress&) = delete;

  // Creates every control on the main form, hidden; false when any
  // cannot be made.
  bool Build(TForm& form);
  void Retext();
  // At the start of a clone: counters reset, start time taken.
  void Show();
  void Hide();
  // The main window's 100 ms tick while a clone runs.
  void Refresh();
  // After the worker finished, before the result is shown.
  void EndRefresh();
  // The start time of day and a zero copy-start offset.
  void MarkStartTime();
  // When copying begins (the worker's thread may call it).
  void CopyStarted();
  // The Cancel click: asks, then cancels on Yes (onCancel's default).
  void CancelClicked();
  void AskCancel();

  // Cancel clicked; by default asks 20043 and cancels the clone on Yes.
  std::function<void()> onCancel;
  // The time of day; the clock unless replaced.
  std::function<LocalTime()> clock;

  TclImageCaptionButton* CancelButton() const { return cancel_.get(); }
  TImage* ActivityImage() const { return activity_.get(); }
  TclCloneProgressBar* Bar() const { return bar_.get(); }
  TLabel* CurrentItem() const { return item_.get(); }
  TLabel* PhaseLabel() const { return phase_.get(); }
  enum Time { kStart, kElapsed, kCompletion, kRemaining };
  TLabel* Caption(Time which) const { return captions_[which].get(); }
  TLabel* Value(Time which) const { return values_[which].get(); }
  uint32_t StartTime() const { return startTime_; }
  uint32_t CopyStartOffset() const { return copyStartOffset_.load(); }

 private:
  uint32_t ElapsedNow() const;
  void RefreshElapsed();
  void ProgressUpdate();
  void RefreshCurrentItem();
  int Measure(const std::u16string& text);

  std::unique_ptr<TclImageCaptionButton> cancel_;
  std::unique_ptr<TImage> activity_;
  std::unique_ptr<TclCloneProgressBar> bar_;
  std::unique_ptr<TLabel> item_;
  std::unique_ptr<TLabel> measure_;
  std::unique_ptr<TLabel> phase_;
  std::array<std::unique_ptr<TLabel>, 4> captions_;
  std::array<std::unique_ptr<TLabel>, 4> values_;
  uint32_t startTime_ = 0;
  std::atomic<uint32_t> copyStartOffset_{0};
  uint32_t ticks_ = 0;
};

clPanelProgress& PanelProgress();

}  // namespace d2
