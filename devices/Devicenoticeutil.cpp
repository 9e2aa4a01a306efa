/*
 * Turns the raw bytes of a device-change message into a DeviceNotice and applies that notice to
 * the registry's device lists. Decoding touches no list: it copies a record's fields out only
 * after the size the record states has been checked against its type and against the bytes given.
 * Handling then marks matching devices as changed or removed, adds drive letters, or schedules a
 * delayed refresh. Shell media notices bypass the decoder and end in the same marking of changed
 * drives.
 */
#include "devices/Devicenoticeutil.h"

#include "engine/Endianfun.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

// Equals 0x03FFFFFF: bits 0 to 25 stand for A to Z, and bits 26 to 31 have no letter to name.
constexpr uint32_t kLetterMask = (1u << 26) - 1;

// Looks each letter up once instead of looping, because a drive at kStageChanged can still be
// found and a repeated lookup would not end.
void MarkMediaChanged(clDeviceRegistry& registry, uint32_t mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (clDrive* drive = registry.FindDrive(char('A' + bit))) {
      drive->SetStage(kStageChanged);
      drive->DropCachedText();
    }
  }
}

// The inner loop relies on lookups passing over drives at kStageRemoved: setting the stage is what
// lets the next call reach another list's drive with the same letter, or return null and end the
// loop.
void MarkDrivesRemoved(clDeviceRegistry& registry, uint32_t mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    while (clDrive* drive = registry.FindDrive(char('A' + bit))) drive->SetStage(kStageRemoved);
  }
}

void AddDrives(clDeviceRegistry& registry, uint32_t mask) {
  for (size_t i = 0; i < registry.ListCount(); ++i)
    if (auto* drives = dynamic_cast<clDriveList*>(registry.ListAt(i))) {
      // Only the first drive list receives the letters; with no drive list registered the notice
      // has no effect.
      drives->AddLetters(mask);
      return;
    }
}

std::string InterfaceName(const uint8_t* data, size_t size, bool wide) {
  const uint8_t* name = data + kBroadcastInterfaceNameAt;
  // The caller must have checked that size is at least kBroadcastInterfaceNameAt, otherwise this
  // subtraction wraps to a huge length.
  const size_t length = size - kBroadcastInterfaceNameAt;
  if (!wide) {
    size_t end = 0;
    while (end < length && name[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(name), end);
  }
  std::u16string text;
  // Stops at a zero unit or at the record's end, so a missing terminator cannot carry the read
  // further. An odd last byte is ignored: 5 name bytes give at most two units.
  for (size_t at = 0; at + 2 <= length; at += 2) {
    const char16_t unit = char16_t(GetLe16(name + at));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return Utf16ToUtf8(text);
}

}  // namespace

size_t BroadcastSize(const uint8_t* data, size_t available) {
  if (data == nullptr || available < 4) return 0;
  return GetLe32(data);
}

DeviceNotice DecodeDeviceChange(uint32_t event, const uint8_t* data, size_t size, bool wideNames) {
  DeviceNotice notice;
  switch (event) {
    case kEventDevNodesChanged:
      notice.event = NoticeEvent::DevNodesChanged;
      return notice;
    case kEventDeviceArrival:
      notice.event = NoticeEvent::Arrival;
      break;
    case kEventDeviceRemoveComplete:
      notice.event = NoticeEvent::RemoveComplete;
      break;
    default:
      return notice;
  }
  if (data == nullptr || size < kBroadcastHeaderSize || size > kMaxBroadcastSize) return notice;
  const size_t stated = GetLe32(data);
  // From here on the stated size is the limit, so bytes given beyond it are not read as part of
  // the record.
  if (stated < kBroadcastHeaderSize || stated > size) return notice;
  switch (GetLe32(data + 4)) {
    case kBroadcastDevNode:
      if (stated < kBroadcastDevNodeSize) return notice;
      notice.record = NoticeRecord::DevNode;
      notice.devNode = GetLe32(data + 12);
      break;
    case kBroadcastVolume:
      if (stated < kBroadcastVolumeSize) return notice;
      notice.record = NoticeRecord::Volume;
      // A mask of 0x0000000C has bits 2 and 3 set and so names drives C and D.
      notice.unitMask = GetLe32(data + 12) & kLetterMask;
      notice.media = (GetLe16(data + 16) & kVolumeFlagMedia) != 0;
      break;
    case kBroadcastInterface:
      // A record of exactly 28 bytes passes and gives an empty path, which the removal branch of
      // HandleDeviceNotice ignores.
      if (stated < kBroadcastInterfaceNameAt) return notice;
      notice.record = NoticeRecord::Interface;
      notice.path = InterfaceName(data, stated, wideNames);
      break;
    default:
      notice.record = NoticeRecord::Other;
      break;
  }
  return notice;
}

void HandleDeviceNotice(clDeviceRegistry& registry, const DeviceNotice& notice) {
  switch (notice.event) {
    case NoticeEvent::Ignored:
      return;
    case NoticeEvent::DevNodesChanged:
      registry.ScheduleRefresh();
      return;
    case NoticeEvent::Arrival:
      if (notice.record == NoticeRecord::DevNode || notice.record == NoticeRecord::Interface) {
        registry.ScheduleRefresh();
      } else if (notice.record == NoticeRecord::Volume) {
        if (notice.media)
          MarkMediaChanged(registry, notice.unitMask);
        else
          AddDrives(registry, notice.unitMask);
      }
      return;
    case NoticeEvent::RemoveComplete:
      if (notice.record == NoticeRecord::DevNode) {
        // Every list that shows this node loses it, not only the first.
        while (clDevice* device = registry.FindByInstanceKey(notice.devNode)) device->SetStage(kStageRemoved);
      } else if (notice.record == NoticeRecord::Volume) {
        // With the media flag set the drive letter itself stays, so the drive is marked changed
        // and its cached text dropped, not removed.
        if (notice.media)
          MarkMediaChanged(registry, notice.unitMask);
        else
          MarkDrivesRemoved(registry, notice.unitMask);
      } else if (notice.record == NoticeRecord::Interface && !notice.path.empty()) {
        while (clDevice* device = registry.FindByPath(notice.path)) device->SetStage(kStageRemoved);
      }
      return;
  }
}

void HandleShellMediaNotice(clDeviceRegistry& registry, uint32_t event, std::u16string_view path) {
  if (event != kShellMediaInserted && event != kShellMediaRemoved) return;
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return;
  char16_t letter = path[0];
  if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - 32);
  if (letter < u'A' || letter > u'Z') return;
  // For "e:\" the letter becomes 'E', 'E' - 'A' is 4, and the mask is 0x10.
  MarkMediaChanged(registry, 1u << (letter - u'A'));
}

}  // namespace d2
