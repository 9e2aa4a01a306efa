// The disks the program offers as source and target: which block devices
// are listed, what is known about each, their captions and which role each
// may take. ListDisks and IsSystemDisk are per platform
// (windows/posix/Diskmodelutil.cpp, windows/win32/Diskmodelutil.cpp); the
// decisions and texts below are shared.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Deviceutil.h"
#include "text/Formatutil.h"

namespace d2 {

struct clFunDisk {
  clDisk* device = nullptr;  // the device layer's disk, not owned; none on Linux
  std::string path;          // "/dev/sda", "\\.\PhysicalDrive0"
  std::string model;         // product name, trimmed
  uint8_t diskNumber = 0;    // Windows disk number; on Linux the place in the list
  bool isUsb = false;
  bool removableMedia = false;  // only looked at for USB disks
  bool isSsd = false;
  uint32_t sectorSize = 0;   // logical sector
  uint64_t sectorCount = 0;
  std::string displayModel;  // the model as captions show it
  std::string diskKey;       // identifies the disk across runs

  uint64_t SizeBytes() const { return sectorCount * sectorSize; }
};

// What the acceptance rule looks at, whatever the platform found it from.
struct DiskFacts {
  uint32_t busType = kBusUnknown;
  bool removableMedia = false;
  uint32_t sectorSize = 0;
  uint64_t sizeBytes = 0;
  bool isSystemDisk = false;
};

// No media, logical sectors other than 512 bytes (4Kn disks) and USB sticks
// are never offered. Beyond that a disk needs a bus the clone handles
// (SCSI to Virtual, and NVMe: not SD, MMC, file-backed virtual or Storage
// Spaces), unless it holds the running system.
inline bool AcceptDisk(const DiskFacts& facts) {
  if (facts.sizeBytes == 0 || facts.sectorSize != 512) return false;
  if (facts.busType == kBusUsb && facts.removableMedia) return false;
  if (facts.isSystemDisk) return true;
  return (facts.busType >= 1 && facts.busType <= 11) || facts.busType == kBusVirtual || facts.busType == kBusNvme;
}

// What Linux tells about /sys/block/<name>.
struct SysfsDiskFacts {
  std::string name;              // "sda", "nvme0n1", "loop0"
  std::string devicePath;        // where /sys/block/<name> resolves to
  bool removable = false;        // the "removable" attribute
  bool readOnly = false;         // the "ro" attribute
  bool hasBackingFile = false;   // a loop device attached to a file
  uint32_t logicalBlockSize = 0; // queue/logical_block_size
  uint64_t sectors512 = 0;       // the "size" attribute, always in 512-byte units
};

// The Windows bus a Linux block device corresponds to. An attached,
// writable loop device counts as a virtual disk so that a disk image can be
// listed and cloned through the kernel's block layer; detached and
// read-only ones (snap packages) are not disks. Other virtual devices
// (device mapper, md, zram, nbd, ram) sit on top of disks or memory.
inline uint32_t BusTypeFromSysfs(const SysfsDiskFacts& f) {
  const std::string_view name = f.name;
  const std::string_view path = f.devicePath;
  auto has = [&](std::string_view part) { return path.find(part) != std::string_view::npos; };
  auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  if (starts("sr") || starts("fd")) return kBusUnknown;
  if (starts("loop")) return f.hasBackingFile && !f.readOnly ? kBusVirtual : kBusUnknown;
  if (has("/devices/virtual/")) return kBusUnknown;
  if (has("/usb")) return kBusUsb;
  if (starts("nvme") || has("/nvme")) return kBusNvme;
  if (starts("mmcblk") || has("/mmc")) return kBusSd;
  if (starts("vd") || starts("xvd") || has("/virtio")) return kBusVirtual;
  if (has("/ata")) return kBusSata;
  if (has("/host")) return kBusScsi;
  return kBusUnknown;
}

inline DiskFacts DiskFactsFromSysfs(const SysfsDiskFacts& f, bool isSystemDisk) {
  DiskFacts facts;
  facts.busType = BusTypeFromSysfs(f);
  facts.removableMedia = facts.busType == kBusUsb && f.removable;
  facts.sectorSize = f.logicalBlockSize;
  // A count too large for bytes is nonsense from the kernel; treat as no media.
  facts.sizeBytes = f.sectors512 <= UINT64_MAX / 512 ? f.sectors512 * 512 : 0;
  facts.isSystemDisk = isSystemDisk;
  return facts;
}

// The accepted disks in a stable order; diskNumber is filled in.
std::vector<clFunDisk> ListDisks();

// The disk that holds the running system: on Windows the disk of the
// Windows directory, on Linux the disk (or, under device mapper or md, the
// disks) beneath the root file system.
bool IsSystemDisk(const clFunDisk& disk);

// Every listed disk may be a source; the system disk may not be a target.
inline bool IsSourceCandidate(const clFunDisk&) { return true; }
inline bool IsTargetCandidate(const clFunDisk& disk) { return !IsSystemDisk(disk); }

inline const std::string& CaptionModel(const clFunDisk& disk) {
  return disk.displayModel.empty() ? disk.model : disk.displayModel;
}

// "Disk 1 - 465.76 GB / Model".
inline std::string DiskCaption(const clFunDisk& disk) {
  return Format8("Disk %i - %s / %s", int(disk.diskNumber), SizeText(disk.SizeBytes()).c_str(),
                 CaptionModel(disk).c_str());
}

// "465.76 GB / Model".
inline std::string DiskShortCaption(const clFunDisk& disk) {
  return Format8("%s / %s", SizeText(disk.SizeBytes()).c_str(), CaptionModel(disk).c_str());
}

}  // namespace d2
