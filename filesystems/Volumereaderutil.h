// Read-only access to the folders and space accounting of a FAT or NTFS
// volume straight from its sectors, where no mounted volume can answer
// (Linux, image files, unmounted partitions).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

// Reads `length` bytes at byte `offset` inside the partition. Offsets and
// lengths handed to it are multiples of 512.
using PartitionReader = std::function<ErrorCode(void* buffer, uint64_t offset, uint32_t length)>;

constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

struct DirEntry {
  std::u16string name;      // the long name (FAT) or the non-DOS name (NTFS)
  bool isFolder = false;
  uint64_t size = 0;        // data size of a file, 0 for folders
  uint32_t attributes = 0;  // Windows file attributes
};

class clVolumeReader {
 public:
  virtual ~clVolumeReader() = default;
  virtual FsKind Kind() const = 0;
  // Bytes of the file-system area (clusters x cluster size) and of its
  // free clusters.
  virtual ErrorCode Usage(uint64_t* totalBytes, uint64_t* freeBytes) = 0;
  // Path from the partition root with '\' or '/' separators: "\" is the
  // root. Names compare case-insensitively. A missing path answers 2 (3
  // for a missing folder on the way), a damaged structure 1 or 13.
  virtual ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) = 0;
  virtual ErrorCode Stat(const std::u16string& path, DirEntry* entry) = 0;
};

// The names of a path such as "\Windows\System32" ('\' or '/', empty
// parts dropped); the root gives none.
std::vector<std::u16string> SplitVolumePath(const std::u16string& path);

// Null when the partition holds no FAT or NTFS volume the readers accept.
std::unique_ptr<clVolumeReader> OpenVolumeReader(const PartitionReader& read, uint64_t partitionBytes);
std::unique_ptr<clVolumeReader> OpenFatReader(const PartitionReader& read, uint64_t partitionBytes);
std::unique_ptr<clVolumeReader> OpenNtfsReader(const PartitionReader& read, uint64_t partitionBytes);

}  // namespace d2
