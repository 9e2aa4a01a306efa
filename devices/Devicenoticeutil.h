// Device-change notices: what the notification window hears from Windows,
// decoded from the message's bytes, and what it does to the device lists.
// Decoding and handling are portable so every rule is tested natively; the
// window procedure only hands over the bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/Deviceregistryutil.h"

namespace d2 {

// Message and event numbers, as Windows numbers them.
constexpr uint32_t kMessageDeviceChange = 0x219;
constexpr uint32_t kMessagePowerBroadcast = 0x218;
constexpr uint32_t kEventDevNodesChanged = 7;
constexpr uint32_t kEventDeviceArrival = 0x8000;
constexpr uint32_t kEventDeviceRemoveComplete = 0x8004;
constexpr uint32_t kShellMediaInserted = 0x20;
constexpr uint32_t kShellMediaRemoved = 0x40;

// Broadcast record types.
constexpr uint32_t kBroadcastDevNode = 1;
constexpr uint32_t kBroadcastVolume = 2;
constexpr uint32_t kBroadcastInterface = 5;

// The broadcast header: size, type, reserved (32 bits each).
constexpr size_t kBroadcastHeaderSize = 12;
constexpr size_t kBroadcastDevNodeSize = 16;     // + device instance
constexpr size_t kBroadcastVolumeSize = 18;      // + unit mask, 16-bit flags
constexpr size_t kBroadcastInterfaceNameAt = 28;  // + class GUID, then the name
constexpr uint16_t kVolumeFlagMedia = 0x0001;
// Nothing Windows sends comes near this; a larger size is garbage.
constexpr size_t kMaxBroadcastSize = 64 * 1024;

enum class NoticeEvent { Ignored, DevNodesChanged, Arrival, RemoveComplete };
enum class NoticeRecord { None, DevNode, Volume, Interface, Other };

struct DeviceNotice {
  NoticeEvent event = NoticeEvent::Ignored;
  NoticeRecord record = NoticeRecord::None;
  uint32_t devNode = 0;   // DevNode
  uint32_t unitMask = 0;  // Volume: bit 0 = A:
  bool media = false;     // Volume: the media changed, not the volume
  std::string path;       // Interface: as UTF-8, prefix kept
};

// The broadcast's own size field, or 0 when fewer than 4 bytes are there.
size_t BroadcastSize(const uint8_t* data, size_t available);

// A WM_DEVICECHANGE event and its broadcast record (data may be null).
// wideNames: interface names are UTF-16 (the W registration) rather than
// 8-bit. A record that does not fit its stated size, or whose size does not
// fit the bytes given, decodes as NoticeRecord::None.
DeviceNotice DecodeDeviceChange(uint32_t event, const uint8_t* data, size_t size, bool wideNames);

// What the notice does to the lists: stages, new drives, a scheduled refresh.
void HandleDeviceNotice(clDeviceRegistry& registry, const DeviceNotice& notice);

// A shell media notice with the path it names; "X:\..." marks drive X
// changed.
void HandleShellMediaNotice(clDeviceRegistry& registry, uint32_t event, std::u16string_view path);

}  // namespace d2
