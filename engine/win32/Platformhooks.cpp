/*
 * Holds off system sleep and display-off until the same thread calls KeepAwake(false).
 */
#include <windows.h>

#include "engine/Platformhooksutil.h"

namespace d2 {


void KeepAwake(bool on) {
  if (on)
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED);
  else
    SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace d2
