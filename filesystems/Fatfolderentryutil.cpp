// FAT folder entries: the one decoder of entry groups with their long and
// short names, start clusters and the files' run lists.
#include "filesystems/Fatfolderentryutil.h"

#include <cstring>

#include "engine/Endianfun.h"
#include "filesystems/Fatcloneutil.h"

namespace d2 {

namespace {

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

// Bytes below 0x80 pass through as ASCII. The rest index the table from its start, so 0x80 gives
// entry 0, U+00C7, and 0xFF gives entry 127, U+00A0.
char16_t FatOemToUnicode(uint8_t c) { return c < 0x80 ? char16_t(c) : kCp437High[c - 0x80]; }

// Rotates the 8-bit sum right by one, then adds the next name byte modulo 256; a sum of 0x01
// becomes 0x80 before the addition. It runs over the raw stored bytes, before any case flag or
// lead-byte replacement is applied, because the long-name slots carry the checksum of that stored
// form.
uint8_t FatShortNameChecksum(const uint8_t* shortEntry) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kFatEntryBaseNameBytes + kFatEntryExtensionBytes; ++i)
    sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
  return sum;
}

// All 11 name bytes are compared, padding included, so a name that merely begins with a dot does
// not match.
bool IsFatDotEntry(const uint8_t* entry) {
  static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return std::memcmp(entry, kDot, 11) == 0 || std::memcmp(entry, kDotDot, 11) == 0;
}

namespace {

// The end marker and a deleted entry count alike here. A caller that has to stop at the end of the
// folder must look at the first byte itself.
bool IsFree(const uint8_t* entry) { return entry[0] == kFatEntryEnd || entry[0] == kFatEntryDeleted; }

// The whole masked combination has to match; a volume label shares one of these attribute bits and
// must not be taken for a long-name slot.
bool IsLongNameEntry(const uint8_t* entry) {
  return (entry[kFatEntryAttributes] & kFatAttributeLongNameMask) == kFatAttributeLongName;
}

// One part of a short name: it ends at the first blank or NUL.
void AppendShortPart(const uint8_t* bytes, size_t length, bool lower, bool isBase, std::u16string* out) {
  for (size_t i = 0; i < length && bytes[i] != ' ' && bytes[i] != 0; ++i) {
    uint8_t c = bytes[i];
    // Only the name's first byte: 0xE5 there would mark the entry deleted.
    if (isBase && i == 0 && c == kFatEntryLeadE5) c = kFatEntryDeleted;
    // Lowering happens on the OEM byte and only for A to Z, so accented letters keep their stored
    // case.
    if (lower && c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
    out->push_back(FatOemToUnicode(c));
  }
}

std::u16string ShortName(const uint8_t* entry) {
  const uint8_t flags = entry[kFatEntryCaseFlags];
  std::u16string name;
  AppendShortPart(entry + kFatEntryBaseName, kFatEntryBaseNameBytes, (flags & kFatCaseLowerBase) != 0, true, &name);
  std::u16string extension;
  AppendShortPart(entry + kFatEntryExtension, kFatEntryExtensionBytes, (flags & kFatCaseLowerExtension) != 0, false,
                  &extension);
  // The dot is not stored on disk; it is added only when an extension exists. README and TXT with
  // both case flags set give readme.txt.
  if (!extension.empty()) {
    name += u'.';
    name += extension;
  }
  return name;
}

// The long name carried by the `slots` long-name entries in front of
// `shortEntry`: the number of them it takes (0 when there is no valid
// name). Sequence 1 stands directly in front of the short entry.
size_t LongName(const uint8_t* shortEntry, size_t slots, std::u16string* name) {
  const uint8_t checksum = FatShortNameChecksum(shortEntry);
  size_t taken = 0;
  // The first pass walks backwards from the short entry and only validates. The slots limit keeps
  // the pointer inside the group.
  for (size_t sequence = 1; sequence <= slots && sequence <= kFatLongMaxEntries; ++sequence) {
    const uint8_t* entry = shortEntry - sequence * kFatDirEntryBytes;
    // The number must equal the distance from the short entry, and the checksum must belong to
    // that entry; one mismatch rejects the whole name, not just the part beyond it.
    if ((entry[kFatLongSequence] & kFatLongSequenceMask) != sequence || entry[kFatLongChecksum] != checksum) return 0;
    // Slots further in front do not belong to this name. With three slots and the last flag on
    // sequence 2, the result is 2 and the caller counts one slot as stray.
    if ((entry[kFatLongSequence] & kFatLongLast) != 0) {
      taken = sequence;
      break;
    }
  }
  if (taken == 0) return 0;
  name->clear();
  for (size_t sequence = 1; sequence <= taken; ++sequence) {
    const uint8_t* entry = shortEntry - sequence * kFatDirEntryBytes;
    for (size_t offset : kFatLongUnitOffsets) {
      const char16_t unit = char16_t(GetLe16(entry + offset));
      // A NUL ends the name early. A name that exactly fills its slots has none and leaves through
      // the final return instead. An empty name counts as invalid.
      if (unit == 0) return name->empty() ? 0 : taken;
      name->push_back(unit);
    }
  }
  return taken;
}

}  // namespace

// On success the group's byte count is at least one entry, so a caller can step through a folder
// by adding it to the offset.
bool ReadFatEntryGroup(FsKind width, const uint8_t* folder, size_t folderBytes, size_t offset,
                       FatEntryGroup* group) {
  *group = FatEntryGroup();
  if (folder == nullptr || !InBounds(folderBytes, offset, kFatDirEntryBytes)) return false;
  if (IsFree(folder + offset)) {
    group->bytes = kFatDirEntryBytes;
    return true;
  }
  size_t at = offset;
  // The free test comes first because a deleted long-name slot can still carry the long-name
  // attributes.
  while (InBounds(folderBytes, at, kFatDirEntryBytes) && !IsFree(folder + at) && IsLongNameEntry(folder + at))
    at += kFatDirEntryBytes;
  const size_t slots = (at - offset) / kFatDirEntryBytes;
  // Long-name slots with no short entry behind them form a group of their own. The free entry that
  // ended the run is left for the next call.
  if (!InBounds(folderBytes, at, kFatDirEntryBytes) || IsFree(folder + at)) {
    group->kind = FatGroupKind::Stray;
    group->bytes = group->strayBytes = at - offset;
    return true;
  }
  const uint8_t* entry = folder + at;
  group->kind = FatGroupKind::Entry;
  // With offset 64 and two long-name slots, the short entry is at 128 and the group spans 96
  // bytes.
  group->bytes = at + kFatDirEntryBytes - offset;
  const size_t nameSlots = LongName(entry, slots, &group->longName);
  group->longNameValid = nameSlots != 0;
  if (!group->longNameValid) group->longName.clear();
  // Stray slots lie at the front of the group, since the valid ones adjoin the short entry;
  // without a valid name, every slot is stray.
  group->strayBytes = (slots - nameSlots) * kFatDirEntryBytes;
  group->shortName = ShortName(entry);
  group->attributes = entry[kFatEntryAttributes];
  group->firstCluster = FatEntryStartCluster(width, entry);
  group->fileSize = GetLe32(entry + kFatEntryFileSize);
  group->dotEntry = IsFatDotEntry(entry);
  return true;
}

uint32_t FatEntryStartCluster(FsKind width, const uint8_t* entry) {
  const uint32_t low = GetLe16(entry + kFatEntryClusterLow);
  // The high half only means something on FAT32; FAT12/16 used it for other things.
  return width == FsFat32 ? (uint32_t(GetLe16(entry + kFatEntryClusterHigh)) << 16) | low : low;
}

// On FAT12/16 the high field keeps its stored bytes, matching the reader above, which ignores it
// there.
void SetFatEntryStartCluster(FsKind width, uint8_t* entry, uint32_t cluster) {
  PutLe16(entry + kFatEntryClusterLow, uint16_t(cluster));
  if (width == FsFat32) PutLe16(entry + kFatEntryClusterHigh, uint16_t(cluster >> 16));
}

// The entry must be the short one, the last 32 bytes of its group, because start cluster and size
// are read from it.
bool FatEntryClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                         uint32_t clusterSize, const uint8_t* entry, ClusterList* list) {
  return FileClusterList(width, fat, fatBytes, highestIndex, FatEntryStartCluster(width, entry),
                         GetLe32(entry + kFatEntryFileSize), clusterSize, list);
}

}  // namespace d2
