/*
 * Answers the window layer's requests from fields the test sets and keeps what was asked for later
 * checks. The window creators go through Make, which builds one log shared by the platform and a
 * RecordingWindow; calls on that window land in the log, and LogFor hands it to the test.
 * MeasureText breaks text with LineWidths, which takes its widths from CharWidth. Timers follow no
 * clock: StartTimer registers one, and it fires when the test passes its id to FireTimer.
 */
#include "tests/unit/Headlessplatform.h"

#include <algorithm>
#include <cstdlib>

namespace d2test {
namespace {

// Shares ownership of its log with the platform, so the test can still read the entries, and see
// destroyed set, after the window itself is gone.
class RecordingWindow final : public d2::TNativeWindow {
 public:
  explicit RecordingWindow(std::shared_ptr<NativeLog> log) : log_(std::move(log)) {}
  ~RecordingWindow() override { log_->destroyed = true; }
  void Changed(d2::TChange what) override { log_->changes.push_back(what); }
  void Invalidate(const d2::TRect& rect) override { log_->invalidated.push_back(rect); }
  void Focus() override { ++log_->focused; }

 private:
  std::shared_ptr<NativeLog> log_;
};

// Lines of a text as widths, broken at line breaks and, with a wrap width,
// greedily at spaces (a word wider than the line is broken anywhere).
std::vector<int> LineWidths(const std::u16string& text, const d2::TFont& font, int wrapWidth) {
  std::vector<int> lines;
  const int space = HeadlessPlatform::CharWidth(u' ', font);
  size_t start = 0;
  while (true) {
    size_t end = text.find(u'\n', start);
    const bool last = end == std::u16string::npos;
    if (last) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (wrapWidth <= 0) {
      int width = 0;
      for (char16_t c : line) width += HeadlessPlatform::CharWidth(c, font);
      lines.push_back(width);
    } else {
      int current = 0;
      bool empty = true;
      size_t wordStart = 0;
      // The bound includes line.size() so that an empty line, or the empty word after a trailing
      // space, still gets one pass; wordEnd + 1 then steps past the end and stops the loop.
      while (wordStart <= line.size()) {
        size_t wordEnd = line.find(u' ', wordStart);
        if (wordEnd == std::u16string::npos) wordEnd = line.size();
        int word = 0;
        for (size_t i = wordStart; i < wordEnd; ++i) word += HeadlessPlatform::CharWidth(line[i], font);
        // The space counts only when the word joins the line and vanishes at a wrap. At height 12
        // and wrap width 30, "aa bbb" needs 12 + 6 + 18 = 36, so it becomes lines of 12 and 18.
        if (!empty && current + space + word <= wrapWidth) {
          current += space + word;
        } else {
          if (!empty) lines.push_back(current);
          // A word too wide for a line of its own is broken at characters.
          current = 0;
          for (size_t i = wordStart; i < wordEnd; ++i) {
            const int w = HeadlessPlatform::CharWidth(line[i], font);
            // Requiring current > 0 puts at least one character on a line even when it is wider
            // than wrapWidth. Seven 6-pixel characters at wrap width 20 give 18, 18 and 6; the
            // last piece stays in current, so the next word may follow it.
            if (current > 0 && current + w > wrapWidth) {
              lines.push_back(current);
              current = 0;
            }
            current += w;
          }
          empty = false;
        }
        wordStart = wordEnd + 1;
      }
      lines.push_back(current);
    }
    if (last) break;
    // After a final line break start equals text.size(), where substr is still valid, so the text
    // ends with an extra line of width 0.
    start = end + 1;
  }
  return lines;
}

}  // namespace

size_t NativeLog::Count(d2::TChange what) const { return size_t(std::count(changes.begin(), changes.end(), what)); }

void RecordingCanvas::FillRect(const d2::TRect& rect, d2::TColour colour) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::FillRect;
  call.rect = rect;
  call.colour = colour;
  calls.push_back(call);
}

void RecordingCanvas::FrameRect(const d2::TRect& rect, int penWidth, d2::TColour colour) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::FrameRect;
  call.rect = rect;
  call.penWidth = penWidth;
  // The frame's colour goes into penColour; colour keeps its default, as nothing is filled.
  call.penColour = colour;
  calls.push_back(call);
}

void RecordingCanvas::RoundRect(const d2::TRect& rect, int ellipse, bool fill, d2::TColour fillColour,
                                int penWidth, d2::TColour penColour) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::RoundRect;
  call.rect = rect;
  call.ellipse = ellipse;
  call.fill = fill;
  call.colour = fillColour;
  call.penWidth = penWidth;
  call.penColour = penColour;
  calls.push_back(call);
}

void RecordingCanvas::DrawPicture(const d2::TPicture& picture, const d2::TRect& rect, bool stretch) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::DrawPicture;
  call.rect = rect;
  // Keeps the name and no reference, so the record stays usable after the picture is destroyed.
  call.picture = picture.Name();
  call.stretch = stretch;
  calls.push_back(call);
}

void RecordingCanvas::DrawText(const std::u16string& text, const d2::TRect& rect, const d2::TFont& font,
                               const d2::TTextFormat& format) {
  CanvasCall call;
  call.kind = CanvasCall::Kind::DrawText;
  call.rect = rect;
  call.text = text;
  call.font = font;
  call.format = format;
  calls.push_back(call);
}

int HeadlessPlatform::CharWidth(char16_t c, const d2::TFont& font) {
  const int height = font.height == 0 ? 12 : std::abs(font.height);
  // Works on single UTF-16 units, so a surrogate pair counts as two narrow characters.
  const bool wide = (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
  return wide ? height : std::max(1, height / 2);
}

int HeadlessPlatform::LineHeight(const d2::TFont& font) {
  const int height = font.height == 0 ? 12 : std::abs(font.height);
  return height + height / 3;
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::Make(const d2::TWinControl& control, NativeLog::Kind kind) {
  if (!makeWindows) return nullptr;
  auto log = std::make_shared<NativeLog>();
  log->kind = kind;
  // A second window for the same control replaces the entry here, while the earlier window goes on
  // writing to its own log.
  logs_[&control] = log;
  return std::make_unique<RecordingWindow>(log);
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::CreateChildWindow(d2::TWinControl& control) {
  return Make(control, NativeLog::Kind::Child);
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::CreateFormWindow(d2::TForm& form) {
  auto window = Make(form, NativeLog::Kind::Form);
  // Without a window Make has stored no log, and logs_[&form] could then insert a null pointer and
  // dereference it.
  if (window != nullptr) {
    const d2::TForm* owner = form.OwnerForm() != nullptr ? form.OwnerForm() : d2::Application().MainForm();
    logs_[&form]->owner = owner != &form ? owner : nullptr;
  }
  return window;
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::CreateComboWindow(d2::TComboBox& combo) {
  return Make(combo, NativeLog::Kind::Combo);
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::CreateListWindow(d2::TListBox& list) {
  return Make(list, NativeLog::Kind::List);
}

std::unique_ptr<d2::TNativeWindow> HeadlessPlatform::CreateTreeWindow(d2::TTreeView& tree) {
  return Make(tree, NativeLog::Kind::Tree);
}

// Empty text still measures one line high: at height 12 it is 0 by 16, and "ab\ncde" unwrapped is
// 18 by 32.
d2::TSize HeadlessPlatform::MeasureText(const std::u16string& text, const d2::TFont& font, int wrapWidth) {
  const std::vector<int> lines = LineWidths(text, font, wrapWidth);
  const int widest = lines.empty() ? 0 : *std::max_element(lines.begin(), lines.end());
  return {widest, int(lines.size()) * LineHeight(font)};
}

std::shared_ptr<d2::TPicture> HeadlessPlatform::LoadPicture(const std::string& name) {
  auto it = pictures.find(name);
  if (it == pictures.end()) return nullptr;
  return std::make_shared<d2::TPicture>(name, it->second);
}

d2::TSize HeadlessPlatform::FrameExtra(const d2::TForm& form) {
  if (form.BorderStyle() == d2::TBorderStyle::None) return {0, 0};
  return {16, 39};
}

void HeadlessPlatform::RunModal(d2::TForm& form) {
  // Counted before the callback, so modalUser already sees its own run, and a nested RunModal
  // counts on from there.
  ++modalRuns;
  if (modalUser) modalUser(form);
}

uintptr_t HeadlessPlatform::StartTimer(d2::TTimer& timer, uint32_t milliseconds) {
  // 0 stands for a timer that did not start; real ids count up from 1 and are not reused after
  // StopTimer.
  if (!startTimers) return 0;
  const uintptr_t id = nextTimer_++;
  timers[id] = {&timer, milliseconds};
  return id;
}

void HeadlessPlatform::StopTimer(uintptr_t id) {
  timers.erase(id);
  // Recorded even for an id that is not running, so repeated stops show up as repeated entries.
  stoppedTimers.push_back(id);
}

const NativeLog* HeadlessPlatform::LogFor(const d2::TWinControl& control) const {
  auto it = logs_.find(&control);
  return it == logs_.end() ? nullptr : it->second.get();
}

bool HeadlessPlatform::FireTimer(uintptr_t id) {
  auto it = timers.find(id);
  if (it == timers.end()) return false;
  // Fire may lead to StopTimer erasing this entry, so the iterator must not be used afterwards.
  // Otherwise the timer stays registered and can be fired again.
  it->second.first->Fire();
  return true;
}

uint32_t HeadlessPlatform::TimerInterval(uintptr_t id) const {
  auto it = timers.find(id);
  return it == timers.end() ? 0 : it->second.second;
}

int HeadlessPlatform::SmallIconIndex(const std::u16string& path) {
  iconQueries.push_back(path);
  auto it = icons.find(path);
  return it == icons.end() ? -1 : it->second;
}

ScopedHeadlessPlatform::ScopedHeadlessPlatform() {
  auto platform = std::make_unique<HeadlessPlatform>();
  // The address is taken before the move, because the local pointer cannot be relied on once
  // ownership is handed over.
  platform_ = platform.get();
  d2::SetPlatform(std::move(platform));
}

ScopedHeadlessPlatform::~ScopedHeadlessPlatform() { d2::SetPlatform(nullptr); }

}  // namespace d2test
