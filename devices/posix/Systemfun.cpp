// Linux platform services. Error codes are Windows numbers here too, so that
// a log written on Linux reads like one written on Windows.
#include "devices/Systemfun.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

namespace d2 {

uint32_t SystemTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

LocalTime LocalTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

namespace {

bool FillFromGetrandom(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool FillFromUrandom(uint8_t* out, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  return done == size;
}

}  // namespace

void CreateGuid(uint8_t out[16]) {
  // getrandom is missing on kernels before 3.17 and /dev may be absent in a
  // bare chroot; random_device is the last resort, never a fixed value.
  if (!FillFromGetrandom(out, 16) && !FillFromUrandom(out, 16)) {
    std::random_device device;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(device());
  }
  // Data3 is stored little-endian, so its version nibble is in byte 7.
  out[7] = static_cast<uint8_t>((out[7] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
}

namespace {

struct ErrorTextRow {
  ErrorCode code;
  const char16_t* text;
};

// The English texts Windows gives for the codes this program produces or
// meets, word for word, so that Linux logs match Windows logs.
constexpr ErrorTextRow kErrorTexts[] = {
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {17, u"The system cannot move the file to a different disk drive.\r\n"},
    {19, u"The media is write protected.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {23, u"Data error (cyclic redundancy check).\r\n"},
    {25, u"The drive cannot locate a specific area or track on the disk.\r\n"},
    {27, u"The drive cannot find the sector requested.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {121, u"The semaphore timeout period has expired.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {230, u"The pipe state is invalid.\r\n"},
    {1117, u"The request could not be performed because of an I/O device error.\r\n"},
    {1167, u"The device is not connected.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1450, u"Insufficient system resources exist to complete the requested service.\r\n"},
};

}  // namespace

std::u16string SystemErrorText(ErrorCode code) {
  for (const auto& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  return {};
}

namespace {

struct ErrnoRow {
  int err;
  ErrorCode code;
};

// errno -> the code Windows gives for the same situation.
constexpr ErrnoRow kErrnoCodes[] = {
    {0, kOk},
    {ENOENT, 2},
    // A path component that is not a folder, or a link loop, is a path that
    // cannot be followed: Windows says "path not found" for both.
    {ENOTDIR, 3},
    {ELOOP, 3},
    {EMFILE, 4},  // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},
    // Windows also answers "access denied" when a folder is opened as a file.
    {EACCES, 5},
    {EPERM, 5},
    {EISDIR, 5},
    {EBADF, 6},
    {EXDEV, 17},
    {EROFS, 19},
    // No medium, or a device node without a device behind it: the dock with
    // the drive pulled out, which Windows reports as "not ready".
    {ENXIO, 21},
    {ENODEV, 21},
    {ENOMEDIUM, 21},
    // A mounted or otherwise held device refuses O_EXCL: Windows' sharing
    // violation is the same situation.
    {EBUSY, 32},
    {ETXTBSY, 32},
    {ENOTSUP, 50},  // EOPNOTSUPP has the same value on Linux
    {EINVAL, 87},
    {EPIPE, 109},
    // A file larger than its file system allows (FAT32's 4 GiB) means the
    // target cannot take the bytes, which the clone reports as a full disk.
    {ENOSPC, 112},
    {EDQUOT, 112},
    {EFBIG, 112},
    {ETIMEDOUT, 121},  // what Windows answers for a timed-out disk command
    {ENOTEMPTY, 145},
    {EEXIST, 183},  // the code CreateDirectory gives
    {ENAMETOOLONG, 206},
    {EIO, 1117},
    {ECANCELED, 1223},
    // Kernel allocation failures; 1450 is also the code the program itself
    // uses for memory it cannot get (8 would read the same in a log but
    // would split one condition over two codes).
    {ENOMEM, 1450},
    // An unsupported ioctl is Windows' ERROR_INVALID_FUNCTION.
    {ENOTTY, 1},
    {ENOSYS, 1},
};

// Anything else is a failure Windows would not classify either; 31 keeps it
// apart from 1, which this program uses for inconsistent structures.
constexpr ErrorCode kUnmappedErrno = 31;

}  // namespace

ErrorCode ErrnoToErrorCode(int err) {
  for (const auto& row : kErrnoCodes) {
    if (row.err == err) return row.code;
  }
  return kUnmappedErrno;
}

namespace {

ErrorCode LastError() { return ErrnoToErrorCode(errno); }

bool WriteAll(int fd, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t written = write(fd, p, bytes);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;  // a write that makes no progress would loop forever
      return false;
    }
    p += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

}  // namespace

FileHandle FileCreateAlways(const std::string& path, ErrorCode* error) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
  // With O_CREAT only a missing folder can be "not found", which Windows
  // calls a missing path.
  if (error) *error = fd >= 0 ? kOk : errno == ENOENT ? kErrorPathNotFound : LastError();
  return fd < 0 ? kInvalidFile : static_cast<FileHandle>(fd);
}

bool FileWrite(FileHandle file, const void* data, size_t bytes) {
  if (file == kInvalidFile) return false;
  return WriteAll(static_cast<int>(file), data, bytes);
}

void FileClose(FileHandle file) {
  if (file != kInvalidFile) close(static_cast<int>(file));
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

ErrorCode FileDelete(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return kOk;
  return LastError();
}

ErrorCode FolderCreateTree(const std::string& path) {
  if (path.empty()) return kErrorPathNotFound;
  // Each prefix ending before a '/' is one level; the leading '/' of an
  // absolute path is the root, which always exists.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string level = path.substr(0, end);
    if (!level.empty() && level.back() != '/' && mkdir(level.c_str(), 0777) != 0) {
      if (errno != EEXIST) return LastError();
      if (!IsFolder(level)) return 183;  // a file stands where a folder should be
    }
    if (end == std::string::npos) break;
  }
  return kOk;
}

ErrorCode FolderCreateNew(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return kOk;
  return errno == EEXIST ? 183 : LastError();
}

ErrorCode FolderRemove(const std::string& path) { return rmdir(path.c_str()) == 0 ? kOk : LastError(); }

ErrorCode FileWriteWhole(const std::string& path, const void* data, size_t bytes) {
  if (path.empty()) return kErrorPathNotFound;
  const std::string parent = ParentOf(path);
  if (!parent.empty() && !IsFolder(parent)) {
    if (const ErrorCode error = FolderCreateTree(parent); error != kOk) return error;
  }
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0 && errno == EACCES && FileExists(path)) {
    // Windows resets a read-only attribute before replacing; the owner's
    // write bit is the same thing here.
    chmod(path.c_str(), 0644);
    fd = open(path.c_str(), flags, 0644);
  }
  if (fd < 0) return LastError();
  ErrorCode result = WriteAll(fd, data, bytes) ? kOk : LastError();
  if (close(fd) != 0 && result == kOk) result = LastError();
  return result;
}

char PathSeparator() { return '/'; }

}  // namespace d2
