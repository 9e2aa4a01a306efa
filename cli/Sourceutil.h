// Choosing the source for a command, and the names the CLI prints.
#pragma once
#include <string>

#include "engine/Diskobjectutil.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {
class clCustomDiskCloneProcess;
}

namespace d2cli {

// Opens SOURCE read-only and builds its drive list; an exit status when
// refused (after saying why), 0 when selected.
int SelectSourceForCli(const std::string& path);

// Windows: a \\.\PhysicalDriveN source or target that the disk model lists
// is opened through the model, and the source's partitions are joined with
// their volumes so that they are read (and filtered) the way the desktop
// program reads them. Image files, unlisted drives and Linux: by path.
void UseDiskModel();
d2::ErrorCode AttachSourceVolumes(const std::string& path);

// Windows: when a partition of the source is a mounted volume, the snapshot
// service program is written out and the run reads shadow copies; without
// it (or when it cannot be written) partitions are read live. Finish ends
// and deletes the program. Linux and image files: nothing.
void PrepareSnapshots();
void FinishSnapshots();
// Windows: when the source is the running Windows 10+ system disk, the
// running system is armed to start its clone once in minimal safe mode
// (Restarter written, shell swapped, safe boot set) before the snapshots,
// and disarmed after the run whatever its outcome. Linux: nothing.
void ArmSystemClone(const std::string& sourcePath);
void DisarmSystemClone();
// Each NTFS partition of the source with a stored Windows session in
// \hiberfil.sys is refused (kExitRefused, after saying which and how to
// end the session) unless `force`, which leaves the file out of the clone;
// a dirty volume is a warning. `quietNotes` keeps warnings and notes back.
int CheckSleepStates(bool force, bool quietNotes);
// One line per NTFS partition: the session and the dirty flag, after the
// exclusions.
void PrintSleepStates();
const char* FsKindName(d2::FsKind kind);
void PrintSourceLayout(d2::clCustomDiskObject& disk);
void PrintTargetLayout(const d2::clCustomDiskCloneProcess& process);

}  // namespace d2cli
