/*
 * Shows the end-of-clone box by borrowing button 2 of the shared message box. ShowResultBox swaps
 * that button's click handler, waits in Show, and then puts the box's own answer back. In between,
 * a click runs ViewDetail, which opens the log without closing the box.
 */
#include "ui/Dialogclonefinalutil.h"

#include "ui/Appcomponentsutil.h"
#include "ui/Formalertutil.h"
#include "windows/Logfileutil.h"

namespace d2 {

namespace {

constexpr uint32_t kMsgClose = 20006;
constexpr uint32_t kMsgViewDetail = 20047;

}  // namespace

void clAlertDetailHandler::ViewDetail(TControl&) {
  // The member hides the function of the same name, hence the d2:: prefix.
  const std::string path = logPath ? logPath() : d2::logPath();
  if (path.empty()) return;
  if (open)
    open(path);
  else
    PlatformShellOpen(path);
}

clAlertDetailHandler& AlertDetailHandler() {
  static clAlertDetailHandler handler;
  return handler;
}

void ShowResultBox(const std::u16string& text, bool aborted) {
  clFormAlert* box = AlertBox();
  if (box == nullptr) {
    // The system's box has no View detail; the text still names the folder.
    ShowSystemBox(aborted ? SystemBoxKind::Error : SystemBoxKind::Warning, text);
    return;
  }
  TclBoxCaptionButton* viewDetail = box->Button2();
  viewDetail->SetOnClick([](TControl& sender) { AlertDetailHandler().ViewDetail(sender); });
  box->Show(aborted ? "MSG_ERROR" : "MSG_WARNING_QUESTION", text, kMsgClose, kMsgViewDetail);
  // The box is shared: without this, No in the next question would open the log.
  viewDetail->SetOnClick(box->Button2Answer());
}

}  // namespace d2
