// Device objects: what the device layer knows of a disk, a drive letter, a
// volume or a USB device. The portable bases answer "unknown"; the Windows
// device layer (devices/win32/) fills them from the storage drivers, the
// Linux CLI from sysfs and ioctls, tests from plain data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Varnobjectutil.h"

namespace d2 {

enum DeviceKind : uint16_t {
  kDeviceDriveLetter = 1,
  kDevicePhysicalDisk = 2,
  kDeviceUsb = 5,
  kDeviceVolume = 8,
};

enum EventStage : uint16_t {
  kStageArrived = 1,
  kStageChanged = 2,  // arrival seen, or media changed
  kStageHandled = 3,
  kStageRemoved = 4,
};

// Storage bus types, numbered as Windows numbers them (STORAGE_BUS_TYPE), on
// every platform so that one acceptance rule serves both.
enum BusTypeCode : uint32_t {
  kBusUnknown = 0,
  kBusScsi = 1,
  kBusAta = 3,
  kBusUsb = 7,
  kBusRaid = 8,
  kBusIscsi = 9,
  kBusSata = 11,
  kBusSd = 12,
  kBusVirtual = 14,
  kBusFileBackedVirtual = 15,
  kBusSpaces = 16,
  kBusNvme = 17,
};

class clDevice : public clVarnObject {
 public:
  explicit clDevice(uint16_t kind) : kind_(kind) {}

  uint16_t Kind() const { return kind_; }
  uint16_t Stage() const { return stage_; }
  void SetStage(uint16_t stage) { stage_ = stage; }
  uint64_t InstanceKey() const { return instanceKey_; }
  void SetInstanceKey(uint64_t key) { instanceKey_ = key; }
  // The interface path without its "\\?\" or "\\.\" prefix, upper case.
  const std::string& StoredPath() const { return path_; }
  void SetStoredPath(std::string path) { path_ = std::move(path); }
  // Dropped when the media changes, so the next FriendlyName asks again.
  void DropCachedText() { cachedText_.reset(); }

  virtual int32_t DeviceNumber() { return -1; }
  virtual std::string FriendlyName() { return {}; }
  virtual std::string DevicePath() { return {}; }

 protected:
  std::optional<std::string> cachedText_;

 private:
  std::string path_;
  uint16_t kind_;
  uint16_t stage_ = 0;
  uint64_t instanceKey_ = 0;
};

class clDisk : public clDevice {
 public:
  clDisk() : clDevice(kDevicePhysicalDisk) {}

  virtual uint32_t BusType() { return kBusUnknown; }
  virtual bool IsUsb() { return BusType() == kBusUsb; }
  virtual bool IsRemovable() { return false; }
  virtual bool HasMedia() { return SectorSize() != 0; }
  virtual uint32_t SectorSize() { return 0; }
  virtual uint64_t DiskLength() { return 0; }

  // The USB bridge's chip, 0 until identified; the ATA and NVMe families
  // choose their command layouts by it.
  uint32_t bridgeChip = 0;
};

}  // namespace d2
