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
  uint8_t copy[512];
  std::memcpy(copy, sector, headerSize);
  PutLe32(copy + kGptHeaderCrc, 0);
  return Crc32(copy, headerSize) == GetLe32(sector + kGptHeaderCrc);
}

namespace {

bool NoUsedEntry(const uint8_t* sector) {
  for (uint32_t i = 0; i < 4; ++i)
    if (GetLe32(sector + kMbrEntriesOffset + i * kMbrEntryBytes + kMbrEntryCount) != 0) return false;
  return true;
}

bool IsCopyableKind(FsKind kind) {
  return kind == FsFat12 || kind == FsFat16 || kind == FsNtfs || kind == FsFat32 || kind == FsExFat;
}

// The MBR chain: sector 0, then every extended boot record reached through
// the first extended entry of the table before. Logical entries count from
// their own table, links from the start of the extended container.
uint32_t ReadMbrChain(clCustomDiskObject& disk, std::vector<uint8_t>* entries) {
  std::vector<uint8_t> sector(disk.sectorSize);
  uint64_t table = 0;
  uint64_t base = 0;
  uint32_t tables = 0;
  while (tables < kMaxMbrTables) {
    if (disk.ReadSectors(sector.data(), table, 1) != kOk) break;
    if (!IsValidMbrSector(sector.data(), sector.size())) break;
    if (tables == 0 && NoUsedEntry(sector.data()) && IsCopyableKind(DetectFileSystem(sector.data(), sector.size())))
      break;
    uint8_t group[4 * kMbrEntryBytes];
    std::memcpy(group, sector.data() + kMbrEntriesOffset, sizeof group);
    bool fits = true;
    for (uint32_t i = 0; i < 4; ++i) {
      uint8_t* entry = group + i * kMbrEntryBytes;
      if (GetLe32(entry + kMbrEntryCount) == 0) continue;
      const uint64_t start = GetLe32(entry + kMbrEntryStart) + (IsExtendedType(entry[kMbrEntryType]) ? base : table);
      // The buffer keeps 32-bit starts; a link past that cannot be an MBR disk's.
      if (start > 0xFFFFFFFFu) fits = false;
      PutLe32(entry + kMbrEntryStart, uint32_t(start));
    }
    if (!fits) break;
    entries->insert(entries->end(), group, group + sizeof group);
    ++tables;
    uint64_t next = 0;
    for (uint32_t i = 0; i < 4 && next == 0; ++i)
      if (IsExtendedType(group[i * kMbrEntryBytes + kMbrEntryType]))
        next = GetLe32(group + i * kMbrEntryBytes + kMbrEntryStart);
    // A link that does not move forward would walk in a circle.
    if (next <= table) break;
    table = next;
    if (base == 0) base = table;
  }
  return tables;
}

bool ReadGpt(clCustomDiskObject& disk, LayoutRecord* record) {
  const uint32_t ss = disk.sectorSize;
  std::vector<uint8_t> sector(ss);
  if (disk.ReadSectors(sector.data(), 0, 1) != kOk || !IsProtectiveMbr(sector.data(), ss)) return false;
  std::vector<uint8_t> header(ss);
  if (disk.ReadSectors(header.data(), 1, 1) != kOk || !IsValidGptHeader(header.data(), ss)) return false;
  const uint8_t* h = header.data();
  const uint64_t alternate = GetLe64(h + kGptAlternateLba);
  if (GetLe64(h + kGptMyLba) != 1 || alternate > disk.totalSectors || GetLe64(h + kGptEntryLba) != 2) return false;
  const uint32_t entrySize = GetLe32(h + kGptEntrySize);
  const uint64_t entryBytes = uint64_t(GetLe32(h + kGptEntryCount)) * entrySize;
  if (entrySize < kGptMinEntrySize || entryBytes > kGptMaxEntryBytes) return false;
  if (entryBytes % 512 != 0 || entryBytes % ss != 0) return false;
  const uint64_t k = entryBytes / ss;
  if (GetLe64(h + kGptFirstUsableLba) != 2 + k) return false;
  if (alternate < k + 1 || GetLe64(h + kGptLastUsableLba) != alternate - k - 1) return false;

  std::vector<uint8_t> table(kGptTableEntriesOffset + entryBytes);
  std::memcpy(table.data(), h, 512);
  if (disk.ReadSectors(sector.data(), alternate, 1) != kOk) return false;
  std::memcpy(table.data() + 512, sector.data(), 512);
  if (k != 0 && disk.ReadSectors(table.data() + kGptTableEntriesOffset, 2, uint32_t(k)) != kOk) return false;
  if (Crc32(table.data() + kGptTableEntriesOffset, entryBytes) != GetLe32(h + kGptEntryArrayCrc)) return false;
  record->entryCount = 4;
  record->style = PartitionStyle::Gpt;
  record->table = std::move(table);
  return true;
}

bool LoadNoTable(clCustomDiskObject& disk) {
  std::vector<uint8_t> sector(disk.sectorSize);
  if (disk.ReadSectors(sector.data(), 0, 1) != kOk) return false;
  const FsKind kind = DetectFileSystem(sector.data(), sector.size());
  if (!IsCopyableKind(kind)) return false;
  LayoutRecord record;
  record.entryCount = 1;
  record.style = PartitionStyle::None;
  record.table.assign(kMbrEntryBytes, 0);
  record.table[kMbrEntryType] = uint8_t(kind);
  PutLe32(record.table.data() + kMbrEntryCount, uint32_t(disk.totalSectors));
  disk.SetLayout(std::move(record));
  return true;
}

}  // namespace

bool LoadLayout(clCustomDiskObject& disk) {
  disk.SetSignature(disk.ReadDiskSignature());
  if (disk.sectorSize < 512) {
    disk.SetLayout(LayoutRecord{});
    return false;
  }
  try {
    std::vector<uint8_t> entries;
    const uint32_t tables = ReadMbrChain(disk, &entries);
    if (tables == 0) {
      disk.SetLayout(LayoutRecord{});
      return LoadNoTable(disk);
    }
    const uint32_t n = tables * 4;
    const bool tryGpt = n == 4 && IsProtectiveMbrEntries(entries.data());
    LayoutRecord mbr;
    mbr.entryCount = n;
    mbr.style = PartitionStyle::Mbr;
    mbr.table = std::move(entries);
    disk.SetLayout(std::move(mbr));
    if (tryGpt) {
      LayoutRecord gpt;
      if (ReadGpt(disk, &gpt)) disk.SetLayout(std::move(gpt));
    }
    return true;
  } catch (const std::bad_alloc&) {
    disk.SetLayout(LayoutRecord{});
    return false;
  }
}

}  // namespace d2
