// Reading a disk's partition table (MBR with its extended boot records, or
// GPT behind a protective MBR) into the layout record of its disk object,
// and the validity rules the reader applies to every sector it trusts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/Diskobjectutil.h"
#include "engine/Errorcodes.h"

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

// ---------------------------------------------------------------------------
// One table of the MBR chain, decided from its sector alone.

// Where the chain walk stands before it reads the table at `table`.
struct MbrChainState {
  uint64_t table = 0;   // LBA of the table to read
  uint64_t base = 0;    // start of the extended container; 0 before the first link
  uint32_t tables = 0;  // tables taken so far
};

enum class MbrTableVerdict : uint8_t {
  Take,        // the four entries belong to the layout
  NotATable,   // no valid MBR sector: the chain ends in front of it
  FileSystem,  // sector 0 with four empty entries over a FAT, NTFS or exFAT boot sector: no table
  OutOfRange,  // a partition's absolute start does not fit the 32-bit entry: the chain ends in front of it
};

struct MbrTableStep {
  MbrTableVerdict verdict = MbrTableVerdict::NotATable;
  // The four entries with absolute starts (Take only): logical entries count
  // from their own table, links from the start of the extended container.
  uint8_t entries[4 * kMbrEntryBytes] = {};
  uint64_t next = 0;       // LBA of the next table; 0 when the chain ends here
  // The first link, when it points at this table or an earlier one, or
  // past 32 bits, is zeroed in `entries` and the chain ends here.
  bool linksBack = false;
  bool linkOutOfRange = false;
  // Sector 0 only: entries that are neither used nor empty (bit i: entry
  // i), zeroed in `entries` so the good ones are kept.
  uint8_t damaged = 0;
};

// `sector` is the sector read at state.table (`size` bytes).
MbrTableStep DecodeMbrTable(const uint8_t* sector, size_t size, const MbrChainState& state);

// ---------------------------------------------------------------------------
// The geometry of one GPT header, from its sector alone.

enum class GptCopy : uint8_t { Primary, Backup };

enum class GptFault : uint8_t {
  None,
  NotAHeader,        // signature, reserved field, header size or header CRC
  WrongPlace,        // MyLBA is not the sector this copy lives at
  AlternateOutside,  // primary: AlternateLBA past the disk; backup: AlternateLBA not 1
  EntriesElsewhere,  // primary: entries not at LBA 2; backup: not right behind the usable range
  EntrySize,         // entries smaller than 128 bytes
  EntryArraySize,    // entry array over kGptMaxEntryBytes or not whole sectors
  UsableRange,       // first or last usable LBA not where the entry arrays put them
};

struct GptGeometry {
  GptFault fault = GptFault::NotAHeader;
  uint64_t entryLba = 0;      // PartitionEntryLBA
  uint32_t entrySectors = 0;  // k = entry count x entry size / sector size
  uint64_t entryBytes = 0;
  uint64_t alternateLba = 0;
};

// The primary copy lives at LBA 1: MyLBA 1, AlternateLBA at most
// `totalSectors`, entries at LBA 2, FirstUsableLBA 2 + k, LastUsableLBA
// AlternateLBA - k - 1. The backup lives at the last sector: MyLBA
// totalSectors - 1, AlternateLBA 1, FirstUsableLBA 2 + k, LastUsableLBA
// MyLBA - k - 1, entries at LastUsableLBA + 1. Both: a valid header, entries
// of at least 128 bytes, an array of whole sectors up to kGptMaxEntryBytes.
// `size` is the buffer's length, `sectorSize` the disk's.
GptGeometry CheckGptGeometry(const uint8_t* header, size_t size, uint32_t sectorSize, uint64_t totalSectors,
                             GptCopy copy);

// ---------------------------------------------------------------------------
// The whole table read.

// What the reader met on its way, for the caller's log. The record is what
// LoadLayout describes in every case.
enum class LayoutNote : uint8_t {
  Clean,
  GptFromBackup,  // the primary GPT failed its checks; the backup copy was taken
  GptUnreadable,  // protective MBR, but neither GPT copy checks out: the record keeps the 0xEE entry
  ChainLoops,     // an extended boot record links back to itself or an earlier one
  ChainBroken,    // an extended boot record could not be read or is no valid table
  ChainTooLong,   // more than kMaxMbrTables tables; the last one's link stays in the record
};

// A short English line for the log ("" for Clean).
const char* LayoutNoteText(LayoutNote note);

// Reads `count` sectors at `lba` into `buffer` (count x sector size bytes).
using SectorReader = std::function<ErrorCode(uint8_t* buffer, uint64_t lba, uint32_t count)>;

struct TableScan {
  LayoutRecord record;  // empty when there is nothing to copy from
  LayoutNote note = LayoutNote::Clean;
  uint8_t damagedEntries = 0;  // entries of sector 0 left out, bit i: entry i + 1
};

// "Partition table entry 2 damaged, left out" ("" for none).
std::string DamagedEntriesText(uint8_t damagedEntries);

// The table read that LoadLayout and the replay of metadata reads both run;
// every sector it needs comes through `read`, so both read the same sectors.
// The MBR chain from sector 0 (DecodeMbrTable per table, at most
// kMaxMbrTables), then, for a lone protective table, the GPT: the primary
// copy (header at 1, the sector at its AlternateLBA, its entries), and when
// any of that fails the backup copy (header at the last sector, its
// entries). A GPT taken from the backup gets a primary header rebuilt from
// it (MyLBA 1, AlternateLBA the last sector, entries at 2, CRC made), so
// the record looks like one read from the primary. A link that loops back
// or leads to a bad table is dropped from the record; only a chain cut at
// kMaxMbrTables keeps its last link, so the mapping can see that partitions
// are missing. Throws std::bad_alloc.
TableScan ScanPartitionTables(const SectorReader& read, uint32_t sectorSize, uint64_t totalSectors);

// Reads the signature and the partition table of `disk` into its layout
// record (through SetSignature and SetLayout), by ScanPartitionTables.
// Answers false when the record stays empty. The MBR record holds every
// table of the chain, starts made absolute; a GPT replaces it when sector 0
// is protective and one GPT copy, its geometry and its entry-array CRC
// check out. A disk without a table but with a FAT, NTFS or exFAT boot
// sector at sector 0 gets a record of style None with one entry {status 0,
// type = kind, start 0, count = total sectors (low 32 bits)}.
// A sector 0 with a boot signature but four empty entries counts as "no
// table" when it holds a known file system: that is how mkfs.fat formats a
// whole disk, and an empty MBR has nothing to copy anyway.
// `note` and `damagedEntries` (optional) tell what damage the read met; the
// caller logs it.
bool LoadLayout(clCustomDiskObject& disk, LayoutNote* note = nullptr, uint8_t* damagedEntries = nullptr);

}  // namespace d2
