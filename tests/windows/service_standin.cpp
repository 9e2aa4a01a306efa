// Stands in for the service program in the deployment test: appends one
// line "pid=<id> exe=<file name> args=<arg>|<arg>..." in UTF-8 to the file
// named by D2_STANDIN_LOG, then waits to be ended. It ends itself after two
// minutes so that a test that died cannot leave it behind for good.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr DWORD kLifetimeMs = 120000;

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(size_t(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr) != size) return {};
  out.resize(size_t(size - 1));
  return out;
}

}  // namespace

int main() {
  wchar_t logPath[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"D2_STANDIN_LOG", logPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  wchar_t self[MAX_PATH] = {};
  const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (selfLength == 0 || selfLength >= MAX_PATH) return 2;
  const wchar_t* name = self;
  for (const wchar_t* p = self; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;

  std::string line = "pid=" + std::to_string(GetCurrentProcessId()) + " exe=" + Utf8(name) + " args=";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '|';
    line += Utf8(argv[i]);
  }
  LocalFree(argv);
  line += "\r\n";

  const HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool wrote = WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
  if (!CloseHandle(log) || !wrote) return 3;

  Sleep(kLifetimeMs);
  return 0;
}
