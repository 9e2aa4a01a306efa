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

// Boot-sector fields, as byte offsets from the start of the partition's
// first sector. The BPB up to offset 36 is shared by FAT and NTFS.
constexpr size_t kBootSectorBytes = 512;
constexpr uint32_t kBootOemName = 3;             // 8 characters
constexpr uint32_t kBootBytesPerSector = 11;     // 16 bits
constexpr uint32_t kBootSectorsPerCluster = 13;  // 8 bits; NTFS: above 0x80 a power-of-two exponent
constexpr uint32_t kBootReservedSectors = 14;    // 16 bits
constexpr uint32_t kBootFatCount = 16;           // 8 bits
constexpr uint32_t kBootRootEntries = 17;        // 16 bits, FAT12/16
constexpr uint32_t kBootTotalSectors16 = 19;     // 16 bits, FAT12/16
constexpr uint32_t kBootMedia = 21;              // 8 bits
constexpr uint32_t kBootFatSectors16 = 22;       // 16 bits, FAT12/16
constexpr uint32_t kBootSectorsPerTrack = 24;    // 16 bits
constexpr uint32_t kBootHeads = 26;              // 16 bits
constexpr uint32_t kBootHiddenSectors = 28;      // 32 bits
constexpr uint32_t kBootTotalSectors32 = 32;     // 32 bits, FAT
// FAT12/16 extended BPB.
constexpr uint32_t kBootFat16DriveNumber = 36;
constexpr uint32_t kBootFat16ExtSignature = 38;
constexpr uint32_t kBootFat16VolumeId = 39;   // 32 bits
constexpr uint32_t kBootFat16Label = 43;      // 11 characters
constexpr uint32_t kBootFat16TypeText = 54;   // "FAT12   ", "FAT16   "
// FAT32 extension.
constexpr uint32_t kBootFat32FatSectors = 36;    // 32 bits
constexpr uint32_t kBootFat32Flags = 40;         // 16 bits, active FAT and mirroring
constexpr uint32_t kBootFat32Version = 42;       // 16 bits
constexpr uint32_t kBootFat32RootCluster = 44;   // 32 bits
constexpr uint32_t kBootFat32InfoSector = 48;    // 16 bits
constexpr uint32_t kBootFat32BackupSector = 50;  // 16 bits
constexpr uint32_t kBootFat32DriveNumber = 64;
constexpr uint32_t kBootFat32ExtSignature = 66;
constexpr uint32_t kBootFat32VolumeId = 67;   // 32 bits
constexpr uint32_t kBootFat32Label = 71;      // 11 characters
constexpr uint32_t kBootFat32TypeText = 82;   // "FAT32   "
// NTFS, behind the shared BPB.
constexpr uint32_t kBootNtfsTotalSectors = 40;       // 64 bits
constexpr uint32_t kBootNtfsMftCluster = 48;         // 64 bits
constexpr uint32_t kBootNtfsMftMirrorCluster = 56;   // 64 bits
constexpr uint32_t kBootNtfsFileRecordCode = 64;     // signed 8 bits
constexpr uint32_t kBootNtfsIndexRecordCode = 68;    // signed 8 bits
constexpr uint32_t kBootNtfsSerial = 72;             // 64 bits
constexpr uint32_t kBootSignatureOffset = 510;       // 0x55 0xAA

// Why a boot sector of a known kind cannot be trusted. A volume with any of
// these is copied sector by sector instead of file by file.
enum class BootProblem : uint8_t {
  None = 0,
  TooShort,           // fewer than 512 bytes
  NotFat,             // a FAT reading asked for another kind
  BytesPerSector,     // not 512, 1024, 2048 or 4096
  SectorsPerCluster,  // zero or not a power of two
  ClusterTooLarge,    // NTFS: beyond 2 MiB
  NoReservedSectors,
  FatCount,           // not 1 to 4
  NoFatSectors,
  NoRootEntries,      // FAT12/16
  NoTotalSectors,
  PastPartition,      // the volume claims more bytes than its partition has
  AreasTooLarge,      // reserved sectors and FATs beyond the sector numbers the layout holds
  NoDataArea,         // reserved sectors, FATs and root leave no whole cluster
  TooManyClusters,    // more clusters than the FAT width can number
  FatTooSmall,        // the FAT has no entry for every cluster
  RootCluster,        // FAT32: root folder cluster outside the data area
  RecordSize,         // NTFS: file or index record not a power of two from 512 to 64 KiB
  MftPastVolume,      // NTFS: $MFT or $MFTMirr cluster past the volume's end
};

// A short English reason for logs; "" for BootProblem::None.
const char* BootProblemText(BootProblem problem);

// A FAT12, FAT16 or FAT32 boot sector, read and checked.
struct FatBootFields {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterSize = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntries = 0;   // FAT12/16
  uint32_t rootSectors = 0;   // FAT12/16: whole sectors of the root region
  uint64_t totalSectors = 0;  // the 32-bit field, or the 16-bit one when that is 0 (FAT12/16)
  uint32_t fatSectors = 0;    // one FAT: the 16-bit field (FAT12/16) or the 32-bit one (FAT32)
  uint32_t rootCluster = 0;   // FAT32
  uint64_t dataSector = 0;    // first sector behind the FATs and the root region
  uint64_t clusterCount = 0;  // data clusters, counted as the device report counts them
  uint64_t fatEntries = 0;    // entries one FAT holds at the width
};

// The one reading of a FAT boot sector as `width` (FsFat12, FsFat16 or
// FsFat32). `partitionBytes` is the size of the partition it heads, 0 when
// unknown (the check against it is then left out). The fields are filled as
// far as they could be read, whatever the answer.
BootProblem ReadFatBoot(const uint8_t* boot, size_t size, FsKind width, uint64_t partitionBytes,
                        FatBootFields* fields);

// An NTFS boot sector, read and checked.
struct NtfsBootFields {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;  // decoded: 0xF4 is 2^12
  uint32_t clusterSize = 0;
  uint64_t totalSectors = 0;
  uint64_t totalClusters = 0;
  uint64_t mftCluster = 0;
  uint64_t mftMirrorCluster = 0;
  uint32_t fileRecordBytes = 0;
  uint32_t indexRecordBytes = 0;
};

// The one reading of an NTFS boot sector; `partitionBytes` as above.
BootProblem ReadNtfsBoot(const uint8_t* boot, size_t size, uint64_t partitionBytes, NtfsBootFields* fields);

// An exFAT boot sector's fields as they stand; the clone copies exFAT
// whole, so nothing is checked beyond the size. Shifts are as stored.
struct ExFatBootFields {
  uint64_t partitionOffset = 0;  // sectors
  uint64_t volumeLength = 0;     // sectors
  uint32_t fatOffset = 0, fatLength = 0;
  uint32_t clusterHeapOffset = 0, clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t revision = 0, volumeFlags = 0;
  uint8_t bytesPerSectorShift = 0, sectorsPerClusterShift = 0;
  uint8_t fatCount = 0, percentInUse = 0;
};
BootProblem ReadExFatBoot(const uint8_t* boot, size_t size, ExFatBootFields* fields);

// The check of a first sector classified as `kind`; None for the kinds that
// have no fields to check (exFAT, unknown, none).
BootProblem CheckBootSector(const uint8_t* boot, size_t size, FsKind kind, uint64_t partitionBytes);

// Bytes per cluster of a first sector classified as `kind`; 0 for other
// kinds and for a sector that fails its check.
uint32_t BootClusterSize(const uint8_t* boot, size_t size, FsKind kind, uint64_t partitionBytes);

FsKind DetectFileSystem(const uint8_t* sector, size_t size);

// Geometry readers over a boot sector. False when the boot sector fails
// its check (against the partition's size when `geometry` already holds its
// total sector count); `highestFatIndex` is the number of FAT entries minus
// one (FAT readers only).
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
