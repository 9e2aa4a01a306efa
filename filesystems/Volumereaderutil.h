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

// Where a folder's entries are kept: its first cluster (FAT; 0 is the
// FAT12/16 root region) or its file record number (NTFS). A volume has no
// hard links to folders, so one location met twice in a tree is damage.
constexpr uint64_t kNoFolderLocation = ~uint64_t(0);

struct DirEntry {
  std::u16string name;      // the long name (FAT) or the non-DOS name (NTFS)
  bool isFolder = false;
  uint64_t size = 0;        // data size of a file, 0 for folders
  uint32_t attributes = 0;  // Windows file attributes
  uint64_t location = kNoFolderLocation;  // folders only
  // As the volume keeps them, for comparing two volumes of one kind: NTFS
  // 100 ns units since 1601; FAT the packed date, time (and, for creation,
  // tenths) of the short entry.
  uint64_t creationTime = 0;
  uint64_t writeTime = 0;
  // Not kOk: the folder names the entry but its own structure (an NTFS file
  // record) cannot be read; only the name and the location (the record
  // number) are known.
  ErrorCode error = kOk;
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
  // An entry whose own record is damaged is listed with its error set; the
  // rest of the folder is still listed.
  virtual ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) = 0;
  // The same for a folder reached earlier, by its location: nothing on the
  // way from the root is read again.
  virtual ErrorCode ListFolderAt(uint64_t location, std::vector<DirEntry>* entries) = 0;
  virtual uint64_t RootLocation() const = 0;
  virtual ErrorCode Stat(const std::u16string& path, DirEntry* entry) = 0;
  // Up to `length` bytes from the start of a file's unnamed data; `got`
  // gets how many (fewer for a shorter file). A missing file answers 2, a
  // folder 5. Readers that cannot read file data answer 50.
  ErrorCode ReadFileStart(const std::u16string& path, uint8_t* buffer, uint32_t length, uint32_t* got) {
    return ReadFileAt(path, 0, buffer, length, got);
  }
  // Up to `length` bytes of a file's unnamed data from byte `offset` (a
  // multiple of 512); `got` is short only at the end of the file. The last
  // file read stays open, so reading one file piece by piece walks its path
  // once. Answers as ReadFileStart does.
  virtual ErrorCode ReadFileAt(const std::u16string& path, uint64_t offset, uint8_t* buffer, uint32_t length,
                               uint32_t* got);
  // The volume's own flags (NTFS: $VOLUME_INFORMATION); 50 where the file
  // system keeps none this reader knows.
  virtual ErrorCode VolumeFlags(uint16_t* flags);
};

// The names of a path such as "\Windows\System32" ('\' or '/', empty
// parts dropped); the root gives none.
std::vector<std::u16string> SplitVolumePath(const std::u16string& path);

// Null when the partition holds no FAT or NTFS volume the readers accept.
std::unique_ptr<clVolumeReader> OpenVolumeReader(const PartitionReader& read, uint64_t partitionBytes);
std::unique_ptr<clVolumeReader> OpenFatReader(const PartitionReader& read, uint64_t partitionBytes);
std::unique_ptr<clVolumeReader> OpenNtfsReader(const PartitionReader& read, uint64_t partitionBytes);

}  // namespace d2
