// The Windows device layer: disks, drive letters, volumes and USB nodes as
// SetupAPI and the storage drivers show them, the lists that enumerate
// them, and the disk requests the clone engine sends. Windows builds only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/Deviceregistryutil.h"
#include "devices/Diskrequestutil.h"
#include "devices/Scsirecordutil.h"
#include "devices/Storagequeryutil.h"
#include "devices/win32/Devicehandleutil.h"

namespace d2 {

class clNtDisk : public clDisk {
 public:
  int32_t DeviceNumber() override;
  std::string FriendlyName() override;
  std::string DevicePath() override { return StoredPath(); }
  uint32_t BusType() override;
  bool IsRemovable() override;
  bool HasMedia() override;
  uint32_t SectorSize() override;
  uint64_t DiskLength() override;

 private:
  bool ReadDescriptor();
  int32_t number_ = -1;
  std::optional<StorageDeviceFacts> descriptor_;
};

class clWinDrive : public clDrive {
 public:
  explicit clWinDrive(char letter) : clDrive(letter) {}
  // The volume name ("\\?\Volume{...}\") of "X:\".
  std::string FriendlyName() override;
};

class clNtVolume : public clVolume {};

class clWinUsb : public clUsb {
 public:
  std::string FriendlyName() override;  // the node's description
};

// Enumerates the present members of a device interface class and, given a
// window, registers for its notices.
class clInterfaceNotices {
 public:
  void Register(void* window, const GUID& interfaceClass);
  void Unregister();

 private:
  std::vector<HDEVNOTIFY> registrations_;
};

class clWinDiskList : public clDiskList {
 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clNtDisk>(); }
};

class clNtDiskList : public clWinDiskList {
 public:
  void Enumerate(void* window) override;
  void Refresh() override { Enumerate(nullptr); }
  void Stop() override { notices_.Unregister(); }

 private:
  clInterfaceNotices notices_;
};

class clWinDriveList : public clDriveList {
 protected:
  std::unique_ptr<clDrive> NewDrive(char letter) override { return std::make_unique<clWinDrive>(letter); }
};

class clNtDriveList : public clWinDriveList {
 public:
  void Enumerate(void* window) override;
  void Refresh() override { Enumerate(nullptr); }
};

class clWinVolumeList : public clVolumeList {
 public:
  void Enumerate(void* window) override;
  void Refresh() override { Enumerate(nullptr); }
  void Stop() override { notices_.Unregister(); }

 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clNtVolume>(); }

 private:
  clInterfaceNotices notices_;
};

class clWinUsbList : public clUsbList {
 public:
  void Enumerate(void* window) override;
  void Refresh() override { Enumerate(nullptr); }
  void Stop() override { notices_.Unregister(); }

 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clWinUsb>(); }

 private:
  void AssignHostControllerNumbers();
  clInterfaceNotices notices_;
};

// Adds the members of an interface class that the list does not hold yet.
void EnumerateInterfaceClass(clDeviceList& list, const GUID& interfaceClass);

// The device's own handle: "X:" for a drive, the device path for disks;
// invalid for other kinds.
HANDLE OpenDeviceHandle(clDevice& device);

// The disk of a fixed or removable drive letter, from the registry's disks.
clDisk* DiskOfLetter(clDeviceRegistry& registry, char letter);
// Bit 0 = A:, of the live drive letters on this disk.
uint32_t LettersOfDisk(clDeviceRegistry& registry, clDisk& disk);
// The volume of a letter when it lies on one disk in one piece; 2 otherwise.
ErrorCode VolumeExtentOfLetter(char letter, DiskExtent& extent);

// Disk requests: the Windows error or 0; 2 for an invalid handle.
ErrorCode DiskGetGeometry(HANDLE handle, DiskGeometry& geometry);
ErrorCode DiskGetLength(HANDLE handle, uint64_t& length);
// The extended layout, trimmed to the bytes returned and checked to hold
// the partitions it counts.
ErrorCode DiskGetLayout(HANDLE handle, std::vector<uint8_t>& layout);
ErrorCode DiskGetPartitionInfo(HANDLE handle, std::vector<uint8_t>& partition);  // 144 bytes
ErrorCode DiskIsWritable(HANDLE handle);
ErrorCode DiskGetScsiAddress(HANDLE handle, ScsiAddress& address);
ErrorCode DiskGetHotplugInfo(HANDLE handle, uint8_t (&info)[8]);
ErrorCode DiskCreate(HANDLE handle, const uint8_t* createDisk, uint32_t length);
ErrorCode DiskSetLayout(HANDLE handle, const uint8_t* layout, uint32_t length);
ErrorCode DiskDeleteLayout(HANDLE handle);
ErrorCode DiskUpdateProperties(HANDLE handle);
// Positioned transfers on a synchronous handle. A transfer shorter than
// asked answers 0 only when the caller takes the moved count.
ErrorCode DeviceReadAt(HANDLE handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* moved = nullptr);
ErrorCode DeviceWriteAt(HANDLE handle, uint64_t offset, const void* buffer, uint32_t length,
                        uint32_t* moved = nullptr);

}  // namespace d2
