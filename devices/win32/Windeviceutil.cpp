/*
 * Finds disks, drive letters, volumes and USB nodes through SetupAPI and wraps the device requests
 * sent to them. Enumeration adds nodes to a list keyed by device instance and skips those already
 * present, so it can be repeated; with a window it also renews the arrival and removal notices.
 * Device objects open a handle for a query and close it afterwards, keeping names, numbers and
 * descriptors once read. The request wrappers at the end return an error code and check the length
 * of fixed-size answers before handing them on.
 */
#include "devices/win32/Windeviceutil.h"

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <usbioctl.h>

#include "devices/Versionfun.h"
#include "devices/win32/Winscsiutil.h"
#include "devices/Winhelperfun.h"
#include "devices/Textfun.h"
#include "engine/Endianfun.h"

namespace d2 {

namespace {

// The interface and setup classes the lists enumerate.
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kUsbHostControllerInterface = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
constexpr GUID kUsbHubInterface = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kUsbSetupClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// SetupAPI answers ERROR_NO_MORE_ITEMS at the end; a set that keeps failing
// otherwise must still end.
constexpr DWORD kMaxSetMembers = 4096;
// Controller names are probed from HCD0 up to HCD31.
constexpr uint32_t kMaxHostControllers = 32;
constexpr DWORD kHcdKeyFirstBuffer = 512;
// Also bounds the interface detail record, so a wild length from a driver cannot cause a huge
// allocation.
constexpr DWORD kMaxHcdKeyBuffer = 64 * 1024;

std::u16string FromWide(const wchar_t* text) {
  std::u16string result;
  if (text == nullptr) return result;
  for (; *text; ++text) result.push_back(char16_t(*text));
  return result;
}

// Owns a SetupAPI device information set and destroys it at scope end. Copying is deleted because
// both copies would destroy the same set.
class clDeviceInfoSet {
 public:
  explicit clDeviceInfoSet(HDEVINFO set) : set_(set) {}
  clDeviceInfoSet(const clDeviceInfoSet&) = delete;
  clDeviceInfoSet& operator=(const clDeviceInfoSet&) = delete;
  ~clDeviceInfoSet() {
    if (Valid()) SetupDiDestroyDeviceInfoList(set_);
  }
  // SetupAPI reports failure with INVALID_HANDLE_VALUE here, not with null.
  bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO Get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The member's interface path, UTF-16, as Windows gave it; empty on failure.
std::u16string InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
  DWORD required = 0;
  // This call has no buffer and is meant to fail; the error ERROR_INSUFFICIENT_BUFFER is what
  // confirms that `required` was filled in.
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
      required > kMaxHcdKeyBuffer)
    return {};
  // DWORD-aligned storage for the detail record.
  std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
  // The storage is rounded up to whole DWORDs plus one: 90 required bytes give 23 + 1 = 24 DWORDs,
  // or 96 bytes.
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  // SetupAPI expects the size of the fixed structure here, not of the allocation, and refuses the
  // call otherwise.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) return {};
  // The extra DWORD above guarantees a terminator within the storage.
  return FromWide(detail->DevicePath);
}

// Accepts both "\\?\" and "\\.\", since OpenDevice is given names without a prefix throughout this
// code. Other paths are converted as they are.
std::string DropPrefix(const std::u16string& path) {
  std::u16string_view view(path);
  if (view.size() >= 4 && view[0] == u'\\' && view[1] == u'\\' && (view[2] == u'?' || view[2] == u'.') &&
      view[3] == u'\\')
    view.remove_prefix(4);
  return WinNarrowToUtf8(std::u16string(view));
}

void EnumerateSetupClass(clUsbList& list, const GUID& setupClass) {
  // No DIGCF_PRESENT flag, so the set also covers nodes that are currently absent.
  clDeviceInfoSet set(SetupDiGetClassDevsW(&setupClass, nullptr, nullptr, 0));
  if (!set.Valid()) return;
  for (DWORD index = 0; index < kMaxSetMembers; ++index) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    if (!SetupDiEnumDeviceInfo(set.Get(), index, &info)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      // An index that fails for another reason is passed over; the loop bound guarantees an end.
      continue;
    }
    // Nodes found earlier through an interface class keep the more specific kind they were given
    // there.
    if (list.FindByInstanceKey(info.DevInst) != nullptr) continue;
    // Present or not: the report shows every node the class ever had.
    if (auto* node = dynamic_cast<clUsb*>(list.AdmitInterfaceMember(info.DevInst, true, std::nullopt)))
      node->nodeKind = kUsbOtherNode;
  }
}

// Runs the general enumeration and then marks the nodes it added. New members are found by
// position, which relies on the list appending at its end: the last node before the call is
// remembered and the marking starts after it.
void EnumerateUsbInterface(clUsbList& list, const GUID& interfaceClass, uint8_t nodeKind) {
  clDevice* last = nullptr;
  for (clDevice* d = list.FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d)) last = d;
  EnumerateInterfaceClass(list, interfaceClass);
  // If the list was empty before, every node in it is new and marking starts at the head.
  clDevice* device = last ? clDeviceList::NextDevice(last) : list.FirstDevice();
  for (; device != nullptr; device = clDeviceList::NextDevice(device))
    if (auto* usb = dynamic_cast<clUsb*>(device)) usb->nodeKind = nodeKind;
}

std::optional<std::u16string> HcdDriverKey(uint32_t number) {
  std::string name = "HCD";
  name += std::to_string(number);
  clDeviceHandle handle(OpenDevice(name));
  if (!handle.Valid()) return std::nullopt;
  DWORD capacity = kHcdKeyFirstBuffer;
  // The second pass exists for a key longer than the first buffer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> buffer(capacity, 0);
    DWORD returned = 0;
    if (DeviceRequest(handle.Get(), IOCTL_GET_HCD_DRIVERKEY_NAME, nullptr, 0, buffer.data(), capacity, &returned) !=
            kOk ||
        returned < 4)
      return std::nullopt;
    // The answer opens with its full length in 4 bytes. If that says 600 and the buffer holds 512,
    // the request is repeated with 600; a length still too large on the second pass gives up.
    const uint32_t actual = GetLe32(buffer.data());
    if (actual > capacity) {
      if (attempt > 0 || actual > kMaxHcdKeyBuffer) return std::nullopt;
      capacity = actual;
      continue;
    }
    std::u16string key;
    // The text follows the 4-byte length. Reading stops at the returned count, so with 10 bytes
    // the units at 4, 6 and 8 are read even if no terminator came.
    for (size_t at = 4; at + 2 <= returned; at += 2) {
      const char16_t unit = char16_t(GetLe16(buffer.data() + at));
      if (unit == 0) break;
      key.push_back(unit);
    }
    return key;
  }
  return std::nullopt;
}

}  // namespace

// --- Devices ------------------------------------------------------------------

HANDLE OpenDeviceHandle(clDevice& device) {
  // The caller owns the returned handle and must close it. Kinds without a case, a failed cast and
  // an empty path all yield INVALID_HANDLE_VALUE.
  switch (device.Kind()) {
    case kDeviceDriveLetter:
      if (auto* drive = dynamic_cast<clDrive*>(&device)) return OpenDevice(std::string{drive->Letter(), ':'});
      return INVALID_HANDLE_VALUE;
    case kDevicePhysicalDisk:
    case 3: {
      const std::string path = device.DevicePath();
      return path.empty() ? INVALID_HANDLE_VALUE : OpenDevice(path);
    }
    default:
      return INVALID_HANDLE_VALUE;
  }
}

int32_t clNtDisk::DeviceNumber() {
  // A number once read is kept for the object's life. Negative values mean unknown and are asked
  // for again on the next call.
  if (number_ >= 0) return number_;
  clDeviceHandle handle(OpenDeviceHandle(*this));
  uint8_t answer[kStorageDeviceNumberSize] = {};
  DWORD returned = 0;
  if (DeviceRequest(handle.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, sizeof answer, &returned) !=
      kOk)
    return -1;
  number_ = ReadDiskNumber(answer, returned);
  return number_;
}

std::string clNtDisk::FriendlyName() {
  if (!cachedText_) {
    std::string name;
    // A failure is not cached, so a name that becomes available later is still picked up.
    if (DeviceNodeProperty8(uint32_t(InstanceKey()), CM_DRP_FRIENDLYNAME, REG_SZ, name) != kOk) return {};
    cachedText_ = std::move(name);
  }
  return *cachedText_;
}

bool clNtDisk::ReadDescriptor() {
  // BusType and IsRemovable share this one cached descriptor, which saves opening the device for
  // each question. A failed read leaves the cache empty and is tried again.
  if (descriptor_) return true;
  clDeviceHandle handle(OpenDeviceHandle(*this));
  StorageDeviceFacts facts;
  if (!DeviceDescriptor(handle.Get(), facts)) return false;
  descriptor_ = std::move(facts);
  return true;
}

uint32_t clNtDisk::BusType() { return ReadDescriptor() ? descriptor_->busType : kBusUnknown; }

// An unreadable descriptor reads as not removable.
bool clNtDisk::IsRemovable() { return ReadDescriptor() && descriptor_->removable; }

bool clNtDisk::HasMedia() {
  // Asked afresh on each call because media can be inserted or removed while the object lives.
  clDeviceHandle handle(OpenDeviceHandle(*this));
  DiskGeometry geometry;
  return DiskGetGeometry(handle.Get(), geometry) == kOk && GeometryShowsMedia(geometry);
}

uint32_t clNtDisk::SectorSize() {
  clDeviceHandle handle(OpenDeviceHandle(*this));
  DiskGeometry geometry;
  // 0 stands for an unknown sector size, so callers must test it before dividing.
  return DiskGetGeometry(handle.Get(), geometry) == kOk ? geometry.bytesPerSector : 0;
}

uint64_t clNtDisk::DiskLength() {
  // Systems before Vista lack the length request; their disks are measured
  // through the SCSI read capacity, which this layer does not reach.
  if (!IsVistaOrLater(WindowsVersionCode())) return 0;
  clDeviceHandle handle(OpenDeviceHandle(*this));
  uint64_t length = 0;
  return DiskGetLength(handle.Get(), length) == kOk ? length : 0;
}

std::string clWinDrive::FriendlyName() {
  if (!cachedText_) {
    const wchar_t root[] = {wchar_t(Letter()), L':', L'\\', 0};
    // A volume name of the form "\\?\Volume{GUID}\" takes 50 characters with its terminator, so 64
    // are enough.
    wchar_t name[64] = {};
    if (!GetVolumeNameForVolumeMountPointW(root, name, DWORD(std::size(name)))) return {};
    name[std::size(name) - 1] = 0;
    cachedText_ = WinNarrowToUtf8(FromWide(name));
  }
  return *cachedText_;
}

std::string clWinUsb::FriendlyName() {
  if (!cachedText_) {
    std::string name;
    if (DeviceNodeProperty8(uint32_t(InstanceKey()), CM_DRP_DEVICEDESC, REG_SZ, name) != kOk) return {};
    cachedText_ = std::move(name);
  }
  return *cachedText_;
}

// --- Lists --------------------------------------------------------------------

void clInterfaceNotices::Register(void* window, const GUID& interfaceClass) {
  if (window == nullptr) return;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interfaceClass;
  // Notices arrive as messages at the window. The returned handle is kept because it is needed to
  // end the registration.
  HDEVNOTIFY notify = RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // Without it the list is still right after every refresh the timer runs.
  if (notify != nullptr) registrations_.push_back(notify);
}

void clInterfaceNotices::Unregister() {
  for (HDEVNOTIFY notify : registrations_) UnregisterDeviceNotification(notify);
  // Emptied so that a repeated call does not release the same registrations again.
  registrations_.clear();
}

void EnumerateInterfaceClass(clDeviceList& list, const GUID& interfaceClass) {
  // Limited to present devices that expose the interface, unlike the setup class enumeration.
  clDeviceInfoSet set(SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.Valid()) return;
  for (DWORD index = 0; index < kMaxSetMembers; ++index) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    if (!SetupDiEnumDeviceInfo(set.Get(), index, &info)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    // The list is not cleared here. Skipping known instances is what keeps a refresh from adding a
    // device twice.
    if (!DeviceNodeStarted(info.DevInst) || list.FindByInstanceKey(info.DevInst) != nullptr) continue;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Stays empty when no interface path can be read; the node is then still admitted, just
    // without a path.
    std::optional<std::string> path;
    if (SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &interfaceClass, index, &data)) {
      const std::u16string full = InterfacePath(set.Get(), data);
      if (!full.empty()) {
        const std::string stripped = DropPrefix(full);
        // Opened just to learn whether the device responds; the handle closes at the end of this
        // block.
        clDeviceHandle probe(OpenDevice(stripped));
        // Refused access still lists the device: it may open with more rights.
        if (!probe.Valid() && GetLastError() != ERROR_ACCESS_DENIED) continue;
        path = stripped;
      }
    }
    list.AdmitInterfaceMember(info.DevInst, true, path);
  }
}

void clNtDiskList::Enumerate(void* window) {
  EnumerateInterfaceClass(*this, kDiskInterface);
  if (window != nullptr) {
    // The old registrations go first, otherwise each refresh would add another and the window
    // would get duplicate notices. Without a window the existing ones are left alone.
    notices_.Unregister();
    notices_.Register(window, kDiskInterface);
  }
}

// The mask has bit 0 for A, bit 1 for B and so on, so letters need neither SetupAPI nor notices.
void clNtDriveList::Enumerate(void*) { AddLetters(GetLogicalDrives()); }

void clWinVolumeList::Enumerate(void* window) {
  EnumerateInterfaceClass(*this, kVolumeInterface);
  if (window != nullptr) {
    notices_.Unregister();
    notices_.Register(window, kVolumeInterface);
  }
}

void clWinUsbList::Enumerate(void* window) {
  // The order matters. Controllers must be listed and marked before numbers can be matched to
  // them, and the setup class comes last because it labels whatever the earlier passes did not
  // find as other nodes.
  EnumerateUsbInterface(*this, kUsbHostControllerInterface, kUsbHostController);
  AssignHostControllerNumbers();
  EnumerateUsbInterface(*this, kUsbHubInterface, kUsbHub);
  EnumerateUsbInterface(*this, kUsbDeviceInterface, kUsbDevice);
  EnumerateSetupClass(*this, kUsbSetupClass);
  if (window != nullptr) {
    notices_.Unregister();
    for (const GUID* guid : {&kUsbHostControllerInterface, &kUsbHubInterface, &kUsbDeviceInterface, &kUsbSetupClass})
      notices_.Register(window, *guid);
  }
}

void clWinUsbList::AssignHostControllerNumbers() {
  for (uint32_t n = 0; n < kMaxHostControllers; ++n) {
    const std::optional<std::u16string> key = HcdDriverKey(n);
    // A gap in the HCD names does not end the search, since later numbers may still exist.
    if (!key || key->empty()) continue;
    for (clDevice* d = FirstDevice(); d != nullptr; d = NextDevice(d)) {
      auto* usb = dynamic_cast<clUsb*>(d);
      // Controllers that already have a number are skipped, so a refresh keeps earlier assignments
      // and two names cannot claim the same controller.
      if (usb == nullptr || usb->nodeKind != kUsbHostController || usb->hostControllerNumber) continue;
      std::u16string driver;
      // The node's driver property and the key read from the HCD device name the same driver
      // entry, which is what links the two.
      if (DeviceNodeProperty16(uint32_t(usb->InstanceKey()), CM_DRP_DRIVER, REG_SZ, driver) != kOk) continue;
      if (EqualNoCase16(driver, *key)) {
        // Stored numbers start at 1: the controller behind HCD0 becomes 1.
        usb->hostControllerNumber = n + 1;
        break;
      }
    }
  }
}

// --- Letters and disks -------------------------------------------------------

namespace {

// Leaves out network, optical and RAM drives, as well as letters with no volume root.
bool LetterOnLocalDisk(char letter) {
  const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
  const UINT type = GetDriveTypeW(root);
  return type == DRIVE_REMOVABLE || type == DRIVE_FIXED;
}

// The volume disk extents of a letter's volume, the buffer grown to the
// count Windows reports.
ErrorCode LetterExtents(HANDLE handle, std::vector<uint8_t>& extents, DWORD& returned) {
  // Starts with room for one extent, which is enough for a volume on a single disk.
  uint32_t capacity = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    extents.assign(VolumeExtentsBytes(capacity), 0);
    const ErrorCode error = DeviceRequest(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.data(),
                                          DWORD(extents.size()), &returned);
    // Both success and other errors end here; only a short answer leads to another attempt.
    if (error != ERROR_MORE_DATA) return error;
    // The head carries the count even in a short answer.
    const uint32_t count = GetLe32(extents.data());
    // A count that fits the current capacity would make no progress on a retry, and one above the
    // limit is refused. A count of 3 repeats the request with room for three.
    if (count <= capacity || count > kMaxVolumeExtents) return error;
    capacity = count;
  }
  // Reached when the second answer was short as well, for instance because the volume grew between
  // the two requests.
  return ERROR_MORE_DATA;
}

}  // namespace

clDisk* DiskOfLetter(clDeviceRegistry& registry, char letter) {
  letter = UpperCase8(letter);
  if (letter < 'A' || letter > 'Z' || !LetterOnLocalDisk(letter)) return nullptr;
  clDeviceHandle handle(OpenDevice(std::string{letter, ':'}));
  if (!handle.Valid()) return nullptr;
  int32_t number = -1;
  uint8_t answer[kStorageDeviceNumberSize] = {};
  DWORD returned = 0;
  if (DeviceRequest(handle.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, sizeof answer, &returned) ==
      kOk)
    number = ReadDiskNumber(answer, returned);
  // Volumes that do not map to one disk number have no usable answer to the first request, so the
  // extents are asked instead. The first extent decides, even if the volume spans several disks.
  if (number < 0) {
    std::vector<uint8_t> extents;
    if (LetterExtents(handle.Get(), extents, returned) != kOk) return nullptr;
    const std::optional<DiskExtent> first = ReadDiskExtent(extents.data(), returned, 0);
    // Disk numbers are signed in the lists; a larger value would turn negative in the cast.
    if (!first || first->diskNumber > uint32_t(INT32_MAX)) return nullptr;
    number = int32_t(first->diskNumber);
  }
  clDeviceList* disks = registry.ListOfKind(kDevicePhysicalDisk);
  // The result is the list's own entry, not a copy, so callers can compare disks by address. It is
  // null if there is no disk list or no such number.
  return disks ? dynamic_cast<clDisk*>(disks->FindByNumber(number)) : nullptr;
}

uint32_t LettersOfDisk(clDeviceRegistry& registry, clDisk& disk) {
  uint32_t mask = 0;
  // Bit 0 stands for A, so a disk holding C and E yields 4 + 16 = 0x14. Letters missing from the
  // registry are ruled out first, which avoids opening them.
  for (int bit = 0; bit < 26; ++bit)
    if (registry.FindDrive(char('A' + bit)) != nullptr && DiskOfLetter(registry, char('A' + bit)) == &disk)
      mask |= 1u << bit;
  return mask;
}

ErrorCode VolumeExtentOfLetter(char letter, DiskExtent& extent) {
  clDeviceHandle handle(OpenDevice(std::string{UpperCase8(letter), ':'}));
  if (!handle.Valid()) return kErrorNoDevice;
  std::vector<uint8_t> extents;
  DWORD returned = 0;
  // A volume over several disks makes the first answer too short.
  if (LetterExtents(handle.Get(), extents, returned) != kOk) return kErrorNoDevice;
  // Opening and request failures have been reduced to kErrorNoDevice above; from here on the
  // decoder's own code reaches the caller.
  return ReadSingleExtent(extents.data(), returned, extent);
}

// --- Disk requests -------------------------------------------------------------

ErrorCode DiskGetGeometry(HANDLE handle, DiskGeometry& geometry) {
  uint8_t answer[kDiskGeometrySize] = {};
  DWORD returned = 0;
  const ErrorCode error =
      DeviceRequest(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, answer, sizeof answer, &returned);
  if (error != kOk) return error;
  // `geometry` is written only after a successful decode, so it keeps its old value on failure.
  const std::optional<DiskGeometry> read = ReadDiskGeometry(answer, returned);
  if (!read) return ERROR_INVALID_DATA;
  geometry = *read;
  return kOk;
}

ErrorCode DiskGetLength(HANDLE handle, uint64_t& length) {
  uint8_t answer[kLengthInfoSize] = {};
  DWORD returned = 0;
  const ErrorCode error = DeviceRequest(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, answer, sizeof answer, &returned);
  if (error != kOk) return error;
  // A short answer would leave part of the zeroed buffer to be read as length.
  if (returned < kLengthInfoSize) return ERROR_INVALID_DATA;
  length = ReadLengthInfo(answer, returned);
  return kOk;
}

ErrorCode DiskGetLayout(HANDLE handle, std::vector<uint8_t>& layout) {
  // The partition count is not known beforehand, so the buffer grows by a fixed step until the
  // layout fits or the maximum is passed.
  for (uint32_t capacity = kLayoutFirstCapacity; capacity <= kLayoutMaxCapacity; capacity += kLayoutGrowth) {
    std::vector<uint8_t> buffer(DriveLayoutBytes(capacity), 0);
    DWORD returned = 0;
    const ErrorCode error = DeviceRequest(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                          DWORD(buffer.size()), &returned);
    if (error == ERROR_INSUFFICIENT_BUFFER) continue;
    if (error != kOk) return error;
    if (!ReadLayoutPartitionCount(buffer.data(), returned)) return ERROR_INVALID_DATA;
    // Trimmed to what the driver returned, so the vector's size is the true length of the layout.
    buffer.resize(returned);
    layout = std::move(buffer);
    return kOk;
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

ErrorCode DiskGetPartitionInfo(HANDLE handle, std::vector<uint8_t>& partition) {
  std::vector<uint8_t> buffer(kLayoutEntrySize, 0);
  DWORD returned = 0;
  const ErrorCode error = DeviceRequest(handle, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, buffer.data(),
                                        DWORD(buffer.size()), &returned);
  if (error != kOk) return error;
  if (returned < kLayoutEntrySize) return ERROR_INVALID_DATA;
  partition = std::move(buffer);
  return kOk;
}

// The error code itself is the answer: kOk means writable, and a write-protected disk fails the
// request.
ErrorCode DiskIsWritable(HANDLE handle) { return DeviceRequest(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0); }

ErrorCode DiskGetScsiAddress(HANDLE handle, ScsiAddress& address) {
  uint8_t answer[kScsiAddressSize] = {};
  DWORD returned = 0;
  const ErrorCode error = DeviceRequest(handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, answer, sizeof answer, &returned);
  if (error != kOk) return error;
  return DecodeScsiAddress(answer, returned, address) ? kOk : ERROR_INVALID_DATA;
}

ErrorCode DiskGetHotplugInfo(HANDLE handle, uint8_t (&info)[8]) {
  DWORD returned = 0;
  const ErrorCode error =
      DeviceRequest(handle, IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, info, sizeof info, &returned);
  if (error != kOk) return error;
  // The buffer belongs to the caller and is filled directly, so its content counts only when kOk
  // is returned.
  return returned < sizeof info ? ERROR_INVALID_DATA : kOk;
}

ErrorCode DiskCreate(HANDLE handle, const uint8_t* createDisk, uint32_t length) {
  // The bytes go to the driver as they stand; building a valid record is up to the caller. The
  // same holds for DiskSetLayout.
  return DeviceRequest(handle, IOCTL_DISK_CREATE_DISK, createDisk, length, nullptr, 0);
}

ErrorCode DiskSetLayout(HANDLE handle, const uint8_t* layout, uint32_t length) {
  return DeviceRequest(handle, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout, length, nullptr, 0);
}

ErrorCode DiskDeleteLayout(HANDLE handle) {
  return DeviceRequest(handle, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0);
}

ErrorCode DiskUpdateProperties(HANDLE handle) {
  // Makes Windows drop its cached partition table and read the disk again, which is needed after
  // the table has been changed by direct writes.
  return DeviceRequest(handle, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0);
}

namespace {

// Splits a 64-bit position into two halves: 0x140000000 (5 GiB) becomes Offset 0x40000000 and
// OffsetHigh 1. The event stays null.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = DWORD(offset & 0xFFFFFFFFu);
  position.OffsetHigh = DWORD(offset >> 32);
  return position;
}

// Must directly follow the read or write, because another API call in between could replace the
// last error.
ErrorCode Finish(BOOL ok, DWORD done, uint32_t length, uint32_t* moved) {
  if (!ok) {
    const DWORD error = GetLastError();
    // A failed call must not return 0, which would read as success.
    return error != 0 ? error : kErrorNoDevice;
  }
  // A caller that passes `moved` takes over the check for short transfers. Without it, 4096 bytes
  // done out of 8192 become kErrorIoDevice.
  if (moved) {
    *moved = done;
    return kOk;
  }
  // Nobody would see the shortfall: call it what it is.
  return done == length ? kOk : kErrorIoDevice;
}

}  // namespace

ErrorCode DeviceReadAt(HANDLE handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* moved) {
  // Cleared before the handle check, so the count is defined on the early return too.
  if (moved) *moved = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return kErrorNoDevice;
  OVERLAPPED position = At(offset);
  DWORD done = 0;
  // The position travels with the call, so no separate seek is needed and the handle's current
  // file pointer does not decide where the read starts.
  const BOOL ok = ReadFile(handle, buffer, length, &done, &position);
  return Finish(ok, done, length, moved);
}

ErrorCode DeviceWriteAt(HANDLE handle, uint64_t offset, const void* buffer, uint32_t length, uint32_t* moved) {
  if (moved) *moved = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return kErrorNoDevice;
  OVERLAPPED position = At(offset);
  DWORD done = 0;
  const BOOL ok = WriteFile(handle, buffer, length, &done, &position);
  // A partial write follows the same rule as a partial read: reported through `moved` if given,
  // otherwise an error.
  return Finish(ok, done, length, moved);
}

}  // namespace d2
