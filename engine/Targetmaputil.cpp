/*
 * Turns the partitions of a source disk into sizes, starts and a partition table for a target disk
 * of another size. MapPartitions picks a path by the source's style and the target's sector count.
 * Where sizes may change, the path scales them, places the starts, caps the sizes to what each
 * file system can address, checks the fit and only then builds the table; otherwise the source
 * layout is mostly taken over whole. The partition vector is the shared state, changed in place by
 * every step. ApplyIdentifierRules belongs after the mapping, because identifiers on an MBR target
 * are derived from the final starts.
 */
#include "engine/Targetmaputil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "devices/Systemfun.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"

namespace d2 {

namespace {

// Largest value the 32-bit start and count fields of an MBR entry can hold. MapPartitions passes
// at most this as the disk size, so values that passed PartitionsFit survive the casts to uint32_t
// in BuildMbrTable.
constexpr uint64_t kMbrLimit = 0xFFFFFFFFu;
// Sectors a standard GPT keeps at each end: header (or MBR) plus 32 entry sectors.
constexpr uint64_t kGptReserve = 34;
// Two 512-byte headers plus 128 entries of 128 bytes: 1024 + 16384 = 17408 = 0x4400. Changing
// either entry constant below means changing this too.
constexpr uint32_t kNewGptBytes = 0x4400;
constexpr uint32_t kNewGptEntries = 128;
constexpr uint32_t kNewGptEntrySize = 128;

// {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} in on-disk byte order.
constexpr uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// 20 characters, so 40 bytes in UTF-16, which fits the 72-byte name field of a GPT entry with
// zeros behind it.
constexpr char16_t kBasicDataName[] = u"Basic data partition";

// Stops at zero instead of wrapping. A target too small for its reserves then yields no available
// space, sizes fall to their minimums and PartitionsFit turns the result down.
uint64_t SubSat(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Returns false so that a caller can record the reason and leave in one statement. Count and limit
// are overwritten on each failure, so numbers of an earlier one do not linger.
bool Fail(MapResult* result, MapFailure failure, uint64_t count = 0, uint64_t limit = 0) {
  result->failure = failure;
  result->count = count;
  result->limit = limit;
  return false;
}

// An MBR target takes three primaries and one more partition per extended
// boot record, as many records as the layout reader reads back.
constexpr uint64_t kMaxMbrTargetPartitions = 3 + (kMaxMbrTables - 1);
// A value already on the boundary stays: 4096 gives 4096, while 4097 gives 6144.
uint64_t RoundUpAlign(uint64_t v) { return (v + kPlacementAlign - 1) / kPlacementAlign * kPlacementAlign; }

// Rounds up, since a partly used sector is still needed: 1000 bytes in 512-byte sectors give 1 + 1
// = 2. Adding the remainder separately avoids the overflow that minBytes + sectorSize - 1 could
// cause. A sector size of zero gives 0 rather than a division by zero.
uint64_t MinSectors(const MapPartition& p) {
  if (p.sectorSize == 0) return 0;
  return p.minBytes / p.sectorSize + (p.minBytes % p.sectorSize != 0 ? 1 : 0);
}

// A start of zero means the partition gets no place and no table entry on the target. For the
// others the incoming start only serves as this mark once PlaceMbr or PackGpt assigns new ones.
bool Placed(const MapPartition& p) { return p.targetStart != 0; }
// Without a minimum there is no floor to shrink to, so such a partition keeps its size through
// scaling and capping.
bool Scalable(const MapPartition& p) { return p.targetStart != 0 && p.minBytes != 0; }

// Totals taken before any size changes. The flag and the resizable sum are separate because a
// resizable partition may have size zero, and scaling divides by that sum.
struct Sums {
  uint64_t fixed = 0;
  uint64_t resizable = 0;
  bool anyResizable = false;
  uint64_t placed = 0;
};

// Unplaced partitions still count in the size sums; only `placed` leaves them out. The callers
// therefore reserve room for their sizes as well.
Sums SumUp(const std::vector<MapPartition>& partitions) {
  Sums s;
  for (const MapPartition& p : partitions) {
    if (p.Resizable()) {
      s.anyResizable = true;
      s.resizable += p.targetSize;
    } else {
      s.fixed += p.targetSize;
    }
    if (Placed(p)) ++s.placed;
  }
  return s;
}

// MBR placement: 2048 sectors into the disk, then at least 2048 free
// sectors in front of every partition for its extended boot record.
void PlaceMbr(std::vector<MapPartition>& partitions) {
  uint64_t end = kPlacementAlign;
  for (MapPartition& p : partitions) {
    if (!Placed(p)) continue;
    // Adding the gap before rounding keeps start - 2048 at or behind the previous end. The first
    // start is 4096; with a size of 10000 the end is 14096, the next start 16384 and its boot
    // record 14336.
    p.targetStart = RoundUpAlign(end + kPlacementAlign);
    end = p.targetStart + p.targetSize;
  }
}

// Like PlaceMbr but without the gap, as GPT entries need no boot record: the first start is 2048,
// and after 10000 sectors the end 12048 rounds to 12288. Vector order decides disk order.
void PackGpt(std::vector<MapPartition>& partitions) {
  uint64_t end = kPlacementAlign;
  for (MapPartition& p : partitions) {
    if (!Placed(p)) continue;
    p.targetStart = RoundUpAlign(end);
    end = p.targetStart + p.targetSize;
  }
}

// A file system cannot fill more than its width addresses; the rest of its
// share stays free behind it. The capped size still ends on 1 MiB where the
// limit allows.
void CapToWidth(std::vector<MapPartition>& partitions) {
  for (MapPartition& p : partitions) {
    if (!Scalable(p) || !p.widthLimit) continue;
    // The limit depends on the start, so this has to run after placement. Starts are not computed
    // again afterwards, which keeps the following partitions where they are.
    const uint64_t most = p.widthLimit(p.targetStart, p.targetSize);
    if (most >= p.targetSize) continue;
    const uint64_t down = most / kPlacementAlign * kPlacementAlign;
    // The limit is asked again for the rounded size, because its answer may differ for another
    // size. With a limit of 5000, 4096 is taken if it holds the minimum and is accepted in full;
    // otherwise the size becomes 5000.
    const bool aligned = down != 0 && down >= MinSectors(p) && p.widthLimit(p.targetStart, down) == down;
    p.targetSize = aligned ? down : most;
  }
}

// The layout goes over byte for byte, so this only suits paths that left starts and sizes as the
// caller gave them.
void CopySource(const LayoutRecord& source, MapResult* result) {
  result->layout = source;
  result->copySourceLayout = true;
  result->targetIsGpt = source.style == PartitionStyle::Gpt;
}

// Writes type, start and count only. The other bytes of the slot keep the zeros the table was
// created with.
void WriteMbrSlot(uint8_t* slot, uint8_t type, uint64_t start, uint64_t count) {
  slot[kMbrEntryType] = type;
  PutLe32(slot + kMbrEntryStart, uint32_t(start));
  PutLe32(slot + kMbrEntryCount, uint32_t(count));
}

// Three primaries; from the fourth placed partition on, each is a logical
// partition whose extended boot record sits 2048 sectors in front of it.
bool BuildMbrTable(const LayoutRecord& source, const std::vector<MapPartition>& partitions, uint64_t t,
                   LayoutRecord* out) {
  uint32_t c = 0;
  for (const MapPartition& p : partitions) c += Placed(p) ? 1 : 0;
  // Sector 0 holds three primaries, and each further partition adds a group of four: 3 partitions
  // need 4 entries, 4 need 8 and 5 need 12.
  const uint32_t entries = c < 3 ? 4 : (c - 2) * 4;
  std::vector<uint8_t> table(size_t(entries) * kMbrEntryBytes, 0);
  uint32_t e = 0;
  for (const MapPartition& p : partitions) {
    if (!Placed(p)) continue;
    if (e >= 3) {
      // PlaceMbr left these 2048 sectors free. Without that gap the boot record would land inside
      // the previous partition.
      const uint64_t ebr = p.targetStart - kPlacementAlign;
      WriteMbrSlot(table.data() + e * kMbrEntryBytes, e == 3 ? kMbrTypeExtendedLba : kMbrTypeExtendedChs, ebr,
                   t - ebr);
      // `e` steps to the first entry of the next group. The fourth partition puts its link in slot
      // 3 and itself in 4; the fifth puts its link in 5 and itself in 8; the sixth uses 9 and 12.
      e = e == 3 ? 4 : e + 3;
    }
    const uint64_t from = uint64_t(p.entryIndex) * kMbrEntryBytes;
    if (!InBounds(source.table.size(), from, kMbrEntryBytes)) return false;
    uint8_t* slot = table.data() + e * kMbrEntryBytes;
    // Copying the whole entry first keeps the partition type and the boot flag; only start and
    // count are then replaced, as absolute sectors.
    std::memcpy(slot, source.table.data() + from, kMbrEntryBytes);
    PutLe32(slot + kMbrEntryStart, uint32_t(p.targetStart));
    PutLe32(slot + kMbrEntryCount, uint32_t(p.targetSize));
    ++e;
  }
  // The output is filled only after every entry was copied, so a bad entry index leaves the
  // previous layout untouched.
  out->entryCount = entries;
  out->style = PartitionStyle::Mbr;
  out->table = std::move(table);
  return true;
}

struct GptShape {
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint64_t reserve = kGptReserve;  // sectors kept free at each end
};

// Reads the entry geometry and proves that the whole array lies inside the table buffer. Callers
// index entries without further size checks, so they must stop when this returns false.
bool ReadGptShape(const LayoutRecord& source, GptShape* shape) {
  if (source.table.size() < kGptTableEntriesOffset) return false;
  const uint8_t* h = source.table.data();
  shape->entryCount = GetLe32(h + kGptEntryCount);
  shape->entrySize = GetLe32(h + kGptEntrySize);
  // Widened to 64 bits first, as the product of two 32-bit fields can exceed 32 bits.
  const uint64_t bytes = uint64_t(shape->entryCount) * shape->entrySize;
  if (shape->entrySize < kGptMinEntrySize || !InBounds(source.table.size(), kGptTableEntriesOffset, bytes))
    return false;
  // A source with more entry sectors than the usual 32 keeps them on the target.
  shape->reserve = 2 + (bytes + 511) / 512;
  // 128 entries of 128 bytes give 2 + 32 = 34 sectors and 256 entries give 2 + 64 = 66; smaller
  // arrays are raised to 34.
  if (shape->reserve < kGptReserve) shape->reserve = kGptReserve;
  return true;
}

// The source table with the copied partitions' entries compacted to the
// front; the header fields are fixed when the table is written.
bool BuildGptFromSource(const LayoutRecord& source, const GptShape& shape,
                        const std::vector<MapPartition>& partitions, LayoutRecord* out) {
  // Starting from zeros makes entries of partitions that are not copied disappear. The size stays
  // that of the source, so entry count and entry size in the copied headers still hold.
  std::vector<uint8_t> table(source.table.size(), 0);
  std::memcpy(table.data(), source.table.data(), kGptTableEntriesOffset);
  uint32_t slot = 0;
  for (const MapPartition& p : partitions) {
    if (!Placed(p)) continue;
    if (p.entryIndex >= shape.entryCount || slot >= shape.entryCount) return false;
    const uint64_t from = kGptTableEntriesOffset + uint64_t(p.entryIndex) * shape.entrySize;
    uint8_t* entry = table.data() + kGptTableEntriesOffset + uint64_t(slot) * shape.entrySize;
    // Type, unique GUID, attributes and name travel with the entry; only the two LBAs change.
    std::memcpy(entry, source.table.data() + from, shape.entrySize);
    PutLe64(entry + kGptEntryStartLba, p.targetStart);
    // The end LBA is inclusive: start 2048 with 2048 sectors ends at 4095.
    PutLe64(entry + kGptEntryEndLba, p.targetStart + p.targetSize - 1);
    ++slot;
  }
  out->entryCount = 4;
  out->style = PartitionStyle::Gpt;
  out->table = std::move(table);
  return true;
}

// Builds a table from nothing for a source that had no GPT. The CRC fields stay zero here; they
// have to be computed before the table is valid on disk.
bool BuildNewGpt(const std::vector<MapPartition>& partitions, uint64_t t, LayoutRecord* out) {
  std::vector<uint8_t> table(kNewGptBytes, 0);
  uint8_t* h = table.data();
  std::memcpy(h, "EFI PART", 8);
  PutLe32(h + 8, 0x00010000);
  PutLe32(h + kGptHeaderSize, kGptMinHeaderSize);
  PutLe64(h + kGptMyLba, 1);
  PutLe64(h + kGptAlternateLba, t - 1);
  PutLe64(h + kGptFirstUsableLba, kGptReserve);
  // For t = 1000000 the last usable sector is 999966, the backup entries take 999967 to 999998 and
  // the backup header 999999.
  PutLe64(h + kGptLastUsableLba, t - kGptReserve);
  CreateGuid(h + kGptDiskGuid);
  PutLe64(h + kGptEntryLba, 2);
  PutLe32(h + kGptEntryCount, kNewGptEntries);
  PutLe32(h + kGptEntrySize, kNewGptEntrySize);
  uint8_t* backup = h + 512;
  // Copied once the primary fields are set, so both headers carry the same disk GUID. Only the
  // three position fields below differ.
  std::memcpy(backup, h, 512);
  PutLe64(backup + kGptMyLba, t - 1);
  PutLe64(backup + kGptAlternateLba, 1);
  PutLe64(backup + kGptEntryLba, t - kGptReserve + 1);
  uint32_t slot = 0;
  for (const MapPartition& p : partitions) {
    if (!Placed(p)) continue;
    if (slot >= kNewGptEntries) return false;
    uint8_t* entry = h + kGptTableEntriesOffset + slot * kNewGptEntrySize;
    // The MBR type byte is not translated: every placed partition becomes a basic data partition.
    std::memcpy(entry + kGptEntryTypeGuid, kBasicDataType, 16);
    CreateGuid(entry + kGptEntryUniqueGuid);
    PutLe64(entry + kGptEntryStartLba, p.targetStart);
    PutLe64(entry + kGptEntryEndLba, p.targetStart + p.targetSize - 1);
    for (size_t i = 0; kBasicDataName[i] != 0; ++i) PutLe16(entry + kGptEntryName + 2 * i, kBasicDataName[i]);
    ++slot;
  }
  out->entryCount = 4;
  out->style = PartitionStyle::Gpt;
  out->table = std::move(table);
  return true;
}

// The last table of the record still links on: the reader stopped at
// kMaxMbrTables, and the partitions behind that link were never read.
bool ChainGoesOn(const LayoutRecord& source) {
  // Counts only whole groups that both the entry count and the buffer cover, so the last group can
  // be read without leaving the table.
  const uint64_t tables = std::min<uint64_t>(source.entryCount / 4, source.table.size() / (4 * kMbrEntryBytes));
  // Also keeps tables - 1 below from wrapping.
  if (tables == 0) return false;
  const uint8_t* last = source.table.data() + (tables - 1) * 4 * kMbrEntryBytes;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* entry = last + i * kMbrEntryBytes;
    // An extended entry with a count of zero leads nowhere and does not count as a link.
    if (IsExtendedType(entry[kMbrEntryType]) && GetLe32(entry + kMbrEntryCount) != 0) return true;
  }
  return false;
}

bool MapMbrSource(const LayoutRecord& source, uint64_t t, std::vector<MapPartition>& partitions, MapResult* result) {
  const Sums s = SumUp(partitions);
  // The limit matters only when the table is rebuilt; a layout that is taken over keeps the chain
  // it has.
  if (s.anyResizable && s.resizable != 0 && s.placed > kMaxMbrTargetPartitions)
    return Fail(result, MapFailure::TooManyPartitions, s.placed, kMaxMbrTargetPartitions);
  // Less 2048 per placed partition on top, so that rounding each start up to 1 MiB always fits.
  const uint64_t avail =
      SubSat(t, kPlacementAlign + kPlacementAlign * partitions.size() + s.fixed + kPlacementAlign * s.placed);
  if (s.anyResizable && s.resizable != 0) {
    // The order is fixed: starts follow from the scaled sizes, the caps from the starts, and the
    // fit check must see the final values before they are cut to 32 bits.
    ScalePartitions(partitions, avail);
    PlaceMbr(partitions);
    CapToWidth(partitions);
    if (!PartitionsFit(partitions, t)) return Fail(result, MapFailure::DoesNotFit);
    result->targetIsGpt = false;
    result->copySourceLayout = false;
    if (!BuildMbrTable(source, partitions, t, &result->layout)) return Fail(result, MapFailure::BadSourceTable);
    return true;
  }
  // Nothing can be resized, so the starts and sizes are checked as the caller gave them.
  if (!PartitionsFit(partitions, t)) return Fail(result, MapFailure::DoesNotFit);
  CopySource(source, result);
  return true;
}

bool MapGptSource(const LayoutRecord& source, uint64_t t, std::vector<MapPartition>& partitions, MapResult* result) {
  GptShape shape;
  if (!ReadGptShape(source, &shape)) return Fail(result, MapFailure::BadSourceTable);
  const Sums s = SumUp(partitions);
  if (s.placed > shape.entryCount) return Fail(result, MapFailure::TooManyPartitions, s.placed, shape.entryCount);
  // An exclusive end: sectors from here on are kept for the backup entries and header.
  const uint64_t limit = SubSat(t, shape.reserve);
  // The 2048 sectors per placed partition pay for rounding up the starts. With t = 1000000, a
  // reserve of 34, two placed partitions and nothing fixed, 999966 - 34 - 4096 = 995836 sectors
  // remain.
  const uint64_t avail = SubSat(limit, shape.reserve + s.fixed + kPlacementAlign * s.placed);
  if (s.anyResizable && s.resizable != 0) {
    ScalePartitions(partitions, avail);
    PackGpt(partitions);
    CapToWidth(partitions);
    if (!PartitionsFit(partitions, limit)) return Fail(result, MapFailure::DoesNotFit);
    result->targetIsGpt = true;
    result->copySourceLayout = false;
    if (!BuildGptFromSource(source, shape, partitions, &result->layout))
      return Fail(result, MapFailure::BadSourceTable);
    return true;
  }
  if (!PartitionsFit(partitions, limit)) return Fail(result, MapFailure::DoesNotFit);
  CopySource(source, result);
  return true;
}

bool MapMbrSourceToNewGpt(uint64_t t, std::vector<MapPartition>& partitions, MapResult* result) {
  const Sums s = SumUp(partitions);
  // Checked up front so that BuildNewGpt does not run out of slots.
  if (s.placed > kNewGptEntries) return Fail(result, MapFailure::TooManyPartitions, s.placed, kNewGptEntries);
  const uint64_t limit = SubSat(t, kGptReserve);
  const uint64_t avail = SubSat(limit, kGptReserve + s.fixed + kPlacementAlign * s.placed);
  // Unlike the other two mappings there is no way out by copying the layout: an MBR table cannot
  // serve here, so partitions are packed and a table is built even when no size changes.
  if (s.anyResizable && s.resizable != 0) ScalePartitions(partitions, avail);
  PackGpt(partitions);
  CapToWidth(partitions);
  if (!PartitionsFit(partitions, limit)) return Fail(result, MapFailure::DoesNotFit);
  result->targetIsGpt = true;
  result->copySourceLayout = false;
  return BuildNewGpt(partitions, t, &result->layout);
}

// Scaled sizes end on a 1 MiB boundary where the minimum allows, so that
// aligned starts give aligned ends: first every size goes down to a
// multiple of 2048 that still holds its minimum, then, from what that freed,
// a size whose minimum lies above that multiple goes up to the next one.
// A size that can do neither stays as scaled.
void AlignScaledSizes(std::vector<MapPartition>& partitions, uint64_t avail, uint64_t total) {
  for (MapPartition& p : partitions) {
    if (!Scalable(p) || p.fsKind == FsUnknown) continue;
    const uint64_t down = p.targetSize / kPlacementAlign * kPlacementAlign;
    // Rounding down must neither empty the partition nor cut into its minimum. A size of 5000 with
    // a minimum of 4000 becomes 4096 and frees 904 sectors.
    if (down == 0 || down == p.targetSize || down < MinSectors(p)) continue;
    total -= p.targetSize - down;
    p.targetSize = down;
  }
  for (MapPartition& p : partitions) {
    if (!Scalable(p) || p.fsKind == FsUnknown || p.targetSize % kPlacementAlign == 0) continue;
    const uint64_t up = RoundUpAlign(MinSectors(p));
    // The order of the tests matters: each subtraction is unsigned and is reached only when it
    // cannot wrap. A size of 5000 with a minimum of 4500 goes to 6144 only if 1144 sectors are
    // free.
    if (up < p.targetSize || total > avail || up - p.targetSize > avail - total) continue;
    total += up - p.targetSize;
    p.targetSize = up;
  }
}

}  // namespace

// Multiplies each size by the ratio of available to resizable sectors, raises it to its minimum,
// then takes any excess from the partitions with the most room. Starts are not touched, so
// placement has to follow.
void ScalePartitions(std::vector<MapPartition>& partitions, uint64_t avail) {
  uint64_t sum = 0;
  for (const MapPartition& p : partitions)
    if (p.Resizable()) sum += p.targetSize;
  // Without anything resizable the sizes stay as they are, and the division below is avoided.
  if (sum == 0) return;
  // A float carries 24 significant bits, so the scaled sizes can add up to slightly more than
  // `avail`. The loop below absorbs that along with what the minimums added.
  const float ratio = float(static_cast<long double>(avail) / static_cast<long double>(sum));
  uint64_t total = 0;
  for (MapPartition& p : partitions) {
    if (!Scalable(p)) continue;
    if (p.fsKind != FsUnknown) {
      const long double scaled = static_cast<long double>(p.targetSize) * ratio;
      // Converting a floating value beyond the integer's range is undefined in C++, so it is
      // capped first.
      uint64_t size = scaled >= 18446744073709551615.0L ? ~uint64_t(0) : uint64_t(scaled);
      const uint64_t minimum = MinSectors(p);
      if (size < minimum) size = minimum;
      p.targetSize = size;
    }
    total += p.targetSize;
  }
  // Each round either settles the excess or brings one partition down to
  // its minimum, so it ends after at most one round per partition.
  while (total > avail) {
    MapPartition* widest = nullptr;
    uint64_t widestSlack = 0;
    for (MapPartition& p : partitions) {
      // Unknown file systems are copied sector by sector and cannot shrink.
      if (!Scalable(p) || p.fsKind == FsUnknown) continue;
      const uint64_t minimum = MinSectors(p);
      if (p.targetSize <= minimum) continue;
      // Measured in bytes, so that partitions with different sector sizes compare fairly.
      const uint64_t slack = p.targetSize * p.sectorSize - p.minBytes;
      if (slack > widestSlack) {
        widestSlack = slack;
        widest = &p;
      }
    }
    // Everything is at its minimum or cannot shrink. The total stays too large, and it is left to
    // PartitionsFit to reject the result.
    if (widest == nullptr) break;
    const uint64_t excess = total - avail;
    const uint64_t minimum = MinSectors(*widest);
    // Sizes 6000 and 5000 with minimums 2000 and 4500 against 10000 available: the excess is 1000,
    // the first has the most slack in equal sectors and drops to 5000. Taking the smaller value
    // keeps the size at its minimum or above and the total from falling below `avail`.
    const uint64_t cut = widest->targetSize - minimum < excess ? widest->targetSize - minimum : excess;
    widest->targetSize -= cut;
    total -= cut;
  }
  AlignScaledSizes(partitions, avail, total);
}

// Looks at each partition on its own against an exclusive limit; keeping them apart is the work of
// the placement functions.
bool PartitionsFit(const std::vector<MapPartition>& partitions, uint64_t limit) {
  for (const MapPartition& p : partitions) {
    // Subtracting from the limit avoids the overflow that start + size could have; the first test
    // ensures the subtraction does not wrap.
    if (p.targetStart >= limit || p.targetSize > limit - p.targetStart) return false;
    if (p.targetSize * p.sectorSize < p.minBytes) return false;
    if (Scalable(p) && p.widthLimit && p.widthLimit(p.targetStart, p.targetSize) < p.targetSize) return false;
  }
  return true;
}

// The partitions may already be scaled or moved when this returns false, so a caller that wants to
// try again needs the original values.
bool MapPartitions(const LayoutRecord& source, bool sourceHoldsWindows, uint64_t targetSectors,
                   std::vector<MapPartition>& partitions, MapResult* result) {
  if (result == nullptr) return false;
  result->failure = MapFailure::None;
  if (partitions.empty()) return Fail(result, MapFailure::NoPartitions);
  try {
    switch (source.style) {
      case PartitionStyle::None:
        // One file system from sector 0: nothing moves, no table is written.
        if (!PartitionsFit(partitions, targetSectors)) return Fail(result, MapFailure::DoesNotFit);
        CopySource(source, result);
        return true;
      case PartitionStyle::Mbr:
        // A lone protective MBR means the GPT behind it was not read. Mapping it as a normal table
        // would treat the protective entry as a partition.
        if (source.entryCount == 4 && source.table.size() >= 4 * kMbrEntryBytes &&
            IsProtectiveMbrEntries(source.table.data()))
          return Fail(result, MapFailure::GptUnreadable);
        // Has to come before any mapping, or the partitions behind the cut link would be missing
        // on the target without notice.
        if (ChainGoesOn(source)) return Fail(result, MapFailure::SourceChainCut, source.entryCount / 4, kMaxMbrTables);
        if (targetSectors > kMbrLimit) {
          if (!sourceHoldsWindows) return MapMbrSourceToNewGpt(targetSectors, partitions, result);
          // Windows boots from MBR here; the space past 2^32 sectors stays unused.
          return MapMbrSource(source, kMbrLimit, partitions, result);
        }
        return MapMbrSource(source, targetSectors, partitions, result);
      case PartitionStyle::Gpt:
        return MapGptSource(source, targetSectors, partitions, result);
    }
  } catch (const std::bad_alloc&) {
    return Fail(result, MapFailure::OutOfMemory);
  }
  // Reached only for a style value outside the three cases, since each of them returns.
  return Fail(result, MapFailure::BadSourceTable);
}

// Count and limit carry meaning only for the two failures that print them; for a cut chain the
// count is the number of tables read.
std::string MapFailureText(const MapResult& result) {
  const std::string count = std::to_string(result.count);
  const std::string limit = std::to_string(result.limit);
  switch (result.failure) {
    case MapFailure::None: return "";
    case MapFailure::NoPartitions: return "No partition to copy";
    case MapFailure::DoesNotFit: return "Partitions do not fit the target";
    case MapFailure::TooManyPartitions:
      return "Too many partitions for the target table: " + count + ", at most " + limit;
    case MapFailure::SourceChainCut: return "Source partition chain longer than " + count + " tables";
    case MapFailure::GptUnreadable: return "Source GPT unreadable, primary and backup damaged";
    case MapFailure::BadSourceTable: return "Source partition table malformed";
    case MapFailure::OutOfMemory: return "Out of memory for the target table";
  }
  return "";
}

// Stores the offset little-endian in the first eight bytes. Sector 2048 of 512 bytes is offset
// 1048576 (0x100000), giving 00 00 10 00 and then zeros.
void OffsetIdentifier(uint64_t byteOffset, uint8_t out[16]) {
  std::memset(out, 0, 16);
  PutLe64(out, byteOffset);
}

namespace {

// Same scheme with four bytes: signature 0x12345678 becomes 78 56 34 12 followed by twelve zeros.
void GuidFromSignature(uint32_t signature, uint8_t out[16]) {
  std::memset(out, 0, 16);
  PutLe32(out, signature);
}

// The unique GUID of the source entry that starts at `start`.
bool SourceEntryGuid(const LayoutRecord& source, uint64_t start, uint8_t out[16]) {
  GptShape shape;
  if (!ReadGptShape(source, &shape)) return false;
  for (uint32_t i = 0; i < shape.entryCount; ++i) {
    const uint8_t* entry = source.table.data() + kGptTableEntriesOffset + uint64_t(i) * shape.entrySize;
    // Unused entries have a start of zero, so a partition starting at zero must not match one of
    // them. When nothing matches, `out` stays unchanged.
    if (GetLe64(entry + kGptEntryStartLba) == start && start != 0) {
      std::memcpy(out, entry + kGptEntryUniqueGuid, 16);
      return true;
    }
  }
  return false;
}

}  // namespace

IdentifierChoice ApplyIdentifierRules(const LayoutRecord& source, uint32_t sourceSignature, bool sourceHoldsWindows,
                                      bool targetIsGpt, uint32_t newSignature, std::vector<MapPartition>& partitions,
                                      const GuidMaker& newGuid) {
  IdentifierChoice choice;
  // Identifiers are kept only for a Windows source that is not MBR. In the part after the GPT
  // branch this can therefore be true only for a disk without a table.
  const bool keep = sourceHoldsWindows && source.style != PartitionStyle::Mbr;
  choice.source.signature = sourceSignature;
  if (source.style == PartitionStyle::Gpt) {
    if (source.table.size() >= kGptDiskGuid + 16) std::memcpy(choice.source.guid, source.table.data() + kGptDiskGuid, 16);
    if (keep) {
      choice.target = choice.source;
    } else {
      choice.target.signature = newSignature;
      newGuid(choice.target.guid);
    }
    for (MapPartition& p : partitions) {
      // The result is not checked: without a matching entry sourceGuid keeps its earlier value,
      // and that value is what a kept target gets too.
      SourceEntryGuid(source, p.sourceStart, p.sourceGuid);
      if (keep)
        std::memcpy(p.targetGuid, p.sourceGuid, 16);
      else
        newGuid(p.targetGuid);
    }
    return choice;
  }

  GuidFromSignature(sourceSignature, choice.source.guid);
  for (MapPartition& p : partitions) OffsetIdentifier(p.sourceStart * p.sectorSize, p.sourceGuid);
  if (targetIsGpt) {
    choice.target.signature = newSignature;
    newGuid(choice.target.guid);
    for (MapPartition& p : partitions) newGuid(p.targetGuid);
  } else {
    choice.target.signature = keep ? sourceSignature : newSignature;
    GuidFromSignature(choice.target.signature, choice.target.guid);
    // Uses the target's start, so the mapping must be finished first; the same partition gets
    // another identifier when it moved.
    for (MapPartition& p : partitions) OffsetIdentifier(p.targetStart * p.sectorSize, p.targetGuid);
  }
  return choice;
}

}  // namespace d2
