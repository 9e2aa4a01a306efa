// Positioned file transfers of the image file on Windows.
#include <windows.h>

#include "filesystems/Filediskobjectutil.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

// Splits the 64-bit offset into the two halves that OVERLAPPED carries: 0x123456789 becomes Offset
// 0x23456789 and OffsetHigh 1.
OVERLAPPED Position(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

// The fallback keeps a failed call from being reported with code 0 when the system has set no
// error.
ErrorCode LastError(ErrorCode fallback) {
  const DWORD e = GetLastError();
  return e != 0 ? ErrorCode(e) : fallback;
}

}  // namespace

ErrorCode ImageFileWriteAt(FileHandle file, uint64_t offset, const void* data, uint32_t bytes) {
  if (file == kInvalidFile) return kErrorNoDevice;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < bytes) {
    // Built anew in each round, because the position moves on with done. After a partial write of
    // 1000 bytes the next one starts at offset + 1000.
    OVERLAPPED at = Position(offset + done);
    DWORD moved = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), p + done, bytes - done, &moved, &at))
      return LastError(kErrorIoDevice);
    if (moved == 0) return kErrorDiskFull;
    done += moved;
  }
  return kOk;
}

ErrorCode ImageFileReadAt(FileHandle file, uint64_t offset, void* data, uint32_t bytes) {
  if (file == kInvalidFile) return kErrorNoDevice;
  auto* p = static_cast<uint8_t*>(data);
  uint32_t done = 0;
  while (done < bytes) {
    OVERLAPPED at = Position(offset + done);
    DWORD moved = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), p + done, bytes - done, &moved, &at)) {
      // A read that starts at or past the end fails with this code instead of moving 0 bytes; both
      // forms give the caller the same error.
      if (GetLastError() == ERROR_HANDLE_EOF) return kErrorInvalidData;
      return LastError(kErrorIoDevice);
    }
    if (moved == 0) return kErrorInvalidData;  // the file ends early
    done += moved;
  }
  return kOk;
}

FileHandle ImageFileOpenRead(const std::string& path, ErrorCode* error) {
  const std::u16string wide16 = Utf8ToUtf16(path);
  // wchar_t is 16 bits wide on Windows, so each UTF-16 unit is copied unchanged and surrogate
  // pairs stay intact.
  const std::wstring wide(wide16.begin(), wide16.end());
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (error != nullptr) *error = h == INVALID_HANDLE_VALUE ? LastError(kErrorNoDevice) : kOk;
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

// Writes to bytes on success alone; after an error the caller's value is as it was.
ErrorCode ImageFileSize(FileHandle file, uint64_t* bytes) {
  if (file == kInvalidFile) return kErrorNoDevice;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) return LastError(kErrorIoDevice);
  *bytes = uint64_t(size.QuadPart);
  return kOk;
}

}  // namespace d2
