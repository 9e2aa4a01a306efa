// USB device tree queries (port, hub, connection information, string
// descriptors) and the PCI Express link of a storage controller. They take
// plain device-node values; the USB list supplies them and answers, through
// a lookup, which of its entries a device instance is. Windows builds only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/Devicelistutil.h"

namespace d2 {

// What the queries need of a USB list entry.
struct UsbNodeRef {
  uint8_t nodeKind = 0;
  uint32_t devInst = 0;     // DEVINST of the device node
  std::string devicePath;   // interface path (UTF-8), as CreateFile takes it or without "\\.\"
};
// The list's entry for a device instance, none when the list has none.
using UsbNodeLookup = std::function<std::optional<UsbNodeRef>(uint32_t devInst)>;

// A handle closed on destruction.
class UsbHandle {
 public:
  UsbHandle() = default;
  explicit UsbHandle(HANDLE handle) : handle_(handle) {}
  UsbHandle(UsbHandle&& other) noexcept : handle_(other.Release()) {}
  UsbHandle& operator=(UsbHandle&& other) noexcept;
  UsbHandle(const UsbHandle&) = delete;
  UsbHandle& operator=(const UsbHandle&) = delete;
  ~UsbHandle();
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Read-only with shared reading, as every hub and host controller is opened.
UsbHandle OpenUsbNode(const std::string& path);

// The device node's driver key (registry property 10); empty when absent.
std::u16string UsbDriverKey(uint32_t devInst);

// The parent of a hub or USB device node, when it is in the list.
std::optional<UsbNodeRef> UsbParent(const UsbNodeRef& device, const UsbNodeLookup& lookup);

// The hub's port count (0 when its descriptor is not a hub's).
uint32_t UsbHubPortCount(HANDLE hub);
// The connection driver key on a hub port; empty when nothing answers.
std::u16string UsbConnectionDriverKey(HANDLE hub, uint32_t port);
// The first port whose connection driver key equals `driverKey`, -1 when none.
int32_t UsbPortOnHub(HANDLE hub, const std::u16string& driverKey);
// A host controller's root hub name, without the "\\.\" prefix.
std::u16string UsbRootHubName(HANDLE hostController);

// The port the device is attached to, -1 when unknown.
int32_t UsbPortOf(const UsbNodeRef& device, const UsbNodeLookup& lookup);
// The hub holding the device's port, opened; invalid when unknown.
UsbHandle UsbHubHandleOf(const UsbNodeRef& device, const UsbNodeLookup& lookup);
// USB_NODE_CONNECTION_INFORMATION of a port (365 bytes, zero past what came).
std::optional<std::vector<uint8_t>> UsbConnectionInfo(HANDLE hub, uint32_t port);
bool UsbIds(const UsbNodeRef& device, const UsbNodeLookup& lookup, uint16_t& vendorId, uint16_t& productId);
// The ids of the USB device that carries a device node (a disk): the
// nearest ancestor whose instance identifier is a USB device's.
bool UsbIdsAbove(uint32_t devInst, uint16_t& vendorId, uint16_t& productId);
// String descriptor `index` of the device on `port` as 8-bit text.
std::optional<std::string> UsbStringDescriptor(HANDLE hub, uint32_t port, uint8_t index);

struct PciLinkFacts {
  uint8_t maxSpeed = 0, maxWidth = 0, currentSpeed = 0, currentWidth = 0;
};
// The PCI Express link of a started storage controller (SCSI adapter class).
bool PciLinkSpeed(uint32_t devInst, PciLinkFacts& link);

}  // namespace d2
