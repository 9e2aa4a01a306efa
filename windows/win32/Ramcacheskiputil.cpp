/*
 * Opens the caching driver's device and sends it control records. The caller gets an object that
 * owns the handle, or null when the device cannot be opened.
 */
#include "windows/Ramcacheskiputil.h"

#include <windows.h>

#include <string>

namespace d2 {

namespace {

class clWinRamCacheDevice : public clRamCacheDevice {
 public:
  explicit clWinRamCacheDevice(HANDLE handle) : handle_(handle) {}
  ~clWinRamCacheDevice() override { CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  clWinRamCacheDevice(const clWinRamCacheDevice&) = delete;
  clWinRamCacheDevice& operator=(const clWinRamCacheDevice&) = delete;

  ErrorCode Send(const RamCacheRecord& record) override {
    // DeviceIoControl takes a non-const input pointer, so it gets a copy.
    RamCacheRecord in = record;
    DWORD returned = 0;
    if (DeviceIoControl(handle_, kRamCacheControlCode, in.data(), DWORD(in.size()), nullptr, 0, &returned,
                        nullptr))
      return 0;
    const DWORD error = GetLastError();
    // An error code of 0 is turned into 1, because 0 means success to the caller.
    return error != 0 ? ErrorCode(error) : 1;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<clRamCacheDevice> OpenRamCacheDevice() {
  std::string name = "\\\\.\\";
  name += kRamCacheDeviceName;
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto device = std::unique_ptr<clRamCacheDevice>(new (std::nothrow) clWinRamCacheDevice(handle));
  // The handle has no owner until the object exists, so it is closed here.
  if (!device) CloseHandle(handle);
  return device;
}

}  // namespace d2
