// Readers of the storage and USB driver replies the device report and the
// device layer ask for: STORAGE_DEVICE_DESCRIPTOR, the USB hub descriptor,
// USB_NODE_CONNECTION_INFORMATION and a string descriptor reply. Pure
// functions over bytes, so the Windows queries and the fuzz target share
// one reading. Every offset and length in a reply is checked before use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d2 {

// STORAGE_DESCRIPTOR_HEADER: version, then the full descriptor's size.
constexpr uint32_t kStorageHeaderSize = 8;
// A descriptor larger than this is taken as a broken reply, not allocated.
constexpr uint32_t kStorageDescriptorMax = 64 * 1024;

// The size a descriptor header announces; 0 when the header is short or the
// size is below the header's own or above kStorageDescriptorMax.
uint32_t StorageDescriptorSize(const uint8_t* data, size_t size);

struct StorageDeviceFacts {
  uint8_t deviceType = 0;
  bool removable = false;
  uint32_t busType = 0;
  std::string vendor, product, revision, serial;
  uint8_t deviceTypeModifier = 0;
  bool commandQueueing = false;
  // RawDeviceProperties, as many of its announced bytes as the size holds.
  std::vector<uint8_t> rawProperties;
};

// STORAGE_DEVICE_DESCRIPTOR. The texts are read only where their offset is
// not 0 and lies below the descriptor's size (the smaller of its size field
// and the bytes present), and end at a zero byte or at that size. False when
// the fixed part (through the bus type) is not within that size.
bool DecodeDeviceDescriptor(const uint8_t* data, size_t size, StorageDeviceFacts& facts);

// USB_NODE_INFORMATION of a hub: its port count, 0 unless the hub
// descriptor is of type 0x29 (USB 2) or 0x2A (USB 3).
uint8_t UsbHubPortCount(const uint8_t* data, size_t size);

// USB_NODE_CONNECTION_INFORMATION: 35 fixed bytes, then up to 30 pipe
// entries of 11 bytes (endpoint descriptor and schedule offset).
constexpr uint32_t kUsbConnectionFixedSize = 35;
constexpr uint32_t kUsbPipeInfoSize = 11;
constexpr uint32_t kUsbConnectionMaxPipes = 30;
constexpr uint32_t kUsbConnectionInfoSize = kUsbConnectionFixedSize + kUsbConnectionMaxPipes * kUsbPipeInfoSize;

struct UsbPipeFacts {
  uint8_t endpointAddress = 0;
  uint8_t attributes = 0;  // low two bits: 0 control, 1 isochronous, 2 bulk, 3 interrupt
  uint16_t maxPacketSize = 0;
};

struct UsbConnectionFacts {
  uint32_t connectionIndex = 0;
  uint16_t bcdUsb = 0;
  uint8_t maxPacketSize0 = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t manufacturerIndex = 0, productIndex = 0, serialIndex = 0;
  uint8_t currentConfiguration = 0;
  bool lowSpeed = false;
  bool deviceIsHub = false;
  uint16_t deviceAddress = 0;
  uint32_t openPipes = 0;
  uint32_t connectionStatus = 0;
  std::vector<UsbPipeFacts> pipes;  // the open pipes present in the reply
};

// False when fewer than the 35 fixed bytes came.
bool DecodeUsbConnectionInfo(const uint8_t* data, size_t size, UsbConnectionFacts& facts);

// The USB version a device most likely runs at: 0x0100, 0x0110, 0x0200,
// 0x0300, or 0 when nothing tells.
uint16_t UsbVersionGuess(const uint8_t* data, size_t size);

// A USB device node's instance identifier names its ids:
// "USB\VID_0BDA&PID_9210\..." (also with "&MI_nn" for an interface of a
// composite device). False for any other node.
bool UsbIdsFromInstanceId(std::string_view instanceId, uint16_t& vendorId, uint16_t& productId);

// USB_DESCRIPTOR_REQUEST: connection index, the 8-byte setup packet, then
// the descriptor.
constexpr uint32_t kUsbDescriptorRequestHeader = 12;
constexpr uint32_t kUsbStringDescriptorMax = 255;
constexpr uint16_t kUsbLanguageEnglishUs = 1033;

// A request for string `index` of the device on `port`, with room for the
// longest string descriptor.
std::vector<uint8_t> BuildUsbStringRequest(uint32_t port, uint8_t index);

// The text of a string descriptor reply (`returned` bytes, request header
// included): the low byte of each UTF-16 unit. None for a reply longer than
// the request allows, a descriptor not of type 3, or an odd length byte.
std::optional<std::string> UsbStringFromReply(const uint8_t* reply, size_t returned);

// The USB name replies (USB_ROOT_HUB_NAME, USB_HCD_DRIVERKEY_NAME,
// USB_NODE_CONNECTION_DRIVERKEY_NAME): a 32-bit ActualLength at
// `lengthAt`, the UTF-16 name from `nameAt`.
constexpr uint32_t kUsbNameReplyMax = 64 * 1024;
// The buffer size the reply asks for; 0 when absent, too small to hold the
// name's start, or beyond kUsbNameReplyMax.
uint32_t UsbNameReplySize(const uint8_t* data, size_t size, uint32_t lengthAt, uint32_t nameAt);
// The name up to a zero unit or the end of the returned bytes.
std::u16string UsbNameFromReply(const uint8_t* data, size_t size, uint32_t nameAt);

}  // namespace d2
