// What the device layer can learn of one disk named by path: size and
// sector sizes, and whatever its drive answers to the SCSI, ATA and NVMe
// queries (identity, solid state or not, health, the USB bridge in front of
// it). `duplikator2-cli info` prints it; queries that get no answer are
// named, never guessed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/Deviceutil.h"

namespace d2 {

// A disk opened by path (a block device or image file on Linux,
// \\.\PhysicalDriveN on Windows), with the few facts the platform knows
// without asking the drive.
class clPathDisk : public clDisk {
 public:
  virtual uint32_t PhysicalSectorSize() { return 0; }
  virtual int Rotational() { return -1; }  // 1 spinning, 0 not, -1 unknown
  virtual bool Exists() { return false; }
  // Why commands cannot reach the drive at all, empty when they can.
  virtual std::string AccessProblem() { return {}; }
};
std::unique_ptr<clPathDisk> DiskForPath(const std::string& path);

struct DeviceInfo {
  uint64_t bytes = 0;
  uint32_t logicalSectorSize = 0;
  uint32_t physicalSectorSize = 0;
  uint32_t busType = kBusUnknown;
  std::string vendor, model, serial, firmware;
  std::string carriedBy;  // which command path answered: "ATA", "NVMe", "SCSI"
  int solidState = -1;    // 1 yes, 0 no, -1 unknown
  std::string solidStateBasis;
  std::string access;     // why no command could be sent, when none could
  std::string health;     // one line, empty when nothing answered
  std::string bridge;     // the USB bridge chip, when one was recognised
  std::vector<std::string> details;      // further "name: value" lines
  std::vector<std::string> unsupported;  // queries the device did not answer
};

class clScsi;
class clAta;
class clNvme;
// How the queries reach the drive; the platform's interfaces by default,
// fakes in tests.
struct DeviceQueryPaths {
  std::function<std::unique_ptr<clScsi>(clDisk&)> scsi;
  std::function<std::unique_ptr<clAta>(clDisk&)> ata;
  std::function<std::unique_ptr<clNvme>(clDisk&)> nvme;
};
DeviceQueryPaths PlatformQueryPaths();

DeviceInfo GatherDeviceInfo(clPathDisk& disk, const DeviceQueryPaths& paths = PlatformQueryPaths());

}  // namespace d2
