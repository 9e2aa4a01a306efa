/*
 * Finds the desktop folder and opens a path through the shell, with strings converted between the
 * program's UTF-8 and the UTF-16 that Windows takes.
 */
#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>

#include "text/Utf8util.h"
#include "windows/Logfileutil.h"

namespace d2 {

namespace {

std::string ToUtf8(const wchar_t* text) { return Utf16ToUtf8(std::u16string(text, text + wcslen(text))); }

std::wstring ToWide(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

// The all-users desktop, else the user's own.
std::string PlatformDesktopFolder() {
  // Each shell call fills path only on success, so the second is tried on failure alone; when both
  // fail the caller gets an empty string.
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, 0, path))) return ToUtf8(path);
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path))) return ToUtf8(path);
  return std::string();
}

bool PlatformShellOpen(const std::string& path) {
  const std::wstring wide = ToWide(path);
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
         32;
}

}  // namespace d2
