// Windows device handles: how the device layer and the command families
// open disks, volumes and SCSI ports, and the raw-access check they share.
// Windows builds only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

// "\\.\" + name, read-write with shared read and write, falling back to
// read-only with shared read; INVALID_HANDLE_VALUE when both fail.
HANDLE OpenDevice(const std::string& name);
HANDLE OpenDeviceW(const std::u16string& name);

// Owns a device handle; closed on destruction.
class clDeviceHandle {
 public:
  explicit clDeviceHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  clDeviceHandle(const clDeviceHandle&) = delete;
  clDeviceHandle& operator=(const clDeviceHandle&) = delete;
  ~clDeviceHandle() {
    if (Valid()) CloseHandle(handle_);
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Whether the process may open the Windows directory's volume for reading
// and writing; computed once and kept. Without it no command interface gets
// a handle.
bool CanOpenSystemVolume();

// One DeviceIoControl: the Windows error or 0 (2 for an invalid handle, 2
// when Windows reports failure without a code); *returned gets the bytes
// that came back.
ErrorCode DeviceRequest(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                        DWORD* returned = nullptr);

}  // namespace d2
