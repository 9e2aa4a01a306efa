#include "windows/Diskmodelutil.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>

namespace d2 {

namespace {

// Physical disks are numbered from 0 without gaps that matter in practice;
// 32 covers any machine this program is meant for.
constexpr int kMaxDiskNumber = 32;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// No access rights are asked for: the queries below are allowed on any
// handle, so listing works without administrator rights.
HANDLE OpenForQuery(const wchar_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A text at an offset of the descriptor, which the driver fills; an offset
// outside what it returned or a text without its end gives nothing.
std::string DescriptorText(const uint8_t* buffer, DWORD returned, DWORD offset) {
  if (offset == 0 || offset >= returned) return {};
  const void* end = std::memchr(buffer + offset, 0, returned - offset);
  if (end == nullptr) return {};
  return Trim(std::string_view(reinterpret_cast<const char*>(buffer + offset),
                               static_cast<const uint8_t*>(end) - (buffer + offset)));
}

struct StorageInfo {
  uint32_t busType = kBusUnknown;
  bool removableMedia = false;
  std::string vendor, product, serial;
};

bool QueryStorage(HANDLE disk, StorageInfo& info) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  alignas(8) uint8_t buffer[1024] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer, &returned,
                       nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    return false;
  }
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer);
  info.busType = uint32_t(descriptor->BusType);
  info.removableMedia = descriptor->RemovableMedia != 0;
  info.vendor = DescriptorText(buffer, returned, descriptor->VendorIdOffset);
  info.product = DescriptorText(buffer, returned, descriptor->ProductIdOffset);
  info.serial = DescriptorText(buffer, returned, descriptor->SerialNumberOffset);
  return true;
}

// ATA IDENTIFY needs administrator rights; the seek-penalty property answers
// the same question for everyone. NVMe disks are solid state either way.
bool QuerySolidState(HANDLE disk, uint32_t busType) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD returned = 0;
  if (DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty, sizeof penalty, &returned,
                      nullptr) &&
      returned >= sizeof penalty) {
    return !penalty.IncursSeekPenalty;
  }
  return busType == kBusNvme;
}

bool QueryGeometry(HANDLE disk, uint32_t& sectorSize, uint64_t& sizeBytes) {
  // The structure ends in variable partition and detection data.
  alignas(8) uint8_t buffer[256] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer, sizeof buffer, &returned, nullptr) ||
      returned < offsetof(DISK_GEOMETRY_EX, Data)) {
    return false;
  }
  const auto* geometry = reinterpret_cast<const DISK_GEOMETRY_EX*>(buffer);
  sectorSize = geometry->Geometry.BytesPerSector;
  sizeBytes = geometry->DiskSize.QuadPart > 0 ? uint64_t(geometry->DiskSize.QuadPart) : 0;
  return true;
}

// The disk of the Windows directory's volume (its first extent when the
// volume spans disks); -1 when it cannot be told.
int SystemDiskNumber() {
  wchar_t windowsDir[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windowsDir, MAX_PATH);
  if (length < 2 || length >= MAX_PATH || windowsDir[1] != L':') return -1;
  const wchar_t volume[] = {L'\\', L'\\', L'.', L'\\', windowsDir[0], L':', 0};
  Handle handle(OpenForQuery(volume));
  if (!handle.valid()) return -1;
  alignas(8) uint8_t buffer[sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT)] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer,
                       &returned, nullptr) ||
      returned < sizeof(VOLUME_DISK_EXTENTS)) {
    return -1;
  }
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer);
  if (extents->NumberOfDiskExtents == 0) return -1;
  return int(extents->Extents[0].DiskNumber);
}

std::string DiskPath(int number) { return "\\\\.\\PhysicalDrive" + std::to_string(number); }

}  // namespace

std::vector<clFunDisk> ListDisks() {
  const int systemDisk = SystemDiskNumber();
  std::vector<clFunDisk> disks;
  for (int number = 0; number < kMaxDiskNumber; ++number) {
    const std::wstring widePath = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
    Handle handle(OpenForQuery(widePath.c_str()));
    if (!handle.valid()) continue;

    DiskFacts facts;
    if (!QueryGeometry(handle.get(), facts.sectorSize, facts.sizeBytes)) continue;
    StorageInfo storage;
    if (!QueryStorage(handle.get(), storage)) continue;
    facts.busType = storage.busType;
    facts.removableMedia = storage.busType == kBusUsb && storage.removableMedia;
    facts.isSystemDisk = number == systemDisk;
    if (!AcceptDisk(facts)) continue;

    clFunDisk disk;
    disk.path = DiskPath(number);
    if (!storage.vendor.empty() && !storage.product.empty()) {
      disk.model = storage.vendor + " " + storage.product;
    } else {
      disk.model = storage.vendor.empty() ? storage.product : storage.vendor;
    }
    // Some drivers (and Wine) name neither; the device name still tells
    // the disks apart in the selector.
    if (disk.model.empty()) disk.model = "PhysicalDrive" + std::to_string(number);
    disk.diskNumber = uint8_t(number);
    disk.isUsb = storage.busType == kBusUsb;
    disk.removableMedia = facts.removableMedia;
    disk.isSsd = QuerySolidState(handle.get(), storage.busType);
    disk.sectorSize = facts.sectorSize;
    disk.sectorCount = facts.sizeBytes / facts.sectorSize;
    disk.displayModel = disk.model;
    // The driver key of the device node would need SetupAPI; product and
    // serial number identify the disk across runs just as well, and the
    // disk number is the fallback for disks that report no serial.
    disk.diskKey = storage.serial.empty() ? disk.path : disk.model + "|" + storage.serial;
    disks.push_back(std::move(disk));
  }
  return disks;
}

bool IsSystemDisk(const clFunDisk& disk) {
  const int systemDisk = SystemDiskNumber();
  return systemDisk >= 0 && disk.path == DiskPath(systemDisk);
}

}  // namespace d2
