/*
 * Arms the running system for a safe-mode first start and disarms it again. Arming writes the
 * program file, swaps the shell and then sets the boot element, so that each step rests on the one
 * before. The backup value in the registry is the only record that an arming took place: no flag
 * is kept in memory, so disarming also works from a new object or after a program restart.
 * Disarming restores the shell before it touches the boot element or the file.
 */
#include "windows/Safebootutil.h"

#include <utility>

#include "devices/Versionfun.h"
#include "text/Utf8util.h"
#include "windows/Duplikatorserviceutil.h"

namespace d2 {

namespace {

// The paths are Windows paths whatever system runs the rules.
std::string JoinPath(const std::string& folder, const char* name) {
  // Without this, an unknown folder would give "\bcdedit.exe", a path on the current drive's root;
  // callers test for the empty result instead.
  if (folder.empty()) return {};
  std::string path = folder;
  path += '\\';
  path += name;
  return path;
}

}  // namespace

std::string RestarterPath(const std::string& applicationFolder) { return JoinPath(applicationFolder, kRestarterFileName); }

std::string BcdeditPath(clToolRunner& tools) { return JoinPath(tools.SystemToolsFolder(), kBcdeditFileName); }

ErrorCode SwapShell(clWinlogonRegistry& registry, const std::u16string& path, ErrorCode* cleanupError) {
  if (cleanupError) *cleanupError = kOk;
  std::u16string kept;
  const ErrorCode backup = registry.ReadValue(kShellBackupValue, kept);
  // A backup from an earlier arming stays: "Shell" may already name Restarter, and saving that
  // would lose the real shell.
  if (backup == kOk) return registry.WriteValue(kShellValue, path);
  if (backup != kErrorNoDevice) return backup;  // present but unreadable: not ours to overwrite
  std::u16string shell;
  if (const ErrorCode error = registry.ReadValue(kShellValue, shell); error != kOk) return error;
  // The backup is written before "Shell" changes, so a failure here leaves the shell as it was.
  if (const ErrorCode error = registry.WriteValue(kShellBackupValue, shell); error != kOk) return error;
  if (const ErrorCode error = registry.WriteValue(kShellValue, path); error != kOk) {
    // "Shell" is unchanged, so a backup left here would later overwrite a
    // shell set after this failure.
    const ErrorCode removed = registry.DeleteValue(kShellBackupValue);
    if (cleanupError) *cleanupError = removed;
    return error;
  }
  return kOk;
}

ErrorCode RestoreShell(clWinlogonRegistry& registry) {
  std::u16string shell;
  if (const ErrorCode error = registry.ReadValue(kShellBackupValue, shell); error != kOk) return error;
  if (const ErrorCode error = registry.WriteValue(kShellValue, shell); error != kOk) return error;
  // The backup goes last: if writing "Shell" fails, it is still there for another try.
  return registry.DeleteValue(kShellBackupValue);
}

clSafeBoot::clSafeBoot(clDeployHost& files, clWinlogonRegistry& registry, clToolRunner& tools,
                       std::string applicationFolder)
    : files_(files), registry_(registry), tools_(tools), appFolder_(std::move(applicationFolder)) {}

SafeBootArming clSafeBoot::ArmSafeBoot(const SafeBootSource& source) {
  SafeBootArming result;
  if (!source.isSystemDisk || !source.haveSourceObject || !IsWindows10OrLater(source.windowsVersionCode))
    return result;
  const std::string program = RestarterFile();
  // failedAt names the step about to be tried, so an early return reports it without further work.
  result.failedAt = SafeBootStep::ProgramWritten;
  if (program.empty()) {
    result.error = kErrorPathNotFound;
    return result;
  }
  ResourceBytes bytes;
  result.error = files_.ReadResource(kProgramResourceType, kResourceRestarter, bytes);
  if (result.error == kOk) result.error = files_.WriteWholeFile(program, bytes.data, bytes.size);
  if (result.error != kOk) return result;

  result.failedAt = SafeBootStep::ShellSwapped;
  result.error = SwapShell(registry_, Utf8ToUtf16(program), &result.cleanupError);
  if (result.error != kOk) {
    // Safe boot stays unset: without the swapped shell nothing would lead
    // the clone out of safe mode again.
    const ErrorCode removed = files_.RemoveFile(program);
    // An error from removing the backup value comes first; the file's error is kept only when
    // there was none.
    if (result.cleanupError == kOk) result.cleanupError = removed;
    return result;
  }

  // A failure from here on leaves the shell swapped and the file in place; DisarmSafeBoot finds
  // the backup and undoes both.
  result.failedAt = SafeBootStep::SafeBootSet;
  const std::string bcdedit = BcdeditPath(tools_);
  if (bcdedit.empty()) {
    result.error = kErrorPathNotFound;
    return result;
  }
  result.error = tools_.RunHidden(bcdedit, kSafeBootSetArguments, result.toolExitCode);
  // A tool that ran but exited with, say, 1 becomes kErrorNotAvailable, with the 1 kept in
  // toolExitCode.
  if (result.error == kOk && result.toolExitCode != 0) result.error = kErrorNotAvailable;
  if (result.error == kOk) result.failedAt = SafeBootStep::Armed;
  return result;
}

SafeBootDisarming clSafeBoot::DisarmSafeBoot() {
  SafeBootDisarming result;
  std::u16string backup;
  result.error = registry_.ReadValue(kShellBackupValue, backup);
  // Here error stays kErrorNoDevice; hadBackup false marks the case as nothing to undo.
  if (result.error == kErrorNoDevice) return result;
  result.hadBackup = true;
  if (result.error == kOk) result.error = RestoreShell(registry_);
  if (result.error != kOk) return result;
  result.shellRestored = true;
  const std::string bcdedit = BcdeditPath(tools_);
  // A failure here does not return early: "Shell" no longer names the file, so it can be removed
  // either way.
  result.error = bcdedit.empty() ? kErrorPathNotFound : tools_.RunHidden(bcdedit, kSafeBootDeleteArguments, result.toolExitCode);
  if (result.error == kOk && result.toolExitCode != 0) result.error = kErrorNotAvailable;
  // Only now: while "Shell" named the file, deleting it would have left
  // the next logon without a shell.
  const ErrorCode removed = files_.RemoveFile(RestarterFile());
  // The earlier bcdedit error, if there is one, wins over the file's.
  if (removed != kOk && result.error == kOk) result.error = removed;
  return result;
}

}  // namespace d2
