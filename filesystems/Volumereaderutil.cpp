/*
 * Chooses the FAT or NTFS reader from the boot sector, and supplies path splitting and the default
 * "not supported" answers for readers that do not override them.
 */
#include "filesystems/Volumereaderutil.h"

namespace d2 {

std::unique_ptr<clVolumeReader> OpenVolumeReader(const PartitionReader& read, uint64_t partitionBytes) {
  // Calling an empty std::function would throw, and the boot sector read below needs 512 bytes.
  if (!read || partitionBytes < 512) return nullptr;
  uint8_t boot[512];
  if (read(boot, 0, sizeof boot) != kOk) return nullptr;
  switch (DetectFileSystem(boot, sizeof boot)) {
    case FsFat12:
    case FsFat16:
    case FsFat32:
      return OpenFatReader(read, partitionBytes);
    case FsNtfs:
      return OpenNtfsReader(read, partitionBytes);
    default:
      return nullptr;
  }
}

ErrorCode clVolumeReader::ReadFileAt(const std::u16string&, uint64_t, uint8_t*, uint32_t, uint32_t*) {
  return kErrorNotSupported;
}

ErrorCode clVolumeReader::VolumeFlags(uint16_t*) { return kErrorNotSupported; }

std::vector<std::u16string> SplitVolumePath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      // Skipping empty parts makes leading, doubled and trailing separators harmless:
      // "\Windows\\System32\" gives two names.
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace d2
