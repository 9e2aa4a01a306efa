// The application folder and the snapshot service program that the desktop
// program carries in its resources: written there at start-up, started at
// the beginning of each clone run, ended at its end, deleted at exit.
// The rules live here; the system answers through clDeployHost
// (windows/win32/Duplikatorserviceutil.cpp on Windows, a fake in the tests).
//
// Order within a clone run: LaunchService before the RAM-cache skip and the
// log; EndService after the log is closed and the RAM cache restored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

constexpr char kAppDataVendorFolder[] = "Varn";
constexpr char kAppFolderName[] = "Halvard_Duplikator2_UpgradeKit_NvmE";
constexpr char kServiceFileName[] = "HalvardDuplikator2-1Bay-Service.exe";
constexpr char16_t kServiceFileName16[] = u"HalvardDuplikator2-1Bay-Service.exe";
constexpr char kSetupFileName[] = "Config.ini";
constexpr char kServiceStartParameter[] = "-AppStart";

// Resources of type "BINRES" in the desktop program.
constexpr char kProgramResourceType[] = "BINRES";
constexpr uint32_t kResourceService32 = 22005;
constexpr uint32_t kResourceService64 = 22006;
constexpr uint32_t kResourceRestarter = 22007;

// The exit code a service program ended by us reports.
constexpr uint32_t kServiceKillExitCode = 9;

struct RunningProcess {
  uint32_t id = 0;
  std::u16string exeName;  // the executable's file name, without folder
};

// A resource's bytes inside the loaded module; valid while the module is.
struct ResourceBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

class clDeployHost {
 public:
  virtual ~clDeployHost() = default;
  // The machine's common application-data folder (CSIDL_COMMON_APPDATA),
  // UTF-8 without a trailing separator; empty when it cannot be resolved.
  virtual std::string CommonAppDataFolder() = 0;
  // One folder; a folder already there is no error.
  virtual ErrorCode CreateFolder(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Attributes reset to normal first; a missing file is no error.
  virtual ErrorCode RemoveFile(const std::string& path) = 0;
  // A resource of the program's own module.
  virtual ErrorCode ReadResource(const char* type, uint32_t id, ResourceBytes& bytes) = 0;
  // Creates or replaces the file (archive attribute); the result of every
  // write and of the close counts.
  virtual ErrorCode WriteWholeFile(const std::string& path, const void* data, size_t size) = 0;
  virtual ErrorCode ListProcesses(std::vector<RunningProcess>& processes) = 0;
  // Ends a process and waits a moment for it to be gone, so that its
  // program file can be replaced; 0 or the system error.
  virtual ErrorCode TerminateProcessById(uint32_t id, uint32_t exitCode) = 0;
  // ShellExecute "open" with the window hidden.
  virtual ErrorCode ShellOpenHidden(const std::string& path, const std::string& parameters) = 0;
  // HKLM\SYSTEM\CurrentControlSet\Control\MiniNT exists.
  virtual bool IsWindowsPE() = 0;
  virtual bool Is64BitWindows() = 0;
};

// The system's own host; Windows builds only.
std::unique_ptr<clDeployHost> CreateSystemDeployHost();

// The application folder, the file names in it and the service program's
// lifetime. The Windows PE flag is read once, when this is made.
class clDuplikatorService {
 public:
  explicit clDuplikatorService(clDeployHost& host);

  bool InWindowsPE() const { return windowsPE_; }
  // Empty when the common application-data folder is unknown.
  const std::string& ApplicationFolder() const { return appFolder_; }
  std::string ServicePath() const;
  std::string SetupFilePath() const;
  // 22006 on 64-bit Windows, 22005 on 32-bit.
  uint32_t ServiceResourceId() const;

  // Creates "Varn" and the application folder beneath it when missing.
  ErrorCode PrepareFolder();
  // Ends a left-over service program and replaces its file with this
  // Windows' build from the resources. Nothing in Windows PE.
  ErrorCode DeployService();
  // Starts the service program hidden with "-AppStart"; nothing in Windows
  // PE. (Not "StartService": <windows.h> makes that StartServiceW.) The run does not depend on the answer: the pipe shows whether the
  // service program serves.
  ErrorCode LaunchService();
  // Ends every process whose program file name is the service program's
  // (case-insensitive); those that cannot be ended are skipped. Fails only
  // when the processes cannot be listed. endedCount, when given, counts
  // those ended.
  ErrorCode EndService(size_t* endedCount = nullptr);
  // Deletes the service program file; a missing file is no error.
  ErrorCode RemoveService();

 private:
  clDeployHost& host_;
  bool windowsPE_ = false;
  std::string vendorFolder_;
  std::string appFolder_;
};

}  // namespace d2
