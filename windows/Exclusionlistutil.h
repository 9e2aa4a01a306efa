// The per-partition exclusion list the FAT and NTFS folder-level engines
// consult for every entry they copy, and the engines' check against it.
#pragma once
#include <string>
#include <string_view>

#include "devices/Pathlistutil.h"

namespace d2 {

// Folders of the running system that the list needs; empty texts where a
// folder is unknown (and on Linux, where none of them exist).
struct SystemFolders {
  std::u16string systemFolder;   // C:\Windows\System32
  std::u16string windowsFolder;  // C:\Windows; its first character is the Windows letter
  std::u16string commonAppData;  // C:\ProgramData
};

// The root's filter path: "X:\" for a lettered drive, "\" without a letter
// (driveLetter 0).
std::u16string RootFilterPath(char16_t driveLetter);

// The engines' list for one partition. A wholly excluded drive gives its root
// path alone. Otherwise the Windows letter's drive starts with the system's
// own busy files and folders, the drive that holds resultFolder (a lettered
// path) gets that folder, and the drive's own exclusion list follows.
PathList BuildExclusionList(bool wholeDriveExcluded, char16_t driveLetter, const SystemFolders& system,
                            std::u16string_view resultFolder, const PathList& driveExclusions);

// True when an entry of the list equals the entry's full filter path
// (case-insensitive; a folder's path ends with a backslash). The caller
// leaves out what lies below an excluded folder by not descending.
bool IsExcludedPath(const PathList& list, std::u16string_view filterPath);

// A path typed for a drive without a letter ("Users/Ann/", "/pagefile.sys")
// in filter-path form: backslashes, exactly one leading backslash, runs of
// separators collapsed, and a trailing separator kept since it marks a
// folder. An empty path is the root, "\".
std::u16string FilterPathFromUserPath(std::u16string_view path);

}  // namespace d2
