// The platform services the portable core needs: clock, local time, random
// GUIDs, system error texts and plain file operations. Implemented in
// devices/posix/Systemfun.cpp and devices/win32/Systemfun.cpp.
// Paths are 8-bit UTF-8 text on every platform; the Windows side widens them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

// Milliseconds since an arbitrary start; wraps at 2^32 like GetTickCount.
uint32_t SystemTickCount();

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime LocalTimeNow();

// 16 bytes of a new random (version 4) GUID in the Windows byte layout:
// Data1..Data3 little-endian, then the 8 bytes of Data4.
void CreateGuid(uint8_t out[16]);

// The system's text for an error code in English (language 1033), with the
// line break that Windows puts at its end (CR LF). Empty when there is none.
std::u16string SystemErrorText(ErrorCode code);

// Maps a POSIX errno value to the nearest Windows error code (see the table
// in devices/posix/Systemfun.cpp). Only meaningful on POSIX systems; the
// Windows build answers the value unchanged.
ErrorCode ErrnoToErrorCode(int err);

// A file handle that is -1 when closed.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Creates or replaces a file for reading and writing, shared for reading
// and writing by others (archive attribute on Windows).
FileHandle FileCreateAlways(const std::string& path, ErrorCode* error = nullptr);
bool FileWrite(FileHandle file, const void* data, size_t bytes);
void FileClose(FileHandle file);

bool FileExists(const std::string& path);          // a file, not a folder
ErrorCode FileDelete(const std::string& path);     // a missing file is success
ErrorCode FolderCreateTree(const std::string& path);  // with missing parents; existing is fine
// One new folder; 183 (already exists) when something stands there.
ErrorCode FolderCreateNew(const std::string& path);
ErrorCode FolderRemove(const std::string& path);   // only when empty
// Writes a whole buffer to a file, creating its parent folder when missing.
ErrorCode FileWriteWhole(const std::string& path, const void* data, size_t bytes);

// The path separator of this platform's paths ('\\' on Windows, '/' elsewhere).
char PathSeparator();

}  // namespace d2
