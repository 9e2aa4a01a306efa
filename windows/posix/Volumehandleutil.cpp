#include "windows/Volumehandleutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "devices/Systemfun.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

// Linux has no volume devices of its own kind; a drive given a path reads
// the file or block device there, which is how the tests stand in a volume
// or a snapshot.
class clPosixVolumeHandle : public clVolumeHandle {
 public:
  explicit clPosixVolumeHandle(int fd) : fd_(fd) {}
  // Only read from: a failing close loses nothing.
  ~clPosixVolumeHandle() override { ::close(fd_); }

  ErrorCode ReadAt(void* buffer, uint64_t offset, uint32_t bytes) override {
    auto* at = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
      const ssize_t n = ::pread(fd_, at, bytes, off_t(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrnoToErrorCode(errno);
      }
      if (n == 0) return kErrorSectorNotFound;
      at += n;
      offset += uint64_t(n);
      bytes -= uint32_t(n);
    }
    return kOk;
  }

 private:
  int fd_;
};

}  // namespace

std::u16string VolumeGuidName(const std::u16string&) { return {}; }
// No shell and no mounted Windows volumes here.
std::u16string ShellDriveName(char16_t) { return {}; }
std::u16string MountedVolumeLabel(const std::u16string&) { return {}; }

std::unique_ptr<clVolumeHandle> OpenVolumeHandle(const std::u16string& path, VolumeOpenKind, ErrorCode* error) {
  const std::string name = Utf16ToUtf8(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = ErrnoToErrorCode(errno);
    return nullptr;
  }
  std::unique_ptr<clVolumeHandle> handle(new (std::nothrow) clPosixVolumeHandle(fd));
  if (!handle) {
    ::close(fd);
    if (error != nullptr) *error = kErrorOutOfMemory;
    return nullptr;
  }
  if (error != nullptr) *error = kOk;
  return handle;
}

}  // namespace d2
