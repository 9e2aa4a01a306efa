/*
 * Opens volumes, snapshots and files for reading at any offset and asks Windows for volume names
 * and labels. OpenVolumeHandle picks the way to open by kind and wraps the handle in an object
 * that closes it. The name functions answer with an empty string when Windows has none to give.
 */
#include "windows/Volumehandleutil.h"

#include <windows.h>
#include <shellapi.h>
#include <winioctl.h>

#include <iterator>
#include <new>

#include "devices/win32/Devicehandleutil.h"

namespace d2 {

namespace {

class clWinVolumeHandle : public clVolumeHandle {
 public:
  explicit clWinVolumeHandle(HANDLE handle) : handle_(handle) {}
  ~clWinVolumeHandle() override { CloseHandle(handle_); }

  // Reads exactly the requested bytes or fails; after a failure the front of the buffer may
  // already be filled. For a volume, offset and size must be whole sectors, as Windows demands for
  // direct reads.
  ErrorCode ReadAt(void* buffer, uint64_t offset, uint32_t bytes) override {
    auto* at = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
      OVERLAPPED place{};
      // The position travels with each read, so the handle's file pointer does not matter. Offset
      // 0x180000200 is split into low part 0x80000200 and high part 1.
      place.Offset = DWORD(offset);
      place.OffsetHigh = DWORD(offset >> 32);
      DWORD moved = 0;
      if (!ReadFile(handle_, at, bytes, &moved, &place)) {
        const DWORD e = GetLastError();
        return e != 0 ? ErrorCode(e) : kErrorIoDevice;
      }
      // A successful read of no bytes would otherwise repeat the loop for ever.
      if (moved == 0) return kErrorSectorNotFound;
      at += moved;
      offset += moved;
      bytes -= moved;
    }
    return kOk;
  }

 private:
  HANDLE handle_;
};

}  // namespace

// Windows wants the root path with its trailing backslash, such as "C:\".
std::u16string VolumeGuidName(const std::u16string& rootPath) {
  const std::wstring root(rootPath.begin(), rootPath.end());
  wchar_t name[1024] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, DWORD(std::size(name)))) return {};
  name[std::size(name) - 1] = 0;
  return std::u16string(reinterpret_cast<const char16_t*>(name));
}

std::u16string ShellDriveName(char16_t letter) {
  const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
  SHFILEINFOW info{};
  if (SHGetFileInfoW(root, 0, &info, sizeof info, SHGFI_DISPLAYNAME) == 0) return {};
  info.szDisplayName[std::size(info.szDisplayName) - 1] = 0;
  return std::u16string(reinterpret_cast<const char16_t*>(info.szDisplayName));
}

std::u16string MountedVolumeLabel(const std::u16string& rootPath) {
  // An empty path is answered here and does not reach Windows.
  if (rootPath.empty()) return {};
  const std::wstring root(rootPath.begin(), rootPath.end());
  wchar_t label[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), label, DWORD(std::size(label)), nullptr, nullptr, nullptr, nullptr, 0))
    return {};
  label[std::size(label) - 1] = 0;
  std::u16string text(reinterpret_cast<const char16_t*>(label));
  // A label of 120 UTF-16 units comes back as its first 100.
  if (text.size() > 100) text.resize(100);
  return text;
}

std::unique_ptr<clVolumeHandle> OpenVolumeHandle(const std::u16string& path, VolumeOpenKind kind, ErrorCode* error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (kind == VolumeOpenKind::Letter) {
    // OpenDeviceW adds "\\.\" itself.
    const std::u16string name = path.rfind(u"\\\\.\\", 0) == 0 ? path.substr(4) : path;
    // The prefix is cut only at the very start: "\\.\C:" becomes "C:", and a plain "C:" passes
    // unchanged.
    h = OpenDeviceW(name);
  } else {
    const std::wstring wide(path.begin(), path.end());
    // The path is used as given. Writing is not shared, so the open fails while another handle has
    // the file open for writing.
    h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  }
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    // The error is read first, before another call can replace it; an error of 0 becomes
    // kErrorNoDevice so that a null result does not come with kOk.
    const DWORD e = GetLastError();
    if (error != nullptr) *error = e != 0 ? ErrorCode(e) : kErrorNoDevice;
    return nullptr;
  }
  // A volume handle stops at the file system's end; the sectors after it
  // (NTFS keeps its boot-sector copy there) belong to the partition too.
  // Without the permission those reads fail and are logged as such.
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &ignored, nullptr);
  std::unique_ptr<clVolumeHandle> handle(new (std::nothrow) clWinVolumeHandle(h));
  if (!handle) {
    // Until the object exists nothing else closes the handle.
    CloseHandle(h);
    if (error != nullptr) *error = kErrorOutOfMemory;
    return nullptr;
  }
  if (error != nullptr) *error = kOk;
  return handle;
}

}  // namespace d2
