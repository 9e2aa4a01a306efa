// File-system kinds, the geometry every engine works from, the cluster run
// list shared by the FAT and NTFS engines, and the boot-sector readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace d2 {

// Values follow the MBR partition-type numbering of each file system.
enum FsKind : uint8_t {
  FsNone = 0,  // no 0x55 0xAA boot signature
  FsFat12 = 1,
  FsFat16 = 6,
  FsNtfs = 7,
  FsFat32 = 12,
  FsExFat = 13,
  FsUnknown = 255,  // boot signature but no known file system (also BitLocker)
};

// Sector numbers are relative to the partition's first sector.
struct VolumeGeometry {
  uint32_t bytesPerSector = 512;
  uint64_t totalSectors = 0;
  uint32_t clusterSize = 0;
  uint32_t reservedSectors = 0;
  uint32_t rootRegionBytes = 0;   // FAT12/16 only
  uint64_t fatBytes = 0;          // one FAT
  uint32_t fat1Sector = 0;
  uint32_t fat2Sector = 0;        // 0 with a single FAT
  uint16_t rootRegionSector = 0;  // FAT12/16 only
  uint32_t dataSector = 0;
  uint32_t firstDataCluster = 0;  // 2 for FAT, 0 for NTFS
  uint32_t fileRecordBytes = 1024;
  uint32_t indexRecordBytes = 4096;
};

constexpr uint64_t kSparseStart = ~uint64_t(0);

struct ClusterExtent {
  uint64_t clusterCount = 0;
  uint64_t startCluster = 0;  // kSparseStart: occupies file clusters, none on disk
};

// The run list of one file, folder or attribute.
struct ClusterList {
  uint64_t clusterCount = 0;  // sum over the extents
  uint64_t byteLength = 0;    // file size, or clusters x cluster size
  std::vector<ClusterExtent> extents;
};

FsKind DetectFileSystem(const uint8_t* sector, size_t size);

// Geometry readers over a boot sector. False when a field that later
// divides or multiplies is zero or out of range; `highestFatIndex` is the
// number of FAT entries minus one (FAT readers only).
bool ReadFat1216Geometry(const uint8_t* boot, size_t size, FsKind kind, VolumeGeometry* geometry,
                         uint32_t* highestFatIndex);
bool ReadFat32Geometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry, uint32_t* highestFatIndex,
                       uint32_t* rootCluster);
bool ReadNtfsGeometry(const uint8_t* boot, size_t size, VolumeGeometry* geometry);

// NTFS's signed clusters-per-record byte, both ways.
uint32_t DecodeNtfsRecordSize(int8_t value, uint32_t clusterSize);
int8_t EncodeNtfsRecordSize(uint32_t bytes, uint32_t clusterSize);

uint64_t BufferNeed(const VolumeGeometry& geometry);
uint64_t ClusterToSector(const VolumeGeometry& geometry, uint64_t cluster);

// Cluster counts straight from a boot sector (device report).
uint64_t FatClusterCountFromBoot(const uint8_t* boot, size_t size, FsKind kind);

// Chain walks over a FAT image of `fatBytes` bytes. Empty `extents` with a
// zero cluster count means no list (broken chain, start cluster 0).
bool FatChainToClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                           uint32_t startCluster, uint32_t clusterSize, ClusterList* list);
bool FileClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                     uint32_t startCluster, uint64_t fileSize, uint32_t clusterSize, ClusterList* list);
// The FAT entry of `cluster` (12, 16 or 32 bits wide), 0 when out of range.
uint32_t FatEntry(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t cluster);

// The run at file sector position `sector` of a list of clusters of
// `clusterSize` bytes, in sectors of `sectorSize`: its length from that
// position on and its disk start sector (cluster x sectors per cluster,
// not yet offset by the data region), or sparse. Length 0 past the end.
struct SectorRun {
  uint64_t length = 0;
  uint64_t startSector = 0;
  bool sparse = false;
};
SectorRun RunAtSector(const ClusterList& list, uint32_t clusterSize, uint32_t sectorSize, uint64_t sector);

}  // namespace d2
