// A read handle on a mounted volume, a snapshot of one, or (on Linux) any
// file holding one partition's bytes. A drive with such a handle reads its
// partition through it instead of through the source disk.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

class clVolumeHandle {
 public:
  virtual ~clVolumeHandle() = default;
  // Reads exactly `bytes` at `offset` within the volume.
  virtual ErrorCode ReadAt(void* buffer, uint64_t offset, uint32_t bytes) = 0;
};

enum class VolumeOpenKind {
  // A snapshot device or a volume device path: read access, shared read.
  Path,
  // "\\.\X:": the device layer's volume open (read-write shared, else
  // read-only shared read).
  Letter,
};

// The volume GUID path ("\\?\Volume{...}\") of a mount point or volume
// path ending in a backslash; empty when the system gives none.
std::u16string VolumeGuidName(const std::u16string& rootPath);

// The shell's name of a drive letter's root ("Local Disk (C:)"); empty
// when the shell gives none.
std::u16string ShellDriveName(char16_t letter);
// The label of the volume mounted at a root path or volume GUID path
// ending in a backslash, at most 100 characters; empty when it has none.
std::u16string MountedVolumeLabel(const std::u16string& rootPath);

std::unique_ptr<clVolumeHandle> OpenVolumeHandle(const std::u16string& path, VolumeOpenKind kind, ErrorCode* error);

}  // namespace d2
