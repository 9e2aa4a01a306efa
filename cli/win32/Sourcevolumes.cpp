#include <cstdlib>
#include <string>

#include "cli/Sourceutil.h"
#include "devices/Textfun.h"
#include "engine/Clonejobutil.h"
#include "engine/Rawdiskutil.h"
#include "windows/Fundriveutil.h"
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
