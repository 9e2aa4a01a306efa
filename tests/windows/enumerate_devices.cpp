// Enumerates the disk, drive, volume and USB lists with a notice window and
// prints what the system shows. Run under wine64 it proves the Windows
// device layer walks SetupAPI, the storage requests and the notice
// registration without failing; on a real machine it is a quick inventory.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "devices/Deviceregistryutil.h"
#include "devices/win32/Windeviceutil.h"

namespace {

// Leaves each message to the system's default handling; the window only has to exist so that its
// handle can be handed to EnumerateAll.
LRESULT CALLBACK NoticeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The class name can be registered once per module: a second call in this process would fail at
// RegisterClassW and return null.
HWND CreateNoticeWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = NoticeWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"D2DeviceNotices";
  if (!RegisterClassW(&windowClass)) return nullptr;
  // Message-only: needs no desktop, so it works without a display too.
  return CreateWindowW(windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                       nullptr);
}

// An unlisted kind gives "?" and not null, so the result can go straight to a %s.
const char* KindName(uint16_t kind) {
  switch (kind) {
    case d2::kDeviceDriveLetter:
      return "drive";
    case d2::kDevicePhysicalDisk:
      return "disk";
    case d2::kDeviceVolume:
      return "volume";
    case d2::kDeviceUsb:
      return "usb";
    default:
      return "?";
  }
}

}  // namespace

int main() {
  using namespace d2;
  HWND window = CreateNoticeWindow();
  // A null window does not end the run; EnumerateAll is then called with a null handle.
  std::printf("notice window: %s\n", window ? "created" : "none");

  clDeviceRegistry registry;
  bool registered = registry.RegisterDeviceList(std::make_unique<clNtDiskList>());
  // The call stands left of the &&, so this list is still offered after an earlier refusal; the
  // other way round, short-circuiting would skip it.
  registered = registry.RegisterDeviceList(std::make_unique<clNtDriveList>()) && registered;
  registered = registry.RegisterDeviceList(std::make_unique<clWinVolumeList>()) && registered;
  registered = registry.RegisterDeviceList(std::make_unique<clWinUsbList>()) && registered;
  if (!registered) {
    std::printf("FAIL: a list was refused\n");
    return 1;
  }
  registry.EnumerateAll(window);
  registry.RefreshAll();  // a second pass must add nothing

  int total = 0;
  for (size_t i = 0; i < registry.ListCount(); ++i) {
    clDeviceList* list = registry.ListAt(i);
    int count = 0;
    for (clDevice* device = list->FirstDevice(); device != nullptr; device = clDeviceList::NextDevice(device)) {
      ++count;
      // Left without a newline: the casts below append what fits the device's type, and the line
      // ends after them.
      std::printf("%-6s stage %u key %08llX path \"%s\" name \"%s\"", KindName(device->Kind()), device->Stage(),
                  static_cast<unsigned long long>(device->InstanceKey()), device->StoredPath().c_str(),
                  device->FriendlyName().c_str());
      if (auto* disk = dynamic_cast<clDisk*>(device)) {
        std::printf(" number %d bus %u removable %d media %d sector %u length %llu", disk->DeviceNumber(),
                    disk->BusType(), disk->IsRemovable() ? 1 : 0, disk->HasMedia() ? 1 : 0, disk->SectorSize(),
                    static_cast<unsigned long long>(disk->DiskLength()));
        std::printf(" letters %08X", LettersOfDisk(registry, *disk));
      }
      if (auto* drive = dynamic_cast<clDrive*>(device)) {
        // The disk is looked up across the registry's lists and may be null, which prints as -1.
        clDisk* disk = DiskOfLetter(registry, drive->Letter());
        DiskExtent extent;
        // Only success or failure is printed, not the extent itself; a failure prints "none" and
        // leaves the exit code alone.
        const ErrorCode error = VolumeExtentOfLetter(drive->Letter(), extent);
        std::printf(" letter %c disk %d extent %s", drive->Letter(), disk ? disk->DeviceNumber() : -1,
                    error == kOk ? "one" : "none");
      }
      if (auto* usb = dynamic_cast<clUsb*>(device)) {
        std::printf(" node %u hcd %d", usb->nodeKind,
                    usb->hostControllerNumber ? static_cast<int>(*usb->hostControllerNumber) : -1);
      }
      std::printf("\n");
    }
    std::printf("list %s: %d device(s)\n", KindName(list->Kind()), count);
    total += count;
  }
  std::printf("system volume openable: %d\n", CanOpenSystemVolume() ? 1 : 0);
  // Comes before DestroyWindow, so the handle given to EnumerateAll stays valid while the registry
  // shuts down.
  registry.ShutDown();
  if (window) DestroyWindow(window);
  std::printf("total %d device(s)\n", total);
  // Finding no device still counts as success; only a refused list gives 1.
  return 0;
}
