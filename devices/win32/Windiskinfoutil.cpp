// Disks named by path for `info` on Windows: \\.\PhysicalDriveN through the
// NT disk object, image files by their size alone.
#include <string>

#include "devices/Devicelistutil.h"
#include "devices/Diskinfoutil.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Windeviceutil.h"
#include "engine/Rawdiskutil.h"

namespace d2 {
namespace {

// With a start position of 0, rfind can only match at the beginning, so this tests the prefix:
// \\.\PhysicalDrive0 passes, C:\disk.img does not.
bool IsDeviceName(const std::string& path) {
  return path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0;
}

class clWinPathDisk : public clPathDisk {
 public:
  // The argument is moved into path_, so the name test reads the member and relies on path_ being
  // declared ahead of device_. A device name is normalized and stored in both this object and
  // disk_, whose queries then go to the same device. For an image disk_ has no path, which is why
  // the accessors below test device_ before asking it.
  explicit clWinPathDisk(std::string path) : path_(std::move(path)), device_(IsDeviceName(path_)) {
    if (device_) {
      SetStoredPath(NormalizeDevicePath(path_));
      disk_.SetStoredPath(StoredPath());
    }
    exists_ = QueryRawDisk(path_, &raw_) == kOk;
  }

  std::string DevicePath() override { return device_ ? StoredPath() : std::string(); }
  std::string FriendlyName() override { return device_ ? disk_.FriendlyName() : std::string(); }
  uint32_t BusType() override { return device_ ? disk_.BusType() : uint32_t(kBusFileBackedVirtual); }
  bool IsRemovable() override { return device_ && disk_.IsRemovable(); }
  // raw_ counts only when QueryRawDisk succeeded; otherwise both sizes answer 0.
  uint32_t SectorSize() override { return exists_ ? raw_.logicalSectorSize : 0; }
  uint64_t DiskLength() override { return exists_ ? raw_.bytes : 0; }
  bool Exists() override { return exists_; }
  std::string AccessProblem() override {
    if (!device_) return {};
    clDeviceHandle handle(OpenDevice(StoredPath()));
    if (handle.Valid()) return {};
    return "cannot open it for queries: error " + std::to_string(GetLastError());
  }

 private:
  std::string path_;
  bool device_;
  bool exists_ = false;
  RawDiskInfo raw_;
  clNtDisk disk_;
};

}  // namespace

std::unique_ptr<clPathDisk> DiskForPath(const std::string& path) {
  auto disk = std::make_unique<clWinPathDisk>(path);
  if (!disk->Exists()) return nullptr;
  return disk;
}

}  // namespace d2
