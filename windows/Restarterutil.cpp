/*
 * Undoes the arming in a fixed order, shell first, then the safe-boot element, then the restart,
 * and stops at the first failure with the outcome telling which stage was reached.
 */
#include "windows/Restarterutil.h"

namespace d2 {

RestarterResult RunRestarter(clWinlogonRegistry& registry, clToolRunner& tools, clComputerRestart& restart) {
  RestarterResult result;
  std::u16string backup;
  result.error = registry.ReadValue(kShellBackupValue, backup);
  if (result.error != kOk) {
    // An absent backup keeps the default outcome NothingToRestore, while error still carries
    // kErrorNoDevice.
    if (result.error != kErrorNoDevice) result.outcome = RestarterOutcome::ShellNotRestored;
    return result;
  }
  result.error = RestoreShell(registry);
  if (result.error != kOk) {
    result.outcome = RestarterOutcome::ShellNotRestored;
    return result;
  }
  // Set ahead of the attempt, so the early return below already carries the right outcome.
  result.outcome = RestarterOutcome::SafeBootKept;
  const std::string bcdedit = BcdeditPath(tools);
  result.error = bcdedit.empty() ? kErrorPathNotFound : tools.RunHidden(bcdedit, kSafeBootDeleteArguments, result.toolExitCode);
  if (result.error == kOk && result.toolExitCode != 0) result.error = kErrorNotAvailable;
  if (result.error != kOk) return result;
  result.outcome = RestarterOutcome::RestartRefused;
  result.error = restart.RestartComputer();
  if (result.error == kOk) result.outcome = RestarterOutcome::Restarting;
  return result;
}

}  // namespace d2
