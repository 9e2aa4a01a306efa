// The FAT folder-level clone: a fresh FAT12/16/32 volume is built on the
// target partition from the source's directory tree, leaving out what the
// filter excludes and packing files and folders from the first data cluster
// on. The pieces that need no I/O are free functions over buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Drivecloneutil.h"
#include "filesystems/Fatfolderentryutil.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

// --- FAT images -------------------------------------------------------------

// "FAT12", "FAT16" or "FAT32" for the log lines.
const char* FatWidthName(FsKind width);
uint32_t FatEndOfChain(FsKind width);

// Entries 0 and 1 as a clean, error-free volume of the width has them; a
// volume left dirty (the clean-shutdown or no-error bit cleared) fails.
bool FatMediaEntriesValid(FsKind width, const uint8_t* fat, size_t fatBytes);
void WriteFatMediaEntries(FsKind width, uint8_t* fat, size_t fatBytes);
// False when the entry lies outside the image.
bool SetFatEntry(FsKind width, uint8_t* fat, size_t fatBytes, uint32_t cluster, uint32_t value);
// Links `count` clusters from *next on (each to the following one, the last
// to the end-of-chain value) and moves *next behind them. False, with
// nothing changed, when the chain would pass lastCluster or the image.
bool AllocateFatChain(FsKind width, uint8_t* fat, size_t fatBytes, uint32_t lastCluster, uint64_t* next,
                      uint64_t count);

// --- Target layout ------------------------------------------------------------

// Lays out the target volume of a width: `target` comes with its bytes per
// sector and total sectors; targetStart is the partition's first sector on
// the target disk. False when no valid volume of the width fits.
bool LayoutFatTarget(FsKind width, const VolumeGeometry& source, uint64_t targetStart, VolumeGeometry* target);
// A FAT boot sector counts the volume's sectors in 32 bits.
constexpr uint64_t kFatMaxVolumeSectors = 0xFFFFFFFF;
// The most sectors (at most `upper`) a target volume of this width can be
// laid out in when its partition starts at targetStart, in the source's
// sector size (the target's is the same); 0 when no size up to `upper` can.
uint64_t FatMaximumSectors(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t upper);
// The fewest sectors (at most `upper`) a target partition of this width
// can be laid out in; `upper` when even that fails.
uint64_t FatMinimumSectors(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t upper);
// Data clusters of a laid-out volume.
uint64_t FatDataClusters(const VolumeGeometry& geometry);

// --- Folder entries (the decoding itself is in Fatfolderentryutil.h) -------

// The file's run list through the FAT, checked against the entry's size.
bool FatEntryClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                         uint32_t clusterSize, const uint8_t* entry, ClusterList* list);

// --- Boot area ------------------------------------------------------------------

// BIOS parameter block, the same on every FAT width (offsets in sector 0).
constexpr size_t kBpbBytesPerSector = 11;
constexpr size_t kBpbSectorsPerCluster = 13;
constexpr size_t kBpbReservedSectors = 14;
constexpr size_t kBpbFatCount = 16;
constexpr size_t kBpbRootEntries = 17;
constexpr size_t kBpbTotalSectors16 = 19;
constexpr size_t kBpbFatSectors16 = 22;
constexpr size_t kBpbHeads = 26;
constexpr size_t kBpbHiddenSectors = 28;
constexpr size_t kBpbTotalSectors32 = 32;
// FAT12/16 extended boot record.
constexpr size_t kFat16DriveNumber = 36;
constexpr size_t kFat16Reserved1 = 37;
constexpr size_t kFat16BootSignature = 38;
constexpr size_t kFat16TypeText = 54;
// FAT32 extension of the BPB.
constexpr size_t kFat32FatSectors = 36;
constexpr size_t kFat32ExtensionFlags = 40;
constexpr size_t kFat32Version = 42;
constexpr size_t kFat32RootCluster = 44;
constexpr size_t kFat32FsInfoSector = 48;
constexpr size_t kFat32BackupBootSector = 50;
constexpr size_t kFat32BpbReserved = 52;
constexpr size_t kFat32BpbReservedBytes = 12;
constexpr size_t kFat32DriveNumber = 64;
constexpr size_t kFat32Reserved1 = 65;
constexpr size_t kFat32BootSignature = 66;
constexpr size_t kFat32TypeText = 82;
constexpr size_t kFatTypeTextBytes = 8;
constexpr uint8_t kFatExtendedBootSignature = 0x29;
// Where the target's FAT32 FSInfo and backup boot sector live.
constexpr uint16_t kFat32FsInfoSectorNumber = 1;
constexpr uint16_t kFat32BackupBootSectorNumber = 6;
// Only the first 512 bytes of sector 0 are the boot sector proper.
constexpr size_t kFatBootSectorBytes = 512;

// FSInfo sector fields and signatures.
constexpr size_t kFsInfoLeadSignature = 0;
constexpr size_t kFsInfoStructSignature = 484;
constexpr size_t kFsInfoFreeCount = 488;
constexpr size_t kFsInfoNextFree = 492;
constexpr size_t kFsInfoTrailSignature = 510;  // 0x55 0xAA
constexpr uint32_t kFsInfoLeadValue = 0x41615252;
constexpr uint32_t kFsInfoStructValue = 0x61417272;
constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

struct FatBootTarget {
  uint64_t hiddenSectors = 0;  // the partition's first sector on the target disk
  uint32_t heads = 0;          // 0: keep the source's value
  uint8_t biosDrive = 0x80;
  uint32_t rootCluster = 0;    // FAT32 only
};

// Rewrites, in the boot area read from the source (at least the target's
// reserved sectors), the fields that describe the target volume; FAT32 also
// gets its FSInfo sector and the backup boot sector. False when the area is
// too short for the target's reserved sectors.
bool BuildFatBootArea(FsKind width, const VolumeGeometry& target, const FatBootTarget& values, uint8_t* area,
                      size_t areaBytes);

// --- The engines ----------------------------------------------------------------

class clCustomFatDriveFoldersClone : public clCustomDriveClone {
 public:
  ~clCustomFatDriveFoldersClone() override;

  void Clone() override;
  void MetadataWalk() override;

  // The entry group at `offset` (size, copied or not, attributes, name),
  // decoded the one way the reader decodes it too; false when no whole
  // entry is left there.
  virtual bool EntryGroup(const uint8_t* folder, size_t folderBytes, size_t offset, FatEntryGroup* group) const;
  virtual bool EntryClusterList(const uint8_t* entry, ClusterList* list) const;
  virtual bool AllocateChain(uint64_t clusters);
  virtual void SetStartCluster(uint8_t* entry, uint32_t cluster) const;
  virtual ErrorCode LoadFolder(uint32_t startCluster, std::vector<uint8_t>* image);

  FsKind Width() const { return width_; }

 protected:
  clCustomFatDriveFoldersClone(clCustomDriveCloneProcess* process, FsKind width);

  // Reads the source geometry from the boot sector and lays out the target;
  // shared by the width factories.
  static bool PrepareGeometry(clCustomDriveCloneProcess* process, FsKind width, uint32_t* rootCluster);

  // The root: the FAT12/16 root region here, the FAT32 chain in its class.
  virtual bool LoadSourceRoot(std::vector<uint8_t>* image);
  virtual bool AllocateTargetRoot(size_t sourceBytes, std::vector<uint8_t>* image);
  // Gives the root its clusters once its length is known (FAT32).
  virtual bool PlaceRoot(size_t length);
  virtual bool WriteRoot(const std::vector<uint8_t>& image);
  virtual uint32_t TargetRootCluster() const { return 0; }
  virtual uint32_t SourceRootCluster() const { return 0; }

  // Checks that `clusters` more clusters fit the target; logs and stops the
  // engine when they do not.
  bool Fits(uint64_t clusters);
  void NoRoom();
  ErrorCode ReadSourceBytes(uint8_t* buffer, uint64_t sector, uint64_t sectors);
  ErrorCode WriteTargetBytes(const uint8_t* buffer, uint64_t sector, uint64_t sectors);

  std::vector<uint8_t> sourceFat_;
  std::vector<uint8_t> targetFat_;

 private:
  struct FolderFrame;
  enum class FileOutcome { Kept, Dropped };

  void CloneVolume();
  bool LoadSourceFat();
  // Rescued sectors of the first FAT (zeros) read again from the second.
  ErrorCode MendFatFromCopy();
  bool BuildTargetFat();
  // Copies the groups the filter keeps behind *length (the root's label is
  // placed by the caller). The message for malformed entries, else null.
  const char* CopyFolderEntries(const uint8_t* source, size_t sourceBytes, size_t start, std::vector<uint8_t>* target,
                                size_t* length);
  void StrayLongNameWarning(size_t parentLength, const FatEntryGroup& group);
  bool Keep(size_t parentLength, const std::u16string& name, uint8_t attributes);
  void CopyFiles(FolderFrame* folder);
  FileOutcome CopyFile(uint8_t* entry);
  ErrorCode FatCopyClusterList(const ClusterList& list, uint64_t clusters);
  ErrorCode WriteModifiedFile(const ClusterList& list, uint8_t* entry, uint64_t* clusters);
  void CopySubfolders(std::vector<FolderFrame>* stack);
  bool NextFolderGroup(FolderFrame* folder, size_t* offset, size_t* size);
  bool OpenFolder(const FolderFrame& parent, size_t offset, size_t size, FolderFrame* child);
  bool WriteFats();
  bool WriteBootArea();
  // Marks the root as met, so no subfolder can lead back into it.
  bool SeedRootFolder();
  bool LoadRootQuietly(std::vector<uint8_t>* image);
  void FreeState();

  FsKind width_;
  std::u16string path_;
  std::unordered_set<uint32_t> openedFolders_;  // source clusters of the folders met so far
  uint32_t targetLastCluster_ = 0;
  bool stopped_ = false;  // cancelled, or a stop error: nothing more is written
};

class clFat12DriveFoldersClone : public clCustomFatDriveFoldersClone {
 public:
  static clFat12DriveFoldersClone* Create(clCustomDriveCloneProcess* process);

 private:
  explicit clFat12DriveFoldersClone(clCustomDriveCloneProcess* process)
      : clCustomFatDriveFoldersClone(process, FsFat12) {}
};

class clFat16DriveFoldersClone : public clCustomFatDriveFoldersClone {
 public:
  static clFat16DriveFoldersClone* Create(clCustomDriveCloneProcess* process);

 private:
  explicit clFat16DriveFoldersClone(clCustomDriveCloneProcess* process)
      : clCustomFatDriveFoldersClone(process, FsFat16) {}
};

class clFat32DriveFoldersClone : public clCustomFatDriveFoldersClone {
 public:
  static clFat32DriveFoldersClone* Create(clCustomDriveCloneProcess* process);

 protected:
  bool LoadSourceRoot(std::vector<uint8_t>* image) override;
  bool AllocateTargetRoot(size_t sourceBytes, std::vector<uint8_t>* image) override;
  bool PlaceRoot(size_t length) override;
  bool WriteRoot(const std::vector<uint8_t>& image) override;
  uint32_t TargetRootCluster() const override { return targetRootStart_; }
  uint32_t SourceRootCluster() const override { return sourceRootCluster_; }

 private:
  explicit clFat32DriveFoldersClone(clCustomDriveCloneProcess* process)
      : clCustomFatDriveFoldersClone(process, FsFat32) {}

  uint32_t sourceRootCluster_ = 0;
  uint32_t targetRootStart_ = 0;
  uint64_t targetRootClusters_ = 0;
};

}  // namespace d2
