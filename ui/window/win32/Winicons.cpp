// The shell's small system icons for tree views: the shared image list and
// the index of a path's icon in it, and the places the fallbacks take.
#include <windows.h>
#include <shellapi.h>

#include "ui/window/win32/Wininternal.h"

namespace d2::win {

namespace {

// The shell parses display names: "\\?\C:\x" is asked as "C:\x" while it
// fits a plain path; longer ones and volume paths stay as they are.
std::u16string ShellName(const std::u16string& path) {
  const bool prefixed = path.size() >= 6 && path.compare(0, 4, u"\\\\?\\") == 0 && path[5] == u':';
  if (!prefixed || path.size() - 4 >= MAX_PATH) return path;
  std::u16string plain = path.substr(4);
  if (plain.size() == 2) plain += u'\\';  // "\\?\C:" is the drive's root
  return plain;
}

}  // namespace

HIMAGELIST SystemSmallImages() {
  // Any name does: the list is the system's, the same for every file.
  SHFILEINFOW info{};
  const DWORD_PTR list = SHGetFileInfoW(L"file", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                                        SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
  return reinterpret_cast<HIMAGELIST>(list);
}

int SmallIconIndex(const std::u16string& path) {
  if (path.empty()) return -1;
  const std::u16string name = ShellName(path);
  SHFILEINFOW info{};
  if (SHGetFileInfoW(Wide(name), 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON) == 0) return -1;
  return info.iIcon >= 0 ? info.iIcon : -1;
}

std::vector<std::u16string> FixedDriveRoots() {
  std::vector<std::u16string> roots;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (DWORD(1) << i)) == 0) continue;
    const std::u16string root = std::u16string(1, char16_t(u'A' + i)) + u":\\";
    if (GetDriveTypeW(Wide(root)) == DRIVE_FIXED) roots.push_back(root);
  }
  return roots;
}

std::u16string WindowsFolderPath() {
  // The system's folder, not a terminal-server user's private copy.
  wchar_t path[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string folder(reinterpret_cast<const char16_t*>(path), length);
  if (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  return folder;
}

}  // namespace d2::win
