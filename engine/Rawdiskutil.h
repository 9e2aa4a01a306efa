// Opening whole disks for the clone: disk image files and block devices on
// Linux, physical drives (\\.\PhysicalDriveN) and image files on Windows.
#pragma once
#include <cstdint>
#include <string>

#include "engine/Diskobjectutil.h"

namespace d2 {

struct RawDiskInfo {
  uint64_t bytes = 0;
  uint32_t logicalSectorSize = 512;  // image files count as 512
  bool isDevice = false;             // a block device or physical drive, not a file
};

ErrorCode QueryRawDisk(const std::string& path, RawDiskInfo* info);

// A source is opened read-only (can-read only); a target read-write with
// heads from the drive geometry (255 when unknown). Null with `error` set
// when the path cannot be opened.
clCustomDiskObject* OpenSourceDisk(const std::string& path, ErrorCode* error);
clCustomDiskObject* OpenTargetDisk(const std::string& path, ErrorCode* error);

// Creates a sparse image file of `bytes` bytes; an existing file is an error.
ErrorCode CreateImageFile(const std::string& path, uint64_t bytes);

// True when both paths name the same file or device.
bool SameDisk(const std::string& a, const std::string& b);

// A target that is mounted, or held open exclusively by someone else,
// must not be written. `why` says what was found.
bool DiskInUse(const std::string& path, std::string* why);

}  // namespace d2
