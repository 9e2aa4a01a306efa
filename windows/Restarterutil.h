// What Restarter does when Windows starts it as the shell of the clone's
// first (safe-mode) session, or of a running system restarted while armed:
// put the shell back, delete the safe-boot element, restart.
#pragma once
#include <cstdint>

#include "engine/Errorcodes.h"
#include "windows/Safebootutil.h"

namespace d2 {

enum class RestarterOutcome {
  NothingToRestore,   // no backup of the shell: nothing changed, no restart
  ShellNotRestored,   // the backup could not be written back or removed
  SafeBootKept,       // bcdedit did not run or failed: no restart
  RestartRefused,     // the restart itself failed
  Restarting,
};

struct RestarterResult {
  RestarterOutcome outcome = RestarterOutcome::NothingToRestore;
  ErrorCode error = kOk;
  uint32_t toolExitCode = 0;
};

// The restart is asked for only when bcdedit deleted the safe-boot element
// (ran and exited 0): restarting with the element still set would start
// safe mode again, now with the normal shell and nobody to leave it.
RestarterResult RunRestarter(clWinlogonRegistry& registry, clToolRunner& tools, clComputerRestart& restart);

}  // namespace d2
