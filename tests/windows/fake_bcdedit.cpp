// A stand-in bcdedit.exe for the tests: appends its whole command line
// (UTF-8, one line) to the file named by D2_FAKE_BCDEDIT_LOG and exits with
// D2_FAKE_BCDEDIT_EXIT (0 when unset). It never touches a boot store.
// Without a log to write it exits 1, so nothing passes unrecorded.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "devices/Winhelperfun.h"

int wmain() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"D2_FAKE_BCDEDIT_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const wchar_t* line = GetCommandLineW();
  std::string text = d2::WinNarrowToUtf8(std::u16string(reinterpret_cast<const char16_t*>(line)));
  text += "\r\n";
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool wrote = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  if (!CloseHandle(file) || !wrote) return 1;
  wchar_t exitText[16] = {};
  const DWORD exitLength = GetEnvironmentVariableW(L"D2_FAKE_BCDEDIT_EXIT", exitText, 16);
  return exitLength == 0 || exitLength >= 16 ? 0 : int(std::wcstol(exitText, nullptr, 10));
}
