// The safe-mode first boot of a system clone, desktop side. Before a run
// whose source is the running Windows 10+ system disk, the running system is
// armed: Restarter is written into the application folder, the Winlogon
// shell is pointed at it (the old value kept in "ShellCloneBackup") and the
// default boot entry is set to minimal safe mode. The clone inherits all of
// it through the snapshots; after the run the running system is disarmed.
// On the clone's first start Restarter undoes both halves and restarts
// (windows/Restarterutil.h).
//
// The registry, the starting of bcdedit and the restart go through the
// small interfaces below; the Windows implementations are in
// windows/win32/Safebootutil.cpp, the tests use fakes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

class clDeployHost;

constexpr char16_t kWinlogonKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr char16_t kShellValue[] = u"Shell";
constexpr char16_t kShellBackupValue[] = u"ShellCloneBackup";
constexpr char kRestarterFileName[] = "Restarter.exe";
constexpr char kBcdeditFileName[] = "bcdedit.exe";
constexpr char kSafeBootSetArguments[] = "/set {default} safeboot minimal";
constexpr char kSafeBootDeleteArguments[] = "/deletevalue {default} safeboot";

// The REG_SZ values of the Winlogon key, always in the 64-bit registry view.
class clWinlogonRegistry {
 public:
  virtual ~clWinlogonRegistry() = default;
  // kErrorNoDevice (2, "file not found") when the value is absent.
  virtual ErrorCode ReadValue(const std::u16string& name, std::u16string& value) = 0;
  virtual ErrorCode WriteValue(const std::u16string& name, const std::u16string& value) = 0;
  // From the 64-bit and the 32-bit view; a value already gone is no error.
  virtual ErrorCode DeleteValue(const std::u16string& name) = 0;
};

// Starts the system's tools.
class clToolRunner {
 public:
  virtual ~clToolRunner() = default;
  // Where bcdedit.exe lives: the system folder, or "<Windows>\Sysnative"
  // for a 32-bit program on 64-bit Windows. Empty when unknown.
  virtual std::string SystemToolsFolder() = 0;
  // Starts "\"program\" arguments" without a window and waits for it,
  // keeping the program's own window responsive. kOk with the exit code
  // when it ran; the system's error when it could not be started.
  virtual ErrorCode RunHidden(const std::string& program, const std::string& arguments, uint32_t& exitCode) = 0;
};

// Restarts the computer.
class clComputerRestart {
 public:
  virtual ~clComputerRestart() = default;
  virtual ErrorCode RestartComputer() = 0;
};

// The system's implementations; Windows builds only.
std::unique_ptr<clWinlogonRegistry> CreateSystemWinlogonRegistry();
std::unique_ptr<clToolRunner> CreateSystemToolRunner();

// "<application folder>\Restarter.exe"; empty without a folder.
std::string RestarterPath(const std::string& applicationFolder);
// "<tools folder>\bcdedit.exe"; empty when the folder is unknown.
std::string BcdeditPath(clToolRunner& tools);

// Points "Shell" at path. The first time, the value it had is kept in
// "ShellCloneBackup"; while that backup exists it is left alone, so the
// shell from before the first arming is never lost. A failed swap leaves
// no backup of its own behind.
ErrorCode SwapShell(clWinlogonRegistry& registry, const std::u16string& path, ErrorCode* cleanupError = nullptr);
// Puts the backup back into "Shell" and deletes the backup. Fails
// (kErrorNoDevice) when there is no backup, changing nothing.
ErrorCode RestoreShell(clWinlogonRegistry& registry);

// Where arming stopped.
enum class SafeBootStep {
  NotNeeded,       // not the running Windows 10+ system disk: nothing touched
  ProgramWritten,  // Restarter could not be written (error)
  ShellSwapped,    // the shell could not be swapped; the file is removed again
  SafeBootSet,     // bcdedit did not run (error) or failed (toolExitCode)
  Armed,
};

struct SafeBootArming {
  SafeBootStep failedAt = SafeBootStep::NotNeeded;  // Armed when all went well
  ErrorCode error = kOk;
  uint32_t toolExitCode = 0;
  // Undoing a failed shell swap: the backup value or the file that could
  // not be removed again.
  ErrorCode cleanupError = kOk;
};

struct SafeBootDisarming {
  bool hadBackup = false;      // there was an arming to undo
  bool shellRestored = false;  // "Shell" is back and the backup gone
  // kOk, or the first failure (bcdedit's non-zero exit code counts as
  // kErrorNotAvailable and is given in toolExitCode).
  ErrorCode error = kOk;
  uint32_t toolExitCode = 0;
};

// What decides whether a run arms the running system.
struct SafeBootSource {
  bool isSystemDisk = false;      // the source is the disk of the running Windows
  bool haveSourceObject = false;  // a source disk object exists
  uint32_t windowsVersionCode = 0;
};

class clSafeBoot {
 public:
  clSafeBoot(clDeployHost& files, clWinlogonRegistry& registry, clToolRunner& tools, std::string applicationFolder);

  // Before the run's worker starts, and so before any snapshot.
  SafeBootArming ArmSafeBoot(const SafeBootSource& source);
  // After every run, whatever its outcome. Without a backup of the shell
  // nothing is changed. Otherwise the shell is restored, the safe-boot
  // element deleted and then the Restarter file.
  SafeBootDisarming DisarmSafeBoot();

  std::string RestarterFile() const { return RestarterPath(appFolder_); }

 private:
  clDeployHost& files_;
  clWinlogonRegistry& registry_;
  clToolRunner& tools_;
  std::string appFolder_;
};

}  // namespace d2
