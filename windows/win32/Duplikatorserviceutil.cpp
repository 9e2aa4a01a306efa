// The Windows side of service deployment: thin calls, every answer passed on.
#include "windows/Duplikatorserviceutil.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <new>

#include "devices/Systemfun.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"

namespace d2 {

namespace {

// How long a terminated service program may take to be gone before its
// file is replaced anyway (the replacement then reports the error).
constexpr DWORD kTerminateWaitMs = 5000;

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied one to one and surrogate
// pairs stay whole.
std::wstring Wide(const std::string& text) {
  const std::u16string wide = WinWidenUtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

class clWinDeployHost : public clDeployHost {
 public:
  // The folder comes back without a trailing backslash, ready for a caller to append one and a
  // name; an empty string means the shell did not know the folder.
  std::string CommonAppDataFolder() override {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    std::u16string folder(reinterpret_cast<const char16_t*>(path));
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    return WinNarrowToUtf8(folder);
  }

  // An existing path counts as success, so deployment can be repeated over an earlier one.
  ErrorCode CreateFolder(const std::string& path) override {
    const ErrorCode error = FolderCreateNew(path);
    return error == ERROR_ALREADY_EXISTS ? kOk : error;
  }

  bool FileExists(const std::string& path) override { return d2::FileExists(path); }
  ErrorCode RemoveFile(const std::string& path) override { return FileDelete(path); }

  // The bytes are not copied: they point into the program's own loaded image, stay valid as long
  // as it runs and must not be freed. MAKEINTRESOURCEW keeps 16 bits, so id must be at most 65535.
  // On failure bytes stays empty.
  ErrorCode ReadResource(const char* type, uint32_t id, ResourceBytes& bytes) override {
    bytes = {};
    const std::wstring typeName = Wide(type);
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), typeName.c_str());
    if (!found) return GetLastError();
    const HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return GetLastError();
    bytes.data = static_cast<const uint8_t*>(data);
    bytes.size = SizeofResource(nullptr, found);
    return kOk;
  }

  ErrorCode WriteWholeFile(const std::string& path, const void* data, size_t size) override {
    return FileWriteWhole(path, data, size);
  }

  // Fills the list with process ids and bare program file names, without folders. It is a
  // snapshot, so a process listed here may be gone by the time its id is used.
  ErrorCode ListProcesses(std::vector<RunningProcess>& processes) override {
    processes.clear();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return GetLastError();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure size is set beforehand.
    entry.dwSize = sizeof(entry);
    ErrorCode result = kOk;
    BOOL more = Process32FirstW(snapshot, &entry);
    while (more) {
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      processes.push_back({uint32_t(entry.th32ProcessID), std::u16string(reinterpret_cast<const char16_t*>(entry.szExeFile))});
      more = Process32NextW(snapshot, &entry);
    }
    // The loop ends on the first failing call, and its error is read before CloseHandle can change
    // it. ERROR_NO_MORE_FILES is the normal end; an error of 0 becomes 1 so that the failure is
    // not taken for success.
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) result = error != 0 ? error : 1;
    CloseHandle(snapshot);
    return result;
  }

  ErrorCode TerminateProcessById(uint32_t id, uint32_t exitCode) override {
    // SYNCHRONIZE lets us wait until the program file is free again.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    // Access may be granted for terminating but not for waiting; the process is then still ended.
    if (!process) process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (!process) return GetLastError();
    ErrorCode result = TerminateProcess(process, exitCode) ? kOk : ErrorCode(GetLastError());
    // TerminateProcess returns before the process is gone. The wait's answer is ignored: after a
    // timeout, or at once with a handle lacking SYNCHRONIZE, the result is still kOk.
    if (result == kOk) WaitForSingleObject(process, kTerminateWaitMs);
    CloseHandle(process);
    return result;
  }

  ErrorCode ShellOpenHidden(const std::string& path, const std::string& parameters) override {
    const std::wstring file = Wide(path);
    const std::wstring arguments = Wide(parameters);
    const HINSTANCE answer = ShellExecuteW(nullptr, L"open", file.c_str(), arguments.c_str(), nullptr, SW_HIDE);
    // Values above 32 mean success; smaller ones are the old error numbers.
    const INT_PTR code = reinterpret_cast<INT_PTR>(answer);
    // An answer of 33 gives kOk, 2 is returned as error 2 (file not found), and 0, which would
    // read as success, becomes ERROR_NOT_ENOUGH_MEMORY. Success means only that the program was
    // launched, not that it has finished.
    return code > 32 ? kOk : ErrorCode(code == 0 ? ERROR_NOT_ENOUGH_MEMORY : code);
  }

  bool IsWindowsPE() override { return d2::IsWindowsPE(); }
  bool Is64BitWindows() override { return d2::Is64BitWindows(WindowsArchitectureCode()); }
};

}  // namespace

// Null when memory runs out; the caller must check.
std::unique_ptr<clDeployHost> CreateSystemDeployHost() {
  return std::unique_ptr<clDeployHost>(new (std::nothrow) clWinDeployHost());
}

}  // namespace d2
