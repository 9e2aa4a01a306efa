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
#include "windows/Snapshotrunutil.h"
#include "windows/win32/Windiskmodelutil.h"

namespace d2cli {

namespace {

// The listed disk a "\\.\PhysicalDriveN" path names; none for other paths.
d2::clFunDisk* ListedDisk(const std::string& path) {
  static const std::string prefix = "\\\\.\\PhysicalDrive";
  if (path.size() <= prefix.size() || !d2::EqualNoCase8(std::string_view(path).substr(0, prefix.size()), prefix))
    return nullptr;
  const std::string digits = path.substr(prefix.size());
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  static const bool ready = [] {
    if (!d2::InitialiseDiskModel(nullptr)) return false;
    d2::DiskModel().DispatchDeviceChanges();
    return true;
  }();
  if (!ready) return nullptr;
  return d2::DiskModel().Disks().ByNumber(uint32_t(std::atoi(digits.c_str())));
}

d2::clCustomDiskObject* OpenSource(const std::string& path, d2::ErrorCode* error) {
  if (d2::clFunDisk* disk = ListedDisk(path)) return d2::OpenFunDisk(*disk, false, error);
  return d2::OpenSourceDisk(path, error);
}

d2::clCustomDiskObject* OpenTarget(const std::string& path, d2::ErrorCode* error) {
  if (d2::clFunDisk* disk = ListedDisk(path)) return d2::OpenFunDisk(*disk, true, error);
  return d2::OpenTargetDisk(path, error);
}

std::unique_ptr<d2::clDeployHost> g_host;
std::unique_ptr<d2::clDuplikatorService> g_service;
std::unique_ptr<d2::clSnapshotRunCompanion> g_companion;

}  // namespace

void UseDiskModel() { d2::SetDiskOpeners(OpenSource, OpenTarget); }

d2::ErrorCode AttachSourceVolumes(const std::string& path) {
  d2::clFunDisk* disk = ListedDisk(path);
  d2::clCustomDiskObject* object = d2::CloneGroup().SourceDisk();
  if (disk == nullptr || object == nullptr) return d2::kOk;
  d2::DiskModel().SetSource(disk, object, &d2::SourceDrives());
  if (!d2::DiskModel().BuildDrives()) return d2::kErrorOutOfMemory;
  // A lettered Windows partition is now read through its volume.
  object->holdsWindows = d2::SourceDrives().containsWindows();
  return d2::kOk;
}

}  // namespace d2cli

namespace d2cli {

void PrepareSnapshots() {
  bool mounted = false;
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
    g_service.reset();
    return;
  }
  g_companion = std::make_unique<d2::clSnapshotRunCompanion>(*g_service, true);
  d2::SetRunCompanion(g_companion.get());
}

void FinishSnapshots() {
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
