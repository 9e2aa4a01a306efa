// The disk list and its upkeep: which device-layer disks become clFunDisk
// entries, which may be source or target, the remembered source, and how
// device changes reach the disk list, the source's drive list and the user
// interface. The platform answers through clDiskModelHost, so every rule
// here runs over plain-data devices in the tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Atautil.h"
#include "devices/Deviceregistryutil.h"
#include "devices/Diskrequestutil.h"
#include "devices/Inibufferutil.h"
#include "devices/Nvmeutil.h"
#include "windows/Diskmodelutil.h"
#include "windows/Fundriveutil.h"

namespace d2 {

// A mounted volume that lies on one disk in one piece.
struct VolumePlace {
  char letter = 0;             // 0 when the volume has none
  std::u16string volumePath;   // "\\.\Volume{...}", empty when unknown
  DiskExtent extent;
};

// What the model asks the platform about a disk and the volumes.
class clDiskModelHost {
 public:
  virtual ~clDiskModelHost() = default;
  // The device node's driver key; empty when there is none.
  virtual std::string DriverKey(clDisk& disk) = 0;
  virtual std::unique_ptr<clAta> OpenAta(clDisk& disk) = 0;
  virtual std::unique_ptr<clNvme> OpenNvme(clDisk& disk) = 0;
  // Vendor and product of the storage device descriptor.
  virtual void DescriptorNames(clDisk& disk, std::string& vendor, std::string& product) = 0;
  // The product string of the USB device the disk hangs on.
  virtual std::string UsbProduct(clDisk& disk) = 0;
  // The disk of the Windows directory; -1 when it cannot be told.
  virtual int32_t SystemDiskNumber() = 0;
  // Bit 0 = A:, the letters whose volumes lie on the disk.
  virtual uint32_t LettersOf(clDisk& disk) = 0;
  // Every volume in one piece, lettered or not.
  virtual std::vector<VolumePlace> Volumes() = 0;
};

// What the user interface hears of the model.
class clDiskModelObserver {
 public:
  virtual ~clDiskModelObserver() = default;
  virtual void DiskArrived(const clFunDisk& /*disk*/) {}
  // Called before the disk is destroyed.
  virtual void DiskRemoved(const clFunDisk& /*disk*/) {}
  // A drive of the source gained or lost its letter or volume.
  virtual void DriveChanged(const clFunDrive& /*drive*/) {}
  // The medium behind a listed disk or drive letter changed.
  virtual void MediaChanged() {}
};

// Case-insensitive: the model names that mark a solid-state drive whatever
// its IDENTIFY data says of rotation.
bool ModelOnSsdList(std::string_view model);
// IDENTIFY DEVICE says solid state: ATA8-ACS or later with a nominal
// rotation rate of 1, or a model on the list.
bool IdentifySaysSsd(const IdentifyBlock& id);
// busType from the disk; ata and nvme the probe interfaces, either may be none.
bool DiskIsSsd(uint32_t busType, clAta* ata, clNvme* nvme);
// The first non-empty of: ATA model, NVMe model, "vendor product", USB
// product. Trailing blanks (and tabs for ATA) are dropped.
std::string DiskModelName(clAta* ata, clNvme* nvme, const std::string& vendor, const std::string& product,
                          const std::string& usbProduct);

// A clFunDisk for an acceptable disk, none otherwise. The probe interfaces
// are open only while this runs.
std::unique_ptr<clFunDisk> BuildFunDisk(clDisk& device, clDiskModelHost& host, int32_t systemDiskNumber);

// The listed disks, in the order they arrived.
class clFunDiskList {
 public:
  clFunDisk& Add(std::unique_ptr<clFunDisk> disk);
  // Unlinks the disk of a device; none when it is not listed.
  std::unique_ptr<clFunDisk> Take(const clDisk* device);
  void Clear() { disks_.clear(); }

  clFunDisk* Lowest() const;
  clFunDisk* Next(uint32_t number) const;
  clFunDisk* ByNumber(uint32_t number) const;
  clFunDisk* ByDevice(const clDisk* device) const;
  clFunDisk* ByKey(std::string_view key) const;
  const std::vector<std::unique_ptr<clFunDisk>>& Disks() const { return disks_; }

 private:
  std::vector<std::unique_ptr<clFunDisk>> disks_;
};

// The listed disk of the remembered source's key (clSetupIni keeps it);
// none for an empty key.
clFunDisk* FindRemembered(const clFunDiskList& disks, const std::string& key);

// A listed disk opened as source (read-only) or target: the engine's disk
// object over its path. When the sector size or count no longer match the
// listing, another medium answers to that name now and the open is refused
// with 1110 rather than cloning to or from a disk the user did not pick.
clCustomDiskObject* OpenFunDisk(const clFunDisk& disk, bool asTarget, ErrorCode* error);

// The drive's shadow copy through the snapshot service. Create does
// nothing for a drive without a volume name; a failure is a warning and the
// drive stays on its live volume; on success the drive reads the snapshot.
void CreateDriveSnapshot(clFunDrive& drive);
// Nothing without a snapshot; a failed delete leaves the drive on it.
void DeleteDriveSnapshot(clFunDrive& drive);
// The two service requests the above make (the tests answer them).
using SnapshotCreateRequest = ErrorCode (*)(const std::u16string& volume, std::u16string& devicePath);
using SnapshotDeleteRequest = ErrorCode (*)(const std::u16string& devicePath);
void SetSnapshotRequests(SnapshotCreateRequest create, SnapshotDeleteRequest remove);

// Joins each drive with the lettered volume and the volume device whose
// disk number, offset and length equal its own.
void LinkVolumes(clFunDriveList& drives, uint32_t diskNumber, const std::vector<VolumePlace>& volumes);

class clDiskModel {
 public:
  clDiskModel(clDeviceRegistry& registry, clDiskModelHost& host) : registry_(registry), host_(host) {}
  clDiskModel(const clDiskModel&) = delete;
  clDiskModel& operator=(const clDiskModel&) = delete;

  void SetObserver(clDiskModelObserver* observer) { observer_ = observer; }
  // Asks the platform for the system disk; done at start-up.
  void RecordSystemDisk() { systemDiskNumber_ = host_.SystemDiskNumber(); }
  int32_t SystemDiskNumber() const { return systemDiskNumber_; }

  // One timer tick: the registry counts down a pending refresh or hands
  // every device to HandleDevice.
  void DispatchDeviceChanges();
  // The callback for one device; may destroy it (stage 4).
  void HandleDevice(clDevice& device);

  clFunDiskList& Disks() { return disks_; }
  const clFunDiskList& Disks() const { return disks_; }
  bool IsSystemDisk(const clFunDisk& disk) const {
    return systemDiskNumber_ >= 0 && disk.diskNumber == uint32_t(systemDiskNumber_);
  }
  static bool IsSourceCandidate(const clFunDisk&) { return true; }
  bool IsTargetCandidate(const clFunDisk& disk) const { return !IsSystemDisk(disk); }
  uint32_t Letters(const clFunDisk& disk);

  // The remembered disk when listed, else the system disk when listed.
  clFunDisk* DefaultSource(const std::string& rememberedKey) const;

  // The source whose drives follow volume changes; none for no source.
  void SetSource(clFunDisk* disk, clCustomDiskObject* diskObject, clFunDriveList* drives);
  // Builds the source's drive list and joins it with the volumes.
  bool BuildDrives();

 private:
  void DiskArrived(clDisk& device);
  void DiskRemoved(clDisk& device);
  void LetterArrived(char letter);
  void LetterRemoved(char letter);
  void VolumesChanged();
  std::u16string VolumePathOf(const clFunDrive& drive, const std::vector<VolumePlace>& volumes) const;

  clDeviceRegistry& registry_;
  clDiskModelHost& host_;
  clDiskModelObserver* observer_ = nullptr;
  clFunDiskList disks_;
  int32_t systemDiskNumber_ = -1;
  const clDisk* sourceDevice_ = nullptr;
  uint32_t sourceNumber_ = 0;
  clCustomDiskObject* sourceObject_ = nullptr;
  clFunDriveList* sourceDrives_ = nullptr;
};

}  // namespace d2
