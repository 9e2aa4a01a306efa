// Opening whole disks for the clone: disk image files and block devices on
// Linux, physical drives (\\.\PhysicalDriveN) and image files on Windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Diskobjectutil.h"

namespace d2 {

struct RawDiskInfo {
  uint64_t bytes = 0;
  uint32_t logicalSectorSize = 512;  // image files count as 512
  bool isDevice = false;             // a block device or physical drive, not a file
  bool readOnly = false;             // the device or file refuses writes
};

ErrorCode QueryRawDisk(const std::string& path, RawDiskInfo* info);

// A source is opened read-only (can-read only); a target read-write with
// heads from the drive geometry (255 when unknown). Null with `error` set
// when the path cannot be opened.
clCustomDiskObject* OpenSourceDisk(const std::string& path, ErrorCode* error);
clCustomDiskObject* OpenTargetDisk(const std::string& path, ErrorCode* error);

// Creates a sparse image file of `bytes` bytes; an existing file is an error.
ErrorCode CreateImageFile(const std::string& path, uint64_t bytes);

// What a disk path's bytes are made of, down to the storage underneath:
// whole-disk sector ranges and files. A loop device is its backing file, a
// partition a range of its disk, a device-mapper or RAID device the devices
// below it, a file also lies somewhere inside the device holding it.
struct StorageLeaf {
  enum class Kind : uint8_t { Sectors, File } kind = Kind::Sectors;
  uint64_t device = 0;  // Sectors: the whole disk; File: the file system's device
  uint64_t inode = 0;   // File only
  uint64_t first = 0, end = 0;  // Sectors: [first, end) in 512-byte units
  // The bytes lie somewhere inside the range (a file on a file system),
  // not across all of it: two such leaves on one volume do not meet.
  bool within = false;
  std::string name;  // for the refusal text
};

// The files behind an attached virtual disk, from the storage dependency
// record Windows answers for it (version 2 entries: flags, provider flags,
// virtual storage type, ancestor level at 0-31, then four text pointers
// from 32: dependency device, host volume, dependent volume, the file's path
// relative to the host volume). The pointers point into the record itself,
// which was at `base` in the answering process; each path is the host
// volume joined to the relative path. Texts that leave the record are
// skipped.
std::vector<std::u16string> StorageDependencyFiles(const uint8_t* record, size_t size, uint64_t base,
                                                   uint32_t pointerSize);

// Whether writing one set of leaves can change bytes of the other; `why`
// names the storage they share.
bool LeavesOverlap(const std::vector<StorageLeaf>& a, const std::vector<StorageLeaf>& b, std::string* why);

// The leaves of a path; false when it cannot be examined.
bool StorageLeaves(const std::string& path, std::vector<StorageLeaf>* leaves);

// True when the two paths share storage in any way, whatever their names;
// `why` says how. Paths that cannot be examined count as the same only
// when they are equal.
bool SameDisk(const std::string& a, const std::string& b, std::string* why);

// A target that is mounted, or held open exclusively by someone else,
// must not be written. `why` says what was found.
bool DiskInUse(const std::string& path, std::string* why);

}  // namespace d2
