// The report's machine on Windows: the version facts, processor, SMBIOS
// table, memory, names, installed programs, the device nodes of the setup
// classes, the disks of the device layer with their storage queries and
// the drive letters. The USB list, the network adapters, the optical drives
// and the volume list are not gathered yet; those parts are left out.
#include <windows.h>
#include <cfgmgr32.h>
#include <objbase.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/Diskinfoutil.h"
#include "devices/Storagequeryutil.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Winscsiutil.h"
#include "report/Devicereportutil.h"
#include "report/Reportdiskutil.h"
#include "report/Reportmachineutil.h"
#include "text/Formatutil.h"
#include "windows/Diskmodelutil.h"

namespace d2 {

namespace {

// The edition names of the GetProductInfo codes this program meets.
const char* ProductName(DWORD type) {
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
  GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return ReportAnswer<std::u16string>::Failed(GetLastError());
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(format, name.data(), &size)) return ReportAnswer<std::u16string>::Failed(GetLastError());
  name.resize(size);
  return ReportAnswer<std::u16string>::Of(std::u16string(name.begin(), name.end()));
}

class clRegKey {
 public:
  clRegKey() = default;
  clRegKey(const clRegKey&) = delete;
  clRegKey& operator=(const clRegKey&) = delete;
  ~clRegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LSTATUS Open(HKEY root, const wchar_t* path, REGSAM access) { return RegOpenKeyExW(root, path, 0, access, &key_); }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A REG_SZ value, empty when missing.
bool StringValue(HKEY key, const wchar_t* name, std::u16string& value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > 64 * 1024) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return false;
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  value.assign(text.begin(), text.end());
  return true;
}

ReportAnswer<std::vector<ReportApp>> AppsOfView(REGSAM view) {
  using Answer = ReportAnswer<std::vector<ReportApp>>;
  clRegKey uninstall;
  const LSTATUS opened = uninstall.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                        KEY_READ | view);
  if (opened != ERROR_SUCCESS) return Answer::Failed(ErrorCode(opened));
  std::vector<ReportApp> apps;
  for (DWORD i = 0; i < 100000; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    const LSTATUS e = RegEnumKeyExW(uninstall.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e != ERROR_SUCCESS) continue;
    clRegKey sub;
    if (sub.Open(uninstall.Get(), name, KEY_READ | view) != ERROR_SUCCESS) continue;
    ReportApp app;
    if (!StringValue(sub.Get(), L"DisplayName", app.name)) continue;
    StringValue(sub.Get(), L"DisplayVersion", app.version);  // empty without one
    apps.push_back(std::move(app));
  }
  return Answer::Of(std::move(apps));
}

template <class T>
ReportAnswer<T> Request(HANDLE handle, DWORD code, T& out) {
  DWORD returned = 0;
  const ErrorCode e = DeviceRequest(handle, code, nullptr, 0, &out, sizeof out, &returned);
  if (e != kOk) return ReportAnswer<T>::Failed(e);
  return ReportAnswer<T>{kOk, out};
}

ReportAnswer<std::vector<uint8_t>> StorageAnswer(HANDLE handle, uint32_t propertyId) {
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

ReportAnswer<ReportDriveLayout> DriveLayout(HANDLE handle) {
  // Room for 128 entries; a disk with more answers ERROR_INSUFFICIENT_BUFFER.
  const size_t size = sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 127 * sizeof(PARTITION_INFORMATION_EX);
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
    return ReportAnswer<ReportDriveLayout>::Of(l);
  }
  const DWORD count = std::min<DWORD>(info->PartitionCount, 128);
  for (DWORD i = 0; i < count; ++i) {
    const PARTITION_INFORMATION_EX& p = info->PartitionEntry[i];
    ReportPartitionEntry e;
    e.start = uint64_t(p.StartingOffset.QuadPart);
    e.length = uint64_t(p.PartitionLength.QuadPart);
    e.number = p.PartitionNumber;
    if (l.style == LayoutStyle::Mbr) {
      e.mbrType = p.Mbr.PartitionType;
      e.bootable = p.Mbr.BootIndicator;
      e.empty = p.Mbr.PartitionType == 0;
    } else {
      std::memcpy(e.typeGuid.data(), &p.Gpt.PartitionType, 16);
      std::memcpy(e.uniqueGuid.data(), &p.Gpt.PartitionId, 16);
      e.attributes = p.Gpt.Attributes;
      for (wchar_t c : p.Gpt.Name) {
        if (c == 0) break;
        e.name += char16_t(c);
      }
    }
    l.entries.push_back(e);
  }
  return ReportAnswer<ReportDriveLayout>::Of(l);
}

void AddStorageAnswers(HANDLE handle, ReportDisk& d) {
  d.deviceDescriptor = StorageAnswer(handle, 0);
  // The adapter, trim and temperature descriptors are not decoded yet.
  d.adapter.error = d.trimEnabled.error = d.temperatures.error = kErrorNotSupported;
  STORAGE_DEVICE_NUMBER number{};
  if (const auto n = Request(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, number); n.Ok())
    d.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({number.DeviceType, number.DeviceNumber,
                                                           number.PartitionNumber});
  else
    d.deviceNumber.error = n.error;
  DISK_GEOMETRY g{};
  if (const auto a = Request(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, g); a.Ok())
    d.geometry = ReportAnswer<ReportGeometry>::Of({uint32_t(g.MediaType), int64_t(g.Cylinders.QuadPart),
                                                   g.TracksPerCylinder, g.SectorsPerTrack, g.BytesPerSector});
  else
    d.geometry.error = a.error;
  STORAGE_HOTPLUG_INFO h{};
  if (const auto a = Request(handle, IOCTL_STORAGE_GET_HOTPLUG_INFO, h); a.Ok())
    d.hotplug = ReportAnswer<ReportHotplug>::Of({h.MediaRemovable != 0, h.MediaHotplug != 0, h.DeviceHotplug != 0,
                                                 h.WriteCacheEnableOverride != 0});
  else
    d.hotplug.error = a.error;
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
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (unit != 0) {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) break;
    strings.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) strings.push_back(std::move(current));
  return strings;
}

constexpr ULONG kMaxValueBytes = 64 * 1024;

std::vector<std::u16string> NodeFilters(DEVINST instance, ULONG property) {
  ULONG type = 0, length = 0;
  CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(instance, property, &type, nullptr, &length, 0);
  if ((result != CR_SUCCESS && result != CR_BUFFER_SMALL) || length == 0 || length > kMaxValueBytes) return {};
  std::vector<uint8_t> bytes(length);
  result = CM_Get_DevNode_Registry_PropertyW(instance, property, &type, bytes.data(), &length, 0);
  if (result != CR_SUCCESS || type != REG_MULTI_SZ) return {};
  bytes.resize(std::min<size_t>(length, bytes.size()));
  return MultiStrings(bytes);
}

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
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
    const std::wstring text(id);
    node.instanceId.assign(text.begin(), text.end());
  }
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

ReportVolumeInfo VolumeInfoOfRoot(const std::wstring& root) {
  ReportVolumeInfo v;
  v.driveType = GetDriveTypeW(root.c_str());
  wchar_t label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
  DWORD serial = 0;
  if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
    const std::wstring l(label), f(fileSystem);
    v.label = ReportAnswer<std::u16string>::Of(std::u16string(l.begin(), l.end()));
    v.fileSystem.assign(f.begin(), f.end());
    v.serial = serial;
  } else {
    v.label.error = GetLastError();
  }
  ULARGE_INTEGER total{}, free{};
  if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free))
    v.space = ReportAnswer<std::pair<uint64_t, uint64_t>>::Of({total.QuadPart, free.QuadPart});
  else
    v.space.error = GetLastError();
  wchar_t name[MAX_PATH + 1] = {};
  if (GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH + 1)) {
    const std::wstring n(name);
    v.volumeName = ReportAnswer<std::u16string>::Of(std::u16string(n.begin(), n.end()));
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
  if (DeviceRequest(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned) == kOk &&
      g.BytesPerSector >= 512 && g.BytesPerSector <= 4096)
    sectorSize = g.BytesPerSector;
  void* buffer = VirtualAlloc(nullptr, sectorSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (buffer == nullptr) return Answer::Failed(kErrorOutOfMemory);
  DWORD read = 0;
  Answer answer;
  if (!ReadFile(handle, buffer, sectorSize, &read, nullptr))
    answer = Answer::Failed(GetLastError());
  else if (read != sectorSize)
    answer = Answer::Failed(ERROR_HANDLE_EOF);
  else
    answer = Answer::Of(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + read));
  VirtualFree(buffer, 0, MEM_RELEASE);
  return answer;
}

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
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    unsigned top = 0;
    if (!__get_cpuid(0x80000000u, &top, &b, &c, &d) || top < 0x80000004u)
      return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported);
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      unsigned r[4] = {};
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
    if (type != REG_BINARY || size > 1024 * 1024) return Answer::Failed(kErrorInvalidData);
    std::vector<uint8_t> data(size);
    if (const LSTATUS e = RegQueryValueExW(key.Get(), L"SMBiosData", nullptr, &type, data.data(), &size);
        e != ERROR_SUCCESS)
      return Answer::Failed(ErrorCode(e));
    data.resize(size);
    return Answer::Of(std::move(data));
  }

  ReportAnswer<ReportMemoryFacts> Memory() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return ReportAnswer<ReportMemoryFacts>::Failed(GetLastError());
    return ReportAnswer<ReportMemoryFacts>::Of({status.ullAvailPhys, status.ullTotalPhys});
  }

  ReportAnswer<uint32_t> UiLanguage() override { return ReportAnswer<uint32_t>::Of(GetUserDefaultUILanguage()); }

  std::optional<ReportAnswer<std::u16string>> DnsHostname() override {
    return ComputerName(ComputerNameDnsHostname);
  }
  std::optional<ReportAnswer<std::u16string>> NetBiosName() override { return ComputerName(ComputerNameNetBIOS); }
  std::optional<ReportAnswer<std::u16string>> UserName() override {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) return ReportAnswer<std::u16string>::Failed(GetLastError());
    const std::wstring text(name);
    return ReportAnswer<std::u16string>::Of(std::u16string(text.begin(), text.end()));
  }

  std::optional<std::vector<ReportAnswer<std::vector<ReportApp>>>> InstalledApps() override {
    std::vector<ReportAnswer<std::vector<ReportApp>>> views;
    views.push_back(AppsOfView(0));
    if (Is64BitWindows(WindowsArchitectureCode())) views.push_back(AppsOfView(KEY_WOW64_64KEY));
    return views;
  }

  std::optional<ReportDeviceClass> DeviceClass(const std::string& classGuid, bool onlyPresent) override {
    ReportDeviceClass c;
    GUID guid{};
    const std::wstring text(classGuid.begin(), classGuid.end());
    if (CLSIDFromString(text.c_str(), &guid) != NOERROR) {
      c.nodes.error = c.filters.error = kErrorEmptyRequest;
      return c;
    }
    // The disk and volume classes are interface classes.
    const bool interfaceClass = classGuid == kClassDisk || classGuid == kClassVolume;
    const DWORD flags = (onlyPresent ? DIGCF_PRESENT : 0) | (interfaceClass ? DIGCF_DEVICEINTERFACE : 0);
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
      c.nodes.error = GetLastError();
    } else {
      std::vector<ReportDeviceNode> nodes;
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      for (DWORD i = 0; i < 4096 && SetupDiEnumDeviceInfo(set, i, &data); ++i) nodes.push_back(NodeOf(data.DevInst));
      SetupDiDestroyDeviceInfoList(set);
      c.nodes = ReportAnswer<std::vector<ReportDeviceNode>>::Of(std::move(nodes));
    }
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
      if (!(mask & (1u << i))) continue;
      const wchar_t letter = wchar_t(L'A' + i);
      const std::wstring root = std::wstring(1, letter) + L":\\";
      ReportDriveLetter d;
      d.letter = char('A' + i);
      d.info = VolumeInfoOfRoot(root);
      if (d.info.driveType == DRIVE_NO_ROOT_DIR) continue;
      const std::u16string rootText(root.begin(), root.end());
      d.volumeName = d.info.volumeName.Ok() ? d.info.volumeName.value : rootText;
      if (d.info.driveType == DRIVE_REMOTE) {
        wchar_t remote[MAX_PATH + 1] = {};
        DWORD length = MAX_PATH + 1;
        const std::wstring local = std::wstring(1, letter) + L":";
        if (WNetGetConnectionW(local.c_str(), remote, &length) == NO_ERROR) {
          const std::wstring r(remote);
          d.connectionName = std::u16string(r.begin(), r.end());
        } else {
          d.connectionName = std::u16string();
        }
      } else {
        const std::wstring device = L"\\\\.\\" + std::wstring(1, letter) + L":";
        clDeviceHandle handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        if (!handle.Valid())
          d.openError = GetLastError() != 0 ? GetLastError() : ErrorCode(kErrorNoDevice);
        else
          d.bootSector = FirstSector(handle.Get());
      }
      letters.push_back(std::move(d));
    }
    return letters;
  }

  std::vector<ReportDisk> Disks() override {
    std::vector<ReportDisk> disks;
    for (const clFunDisk& listed : ListDisks()) {
      ReportDisk d;
      d.number = listed.diskNumber;
      d.systemDisk = IsSystemDisk(listed);
      d.usb = listed.isUsb;
      d.removableMedia = listed.removableMedia;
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
      if (disk) AddDriveAnswers(*disk, d);
      disks.push_back(std::move(d));
    }
    return disks;
  }
};

}  // namespace

std::unique_ptr<clReportMachine> PlatformReportMachine() { return std::make_unique<clWinReportMachine>(); }

}  // namespace d2
