/*
 * Connects a physical drive given by path with the Windows disk model and prepares the running
 * system for the clone. UseDiskModel installs openers that look the path up in the model and
 * otherwise open it by path; AttachSourceVolumes later joins the selected source with its volumes.
 * The snapshot service and the safe mode start each have a call before the run and one after it,
 * which share file-level pointers. A null pointer means there is nothing to undo, so the closing
 * calls can follow a preparation that ended early.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/Sourceutil.h"
#include "devices/Textfun.h"
#include "engine/Clonejobutil.h"
#include "engine/Rawdiskutil.h"
#include "windows/Fundriveutil.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "text/Utf8util.h"
#include "devices/Systemfun.h"
#include "windows/Safebootutil.h"
#include "windows/Snapshotrunutil.h"
#include "windows/win32/Windiskmodelutil.h"

namespace d2cli {

namespace {

// The listed disk a "\\.\PhysicalDriveN" path names; none for other paths.
d2::clFunDisk* ListedDisk(const std::string& path) {
  static const std::string prefix = "\\\\.\\PhysicalDrive";
  // At least one character has to follow the prefix, and case does not matter: \\.\physicaldrive2
  // leaves the digits "2".
  if (path.size() <= prefix.size() || !d2::EqualNoCase8(std::string_view(path).substr(0, prefix.size()), prefix))
    return nullptr;
  const std::string digits = path.substr(prefix.size());
  // Three digits at most keep atoi far from overflow. "12" passes, while "1000" and "1x" count as
  // not listed.
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  // Runs once, for the first path that gets this far, so image files do not start the model. The
  // result is kept: after a failure each later lookup gives null and the disks are opened by path.
  static const bool ready = [] {
    if (!d2::InitialiseDiskModel(nullptr)) return false;
    d2::DiskModel().DispatchDeviceChanges();
    return true;
  }();
  if (!ready) return nullptr;
  return d2::DiskModel().Disks().ByNumber(uint32_t(std::atoi(digits.c_str())));
}

// Differs from OpenTarget in the flag given to OpenFunDisk, false here and true there, and in the
// call used for unlisted paths.
d2::clCustomDiskObject* OpenSource(const std::string& path, d2::ErrorCode* error) {
  if (d2::clFunDisk* disk = ListedDisk(path)) return d2::OpenFunDisk(*disk, false, error);
  return d2::OpenSourceDisk(path, error);
}

d2::clCustomDiskObject* OpenTarget(const std::string& path, d2::ErrorCode* error) {
  if (d2::clFunDisk* disk = ListedDisk(path)) return d2::OpenFunDisk(*disk, true, error);
  return d2::OpenTargetDisk(path, error);
}

// The service is built on the host and the companion on the service, so they have to be released
// in the opposite order, as FinishSnapshots does.
std::unique_ptr<d2::clDeployHost> g_host;
std::unique_ptr<d2::clDuplikatorService> g_service;
std::unique_ptr<d2::clSnapshotRunCompanion> g_companion;

}  // namespace

void UseDiskModel() { d2::SetDiskOpeners(OpenSource, OpenTarget); }

// An unlisted path is not an error: it returns kOk and the drive list stays as SelectSource left
// it.
d2::ErrorCode AttachSourceVolumes(const std::string& path) {
  d2::clFunDisk* disk = ListedDisk(path);
  d2::clCustomDiskObject* object = d2::CloneGroup().SourceDisk();
  if (disk == nullptr || object == nullptr) return d2::kOk;
  // The model works on the clone group's own disk object and the shared drive list, so BuildDrives
  // below changes what SourceDrives returns to everyone.
  d2::DiskModel().SetSource(disk, object, &d2::SourceDrives());
  if (!d2::DiskModel().BuildDrives()) return d2::kErrorOutOfMemory;
  // A lettered Windows partition is now read through its volume.
  object->holdsWindows = d2::SourceDrives().containsWindows();
  return d2::kOk;
}

}  // namespace d2cli

namespace d2cli {

// Returns nothing, because no failure here stops the run; the partitions are then read live.
void PrepareSnapshots() {
  bool mounted = false;
  // A single partition with a volume name is enough to need the service.
  for (const auto& drive : d2::SourceDrives().drives())
    if (!drive->volumeName().empty()) mounted = true;
  if (!mounted || !d2::IsVistaOrLater(d2::WindowsVersionCode()) || d2::IsWindowsPE()) return;
  g_host = d2::CreateSystemDeployHost();
  if (!g_host) return;
  g_service = std::make_unique<d2::clDuplikatorService>(*g_host);
  d2::ErrorCode e = g_service->PrepareFolder();
  if (e == d2::kOk) e = g_service->DeployService();
  if (e != d2::kOk) {
    std::fprintf(stderr, "duplikator2-cli: the snapshot service cannot be written (%s); mounted partitions are read live\n",
                 d2::Utf16ToUtf8(d2::SystemErrorText(e)).c_str());
    // Without the service object FinishSnapshots does not try to remove a program that was not
    // deployed. The host stays until then.
    g_service.reset();
    return;
  }
  g_companion = std::make_unique<d2::clSnapshotRunCompanion>(*g_service, true);
  // Hands over a bare pointer; g_companion keeps the ownership.
  d2::SetRunCompanion(g_companion.get());
}

void FinishSnapshots() {
  // Unregistered before the companion is destroyed, or the run would be left with a dangling
  // pointer.
  d2::SetRunCompanion(nullptr);
  g_companion.reset();
  if (g_service) {
    if (const d2::ErrorCode e = g_service->RemoveService(); e != d2::kOk)
      std::fprintf(stderr, "duplikator2-cli: cannot delete the snapshot service program: %s\n",
                   d2::Utf16ToUtf8(d2::SystemErrorText(e)).c_str());
  }
  g_service.reset();
  g_host.reset();
}

}  // namespace d2cli

namespace d2cli {

namespace {

// safeBoot is built on the other three objects. Members are destroyed in reverse order, so as the
// last one it goes first; keep it last.
struct SystemCloneArming {
  std::unique_ptr<d2::clDeployHost> files;
  std::unique_ptr<d2::clWinlogonRegistry> registry;
  std::unique_ptr<d2::clToolRunner> tools;
  std::unique_ptr<d2::clSafeBoot> safeBoot;
};
std::unique_ptr<SystemCloneArming> g_arming;

std::string ErrorText(d2::ErrorCode e) { return d2::Utf16ToUtf8(d2::SystemErrorText(e)); }

}  // namespace

// Acts only for a listed disk that is the system disk. Failures are printed and the clone goes on,
// as the caller gets no status.
void ArmSystemClone(const std::string& sourcePath) {
  d2::clFunDisk* disk = ListedDisk(sourcePath);
  if (disk == nullptr || !d2::DiskModel().IsSystemDisk(*disk)) return;
  auto arming = std::make_unique<SystemCloneArming>();
  arming->files = d2::CreateSystemDeployHost();
  arming->registry = d2::CreateSystemWinlogonRegistry();
  arming->tools = d2::CreateSystemToolRunner();
  if (!arming->files || !arming->registry || !arming->tools) {
    std::fprintf(stderr, "duplikator2-cli: out of memory; the clone is not arranged to start in safe mode\n");
    return;
  }
  // Serves only to make the application folder and to name it for clSafeBoot; no service is
  // deployed through it.
  d2::clDuplikatorService folder(*arming->files);
  if (const d2::ErrorCode e = folder.PrepareFolder(); e != d2::kOk) {
    std::fprintf(stderr, "duplikator2-cli: the application folder cannot be made (%s); the clone is not arranged to start in safe mode\n",
                 ErrorText(e).c_str());
    return;
  }
  arming->safeBoot = std::make_unique<d2::clSafeBoot>(*arming->files, *arming->registry, *arming->tools,
                                                      folder.ApplicationFolder());
  const d2::SafeBootSource source{true, d2::CloneGroup().SourceDisk() != nullptr, d2::WindowsVersionCode()};
  const d2::SafeBootArming armed = arming->safeBoot->ArmSafeBoot(source);
  // failedAt names the step that failed, except for NotNeeded and Armed. NotNeeded returns and
  // drops the arming; the other cases go on to store it, so that DisarmSystemClone also runs after
  // a partial failure.
  switch (armed.failedAt) {
    case d2::SafeBootStep::NotNeeded:
      return;
    case d2::SafeBootStep::Armed:
      std::fprintf(stderr, "duplikator2-cli: the clone will start once in minimal safe mode, where Restarter undoes this and restarts\n");
      break;
    case d2::SafeBootStep::ProgramWritten:
      std::fprintf(stderr, "duplikator2-cli: %s cannot be written (%s); the clone starts normally\n",
                   arming->safeBoot->RestarterFile().c_str(), ErrorText(armed.error).c_str());
      break;
    case d2::SafeBootStep::ShellSwapped:
      std::fprintf(stderr, "duplikator2-cli: the Winlogon shell cannot be replaced (%s); the clone starts normally\n",
                   ErrorText(armed.error).c_str());
      if (armed.cleanupError != d2::kOk)
        std::fprintf(stderr, "duplikator2-cli: undoing it failed: %s\n", ErrorText(armed.cleanupError).c_str());
      break;
    case d2::SafeBootStep::SafeBootSet:
      // An exit code other than zero with this error means that bcdedit ran and reported failure;
      // otherwise it is taken as not started.
      if (armed.error == d2::kErrorNotAvailable && armed.toolExitCode != 0)
        std::fprintf(stderr, "duplikator2-cli: bcdedit could not set safe boot (exit code %u)\n", unsigned(armed.toolExitCode));
      else
        std::fprintf(stderr, "duplikator2-cli: bcdedit cannot be started (%s)\n", ErrorText(armed.error).c_str());
      break;
  }
  g_arming = std::move(arming);
}

void DisarmSystemClone() {
  if (!g_arming) return;
  const d2::SafeBootDisarming disarmed = g_arming->safeBoot->DisarmSafeBoot();
  // Without a backup there was nothing to undo (the swap had failed).
  if (disarmed.hadBackup && disarmed.error != d2::kOk) {
    // An unrestored shell is reported ahead of a bcdedit failure, and only one of the messages is
    // printed.
    if (!disarmed.shellRestored)
      std::fprintf(stderr, "duplikator2-cli: the Winlogon shell of this system could not be restored (%s); Restarter will do it at the next start\n",
                   ErrorText(disarmed.error).c_str());
    else if (disarmed.error == d2::kErrorNotAvailable && disarmed.toolExitCode != 0)
      std::fprintf(stderr, "duplikator2-cli: bcdedit could not delete the safe-boot setting of this system (exit code %u)\n",
                   unsigned(disarmed.toolExitCode));
    else
      std::fprintf(stderr, "duplikator2-cli: this system could not be fully disarmed: %s\n", ErrorText(disarmed.error).c_str());
  }
  // Cleared whatever the outcome, so a second call does nothing.
  g_arming.reset();
}

}  // namespace d2cli
