// FAT folder entries: the 32-byte layout and the one decoder of an entry
// group (long-name entries and the short entry behind them). The clone
// engine, the read-only reader and through it the filter tree and `ls` all
// take their names from ReadFatEntryGroup, so they never disagree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesystems/Fsdetectutil.h"

namespace d2 {

constexpr size_t kFatDirEntryBytes = 32;

// Short entry fields.
constexpr size_t kFatEntryBaseName = 0;  // 8 bytes, blank-padded
constexpr size_t kFatEntryBaseNameBytes = 8;
constexpr size_t kFatEntryExtension = 8;  // 3 bytes, blank-padded
constexpr size_t kFatEntryExtensionBytes = 3;
constexpr size_t kFatEntryAttributes = 11;
constexpr size_t kFatEntryCaseFlags = 12;
constexpr size_t kFatEntryClusterHigh = 20;  // FAT32 only
constexpr size_t kFatEntryClusterLow = 26;
constexpr size_t kFatEntryFileSize = 28;

// Long-name entry fields: 13 UTF-16 units in three pieces.
constexpr size_t kFatLongSequence = 0;
constexpr size_t kFatLongChecksum = 13;
constexpr size_t kFatLongUnitsPerEntry = 13;
constexpr size_t kFatLongUnitOffsets[kFatLongUnitsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint8_t kFatLongSequenceMask = 0x3F;
constexpr uint8_t kFatLongLast = 0x40;
// 255 characters at 13 per entry.
constexpr size_t kFatLongMaxEntries = 20;

// First name bytes with a meaning of their own.
constexpr uint8_t kFatEntryEnd = 0x00;
constexpr uint8_t kFatEntryDeleted = 0xE5;
constexpr uint8_t kFatEntryLeadE5 = 0x05;  // a real 0xE5 first character

constexpr uint8_t kFatAttributeVolumeLabel = 0x08;
constexpr uint8_t kFatAttributeDirectory = 0x10;
constexpr uint8_t kFatAttributeLongName = 0x0F;
constexpr uint8_t kFatAttributeLongNameMask = 0x3F;

// NT case flags (byte 12): the part is shown in lower case.
constexpr uint8_t kFatCaseLowerBase = 0x08;
constexpr uint8_t kFatCaseLowerExtension = 0x10;

// A short-name byte as text: code page 437, the OEM page of US systems.
char16_t FatOemToUnicode(uint8_t c);
// The checksum of the 11 name bytes that every long-name entry carries.
uint8_t FatShortNameChecksum(const uint8_t* shortEntry);
bool IsFatDotEntry(const uint8_t* entry);

enum class FatGroupKind : uint8_t {
  Free,   // one free entry (0x00 or 0xE5)
  Entry,  // a short entry, with the long-name entries in front of it
  Stray,  // long-name entries followed by no short entry
};

struct FatEntryGroup {
  FatGroupKind kind = FatGroupKind::Free;
  size_t bytes = 0;       // the whole group, stray entries included
  // Leading long-name entries that belong to no valid long name (a broken
  // sequence, another checksum): Windows and fsck.fat ignore them.
  size_t strayBytes = 0;
  bool longNameValid = false;
  std::u16string longName;   // only when longNameValid
  std::u16string shortName;  // case flags applied, 0x05 lead byte restored
  uint8_t attributes = 0;
  uint32_t firstCluster = 0;  // high half only on FAT32
  uint32_t fileSize = 0;
  bool dotEntry = false;  // "." or ".."

  const std::u16string& Name() const { return longNameValid ? longName : shortName; }
  // A file or folder: not free, not a label, not "." or "..".
  bool IsItem() const {
    return kind == FatGroupKind::Entry && (attributes & kFatAttributeVolumeLabel) == 0 && !dotEntry;
  }
  bool IsFolder() const { return (attributes & kFatAttributeDirectory) != 0; }
};

// Decodes the group starting at `offset` of a folder image. Long-name
// entries run up to the next entry that is free or not a long-name entry;
// the long name is valid when the entries directly in front of the short
// entry count 1, 2, 3 ... up to the one marked 0x40, all carry the short
// name's checksum, and the name is not empty. False only when no whole
// entry is left at `offset`.
bool ReadFatEntryGroup(FsKind width, const uint8_t* folder, size_t folderBytes, size_t offset,
                       FatEntryGroup* group);

uint32_t FatEntryStartCluster(FsKind width, const uint8_t* entry);
void SetFatEntryStartCluster(FsKind width, uint8_t* entry, uint32_t cluster);

}  // namespace d2
