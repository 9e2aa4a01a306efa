// The NTFS clone's pieces without I/O: target geometry and metadata sizes,
// bitmaps, run compaction, view-index filtering and the boot sector.
#include <algorithm>
#include <cstring>

#include "engine/Endianfun.h"
#include "filesystems/Ntfscloneutil.h"
#include "filesystems/Ntfsrunlistutil.h"

namespace d2 {

namespace {

// Taking 1 from a power of two flips its only set bit and those below: 8 & 7 is 0, while 12 & 11
// is 8. Zero would pass that test, so it is excluded first.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Rounds up by the remainder, not by adding `by` - 1, which could overflow for large values.
bool CeilDiv(uint64_t value, uint64_t by, uint64_t* out) {
  if (by == 0) return false;
  *out = value / by + (value % by != 0 ? 1 : 0);
  return true;
}

// 13 becomes 20 & ~7 = 16; 16 stays 16.
uint64_t Align8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

}  // namespace

bool NtfsTargetGeometry(const VolumeGeometry& source, uint32_t bytesPerSector, uint64_t totalSectors,
                        VolumeGeometry* target) {
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || !IsPowerOfTwo(source.clusterSize) ||
      !IsPowerOfTwo(source.fileRecordBytes) || source.fileRecordBytes > 65536)
    return false;
  VolumeGeometry g;
  g.bytesPerSector = bytesPerSector;
  g.totalSectors = totalSectors;
  // No unit may be smaller than a sector. A source with 512-byte clusters and 1024-byte records
  // gets 4096 for both on a target with 4096-byte sectors.
  g.clusterSize = std::max(source.clusterSize, bytesPerSector);
  g.fileRecordBytes = std::max({1024u, bytesPerSector, source.fileRecordBytes});
  g.indexRecordBytes = std::max(4096u, bytesPerSector);
  g.reservedSectors = 0;
  g.dataSector = 0;
  g.firstDataCluster = 0;
  const uint64_t sectorsPerCluster = g.clusterSize / bytesPerSector;
  // The volume leaves the partition's last sector to the backup boot sector.
  if (totalSectors < 2 || (totalSectors - 1) / sectorsPerCluster == 0) return false;
  *target = g;
  return true;
}

// Each size builds on the one before: clusters give the bitmap, records give the MFT, and the
// MFT's rounded size gives its own bitmap. `plan` is written only on success.
bool PlanNtfsTarget(const VolumeGeometry& target, uint64_t recordCount, NtfsTargetPlan* plan) {
  const uint64_t cluster = target.clusterSize;
  const uint64_t record = target.fileRecordBytes;
  if (target.bytesPerSector == 0 || cluster < target.bytesPerSector || record == 0 || recordCount == 0 ||
      target.totalSectors < 2)
    return false;
  NtfsTargetPlan p;
  // 2,048,001 sectors of 512 bytes with 4096-byte clusters give 2,048,000 / 8 = 256,000 clusters,
  // a bitmap of 32,000 bytes and so 8 bitmap clusters.
  p.clusters = (target.totalSectors - 1) / (cluster / target.bytesPerSector);
  if (p.clusters == 0) return false;
  p.bitmapBytes = Align8((p.clusters + 7) / 8);
  uint64_t mftBytes = 0;
  if (__builtin_mul_overflow(recordCount, record, &mftBytes)) return false;
  // The mirror holds at least four records and at least one cluster: 1024-byte records give 4 with
  // 4096-byte clusters, but 64 with 64 KiB clusters.
  if (!CeilDiv(p.bitmapBytes, cluster, &p.bitmapClusters) || !CeilDiv(mftBytes, cluster, &p.mftClusters) ||
      !CeilDiv(std::max(4 * record, cluster), cluster, &p.mirrorClusters))
    return false;
  // The bitmap covers every record the MFT's whole clusters hold.
  const uint64_t mftRecords = p.mftClusters * cluster / record;
  p.mftBitmapBytes = Align8((mftRecords + 7) / 8);
  if (!CeilDiv(p.mftBitmapBytes, cluster, &p.mftBitmapClusters)) return false;
  p.mirrorRecords = p.mirrorClusters * cluster / record;
  *plan = p;
  return true;
}

bool NtfsSetBits(std::vector<uint8_t>* bitmap, uint64_t first, uint64_t count) {
  const uint64_t bits = uint64_t(bitmap->size()) * 8;
  // Written as a subtraction so that first + count cannot overflow. A range that does not fit is
  // refused whole, before any bit changes.
  if (first > bits || count > bits - first) return false;
  uint8_t* b = bitmap->data();
  uint64_t n = first;
  const uint64_t end = first + count;
  // Single bits up to a byte boundary, then whole bytes, then the rest. For first 5 and count 14
  // that is bits 5 to 7, byte 1, and bits 16 to 18.
  for (; n < end && n % 8 != 0; ++n) b[n / 8] |= uint8_t(1u << (n % 8));
  if (end - n >= 8) {
    const uint64_t bytes = (end - n) / 8;
    std::fill(b + n / 8, b + n / 8 + bytes, uint8_t(0xFF));
    n += bytes * 8;
  }
  for (; n < end; ++n) b[n / 8] |= uint8_t(1u << (n % 8));
  return true;
}

bool NtfsClearBits(std::vector<uint8_t>* bitmap, uint64_t first, uint64_t count) {
  const uint64_t bits = uint64_t(bitmap->size()) * 8;
  if (first > bits || count > bits - first) return false;
  uint8_t* b = bitmap->data();
  uint64_t n = first;
  const uint64_t end = first + count;
  // Bit 10 is in byte 1 under the mask 0xFB, so its neighbours keep their values.
  for (; n < end && n % 8 != 0; ++n) b[n / 8] &= uint8_t(~(1u << (n % 8)));
  if (end - n >= 8) {
    const uint64_t bytes = (end - n) / 8;
    std::fill(b + n / 8, b + n / 8 + bytes, uint8_t(0));
    n += bytes * 8;
  }
  for (; n < end; ++n) b[n / 8] &= uint8_t(~(1u << (n % 8)));
  return true;
}

// A bit beyond the bitmap reads as clear.
bool NtfsBitIsSet(const std::vector<uint8_t>& bitmap, uint64_t bit) {
  return bit / 8 < bitmap.size() && ((bitmap[size_t(bit / 8)] >> (bit % 8)) & 1) != 0;
}

std::vector<uint8_t> NtfsNewVolumeBitmap(uint64_t clusters, uint64_t bitmapBytes, uint64_t paddedBytes) {
  std::vector<uint8_t> bitmap(size_t(std::max(bitmapBytes, paddedBytes)), 0);
  // Bits past the last cluster are set so they are not taken for free space: 100 clusters in 16
  // bytes set bits 100 to 127. Padding bytes behind the bitmap stay zero.
  if (clusters < bitmapBytes * 8) NtfsSetBits(&bitmap, clusters, bitmapBytes * 8 - clusters);
  return bitmap;
}

// Lays the real clusters out one after another from `start`, where the caller needs `realClusters`
// in a row. With start 1000, runs of 10 and 5, a hole of 3 and a run of 4 become 15 at 1000, the
// hole, and 4 at 1015.
void CompactNtfsClusterList(const ClusterList& source, uint64_t start, ClusterList* target, uint64_t* realClusters) {
  ClusterList out;
  uint64_t real = 0;
  bool lastReal = false;
  for (const ClusterExtent& e : source.extents) {
    if (e.startCluster == kSparseStart) {
      out.extents.push_back({e.clusterCount, kSparseStart});
      // A hole ends the current run, as joining across it would shift the file positions of
      // everything behind it.
      lastReal = false;
    } else if (lastReal) {
      out.extents.back().clusterCount += e.clusterCount;
      real += e.clusterCount;
    } else {
      out.extents.push_back({e.clusterCount, start + real});
      real += e.clusterCount;
      lastReal = true;
    }
  }
  out.clusterCount = source.clusterCount;
  out.byteLength = source.byteLength;
  *target = std::move(out);
  *realClusters = real;
}

bool NtfsViewIndexRecord(NtfsViewIndex kind, const uint8_t* entry, size_t length, uint64_t* recordNumber) {
  if (entry == nullptr || length < kNtfsIndexEntryHeaderSize) return false;
  size_t at = 0;
  if (kind == NtfsViewIndex::ObjectId) {
    // $O keeps the file's reference first in the entry's data.
    at = GetLe16(entry);
    if (GetLe16(entry + 2) < 8) return false;
  } else {
    // $R's key: the reparse tag, then the file's reference.
    if (GetLe16(entry + 10) < 12) return false;
    at = kNtfsIndexEntryHeaderSize + 4;
  }
  // For $O the offset comes from the entry itself, so it is checked against the entry's length
  // before the read.
  if (!InBounds(length, at, 8)) return false;
  *recordNumber = NtfsRecordNumber(GetLe64(entry + at));
  return true;
}

size_t FilterNtfsViewIndex(NtfsViewIndex kind, NtfsIndexItemList* items,
                           const std::function<bool(uint64_t recordNumber)>& kept) {
  size_t dropped = 0;
  for (auto it = items->begin(); it != items->end();) {
    uint64_t record = 0;
    // An entry whose record number cannot be read is dropped as well, without asking `kept`.
    if (NtfsViewIndexRecord(kind, it->entry, it->length, &record) && kept(record)) {
      ++it;
    } else {
      it = items->erase(it);
      ++dropped;
    }
  }
  return dropped;
}

void NtfsFormatEmptyRecord(uint8_t* record, size_t size, uint64_t number) {
  std::fill(record, record + size, uint8_t(0));
  const uint16_t first = NtfsFirstAttributeOffset(size);
  std::memcpy(record, "FILE", 4);
  PutLe16(record + 4, kNtfsRecordUsaOffset);
  PutLe16(record + 6, NtfsUsaCount(size));
  PutLe16(record + 16, 1);  // the sequence number a first use starts from
  PutLe16(record + 20, first);
  // Bytes in use cover the header and the end marker alone, as there are no attributes yet.
  PutLe32(record + 24, uint32_t(first + kNtfsEndMarkerSize));
  PutLe32(record + 28, uint32_t(size));
  PutLe32(record + 44, uint32_t(number));
  PutLe16(record + kNtfsRecordUsaOffset, 1);
  PutLe32(record + first, kNtfsAttrEnd);
}

// Every check comes before the first write, so a false return leaves the sector as it was. Only
// the fields below are set; the other bytes remain the caller's.
bool BuildNtfsBootSector(uint8_t* sector, size_t size, const NtfsBootValues& v) {
  if (sector == nullptr || size < 512 || v.bytesPerSector == 0 || v.clusterSize < v.bytesPerSector ||
      !IsPowerOfTwo(v.clusterSize / v.bytesPerSector) || v.totalSectors < 2)
    return false;
  const uint64_t sectorsPerCluster = v.clusterSize / v.bytesPerSector;
  uint8_t spcByte = 0;
  if (sectorsPerCluster <= 128) {
    spcByte = uint8_t(sectorsPerCluster);
  } else {
    // Larger clusters store the sector count as a negative power of two.
    unsigned shift = 0;
    while ((uint64_t(1) << shift) != sectorsPerCluster) ++shift;
    // 256 sectors give shift 8 and the byte 248, which is -8 as a signed value. Shift 12 is the
    // largest accepted.
    if (shift > 12) return false;
    spcByte = uint8_t(256 - shift);
  }
  const int8_t recordCode = EncodeNtfsRecordSize(v.recordSize, v.clusterSize);
  const int8_t indexCode = EncodeNtfsRecordSize(v.indexBlockSize, v.clusterSize);
  if (recordCode == 0 || indexCode == 0) return false;
  PutLe16(sector + 11, uint16_t(v.bytesPerSector));
  sector[13] = spcByte;
  // Without a head count the value already in the sector stays.
  if (v.heads != 0) PutLe16(sector + 26, uint16_t(v.heads));
  // A start beyond 32 bits cannot be stored; 0 says it is unknown.
  PutLe32(sector + 28, v.hiddenSectors <= 0xFFFFFFFFu ? uint32_t(v.hiddenSectors) : 0);
  // The partition's last sector holds the backup boot sector and is not counted as part of the
  // volume.
  PutLe64(sector + 40, v.totalSectors - 1);
  PutLe64(sector + 48, v.mftCluster);
  PutLe64(sector + 56, v.mirrorCluster);
  sector[64] = uint8_t(recordCode);
  sector[68] = uint8_t(indexCode);
  return true;
}

std::vector<ClusterExtent> NtfsLeadingDataExtents(uint8_t* record, size_t size, uint64_t maxClusters) {
  NtfsRecordHeader header;
  // Works on the record in place, so callers pass a copy if they need the original bytes.
  if (NtfsLoadFileRecord(record, size, &header) != kOk) return {};
  if ((header.flags & kNtfsRecordInUse) == 0 || (header.flags & kNtfsRecordDirectory) != 0 ||
      header.baseReference != 0)
    return {};
  NtfsAttributeWalker walk(record, size, header);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    // Named streams are passed over; only the unnamed data counts here.
    if (a.type != kNtfsAttrData || a.nameLength != 0) continue;
    ClusterList list;
    if (!a.nonResident || a.firstVcn != 0 ||
        DecodeNtfsRunList(record + a.offset + a.runListOffset, a.length - a.runListOffset, &list) != kOk)
      return {};
    std::vector<ClusterExtent> out;
    for (const ClusterExtent& e : list.extents) {
      // The limit is spent on real clusters, not on holes: with 256 allowed, runs of 100 and 300
      // give 100 and 156.
      if (maxClusters == 0) break;
      if (e.startCluster == kSparseStart) continue;
      out.push_back({std::min(e.clusterCount, maxClusters), e.startCluster});
      maxClusters -= out.back().clusterCount;
    }
    return out;
  }
  return {};
}

}  // namespace d2
