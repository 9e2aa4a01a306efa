// Before a clone: which NTFS partitions of the source hold a stored Windows
// session (hibernation or a Fast Startup shutdown) or are marked dirty. A
// clone repacks clusters, so a session resumed on it would meet a volume
// laid out differently from what the resumed kernel believes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

class clFunDrive;
class clFunDriveList;

struct DriveSleepState {
  size_t number = 0;  // 1 = first partition of the table
  clFunDrive* drive = nullptr;
  bool hibernated = false;   // \hiberfil.sys starts with a session signature
  std::string signature;     // that signature, as stored
  bool hiberfileLeftOut = false;  // the filter keeps \hiberfil.sys out of the clone
  bool dirty = false;        // $VOLUME_INFORMATION marks the volume dirty
  // Not kOk: \hiberfil.sys exists but could not be read; nothing is known.
  ErrorCode hiberfileError = kOk;
  ErrorCode flagsError = kOk;
  // A hibernated volume whose \hiberfil.sys would be copied.
  bool Refused() const { return hibernated && !hiberfileLeftOut; }
};

// One entry per NTFS partition read from the disk itself; a live volume read
// through a snapshot (the running system) is not asked, nor a partition
// without a volume view.
std::vector<DriveSleepState> InspectSleepStates(const clFunDriveList& drives);

// \hiberfil.sys left out of the drive's clone through its filter tree, so
// the clone starts fresh. kOk also when the default rules already leave it out.
ErrorCode ExcludeHiberfile(clFunDrive& drive);

}  // namespace d2
