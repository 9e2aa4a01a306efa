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
const char* FsKindName(d2::FsKind kind);
void PrintSourceLayout(d2::clCustomDiskObject& disk);
void PrintTargetLayout(const d2::clCustomDiskCloneProcess& process);

}  // namespace d2cli
