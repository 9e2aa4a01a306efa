#include "windows/Readinessutil.h"

namespace d2 {

uint32_t ReadinessMessage(bool sourceChosen, bool targetChosen, uint64_t selectedBytes, uint64_t targetBytes) {
  // The order matters: with nothing selected and no target the user is told
  // about the target first.
  if (!sourceChosen) return kMsgSourceNotFound;
  if (!targetChosen) return kMsgTargetNotFound;
  if (selectedBytes == 0) return kMsgNoDataSelected;
  if (selectedBytes >= targetBytes) return kMsgDataTooBig;
  return kMsgReady;
}

const char* ReadinessText(uint32_t message) {
  switch (message) {
    case kMsgTargetNotFound:
      return "Target disk not found.";
    case kMsgDataTooBig:
      return "The data is too big to clone, please click \"Filter\" to select files.";
    case kMsgNoDataSelected:
      return "No any data is selected to clone, please click \"Filter\" to select files.";
    case kMsgSourceNotFound:
      return "Source not found.";
    default:
      return "";
  }
}

}  // namespace d2
