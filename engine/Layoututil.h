// Reading a disk's partition table (MBR with its extended boot records, or
// GPT behind a protective MBR) into the layout record of its disk object,
// and the validity rules the reader applies to every sector it trusts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/Diskobjectutil.h"

namespace d2 {

// MBR sector and entry layout.
constexpr uint32_t kMbrEntriesOffset = 446;
constexpr uint32_t kMbrEntryBytes = 16;
constexpr uint32_t kMbrSignatureOffset = 440;
// Offsets inside one 16-byte MBR entry.
constexpr uint32_t kMbrEntryStatus = 0;
constexpr uint32_t kMbrEntryType = 4;
constexpr uint32_t kMbrEntryStart = 8;
constexpr uint32_t kMbrEntryCount = 12;

constexpr uint8_t kMbrTypeExtendedChs = 0x05;
constexpr uint8_t kMbrTypeExtendedLba = 0x0F;
constexpr uint8_t kMbrTypeProtective = 0xEE;

// A chain longer than this is treated as damaged.
constexpr uint32_t kMaxMbrTables = 128;

// GPT header fields (offsets in the header sector).
constexpr uint32_t kGptHeaderSize = 12;
constexpr uint32_t kGptHeaderCrc = 16;
constexpr uint32_t kGptReserved = 20;
constexpr uint32_t kGptMyLba = 24;
constexpr uint32_t kGptAlternateLba = 32;
constexpr uint32_t kGptFirstUsableLba = 40;
constexpr uint32_t kGptLastUsableLba = 48;
constexpr uint32_t kGptDiskGuid = 56;
constexpr uint32_t kGptEntryLba = 72;
constexpr uint32_t kGptEntryCount = 80;
constexpr uint32_t kGptEntrySize = 84;
constexpr uint32_t kGptEntryArrayCrc = 88;
constexpr uint32_t kGptMinHeaderSize = 92;
// GPT partition entry fields.
constexpr uint32_t kGptEntryTypeGuid = 0;
constexpr uint32_t kGptEntryUniqueGuid = 16;
constexpr uint32_t kGptEntryStartLba = 32;
constexpr uint32_t kGptEntryEndLba = 40;
constexpr uint32_t kGptEntryAttributes = 48;
constexpr uint32_t kGptEntryName = 56;
constexpr uint32_t kGptEntryNameBytes = 72;
constexpr uint32_t kGptMinEntrySize = 128;
// The GPT table buffer: primary header sector, backup header sector, entries.
constexpr uint32_t kGptTableEntriesOffset = 1024;
// Bigger entry arrays are refused: they would reach past the 1 MiB
// boundary where the first partition is placed.
constexpr uint32_t kGptMaxEntryBytes = 512 * 1024;

inline bool IsExtendedType(uint8_t type) { return type == kMbrTypeExtendedChs || type == kMbrTypeExtendedLba; }

// One 16-byte entry: used (status 0 or 0x80 with type, start and count all
// non-zero) or entirely empty (status, type, start and count zero).
bool IsValidMbrEntry(const uint8_t* entry);
// 0x55 0xAA at 510 and four valid entries. False for fewer than 512 bytes.
bool IsValidMbrSector(const uint8_t* sector, size_t size);
// The four entries at `entries`: entry 0 of type 0xEE starting at sector 1,
// entries 1-3 of type 0.
bool IsProtectiveMbrEntries(const uint8_t* entries);
bool IsProtectiveMbr(const uint8_t* sector, size_t size);
// Signature "EFI PART", reserved field 0, header size 92..512 and the
// header CRC-32 (computed with the CRC field zeroed) matching.
bool IsValidGptHeader(const uint8_t* sector, size_t size);

// Reads the signature and the partition table of `disk` into its layout
// record (through SetSignature and SetLayout). Answers false when the record
// stays empty. The MBR record holds every table of the chain, starts made
// absolute; a GPT replaces it when sector 0 is protective and the header,
// its geometry and the entry-array CRC check out. A disk without a table
// but with a FAT, NTFS or exFAT boot sector at sector 0 gets a record of
// style None with one entry {status 0, type = kind, start 0, count = total
// sectors (low 32 bits)}.
// A sector 0 with a boot signature but four empty entries counts as "no
// table" when it holds a known file system: that is how mkfs.fat formats a
// whole disk, and an empty MBR has nothing to copy anyway.
bool LoadLayout(clCustomDiskObject& disk);

}  // namespace d2
