// Where the filter tree's folder listings come from. The tree asks for the
// entries of a folder by its access path and cannot tell which source
// answers: a mounted Windows volume (FindFirstFileW, windows/win32/) or the
// program's own read-only FAT and NTFS readers over the partition's sectors.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Errorcodes.h"
#include "filesystems/Volumereaderutil.h"

namespace d2 {

// The part of a directory entry the tree keeps (WIN32_FIND_DATAW's name,
// attributes and size), and what the volume readers add.
struct FolderEntryData {
  std::u16string name;
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_DIRECTORY (0x10) marks a folder
  uint64_t size = 0;        // 0 for folders
  // A folder's cluster or file record (DirEntry::location); a mounted
  // volume gives none.
  uint64_t location = kNoFolderLocation;
  // Not kOk: the entry is named but its own record is damaged.
  ErrorCode error = kOk;
};

using FolderEntryVisitor = std::function<ErrorCode(const FolderEntryData& entry)>;

class clFolderEnumerator {
 public:
  virtual ~clFolderEnumerator() = default;
  // Hands every entry of the folder at accessPath (no trailing backslash:
  // "\\?\C:" is the root of C:) to visit, in the file system's order. kOk
  // once every entry was seen; a visit that answers an error ends the walk
  // with that error.
  virtual ErrorCode List(const std::u16string& accessPath, const FolderEntryVisitor& visit) = 0;
  // The entry at accessPath itself; 2 when it does not exist.
  virtual ErrorCode Find(const std::u16string& accessPath, FolderEntryData* entry) = 0;
  // A source that lists a folder by the location its entry carried, so a
  // deep folder costs no walk from the root and no path at all.
  virtual bool ListsByLocation() { return false; }
  virtual ErrorCode ListAt(uint64_t /*location*/, const FolderEntryVisitor& /*visit*/) { return kErrorNotAvailable; }
  // The root folder's location, kNoFolderLocation when unknown.
  virtual uint64_t RootLocation() { return kNoFolderLocation; }
};

// Over the read-only volume readers, listing by location. Access paths are
// accessRoot followed by "\name" per level; reader() is asked on every call
// and may answer null when the partition holds no readable FAT or NTFS
// volume (code 5).
std::unique_ptr<clFolderEnumerator> CreateVolumeFolderEnumerator(std::function<clVolumeReader*()> reader,
                                                                 std::u16string accessRoot);

// Over volumes mounted in this system, reached by "\\?\X:" or a volume
// device path. Null where the system mounts no Windows volumes (Linux).
std::unique_ptr<clFolderEnumerator> CreateMountedFolderEnumerator();

// A 32-bit program on 64-bit Windows sees the 32-bit system folder under
// the name System32; its real content is reached as "Sysnative".
struct SysnativeRule {
  bool active = false;
  std::u16string windowsFolder;  // C:\Windows, without a trailing backslash
};
// This process's rule (inactive on Linux and for 64-bit programs).
SysnativeRule PlatformSysnativeRule();

}  // namespace d2
