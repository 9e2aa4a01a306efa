// The report's machine on Windows: the version facts, processor, SMBIOS
// table, memory, names, installed programs, the device nodes of the setup
// classes, the disks of the device layer with their storage queries and
// the drive letters, the USB tree, the network adapters, the optical drives
// and the volumes of the device layer.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <cfgmgr32.h>
#include <objbase.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddcdrm.h>
#include <ntddscsi.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/Diskinfoutil.h"
#include "devices/Diskrequestutil.h"
#include "devices/Storagequeryutil.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "devices/Deviceregistryutil.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Winscsiutil.h"
#include "devices/win32/Winusbqueryutil.h"
#include "engine/Endianfun.h"
#include "report/Devicereportutil.h"
#include "report/Reportdiskutil.h"
#include "report/Reportmachineutil.h"
#include "text/Formatutil.h"
#include "windows/Diskmodelutil.h"
#include "windows/win32/Windiskmodelutil.h"

namespace d2 {

namespace {

// Copies unit by unit without converting: wchar_t has 16 bits on Windows, so both types hold the
// same UTF-16 units and surrogate pairs stay intact.
std::u16string Utf16Of(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The edition names of the GetProductInfo codes this program meets.
const char* ProductName(DWORD type) {
  // A code outside this list gives an empty name. OsFacts keeps the number in productType as well,
  // so the edition is not lost.
  switch (type) {
    case 0x01: return "Ultimate";
    case 0x02: return "Home Basic";
    case 0x03: return "Home Premium";
    case 0x04: return "Enterprise";
    case 0x06: return "Business";
    case 0x07: return "Server Standard";
    case 0x08: return "Server Datacenter";
    case 0x0A: return "Server Enterprise";
    case 0x30: return "Professional";
    case 0x65: return "Home";
    case 0x79: return "Education";
    default: return "";
  }
}

// Asks whether the Administrators group is enabled in the calling thread's token, not whether the
// account is a member on paper: under UAC a process that is not elevated holds the group for
// denial only and gets false. A failure of either call counts as false too.
bool IsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins))
    return false;
  BOOL member = FALSE;
  const BOOL asked = CheckTokenMembership(nullptr, admins, &member);
  FreeSid(admins);
  return asked && member;
}

ReportAnswer<std::u16string> ComputerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  // This call is expected to fail and only delivers the size, terminator included; the second one
  // sets size to the length without it. For "PC1" that is 4 and then 3, so the resize cuts off the
  // terminator. A size still 0 means that the query itself failed.
  GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return ReportAnswer<std::u16string>::Failed(GetLastError());
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(format, name.data(), &size)) return ReportAnswer<std::u16string>::Failed(GetLastError());
  name.resize(size);
  return ReportAnswer<std::u16string>::Of(Utf16Of(name));
}

// Owns one opened registry key and closes it at the end of the scope, so its users can return or
// continue early without leaking the handle. Copies are barred because two owners would close the
// same key twice.
class clRegKey {
 public:
  clRegKey() = default;
  clRegKey(const clRegKey&) = delete;
  clRegKey& operator=(const clRegKey&) = delete;
  ~clRegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Use it once per object: a second call would write over key_, and the destructor closes just
  // the key it finds there.
  LSTATUS Open(HKEY root, const wchar_t* path, REGSAM access) { return RegOpenKeyExW(root, path, 0, access, &key_); }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A REG_SZ value, empty when missing.
bool StringValue(HKEY key, const wchar_t* name, std::u16string& value) {
  // The first query asks for type and size, the second for the data. value is written only on
  // success, so whatever the caller had in it survives a failure.
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // The limit of 64 KB is checked before anything is allocated. A REG_EXPAND_SZ text is taken as
  // stored, with its %variables% unexpanded.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > 64 * 1024) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return false;
  // size counts bytes. The registry does not enforce a terminator, and a value may hold none, one
  // or several, hence the loop after the resize. "1.0" stored with its zero is 8 bytes: 4 units,
  // trimmed to 3.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  value = Utf16Of(text);
  return true;
}

// Lists the programs under the Uninstall key of one registry view. view is 0 or a KEY_WOW64 flag
// and has to go into the opening of the subkeys too, so that both levels are read from the same
// view. If the top key does not open, the answer fails; a subkey that does not open just drops
// out.
ReportAnswer<std::vector<ReportApp>> AppsOfView(REGSAM view) {
  using Answer = ReportAnswer<std::vector<ReportApp>>;
  clRegKey uninstall;
  const LSTATUS opened = uninstall.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                        KEY_READ | view);
  if (opened != ERROR_SUCCESS) return Answer::Failed(ErrorCode(opened));
  std::vector<ReportApp> apps;
  // Errors other than ERROR_NO_MORE_ITEMS are skipped, so the bound is what ends an enumeration
  // that keeps failing.
  for (DWORD i = 0; i < 100000; ++i) {
    wchar_t name[256];
    // Has to be set anew for each key, because the call replaces it with the length of the name
    // found. 256 units hold the longest key name, 255 characters, and its terminator.
    DWORD length = 256;
    const LSTATUS e = RegEnumKeyExW(uninstall.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e != ERROR_SUCCESS) continue;
    clRegKey sub;
    if (sub.Open(uninstall.Get(), name, KEY_READ | view) != ERROR_SUCCESS) continue;
    ReportApp app;
    // An entry without a DisplayName is left out of the list.
    if (!StringValue(sub.Get(), L"DisplayName", app.name)) continue;
    StringValue(sub.Get(), L"DisplayVersion", app.version);  // empty without one
    apps.push_back(std::move(app));
  }
  return Answer::Of(std::move(apps));
}

// STORAGE_PROPERTY_ID numbers; the temperature one is newer than the
// headers of the cross compiler.
constexpr uint32_t kDeviceProperty = 0, kAdapterProperty = 1, kTrimProperty = 8, kTemperatureProperty = 52;

// For control codes that take no input and fill one fixed structure. The result lands in the
// caller's out as well as in the answer, so most callers check the answer and then read their own
// structure.
template <class T>
ReportAnswer<T> Request(HANDLE handle, DWORD code, T& out) {
  DWORD returned = 0;
  const ErrorCode e = DeviceRequest(handle, code, nullptr, 0, &out, sizeof out, &returned);
  if (e != kOk) return ReportAnswer<T>::Failed(e);
  return ReportAnswer<T>{kOk, out};
}

ReportAnswer<std::vector<uint8_t>> StorageAnswer(HANDLE handle, uint32_t propertyId) {
  // Asks twice on purpose. StorageProperty hands back an empty optional without a reason, so a
  // first query for just the descriptor's header obtains the device's error code. Only when that
  // works is the whole descriptor fetched, and a failure there is reported as kErrorInvalidData.
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = STORAGE_PROPERTY_ID(propertyId);
  query.QueryType = PropertyStandardQuery;
  uint8_t header[kStorageHeaderSize] = {};
  DWORD returned = 0;
  if (const ErrorCode e =
          DeviceRequest(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, header, sizeof header, &returned);
      e != kOk)
    return ReportAnswer<std::vector<uint8_t>>::Failed(e);
  auto descriptor = StorageProperty(handle, propertyId, PropertyStandardQuery);
  if (!descriptor) return ReportAnswer<std::vector<uint8_t>>::Failed(kErrorInvalidData);
  return ReportAnswer<std::vector<uint8_t>>::Of(std::move(*descriptor));
}

// The MBR and GPT parts of PARTITION_INFORMATION_EX share a union, so style decides which one may
// be read. Start and length are in bytes. With an unknown style only these and the number are
// filled.
ReportPartitionEntry EntryOf(const PARTITION_INFORMATION_EX& p, LayoutStyle style) {
  ReportPartitionEntry e;
  e.start = uint64_t(p.StartingOffset.QuadPart);
  e.length = uint64_t(p.PartitionLength.QuadPart);
  e.number = p.PartitionNumber;
  if (style == LayoutStyle::Mbr) {
    e.mbrType = p.Mbr.PartitionType;
    e.bootable = p.Mbr.BootIndicator;
    e.empty = p.Mbr.PartitionType == 0;
  } else if (style == LayoutStyle::Gpt) {
    std::memcpy(e.typeGuid.data(), &p.Gpt.PartitionType, 16);
    std::memcpy(e.uniqueGuid.data(), &p.Gpt.PartitionId, 16);
    e.attributes = p.Gpt.Attributes;
    // The name is a fixed array that a full-length name fills without a zero, so the loop ends at
    // a zero or at the array's end, whichever comes first.
    for (wchar_t c : p.Gpt.Name) {
      if (c == 0) break;
      e.name += char16_t(c);
    }
  }
  return e;
}

// code selects the disk or the CD-ROM request; both fill a DISK_GEOMETRY. The result is built by
// position, so the values must stay in the order of the fields of ReportGeometry.
ReportAnswer<ReportGeometry> Geometry(HANDLE handle, DWORD code) {
  DISK_GEOMETRY g{};
  if (const auto a = Request(handle, code, g); !a.Ok()) return ReportAnswer<ReportGeometry>::Failed(a.error);
  return ReportAnswer<ReportGeometry>::Of({uint32_t(g.MediaType), int64_t(g.Cylinders.QuadPart), g.TracksPerCylinder,
                                           g.SectorsPerTrack, g.BytesPerSector});
}

// The four flags are passed by position as well; swapping two of them would still compile.
ReportAnswer<ReportHotplug> Hotplug(HANDLE handle) {
  STORAGE_HOTPLUG_INFO h{};
  if (const auto a = Request(handle, IOCTL_STORAGE_GET_HOTPLUG_INFO, h); !a.Ok())
    return ReportAnswer<ReportHotplug>::Failed(a.error);
  return ReportAnswer<ReportHotplug>::Of(
      {h.MediaRemovable != 0, h.MediaHotplug != 0, h.DeviceHotplug != 0, h.WriteCacheEnableOverride != 0});
}

ReportAnswer<ReportDriveLayout> DriveLayout(HANDLE handle) {
  // Room for 128 entries; a disk with more answers ERROR_INSUFFICIENT_BUFFER.
  const size_t size = sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 127 * sizeof(PARTITION_INFORMATION_EX);
  // DRIVE_LAYOUT_INFORMATION_EX already contains one entry, so 127 more make 128.
  std::vector<uint8_t> buffer(size);
  DWORD returned = 0;
  if (const ErrorCode e =
          DeviceRequest(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), DWORD(size), &returned);
      e != kOk)
    return ReportAnswer<ReportDriveLayout>::Failed(e);
  const auto* info = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  ReportDriveLayout l;
  if (info->PartitionStyle == PARTITION_STYLE_MBR) {
    l.style = LayoutStyle::Mbr;
    l.signature = info->Mbr.Signature;
  } else if (info->PartitionStyle == PARTITION_STYLE_GPT) {
    l.style = LayoutStyle::Gpt;
    std::memcpy(l.diskId.data(), &info->Gpt.DiskId, 16);
    l.startingUsableOffset = uint64_t(info->Gpt.StartingUsableOffset.QuadPart);
    l.usableLength = uint64_t(info->Gpt.UsableLength.QuadPart);
    l.maxPartitionCount = info->Gpt.MaxPartitionCount;
  } else {
    // A disk that is neither MBR nor GPT, for example one not yet initialised, is a valid answer
    // without entries, not an error.
    return ReportAnswer<ReportDriveLayout>::Of(l);
  }
  // What came back bounds the entries as much as the count does.
  const size_t fit = returned > offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)
                         ? (returned - offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) /
                               sizeof(PARTITION_INFORMATION_EX)
                         : 0;
  // The smallest of the three limits wins: with a count of 8 but bytes for 4 whole entries, only 4
  // are read. The entry array starts inside the structure, hence offsetof rather than sizeof in
  // the calculation above.
  const size_t count = std::min<size_t>({info->PartitionCount, 128, fit});
  for (size_t i = 0; i < count; ++i) l.entries.push_back(EntryOf(info->PartitionEntry[i], l.style));
  return ReportAnswer<ReportDriveLayout>::Of(l);
}

ReportAnswer<ReportPartitionInfo> PartitionInfo(HANDLE handle) {
  PARTITION_INFORMATION_EX p{};
  if (const auto a = Request(handle, IOCTL_DISK_GET_PARTITION_INFO_EX, p); !a.Ok())
    return ReportAnswer<ReportPartitionInfo>::Failed(a.error);
  ReportPartitionInfo info;
  info.style = p.PartitionStyle == PARTITION_STYLE_MBR   ? LayoutStyle::Mbr
               : p.PartitionStyle == PARTITION_STYLE_GPT ? LayoutStyle::Gpt
                                                         : LayoutStyle::Unknown;
  // EntryOf needs the style mapped just above, since it picks the union member to read.
  info.entry = EntryOf(p, info.style);
  return ReportAnswer<ReportPartitionInfo>::Of(info);
}

ReportAnswer<std::vector<ReportExtent>> Extents(HANDLE handle) {
  using Answer = ReportAnswer<std::vector<ReportExtent>>;
  // Room for one extent is enough for a volume that lies in one piece on one disk and spares it a
  // second request.
  std::vector<uint8_t> buffer(VolumeExtentsBytes(1));
  DWORD returned = 0;
  ErrorCode e = DeviceRequest(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                              DWORD(buffer.size()), &returned);
  if (e == ERROR_MORE_DATA) {
    // A volume over several disks: the first answer holds the count.
    const uint32_t count = std::min(ReadExtentCount(buffer.data(), buffer.size()), kMaxVolumeExtents);
    // The count is capped before it sizes the buffer, so a wild number cannot ask for a huge one.
    // If a volume really has more extents than the cap, the repeated request fails with
    // ERROR_MORE_DATA again and so does the answer.
    buffer.assign(VolumeExtentsBytes(count), 0);
    e = DeviceRequest(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(), DWORD(buffer.size()),
                      &returned);
  }
  if (e != kOk) return Answer::Failed(e);
  std::vector<ReportExtent> extents;
  // Reading is limited by the bytes returned, not by the buffer's size, so the zeros behind the
  // answer are not taken for extents. The list ends early at the first extent that ReadDiskExtent
  // does not deliver.
  const uint32_t count = ReadExtentCount(buffer.data(), returned);
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<DiskExtent> x = ReadDiskExtent(buffer.data(), returned, i);
    if (!x) break;
    extents.push_back({x->diskNumber, x->startingOffset, x->length});
  }
  return Answer::Of(std::move(extents));
}

// The mount manager's name of the volume's device ("\Device\HarddiskVolume3").
ReportAnswer<std::u16string> MountDeviceName(HANDLE handle) {
  // The control code of the mount manager's device interface ('M', function 2).
  constexpr DWORD kQueryDeviceName = CTL_CODE(0x4D, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
  // The answer is a 16-bit length in bytes followed by the text, for which this buffer leaves
  // MAX_PATH + 1 units.
  std::vector<uint8_t> buffer(2 + 2 * (MAX_PATH + 1), 0);
  DWORD returned = 0;
  if (const ErrorCode e =
          DeviceRequest(handle, kQueryDeviceName, nullptr, 0, buffer.data(), DWORD(buffer.size()), &returned);
      e != kOk)
    return ReportAnswer<std::u16string>::Failed(e);
  // Without the two length bytes, returned - 2 below would wrap around to a huge number.
  if (returned < 2) return ReportAnswer<std::u16string>::Failed(kErrorInvalidData);
  // The stated length is cut to what came back and rounded down to whole units. The name
  // "\Device\HarddiskVolume3" has 23 characters: length 46, returned 48, so 46 bytes are read as
  // 23 units.
  const size_t bytes = std::min<size_t>(GetLe16(buffer.data()), returned - 2) & ~size_t(1);
  std::u16string name;
  for (size_t i = 0; i < bytes; i += 2) name.push_back(char16_t(GetLe16(buffer.data() + 2 + i)));
  return ReportAnswer<std::u16string>::Of(std::move(name));
}

// Each request stands alone: a refused one leaves its error in its own field and the others still
// run. For an optical drive, cdrom switches to the CD-ROM geometry request and leaves the extents
// out.
ReportVolumeStorage VolumeStorageOf(HANDLE handle, bool cdrom) {
  ReportVolumeStorage s;
  s.deviceName = MountDeviceName(handle);
  STORAGE_DEVICE_NUMBER number{};
  if (const auto n = Request(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, number); n.Ok())
    s.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({number.DeviceType, number.DeviceNumber,
                                                           number.PartitionNumber});
  else
    s.deviceNumber.error = n.error;
  s.geometry = Geometry(handle, cdrom ? IOCTL_CDROM_GET_DRIVE_GEOMETRY : IOCTL_DISK_GET_DRIVE_GEOMETRY);
  s.hotplug = Hotplug(handle);
  s.partition = PartitionInfo(handle);
  if (!cdrom) s.extents = Extents(handle);
  return s;
}

// Fills the record from one handle, one independent query after another, so a driver that refuses
// one of them costs only that field. The device descriptor stays as raw bytes, while adapter, trim
// and temperature descriptors are decoded here. A refused query keeps its error code; a descriptor
// that arrives but does not decode becomes kErrorInvalidData.
void AddStorageAnswers(HANDLE handle, ReportDisk& d) {
  d.deviceDescriptor = StorageAnswer(handle, kDeviceProperty);
  if (const auto a = StorageAnswer(handle, kAdapterProperty); !a.Ok())
    d.adapter.error = a.error;
  else if (ReportAdapterFacts f; DecodeAdapterDescriptor(a.value.data(), a.value.size(), f))
    d.adapter = ReportAnswer<ReportAdapterFacts>::Of(f);
  else
    d.adapter.error = kErrorInvalidData;
  if (const auto a = StorageAnswer(handle, kTrimProperty); !a.Ok())
    d.trimEnabled.error = a.error;
  else if (bool enabled = false; DecodeTrimDescriptor(a.value.data(), a.value.size(), enabled))
    d.trimEnabled = ReportAnswer<bool>::Of(enabled);
  else
    d.trimEnabled.error = kErrorInvalidData;
  if (const auto a = StorageAnswer(handle, kTemperatureProperty); !a.Ok())
    d.temperatures.error = a.error;
  else if (std::vector<ReportTemperature> t; DecodeTemperatureDescriptor(a.value.data(), a.value.size(), t))
    d.temperatures = ReportAnswer<std::vector<ReportTemperature>>::Of(std::move(t));
  else
    d.temperatures.error = kErrorInvalidData;
  STORAGE_DEVICE_NUMBER number{};
  if (const auto n = Request(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, number); n.Ok())
    d.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({number.DeviceType, number.DeviceNumber,
                                                           number.PartitionNumber});
  else
    d.deviceNumber.error = n.error;
  d.geometry = Geometry(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY);
  d.hotplug = Hotplug(handle);
  SCSI_ADDRESS s{};
  if (const auto a = Request(handle, IOCTL_SCSI_GET_ADDRESS, s); a.Ok())
    d.scsiAddress = ReportAnswer<ReportScsiAddress>::Of({s.PortNumber, s.PathId, s.TargetId, s.Lun});
  else
    d.scsiAddress.error = a.error;
  GET_LENGTH_INFORMATION length{};
  if (const auto a = Request(handle, IOCTL_DISK_GET_LENGTH_INFO, length); a.Ok())
    d.length = ReportAnswer<uint64_t>::Of(uint64_t(length.Length.QuadPart));
  else
    d.length.error = a.error;
  // This request returns no data, the error code alone is the answer.
  const ErrorCode writable = DeviceRequest(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0);
  // Write protection is an answer, not a failed query.
  if (writable == kOk || writable == ERROR_WRITE_PROTECT)
    d.writable = ReportAnswer<bool>::Of(writable == kOk);
  else
    d.writable.error = writable;
  d.layout = DriveLayout(handle);
}

// The strings of a REG_MULTI_SZ value, up to the empty one or the end.
std::vector<std::u16string> MultiStrings(const std::vector<uint8_t>& bytes) {
  std::vector<std::u16string> strings;
  std::u16string current;
  // Two bytes make a unit, low byte first, and an odd last byte is ignored. 41 00 00 00 42 00 00
  // 00 00 00 gives "A" and "B"; the empty string after them ends the loop.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (unit != 0) {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) break;
    strings.push_back(std::move(current));
    // A moved-from string is in an unspecified state, so it is cleared before the next text is
    // collected.
    current.clear();
  }
  // Data that lacks its closing zeros still yields its last string.
  if (!current.empty()) strings.push_back(std::move(current));
  return strings;
}

// Upper limit for a filter list, checked before the buffer is allocated.
constexpr ULONG kMaxValueBytes = 64 * 1024;

std::vector<std::u16string> NodeFilters(DEVINST instance, ULONG property) {
  ULONG type = 0, length = 0;
  CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(instance, property, &type, nullptr, &length, 0);
  // CR_BUFFER_SMALL is the usual result of asking for the size with no buffer. A missing, empty,
  // oversized or wrongly typed property gives an empty list, so the caller cannot tell "no
  // filters" from "not readable".
  if ((result != CR_SUCCESS && result != CR_BUFFER_SMALL) || length == 0 || length > kMaxValueBytes) return {};
  std::vector<uint8_t> bytes(length);
  result = CM_Get_DevNode_Registry_PropertyW(instance, property, &type, bytes.data(), &length, 0);
  if (result != CR_SUCCESS || type != REG_MULTI_SZ) return {};
  // length now holds the size of the second answer, which may be shorter than the first if the
  // value changed in between. The minimum keeps the resize from ever lengthening the data.
  bytes.resize(std::min<size_t>(length, bytes.size()));
  return MultiStrings(bytes);
}

// The counterpart of NodeFilters for the key of a device class, with the same limits and the same
// empty list on failure.
std::vector<std::u16string> KeyFilters(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ ||
      size == 0 || size > kMaxValueBytes)
    return {};
  std::vector<uint8_t> bytes(size);
  if (RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return {};
  bytes.resize(std::min<size_t>(size, bytes.size()));
  return MultiStrings(bytes);
}

ReportDeviceNode NodeOf(DEVINST instance) {
  ReportDeviceNode node;
  node.instance = instance;
  // A node without one of these texts shows it empty.
  static_cast<void>(DeviceNodeProperty16(instance, CM_DRP_FRIENDLYNAME, REG_SZ, node.friendlyName));
  static_cast<void>(DeviceNodeProperty16(instance, CM_DRP_DEVICEDESC, REG_SZ, node.description));
  static_cast<void>(DeviceNodeProperty16(instance, CM_DRP_DRIVER, REG_SZ, node.driverKey));
  // The extra zeroed unit stays outside the length given to the call, so the text has an end in
  // any case.
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
    const std::wstring text(id);
    node.instanceId = Utf16Of(text);
  }
  // Climbs from the node to the top of the tree. ancestors holds the direct parent first and the
  // topmost node last; the node itself is not in it.
  uint32_t at = instance, parent = 0;
  // The tree is shallow; the bound only stops a loop.
  for (int depth = 0; depth < 64 && DeviceNodeParent(at, parent); ++depth) {
    node.ancestors.push_back(parent);
    at = parent;
  }
  node.upperFilters = NodeFilters(instance, CM_DRP_UPPERFILTERS);
  node.lowerFilters = NodeFilters(instance, CM_DRP_LOWERFILTERS);
  return node;
}

// root must end in a backslash, as in "C:\" or a volume GUID path, because these calls demand it.
// Label, space and volume name fail separately: an optical drive without a disc still has its
// drive type, and the error of each failed call is taken right after that call.
ReportVolumeInfo VolumeInfoOfRoot(const std::wstring& root) {
  ReportVolumeInfo v;
  v.driveType = GetDriveTypeW(root.c_str());
  wchar_t label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
  DWORD serial = 0;
  if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
    const std::wstring l(label), f(fileSystem);
    v.label = ReportAnswer<std::u16string>::Of(Utf16Of(l));
    v.fileSystem = Utf16Of(f);
    v.serial = serial;
  } else {
    v.label.error = GetLastError();
  }
  // The pair holds the total first, then the free bytes of the whole volume. The argument passed
  // as null would give the bytes available to the current user, which a quota can make fewer.
  ULARGE_INTEGER total{}, free{};
  if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free))
    v.space = ReportAnswer<std::pair<uint64_t, uint64_t>>::Of({total.QuadPart, free.QuadPart});
  else
    v.space.error = GetLastError();
  wchar_t name[MAX_PATH + 1] = {};
  if (GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH + 1)) {
    const std::wstring n(name);
    v.volumeName = ReportAnswer<std::u16string>::Of(Utf16Of(n));
  } else {
    v.volumeName.error = GetLastError();
  }
  return v;
}

// The first sector of an opened drive letter, a whole sector as the device
// wants it read.
ReportAnswer<std::vector<uint8_t>> FirstSector(HANDLE handle) {
  using Answer = ReportAnswer<std::vector<uint8_t>>;
  DISK_GEOMETRY g{};
  DWORD returned = 0;
  uint32_t sectorSize = 512;
  // If the request fails or the size lies outside 512 to 4096, 512 stands. A disc with 2048-byte
  // sectors is read with 2048. The read below starts at the handle's current position, so the
  // handle must be freshly opened and not yet read from.
  if (DeviceRequest(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned) == kOk &&
      g.BytesPerSector >= 512 && g.BytesPerSector <= 4096)
    sectorSize = g.BytesPerSector;
  // VirtualAlloc gives page-aligned memory, which also meets the alignment to sectors that a
  // device may ask of its buffers.
  void* buffer = VirtualAlloc(nullptr, sectorSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (buffer == nullptr) return Answer::Failed(kErrorOutOfMemory);
  DWORD read = 0;
  Answer answer;
  // The three outcomes only set answer, so that the one VirtualFree below serves them all. The
  // error code is taken before that call, which could change it.
  if (!ReadFile(handle, buffer, sectorSize, &read, nullptr))
    answer = Answer::Failed(GetLastError());
  else if (read != sectorSize)
    answer = Answer::Failed(ERROR_HANDLE_EOF);
  else
    answer = Answer::Of(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + read));
  VirtualFree(buffer, 0, MEM_RELEASE);
  return answer;
}

// An IP_ADDR_STRING chain, as the adapter query hands it out.
std::vector<ReportIpAddress> AddressList(const IP_ADDR_STRING* entry) {
  std::vector<ReportIpAddress> list;
  // The chain is the system's own; the bound only stops a loop.
  for (int n = 0; entry != nullptr && n < 256; entry = entry->Next, ++n) {
    ReportIpAddress a;
    // strnlen stops at the array's end, so a text that fills its array without a zero is not read
    // beyond it.
    a.address.assign(entry->IpAddress.String, strnlen(entry->IpAddress.String, sizeof entry->IpAddress.String));
    a.mask.assign(entry->IpMask.String, strnlen(entry->IpMask.String, sizeof entry->IpMask.String));
    a.context = entry->Context;
    list.push_back(std::move(a));
  }
  return list;
}

// A buffer of the size a query asks for, asked again while it grows.
template <class Query>
DWORD SizedQuery(std::vector<uint8_t>& buffer, Query query) {
  // query receives the buffer and a size that it raises when the buffer is too small. The needed
  // size can grow between two calls, for instance when an adapter appears, hence up to four
  // attempts. More than 16 MB is refused before it is allocated, and the caller gets the last
  // attempt's buffer, zeroed where the query wrote nothing.
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.assign(size, 0);
    const DWORD e = query(buffer.data(), &size);
    if (e != ERROR_BUFFER_OVERFLOW && e != ERROR_INSUFFICIENT_BUFFER) return e;
    if (size > 16 * 1024 * 1024) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_BUFFER_OVERFLOW;
}

std::optional<UsbNodeRef> UsbRefOf(clDevice* device) {
  // A dynamic_cast of null gives null, so a failed lookup can be passed straight in and comes out
  // as nullopt, like a device of another class.
  auto* usb = dynamic_cast<clUsb*>(device);
  if (usb == nullptr) return std::nullopt;
  UsbNodeRef ref;
  ref.nodeKind = usb->nodeKind;
  ref.devInst = uint32_t(usb->InstanceKey());
  ref.devicePath = usb->DevicePath();
  return ref;
}

// Collects facts step by step and returns at the first one it cannot get, with failure naming the
// step for a device. Host controllers and unknown kinds leave in the switch, hubs once their port
// number is known, and only devices go on to the connection data. lookup turns a device instance
// into its USB node, which the helpers need to find the parent hub.
ReportUsbEntry UsbEntryOf(const UsbNodeRef& ref, const UsbNodeLookup& lookup) {
  ReportUsbEntry e;
  e.instance = ref.devInst;
  switch (ref.nodeKind) {
    case kUsbHostController:
      e.kind = UsbEntryKind::HostController;
      return e;
    case kUsbHub:
      e.kind = UsbEntryKind::Hub;
      break;
    case kUsbDevice:
      e.kind = UsbEntryKind::Device;
      break;
    default:
      e.kind = UsbEntryKind::Unknown;
      return e;
  }
  if (e.kind == UsbEntryKind::Hub) {
    // This handle is the hub's own and serves only for the count of its ports; the parent hub is
    // opened separately below. A hub that does not open keeps the default count and is not marked
    // as failed.
    UsbHandle hub = OpenUsbNode(ref.devicePath);
    if (hub.Valid()) e.portCount = UsbHubPortCount(hub.Get());
  }
  const int32_t port = UsbPortOf(ref, lookup);
  UsbHandle parent = UsbHubHandleOf(ref, lookup);
  if (!parent.Valid()) {
    // A hub straight on its host controller has a root hub, not a parent hub.
    if (e.kind == UsbEntryKind::Device) e.failure = UsbEntryFailure::OpenParentHub;
    // The port number can be known although the parent hub is not reachable, so it is still
    // recorded.
    if (port > 0) e.portNumber = uint32_t(port);
    return e;
  }
  // Ports count from 1, so zero or less means that no port was found. Going on would convert a
  // negative value to a huge unsigned port number.
  if (port <= 0) {
    e.failure = UsbEntryFailure::PortNumber;
    return e;
  }
  e.portNumber = uint32_t(port);
  if (e.kind != UsbEntryKind::Device) return e;
  // The device itself is not opened: its parent hub answers for whatever is attached to the given
  // port.
  const auto info = UsbConnectionInfo(parent.Get(), e.portNumber);
  UsbConnectionFacts facts;
  if (!info || !DecodeUsbConnectionInfo(info->data(), info->size(), facts)) {
    e.failure = UsbEntryFailure::PortInformation;
    return e;
  }
  e.usbVersion = facts.bcdUsb;
  e.vendorId = facts.vendorId;
  e.productId = facts.productId;
  // A device without a string gives an empty value.
  e.manufacturer = UsbStringDescriptor(parent.Get(), e.portNumber, facts.manufacturerIndex).value_or("");
  e.product = UsbStringDescriptor(parent.Get(), e.portNumber, facts.productIndex).value_or("");
  e.serialNumber = UsbStringDescriptor(parent.Get(), e.portNumber, facts.serialIndex).value_or("");
  return e;
}

// Where a volume device is reached: its letter's root when it has one,
// else its volume GUID path; the error when it has no volume name.
ReportAnswer<std::wstring> VolumeRoot(const std::wstring& device) {
  wchar_t guidPath[MAX_PATH + 1] = {};
  // The call wants the trailing backslash, which the device path lacks.
  if (!GetVolumeNameForVolumeMountPointW((device + L"\\").c_str(), guidPath, MAX_PATH + 1))
    return ReportAnswer<std::wstring>::Failed(GetLastError());
  wchar_t names[1024] = {};
  DWORD length = 0;
  // The call fills names with zero-terminated paths, ended by an empty one, and the conversion
  // takes the first. A volume that is not mounted has an empty list, and a list longer than 1024
  // units makes the call fail; both cases fall back to the GUID path.
  if (GetVolumePathNamesForVolumeNameW(guidPath, names, 1024, &length) && names[0] != 0)
    return ReportAnswer<std::wstring>::Of(names);
  return ReportAnswer<std::wstring>::Of(guidPath);
}

// Answers the report's questions on Windows and adds no fields, so each call queries the system
// again. UsbList and Volumes walk the device registry, so they call InitialiseDiskModel first and
// return nullopt when it fails. Elsewhere errors mostly travel inside the answers, which lets one
// failed query leave the rest of the record usable.
class clWinReportMachine : public clReportMachine {
 public:
  ReportAnswer<ReportOsFacts> OsFacts() override {
    const WindowsVersionNumbers& v = WindowsVersion();
    ReportOsFacts f;
    f.platformId = v.ntFamily ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
    f.major = v.major;
    f.minor = v.minor;
    f.build = v.build;
    DWORD type = 0;
    // GetProductInfo exists from Windows version 6 on. Below that, or when it names no edition,
    // productType and productName keep their defaults.
    if (v.major >= 6 && GetProductInfo(v.major, v.minor, 0, 0, &type) && type != 0) {
      f.productType = type;
      f.productName = ProductName(type);
    }
    f.versionCode = WindowsVersionCode();
    f.architecture = WindowsArchitectureCode();
    f.server = v.productType != 0 && v.productType != 1;
    f.winPe = IsWindowsPE();
    f.admin = IsAdministrator();
    return ReportAnswer<ReportOsFacts>::Of(f);
  }

  ReportAnswer<ReportCpuFacts> CpuFacts() override {
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported);
    char vendor[13] = {};
    // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX, which is why d is copied before
    // c. The text has 12 characters, and the thirteenth byte stays zero. It must be copied now,
    // since the next query overwrites the registers' variables.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    unsigned top = 0;
    // Leaf 0x80000000 returns the highest extended leaf. The brand text needs 0x80000002 to
    // 0x80000004; without them the whole answer is "not supported", even though the vendor is
    // known.
    if (!__get_cpuid(0x80000000u, &top, &b, &c, &d) || top < 0x80000004u)
      return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported);
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      unsigned r[4] = {};
      // Each of the three leaves gives 16 bytes, stored at 0, 16 and 32. That makes 48 characters,
      // and byte 49 stays zero as the terminator.
      __get_cpuid(0x80000002u + i, &r[0], &r[1], &r[2], &r[3]);
      std::memcpy(brand + 16 * i, r, 16);
    }
    return ReportAnswer<ReportCpuFacts>::Of({vendor, brand});
#else
    return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported);
#endif
  }

  ReportAnswer<std::vector<uint8_t>> SmbiosData() override {
    using Answer = ReportAnswer<std::vector<uint8_t>>;
    clRegKey key;
    if (const LSTATUS e =
            key.Open(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\mssmbios\\Data", KEY_QUERY_VALUE);
        e != ERROR_SUCCESS)
      return Answer::Failed(ErrorCode(e));
    DWORD type = 0, size = 0;
    if (const LSTATUS e = RegQueryValueExW(key.Get(), L"SMBiosData", nullptr, &type, nullptr, &size);
        e != ERROR_SUCCESS)
      return Answer::Failed(ErrorCode(e));
    // The size is checked before the buffer is allocated; more than 1 MB is not accepted as a
    // table.
    if (type != REG_BINARY || size > 1024 * 1024) return Answer::Failed(kErrorInvalidData);
    std::vector<uint8_t> data(size);
    if (const LSTATUS e = RegQueryValueExW(key.Get(), L"SMBiosData", nullptr, &type, data.data(), &size);
        e != ERROR_SUCCESS)
      return Answer::Failed(ErrorCode(e));
    // The second query reports the bytes it really wrote, which can be fewer than the first one
    // announced. The value already starts with the 8-byte header that DecodeSmbiosData reads, so
    // nothing is added here.
    data.resize(size);
    return Answer::Of(std::move(data));
  }

  ReportAnswer<ReportMemoryFacts> Memory() override {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return ReportAnswer<ReportMemoryFacts>::Failed(GetLastError());
    // Built by position: the available bytes come before the total.
    return ReportAnswer<ReportMemoryFacts>::Of({status.ullAvailPhys, status.ullTotalPhys});
  }

  ReportAnswer<uint32_t> UiLanguage() override { return ReportAnswer<uint32_t>::Of(GetUserDefaultUILanguage()); }

  std::optional<ReportAnswer<std::u16string>> DnsHostname() override {
    return ComputerName(ComputerNameDnsHostname);
  }
  std::optional<ReportAnswer<std::u16string>> NetBiosName() override { return ComputerName(ComputerNameNetBIOS); }
  std::optional<ReportAnswer<std::u16string>> UserName() override {
    // User names have at most 256 characters; the last unit is for the terminator.
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) return ReportAnswer<std::u16string>::Failed(GetLastError());
    const std::wstring text(name);
    return ReportAnswer<std::u16string>::Of(Utf16Of(text));
  }

  std::optional<std::vector<ReportAnswer<std::vector<ReportApp>>>> InstalledApps() override {
    std::vector<ReportAnswer<std::vector<ReportApp>>> views;
    // Flag 0 reads the view that Windows gives this process, which for a 32-bit process on 64-bit
    // Windows is the redirected one. There the flag for the 64-bit view is needed to see the other
    // programs, and each view remains an answer of its own.
    views.push_back(AppsOfView(0));
    if (Is64BitWindows(WindowsArchitectureCode())) views.push_back(AppsOfView(KEY_WOW64_64KEY));
    return views;
  }

  std::optional<ReportDeviceClass> DeviceClass(const std::string& classGuid, bool onlyPresent) override {
    ReportDeviceClass c;
    GUID guid{};
    const std::wstring text(classGuid.begin(), classGuid.end());
    // The text must be a GUID in braces. Anything else fails both halves of the answer, since
    // neither the nodes nor the filters can be looked up.
    if (CLSIDFromString(text.c_str(), &guid) != NOERROR) {
      c.nodes.error = c.filters.error = kErrorEmptyRequest;
      return c;
    }
    // The disk and volume classes are interface classes.
    const bool interfaceClass = classGuid == kClassDisk || classGuid == kClassVolume;
    // DIGCF_PRESENT leaves out devices that are known but not connected. DIGCF_DEVICEINTERFACE
    // makes the call read the GUID as an interface class instead of a setup class; the opening of
    // the class key below has to make the same choice, or it looks in the wrong place.
    const DWORD flags = (onlyPresent ? DIGCF_PRESENT : 0) | (interfaceClass ? DIGCF_DEVICEINTERFACE : 0);
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
      c.nodes.error = GetLastError();
    } else {
      std::vector<ReportDeviceNode> nodes;
      SP_DEVINFO_DATA data{};
      // The enumeration rejects the structure unless its size is set.
      data.cbSize = sizeof data;
      // Stops when the enumeration runs out or fails, at the latest after 4096 devices. NodeOf
      // copies its texts, so the set can be destroyed right after the loop.
      for (DWORD i = 0; i < 4096 && SetupDiEnumDeviceInfo(set, i, &data); ++i) nodes.push_back(NodeOf(data.DevInst));
      SetupDiDestroyDeviceInfoList(set);
      c.nodes = ReportAnswer<std::vector<ReportDeviceNode>>::Of(std::move(nodes));
    }
    // The filters are looked up even if the device list failed; the two halves carry separate
    // errors.
    const HKEY key = SetupDiOpenClassRegKeyExW(&guid, KEY_READ, interfaceClass ? DIOCR_INTERFACE : DIOCR_INSTALLER,
                                               nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      c.filters.error = GetLastError();
    } else {
      c.filters = ReportAnswer<ReportFilters>::Of({KeyFilters(key, L"UpperFilters"), KeyFilters(key, L"LowerFilters")});
      RegCloseKey(key);
    }
    return c;
  }

  std::optional<std::vector<ReportDriveLetter>> DriveLetters() override {
    std::vector<ReportDriveLetter> letters;
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      // Bit 0 stands for A:, bit 1 for B: and so on. A mask of 0x0C therefore means C: and D:,
      // reached at i = 2 and i = 3.
      if (!(mask & (1u << i))) continue;
      const wchar_t letter = wchar_t(L'A' + i);
      const std::wstring root = std::wstring(1, letter) + L":\\";
      ReportDriveLetter d;
      d.letter = char('A' + i);
      d.info = VolumeInfoOfRoot(root);
      // The letter can vanish between the mask and this query; it is then left out.
      if (d.info.driveType == DRIVE_NO_ROOT_DIR) continue;
      const std::u16string rootText(root.begin(), root.end());
      d.volumeName = d.info.volumeName.Ok() ? d.info.volumeName.value : rootText;
      // A network drive has no local device to open, so it gets the name of its connection in
      // place of storage facts and a boot sector.
      if (d.info.driveType == DRIVE_REMOTE) {
        wchar_t remote[MAX_PATH + 1] = {};
        DWORD length = MAX_PATH + 1;
        const std::wstring local = std::wstring(1, letter) + L":";
        if (WNetGetConnectionW(local.c_str(), remote, &length) == NO_ERROR) {
          const std::wstring r(remote);
          d.connectionName = Utf16Of(r);
        } else {
          d.connectionName = std::u16string();
        }
      } else {
        const std::wstring device = L"\\\\.\\" + std::wstring(1, letter) + L":";
        // Sharing both reading and writing is needed to open a volume that is in use, because
        // others already hold it open for writing.
        clDeviceHandle handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        if (!handle.Valid()) {
          // A failed opening must not be recorded as error 0, which would read as success.
          d.openError = GetLastError() != 0 ? GetLastError() : ErrorCode(kErrorNoDevice);
        } else {
          // The storage queries are kept to these three types. Another local type, such as a RAM
          // disk, only has its first sector read.
          if (d.info.driveType == DRIVE_FIXED || d.info.driveType == DRIVE_REMOVABLE ||
              d.info.driveType == DRIVE_CDROM)
            d.storage = VolumeStorageOf(handle.Get(), d.info.driveType == DRIVE_CDROM);
          d.bootSector = FirstSector(handle.Get());
        }
      }
      letters.push_back(std::move(d));
    }
    return letters;
  }

  std::optional<ReportAnswer<std::vector<ReportInterface>>> NetInterfaces() override {
    using Answer = ReportAnswer<std::vector<ReportInterface>>;
    std::vector<uint8_t> buffer;
    const DWORD e = SizedQuery(buffer, [](uint8_t* data, ULONG* size) {
      return GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(data), size);
    });
    // A system without any interface also ends here, because the query reports that as an error.
    if (e != NO_ERROR) return Answer::Failed(e);
    const auto* info = reinterpret_cast<const IP_INTERFACE_INFO*>(buffer.data());
    // The number of whole entries that fit in the buffer. The count in the answer is raised to 0
    // if negative and then limited by this, so the loop stays inside the buffer in either case.
    const size_t room = (buffer.size() - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
    std::vector<ReportInterface> list;
    for (size_t i = 0; i < std::min<size_t>(size_t(std::max<LONG>(info->NumAdapters, 0)), room); ++i) {
      ReportInterface entry;
      entry.index = info->Adapter[i].Index;
      const wchar_t* name = info->Adapter[i].Name;
      entry.name = Utf16Of(std::wstring(name, wcsnlen(name, MAX_ADAPTER_NAME)));
      list.push_back(std::move(entry));
    }
    return Answer::Of(std::move(list));
  }

  std::optional<ReportAnswer<std::vector<ReportAdapter>>> NetAdapters() override {
    using Answer = ReportAnswer<std::vector<ReportAdapter>>;
    std::vector<uint8_t> buffer;
    const DWORD e = SizedQuery(buffer, [](uint8_t* data, ULONG* size) {
      return GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(data), size);
    });
    if (e != NO_ERROR) return Answer::Failed(e);
    std::vector<ReportAdapter> list;
    int n = 0;
    // The entries are linked by pointers into buffer, so buffer has to live and stay unchanged
    // until the walk is over. The bound ends a chain that loops.
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a != nullptr && n < 256;
         a = a->Next, ++n) {
      ReportAdapter r;
      r.index = a->Index;
      r.adapterName.assign(a->AdapterName, strnlen(a->AdapterName, sizeof a->AdapterName));
      r.description.assign(a->Description, strnlen(a->Description, sizeof a->Description));
      // The stated length is limited to the size of the address array. An Ethernet adapter gives 6
      // bytes.
      r.mac.assign(a->Address, a->Address + std::min<UINT>(a->AddressLength, MAX_ADAPTER_ADDRESS_LENGTH));
      r.dhcpEnabled = a->DhcpEnabled != 0;
      r.type = a->Type;
      r.current = AddressList(a->CurrentIpAddress);
      // This list head and the ones below are embedded in the adapter record, hence the address
      // operator; CurrentIpAddress above is a pointer and may be null.
      r.addresses = AddressList(&a->IpAddressList);
      r.gateways = AddressList(&a->GatewayList);
      r.dhcpServers = AddressList(&a->DhcpServer);
      r.haveWins = a->HaveWins != 0;
      r.primaryWins = AddressList(&a->PrimaryWinsServer);
      r.secondaryWins = AddressList(&a->SecondaryWinsServer);
      list.push_back(std::move(r));
    }
    return Answer::Of(std::move(list));
  }

  std::optional<std::vector<ReportUsbEntry>> UsbList() override {
    if (!InitialiseDiskModel(nullptr)) return std::nullopt;
    clDeviceList* usb = DeviceRegistry().ListOfKind(kDeviceUsb);
    if (usb == nullptr) return std::nullopt;
    // Captures the list by pointer and searches it on each call, so it is valid only while the
    // registry keeps this list. An instance that is not in the list gives nullopt.
    const UsbNodeLookup lookup = [usb](uint32_t devInst) { return UsbRefOf(usb->FindByInstanceKey(devInst)); };
    std::vector<ReportUsbEntry> entries;
    for (clDevice* d = usb->FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d))
      if (const auto ref = UsbRefOf(d)) entries.push_back(UsbEntryOf(*ref, lookup));
    return entries;
  }

  std::optional<std::vector<ReportOptical>> Opticals() override {
    std::vector<ReportOptical> drives;
    // Drive numbers can have gaps, so a missing drive is skipped and does not end the search.
    // Numbers 0 to 31 are tried.
    for (int n = 0; n < 32; ++n) {
      const std::wstring path = L"\\\\.\\CdRom" + std::to_wstring(n);
      // Opened without access rights, which is enough to ask for the device number.
      clDeviceHandle handle(
          CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
      ReportOptical o;
      o.number = n;
      if (!handle.Valid()) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;  // no such drive
        // A drive that exists but does not open is still listed, with its error.
        o.openError = e != 0 ? ErrorCode(e) : ErrorCode(kErrorNoDevice);
      } else {
        STORAGE_DEVICE_NUMBER number{};
        if (const auto a = Request(handle.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, number); a.Ok())
          o.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({number.DeviceType, number.DeviceNumber,
                                                                 number.PartitionNumber});
        else
          o.deviceNumber.error = a.error;
      }
      drives.push_back(o);
    }
    return drives;
  }

  std::optional<std::vector<ReportVolume>> Volumes() override {
    if (!InitialiseDiskModel(nullptr)) return std::nullopt;
    clDeviceList* volumes = DeviceRegistry().ListOfKind(kDeviceVolume);
    if (volumes == nullptr) return std::nullopt;
    std::vector<ReportVolume> list;
    for (clDevice* d = volumes->FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d)) {
      ReportVolume v;
      const std::string stored = d->DevicePath();
      // The registry stores the path without a prefix. This form is used for the volume's name and
      // for finding its root; the form with "\\.\" below is used to open the device.
      const std::wstring device = L"\\\\?\\" + std::wstring(stored.begin(), stored.end());
      v.name = Utf16Of(device);
      // An instance key of 0 means that there is no device node to describe.
      if (d->InstanceKey() != 0) v.node = NodeOf(DEVINST(d->InstanceKey()));
      const ReportAnswer<std::wstring> root = VolumeRoot(device);
      if (!root.Ok()) {
        v.root = ReportAnswer<std::u16string>::Failed(root.error);
      } else {
        v.root = ReportAnswer<std::u16string>::Of(Utf16Of(root.value));
        v.info = VolumeInfoOfRoot(root.value);
      }
      // info is set only when a root was found, so a volume without one is listed with its error
      // and never opened.
      if (v.info && (v.info->driveType == DRIVE_FIXED || v.info->driveType == DRIVE_REMOVABLE ||
                     v.info->driveType == DRIVE_CDROM)) {
        const bool cdrom = v.info->driveType == DRIVE_CDROM;
        const std::wstring open = L"\\\\.\\" + std::wstring(stored.begin(), stored.end());
        clDeviceHandle handle(CreateFileW(open.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        if (!handle.Valid()) {
          v.openError = GetLastError() != 0 ? GetLastError() : ErrorCode(kErrorNoDevice);
        } else {
          v.storage = VolumeStorageOf(handle.Get(), cdrom);
          GET_LENGTH_INFORMATION length{};
          // A failed length query is not recorded; bytes just keeps its default.
          if (Request(handle.Get(), IOCTL_DISK_GET_LENGTH_INFO, length).Ok()) v.bytes = uint64_t(length.Length.QuadPart);
          if (!cdrom) v.bootSector = FirstSector(handle.Get());
        }
      }
      list.push_back(std::move(v));
    }
    return list;
  }

  std::vector<ReportDisk> Disks() override {
    std::vector<ReportDisk> disks;
    for (const clFunDisk& listed : ListDisks()) {
      ReportDisk d;
      d.number = listed.diskNumber;
      d.systemDisk = IsSystemDisk(listed);
      d.usb = listed.isUsb;
      d.removableMedia = listed.removableMedia;
      d.driveLetters = DriveLetterList(DiskModel().Letters(listed));
      // The node is filled only for a disk tied to a registry device with a node of its own.
      if (listed.device != nullptr && listed.device->InstanceKey() != 0)
        d.node = NodeOf(DEVINST(listed.device->InstanceKey()));
      // The disk object and the handle below are independent ways to the same disk. If one is not
      // available, the record still gets what the other can tell, and the disk is listed even
      // without both.
      std::unique_ptr<clPathDisk> disk = DiskForPath(listed.path);
      if (disk) d.busType = disk->BusType();
      // Queries need no access rights of their own; a disk the process may
      // not read still answers them.
      clDeviceHandle handle(CreateFileA(listed.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
      if (!handle.Valid())
        d.openError = GetLastError();
      else
        AddStorageAnswers(handle.Get(), d);
      // Runs also when the handle did not open, because it works through the disk object.
      if (disk) AddDriveAnswers(*disk, d);
      disks.push_back(std::move(d));
    }
    return disks;
  }
};

}  // namespace

std::unique_ptr<clReportMachine> PlatformReportMachine() { return std::make_unique<clWinReportMachine>(); }

}  // namespace d2
