#include "windows/Exclusionlistutil.h"

#include "devices/Textfun.h"

namespace d2 {

namespace {

// base and tail joined by exactly one backslash; empty when base is empty
// so that an unknown folder adds no entry.
std::u16string JoinPath(std::u16string_view base, std::u16string_view tail) {
  if (base.empty()) return {};
  while (!base.empty() && base.back() == u'\\') base.remove_suffix(1);
  std::u16string path(base);
  path += tail;
  return path;
}

std::u16string AsFolderEntry(std::u16string_view folder) {
  std::u16string entry(folder);
  if (!entry.empty() && entry.back() != u'\\') entry += u'\\';
  return entry;
}

bool HasLetter(std::u16string_view path, char16_t letter) {
  return letter != 0 && path.size() >= 2 && path[1] == u':' && UpperCase16(path[0]) == UpperCase16(letter);
}

}  // namespace

std::u16string RootFilterPath(char16_t driveLetter) {
  if (driveLetter == 0) return u"\\";
  return std::u16string{driveLetter, u':', u'\\'};
}

PathList BuildExclusionList(bool wholeDriveExcluded, char16_t driveLetter, const SystemFolders& system,
                            std::u16string_view resultFolder, const PathList& driveExclusions) {
  PathList list;
  if (wholeDriveExcluded) {
    list.Append(RootFilterPath(driveLetter));
    return list;
  }
  if (!system.windowsFolder.empty() && HasLetter(system.windowsFolder, driveLetter)) {
    // Files the running system holds open or rewrites during the copy.
    list.Append(JoinPath(system.systemFolder, u"\\config\\system.log"));
    list.Append(JoinPath(system.systemFolder, u"\\config\\software.log"));
    list.Append(JoinPath(system.windowsFolder, u"\\Prefetch\\"));
    list.Append(JoinPath(system.commonAppData, u"\\VARN\\Tmp\\"));
  }
  // The clone's own log grows while the partition is copied; it is left out
  // on whichever drive holds it, not only on the Windows drive.
  if (HasLetter(resultFolder, driveLetter)) list.Append(AsFolderEntry(resultFolder));
  for (size_t i = 0; i < driveExclusions.Count(); ++i) list.Append(driveExclusions.At(i));
  return list;
}

bool IsExcludedPath(const PathList& list, std::u16string_view filterPath) {
  return !filterPath.empty() && list.Find(filterPath) >= 0;
}

std::u16string FilterPathFromUserPath(std::u16string_view path) {
  std::u16string result(1, u'\\');
  for (char16_t c : path) {
    if (c == u'/' || c == u'\\') {
      if (result.back() != u'\\') result += u'\\';
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace d2
