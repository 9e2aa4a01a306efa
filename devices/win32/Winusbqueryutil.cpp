/*
 * Finds the hub port a USB device hangs on and reads what the hub reports about it, and also reads
 * the PCI Express link of a SCSI adapter. The port search climbs from node to parent through the
 * caller's lookup until it meets a hub or host controller, then compares driver keys port by port.
 * UsbIds joins the steps: port first, then the hub's handle, then the connection record.
 * UsbIdsAbove needs neither lookup nor hub, as it parses the instance identifiers of the node and
 * its ancestors. Nothing is kept between calls, and handles opened here belong to a UsbHandle that
 * closes them.
 */
#include "devices/win32/Winusbqueryutil.h"

#include <winioctl.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "devices/Storagequeryutil.h"
#include "devices/Textfun.h"
#include "devices/Winhelperfun.h"
#include "devices/win32/Devicehandleutil.h"
#include "engine/Endianfun.h"

namespace d2 {

// The byte layouts read in devices/Storagequeryutil.cpp are the system's own.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == kUsbConnectionFixedSize);
static_assert(sizeof(USB_PIPE_INFO) == kUsbPipeInfoSize);
// These structures are packed to single bytes: a 4-byte port index, the 18-byte device descriptor
// and a 1-byte configuration value put LowSpeed at 23.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, LowSpeed) == 23);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == kUsbDescriptorRequestHeader);
// The driver key reply starts with the port index, so its length is at 4 and its name at 8. The
// root hub reply has no index, which moves them to 0 and 4; QueryName is given these positions by
// its callers.
static_assert(offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName) == 8);
static_assert(offsetof(USB_ROOT_HUB_NAME, RootHubName) == 4);

namespace {

// USB_NODE_INFORMATION: node type, hub descriptor, bus-powered flag.
constexpr uint32_t kNodeInformationSize = 76;
static_assert(sizeof(USB_NODE_INFORMATION) == kNodeInformationSize);

// Composite devices nest; a lookup that loops must not recurse for ever.
constexpr int kMaxParentDepth = 8;

// A name reply: ActualLength, then the name. Most names fit the first buffer.
std::u16string QueryName(HANDLE handle, DWORD code, const uint32_t* connectionIndex, uint32_t lengthAt,
                         uint32_t nameAt) {
  std::vector<uint8_t> buffer(512, 0);
  // The second round is for names that did not fit. A reply of 600 bytes makes the first round
  // enlarge the buffer from 512 to 600, and the second reads it whole. If the name has grown again
  // by then, the result is empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The index must be written in each round, because the reply shares the buffer and the
    // enlarged one starts as zeros.
    if (connectionIndex) PutLe32(buffer.data(), *connectionIndex);
    const DWORD size = DWORD(buffer.size());
    DWORD returned = 0;
    if (DeviceRequest(handle, code, connectionIndex ? buffer.data() : nullptr, connectionIndex ? size : 0,
                      buffer.data(), size, &returned) != kOk)
      return {};
    const uint32_t asked = UsbNameReplySize(buffer.data(), std::min<size_t>(returned, size), lengthAt, nameAt);
    if (asked == 0) return {};
    // The smallest of the three sizes bounds the name, so neither bytes that never arrived nor
    // bytes behind the name are read.
    if (asked <= size) return UsbNameFromReply(buffer.data(), std::min<size_t>({returned, size, asked}), nameAt);
    try {
      buffer.assign(asked, 0);
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  return {};
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase16(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

// Gives a port from 1 up, 0 for a root hub directly under its controller, or -1 when a step fails.
int32_t PortOf(const UsbNodeRef& device, const UsbNodeLookup& lookup, int depth) {
  if (depth > kMaxParentDepth) return -1;
  const auto parent = UsbParent(device, lookup);
  if (!parent) return -1;
  switch (parent->nodeKind) {
    case kUsbHub: {
      // The hub knows nothing of device instances, but it reports a driver key for each connected
      // port. That key is what ties the node to a port.
      const std::u16string key = UsbDriverKey(device.devInst);
      UsbHandle hub = OpenUsbNode(parent->devicePath);
      return hub.Valid() ? UsbPortOnHub(hub.Get(), key) : -1;
    }
    case kUsbDevice:
      // A function of a composite device has no port of its own; it shares the one its parent
      // device is plugged into.
      return PortOf(*parent, lookup, depth + 1);
    case kUsbHostController: {
      // The root hub itself hangs off its host controller without a port.
      if (device.nodeKind == kUsbHub) return 0;
      UsbHandle controller = OpenUsbNode(parent->devicePath);
      if (!controller.Valid()) return -1;
      const std::u16string rootHub = UsbRootHubName(controller.Get());
      if (!StartsWithNoCase(rootHub, u"PCI#VEN_")) return -1;
      UsbHandle hub = OpenUsbNode(WinNarrowToUtf8(rootHub));
      return hub.Valid() ? UsbPortOnHub(hub.Get(), UsbDriverKey(device.devInst)) : -1;
    }
    default:
      return -1;
  }
}

// Climbs as PortOf does, so that the handle belongs to the hub on which the port was counted. The
// two differ at the top: for a root hub PortOf answers 0, while this opens that root hub itself.
UsbHandle HubHandleOf(const UsbNodeRef& device, const UsbNodeLookup& lookup, int depth) {
  if (depth > kMaxParentDepth) return {};
  const auto parent = UsbParent(device, lookup);
  if (!parent) return {};
  switch (parent->nodeKind) {
    case kUsbHub:
      return OpenUsbNode(parent->devicePath);
    case kUsbDevice:
      return HubHandleOf(*parent, lookup, depth + 1);
    case kUsbHostController: {
      UsbHandle controller = OpenUsbNode(parent->devicePath);
      if (!controller.Valid()) return {};
      const std::u16string rootHub = UsbRootHubName(controller.Get());
      return rootHub.empty() ? UsbHandle() : OpenUsbNode(WinNarrowToUtf8(rootHub));
    }
    default:
      return {};
  }
}

// SetupDiGetDevicePropertyW exists from Windows Vista on; found at run time
// so the program still starts on older systems.
using GetDevicePropertyFunction = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE,
                                                DWORD, PDWORD, DWORD);
GetDevicePropertyFunction DevicePropertyFunction() {
  // This takes no reference on the module, so there is nothing to release afterwards.
  HMODULE setupapi = GetModuleHandleW(L"setupapi.dll");
  if (setupapi == nullptr) return nullptr;
  // The step through a plain function type avoids compiler warnings about casting between unlike
  // function types.
  return reinterpret_cast<GetDevicePropertyFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(setupapi, "SetupDiGetDevicePropertyW")));
}

// DEVPKEY_PciDevice_*: property set {3AB22E31-8264-4B4E-9AF5-A8D2D8E33E62}.
DEVPROPKEY PciDeviceKey(DEVPROPID id) {
  return DEVPROPKEY{{0x3AB22E31, 0x8264, 0x4B4E, {0x9A, 0xF5, 0xA8, 0xD2, 0xD8, 0xE3, 0x3E, 0x62}}, id};
}

}  // namespace

UsbHandle& UsbHandle::operator=(UsbHandle&& other) noexcept {
  // Without this test, assigning a handle to itself would close it and then keep the closed value.
  if (this != &other) {
    if (Valid()) CloseHandle(handle_);
    handle_ = other.Release();
  }
  return *this;
}

UsbHandle::~UsbHandle() {
  if (Valid()) CloseHandle(handle_);  // a query handle: nothing to do about a failure
}

// Ownership passes to the caller, who must close the handle. The move operations rely on the
// source being invalid afterwards, so that its destructor does nothing.
HANDLE UsbHandle::Release() {
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  return handle;
}

UsbHandle OpenUsbNode(const std::string& path) {
  if (path.empty()) return {};
  std::string name;
  // Two leading backslashes are enough to count as a full path, so names in the "\\?\" form pass
  // unchanged while a bare name such as a root hub's gets the device prefix.
  if (path.rfind("\\\\", 0) != 0) name = "\\\\.\\";
  name += path;
  const std::u16string wide = WinWidenUtf8(name);
  return UsbHandle(CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
}

std::u16string UsbDriverKey(uint32_t devInst) {
  wchar_t key[512] = {};
  // The size is in bytes: 1024 less 2 leaves the last, zeroed character untouched, so the string
  // ends even if the stored value has no terminator.
  ULONG size = sizeof key - sizeof key[0];  // room left for the terminator
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(DEVINST(devInst), CM_DRP_DRIVER, &type, key, &size, 0) != CR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(key));
}

std::optional<UsbNodeRef> UsbParent(const UsbNodeRef& device, const UsbNodeLookup& lookup) {
  // Host controllers are not climbed past, which ends the search at the top of the USB tree. An
  // empty lookup is refused here because calling it would throw.
  if ((device.nodeKind != kUsbHub && device.nodeKind != kUsbDevice) || !lookup) return std::nullopt;
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, DEVINST(device.devInst), 0) != CR_SUCCESS) return std::nullopt;
  return lookup(uint32_t(parent));
}

uint32_t UsbHubPortCount(HANDLE hub) {
  uint8_t info[kNodeInformationSize] = {};
  DWORD returned = 0;
  if (DeviceRequest(hub, IOCTL_USB_GET_NODE_INFORMATION, info, sizeof info, info, sizeof info, &returned) != kOk)
    return 0;
  // This is the overload that decodes a received buffer, not a call to itself.
  return UsbHubPortCount(info, std::min<size_t>(returned, sizeof info));
}

std::u16string UsbConnectionDriverKey(HANDLE hub, uint32_t port) {
  return QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &port, 4, 8);
}

int32_t UsbPortOnHub(HANDLE hub, const std::u16string& driverKey) {
  // A node without a driver has no key to compare, and asking each port would be wasted.
  if (driverKey.empty()) return -1;
  const uint32_t ports = UsbHubPortCount(hub);
  // USB hub ports are numbered from 1, so a hub with 4 ports is asked for 1 to 4.
  for (uint32_t port = 1; port <= ports; ++port) {
    const std::u16string key = UsbConnectionDriverKey(hub, port);
    // A port with an empty key has nothing usable attached and is passed over.
    if (!key.empty() && EqualNoCase16(key, driverKey)) return int32_t(port);
  }
  return -1;
}

std::u16string UsbRootHubName(HANDLE hostController) {
  return QueryName(hostController, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, 4);
}

int32_t UsbPortOf(const UsbNodeRef& device, const UsbNodeLookup& lookup) { return PortOf(device, lookup, 0); }

UsbHandle UsbHubHandleOf(const UsbNodeRef& device, const UsbNodeLookup& lookup) {
  return HubHandleOf(device, lookup, 0);
}

std::optional<std::vector<uint8_t>> UsbConnectionInfo(HANDLE hub, uint32_t port) {
  std::vector<uint8_t> info;
  try {
    info.assign(kUsbConnectionInfoSize, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // The port number goes into the first field of the same buffer that receives the reply.
  PutLe32(info.data(), port);
  DWORD returned = 0;
  const DWORD size = DWORD(info.size());
  if (DeviceRequest(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info.data(), size, info.data(), size,
                    &returned) != kOk ||
      returned < kUsbConnectionFixedSize)
    return std::nullopt;
  // The full size is returned whatever arrived. With 35 fixed bytes and 11 for each pipe, 365
  // bytes hold 30 pipes, and entries the hub did not fill read as zeros.
  return info;
}

// Both ids are written only on success; after a false return the caller's values are unchanged.
bool UsbIds(const UsbNodeRef& device, const UsbNodeLookup& lookup, uint16_t& vendorId, uint16_t& productId) {
  const int32_t port = UsbPortOf(device, lookup);
  // Besides the unknown port -1 this rejects 0, since a root hub sits on no port that could be
  // queried.
  if (port <= 0) return false;
  UsbHandle hub = UsbHubHandleOf(device, lookup);
  if (!hub.Valid()) return false;
  const auto info = UsbConnectionInfo(hub.Get(), uint32_t(port));
  UsbConnectionFacts facts;
  if (!info || !DecodeUsbConnectionInfo(info->data(), info->size(), facts)) return false;
  vendorId = facts.vendorId;
  productId = facts.productId;
  return true;
}

bool UsbIdsAbove(uint32_t devInst, uint16_t& vendorId, uint16_t& productId) {
  // Disk, storage interface, USB device: a few levels; the bound guards
  // against a tree that answers in circles.
  for (int depth = 0; depth < 8 && devInst != 0; ++depth) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    // The node itself is tried before its ancestors. An identifier that cannot be read or is not a
    // USB device's does not end the climb; only a missing parent or the level limit does.
    if (CM_Get_Device_IDW(DEVINST(devInst), id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
      std::string text;
      // Characters outside ASCII become '?', which keeps one byte for each character in the text
      // to be parsed.
      for (size_t i = 0; i < MAX_DEVICE_ID_LEN && id[i]; ++i) text.push_back(id[i] < 0x80 ? char(id[i]) : '?');
      if (UsbIdsFromInstanceId(text, vendorId, productId)) return true;
    }
    uint32_t parent = 0;
    if (!DeviceNodeParent(devInst, parent)) return false;
    devInst = parent;
  }
  return false;
}

std::optional<std::string> UsbStringDescriptor(HANDLE hub, uint32_t port, uint8_t index) {
  // Index 0 in a USB descriptor means that there is no such string.
  if (index == 0) return std::nullopt;
  // Devices busy with their own start-up sometimes drop the first request.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Built anew for each attempt, because the buffer also receives the reply and may have been
    // altered.
    std::vector<uint8_t> request = BuildUsbStringRequest(port, index);
    const DWORD size = DWORD(request.size());
    DWORD returned = 0;
    if (DeviceRequest(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(), size, request.data(), size,
                      &returned) != kOk)
      continue;
    // Only a failed request is repeated. Once a reply has come, its decoding is final, even if it
    // yields no string.
    return UsbStringFromReply(request.data(), std::min<size_t>(returned, size));
  }
  return std::nullopt;
}

bool PciLinkSpeed(uint32_t devInst, PciLinkFacts& link) {
  const GetDevicePropertyFunction getProperty = DevicePropertyFunction();
  if (getProperty == nullptr) return false;
  // The SCSI adapter setup class.
  static const GUID kScsiAdapterClass = {0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  HDEVINFO set = SetupDiGetClassDevsW(&kScsiAdapterClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVINFO_DATA data{};
  // The enumeration refuses a record whose size field is not set beforehand.
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    if (data.DevInst != DEVINST(devInst)) continue;
    ULONG status = 0, problem = 0;
    // Only a started device is asked for its link; for one that is not, the search runs out and
    // the result is false.
    if (CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) != CR_SUCCESS || (status & DN_STARTED) == 0)
      continue;
    // The order is that of the fields in PciLinkFacts, which are filled from values by position.
    const DEVPROPID ids[4] = {11, 12, 9, 10};  // max speed, max width, current speed, current width
    uint8_t values[4] = {};
    bool all = true;
    for (int k = 0; k < 4 && all; ++k) {
      const DEVPROPKEY key = PciDeviceKey(ids[k]);
      DEVPROPTYPE type = 0;
      BYTE value[16] = {};
      DWORD required = 0;
      // The first missing property ends the loop, so link is either filled completely or left
      // alone.
      all = getProperty(set, &data, &key, &type, value, sizeof value, &required, 0) && required >= 1;
      // The values are small little-endian integers, so the first byte is enough: a width of 16
      // arrives as 16, 0, 0, 0.
      values[k] = value[0];
    }
    if (all) {
      link = {values[0], values[1], values[2], values[3]};
      found = true;
    }
    // Leaving by break rather than return makes sure the device set below is freed.
    break;
  }
  SetupDiDestroyDeviceInfoList(set);  // a failure leaves nothing to undo
  return found;
}

}  // namespace d2
