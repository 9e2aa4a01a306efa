/*
 * Turns byte buffers returned by storage and USB drivers into structs, texts and numbers, and
 * builds the request for a USB string. StorageDescriptorSize and UsbNameReplySize take a first,
 * short reply and give the size the full one needs; DecodeDeviceDescriptor and UsbNameFromReply
 * can then read that full reply. UsbVersionGuess works on what DecodeUsbConnectionInfo extracts,
 * while UsbStringFromReply skips the same header that BuildUsbStringRequest fills. No state is
 * kept between calls, and a refused input shows as false, 0, an empty text or nullopt.
 */
#include "devices/Storagequeryutil.h"

#include <algorithm>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

// STORAGE_DEVICE_DESCRIPTOR fields.
constexpr uint32_t kSddSize = 4;
constexpr uint32_t kSddDeviceType = 8;
constexpr uint32_t kSddTypeModifier = 9;
constexpr uint32_t kSddRemovable = 10;
constexpr uint32_t kSddCommandQueueing = 11;
constexpr uint32_t kSddVendorOffset = 12;
constexpr uint32_t kSddProductOffset = 16;
constexpr uint32_t kSddRevisionOffset = 20;
constexpr uint32_t kSddSerialOffset = 24;
constexpr uint32_t kSddBusType = 28;
constexpr uint32_t kSddFixedEnd = 32;
constexpr uint32_t kSddRawLength = 32;
constexpr uint32_t kSddRawProperties = 36;

// USB_NODE_INFORMATION: node type, then the hub descriptor.
constexpr uint32_t kHubDescriptorType = 5;
constexpr uint32_t kHubPortCount = 6;

// USB_NODE_CONNECTION_INFORMATION fields (packed).
constexpr uint32_t kUciDescriptor = 4;  // the 18-byte device descriptor
constexpr uint32_t kUciCurrentConfiguration = 22;
constexpr uint32_t kUciLowSpeed = 23;
constexpr uint32_t kUciDeviceIsHub = 24;
constexpr uint32_t kUciDeviceAddress = 25;
constexpr uint32_t kUciOpenPipes = 27;
constexpr uint32_t kUciConnectionStatus = 31;

// Text at `offset`, up to a zero byte or `limit`.
std::string TextAt(const uint8_t* data, uint32_t limit, uint32_t offset) {
  if (offset == 0 || offset >= limit) return {};
  const uint8_t* begin = data + offset;
  // std::find gives back the limit when no zero byte is there, so an unterminated text stops at
  // the descriptor's end.
  const uint8_t* end = std::find(begin, data + limit, uint8_t(0));
  return std::string(begin, end);
}

}  // namespace

uint32_t StorageDescriptorSize(const uint8_t* data, size_t size) {
  // The size field fills bytes 4 to 7, so 8 bytes are the least that can be read here.
  if (data == nullptr || size < kStorageHeaderSize) return 0;
  const uint32_t announced = GetLe32(data + kSddSize);
  if (announced < kStorageHeaderSize || announced > kStorageDescriptorMax) return 0;
  return announced;
}

bool DecodeDeviceDescriptor(const uint8_t* data, size_t size, StorageDeviceFacts& facts) {
  // Cleared before the checks, so a failed decode leaves no facts of an earlier device behind.
  facts = {};
  if (data == nullptr || size < kSddFixedEnd) return false;
  // Compared in 64 bits because size may be wider than the field. A size field of 200 with 120
  // bytes present gives 120; a field of 60 gives 60 and the bytes after it are ignored.
  const uint32_t limit = uint32_t(std::min<uint64_t>(GetLe32(data + kSddSize), size));
  // The buffer may be long enough while the size field is not, so the fixed part is checked
  // against the smaller value too.
  if (limit < kSddFixedEnd) return false;
  facts.deviceType = data[kSddDeviceType];
  facts.removable = data[kSddRemovable] != 0;
  facts.busType = GetLe32(data + kSddBusType);
  facts.vendor = TextAt(data, limit, GetLe32(data + kSddVendorOffset));
  facts.product = TextAt(data, limit, GetLe32(data + kSddProductOffset));
  facts.revision = TextAt(data, limit, GetLe32(data + kSddRevisionOffset));
  facts.serial = TextAt(data, limit, GetLe32(data + kSddSerialOffset));
  facts.deviceTypeModifier = data[kSddTypeModifier];
  facts.commandQueueing = data[kSddCommandQueueing] != 0;
  // The raw properties, cut to the bytes the descriptor holds.
  if (limit >= kSddRawProperties) {
    const uint32_t rawLength = GetLe32(data + kSddRawLength);
    // The subtraction cannot wrap, as limit is at least 36 here. With limit 40 and an announced
    // length of 100, 4 bytes are kept.
    const uint32_t present = std::min<uint32_t>(rawLength, limit - kSddRawProperties);
    facts.rawProperties.assign(data + kSddRawProperties, data + kSddRawProperties + present);
  }
  return true;
}

uint8_t UsbHubPortCount(const uint8_t* data, size_t size) {
  // The port count is byte 6, so at least 7 bytes must be there.
  if (data == nullptr || size <= kHubPortCount) return 0;
  const uint8_t type = data[kHubDescriptorType];
  return type == 0x29 || type == 0x2A ? data[kHubPortCount] : 0;
}

bool DecodeUsbConnectionInfo(const uint8_t* data, size_t size, UsbConnectionFacts& facts) {
  facts = {};
  // This one check covers the fixed fields below; the last of them, the connection status, takes
  // bytes 31 to 34.
  if (data == nullptr || size < kUsbConnectionFixedSize) return false;
  // Offsets on d count from the device descriptor, not from the reply: d + 8 is byte 12 of the
  // reply.
  const uint8_t* d = data + kUciDescriptor;
  facts.connectionIndex = GetLe32(data);
  facts.bcdUsb = GetLe16(d + 2);
  facts.maxPacketSize0 = d[7];
  facts.vendorId = GetLe16(d + 8);
  facts.productId = GetLe16(d + 10);
  facts.manufacturerIndex = d[14];
  facts.productIndex = d[15];
  facts.serialIndex = d[16];
  facts.currentConfiguration = data[kUciCurrentConfiguration];
  facts.lowSpeed = data[kUciLowSpeed] != 0;
  facts.deviceIsHub = data[kUciDeviceIsHub] != 0;
  facts.deviceAddress = GetLe16(data + kUciDeviceAddress);
  facts.openPipes = GetLe32(data + kUciOpenPipes);
  facts.connectionStatus = GetLe32(data + kUciConnectionStatus);
  // The division drops an entry that came only in part: 60 bytes leave 25 after the fixed part,
  // which is 2 entries and 3 unused bytes.
  const size_t present = (size - kUsbConnectionFixedSize) / kUsbPipeInfoSize;
  // openPipes is the reply's own claim, so the entries really present and the fixed maximum bound
  // the loop as well.
  const size_t count = std::min<size_t>({present, facts.openPipes, kUsbConnectionMaxPipes});
  for (size_t i = 0; i < count; ++i) {
    // Endpoint descriptor: length, type, address, attributes, max packet size.
    const uint8_t* e = data + kUsbConnectionFixedSize + i * kUsbPipeInfoSize;
    UsbPipeFacts pipe;
    pipe.endpointAddress = e[2];
    pipe.attributes = e[3];
    pipe.maxPacketSize = GetLe16(e + 4);
    facts.pipes.push_back(pipe);
  }
  return true;
}

uint16_t UsbVersionGuess(const uint8_t* data, size_t size) {
  UsbConnectionFacts facts;
  if (!DecodeUsbConnectionInfo(data, size, facts)) return 0;
  // Low speed settles the answer before the pipes are looked at. bcdUsb is not used, since it
  // states the release a device complies with and not the speed it runs at.
  if (facts.lowSpeed) return 0x0100;
  // SuperSpeed devices give endpoint 0's size as a power of two: 2^9 = 512.
  if (facts.maxPacketSize0 == 9) return 0x0300;
  // The first bulk pipe decides, because bulk packet sizes are tied to the speed. If its size is
  // not listed, 32 for example, the answer is 0 and later pipes are not tried.
  for (const UsbPipeFacts& pipe : facts.pipes) {
    if ((pipe.attributes & 3) != 2) continue;
    // Bits 11 and up carry extra transactions, not the size.
    switch (pipe.maxPacketSize & 0x7FF) {
      case 64: return 0x0110;
      case 512: return 0x0200;
      case 1024: return 0x0300;
      default: return 0;
    }
  }
  return 0;
}

std::vector<uint8_t> BuildUsbStringRequest(uint32_t port, uint8_t index) {
  std::vector<uint8_t> request(kUsbDescriptorRequestHeader + kUsbStringDescriptorMax, 0);
  PutLe32(request.data(), port);
  request[4] = 0x80;  // device to host, standard, device
  request[5] = 6;     // GET_DESCRIPTOR
  // The high byte is descriptor type 3 (string), the low byte the index: index 2 gives 0x0302. An
  // 8-bit index cannot carry into the type.
  PutLe16(request.data() + 6, uint16_t(0x0300 + index));
  PutLe16(request.data() + 8, kUsbLanguageEnglishUs);
  PutLe16(request.data() + 10, uint16_t(kUsbStringDescriptorMax));
  return request;
}

std::optional<std::string> UsbStringFromReply(const uint8_t* reply, size_t returned) {
  // The two extra bytes are the descriptor's own length and type, both read below.
  if (reply == nullptr || returned < kUsbDescriptorRequestHeader + 2) return std::nullopt;
  const size_t present = returned - kUsbDescriptorRequestHeader;
  if (present > kUsbStringDescriptorMax) return std::nullopt;
  const uint8_t* d = reply + kUsbDescriptorRequestHeader;
  const uint8_t length = d[0];
  if (d[1] != 3 || (length & 1) != 0) return std::nullopt;
  // A length byte beyond the bytes that came is read only as far as they go.
  const size_t end = std::min<size_t>(length, present) & ~size_t(1);
  std::string text;
  // Starts after the length and type bytes. A length of 8 with 7 bytes present gives end 6, so two
  // characters are read and the half unit is dropped. A length of 0 or 2 gives an empty text, not
  // nullopt.
  for (size_t i = 2; i < end; i += 2) text.push_back(char(d[i]));
  return text;
}

uint32_t UsbNameReplySize(const uint8_t* data, size_t size, uint32_t lengthAt, uint32_t nameAt) {
  if (data == nullptr || !InBounds(size, lengthAt, 4)) return 0;
  const uint32_t asked = GetLe32(data + lengthAt);
  // A size equal to nameAt leaves no room for a name and is refused: with nameAt 4, a size of 4
  // gives 0 and 6 gives 6.
  if (asked <= nameAt || asked > kUsbNameReplyMax) return 0;
  return asked;
}

std::u16string UsbNameFromReply(const uint8_t* data, size_t size, uint32_t nameAt) {
  std::u16string name;
  if (data == nullptr) return name;
  // Both bytes of a unit must lie inside the reply, so a single last byte is ignored and a reply
  // shorter than nameAt gives an empty name.
  for (size_t i = nameAt; i + 1 < size; i += 2) {
    const char16_t unit = char16_t(GetLe16(data + i));
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

namespace {

// Reads the first four characters and ignores what follows, so the caller can pass the rest of a
// longer text. On failure value stays untouched.
bool Hex4(std::string_view text, uint16_t& value) {
  if (text.size() < 4) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    // "0BDA" runs through 0, 11, 189 and 3034, which is 0x0BDA.
    v = v * 16 + uint32_t(digit);
  }
  value = uint16_t(v);
  return true;
}

// Folds the text but not the prefix, so the prefix must be given in upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool UsbIdsFromInstanceId(std::string_view id, uint16_t& vendorId, uint16_t& productId) {
  // "USB\VID_" 8 characters, 4 digits, "&PID_" 5, 4 digits.
  if (!StartsWithNoCase(id, "USB\\VID_") || id.size() < 21) return false;
  uint16_t vendor = 0, product = 0;
  // The length check above keeps these substr calls in range; a start beyond the end would throw.
  if (!Hex4(id.substr(8), vendor) || !StartsWithNoCase(id.substr(12), "&PID_") || !Hex4(id.substr(17), product))
    return false;
  // The product id must end here, so "PID_92101" is refused instead of being cut to 9210.
  if (id.size() > 21 && id[21] != '\\' && id[21] != '&') return false;
  // Written after the last check, so the caller's values survive a false result.
  vendorId = vendor;
  productId = product;
  return true;
}

}  // namespace d2
