/*
 * Opens Windows devices by name and sends them control requests. Both open calls share one helper,
 * which adds the device prefix and tries again for reading only when the first attempt fails.
 * Requests pass through a wrapper that turns failures into error codes and limits the reported
 * byte count to the buffer size.
 */
#include "devices/win32/Devicehandleutil.h"

#include "devices/Winhelperfun.h"

namespace d2 {

namespace {

HANDLE OpenDevicePath(const std::u16string& name) {
  std::u16string full = u"\\\\.\\";
  full += name;
  const auto* path = reinterpret_cast<const wchar_t*>(full.c_str());
  HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  // Without administrator rights a disk may still be read.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

HANDLE OpenDevice(const std::string& name) { return OpenDevicePath(WinWidenUtf8(name)); }

HANDLE OpenDeviceW(const std::u16string& name) { return OpenDevicePath(name); }

bool CanOpenSystemVolume() {
  // A static initialiser runs once, even with several threads calling, so later changes in rights
  // go unnoticed.
  static const bool canOpen = [] {
    const char16_t letter = WindowsDriveLetter();
    if (letter == 0) return false;
    const std::u16string path = {u'\\', u'\\', u'.', u'\\', letter, u':'};
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }();
  return canOpen;
}

ErrorCode DeviceRequest(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                        DWORD* returned) {
  DWORD moved = 0;
  // Cleared before the first exit, so every failure reports zero bytes.
  if (returned) *returned = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return kErrorNoDevice;
  if (!DeviceIoControl(handle, code, const_cast<void*>(in), inLength, out, outLength, &moved, nullptr)) {
    const DWORD error = GetLastError();
    // A zero code would read as success to the caller, so it is replaced.
    return error != 0 ? error : kErrorNoDevice;
  }
  // A driver that claims more than the buffer holds is not believed.
  if (returned) *returned = moved > outLength ? outLength : moved;
  return kOk;
}

}  // namespace d2
