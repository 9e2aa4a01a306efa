/*
 * Feeds the disk model from the Windows device registry and keeps the one model of the program.
 * InitialiseDiskModel registers the device lists, enumerates them and records the system disk;
 * DiskModelMessage then turns window messages into notices for the registry. The model asks the
 * host class here for names, interfaces, letters and volume extents. The initialised flag has no
 * lock, so starting and shutting down must not overlap.
 */
#include <windows.h>
#include <cfgmgr32.h>
#include <winioctl.h>

#include <new>

#include "devices/Devicenoticeutil.h"
#include "devices/Winhelperfun.h"
#include "devices/win32/Windeviceutil.h"
#include "devices/win32/Winscsiutil.h"
#include "windows/win32/Windiskmodelutil.h"

namespace d2 {

namespace {

class clWinDiskModelHost : public clDiskModelHost {
 public:
  // Without an instance key there is no device node to ask, and the key is left empty, as it is
  // when the property cannot be read.
  std::string DriverKey(clDisk& disk) override {
    std::string key;
    if (disk.InstanceKey() == 0 ||
        DeviceNodeProperty8(uint32_t(disk.InstanceKey()), CM_DRP_DRIVER, REG_SZ, key) != kOk)
      return {};
    return key;
  }
  std::unique_ptr<clAta> OpenAta(clDisk& disk) override { return CreateAtaInterface(disk); }
  std::unique_ptr<clNvme> OpenNvme(clDisk& disk) override { return CreateNvmeInterface(disk); }
  // When the device cannot be opened or queried, both names keep what the caller put in them.
  void DescriptorNames(clDisk& disk, std::string& vendor, std::string& product) override {
    clDeviceHandle handle(OpenDeviceHandle(disk));
    StorageDeviceFacts facts;
    if (!handle.Valid() || !DeviceDescriptor(handle.Get(), facts)) return;
    vendor = facts.vendor;
    product = facts.product;
  }
  // The string descriptors need the hub of the USB device; the descriptor's
  // names come first and USB bridges fill them.
  std::string UsbProduct(clDisk&) override { return {}; }
  // Goes from the letter of the Windows folder's drive to the disk that holds it; -1 stands for no
  // usable letter or no known disk.
  int32_t SystemDiskNumber() override {
    const char16_t letter = WindowsDriveLetter();
    if (letter < u'A' || letter > u'Z') return -1;
    clDisk* disk = DiskOfLetter(DeviceRegistry(), char(letter));
    return disk != nullptr ? disk->DeviceNumber() : -1;
  }
  uint32_t LettersOf(clDisk& disk) override { return LettersOfDisk(DeviceRegistry(), disk); }
  // Collects places in two passes, first by drive letter, then by volume device, which also
  // reaches volumes without a letter. The passes are not merged, so one volume can appear once
  // with a letter and once with a path.
  std::vector<VolumePlace> Volumes() override {
    std::vector<VolumePlace> places;
    clDeviceRegistry& registry = DeviceRegistry();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (registry.FindDrive(letter) == nullptr) continue;
      VolumePlace place;
      place.letter = letter;
      if (VolumeExtentOfLetter(letter, place.extent) == kOk) places.push_back(place);
    }
    clDeviceList* volumes = registry.ListOfKind(kDeviceVolume);
    for (clDevice* volume = volumes ? volumes->FirstDevice() : nullptr; volume != nullptr;
         volume = clDeviceList::NextDevice(volume)) {
      // Removed devices can still be in the list and must not be opened.
      if (volume->Stage() == kStageRemoved || volume->StoredPath().empty()) continue;
      VolumePlace place;
      if (!SingleExtent(volume->StoredPath(), place.extent)) continue;
      place.volumePath = u"\\\\.\\";
      place.volumePath += WinWidenUtf8(volume->StoredPath());
      places.push_back(std::move(place));
    }
    return places;
  }

 private:
  // Succeeds only for a volume that lies in one piece on one disk; Volumes leaves out the others.
  static bool SingleExtent(const std::string& path, DiskExtent& extent) {
    clDeviceHandle handle(OpenDevice(path));
    if (!handle.Valid()) return false;
    // Room for one extent: a volume over several disks answers "more data".
    uint8_t answer[VolumeExtentsBytes(1)] = {};
    DWORD returned = 0;
    if (DeviceRequest(handle.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, answer, sizeof answer,
                      &returned) != kOk)
      return false;
    return ReadSingleExtent(answer, returned, extent) == kOk;
  }
};

clWinDiskModelHost& Host() {
  static clWinDiskModelHost host;
  return host;
}

bool initialised = false;

}  // namespace

clDiskModel& DiskModel() {
  // Host() is complete before the model is, so at exit the model is destroyed first and its host
  // outlives it.
  static clDiskModel model(DeviceRegistry(), Host());
  return model;
}

bool InitialiseDiskModel(void* window) {
  if (initialised) return true;
  clDeviceRegistry& registry = DeviceRegistry();
  std::unique_ptr<clDeviceList> lists[] = {
      std::unique_ptr<clDeviceList>(new (std::nothrow) clNtDiskList),
      std::unique_ptr<clDeviceList>(new (std::nothrow) clNtDriveList),
      std::unique_ptr<clDeviceList>(new (std::nothrow) clWinVolumeList),
      std::unique_ptr<clDeviceList>(new (std::nothrow) clWinUsbList),
  };
  // All lists are allocated before the first is registered, so a shortage of memory leaves the
  // registry untouched.
  for (auto& list : lists)
    if (!list) return false;
  for (auto& list : lists)
    if (!registry.RegisterDeviceList(std::move(list))) return false;
  // SystemDiskNumber searches the registry, so the devices must be enumerated before the system
  // disk is recorded.
  registry.EnumerateAll(window);
  DiskModel().RecordSystemDisk();
  initialised = true;
  return true;
}

void DiskModelMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != kMessageDeviceChange) return;
  const auto* data = reinterpret_cast<const uint8_t*>(lParam);
  // lParam may be null, and the size is read from the block itself. A size above the limit is set
  // to 0, and the notice is then decoded from wParam alone.
  size_t size = data != nullptr ? BroadcastSize(data, kBroadcastHeaderSize) : 0;
  if (size > kMaxBroadcastSize) size = 0;
  const DeviceNotice notice = DecodeDeviceChange(uint32_t(wParam), size ? data : nullptr, size, true);
  HandleDeviceNotice(DeviceRegistry(), notice);
}

// The model is emptied before the registry beneath it shuts down. Clearing the flag lets
// InitialiseDiskModel run again.
void ShutDownDiskModel() {
  DiskModel().SetSource(nullptr, nullptr, nullptr);
  DiskModel().Disks().Clear();
  DeviceRegistry().ShutDown();
  initialised = false;
}

}  // namespace d2
