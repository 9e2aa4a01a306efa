// The box at the end of a clone that had errors or was aborted: the text,
// "Close" and "View detail", which opens the run's log and keeps the box
// open.
#pragma once
#include <functional>
#include <string>

#include "ui/window/Controls.h"

namespace d2 {

// Owns the View detail action of the result box.
class clAlertDetailHandler {
 public:
  // Opens the log ("Log.TXT" in the result folder) with the shell's "open"
  // verb when its path is known; the box stays open.
  void ViewDetail(TControl& sender);

  // Where the log is (the run's log unless replaced) and how it is opened
  // (the shell unless replaced); the tests record both.
  std::function<std::string()> logPath;
  std::function<bool(const std::string& path)> open;
};

clAlertDetailHandler& AlertDetailHandler();

// MSG_WARNING_QUESTION for a clone finished with errors, MSG_ERROR for an
// aborted one.
void ShowResultBox(const std::u16string& text, bool aborted);

}  // namespace d2
