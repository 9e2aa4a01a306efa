/*
 * Recognizes file systems by their boot sectors, checks and decodes the fields, and turns FAT
 * chains into lists of extents. ReadFatBoot and ReadNtfsBoot do the parsing and checking, and the
 * check, cluster size and geometry functions build on them, so they accept a volume by the same
 * rules. The geometry functions take the partition's size from the geometry passed in and change
 * it only on success. FatEntry is the bounds-checked reader under FatChainToClusterList, whose
 * list FileClusterList fits to a file's size; RunAtSector maps a sector through such a list.
 * Nothing is kept between calls.
 */
#include "filesystems/Fsdetectutil.h"

#include <cstring>
#include <new>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

// The array type admits only literals of eight characters plus the terminator, which is not
// compared. The caller must have checked that the sector reaches offset + 8.
bool TextAt(const uint8_t* sector, size_t offset, const char (&text)[9]) {
  return std::memcmp(sector + offset, text, 8) == 0;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero is excluded
// separately.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool ValidBytesPerSector(uint32_t bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

// Windows formats NTFS clusters up to 2 MiB.
constexpr uint64_t kMaxNtfsClusterBytes = 2u << 20;

// The highest value that does not end a chain. The bad-cluster mark, such as 0xFFF7, is thereby
// not taken for a normal end of file. 0 means the kind has no FAT.
uint32_t EndThreshold(FsKind width) {
  switch (width) {
    case FsFat12: return 0xFF7;
    case FsFat16: return 0xFFF7;
    case FsFat32: return 0x0FFFFFF7;
    default: return 0;
  }
}

constexpr uint32_t kMaxFatCount = 4;

// Clusters a FAT width can number: 2 up to the last value below the
// reserved ones (FAT12 < 4085, FAT16 < 65525 clusters).
uint64_t MaxFatClusters(FsKind width) {
  // Numbering starts at 2, so n clusters end at number n + 1. For FAT32 that is 0x0FFFFFF6, one
  // below the bad-cluster mark.
  switch (width) {
    case FsFat12: return 4084;
    case FsFat16: return 65524;
    case FsFat32: return 0x0FFFFFF5;
    default: return 0;
  }
}

// The partition's size as its geometry holds it; 0 while unknown.
uint64_t PartitionBytes(const VolumeGeometry& g) {
  // A size that would overflow also counts as unknown, which makes the boot readers skip their
  // partition check.
  if (g.bytesPerSector == 0 || g.totalSectors > ~uint64_t(0) / g.bytesPerSector) return 0;
  return g.totalSectors * g.bytesPerSector;
}

// Entries a FAT of `bytes` bytes holds at its width.
uint64_t FatEntriesIn(FsKind width, uint64_t bytes) {
  // FAT12 packs two entries into three bytes. A 512-byte sector thus holds 341 whole entries,
  // against 256 for FAT16 and 128 for FAT32.
  switch (width) {
    case FsFat12: return bytes * 2 / 3;
    case FsFat16: return bytes / 2;
    case FsFat32: return bytes / 4;
    default: return 0;
  }
}

}  // namespace

// Without a default case, compilers can warn about an enumerator left out; values outside the
// enumeration reach the last return. The texts are literals and must not be freed.
const char* BootProblemText(BootProblem problem) {
  switch (problem) {
    case BootProblem::None: return "";
    case BootProblem::TooShort: return "boot sector shorter than 512 bytes";
    case BootProblem::NotFat: return "not read as FAT12, FAT16 or FAT32";
    case BootProblem::BytesPerSector: return "bytes per sector not 512, 1024, 2048 or 4096";
    case BootProblem::SectorsPerCluster: return "sectors per cluster zero or not a power of two";
    case BootProblem::ClusterTooLarge: return "cluster larger than 2 MiB";
    case BootProblem::NoReservedSectors: return "no reserved sectors";
    case BootProblem::FatCount: return "number of FATs not 1 to 4";
    case BootProblem::NoFatSectors: return "FAT size 0";
    case BootProblem::NoRootEntries: return "no root folder entries";
    case BootProblem::NoTotalSectors: return "total sector count 0";
    case BootProblem::PastPartition: return "volume larger than its partition";
    case BootProblem::AreasTooLarge: return "reserved sectors and FATs too large for the layout";
    case BootProblem::NoDataArea: return "no room for data clusters";
    case BootProblem::TooManyClusters: return "more clusters than the FAT type can number";
    case BootProblem::FatTooSmall: return "FAT too small for the cluster count";
    case BootProblem::RootCluster: return "root folder cluster outside the volume";
    case BootProblem::RecordSize: return "impossible file or index record size";
    case BootProblem::MftPastVolume: return "MFT cluster past the end of the volume";
  }
  return "unknown boot sector problem";
}

// `width` is the caller's choice and is not derived from the cluster count. *fields is stored in
// stages, first defaults, then raw values, then derived ones, so a failing call still shows what
// had been read. The order of the checks matters because later divisions rely on divisors tested
// earlier.
BootProblem ReadFatBoot(const uint8_t* boot, size_t size, FsKind width, uint64_t partitionBytes,
                        FatBootFields* fields) {
  FatBootFields f;
  *fields = f;
  if (width != FsFat12 && width != FsFat16 && width != FsFat32) return BootProblem::NotFat;
  if (boot == nullptr || size < kBootSectorBytes) return BootProblem::TooShort;
  const bool fat32 = width == FsFat32;
  f.bytesPerSector = GetLe16(boot + kBootBytesPerSector);
  f.sectorsPerCluster = boot[kBootSectorsPerCluster];
  f.reservedSectors = GetLe16(boot + kBootReservedSectors);
  f.fatCount = boot[kBootFatCount];
  f.rootEntries = fat32 ? 0 : GetLe16(boot + kBootRootEntries);
  const uint32_t total32 = GetLe32(boot + kBootTotalSectors32);
  // The condition groups as (fat32 || total32 != 0). FAT32 has only the 32-bit count, while FAT12
  // and FAT16 fall back to the 16-bit one when the other is zero.
  f.totalSectors = fat32 || total32 != 0 ? total32 : GetLe16(boot + kBootTotalSectors16);
  f.fatSectors = fat32 ? GetLe32(boot + kBootFat32FatSectors) : GetLe16(boot + kBootFatSectors16);
  if (fat32) {
    const uint32_t root = GetLe32(boot + kBootFat32RootCluster);
    // Numbers 0 and 1 are not data clusters. Both become 0, which the root cluster check at the
    // end rejects.
    f.rootCluster = root > 1 ? root : 0;
  }
  *fields = f;

  // This check and the next one also rule out zero for the two divisors used from here on.
  if (!ValidBytesPerSector(f.bytesPerSector)) return BootProblem::BytesPerSector;
  if (!IsPowerOfTwo(f.sectorsPerCluster)) return BootProblem::SectorsPerCluster;
  if (f.reservedSectors == 0) return BootProblem::NoReservedSectors;
  // mkfs.fat makes at most four; 255 is a byte that was never a count.
  if (f.fatCount == 0 || f.fatCount > kMaxFatCount) return BootProblem::FatCount;
  if (f.fatSectors == 0) return BootProblem::NoFatSectors;
  if (!fat32 && f.rootEntries == 0) return BootProblem::NoRootEntries;
  if (f.totalSectors == 0) return BootProblem::NoTotalSectors;
  // A partition size of 0 means unknown and skips the check. Dividing avoids overflow: 1 MiB at
  // 512 bytes per sector allows 2048 sectors.
  if (partitionBytes != 0 && f.totalSectors > partitionBytes / f.bytesPerSector) return BootProblem::PastPartition;

  f.clusterSize = f.sectorsPerCluster * f.bytesPerSector;
  // The root region is counted in whole sectors, as the FAT standard does.
  f.rootSectors = (f.rootEntries * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
  // Widened before multiplying, since the FAT count times a 32-bit FAT size can exceed 32 bits.
  const uint64_t fatsEnd = uint64_t(f.reservedSectors) + uint64_t(f.fatCount) * f.fatSectors;
  f.dataSector = fatsEnd + f.rootSectors;
  f.fatEntries = FatEntriesIn(width, uint64_t(f.fatSectors) * f.bytesPerSector);
  // The device report's count: the root region here in truncated sectors.
  const uint64_t overhead = fatsEnd + uint64_t(f.rootEntries) * 32 / f.bytesPerSector;
  // With 500 root entries the truncated region is 31 sectors where rootSectors has 32, so this
  // count can exceed the one the checks below use. It is for reporting and does not decide
  // validity.
  f.clusterCount = f.totalSectors > overhead ? (f.totalSectors - overhead) / f.sectorsPerCluster : 0;
  *fields = f;

  // The geometry keeps the root start in 16 bits and the data start in 32.
  if (fat32 ? f.dataSector > 0xFFFFFFFFu : fatsEnd > 0xFFFF) return BootProblem::AreasTooLarge;
  // The first comparison must come first, because the subtraction would wrap if the data area
  // began past the volume's end.
  if (f.dataSector >= f.totalSectors || (f.totalSectors - f.dataSector) / f.sectorsPerCluster == 0)
    return BootProblem::NoDataArea;
  // Clusters as the data area holds them; numbered from 2, and the width's
  // top values are reserved for bad and last clusters.
  const uint64_t clusters = (f.totalSectors - f.dataSector) / f.sectorsPerCluster;
  if (clusters > MaxFatClusters(width)) return BootProblem::TooManyClusters;
  // Entries 0 and 1 describe no cluster, so 100 clusters need 102 entries.
  if (f.fatEntries < clusters + 2) return BootProblem::FatTooSmall;
  if (fat32 && (f.rootCluster < 2 || f.rootCluster > clusters + 1)) return BootProblem::RootCluster;
  return BootProblem::None;
}

// Only copies the fields out. None here means the sector was long enough, not that the values are
// plausible; the shifts in particular are not range-checked.
BootProblem ReadExFatBoot(const uint8_t* boot, size_t size, ExFatBootFields* fields) {
  ExFatBootFields f;
  *fields = f;
  if (boot == nullptr || size < kBootSectorBytes) return BootProblem::TooShort;
  // Offsets of the exFAT main boot sector.
  f.partitionOffset = GetLe64(boot + 64);
  f.volumeLength = GetLe64(boot + 72);
  f.fatOffset = GetLe32(boot + 80);
  f.fatLength = GetLe32(boot + 84);
  f.clusterHeapOffset = GetLe32(boot + 88);
  f.clusterCount = GetLe32(boot + 92);
  f.rootCluster = GetLe32(boot + 96);
  f.serial = GetLe32(boot + 100);
  f.revision = GetLe16(boot + 104);
  f.volumeFlags = GetLe16(boot + 106);
  f.bytesPerSectorShift = boot[108];
  f.sectorsPerClusterShift = boot[109];
  f.fatCount = boot[110];
  f.percentInUse = boot[112];
  *fields = f;
  return BootProblem::None;
}

// Fills *fields in stages as ReadFatBoot does. Record sizes depend on the cluster size, so the
// cluster code has to be decoded and bounded first.
BootProblem ReadNtfsBoot(const uint8_t* boot, size_t size, uint64_t partitionBytes, NtfsBootFields* fields) {
  NtfsBootFields f;
  *fields = f;
  if (boot == nullptr || size < kBootSectorBytes) return BootProblem::TooShort;
  f.bytesPerSector = GetLe16(boot + kBootBytesPerSector);
  f.totalSectors = GetLe64(boot + kBootNtfsTotalSectors);
  f.mftCluster = GetLe64(boot + kBootNtfsMftCluster);
  f.mftMirrorCluster = GetLe64(boot + kBootNtfsMftMirrorCluster);
  *fields = f;
  if (!ValidBytesPerSector(f.bytesPerSector)) return BootProblem::BytesPerSector;

  // Clusters above 64 KiB store the sector count as a negative power of
  // two: 0xF4 is -12, 2^12 sectors. 0x80 still means 128 sectors.
  const uint8_t code = boot[kBootSectorsPerCluster];
  uint64_t sectorsPerCluster = code;
  if (code > 0x80) {
    const unsigned shift = 256u - code;
    // Bounding the exponent before shifting also matters for the language: code 0x81 gives 127,
    // and shifting a 64-bit value that far is undefined.
    if (shift > 12) return BootProblem::ClusterTooLarge;
    sectorsPerCluster = uint64_t(1) << shift;
  }
  if (!IsPowerOfTwo(sectorsPerCluster)) return BootProblem::SectorsPerCluster;
  const uint64_t clusterSize = sectorsPerCluster * f.bytesPerSector;
  // A permitted exponent can still be too much with large sectors: 4096 sectors of 4096 bytes make
  // 16 MiB. At that sector size the limit is 512 sectors per cluster.
  if (clusterSize > kMaxNtfsClusterBytes) return BootProblem::ClusterTooLarge;
  f.sectorsPerCluster = uint32_t(sectorsPerCluster);
  f.clusterSize = uint32_t(clusterSize);
  f.totalClusters = f.totalSectors / sectorsPerCluster;
  // The cast to a signed byte selects the encoding: 0xF6 becomes -10 and means 1024 bytes, whereas
  // unsigned it would read as 246 clusters.
  f.fileRecordBytes = DecodeNtfsRecordSize(int8_t(boot[kBootNtfsFileRecordCode]), f.clusterSize);
  f.indexRecordBytes = DecodeNtfsRecordSize(int8_t(boot[kBootNtfsIndexRecordCode]), f.clusterSize);
  *fields = f;

  // Records are protected in 512-byte strides, so none is smaller.
  auto recordOk = [](uint32_t bytes) { return IsPowerOfTwo(bytes) && bytes >= 512 && bytes <= 65536; };
  // DecodeNtfsRecordSize answers 0 for sizes it cannot represent, and the power-of-two test
  // refuses 0 as well.
  if (!recordOk(f.fileRecordBytes) || !recordOk(f.indexRecordBytes)) return BootProblem::RecordSize;
  if (f.totalSectors == 0) return BootProblem::NoTotalSectors;
  if (partitionBytes != 0 && f.totalSectors > partitionBytes / f.bytesPerSector) return BootProblem::PastPartition;
  // NTFS clusters count from 0, so a number equal to totalClusters is already outside.
  if (f.mftCluster >= f.totalClusters || f.mftMirrorCluster >= f.totalClusters) return BootProblem::MftPastVolume;
  return BootProblem::None;
}

// Kinds other than FAT and NTFS, exFAT among them, are not examined; for those None only says that
// no check applies.
BootProblem CheckBootSector(const uint8_t* boot, size_t size, FsKind kind, uint64_t partitionBytes) {
  if (kind == FsFat12 || kind == FsFat16 || kind == FsFat32) {
    FatBootFields fat;
    return ReadFatBoot(boot, size, kind, partitionBytes, &fat);
  }
  if (kind == FsNtfs) {
    NtfsBootFields ntfs;
    return ReadNtfsBoot(boot, size, partitionBytes, &ntfs);
  }
  return BootProblem::None;
}

// Answers 0 both for a sector that fails its checks and for a kind not handled here, so callers
// must test before dividing by it.
uint32_t BootClusterSize(const uint8_t* boot, size_t size, FsKind kind, uint64_t partitionBytes) {
  if (kind == FsFat12 || kind == FsFat16 || kind == FsFat32) {
    FatBootFields fat;
    return ReadFatBoot(boot, size, kind, partitionBytes, &fat) == BootProblem::None ? fat.clusterSize : 0;
  }
  if (kind == FsNtfs) {
    NtfsBootFields ntfs;
    return ReadNtfsBoot(boot, size, partitionBytes, &ntfs) == BootProblem::None ? ntfs.clusterSize : 0;
  }
  return 0;
}

// FsNone means no usable boot sector: too short or without the 55 AA signature. FsUnknown means
// the signature is there but the contents are not recognized. Only texts are compared, so a
// detected kind still has to pass CheckBootSector or a geometry reader.
FsKind DetectFileSystem(const uint8_t* sector, size_t size) {
  if (sector == nullptr || size < kBootSectorBytes) return FsNone;
  if (sector[kBootSignatureOffset] != 0x55 || sector[kBootSignatureOffset + 1] != 0xAA) return FsNone;
  if (TextAt(sector, kBootFat16TypeText, "FAT16   ")) return FsFat16;
  if (TextAt(sector, kBootFat16TypeText, "FAT12   ")) return FsFat12;
  if (TextAt(sector, kBootFat32TypeText, "FAT32   ")) {
    // BitLocker keeps a FAT32-looking boot sector over encrypted data.
    return TextAt(sector, kBootOemName, "-FVE-FS-") ? FsUnknown : FsFat32;
  }
  if (TextAt(sector, kBootOemName, "NTFS    ")) return FsNtfs;
  if (TextAt(sector, kBootOemName, "EXFAT   ")) return FsExFat;
  return FsUnknown;
}

// On entry the geometry must hold the partition's sector size and count, or zeros if unknown,
// since they bound the volume. On failure neither output is changed.
bool ReadFat1216Geometry(const uint8_t* boot, size_t size, FsKind kind, VolumeGeometry* geometry,
                         uint32_t* highestFatIndex) {
  if (kind != FsFat12 && kind != FsFat16) return false;
  FatBootFields f;
  if (ReadFatBoot(boot, size, kind, PartitionBytes(*geometry), &f) != BootProblem::None) return false;
  const uint64_t rootStart = uint64_t(f.reservedSectors) + uint64_t(f.fatCount) * f.fatSectors;

  VolumeGeometry g = *geometry;  // the partition's total sector count stays
  g.bytesPerSector = f.bytesPerSector;
  g.clusterSize = f.clusterSize;
  g.reservedSectors = f.reservedSectors;
  g.rootRegionBytes = f.rootEntries * 32;
  g.fatBytes = uint64_t(f.fatSectors) * f.bytesPerSector;
  g.fat1Sector = f.reservedSectors;
  // 0 stands for no second FAT; otherwise the copy begins right after the first.
  g.fat2Sector = f.fatCount != 1 ? f.reservedSectors + f.fatSectors : 0;
  // The cast loses nothing, because ReadFatBoot refuses a FAT12 or FAT16 volume whose FATs end
  // past sector 0xFFFF.
  g.rootRegionSector = uint16_t(rootStart);
  g.dataSector = uint32_t(f.dataSector);
  g.firstDataCluster = 2;
  *geometry = g;
  // Derived from the FAT's size, not from the cluster count. Nine sectors of 512 bytes hold 3072
  // FAT12 entries, so the highest index is 3071.
  if (highestFatIndex != nullptr) *highestFatIndex = uint32_t(f.fatEntries - 1);
  return true;
}

// Works like ReadFat1216Geometry, but a FAT32 root folder is an ordinary cluster chain. The root
// region fields are therefore zero and the chain's start goes out through rootCluster.
bool ReadFat32Geometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry, uint32_t* highestFatIndex,
                       uint32_t* rootCluster) {
  FatBootFields f;
  if (ReadFatBoot(boot, size, FsFat32, PartitionBytes(*geometry), &f) != BootProblem::None) return false;

  VolumeGeometry g = *geometry;
  g.bytesPerSector = f.bytesPerSector;
  g.clusterSize = f.clusterSize;
  g.reservedSectors = f.reservedSectors;
  g.rootRegionBytes = 0;
  g.fatBytes = uint64_t(f.fatSectors) * f.bytesPerSector;
  g.fat1Sector = f.reservedSectors;
  g.fat2Sector = f.fatCount != 1 ? f.reservedSectors + f.fatSectors : 0;
  g.rootRegionSector = 0;
  g.dataSector = uint32_t(f.dataSector);
  g.firstDataCluster = 2;
  *geometry = g;
  // A 32-bit sector count can describe more entries than 32 bits can index, so the value is capped
  // instead of wrapping.
  if (highestFatIndex != nullptr)
    *highestFatIndex = uint32_t(f.fatEntries > 0xFFFFFFFFu ? 0xFFFFFFFFu : f.fatEntries - 1);
  if (rootCluster != nullptr) *rootCluster = f.rootCluster;
  return true;
}

bool ReadNtfsGeometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry) {
  NtfsBootFields f;
  if (ReadNtfsBoot(boot, size, PartitionBytes(*geometry), &f) != BootProblem::None) return false;

  VolumeGeometry g = *geometry;
  g.bytesPerSector = f.bytesPerSector;
  g.clusterSize = f.clusterSize;
  // Clearing the FAT fields removes what an earlier FAT reading may have left. With data start and
  // first cluster both 0, ClusterToSector becomes a plain multiplication for NTFS.
  g.reservedSectors = 0;
  g.rootRegionBytes = 0;
  g.fatBytes = 0;
  g.fat1Sector = 0;
  g.fat2Sector = 0;
  g.rootRegionSector = 0;
  g.dataSector = 0;
  g.firstDataCluster = 0;
  g.fileRecordBytes = f.fileRecordBytes;
  g.indexRecordBytes = f.indexRecordBytes;
  *geometry = g;
  return true;
}

// A positive value counts clusters, so 2 with 4096-byte clusters gives 8192. Zero or less is a
// negated exponent, so -10 gives 1024. Results beyond 32 bits become 0. The value 0 yields 1 byte,
// which ReadNtfsBoot refuses.
uint32_t DecodeNtfsRecordSize(int8_t value, uint32_t clusterSize) {
  if (value > 0) {
    const uint64_t bytes = uint64_t(value) * clusterSize;
    return bytes > 0xFFFFFFFFu ? 0 : uint32_t(bytes);
  }
  const int exponent = -int(value);
  return exponent < 32 ? uint32_t(1) << exponent : 0;
}

int8_t EncodeNtfsRecordSize(uint32_t bytes, uint32_t clusterSize) {
  if (bytes == 0 || clusterSize == 0) return 0;
  // A cluster count is preferred while it fits a signed byte. 65536 bytes in 512-byte clusters
  // would be 128, one too many, so it is stored as -16 instead.
  if (bytes >= clusterSize && bytes / clusterSize <= 127) return int8_t(bytes / clusterSize);
  // Smaller than a cluster, or too many clusters for the byte: the exponent.
  if (!IsPowerOfTwo(bytes)) return 0;
  int exponent = 0;
  while ((uint32_t(1) << exponent) != bytes) ++exponent;
  return int8_t(-exponent);
}

// The largest, in bytes, of the root region, the reserved area, one FAT and one cluster, so a
// single buffer of this size can hold any one of them whole.
uint64_t BufferNeed(const VolumeGeometry& geometry) {
  uint64_t need = geometry.rootRegionBytes;
  const uint64_t reserved = uint64_t(geometry.reservedSectors) * geometry.bytesPerSector;
  if (reserved > need) need = reserved;
  if (geometry.fatBytes > need) need = geometry.fatBytes;
  if (geometry.clusterSize > need) need = geometry.clusterSize;
  return need;
}

// The cluster must not be below firstDataCluster, or the subtraction wraps. With 8 sectors per
// cluster and data from sector 600, FAT cluster 5 lies at 3 * 8 + 600 = 624.
uint64_t ClusterToSector(const VolumeGeometry& geometry, uint64_t cluster) {
  const uint64_t sectorsPerCluster =
      geometry.bytesPerSector != 0 ? geometry.clusterSize / geometry.bytesPerSector : 0;
  return (cluster - geometry.firstDataCluster) * sectorsPerCluster + geometry.dataSector;
}

uint64_t FatClusterCountFromBoot(const uint8_t* boot, size_t size, FsKind kind) {
  FatBootFields f;
  // Passing 0 as partition size turns off the check against the partition, so the count comes from
  // the boot sector alone.
  return ReadFatBoot(boot, size, kind, 0, &f) == BootProblem::None ? f.clusterCount : 0;
}

// 0 is both the value of a free entry and the answer for anything unreadable. The chain walk needs
// no distinction, since it rejects numbers below 2.
uint32_t FatEntry(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t cluster) {
  if (fat == nullptr) return 0;
  switch (width) {
    case FsFat12: {
      // Two entries share three bytes: the even one takes the low 12 bits.
      const uint64_t offset = uint64_t(cluster) + cluster / 2;
      if (!InBounds(fatBytes, offset, 2)) return 0;
      const uint16_t pair = GetLe16(fat + offset);
      // Cluster 2 reads bytes 3 and 4 and keeps the low 12 bits; cluster 3 reads bytes 4 and 5 and
      // keeps the high 12. Both use byte 4.
      return (cluster & 1) ? uint32_t(pair >> 4) : uint32_t(pair & 0x0FFF);
    }
    case FsFat16: {
      const uint64_t offset = uint64_t(cluster) * 2;
      return InBounds(fatBytes, offset, 2) ? GetLe16(fat + offset) : 0;
    }
    case FsFat32: {
      const uint64_t offset = uint64_t(cluster) * 4;
      return InBounds(fatBytes, offset, 4) ? GetLe32(fat + offset) : 0;
    }
    default: return 0;
  }
}

// Walks the chain twice: first to validate and count, then to fill the list. The second pass
// repeats no checks, so the FAT must not change in between. On false the list is empty.
bool FatChainToClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                           uint32_t startCluster, uint32_t clusterSize, ClusterList* list) {
  *list = ClusterList();
  const uint32_t endThreshold = EndThreshold(width);
  if (endThreshold == 0 || startCluster == 0) return false;
  // No entry past the FAT image can be read, whatever the caller claims.
  const uint64_t imageEntries = FatEntriesIn(width, fatBytes);
  if (imageEntries == 0) return false;
  if (highestIndex > imageEntries - 1) highestIndex = uint32_t(imageEntries - 1);
  // Clusters 2..highestIndex can each appear once; more means the chain loops.
  const uint64_t maxClusters = highestIndex >= 2 ? uint64_t(highestIndex) - 1 : 0;

  // First pass counts the extents so the list is allocated once, exactly.
  uint64_t extentCount = 0;
  uint64_t clusterCount = 0;
  uint32_t current = startCluster;
  bool newExtent = true;
  while (current <= endThreshold) {
    // Rejects free or reserved numbers, links past the FAT, and loops. A looping chain never
    // reaches an end mark, so its count must run into maxClusters.
    if (current < 2 || current > highestIndex || clusterCount >= maxClusters) return false;
    if (newExtent) ++extentCount;
    ++clusterCount;
    const uint32_t next = FatEntry(width, fat, fatBytes, current);
    // An extent goes on only while each link points to the very next cluster. The chain 5, 6, 7,
    // 20 gives two extents: three clusters from 5 and one from 20.
    newExtent = next != current + 1;
    current = next;
  }
  // Reached with 0 when the start value was itself an end mark.
  if (clusterCount == 0) return false;

  try {
    list->extents.reserve(extentCount);
  } catch (const std::bad_alloc&) {
    return false;
  }
  current = startCluster;
  newExtent = true;
  while (current <= endThreshold) {
    if (newExtent) list->extents.push_back(ClusterExtent{0, current});
    // The extent was pushed with a count of 0, so its first cluster is counted here like the
    // others.
    ++list->extents.back().clusterCount;
    const uint32_t next = FatEntry(width, fat, fatBytes, current);
    newExtent = next != current + 1;
    current = next;
  }
  list->clusterCount = clusterCount;
  // Whole clusters, since the chain does not know the file's exact length; FileClusterList
  // replaces this value.
  list->byteLength = clusterCount * clusterSize;
  return true;
}

// A chain longer than the file needs is accepted and keeps its extra clusters, while a shorter one
// fails. A start cluster of 0, usual for empty FAT files, also gives false, so callers have to
// handle such files themselves.
bool FileClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                     uint32_t startCluster, uint64_t fileSize, uint32_t clusterSize, ClusterList* list) {
  if (clusterSize == 0) {
    *list = ClusterList();
    return false;
  }
  if (!FatChainToClusterList(width, fat, fatBytes, highestIndex, startCluster, clusterSize, list)) return false;
  // Rounds up without an addition that could overflow: 10000 bytes in 4096-byte clusters need 2 +
  // 1 = 3.
  const uint64_t needed = fileSize / clusterSize + (fileSize % clusterSize != 0 ? 1 : 0);
  if (needed > list->clusterCount) {
    *list = ClusterList();
    return false;
  }
  list->byteLength = fileSize;
  return true;
}

// Finds the extent holding `sector`, counted from the start of the list, and returns the
// contiguous rest of it. A sector past the end gives a default run. startSector counts from
// cluster 0 and adds no data area start.
SectorRun RunAtSector(const ClusterList& list, uint32_t clusterSize, uint32_t sectorSize, uint64_t sector) {
  SectorRun run;
  // A cluster smaller than a sector would make sectorsPerCluster 0 and the division in the loop
  // invalid.
  if (sectorSize == 0 || clusterSize < sectorSize) return run;
  const uint64_t sectorsPerCluster = clusterSize / sectorSize;
  uint64_t position = sector;
  for (const ClusterExtent& extent : list.extents) {
    // A hostile run length saturates instead of wrapping.
    const uint64_t extentSectors = extent.clusterCount > ~uint64_t(0) / sectorsPerCluster
                                       ? ~uint64_t(0)
                                       : extent.clusterCount * sectorsPerCluster;
    if (position < extentSectors) {
      // With 8 sectors per cluster and extents of three clusters from 5 and one from 20, sector 26
      // leaves position 2 in the second: length 6, start 20 * 8 + 2 = 162. A sparse extent has no
      // place on disk, so its start is reported as 0.
      run.length = extentSectors - position;
      run.sparse = extent.startCluster == kSparseStart;
      run.startSector = run.sparse ? 0 : extent.startCluster * sectorsPerCluster + position;
      return run;
    }
    // Position is at least extentSectors here, so this cannot wrap; it becomes relative to the
    // next extent.
    position -= extentSectors;
  }
  return run;
}

}  // namespace d2
