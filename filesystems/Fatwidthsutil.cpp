// What differs between FAT12, FAT16 and FAT32 in the folder-level clone:
// FAT entries and media entries, the target layout, the boot sector fields,
// the width factories and the FAT32 root chain.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Fatcloneutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// Matters with 4096-byte sectors, where 128 sectors would make 512 KiB. With 512-byte sectors the
// sector limit below is reached first, at 64 KiB.
constexpr uint64_t kMaxClusterBytes = 0x40000;
// The boot sector holds sectors per cluster in one byte, as a power of two.
constexpr uint64_t kMaxSectorsPerCluster = 128;
// Cluster counts that decide the FAT type (the FAT standard: below 4085
// is FAT12, below 65525 FAT16, else FAT32).
constexpr uint64_t kFat16MinClusters = 4085;
constexpr uint64_t kFat32MinClusters = 65525;
// Room for 4096 entries of 12 bits, so the size of a FAT12 table does not depend on the cluster
// count.
constexpr uint32_t kFat12FatBytes = 6144;
// Most data clusters the layout gives FAT16 and FAT32 before it would
// double the cluster size.
constexpr uint64_t kFat16MaxDataClusters = 0xFFF3;
constexpr uint64_t kFat32MaxDataClusters = 0x0FFFFFF0;
constexpr uint64_t kAlignBytes = 4096;

// Works for units that are no power of two as well. The unit must not be 0, and a value of 0 stays
// 0.
uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

bool ValidSectorSize(uint32_t bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

bool ClusterAllowed(uint64_t cluster, uint32_t bps) {
  return cluster <= kMaxClusterBytes && cluster / bps <= kMaxSectorsPerCluster;
}

// Reserved sectors that put FAT 1 on a 4 KiB boundary of the disk, at least
// `minimum` sectors into the partition.
uint64_t AlignedReserved(uint64_t start, uint32_t bps, uint64_t minimum) {
  // The disk position is rounded, not the offset in the partition. With start 63, 512-byte sectors
  // and a minimum of 4, sector 67 is rounded up to 72, which leaves 9 reserved sectors.
  return RoundUp((start + minimum) * bps, kAlignBytes) / bps - start;
}

// How many whole entries fit: 6144 bytes hold 4096 on FAT12. The 0 for an unknown width makes
// AllocateFatChain refuse.
uint64_t FatImageEntries(FsKind width, size_t fatBytes) {
  switch (width) {
    case FsFat12: return uint64_t(fatBytes) * 2 / 3;
    case FsFat16: return uint64_t(fatBytes) / 2;
    case FsFat32: return uint64_t(fatBytes) / 4;
    default: return 0;
  }
}

bool StartingCluster(uint32_t sourceCluster, uint32_t bps, uint64_t* cluster) {
  *cluster = std::max<uint64_t>(sourceCluster, bps);
  // The layouts double or halve this value, so a power of two here remains one throughout. A
  // source cluster of 512 on 4096-byte sectors starts at 4096; one of 3072 on 512-byte sectors is
  // refused.
  return (*cluster & (*cluster - 1)) == 0;
}

// Keeps the source's reserved sectors and root size. As the FAT size is fixed too, the data area
// is known before the cluster size is chosen, and one pass of doubling settles it.
bool LayoutFat12(const VolumeGeometry& source, VolumeGeometry* t) {
  const uint32_t bps = t->bytesPerSector;
  const uint64_t reserved = source.reservedSectors;
  const uint64_t rootSectors = RoundUp(source.rootRegionBytes, bps) / bps;
  const uint64_t fatBytes = RoundUp(kFat12FatBytes, bps);
  const uint64_t overhead = reserved + 2 * (fatBytes / bps) + rootSectors;
  if (reserved == 0 || rootSectors == 0 || t->totalSectors <= overhead) return false;
  const uint64_t dataBytes = (t->totalSectors - overhead) * bps;
  uint64_t cluster = 0;
  if (!StartingCluster(source.clusterSize, bps, &cluster)) return false;
  // 4085 clusters would already read as FAT16.
  while (dataBytes / cluster >= kFat16MinClusters) {
    // With 10 MiB of data and 2048-byte clusters there would be 5120 clusters; doubling to 4096
    // leaves 2560.
    cluster *= 2;
    if (!ClusterAllowed(cluster, bps)) return false;
  }
  // Also refuses a data area smaller than one cluster. ClusterAllowed is asked again because the
  // loop may not have run at all.
  if (dataBytes / cluster == 0 || !ClusterAllowed(cluster, bps)) return false;
  t->clusterSize = uint32_t(cluster);
  t->reservedSectors = uint32_t(reserved);
  t->rootRegionBytes = source.rootRegionBytes;
  t->fatBytes = fatBytes;
  return true;
}

// Cluster size and FAT size depend on each other. The cluster is first fitted to the data area as
// if the FATs took no room, then the last loop takes the FATs off and halves the cluster until the
// count is still high enough. Fails when the cluster would drop below a sector.
bool LayoutFat16(const VolumeGeometry& source, uint64_t start, VolumeGeometry* t) {
  const uint32_t bps = t->bytesPerSector;
  const uint64_t reserved = AlignedReserved(start, bps, 4);
  const uint64_t rootSectors = RoundUp(source.rootRegionBytes, bps) / bps;
  if (rootSectors == 0 || t->totalSectors <= reserved + rootSectors) return false;
  const uint64_t dataBytes = (t->totalSectors - reserved - rootSectors) * bps;
  uint64_t cluster = 0;
  if (!StartingCluster(source.clusterSize, bps, &cluster)) return false;
  while (dataBytes / cluster > kFat16MaxDataClusters) {
    cluster *= 2;
    if (!ClusterAllowed(cluster, bps)) return false;
  }
  // Too few clusters for FAT16: half the cluster size gives about twice the count.
  while (dataBytes / cluster <= 4086) {
    cluster /= 2;
    if (cluster < bps) return false;
  }
  // The FATs take their share of the data bytes; what is left must still
  // count as FAT16.
  uint64_t fatBytes = 0;
  // Example with room for 4088 clusters of 4096 bytes: each FAT takes 8192 bytes, both together 4
  // clusters, and 4084 is one short of FAT16. At 2048 bytes there are 8176 clusters, the FATs take
  // 16 of them, and 8160 pass.
  for (;;) {
    if (!ClusterAllowed(cluster, bps)) return false;
    // The 4 extra bytes are entries 0 and 1, which belong to no cluster. The test below subtracts
    // two FATs of this size before it divides, so the difference must stay positive.
    fatBytes = RoundUp(dataBytes / cluster * 2 + 4, kAlignBytes);
    if (dataBytes > 2 * fatBytes && (dataBytes - 2 * fatBytes) / cluster >= kFat16MinClusters) break;
    cluster /= 2;
    if (cluster < bps) return false;
  }
  t->clusterSize = uint32_t(cluster);
  t->reservedSectors = uint32_t(reserved);
  t->rootRegionBytes = source.rootRegionBytes;
  t->fatBytes = fatBytes;
  return true;
}

// Works like LayoutFat16, but with at least 32 reserved sectors and no root region, because a
// FAT32 root is an ordinary cluster chain.
bool LayoutFat32(const VolumeGeometry& source, uint64_t start, VolumeGeometry* t) {
  const uint32_t bps = t->bytesPerSector;
  const uint64_t reserved = AlignedReserved(start, bps, 32);
  if (t->totalSectors <= reserved) return false;
  const uint64_t dataBytes = (t->totalSectors - reserved) * bps;
  uint64_t cluster = 0;
  if (!StartingCluster(source.clusterSize, bps, &cluster)) return false;
  while (dataBytes / cluster >= kFat32MaxDataClusters) {
    cluster *= 2;
    // As the cluster is a power of two times the sector size, this allows up to 128 sectors. The
    // byte limit of ClusterAllowed is not applied here, so 4096-byte sectors can reach 512 KiB.
    if (cluster / bps >= 256) return false;
  }
  while (dataBytes / cluster <= 0xFFF6) {
    cluster /= 2;
    if (cluster < bps) return false;
  }
  uint64_t fatBytes = 0;
  // Example with room for 65600 clusters of 4096 bytes: each FAT takes 266240 bytes, both together
  // 130 clusters, and 65470 is below the FAT32 minimum. Halving to 2048 bytes gives 131200
  // clusters, of which 130684 remain.
  for (;;) {
    if (cluster / bps >= 256) return false;
    fatBytes = RoundUp((dataBytes / cluster + 2) * 4, kAlignBytes);
    if (dataBytes > 2 * fatBytes && (dataBytes - 2 * fatBytes) / cluster >= kFat32MinClusters) break;
    cluster /= 2;
    if (cluster < bps) return false;
  }
  t->clusterSize = uint32_t(cluster);
  t->reservedSectors = uint32_t(reserved);
  t->rootRegionBytes = 0;
  t->fatBytes = fatBytes;
  return true;
}

}  // namespace

const char* FatWidthName(FsKind width) {
  switch (width) {
    case FsFat12: return "FAT12";
    case FsFat16: return "FAT16";
    case FsFat32: return "FAT32";
    default: return "FAT";
  }
}

// The mark SetFatEntry stores in a chain's last entry. The FAT32 value has 28 bits because the top
// four of an entry are reserved.
uint32_t FatEndOfChain(FsKind width) {
  switch (width) {
    case FsFat12: return 0xFFF;
    case FsFat16: return 0xFFFF;
    case FsFat32: return 0x0FFFFFFF;
    default: return 0;
  }
}

// FAT12 and FAT16 have to show media byte 0xF8 exactly. FAT32 ignores the reserved top bits and
// the three lowest bits of the first entry, so media bytes 0xF8 to 0xFF pass.
bool FatMediaEntriesValid(FsKind width, const uint8_t* fat, size_t fatBytes) {
  if (fat == nullptr) return false;
  switch (width) {
    case FsFat12: return fatBytes >= 3 && fat[0] == 0xF8 && fat[1] == 0xFF && fat[2] == 0xFF;
    case FsFat16: return fatBytes >= 4 && GetLe16(fat) == 0xFFF8 && GetLe16(fat + 2) == 0xFFFF;
    case FsFat32:
      return fatBytes >= 8 && (GetLe32(fat) & 0x0FFFFFF8) == 0x0FFFFFF8 &&
             (GetLe32(fat + 4) & 0x0FFFFFFF) == 0x0FFFFFFF;
    default: return false;
  }
}

// Writes entries 0 and 1 in a form that FatMediaEntriesValid accepts. A buffer too short for both
// is left as it is, and nothing is reported.
void WriteFatMediaEntries(FsKind width, uint8_t* fat, size_t fatBytes) {
  switch (width) {
    case FsFat12:
      if (fatBytes >= 3) {
        fat[0] = 0xF8;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
      }
      break;
    case FsFat16:
      if (fatBytes >= 4) {
        PutLe16(fat, 0xFFF8);
        PutLe16(fat + 2, 0xFFFF);
      }
      break;
    case FsFat32:
      if (fatBytes >= 8) {
        PutLe32(fat, 0x0FFFFFF8);
        PutLe32(fat + 4, 0xFFFFFFFF);
      }
      break;
    default: break;
  }
}

// Changes one entry and keeps the bits around it that belong to others. Returns false, with
// nothing written, when the entry does not lie wholly inside the image.
bool SetFatEntry(FsKind width, uint8_t* fat, size_t fatBytes, uint32_t cluster, uint32_t value) {
  if (fat == nullptr) return false;
  switch (width) {
    case FsFat12: {
      // An entry starts at one and a half times its number. Clusters 4 and 5 start at bytes 6 and
      // 7 and share byte 7: the even one takes the low 12 bits of its pair, the odd one the high
      // 12. The four bits left over belong to the neighbour and must survive.
      const uint64_t offset = uint64_t(cluster) + cluster / 2;
      if (!InBounds(fatBytes, offset, 2)) return false;
      uint16_t pair = GetLe16(fat + offset);
      pair = (cluster & 1) ? uint16_t((pair & 0x000F) | ((value & 0x0FFF) << 4))
                           : uint16_t((pair & 0xF000) | (value & 0x0FFF));
      PutLe16(fat + offset, pair);
      return true;
    }
    case FsFat16: {
      const uint64_t offset = uint64_t(cluster) * 2;
      if (!InBounds(fatBytes, offset, 2)) return false;
      PutLe16(fat + offset, uint16_t(value));
      return true;
    }
    case FsFat32: {
      const uint64_t offset = uint64_t(cluster) * 4;
      if (!InBounds(fatBytes, offset, 4)) return false;
      // The top four bits are reserved and kept.
      PutLe32(fat + offset, (GetLe32(fat + offset) & 0xF0000000) | (value & 0x0FFFFFFF));
      return true;
    }
    default: return false;
  }
}

// Takes `count` clusters in one unbroken run from *next. With *next at 5 and a count of 3, entry 5
// points to 6, 6 to 7, 7 gets the end mark, and *next becomes 8. The checks come before the first
// write, so a refused request changes neither the FAT nor *next.
bool AllocateFatChain(FsKind width, uint8_t* fat, size_t fatBytes, uint32_t lastCluster, uint64_t* next,
                      uint64_t count) {
  const uint64_t first = *next;
  const uint64_t entries = FatImageEntries(width, fatBytes);
  if (count == 0 || first < 2 || entries == 0) return false;
  // Bound by the volume's last cluster and by the last entry the image holds. Within this limit an
  // entry fits the image, which is why the results of SetFatEntry are not tested.
  const uint64_t limit = std::min<uint64_t>(lastCluster, entries - 1);
  // Compared as differences, because first + count could overflow with a huge count.
  if (first > limit || count - 1 > limit - first) return false;
  for (uint64_t c = first; c + 1 < first + count; ++c) SetFatEntry(width, fat, fatBytes, uint32_t(c), uint32_t(c + 1));
  SetFatEntry(width, fat, fatBytes, uint32_t(first + count - 1), FatEndOfChain(width));
  *next = first + count;
  return true;
}

// Reads the sector size and sector count from *target and fills in the rest. The work is done on a
// copy, so *target is unchanged after a failure.
bool LayoutFatTarget(FsKind width, const VolumeGeometry& source, uint64_t targetStart, VolumeGeometry* target) {
  VolumeGeometry t;
  t.bytesPerSector = target->bytesPerSector;
  t.totalSectors = target->totalSectors;
  const uint32_t bps = t.bytesPerSector;
  // Beyond these the sector arithmetic below could overflow; and the boot
  // sector counts a volume's sectors in 32 bits.
  if (!ValidSectorSize(bps) || t.totalSectors == 0 || t.totalSectors > kFatMaxVolumeSectors ||
      targetStart > (uint64_t(1) << 48))
    return false;
  bool laid = false;
  switch (width) {
    case FsFat12: laid = LayoutFat12(source, &t); break;
    case FsFat16: laid = LayoutFat16(source, targetStart, &t); break;
    case FsFat32: laid = LayoutFat32(source, targetStart, &t); break;
    default: return false;
  }
  if (!laid) return false;
  // Divides without remainder: the width layouts round the FAT to whole sectors or to 4 KiB, and
  // the sector sizes allowed here divide 4 KiB.
  const uint64_t fatSectors = t.fatBytes / bps;
  const uint64_t rootSectors = RoundUp(t.rootRegionBytes, bps) / bps;
  const uint64_t rootStart = uint64_t(t.reservedSectors) + 2 * fatSectors;
  const uint64_t dataStart = rootStart + rootSectors;
  // FAT12/16 keep the FAT size in a 16-bit boot sector field, and the root's start has to fit the
  // 16-bit cast below.
  if (width != FsFat32 && (rootStart > 0xFFFF || fatSectors > 0xFFFF)) return false;
  if (dataStart >= t.totalSectors || dataStart > 0xFFFFFFFFu) return false;
  t.fat1Sector = t.reservedSectors;
  t.fat2Sector = uint32_t(t.reservedSectors + fatSectors);
  t.rootRegionSector = width == FsFat32 ? 0 : uint16_t(rootStart);
  t.dataSector = uint32_t(dataStart);
  t.firstDataCluster = 2;
  if (FatDataClusters(t) == 0) return false;
  *target = t;
  return true;
}

// Sectors behind the last whole cluster do not count: 900 data sectors at 8 per cluster make 112
// clusters. The checks return 0 for a geometry not filled in yet, and keep the divisor from
// becoming 0.
uint64_t FatDataClusters(const VolumeGeometry& g) {
  if (g.bytesPerSector == 0 || g.clusterSize < g.bytesPerSector || g.dataSector >= g.totalSectors) return 0;
  return (g.totalSectors - g.dataSector) / (g.clusterSize / g.bytesPerSector);
}

// Patches single fields in an area the caller has filled; bytes not named here, such as boot code,
// stay as they were. Size checks come first, so on false the area is untouched.
bool BuildFatBootArea(FsKind width, const VolumeGeometry& target, const FatBootTarget& values, uint8_t* area,
                      size_t areaBytes) {
  const uint32_t bps = target.bytesPerSector;
  const uint64_t reservedBytes = uint64_t(target.reservedSectors) * bps;
  if (area == nullptr || bps < kFatBootSectorBytes || reservedBytes < kFatBootSectorBytes || areaBytes < reservedBytes)
    return false;
  // The backup boot sector is written inside the reserved area, so that area has to reach beyond
  // its sector number.
  if (width == FsFat32 && target.reservedSectors <= kFat32BackupBootSectorNumber) return false;
  uint8_t* b = area;
  PutLe32(b + kBpbHiddenSectors, uint32_t(values.hiddenSectors));
  b[width == FsFat32 ? kFat32DriveNumber : kFat16DriveNumber] = values.biosDrive;
  // Without a known head count the value already in the area is kept.
  if (values.heads != 0) PutLe16(b + kBpbHeads, uint16_t(values.heads));

  PutLe16(b + kBpbBytesPerSector, uint16_t(bps));
  // Fits the byte, because the layouts allow at most 128 sectors per cluster.
  b[kBpbSectorsPerCluster] = uint8_t(target.clusterSize / bps);
  PutLe16(b + kBpbReservedSectors, uint16_t(target.reservedSectors));
  b[kBpbFatCount] = 2;
  const uint32_t fatSectors = uint32_t(target.fatBytes / bps);
  if (width == FsFat32) {
    // On FAT32 these three 16-bit fields are 0 by the standard; the 32-bit fields below hold the
    // sizes, and the root is found by its cluster.
    PutLe16(b + kBpbRootEntries, 0);
    PutLe16(b + kBpbTotalSectors16, 0);
    PutLe16(b + kBpbFatSectors16, 0);
    PutLe32(b + kBpbTotalSectors32, uint32_t(target.totalSectors));
    PutLe32(b + kFat32FatSectors, fatSectors);
    PutLe16(b + kFat32ExtensionFlags, 0);
    PutLe16(b + kFat32Version, 0);
    PutLe32(b + kFat32RootCluster, values.rootCluster);
    PutLe16(b + kFat32FsInfoSector, kFat32FsInfoSectorNumber);
    PutLe16(b + kFat32BackupBootSector, kFat32BackupBootSectorNumber);
    std::memset(b + kFat32BpbReserved, 0, kFat32BpbReservedBytes);
    b[kFat32Reserved1] = 0;
    b[kFat32BootSignature] = kFatExtendedBootSignature;
    std::memcpy(b + kFat32TypeText, "FAT32   ", kFatTypeTextBytes);

    uint8_t* info = area + size_t(kFat32FsInfoSectorNumber) * bps;
    PutLe32(info + kFsInfoLeadSignature, kFsInfoLeadValue);
    PutLe32(info + kFsInfoStructSignature, kFsInfoStructValue);
    PutLe32(info + kFsInfoFreeCount, kFsInfoUnknown);  // free count unknown: the checker counts
    PutLe32(info + kFsInfoNextFree, kFsInfoUnknown);
    info[kFsInfoTrailSignature] = 0x55;
    info[kFsInfoTrailSignature + 1] = 0xAA;
    // Has to come after the last change to the boot sector, or the backup would differ from it.
    std::memcpy(area + size_t(kFat32BackupBootSectorNumber) * bps, area, kFatBootSectorBytes);
    return true;
  }
  // The region's size in entries: 16384 bytes make 512.
  PutLe16(b + kBpbRootEntries, uint16_t(target.rootRegionBytes / kFatDirEntryBytes));
  PutLe16(b + kBpbFatSectors16, uint16_t(fatSectors));
  // One of the two counts is set and the other cleared: 65535 sectors still go into the 16-bit
  // field, 65536 into the 32-bit one.
  if (target.totalSectors <= 0xFFFF) {
    PutLe16(b + kBpbTotalSectors16, uint16_t(target.totalSectors));
    PutLe32(b + kBpbTotalSectors32, 0);
  } else {
    PutLe16(b + kBpbTotalSectors16, 0);
    PutLe32(b + kBpbTotalSectors32, uint32_t(target.totalSectors));
  }
  b[kFat16Reserved1] = 0;
  b[kFat16BootSignature] = kFatExtendedBootSignature;
  std::memcpy(b + kFat16TypeText, width == FsFat12 ? "FAT12   " : "FAT16   ", kFatTypeTextBytes);
  return true;
}

// --- Width factories ----------------------------------------------------------

clFat12DriveFoldersClone* clFat12DriveFoldersClone::Create(clCustomDriveCloneProcess* process) {
  // Null is returned both when the geometry is refused and when memory runs out.
  if (!PrepareGeometry(process, FsFat12, nullptr)) return nullptr;
  return new (std::nothrow) clFat12DriveFoldersClone(process);
}

clFat16DriveFoldersClone* clFat16DriveFoldersClone::Create(clCustomDriveCloneProcess* process) {
  if (!PrepareGeometry(process, FsFat16, nullptr)) return nullptr;
  return new (std::nothrow) clFat16DriveFoldersClone(process);
}

clFat32DriveFoldersClone* clFat32DriveFoldersClone::Create(clCustomDriveCloneProcess* process) {
  uint32_t rootCluster = 0;
  if (!PrepareGeometry(process, FsFat32, &rootCluster)) return nullptr;
  auto* engine = new (std::nothrow) clFat32DriveFoldersClone(process);
  // The root cluster is found while the geometry is prepared, before the engine exists, and is
  // handed over here. LoadSourceRoot starts from it.
  if (engine != nullptr) engine->sourceRootCluster_ = rootCluster;
  return engine;
}

// --- FAT32 root chain ----------------------------------------------------------

bool clFat32DriveFoldersClone::LoadSourceRoot(std::vector<uint8_t>* image) {
  if (LoadFolder(sourceRootCluster_, image) == kOk) return true;
  error("FAT32 load ROOT fail");
  RaiseFileSystemProblem();
  return false;
}

bool clFat32DriveFoldersClone::AllocateTargetRoot(size_t sourceBytes, std::vector<uint8_t>* image) {
  const uint64_t cluster = process_->target->geometry.clusterSize;
  try {
    // Filled with zeros, which read as free entries, and rounded up to whole target clusters. 5000
    // bytes at 4096 per cluster make 8192, and an empty source root still gets one cluster.
    image->assign(size_t(RoundUp(std::max<uint64_t>(sourceBytes, 1), cluster)), 0);
  } catch (const std::bad_alloc&) {
    error("FAT32 allocate target ROOT fail");
    return false;
  }
  return true;
}

// Reserves the target root's clusters and notes where they lie. Even a length of 0 takes one
// cluster, because a FAT32 root needs a chain.
bool clFat32DriveFoldersClone::PlaceRoot(size_t length) {
  const uint64_t cluster = process_->target->geometry.clusterSize;
  const uint64_t clusters = std::max<uint64_t>(1, RoundUp(length, cluster) / cluster);
  if (!Fits(clusters)) return false;
  // Noted before AllocateChain is called, while NextTargetCluster still names the first cluster of
  // the run.
  targetRootStart_ = uint32_t(process_->NextTargetCluster);
  targetRootClusters_ = clusters;
  return AllocateChain(clusters);
}

// Needs PlaceRoot first, which sets the start and the cluster count used here. The image has to
// cover that many whole clusters.
bool clFat32DriveFoldersClone::WriteRoot(const std::vector<uint8_t>& image) {
  if (process_->WriteClusters(image.data(), targetRootStart_, targetRootClusters_) == kOk) return true;
  error("FAT32 write ROOT fail");
  return false;
}

}  // namespace d2

namespace d2 {

namespace {

// Tries one size on a throwaway geometry; the searches below need just the yes or no.
bool LaysOut(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t sectors) {
  VolumeGeometry probe;
  probe.bytesPerSector = source.bytesPerSector;
  probe.totalSectors = sectors;
  return LayoutFatTarget(width, source, targetStart, &probe);
}

// The largest size the layout's cluster-count rules allow with the width's
// largest cluster; one sector more and that cluster would have to double.
uint64_t WidthCeiling(FsKind width, const VolumeGeometry& source, uint64_t targetStart) {
  const uint32_t bps = source.bytesPerSector;
  const uint64_t rootSectors = RoundUp(source.rootRegionBytes, bps) / bps;
  switch (width) {
    case FsFat12: {
      const uint64_t spc = std::min(kMaxClusterBytes, kMaxSectorsPerCluster * bps) / bps;
      const uint64_t overhead = uint64_t(source.reservedSectors) + 2 * (RoundUp(kFat12FatBytes, bps) / bps) + rootSectors;
      // FAT12 must stay below 4085 clusters, so the last sector that fits is the one before
      // cluster 4085 would be complete.
      return overhead + kFat16MinClusters * spc - 1;
    }
    case FsFat16: {
      const uint64_t spc = std::min(kMaxClusterBytes, kMaxSectorsPerCluster * bps) / bps;
      // LayoutFat16 still accepts the maximum count itself, hence the + 1. LayoutFat32 already
      // doubles at its maximum, so its formula below goes without.
      return AlignedReserved(targetStart, bps, 4) + rootSectors + (kFat16MaxDataClusters + 1) * spc - 1;
    }
    case FsFat32:
      return AlignedReserved(targetStart, bps, 32) + kFat32MaxDataClusters * kMaxSectorsPerCluster - 1;
    default: return 0;
  }
}

}  // namespace

// Starts from the lowest of three upper bounds and searches downward, since the layout may refuse
// a size for reasons the ceiling does not cover, such as field widths. Returns 0 if no size tried
// holds.
uint64_t FatMaximumSectors(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t upper) {
  if (!ValidSectorSize(source.bytesPerSector) || targetStart > (uint64_t(1) << 48)) return 0;
  uint64_t size = std::min({upper, WidthCeiling(width, source, targetStart), kFatMaxVolumeSectors});
  // Step down, each step twice the last, until the layout holds...
  uint64_t failed = 0;
  // If sizes up to 990 hold and the start is 1000, it tries 1000, 999, 997, 993 and then 985,
  // which holds. The search below then looks between 985 and 993.
  for (uint64_t step = 1; size != 0 && !LaysOut(width, source, targetStart, size); step *= 2) {
    failed = size;
    size = size > step ? size - step : 0;
  }
  if (size == 0 || failed == 0) return size;
  // ...then close in on the largest size that holds below the one that failed.
  uint64_t lo = size, hi = failed;
  // `lo` holds and `hi` fails throughout, so when they are neighbours `lo` is the answer.
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (LaysOut(width, source, targetStart, mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Halves the range on the assumption that once a size can be laid out, the larger ones up to
// `upper` can be too.
uint64_t FatMinimumSectors(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t upper) {
  // The smallest partition the width can be laid out in: below it the
  // cluster count would make the volume read as another FAT type.
  uint64_t lo = 1, hi = upper;
  VolumeGeometry probe;
  probe.bytesPerSector = source.bytesPerSector;
  probe.totalSectors = hi;
  // If even the largest size fails there is nothing to search, and `upper` is handed back.
  if (!LayoutFatTarget(width, source, targetStart, &probe)) return upper;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    // A successful layout has overwritten the probe, so it is built afresh for the next size.
    probe = VolumeGeometry();
    probe.bytesPerSector = source.bytesPerSector;
    probe.totalSectors = mid;
    if (LayoutFatTarget(width, source, targetStart, &probe))
      hi = mid;
    else
      lo = mid + 1;
  }
  // `hi` has been a size that can be laid out since the check before the loop, and the loop ends
  // when `lo` meets it.
  return hi;
}

}  // namespace d2
