/*
 * Puts up message boxes and gives back the answer as a bool. Each call asks AlertBox() afresh for
 * the program's own box; while that is null, the text goes to ShowSystemBox, which uses a
 * replaceable function or else PlatformSystemBox. The questions return the answer, the other boxes
 * drop it.
 */
#include "ui/Appcomponentsutil.h"

#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/window/Forms.h"

namespace d2 {

namespace {

constexpr uint32_t kMsgYes = 20002;
constexpr uint32_t kMsgNo = 20003;
constexpr uint32_t kMsgOk = 20004;

// A static inside a function is built on first use, so the replacement can be set at any time,
// even during static initialisation.
SystemBoxFunction& SystemBox() {
  static SystemBoxFunction box;
  return box;
}

// The program's own box, or the system's when it was not built.
bool ShowBox(SystemBoxKind kind, const char* picture, const std::u16string& text, uint32_t button1,
             uint32_t button2) {
  clFormAlert* box = AlertBox();
  if (box == nullptr) return ShowSystemBox(kind, text);
  // Only button 1 answers 1, so Esc and button 2 both come back as false.
  return box->Show(picture, text, button1, button2) == 1;
}

}  // namespace

void SetSystemBoxFunction(SystemBoxFunction box) { SystemBox() = std::move(box); }

bool ShowSystemBox(SystemBoxKind kind, const std::u16string& text) {
  Application().Restore();
  if (TForm* main = Application().MainForm()) main->Show();
  const SystemBoxFunction& box = SystemBox();
  return box ? box(kind, text) : PlatformSystemBox(kind, text);
}

void ShowErrorBox(const std::u16string& text) { ShowBox(SystemBoxKind::Error, "MSG_ERROR", text, kMsgOk, 0); }
void ShowWarningBox(const std::u16string& text) {
  // The 0 as second button number hides button 2.
  ShowBox(SystemBoxKind::Warning, "MSG_WARNING", text, kMsgOk, 0);
}
void ShowInfoBox(const std::u16string& text) { ShowBox(SystemBoxKind::Info, "MSG_INFO", text, kMsgOk, 0); }
bool AskQuestion(const std::u16string& text) {
  return ShowBox(SystemBoxKind::Question, "MSG_QUESTION", text, kMsgYes, kMsgNo);
}
bool AskWarning(const std::u16string& text) {
  clFormAlert* box = AlertBox();
  // The system's warning box has OK alone; its question box can refuse.
  if (box == nullptr) return ShowSystemBox(SystemBoxKind::Question, text);
  return box->Show("MSG_WARNING", text, kMsgYes, kMsgNo) == 1;
}
void ShowErrorByNumber(uint32_t number) { ShowErrorBox(ErrorTextByNumber(number)); }

}  // namespace d2
