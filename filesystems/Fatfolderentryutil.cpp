// FAT folder entries as the folder-level clone reads them: entry groups,
// long and short names, start clusters and the files' run lists.
#include <cstring>

#include "engine/Endianfun.h"
#include "filesystems/Fatcloneutil.h"

namespace d2 {

namespace {

constexpr uint8_t kLowerBaseFlag = 0x08;
constexpr uint8_t kLowerExtensionFlag = 0x10;
constexpr uint8_t kLastLongEntry = 0x40;
constexpr size_t kLongNameMaxEntries = 20;  // 255 characters, 13 per entry

// Upper half of code page 437, the OEM page short names are stored in on
// US systems.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char16_t FatOemToUnicode(uint8_t c) { return c < 0x80 ? char16_t(c) : kCp437High[c - 0x80]; }

namespace {

bool IsFree(const uint8_t* entry) { return entry[0] == 0x00 || entry[0] == 0xE5; }

bool IsLongNameEntry(const uint8_t* entry) { return (entry[11] & 0x3F) == kFatAttributeLongName; }

void AppendShortPart(const uint8_t* bytes, size_t length, bool lower, bool isBase, std::u16string* out) {
  for (size_t i = 0; i < length && bytes[i] != ' ' && bytes[i] != 0; ++i) {
    uint8_t c = bytes[i];
    if (isBase && i == 0 && c == 0x05) c = 0xE5;  // 0xE5 in front would mark the entry deleted
    if (lower && c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
    out->push_back(FatOemToUnicode(c));
  }
}

}  // namespace

size_t FatEntryGroupSize(const uint8_t* folder, size_t folderBytes, size_t offset) {
  if (folder == nullptr || !InBounds(folderBytes, offset, kFatDirEntryBytes)) return 0;
  size_t longEntries = 0;
  for (size_t at = offset; InBounds(folderBytes, at, kFatDirEntryBytes); at += kFatDirEntryBytes) {
    const uint8_t* entry = folder + at;
    if (IsFree(entry) || !IsLongNameEntry(entry)) break;
    ++longEntries;
  }
  const size_t size = (longEntries + 1) * kFatDirEntryBytes;
  return InBounds(folderBytes, offset, size) ? size : 0;
}

bool IsFatDotEntry(const uint8_t* entry) {
  static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return std::memcmp(entry, kDot, 11) == 0 || std::memcmp(entry, kDotDot, 11) == 0;
}

bool IsFatCopiedGroup(const uint8_t* group, size_t groupBytes) {
  if (group == nullptr || groupBytes < kFatDirEntryBytes || groupBytes % kFatDirEntryBytes != 0) return false;
  const uint8_t* entry = group + groupBytes - kFatDirEntryBytes;
  if (IsFree(entry) || IsLongNameEntry(entry)) return false;
  if (entry[11] & kFatAttributeVolumeLabel) return false;
  return !IsFatDotEntry(entry);
}

std::u16string FatShortName(const uint8_t* entry) {
  std::u16string name;
  AppendShortPart(entry, 8, (entry[12] & kLowerBaseFlag) != 0, true, &name);
  std::u16string extension;
  AppendShortPart(entry + 8, 3, (entry[12] & kLowerExtensionFlag) != 0, false, &extension);
  if (!extension.empty()) {
    name += u'.';
    name += extension;
  }
  return name;
}

std::u16string FatGroupName(const uint8_t* group, size_t groupBytes) {
  if (group == nullptr || groupBytes < kFatDirEntryBytes || groupBytes % kFatDirEntryBytes != 0) return {};
  const size_t longEntries = groupBytes / kFatDirEntryBytes - 1;
  const uint8_t* shortEntry = group + groupBytes - kFatDirEntryBytes;
  if (longEntries == 0) return FatShortName(shortEntry);
  if (longEntries > kLongNameMaxEntries) return {};

  static const int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::u16string name;
  // Sequence 1 stands directly in front of the short entry; the one marked
  // as last must be the group's first entry.
  for (size_t sequence = 1; sequence <= longEntries; ++sequence) {
    const uint8_t* entry = shortEntry - sequence * kFatDirEntryBytes;
    if ((entry[0] & 0x3F) != sequence) return {};
    const bool last = (entry[0] & kLastLongEntry) != 0;
    if (last != (sequence == longEntries)) return {};
    for (int offset : kUnitOffsets) {
      const char16_t unit = char16_t(GetLe16(entry + offset));
      if (unit == 0) return name;
      name.push_back(unit);
    }
  }
  return name;
}

uint32_t FatEntryStartCluster(FsKind width, const uint8_t* entry) {
  const uint32_t low = GetLe16(entry + 26);
  // The high half only means something on FAT32; FAT12/16 used it for other things.
  return width == FsFat32 ? (uint32_t(GetLe16(entry + 20)) << 16) | low : low;
}

void SetFatEntryStartCluster(FsKind width, uint8_t* entry, uint32_t cluster) {
  PutLe16(entry + 26, uint16_t(cluster));
  if (width == FsFat32) PutLe16(entry + 20, uint16_t(cluster >> 16));
}

bool FatEntryClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                         uint32_t clusterSize, const uint8_t* entry, ClusterList* list) {
  return FileClusterList(width, fat, fatBytes, highestIndex, FatEntryStartCluster(width, entry), GetLe32(entry + 28),
                         clusterSize, list);
}

}  // namespace d2
