/*
 * Builds the folder and file paths once, in the constructor, then drives the service program's
 * file and process through the host. An empty application folder means the base folder is unknown,
 * and methods that need a path test for it first. DeployService does not create the folder it
 * writes to, so PrepareFolder comes before it. LaunchService starts the file found at that path,
 * and EndService must run before that file can be replaced.
 */
#include "windows/Duplikatorserviceutil.h"

#include "devices/Textfun.h"

namespace d2 {

namespace {

// The paths are Windows paths whatever system runs the rules.
std::string JoinPath(const std::string& folder, const char* name) {
  std::string path = folder;
  path += '\\';
  path += name;
  return path;
}

}  // namespace

clDuplikatorService::clDuplikatorService(clDeployHost& host) : host_(host), windowsPE_(host.IsWindowsPE()) {
  const std::string common = host_.CommonAppDataFolder();
  if (!common.empty()) {
    vendorFolder_ = JoinPath(common, kAppDataVendorFolder);
    appFolder_ = JoinPath(vendorFolder_, kAppFolderName);
  }
}

std::string clDuplikatorService::ServicePath() const {
  return appFolder_.empty() ? std::string() : JoinPath(appFolder_, kServiceFileName);
}

std::string clDuplikatorService::SetupFilePath() const {
  return appFolder_.empty() ? std::string() : JoinPath(appFolder_, kSetupFileName);
}

uint32_t clDuplikatorService::ServiceResourceId() const {
  return host_.Is64BitWindows() ? kResourceService64 : kResourceService32;
}

ErrorCode clDuplikatorService::PrepareFolder() {
  if (appFolder_.empty()) return kErrorPathNotFound;
  // The host makes one folder per call, so the parent has to exist before the application folder.
  if (const ErrorCode error = host_.CreateFolder(vendorFolder_); error != kOk) return error;
  return host_.CreateFolder(appFolder_);
}

ErrorCode clDuplikatorService::DeployService() {
  // Tested before the folder, so Windows PE reports success even when no application folder is
  // known.
  if (windowsPE_) return kOk;
  if (appFolder_.empty()) return kErrorPathNotFound;
  const std::string path = ServicePath();
  if (host_.FileExists(path)) {
    // A program left running by an earlier desktop program that crashed
    // keeps its file locked.
    if (const ErrorCode error = EndService(); error != kOk) return error;
    if (const ErrorCode error = host_.RemoveFile(path); error != kOk) return error;
  }
  // Only points into the loaded module, so there is nothing to free after the write.
  ResourceBytes bytes;
  if (const ErrorCode error = host_.ReadResource(kProgramResourceType, ServiceResourceId(), bytes); error != kOk)
    return error;
  return host_.WriteWholeFile(path, bytes.data, bytes.size);
}

ErrorCode clDuplikatorService::LaunchService() {
  if (windowsPE_) return kOk;
  if (appFolder_.empty()) return kErrorPathNotFound;
  return host_.ShellOpenHidden(ServicePath(), kServiceStartParameter);
}

ErrorCode clDuplikatorService::EndService(size_t* endedCount) {
  // Zeroed before the listing, so the caller reads 0 even when that fails.
  if (endedCount) *endedCount = 0;
  std::vector<RunningProcess> processes;
  if (const ErrorCode error = host_.ListProcesses(processes); error != kOk) return error;
  for (const RunningProcess& process : processes) {
    // Only the file name is compared, so a copy started from another folder is ended too. The
    // termination stands first in the condition below and therefore runs even when endedCount is
    // null.
    if (!EqualNoCase16(process.exeName, kServiceFileName16)) continue;
    // One that cannot be opened for termination is not ours to end.
    if (host_.TerminateProcessById(process.id, kServiceKillExitCode) == kOk && endedCount) ++*endedCount;
  }
  return kOk;
}

ErrorCode clDuplikatorService::RemoveService() {
  if (appFolder_.empty()) return kOk;  // nothing can have been written
  return host_.RemoveFile(ServicePath());
}

}  // namespace d2
