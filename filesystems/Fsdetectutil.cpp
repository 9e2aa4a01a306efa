#include "filesystems/Fsdetectutil.h"

#include <cstring>
#include <new>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

constexpr size_t kBootBytes = 512;

bool TextAt(const uint8_t* sector, size_t offset, const char (&text)[9]) {
  return std::memcmp(sector + offset, text, 8) == 0;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool ValidBytesPerSector(uint32_t bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

// The fields both FAT layouts share, checked before anything divides by them.
struct FatBpb {
  uint32_t bytesPerSector;
  uint32_t sectorsPerCluster;
  uint32_t reservedSectors;
  uint32_t fatCount;
};

bool ReadFatBpb(const uint8_t* boot, size_t size, FatBpb* bpb) {
  if (boot == nullptr || size < kBootBytes) return false;
  bpb->bytesPerSector = GetLe16(boot + 11);
  bpb->sectorsPerCluster = boot[13];
  bpb->reservedSectors = GetLe16(boot + 14);
  bpb->fatCount = boot[16];
  return ValidBytesPerSector(bpb->bytesPerSector) && IsPowerOfTwo(bpb->sectorsPerCluster) &&
         bpb->reservedSectors != 0 && bpb->fatCount != 0;
}

uint32_t EndThreshold(FsKind width) {
  switch (width) {
    case FsFat12: return 0xFF7;
    case FsFat16: return 0xFFF7;
    case FsFat32: return 0x0FFFFFF7;
    default: return 0;
  }
}

}  // namespace

FsKind DetectFileSystem(const uint8_t* sector, size_t size) {
  if (sector == nullptr || size < kBootBytes) return FsNone;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return FsNone;
  if (TextAt(sector, 54, "FAT16   ")) return FsFat16;
  if (TextAt(sector, 54, "FAT12   ")) return FsFat12;
  if (TextAt(sector, 82, "FAT32   ")) {
    // BitLocker keeps a FAT32-looking boot sector over encrypted data.
    return TextAt(sector, 3, "-FVE-FS-") ? FsUnknown : FsFat32;
  }
  if (TextAt(sector, 3, "NTFS    ")) return FsNtfs;
  if (TextAt(sector, 3, "EXFAT   ")) return FsExFat;
  return FsUnknown;
}

bool ReadFat1216Geometry(const uint8_t* boot, size_t size, FsKind kind, VolumeGeometry* geometry,
                         uint32_t* highestFatIndex) {
  if (kind != FsFat12 && kind != FsFat16) return false;
  FatBpb bpb;
  if (!ReadFatBpb(boot, size, &bpb)) return false;
  const uint32_t rootEntries = GetLe16(boot + 17);
  const uint32_t fatSectors = GetLe16(boot + 22);
  if (rootEntries == 0 || fatSectors == 0) return false;

  const uint64_t fatBytes = uint64_t(fatSectors) * bpb.bytesPerSector;
  const uint32_t rootBytes = rootEntries * 32;
  // The root region is counted in whole sectors, as the FAT standard does.
  const uint64_t rootSectors = (rootBytes + bpb.bytesPerSector - 1) / bpb.bytesPerSector;
  const uint64_t rootStart = uint64_t(bpb.reservedSectors) + uint64_t(bpb.fatCount) * fatSectors;
  const uint64_t dataStart = rootStart + rootSectors;
  if (rootStart > 0xFFFF) return false;  // the field is 16 bits wide

  VolumeGeometry g = *geometry;  // the partition's total sector count stays
  g.bytesPerSector = bpb.bytesPerSector;
  g.clusterSize = bpb.sectorsPerCluster * bpb.bytesPerSector;
  g.reservedSectors = bpb.reservedSectors;
  g.rootRegionBytes = rootBytes;
  g.fatBytes = fatBytes;
  g.fat1Sector = bpb.reservedSectors;
  g.fat2Sector = bpb.fatCount != 1 ? bpb.reservedSectors + fatSectors : 0;
  g.rootRegionSector = uint16_t(rootStart);
  g.dataSector = uint32_t(dataStart);
  g.firstDataCluster = 2;
  *geometry = g;
  if (highestFatIndex != nullptr) {
    const uint64_t entries = kind == FsFat12 ? fatBytes * 2 / 3 : fatBytes / 2;
    *highestFatIndex = uint32_t(entries - 1);
  }
  return true;
}

bool ReadFat32Geometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry, uint32_t* highestFatIndex,
                       uint32_t* rootCluster) {
  FatBpb bpb;
  if (!ReadFatBpb(boot, size, &bpb)) return false;
  const uint32_t fatSectors = GetLe32(boot + 36);
  if (fatSectors == 0) return false;

  const uint64_t fatBytes = uint64_t(fatSectors) * bpb.bytesPerSector;
  const uint64_t dataStart = uint64_t(bpb.reservedSectors) + uint64_t(bpb.fatCount) * fatSectors;
  if (dataStart > 0xFFFFFFFFu) return false;

  VolumeGeometry g = *geometry;
  g.bytesPerSector = bpb.bytesPerSector;
  g.clusterSize = bpb.sectorsPerCluster * bpb.bytesPerSector;
  g.reservedSectors = bpb.reservedSectors;
  g.rootRegionBytes = 0;
  g.fatBytes = fatBytes;
  g.fat1Sector = bpb.reservedSectors;
  g.fat2Sector = bpb.fatCount != 1 ? bpb.reservedSectors + fatSectors : 0;
  g.rootRegionSector = 0;
  g.dataSector = uint32_t(dataStart);
  g.firstDataCluster = 2;
  *geometry = g;
  if (highestFatIndex != nullptr) {
    const uint64_t entries = fatBytes / 4;
    *highestFatIndex = uint32_t(entries > 0xFFFFFFFFu ? 0xFFFFFFFFu : entries - 1);
  }
  if (rootCluster != nullptr) {
    const uint32_t root = GetLe32(boot + 44);
    *rootCluster = root > 1 ? root : 0;
  }
  return true;
}

bool ReadNtfsGeometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry) {
  if (boot == nullptr || size < kBootBytes) return false;
  const uint32_t bps = GetLe16(boot + 11);
  if (!ValidBytesPerSector(bps)) return false;
  // Clusters above 64 KiB store the sector count as a negative power of two.
  const uint8_t spcByte = boot[13];
  uint64_t sectorsPerCluster = spcByte;
  if (spcByte > 0x80) {
    const unsigned shift = 256u - spcByte;
    if (shift > 12) return false;
    sectorsPerCluster = uint64_t(1) << shift;
  }
  if (!IsPowerOfTwo(sectorsPerCluster)) return false;
  const uint64_t clusterSize = sectorsPerCluster * bps;
  if (clusterSize > (2u << 20)) return false;

  const uint32_t fileRecord = DecodeNtfsRecordSize(int8_t(boot[64]), uint32_t(clusterSize));
  const uint32_t indexRecord = DecodeNtfsRecordSize(int8_t(boot[68]), uint32_t(clusterSize));
  auto recordOk = [](uint32_t bytes) { return IsPowerOfTwo(bytes) && bytes >= 256 && bytes <= 65536; };
  if (!recordOk(fileRecord) || !recordOk(indexRecord)) return false;

  VolumeGeometry g = *geometry;
  g.bytesPerSector = bps;
  g.clusterSize = uint32_t(clusterSize);
  g.reservedSectors = 0;
  g.rootRegionBytes = 0;
  g.fatBytes = 0;
  g.fat1Sector = 0;
  g.fat2Sector = 0;
  g.rootRegionSector = 0;
  g.dataSector = 0;
  g.firstDataCluster = 0;
  g.fileRecordBytes = fileRecord;
  g.indexRecordBytes = indexRecord;
  *geometry = g;
  return true;
}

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
  if (bytes >= clusterSize && bytes / clusterSize <= 127) return int8_t(bytes / clusterSize);
  // Smaller than a cluster, or too many clusters for the byte: the exponent.
  if (!IsPowerOfTwo(bytes)) return 0;
  int exponent = 0;
  while ((uint32_t(1) << exponent) != bytes) ++exponent;
  return int8_t(-exponent);
}

uint64_t BufferNeed(const VolumeGeometry& geometry) {
  uint64_t need = geometry.rootRegionBytes;
  const uint64_t reserved = uint64_t(geometry.reservedSectors) * geometry.bytesPerSector;
  if (reserved > need) need = reserved;
  if (geometry.fatBytes > need) need = geometry.fatBytes;
  if (geometry.clusterSize > need) need = geometry.clusterSize;
  return need;
}

uint64_t ClusterToSector(const VolumeGeometry& geometry, uint64_t cluster) {
  const uint64_t sectorsPerCluster =
      geometry.bytesPerSector != 0 ? geometry.clusterSize / geometry.bytesPerSector : 0;
  return (cluster - geometry.firstDataCluster) * sectorsPerCluster + geometry.dataSector;
}

uint64_t FatClusterCountFromBoot(const uint8_t* boot, size_t size, FsKind kind) {
  if (boot == nullptr || size < kBootBytes) return 0;
  const uint32_t bps = GetLe16(boot + 11);
  const uint32_t spc = boot[13];
  if (bps == 0 || spc == 0) return 0;
  const uint64_t reserved = GetLe16(boot + 14);
  const uint64_t fatCount = boot[16];
  const uint32_t total32 = GetLe32(boot + 32);
  uint64_t total = 0;
  uint64_t overhead = 0;
  if (kind == FsFat12 || kind == FsFat16) {
    total = total32 != 0 ? total32 : GetLe16(boot + 19);
    overhead = uint64_t(GetLe16(boot + 17)) * 32 / bps + reserved + fatCount * GetLe16(boot + 22);
  } else if (kind == FsFat32) {
    total = total32;
    overhead = reserved + fatCount * GetLe32(boot + 36);
  } else {
    return 0;
  }
  return total > overhead ? (total - overhead) / spc : 0;
}

uint32_t FatEntry(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t cluster) {
  if (fat == nullptr) return 0;
  switch (width) {
    case FsFat12: {
      // Two entries share three bytes: the even one takes the low 12 bits.
      const uint64_t offset = uint64_t(cluster) + cluster / 2;
      if (!InBounds(fatBytes, offset, 2)) return 0;
      const uint16_t pair = GetLe16(fat + offset);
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

bool FatChainToClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                           uint32_t startCluster, uint32_t clusterSize, ClusterList* list) {
  *list = ClusterList();
  const uint32_t endThreshold = EndThreshold(width);
  if (endThreshold == 0 || startCluster == 0) return false;
  // No entry past the FAT image can be read, whatever the caller claims.
  const uint64_t imageEntries = width == FsFat12   ? uint64_t(fatBytes) * 2 / 3
                                : width == FsFat16 ? uint64_t(fatBytes) / 2
                                                   : uint64_t(fatBytes) / 4;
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
    if (current < 2 || current > highestIndex || clusterCount >= maxClusters) return false;
    if (newExtent) ++extentCount;
    ++clusterCount;
    const uint32_t next = FatEntry(width, fat, fatBytes, current);
    newExtent = next != current + 1;
    current = next;
  }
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
    ++list->extents.back().clusterCount;
    const uint32_t next = FatEntry(width, fat, fatBytes, current);
    newExtent = next != current + 1;
    current = next;
  }
  list->clusterCount = clusterCount;
  list->byteLength = clusterCount * clusterSize;
  return true;
}

bool FileClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                     uint32_t startCluster, uint64_t fileSize, uint32_t clusterSize, ClusterList* list) {
  if (clusterSize == 0) {
    *list = ClusterList();
    return false;
  }
  if (!FatChainToClusterList(width, fat, fatBytes, highestIndex, startCluster, clusterSize, list)) return false;
  const uint64_t needed = fileSize / clusterSize + (fileSize % clusterSize != 0 ? 1 : 0);
  if (needed > list->clusterCount) {
    *list = ClusterList();
    return false;
  }
  list->byteLength = fileSize;
  return true;
}

SectorRun RunAtSector(const ClusterList& list, uint32_t clusterSize, uint32_t sectorSize, uint64_t sector) {
  SectorRun run;
  if (sectorSize == 0 || clusterSize < sectorSize) return run;
  const uint64_t sectorsPerCluster = clusterSize / sectorSize;
  uint64_t position = sector;
  for (const ClusterExtent& extent : list.extents) {
    // A hostile run length saturates instead of wrapping.
    const uint64_t extentSectors = extent.clusterCount > ~uint64_t(0) / sectorsPerCluster
                                       ? ~uint64_t(0)
                                       : extent.clusterCount * sectorsPerCluster;
    if (position < extentSectors) {
      run.length = extentSectors - position;
      run.sparse = extent.startCluster == kSparseStart;
      run.startSector = run.sparse ? 0 : extent.startCluster * sectorsPerCluster + position;
      return run;
    }
    position -= extentSectors;
  }
  return run;
}

}  // namespace d2
