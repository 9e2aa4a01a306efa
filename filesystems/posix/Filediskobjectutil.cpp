// Positioned file transfers of the image file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesystems/Filediskobjectutil.h"

namespace d2 {

// Repeats pwrite until every byte is out, since one call may write fewer than asked. The position
// is an argument, so the descriptor's own file offset stays as it is.
ErrorCode ImageFileWriteAt(FileHandle file, uint64_t offset, const void* data, uint32_t bytes) {
  if (file == kInvalidFile) return kErrorNoDevice;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < bytes) {
    const ssize_t n = pwrite(int(file), p + done, bytes - done, off_t(offset + done));
    // A signal came before anything moved; done is unchanged, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoToErrorCode(errno);
    if (n == 0) return kErrorDiskFull;
    done += uint32_t(n);
  }
  return kOk;
}

ErrorCode ImageFileReadAt(FileHandle file, uint64_t offset, void* data, uint32_t bytes) {
  if (file == kInvalidFile) return kErrorNoDevice;
  auto* p = static_cast<uint8_t*>(data);
  uint32_t done = 0;
  while (done < bytes) {
    // A short read goes on where it stopped: with 4096 bytes wanted and 1000 read, the next call
    // asks for 3096 at offset + 1000.
    const ssize_t n = pread(int(file), p + done, bytes - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoToErrorCode(errno);
    if (n == 0) return kErrorInvalidData;  // the file ends early
    done += uint32_t(n);
  }
  return kOk;
}

FileHandle ImageFileOpenRead(const std::string& path, ErrorCode* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is read at once, before another call can change it.
  if (error != nullptr) *error = fd >= 0 ? kOk : ErrnoToErrorCode(errno);
  return fd < 0 ? kInvalidFile : FileHandle(fd);
}

ErrorCode ImageFileSize(FileHandle file, uint64_t* bytes) {
  struct stat info {};
  if (file == kInvalidFile) return kErrorNoDevice;
  if (fstat(int(file), &info) != 0) return ErrnoToErrorCode(errno);
  *bytes = uint64_t(info.st_size);
  return kOk;
}

}  // namespace d2
