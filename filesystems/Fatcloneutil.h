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
#include "filesystems/Fsdetectutil.h"

namespace d2 {

constexpr size_t kFatDirEntryBytes = 32;
constexpr uint8_t kFatAttributeVolumeLabel = 0x08;
constexpr uint8_t kFatAttributeDirectory = 0x10;
constexpr uint8_t kFatAttributeLongName = 0x0F;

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
// The fewest sectors (at most `upper`) a target partition of this width
// can be laid out in; `upper` when even that fails.
uint64_t FatMinimumSectors(FsKind width, const VolumeGeometry& source, uint64_t targetStart, uint64_t upper);
// Data clusters of a laid-out volume.
uint64_t FatDataClusters(const VolumeGeometry& geometry);

// --- Folder entries -----------------------------------------------------------

// A short-name byte as text: code page 437, the OEM page of US systems.
char16_t FatOemToUnicode(uint8_t c);

// Size of the entry group at `offset`: 32 for a free or short entry, 32 x
// (long-name entries + 1) for a group that starts with a long-name entry in
// use; 0 when the group does not fit in the folder.
size_t FatEntryGroupSize(const uint8_t* folder, size_t folderBytes, size_t offset);
// The group's short entry (its last 32 bytes) is in use, not a volume label,
// not "." or "..".
bool IsFatCopiedGroup(const uint8_t* group, size_t groupBytes);
bool IsFatDotEntry(const uint8_t* entry);
// Base name and extension, each up to its first blank or NUL, lowered where
// the case flags (byte 12) say so, joined by a dot when there is an extension.
std::u16string FatShortName(const uint8_t* entry);
// The long name of a group whose long-name entries run 1, 2, 3 ... in front
// of the short entry up to the one marked 0x40; empty when the run is
// broken. Without long-name entries: the short name.
std::u16string FatGroupName(const uint8_t* group, size_t groupBytes);
uint32_t FatEntryStartCluster(FsKind width, const uint8_t* entry);
void SetFatEntryStartCluster(FsKind width, uint8_t* entry, uint32_t cluster);
// The file's run list through the FAT, checked against the entry's size.
bool FatEntryClusterList(FsKind width, const uint8_t* fat, size_t fatBytes, uint32_t highestIndex,
                         uint32_t clusterSize, const uint8_t* entry, ClusterList* list);

// --- Boot area ------------------------------------------------------------------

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

  virtual size_t EntrySize(const uint8_t* folder, size_t folderBytes, size_t offset) const;
  virtual bool IsCopiedEntry(const uint8_t* group, size_t groupBytes) const;
  virtual uint8_t EntryAttributes(const uint8_t* group, size_t groupBytes) const;
  // The name's length; 0 when the group has none.
  virtual size_t EntryName(const uint8_t* group, size_t groupBytes, std::u16string* name) const;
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
  bool BuildTargetFat();
  // Copies the groups the filter keeps behind *length (the root's label is
  // placed by the caller). The message for malformed entries, else null.
  const char* CopyFolderEntries(const uint8_t* source, size_t sourceBytes, size_t start, std::vector<uint8_t>* target,
                                size_t* length);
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
