// Windows-only helpers. Functions that older systems lack are looked up by
// name, so the program still starts there and only the helper fails.
#include "devices/Winhelperfun.h"

#include <windows.h>
#include <shlobj.h>

#include "devices/Systemfun.h"
#include "devices/Versionfun.h"

namespace d2 {

namespace {

// Windows wide characters have 16 bits, so only the pointer type changes. The result points into
// the string and dies with it.
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Finds a function in a module the process has already loaded; GetModuleHandleW neither loads it
// nor takes a reference. A missing module or name gives null, so callers test the result before
// calling it.
template <typename Function>
Function Resolve(const wchar_t* module, const char* name) {
  const HMODULE handle = GetModuleHandleW(module);
  if (!handle) return nullptr;
  // Through void(*)() so that the compiler accepts the cast to the real type.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

// LocalMachine64 shares HKEY_LOCAL_MACHINE with the plain machine root. The difference lies in
// RootView, whose flag has to be added to the access mask of each open.
HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
REGSAM RootView(RegistryRoot root) { return root == RegistryRoot::LocalMachine64 ? KEY_WOW64_64KEY : 0; }

// Fills the numbers in three steps: GetVersionEx for the platform, product type and first version,
// ntdll for the version on NT systems, then the processor architecture. A step whose function is
// absent leaves what the earlier ones stored.
WindowsVersionNumbers ReadVersion() {
  WindowsVersionNumbers numbers;
  using GetVersionExWFn = BOOL(WINAPI*)(OSVERSIONINFOW*);
  if (const auto getVersionEx = Resolve<GetVersionExWFn>(L"kernel32.dll", "GetVersionExW")) {
    OSVERSIONINFOEXW info{};
    // The call reads this size to learn which of the two structures it was given, so it must be
    // set before each attempt.
    info.dwOSVersionInfoSize = sizeof(info);
    bool known = getVersionEx(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
    if (!known) {
      // Systems before NT 4 SP6 only know the short structure.
      info = OSVERSIONINFOEXW{};
      // With the short structure wProductType is not written and stays 0 from the reset above.
      info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      known = getVersionEx(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
    }
    if (known) {
      numbers.ntFamily = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
      numbers.major = info.dwMajorVersion;
      numbers.minor = info.dwMinorVersion;
      // Windows 95 and its successors keep the major and minor version in the high word, so only
      // the low word is the build.
      numbers.build = info.dwBuildNumber & 0xFFFF;
      numbers.productType = info.wProductType;
    }
  }
  // GetVersionEx reports 6.2 to programs without a manifest naming newer
  // systems; ntdll answers the truth.
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  if (numbers.ntFamily) {
    if (const auto rtl = Resolve<RtlGetNtVersionNumbersFn>(L"ntdll.dll", "RtlGetNtVersionNumbers")) {
      DWORD major = 0, minor = 0, build = 0;
      rtl(&major, &minor, &build);
      numbers.major = major;
      numbers.minor = minor;
      numbers.build = build & 0xFFFF;  // the high bits flag checked and free builds
    }
  }
  SYSTEM_INFO system{};
  using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  if (const auto native = Resolve<GetNativeSystemInfoFn>(L"kernel32.dll", "GetNativeSystemInfo")) {
    native(&system);  // a 32-bit process on 64-bit Windows must see the real processor
  } else {
    GetSystemInfo(&system);
  }
  numbers.processorArchitecture = system.wProcessorArchitecture;
  return numbers;
}

// True for a 32-bit process on 64-bit Windows. A system without IsWow64Process has no such layer,
// so a failed lookup also answers false.
bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
  const auto isWow64 = Resolve<IsWow64ProcessFn>(L"kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// Returns the system's text for a code in one language, or an empty string when there is none.
// With ALLOCATE_BUFFER the function stores a pointer to its own memory in text, hence the odd
// cast, and that memory must go back through LocalFree. IGNORE_INSERTS leaves placeholders such as
// %1 in the text, because no arguments are supplied for them.
std::u16string FormatSystemMessage(ErrorCode code, DWORD language) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (length > 0 && text) result = FromWide(text, length);
  if (text) LocalFree(text);
  return result;
}

constexpr const wchar_t* kPrivileges[] = {
    L"SeShutdownPrivilege",
    L"SeBackupPrivilege",
    L"SeRestorePrivilege",
    L"SeSystemtimePrivilege",
    L"SeAssignPrimaryTokenPrivilege",
    L"SeAuditPrivilege",
    L"SeChangeNotifyPrivilege",
    L"SeCreatePagefilePrivilege",
    L"SeCreatePermanentPrivilege",
    L"SeCreateTokenPrivilege",
    L"SeDebugPrivilege",
    L"SeEnableDelegationPrivilege",
    L"SeImpersonatePrivilege",
    L"SeIncreaseBasePriorityPrivilege",
    L"SeIncreaseQuotaPrivilege",
    L"SeLoadDriverPrivilege",
    L"SeLockMemoryPrivilege",
    L"SeMachineAccountPrivilege",
    L"SeManageVolumePrivilege",
    L"SeProfileSingleProcessPrivilege",
    L"SeRemoteShutdownPrivilege",
    L"SeSecurityPrivilege",
    L"SeSyncAgentPrivilege",
    L"SeSystemEnvironmentPrivilege",
    L"SeSystemProfilePrivilege",
    L"SeTakeOwnershipPrivilege",
    L"SeTcbPrivilege",
    L"SeUndockPrivilege",
    L"SeUnsolicitedInputPrivilege",
};

}  // namespace

// Converts in two passes: the first call only counts the units, the second fills a string of that
// size. The length is passed explicitly, so no terminator is counted and embedded zeros survive.
// Empty input returns early because the API treats a length of 0 as an error.
std::u16string WinWidenUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::u16string wide(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(wide.data()),
                      length);
  return wide;
}

// The reverse of WinWidenUtf8, with the same two passes. Lengths differ between the forms: a
// surrogate pair is 2 units here and 4 bytes in UTF-8.
std::string WinNarrowToUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, W(text), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W(text), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// The version is read at the first call and kept for the life of the process; later calls return
// the same object.
const WindowsVersionNumbers& WindowsVersion() {
  static const WindowsVersionNumbers numbers = ReadVersion();
  return numbers;
}

uint32_t WindowsVersionCode() {
  const WindowsVersionNumbers& v = WindowsVersion();
  return VersionCode(v.ntFamily, v.major, v.minor, v.build, v.productType);
}

uint32_t WindowsArchitectureCode() { return ArchitectureCode(WindowsVersion().processorArchitecture); }

// The MiniNT key exists while Windows PE is running, so being able to open it is the whole test.
// Any failure to open it, including denied access, answers false.
bool IsWindowsPE() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Tries each listed privilege on the process token. The result is kOk once the token opens, even
// if nothing could be enabled, so a caller that depends on the outcome must look at the count. The
// count is cleared first and therefore reads 0 when opening the token fails.
ErrorCode EnableAllPrivileges(uint32_t* enabledCount) {
  if (enabledCount) *enabledCount = 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return GetLastError();
  uint32_t enabled = 0;
  for (const wchar_t* name : kPrivileges) {
    // One privilege per call, so that GetLastError speaks for this name alone and the count stays
    // exact.
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid)) continue;  // unknown to this system
    // Success with ERROR_NOT_ALL_ASSIGNED means the token lacks it.
    if (AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS) {
      ++enabled;
    }
  }
  CloseHandle(token);
  if (enabledCount) *enabledCount = enabled;
  return kOk;
}

std::u16string SpecialFolderW(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  return FromWide(path, wcslen(path));
}

std::string SpecialFolder(int csidl) { return WinNarrowToUtf8(SpecialFolderW(csidl)); }

std::u16string WindowsFolder() {
  // The system's folder, not a terminal-server user's private copy.
  wchar_t path[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(path, MAX_PATH);
  // If the buffer is too small, the call returns the size it needs instead of the length copied,
  // so a value of MAX_PATH or more means path holds no usable result.
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string folder = FromWide(path, length);
  // Only a root folder ends in a backslash; without it callers can append "\\name" in either case.
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

// Returns the letter in upper case, or 0 when the folder is unknown or does not begin with a
// letter and colon. For "c:\windows" the letter is 99, and 99 - 32 = 67 is 'C'.
char16_t WindowsDriveLetter() {
  const std::u16string folder = WindowsFolder();
  if (folder.size() < 2 || folder[1] != u':') return 0;
  const char16_t letter = folder[0];
  return letter >= u'a' && letter <= u'z' ? static_cast<char16_t>(letter - 32) : letter;
}

// In a 32-bit process on 64-bit Windows, System32 is redirected to the 32-bit folder. Sysnative is
// the alias that reaches the native one, but it exists only for 32-bit processes, so such a path
// means nothing to a 64-bit program.
std::u16string SystemToolsFolder() {
  if (IsWow64()) {
    const std::u16string windows = WindowsFolder();
    return windows.empty() ? windows : windows + u"\\Sysnative";
  }
  wchar_t path[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return FromWide(path, length);
}

ErrorCode RegistryReadString(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                             std::u16string& value) {
  // Cleared before anything can fail, so an error leaves the value empty rather than stale.
  value.clear();
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExW(RootKey(root), W(key), 0, KEY_QUERY_VALUE | RootView(root), &handle);
  if (status != ERROR_SUCCESS) return static_cast<ErrorCode>(status);
  std::wstring buffer;
  // The value may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, bytes = 0;
    status = RegQueryValueExW(handle, W(name), nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) break;
    // Other types are refused. REG_EXPAND_SZ text is returned as stored, with names such as
    // %SystemRoot% still unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      status = ERROR_UNSUPPORTED_TYPE;
      break;
    }
    // The extra unit covers an odd byte count: 7 bytes give 7 / 2 + 1 = 4 units, or 8 bytes, so
    // the read of 7 still fits.
    buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    status = RegQueryValueExW(handle, W(name), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    // The value grew after it was measured, so it is measured again. If that happens on all four
    // attempts, ERROR_MORE_DATA is returned and the value stays empty.
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_SUCCESS) {
      // Stored strings need not end with a 0, or may end with several.
      size_t length = bytes / sizeof(wchar_t);
      while (length > 0 && buffer[length - 1] == L'\0') --length;
      value = FromWide(buffer.data(), length);
    }
    break;
  }
  RegCloseKey(handle);
  return static_cast<ErrorCode>(status);
}

// The conversion also runs after a failure; the wide string is empty then, so the value is
// cleared.
ErrorCode RegistryReadString8(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                              std::string& value) {
  std::u16string wide;
  const ErrorCode error = RegistryReadString(root, key, name, wide);
  value = WinNarrowToUtf8(wide);
  return error;
}

// Creates the key, with any missing parents, if it does not exist yet.
ErrorCode RegistryWriteString(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                              const std::u16string& value) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExW(RootKey(root), W(key), 0, nullptr, 0, KEY_SET_VALUE | RootView(root), nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<ErrorCode>(status);
  // The stored size counts bytes and includes the terminator: "ab" takes (2 + 1) * 2 = 6.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  status = RegSetValueExW(handle, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  RegCloseKey(handle);
  return static_cast<ErrorCode>(status);
}

ErrorCode RegistryDeleteValue(RegistryRoot root, const std::u16string& key, const std::u16string& name) {
  // A 32-bit process sees the redirected copy of some keys by default; the
  // value must go from the native one as well.
  ErrorCode result = kOk;
  // Both views are visited whatever root was given. Where they lead to the same key, the second
  // pass finds the value already gone.
  for (const REGSAM view : {static_cast<REGSAM>(KEY_WOW64_64KEY), static_cast<REGSAM>(0)}) {
    HKEY handle = nullptr;
    LONG status = RegOpenKeyExW(RootKey(root), W(key), 0, KEY_SET_VALUE | view, &handle);
    if (status == ERROR_SUCCESS) {
      status = RegDeleteValueW(handle, W(name));
      RegCloseKey(handle);
    }
    // A missing key or value counts as deleted. The first real error is kept for the result, but
    // the other view is still tried.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && result == kOk) {
      result = static_cast<ErrorCode>(status);
    }
  }
  return result;
}

// Writes a BINRES resource of the module to a file; a null module means the program itself. The
// locked bytes belong to the loaded module, so there is nothing to free afterwards.
ErrorCode ExtractResource(const std::string& targetPath, uint32_t id, void* module) {
  const HMODULE source = static_cast<HMODULE>(module);
  const HRSRC found = FindResourceW(source, MAKEINTRESOURCEW(id), L"BINRES");
  if (!found) return GetLastError();
  const HGLOBAL loaded = LoadResource(source, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return GetLastError();
  return FileWriteWhole(targetPath, bytes, SizeofResource(source, found));
}

// Tries the requested language, then US English (1033), then the system's default interface
// language, skipping a language already tried. The result is empty when none of them has a text
// for the code.
std::u16string SystemErrorTextIn(ErrorCode code, uint16_t language) {
  std::u16string text = FormatSystemMessage(code, language);
  if (text.empty() && language != 1033) text = FormatSystemMessage(code, 1033);
  if (text.empty()) {
    const LANGID fallback = GetSystemDefaultUILanguage();
    if (fallback != language && fallback != 1033) text = FormatSystemMessage(code, fallback);
  }
  return text;
}

}  // namespace d2
