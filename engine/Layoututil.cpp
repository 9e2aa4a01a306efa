/*
 * Walks a disk's partition tables from sector 0 into one layout record, with every table sector
 * fetched through a caller-supplied reader. ScanPartitionTables holds the chain state and feeds
 * each sector to DecodeMbrTable, which judges one table without reading anything itself. A lone
 * protective table leads on to ReadGptCopy, tried for the primary and then the backup, with
 * CheckGptGeometry as its gate. When no table was taken, sector 0 may still yield a one-entry
 * record for a whole-disk file system. LoadLayout binds the scan to a disk object and hands over
 * the result.
 */
#include "engine/Layoututil.h"

#include <cstring>
#include <new>
#include <vector>

#include "devices/Crc32fun.h"
#include "engine/Endianfun.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

bool IsValidMbrEntry(const uint8_t* entry) {
  const uint8_t status = entry[kMbrEntryStatus];
  const uint8_t type = entry[kMbrEntryType];
  const uint32_t start = GetLe32(entry + kMbrEntryStart);
  const uint32_t count = GetLe32(entry + kMbrEntryCount);
  // A half-filled entry fails both tests: type 7 with start 2048 and count 0 is neither used nor
  // empty.
  if (type != 0 && start != 0 && count != 0) return status == 0x80 || status == 0;
  return status == 0 && type == 0 && start == 0 && count == 0;
}

bool IsValidMbrSector(const uint8_t* sector, size_t size) {
  if (size < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return false;
  for (uint32_t i = 0; i < 4; ++i)
    if (!IsValidMbrEntry(sector + kMbrEntriesOffset + i * kMbrEntryBytes)) return false;
  return true;
}

bool IsProtectiveMbrEntries(const uint8_t* entries) {
  if (entries[kMbrEntryType] != kMbrTypeProtective || GetLe32(entries + kMbrEntryStart) != 1) return false;
  for (uint32_t i = 1; i < 4; ++i)
    if (entries[i * kMbrEntryBytes + kMbrEntryType] != 0) return false;
  return true;
}

bool IsProtectiveMbr(const uint8_t* sector, size_t size) {
  return size >= 512 && IsProtectiveMbrEntries(sector + kMbrEntriesOffset);
}

bool IsValidGptHeader(const uint8_t* sector, size_t size) {
  if (size < 512 || std::memcmp(sector, "EFI PART", 8) != 0) return false;
  if (GetLe32(sector + kGptReserved) != 0) return false;
  const uint32_t headerSize = GetLe32(sector + kGptHeaderSize);
  if (headerSize < kGptMinHeaderSize || headerSize > 512) return false;
  // The CRC is made over a header whose own CRC field is zero, and the sector is const, so a copy
  // is patched. The 92 to 512 limit keeps that copy inside its buffer and the CRC field inside the
  // copied bytes.
  uint8_t copy[512];
  std::memcpy(copy, sector, headerSize);
  PutLe32(copy + kGptHeaderCrc, 0);
  return Crc32(copy, headerSize) == GetLe32(sector + kGptHeaderCrc);
}

namespace {

bool NoUsedEntry(const uint8_t* sector) {
  // Looks at the counts alone. DecodeMbrTable calls it only on a sector whose entries all passed
  // IsValidMbrEntry, where count 0 means the whole entry is zero.
  for (uint32_t i = 0; i < 4; ++i)
    if (GetLe32(sector + kMbrEntriesOffset + i * kMbrEntryBytes + kMbrEntryCount) != 0) return false;
  return true;
}

bool EntriesFitDisk(const uint8_t* entries, uint64_t totalSectors) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* a = entries + i * kMbrEntryBytes;
    // 64-bit copies keep start + count from wrapping: 0xFFFFFFFF + 2 must come out as 0x100000001,
    // not as 1.
    const uint64_t aStart = GetLe32(a + kMbrEntryStart), aCount = GetLe32(a + kMbrEntryCount);
    if (aCount == 0) continue;
    if (aStart + aCount > totalSectors) return false;
    for (uint32_t j = i + 1; j < 4; ++j) {
      const uint8_t* b = entries + j * kMbrEntryBytes;
      const uint64_t bStart = GetLe32(b + kMbrEntryStart), bCount = GetLe32(b + kMbrEntryCount);
      // The ranges are half-open: 100 + 50 next to a start of 150 passes, since 150 < 150 is
      // false, while a start of 149 overlaps.
      if (bCount != 0 && aStart < bStart + bCount && bStart < aStart + aCount) return false;
    }
  }
  return true;
}

bool IsCopyableKind(FsKind kind) {
  return kind == FsFat12 || kind == FsFat16 || kind == FsNtfs || kind == FsFat32 || kind == FsExFat;
}

}  // namespace

MbrTableStep DecodeMbrTable(const uint8_t* sector, size_t size, const MbrChainState& state) {
  MbrTableStep step;
  if (!IsValidMbrSector(sector, size)) {
    // A damaged entry in sector 0 must not cost the good ones. A volume's
    // boot sector also ends in 55AA with code where the entries would be,
    // so only a sector that holds no known file system and has at least
    // one well-formed used entry is read as a damaged table.
    if (state.tables != 0 || size < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return step;
    if (IsCopyableKind(DetectFileSystem(sector, size))) return step;
    uint32_t used = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* entry = sector + kMbrEntriesOffset + i * kMbrEntryBytes;
      if (!IsValidMbrEntry(entry))
        step.damaged |= uint8_t(1u << i);
      else if (GetLe32(entry + kMbrEntryCount) != 0)
        ++used;
    }
    // Without a single good used entry there is nothing to rescue, so the damage bits are cleared
    // and the default NotATable verdict stands.
    if (used == 0) {
      step.damaged = 0;
      return step;
    }
  }
  // The file system is probed here only for a sound sector 0 with no used entry. The FileSystem
  // verdict ends the scan loop with no table taken, which leads ScanPartitionTables to its
  // one-entry record.
  if (state.tables == 0 && step.damaged == 0 && NoUsedEntry(sector) &&
      IsCopyableKind(DetectFileSystem(sector, size))) {
    step.verdict = MbrTableVerdict::FileSystem;
    return step;
  }
  std::memcpy(step.entries, sector + kMbrEntriesOffset, sizeof step.entries);
  for (uint32_t i = 0; i < 4; ++i)
    if (step.damaged & (1u << i)) std::memset(step.entries + i * kMbrEntryBytes, 0, kMbrEntryBytes);
  uint8_t* link = nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t* entry = step.entries + i * kMbrEntryBytes;
    if (GetLe32(entry + kMbrEntryCount) == 0) continue;
    const bool extended = IsExtendedType(entry[kMbrEntryType]);
    // In sector 0 both addends are 0. Later, with the container at 2048 and this table at 10240, a
    // logical start of 63 becomes 10303 and a link of 20480 becomes 22528.
    const uint64_t start = GetLe32(entry + kMbrEntryStart) + (extended ? state.base : state.table);
    if (extended && link == nullptr) link = entry;
    // The buffer keeps 32-bit starts; a partition past that cannot be an MBR disk's.
    if (start > 0xFFFFFFFFu) {
      // A link out of range is only marked here and keeps its relative start until it is zeroed
      // below, so the table's partitions survive. Another entry out of range voids the whole
      // table.
      if (entry == link) {
        step.linkOutOfRange = true;
        continue;
      }
      std::memset(step.entries, 0, sizeof step.entries);
      step.verdict = MbrTableVerdict::OutOfRange;
      return step;
    }
    PutLe32(entry + kMbrEntryStart, uint32_t(start));
  }
  step.verdict = MbrTableVerdict::Take;
  if (link == nullptr) return step;
  const uint64_t next = GetLe32(link + kMbrEntryStart);
  // A link that does not move forward would walk in a circle.
  step.linksBack = !step.linkOutOfRange && next <= state.table;
  if (step.linksBack || step.linkOutOfRange)
    std::memset(link, 0, kMbrEntryBytes);
  else
    step.next = next;
  return step;
}

GptGeometry CheckGptGeometry(const uint8_t* header, size_t size, uint32_t sectorSize, uint64_t totalSectors,
                             GptCopy copy) {
  GptGeometry g;
  if (sectorSize < 512 || !IsValidGptHeader(header, size)) return g;
  const uint64_t myLba = GetLe64(header + kGptMyLba);
  g.alternateLba = GetLe64(header + kGptAlternateLba);
  g.entryLba = GetLe64(header + kGptEntryLba);
  const uint64_t firstUsable = GetLe64(header + kGptFirstUsableLba);
  const uint64_t lastUsable = GetLe64(header + kGptLastUsableLba);
  const bool primary = copy == GptCopy::Primary;
  // The fault is set ahead of each test, so an early return already carries its reason. The order
  // of the tests decides which fault is reported when several apply.
  g.fault = GptFault::WrongPlace;
  if (primary ? myLba != 1 : (totalSectors == 0 || myLba != totalSectors - 1)) return g;
  g.fault = GptFault::AlternateOutside;
  if (primary ? g.alternateLba > totalSectors : g.alternateLba != 1) return g;
  g.fault = GptFault::EntriesElsewhere;
  if (primary && g.entryLba != 2) return g;
  const uint32_t entrySize = GetLe32(header + kGptEntrySize);
  g.fault = GptFault::EntrySize;
  if (entrySize < kGptMinEntrySize) return g;
  // Multiplied in 64 bits: 33554432 entries of 128 bytes would wrap to 0 in 32 bits and pass the
  // size limit below.
  g.entryBytes = uint64_t(GetLe32(header + kGptEntryCount)) * entrySize;
  g.fault = GptFault::EntryArraySize;
  if (g.entryBytes > kGptMaxEntryBytes || g.entryBytes % 512 != 0 || g.entryBytes % sectorSize != 0) return g;
  const uint64_t k = g.entryBytes / sectorSize;
  g.entrySectors = uint32_t(k);
  // The usable range sits between the two entry arrays.
  const uint64_t end = primary ? g.alternateLba : myLba;
  g.fault = GptFault::UsableRange;
  // 128 entries of 128 bytes in 512-byte sectors make k = 32: the first usable sector is 34, and a
  // backup header at 999999 puts the last at 999966, with its entries from 999967. The end < k + 1
  // test keeps the subtraction from wrapping below zero.
  if (firstUsable != 2 + k || end < k + 1 || lastUsable != end - k - 1) return g;
  g.fault = GptFault::EntriesElsewhere;
  if (!primary && g.entryLba != lastUsable + 1) return g;
  g.fault = GptFault::None;
  return g;
}

std::string DamagedEntriesText(uint8_t damagedEntries) {
  std::string numbers;
  int count = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(damagedEntries & (1u << i))) continue;
    if (count++) numbers += ", ";
    // Bit 0 prints as 1: a mask of 5 gives "Partition table entries 1, 3 damaged, left out".
    numbers += char('1' + i);
  }
  if (count == 0) return {};
  std::string text = count == 1 ? "Partition table entry " : "Partition table entries ";
  text += numbers;
  text += " damaged, left out";
  return text;
}

const char* LayoutNoteText(LayoutNote note) {
  switch (note) {
    case LayoutNote::Clean: return "";
    case LayoutNote::GptFromBackup: return "Primary GPT damaged, backup GPT used";
    case LayoutNote::GptUnreadable: return "Primary and backup GPT damaged";
    case LayoutNote::ChainLoops: return "Extended partition chain links back, rest ignored";
    case LayoutNote::ChainBroken: return "Extended partition chain broken, rest ignored";
    case LayoutNote::ChainTooLong: return "Extended partition chain too long";
  }
  return "";
}

namespace {

// One GPT copy: its header sector, checked, then its entries against the
// header's entry-array CRC. Fills the record's primary slot with the header
// (rebuilt as a primary one for the backup) and the entries; the caller
// fills the backup slot.
bool ReadGptCopy(const SectorReader& read, uint32_t ss, uint64_t total, GptCopy copy, std::vector<uint8_t>& sector,
                 std::vector<uint8_t>* table) {
  // With total 0 the backup LBA wraps, but the total < 2 test comes before the read that would use
  // it.
  const uint64_t lba = copy == GptCopy::Primary ? 1 : total - 1;
  if (total < 2 || read(sector.data(), lba, 1) != kOk) return false;
  const GptGeometry g = CheckGptGeometry(sector.data(), ss, ss, total, copy);
  if (g.fault != GptFault::None) return false;
  table->assign(kGptTableEntriesOffset + g.entryBytes, 0);
  uint8_t* t = table->data();
  std::memcpy(t, sector.data(), 512);
  if (copy == GptCopy::Primary) {
    if (read(sector.data(), g.alternateLba, 1) != kOk) return false;
    std::memcpy(t + 512, sector.data(), 512);
  } else {
    std::memcpy(t + 512, sector.data(), 512);
    PutLe64(t + kGptMyLba, 1);
    PutLe64(t + kGptAlternateLba, lba);
    PutLe64(t + kGptEntryLba, 2);
    const uint32_t headerSize = GetLe32(t + kGptHeaderSize);
    // The changed fields need a new header CRC, made with its own field at 0. The entry-array CRC
    // stays, as the entries are the same ones.
    PutLe32(t + kGptHeaderCrc, 0);
    PutLe32(t + kGptHeaderCrc, Crc32(t, headerSize));
  }
  if (g.entrySectors != 0 && read(t + kGptTableEntriesOffset, g.entryLba, g.entrySectors) != kOk) return false;
  return Crc32(t + kGptTableEntriesOffset, g.entryBytes) == GetLe32(t + kGptEntryArrayCrc);
}

}  // namespace

TableScan ScanPartitionTables(const SectorReader& read, uint32_t sectorSize, uint64_t totalSectors) {
  TableScan scan;
  if (sectorSize < 512) return scan;
  std::vector<uint8_t> sector(sectorSize);
  std::vector<uint8_t> sector0;
  std::vector<uint8_t> entries;
  MbrChainState state;
  bool broken = false;
  for (;;) {
    if (state.tables == kMaxMbrTables) {
      scan.note = LayoutNote::ChainTooLong;
      break;
    }
    const bool readOk = read(sector.data(), state.table, 1) == kOk;
    // A failed read gives the default step, NotATable, so an unreadable sector ends the walk just
    // like a bad table.
    const MbrTableStep step = readOk ? DecodeMbrTable(sector.data(), sector.size(), state) : MbrTableStep{};
    if (state.tables == 0 && readOk) sector0 = sector;
    if (step.verdict != MbrTableVerdict::Take) {
      broken = state.tables != 0;
      break;
    }
    // The good entries of a damaged sector 0 are believed only when they
    // make sense together: inside the disk and apart from each other.
    if (step.damaged != 0 && !EntriesFitDisk(step.entries, totalSectors)) break;
    if (state.tables == 0) scan.damagedEntries = step.damaged;
    entries.insert(entries.end(), step.entries, step.entries + sizeof step.entries);
    ++state.tables;
    if (step.linksBack || step.linkOutOfRange) {
      scan.note = step.linksBack ? LayoutNote::ChainLoops : LayoutNote::ChainBroken;
      break;
    }
    if (step.next == 0) break;
    state.table = step.next;
    // Set once, at the first link. Later links count from this container start, while state.table
    // moves on with every step.
    if (state.base == 0) state.base = step.next;
  }
  if (broken) {
    // The link to the bad table goes, so the record is a chain that ends.
    scan.note = LayoutNote::ChainBroken;
    // Only the last table taken can hold the link to the bad one. Clearing its first extended
    // entry matches the one DecodeMbrTable chose as the link.
    uint8_t* last = entries.data() + entries.size() - 4 * kMbrEntryBytes;
    for (uint32_t i = 0; i < 4; ++i)
      if (IsExtendedType(last[i * kMbrEntryBytes + kMbrEntryType])) {
        std::memset(last + i * kMbrEntryBytes, 0, kMbrEntryBytes);
        break;
      }
  }

  if (state.tables == 0) {
    if (sector0.empty()) return scan;
    const FsKind kind = DetectFileSystem(sector0.data(), sector0.size());
    if (!IsCopyableKind(kind)) return scan;
    scan.record.entryCount = 1;
    scan.record.style = PartitionStyle::None;
    scan.record.table.assign(kMbrEntryBytes, 0);
    scan.record.table[kMbrEntryType] = uint8_t(kind);
    PutLe32(scan.record.table.data() + kMbrEntryCount, uint32_t(totalSectors));
    return scan;
  }

  // Tested before entries is moved into the record. The MBR record is filled first, so that the
  // 0xEE entry remains when neither GPT copy passes.
  const bool tryGpt = state.tables == 1 && IsProtectiveMbrEntries(entries.data());
  scan.record.entryCount = state.tables * 4;
  scan.record.style = PartitionStyle::Mbr;
  scan.record.table = std::move(entries);
  if (!tryGpt) return scan;
  std::vector<uint8_t> table;
  GptCopy used = GptCopy::Primary;
  if (!ReadGptCopy(read, sectorSize, totalSectors, used, sector, &table)) {
    used = GptCopy::Backup;
    if (!ReadGptCopy(read, sectorSize, totalSectors, used, sector, &table)) {
      scan.note = LayoutNote::GptUnreadable;
      return scan;
    }
    scan.note = LayoutNote::GptFromBackup;
  }
  // The count remains 4, that of the protective table; it does not follow the number of GPT
  // entries.
  scan.record.entryCount = 4;
  scan.record.style = PartitionStyle::Gpt;
  scan.record.table = std::move(table);
  return scan;
}

bool LoadLayout(clCustomDiskObject& disk, LayoutNote* note, uint8_t* damagedEntries) {
  if (note != nullptr) *note = LayoutNote::Clean;
  if (damagedEntries != nullptr) *damagedEntries = 0;
  disk.SetSignature(disk.ReadDiskSignature());
  try {
    TableScan scan = ScanPartitionTables(
        [&disk](uint8_t* buffer, uint64_t lba, uint32_t count) { return disk.ReadSectors(buffer, lba, count); },
        disk.sectorSize, disk.totalSectors);
    const bool found = !scan.record.table.empty();
    if (note != nullptr) *note = scan.note;
    if (damagedEntries != nullptr) *damagedEntries = scan.damagedEntries;
    disk.SetLayout(std::move(scan.record));
    return found;
  } catch (const std::bad_alloc&) {
    // Running out of memory during the scan leaves an empty record in the disk instead of one set
    // earlier.
    disk.SetLayout(LayoutRecord{});
    return false;
  }
}

}  // namespace d2
