// Windows platform services. Paths arrive as UTF-8 and are widened here;
// every failure is the GetLastError code as it is.
#include "devices/Systemfun.h"

#include <windows.h>
#include <rpc.h>

#include <cstring>

#include "devices/Winhelperfun.h"

namespace d2 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to Windows as it is");

namespace {

std::wstring Wide(const std::string& path) {
  const std::u16string wide = WinWidenUtf8(path);
  return std::wstring(wide.begin(), wide.end());
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Skips one path component and the separator after it.
size_t SkipComponent(const std::wstring& path, size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from < path.size() ? from + 1 : from;
}

// The length of the part of a path that names a volume or share and cannot
// be created: "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
size_t RootLength(const std::wstring& path) {
  auto driveAt = [&](size_t i) {
    if (i + 1 >= path.size() || path[i + 1] != L':') return i;
    return i + 2 < path.size() && IsSeparator(path[i + 2]) ? i + 3 : i + 2;
  };
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return SkipComponent(path, SkipComponent(path, 8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return driveAt(4);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return SkipComponent(path, SkipComponent(path, 2));
  }
  if (path.size() >= 2 && path[1] == L':') return driveAt(0);
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

ErrorCode CreateTree(const std::wstring& path) {
  if (path.empty()) return kErrorPathNotFound;
  for (size_t pos = RootLength(path); pos < path.size();) {
    size_t next = pos;
    while (next < path.size() && !IsSeparator(path[next])) ++next;
    if (next > pos) {
      const std::wstring level = path.substr(0, next);
      if (!CreateDirectoryW(level.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // Protected existing folders may answer "access denied" instead of
        // "already exists"; what counts is that the folder is there.
        if (!IsFolder(level)) return error == ERROR_ALREADY_EXISTS ? 183 : error;
      }
    }
    pos = next + 1;
  }
  return kOk;
}

bool WriteAll(HANDLE file, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);  // no progress would loop forever
      return false;
    }
    p += written;
    bytes -= written;
  }
  return true;
}

}  // namespace

uint32_t SystemTickCount() { return GetTickCount(); }

LocalTime LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.millisecond = now.wMilliseconds;
  return t;
}

void CreateGuid(uint8_t out[16]) {
  UUID id{};
  // RPC_S_UUID_LOCAL_ONLY still carries a usable random value; on any other
  // failure the nil GUID is answered rather than stack garbage.
  const RPC_STATUS status = UuidCreate(&id);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) id = UUID{};
  static_assert(sizeof(id) == 16, "a GUID is 16 bytes");
  std::memcpy(out, &id, 16);  // the in-memory GUID is the Windows byte layout
}

std::u16string SystemErrorText(ErrorCode code) { return SystemErrorTextIn(code, 1033); }

ErrorCode ErrnoToErrorCode(int err) { return static_cast<ErrorCode>(err); }

FileHandle FileCreateAlways(const std::string& path, ErrorCode* error) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (error) *error = file == INVALID_HANDLE_VALUE ? GetLastError() : kOk;
  return file == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(file);
}

bool FileWrite(FileHandle file, const void* data, size_t bytes) {
  if (file == kInvalidFile) return false;
  return WriteAll(reinterpret_cast<HANDLE>(file), data, bytes);
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

ErrorCode FileDelete(const std::string& path) {
  const std::wstring wide = Wide(path);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
  if (DeleteFileW(wide.c_str())) return kOk;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kOk : error;
}

ErrorCode FolderCreateTree(const std::string& path) { return CreateTree(Wide(path)); }

ErrorCode FolderCreateNew(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? kOk : ErrorCode(GetLastError());
}

ErrorCode FolderRemove(const std::string& path) { return RemoveDirectoryW(Wide(path).c_str()) ? kOk : GetLastError(); }

ErrorCode FileWriteWhole(const std::string& path, const void* data, size_t bytes) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return kErrorPathNotFound;
  size_t slash = wide.size();
  while (slash > 0 && !IsSeparator(wide[slash - 1])) --slash;
  if (slash > RootLength(wide)) {
    const std::wstring parent = wide.substr(0, slash - 1);
    if (!IsFolder(parent)) {
      if (const ErrorCode error = CreateTree(parent); error != kOk) return error;
    }
  }
  // CREATE_ALWAYS refuses to replace a hidden or system file.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  ErrorCode result = WriteAll(file, data, bytes) ? kOk : GetLastError();
  if (!CloseHandle(file) && result == kOk) result = GetLastError();
  return result;
}

char PathSeparator() { return '\\'; }

}  // namespace d2
