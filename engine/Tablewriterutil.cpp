/*
 * Writes and clears partition tables and start sectors on a disk. An MBR table comes as a flat
 * array of entries with absolute starts, in groups of four: the first belongs to sector 0, and
 * each later one to an extended boot record placed where the group before it links.
 * WriteGptSectors fills in both GPT copies and then uses WriteMbrLayoutSectors for the protective
 * entry. Writes run in sequence and stop at the first error, so a failure can leave a table partly
 * written.
 */
#include "engine/Tablewriterutil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/Crc32fun.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"

namespace d2 {

namespace {

constexpr uint64_t kChsHeads = 255;
constexpr uint64_t kChsSectors = 63;
constexpr uint32_t kGptEntryArrayBytes = 16384;  // 128 entries of 128 bytes

// Packs an LBA into the three CHS bytes of an MBR entry. LBA 2048 is cylinder 0, head 32, sector
// 33, since sectors count from 1.
void PutChs(uint8_t* out, uint64_t lba) {
  uint64_t cylinder = lba / (kChsHeads * kChsSectors);
  uint64_t head = (lba / kChsSectors) % kChsHeads;
  uint64_t sector = lba % kChsSectors + 1;
  // The cylinder has ten bits; addresses beyond that all become 1023/254/63, stored as FE FF FF.
  if (cylinder > 1023) {
    cylinder = 1023;
    head = 254;
    sector = 63;
  }
  out[0] = uint8_t(head);
  // Bits 8 and 9 of the cylinder go into the top of the sector byte: cylinder 600 (0x258) puts
  // 0x80 there and 0x58 in the last byte.
  out[1] = uint8_t(sector | ((cylinder >> 2) & 0xC0));
  out[2] = uint8_t(cylinder & 0xFF);
}

// The CHS fields come from the absolute start in `entry`, while the LBA field gets
// `relativeStart`, which inside extended records counts from another sector.
void PutEntry(uint8_t* out, const uint8_t* entry, uint32_t relativeStart) {
  const uint8_t type = entry[kMbrEntryType];
  const uint32_t absolute = GetLe32(entry + kMbrEntryStart);
  const uint32_t count = GetLe32(entry + kMbrEntryCount);
  std::memset(out, 0, kMbrEntryBytes);
  // An entry without sectors is written as all zeros, whatever its type byte says.
  if (count == 0) return;
  // Windows sets the boot indicator only on real partitions.
  out[kMbrEntryStatus] = (entry[kMbrEntryStatus] == 0x80 && !IsExtendedType(type)) ? 0x80 : 0;
  PutChs(out + 1, absolute);
  out[kMbrEntryType] = type;
  // Widened to 64 bits, as start plus count can pass 32 bits.
  PutChs(out + 5, uint64_t(absolute) + count - 1);
  PutLe32(out + kMbrEntryStart, relativeStart);
  PutLe32(out + kMbrEntryCount, count);
}

bool GroupEmpty(const uint8_t* group) {
  for (uint32_t i = 0; i < 4; ++i)
    if (GetLe32(group + i * kMbrEntryBytes + kMbrEntryCount) != 0) return false;
  return true;
}

// The absolute start of the group's first extended entry, 0 when none.
uint32_t LinkOf(const uint8_t* group) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* entry = group + i * kMbrEntryBytes;
    if (IsExtendedType(entry[kMbrEntryType]) && GetLe32(entry + kMbrEntryCount) != 0)
      return GetLe32(entry + kMbrEntryStart);
  }
  return 0;
}

ErrorCode WriteSector(clCustomDiskObject& disk, std::vector<uint8_t>& sector, uint64_t lba) {
  return disk.WriteSectors(sector.data(), lba, 1);
}

// The checksum covers the header with its own field at 0, so the field is cleared first, and no
// other header field may change afterwards. The length comes from the header itself and must lie
// within the buffer.
void SealHeader(uint8_t* header) {
  const uint32_t size = GetLe32(header + kGptHeaderSize);
  PutLe32(header + kGptHeaderCrc, 0);
  PutLe32(header + kGptHeaderCrc, Crc32(header, size));
}

}  // namespace

ErrorCode WriteMbrLayoutSectors(clCustomDiskObject& disk, const uint8_t* table, uint32_t entryCount) {
  if (table == nullptr || entryCount == 0 || entryCount % 4 != 0 || disk.sectorSize < 512) return kErrorInvalidData;
  try {
    std::vector<uint8_t> sector(disk.sectorSize, 0);
    // Sector 0 is read back so that the boot code in front of the disk signature survives;
    // everything from the signature on is rebuilt.
    ErrorCode error = disk.ReadSectors(sector.data(), 0, 1);
    if (error != kOk) return error;
    std::memset(sector.data() + kMbrSignatureOffset, 0, disk.sectorSize - kMbrSignatureOffset);
    PutLe32(sector.data() + kMbrSignatureOffset, disk.GetSignature());
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* entry = table + i * kMbrEntryBytes;
      // In sector 0 the stored start is the absolute one.
      PutEntry(sector.data() + kMbrEntriesOffset + i * kMbrEntryBytes, entry, GetLe32(entry + kMbrEntryStart));
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    error = WriteSector(disk, sector, 0);
    if (error != kOk) return error;

    uint32_t container = 0;
    for (uint32_t g = 1; g < entryCount / 4; ++g) {
      const uint8_t* group = table + g * 4 * kMbrEntryBytes;
      // The first empty group ends the chain; groups behind it are not looked at.
      if (GroupEmpty(group)) break;
      // A group with entries needs a link in the group before it, otherwise there is no sector to
      // write it to.
      const uint32_t record = LinkOf(group - 4 * kMbrEntryBytes);
      if (record == 0) return kErrorInvalidData;
      // The first link is the start of the extended partition, and later links are counted from
      // there.
      if (g == 1) container = record;
      std::fill(sector.begin(), sector.end(), uint8_t(0));
      for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* entry = group + i * kMbrEntryBytes;
        if (GetLe32(entry + kMbrEntryCount) == 0) continue;
        const uint32_t start = GetLe32(entry + kMbrEntryStart);
        // Both the partition and the next record lie behind this record.
        if (start <= record) return kErrorInvalidData;
        // With the container at 1000 and this record at 5000, a partition at 5063 is stored as 63
        // and a next record at 9000 as 8000. Records only move upward from the container, so the
        // subtraction cannot wrap.
        const uint32_t origin = IsExtendedType(entry[kMbrEntryType]) ? container : record;
        PutEntry(sector.data() + kMbrEntriesOffset + i * kMbrEntryBytes, entry, start - origin);
      }
      sector[510] = 0x55;
      sector[511] = 0xAA;
      error = WriteSector(disk, sector, record);
      if (error != kOk) return error;
    }
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
}

// Follows the same chain as WriteMbrLayoutSectors without touching a disk. A broken chain gives an
// empty list, while a table without extended records gives just sector 0.
std::vector<uint64_t> MbrLayoutSectors(const uint8_t* table, uint32_t entryCount) {
  std::vector<uint64_t> out;
  if (table == nullptr || entryCount == 0 || entryCount % 4 != 0) return out;
  out.push_back(0);
  for (uint32_t g = 1; g < entryCount / 4; ++g) {
    const uint8_t* group = table + g * 4 * kMbrEntryBytes;
    if (GroupEmpty(group)) break;
    const uint32_t record = LinkOf(group - 4 * kMbrEntryBytes);
    if (record == 0) return {};
    out.push_back(record);
  }
  return out;
}

uint64_t GptAreaSectors(uint32_t sectorSize) {
  if (sectorSize == 0) return 0;
  // The header plus the entry array rounded up: 33 sectors at 512 bytes, 5 at 4096.
  return 1 + (kGptEntryArrayBytes + sectorSize - 1) / sectorSize;
}

ErrorCode DeleteLayoutSectors(clCustomDiskObject& disk) {
  if (disk.sectorSize < 512 || disk.totalSectors == 0) return kErrorInvalidData;
  try {
    std::vector<uint8_t> sector(disk.sectorSize, 0);
    ErrorCode error = disk.ReadSectors(sector.data(), 0, 1);
    if (error != kOk) return error;
    // Clears the entries and the 55 AA mark behind them; boot code and disk signature stay.
    std::memset(sector.data() + kMbrEntriesOffset, 0, 512 - kMbrEntriesOffset);
    error = WriteSector(disk, sector, 0);
    if (error != kOk) return error;
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  const uint64_t t = disk.totalSectors;
  const uint64_t gptSectors = GptAreaSectors(disk.sectorSize);
  // At most t - 1, so a small disk is not cleared past its end and sector 0 is left out. The front
  // and back ranges may then overlap, which only clears sectors twice.
  const uint64_t front = std::min<uint64_t>(gptSectors, t - 1);
  ErrorCode error = front == 0 ? kOk : disk.ClearSectors(1, uint32_t(front));
  if (error != kOk) return error;
  const uint64_t back = std::min<uint64_t>(gptSectors, t - 1);
  if (back != 0) error = disk.ClearSectors(t - back, uint32_t(back));
  return error;
}

ErrorCode WriteGptSectors(clCustomDiskObject& disk, const LayoutRecord& layout, const uint8_t diskGuid[16],
                          const std::vector<MapPartition>& partitions) {
  const uint32_t ss = disk.sectorSize;
  const uint64_t t = disk.totalSectors;
  if (layout.style != PartitionStyle::Gpt || layout.table.size() < kGptTableEntriesOffset || ss < 512)
    return kErrorInvalidData;
  const uint8_t* source = layout.table.data();
  const uint32_t headerSize = GetLe32(source + kGptHeaderSize);
  const uint32_t entrySize = GetLe32(source + kGptEntrySize);
  const uint64_t entryBytes = uint64_t(GetLe32(source + kGptEntryCount)) * entrySize;
  // The header is copied into one sector, which may be as small as 512 bytes, and the array must
  // lie inside the table buffer before anything is copied.
  if (headerSize < kGptMinHeaderSize || headerSize > 512 || entrySize < kGptMinEntrySize ||
      !InBounds(layout.table.size(), kGptTableEntriesOffset, entryBytes))
    return kErrorInvalidData;
  const uint64_t entryLba = GetLe64(source + kGptEntryLba);
  // Sectors per entry array, rounded up: 128 entries of 128 bytes take 32 sectors of 512.
  const uint64_t k = (entryBytes + ss - 1) / ss;
  // The test `t < 2 * k + 4` comes before `t - k - 2`, which could otherwise wrap. The last test
  // leaves at least one usable sector between the two arrays.
  if (k == 0 || k > 0xFFFFFFFFu || entryLba == 0 || t < 2 * k + 4 || entryLba + k > t - k - 2) return kErrorInvalidData;

  try {
    std::vector<uint8_t> primary(ss, 0);
    std::memcpy(primary.data(), source, headerSize);
    uint8_t* h = primary.data();
    // The backup array and header lie behind this sector: with t = 1000 and k = 32 it is 966, the
    // array fills 967-998 and the header takes 999.
    const uint64_t lastUsable = t - k - 2;
    PutLe64(h + kGptMyLba, 1);
    PutLe64(h + kGptAlternateLba, t - 1);
    PutLe64(h + kGptFirstUsableLba, entryLba + k);
    PutLe64(h + kGptLastUsableLba, lastUsable);
    std::memcpy(h + kGptDiskGuid, diskGuid, 16);

    // Rounded up to whole sectors with zeros behind the entries; the checksum covers only the
    // entries.
    std::vector<uint8_t> entries(size_t(k) * ss, 0);
    std::memcpy(entries.data(), source + kGptTableEntriesOffset, entryBytes);
    for (uint64_t offset = 0; offset < entryBytes; offset += entrySize) {
      uint8_t* entry = entries.data() + offset;
      const uint64_t start = GetLe64(entry + kGptEntryStartLba);
      if (start == 0) continue;
      // Entries are matched by start sector; one without a match keeps the GUID it has in the
      // layout.
      for (const MapPartition& p : partitions)
        if (p.targetStart == start) std::memcpy(entry + kGptEntryUniqueGuid, p.targetGuid, 16);
    }
    // Taken after the GUIDs are in place, since they are part of the summed bytes.
    PutLe32(h + kGptEntryArrayCrc, Crc32(entries.data(), entryBytes));

    // Copied while the shared fields are complete but before sealing: the two headers differ in
    // their own, alternate and array LBAs, so each needs its own checksum.
    std::vector<uint8_t> backup(primary);
    uint8_t* b = backup.data();
    PutLe64(b + kGptMyLba, t - 1);
    PutLe64(b + kGptAlternateLba, 1);
    PutLe64(b + kGptEntryLba, lastUsable + 1);
    SealHeader(h);
    SealHeader(b);

    ErrorCode error = disk.WriteSectors(entries.data(), entryLba, uint32_t(k));
    if (error == kOk) error = disk.WriteSectors(primary.data(), 1, 1);
    if (error == kOk) error = disk.WriteSectors(entries.data(), lastUsable + 1, uint32_t(k));
    if (error == kOk) error = disk.WriteSectors(backup.data(), t - 1, 1);
    if (error != kOk) return error;

    uint8_t protective[4 * kMbrEntryBytes] = {};
    protective[kMbrEntryType] = kMbrTypeProtective;
    PutLe32(protective + kMbrEntryStart, 1);
    // The field has 32 bits, so larger disks get the maximum.
    PutLe32(protective + kMbrEntryCount, uint32_t(std::min<uint64_t>(t - 1, 0xFFFFFFFFu)));
    return WriteMbrLayoutSectors(disk, protective, 4);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
}

ErrorCode UpdateLoaderSectors(clCustomDiskObject& source, clCustomDiskObject& target, PartitionStyle targetStyle,
                              const SectorCopier& copy) {
  switch (targetStyle) {
    case PartitionStyle::None:
      return target.ClearSectors(0, 1);
    case PartitionStyle::Mbr: {
      // At least 512 bytes, because the MBR fields are read at fixed offsets.
      std::vector<uint8_t> sector(std::max<uint32_t>(source.sectorSize, 512), 0);
      const ErrorCode error = source.ReadSectors(sector.data(), 0, 1);
      if (error != kOk) return error;
      // Takes the sectors in front of the first entry's partition, 63 at most: a start of 2048
      // copies 63, while 0, 1 or 2 copies nothing.
      const uint32_t n = std::min<uint32_t>(GetLe32(sector.data() + kMbrEntriesOffset + kMbrEntryStart), 63);
      if (n > 2) return copy(0, 0, n);
      return kOk;
    }
    case PartitionStyle::Gpt: {
      std::vector<uint8_t> sector(std::max<uint32_t>(source.sectorSize, 512), 0);
      const ErrorCode error = source.ReadSectors(sector.data(), 0, 1);
      if (error != kOk) return error;
      // The source's partitions must not show up on the target; boot code, disk signature and the
      // 55 AA mark are kept.
      std::memset(sector.data() + kMbrEntriesOffset, 0, 4 * kMbrEntryBytes);
      // Source and target sector sizes may differ, so only the first 512 bytes are carried over
      // and the rest of a larger sector is zero.
      std::vector<uint8_t> out(std::max<uint32_t>(target.sectorSize, 512), 0);
      std::memcpy(out.data(), sector.data(), 512);
      return target.WriteSectors(out.data(), 0, 1);
    }
  }
  return kOk;
}

}  // namespace d2
