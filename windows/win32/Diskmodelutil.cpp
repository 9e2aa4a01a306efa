#include "windows/Diskmodelutil.h"

#include "windows/win32/Windiskmodelutil.h"

namespace d2 {

// The disk model's list after the first dispatch, which sees every disk in
// its arrival stage; a program without a window has no notices and asks
// again by dispatching once more.
std::vector<clFunDisk> ListDisks() {
  std::vector<clFunDisk> disks;
  if (!InitialiseDiskModel(nullptr)) return disks;
  DiskModel().DispatchDeviceChanges();
  for (clFunDisk* disk = DiskModel().Disks().Lowest(); disk != nullptr;
       disk = DiskModel().Disks().Next(disk->diskNumber))
    disks.push_back(*disk);
  return disks;
}

bool IsSystemDisk(const clFunDisk& disk) { return DiskModel().IsSystemDisk(disk); }

}  // namespace d2
