// Folder listings of mounted volumes through FindFirstFileW, and the
// Sysnative redirection rule of a 32-bit program on 64-bit Windows.
#include <windows.h>

#include <cwchar>
#include <new>
#include <string>

#include "devices/Winhelperfun.h"
#include "windows/Foldertreesourcefun.h"

namespace d2 {

namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The name is measured with a bound, so it need not be terminated within MAX_PATH. Directories
// keep the default size; for files the two halves are joined, so high 1 and low 512 give
// 4294967808.
FolderEntryData Data(const WIN32_FIND_DATAW& found) {
  FolderEntryData data;
  data.name.assign(found.cFileName, found.cFileName + wcsnlen(found.cFileName, MAX_PATH));
  data.attributes = found.dwFileAttributes;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    data.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return data;
}

class clMountedFolderEnumerator : public clFolderEnumerator {
 public:
  // The access path must come without a trailing backslash, since one is added with the wildcard.
  // The entries "." and ".." are handed to the visitor as well where Windows reports them.
  ErrorCode List(const std::u16string& accessPath, const FolderEntryVisitor& visit) override {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Wide(accessPath + u"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A root without a single entry matches nothing; it is empty, not missing.
      return error == ERROR_FILE_NOT_FOUND ? kOk : ErrorCode(error);
    }
    ErrorCode result = kOk;
    for (;;) {
      result = visit(Data(found));
      // Any answer but kOk from the visitor ends the listing and becomes the result; the break
      // still passes FindClose.
      if (result != kOk) break;
      if (!FindNextFileW(find, &found)) {
        const DWORD error = GetLastError();
        result = error == ERROR_NO_MORE_FILES ? kOk : ErrorCode(error);
        break;
      }
    }
    FindClose(find);
    return result;
  }

  // Looks up one entry by its full path. A path ending in a backslash fails, and entry is written
  // only on success.
  ErrorCode Find(const std::u16string& accessPath, FolderEntryData* entry) override {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Wide(accessPath).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return ErrorCode(GetLastError());
    FindClose(find);
    *entry = Data(found);
    return kOk;
  }
};

// IsWow64Process is looked up at run time; a system without it answers false.
bool IsWow64Process32() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  const auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

std::unique_ptr<clFolderEnumerator> CreateMountedFolderEnumerator() {
  return std::unique_ptr<clFolderEnumerator>(new (std::nothrow) clMountedFolderEnumerator());
}

SysnativeRule PlatformSysnativeRule() {
  SysnativeRule rule;
  rule.active = IsWow64Process32();
  if (rule.active) rule.windowsFolder = WindowsFolder();
  // The rule needs the Windows folder to compare paths with, so an empty answer switches it off.
  rule.active = rule.active && !rule.windowsFolder.empty();
  return rule;
}

}  // namespace d2
