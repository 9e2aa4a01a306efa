// The partition clone process: a source and a target partition object, a
// progress step, and the sector, cluster and copy operations the copy
// engines build on. Sector numbers are relative to the partition.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/Pathlistutil.h"
#include "engine/Driveobjectutil.h"
#include "engine/Readaroundutil.h"
#include "engine/Steputil.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

class clCustomDiskCloneProcess;
class clCustomDriveCloneProcess;

// Rewrites a boot file's content on its way to the target; armed by
// SelectFileModifier for the files that name partitions.
using FileModifier = bool (*)(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data);

// What a partition sector (relative LBA) holds, for the list of bad sectors.
using ReadNamer = std::function<std::u16string(uint64_t lba)>;

// How far a long copy asks the source to read ahead of its reads.
constexpr uint64_t kReadAheadBytes = 8u << 20;

class clCustomDriveCloneProcess {
 public:
  clCustomDriveCloneProcess();
  virtual ~clCustomDriveCloneProcess();
  clCustomDriveCloneProcess(const clCustomDriveCloneProcess&) = delete;
  clCustomDriveCloneProcess& operator=(const clCustomDriveCloneProcess&) = delete;

  virtual ErrorCode ReadSource(void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode WriteTarget(const void* buffer, uint64_t lba, uint32_t count);
  // A write that hands its buffer to the target (see TakeWriteBuffer).
  ErrorCode WriteTargetFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count);
  virtual ErrorCode ClearSectors(uint64_t lba, uint32_t count);
  virtual ErrorCode DriveCopySectors(uint64_t sourceLba, uint64_t targetLba, uint64_t count);
  virtual bool SelectFileModifier(const std::u16string& path);
  virtual clCustomDriveCloneProcess* FindDriveByOffset(uint64_t offset);
  virtual clCustomDriveCloneProcess* FindDriveByGuid(const uint8_t guid[16]);

  // Sector ranges of any length, moved in pieces of at most one transfer.
  // A `cancellable` write stops before its next piece once the run is cancelled.
  ErrorCode ReadSourceRange(void* buffer, uint64_t lba, uint64_t count);
  ErrorCode WriteTargetRange(const void* buffer, uint64_t lba, uint64_t count, bool cancellable);

  ErrorCode PrepareProcess();
  bool BeforeClone();
  void FinishProcess();
  ErrorCode ReadBootData();
  ErrorCode WriteClusters(const void* buffer, uint64_t firstCluster, uint64_t clusters);
  ErrorCode WriteBoot(const void* buffer, uint32_t sectors);
  // The list's data read into a new buffer (the file's size in `length`),
  // or empty with `error` set.
  std::vector<uint8_t> LoadClusterListData(const ClusterList& list, uint64_t* length, ErrorCode* error);
  ErrorCode CopyClusterList(const ClusterList& source, const ClusterList& target);
  // Lists bad sectors [lba, lba + count) of this partition under readWhat.
  void RecordBadRange(uint64_t lba, uint64_t count);
  // Tells the source that sectors will be read soon, unless they are held
  // in memory already.
  void WillReadSource(uint64_t lba, uint64_t count);
  // Small source reads read around (see Readaroundutil): on for a copy,
  // from BeforeClone until FinishProcess. Off otherwise: a walk recorded
  // for the details file must read exactly its sectors, for a chunk read
  // around metadata would carry file contents into it.
  void SetReadAround(bool on) {
    readAroundOn_ = on;
    if (!on) readAround_.Clear();
  }

  std::vector<uint8_t> bootBuffer;  // the source partition's first sector
  uint64_t NextTargetCluster = 0;
  PathList ExclusionList;
  std::unique_ptr<clCloneSourceDrive> source;
  std::unique_ptr<clDiskDriveObject> target;
  std::unique_ptr<clStep> step;
  FileModifier fileModifier = nullptr;
  // For the list of bad sectors: the partition's place in the source table
  // (1 for the first) and what the current reads are for (a file's path).
  int partitionNumber = 0;
  ReadNamer readWhat;

 private:
  clReadAround readAround_{kReadAroundChunkBytes, kReadAroundChunks, kReadAroundSmallBytes};
  bool readAroundOn_ = false;
};

// Names what the process reads while it lives, then restores the name before.
class clReadWhat {
 public:
  clReadWhat(clCustomDriveCloneProcess* process, std::u16string what);
  clReadWhat(clCustomDriveCloneProcess* process, ReadNamer namer);
  ~clReadWhat();
  clReadWhat(const clReadWhat&) = delete;
  clReadWhat& operator=(const clReadWhat&) = delete;

 private:
  clCustomDriveCloneProcess* process_;
  ReadNamer saved_;
};

class clDiskDriveCloneProcess : public clCustomDriveCloneProcess {
 public:
  clCustomDriveCloneProcess* FindDriveByOffset(uint64_t offset) override;
  clCustomDriveCloneProcess* FindDriveByGuid(const uint8_t guid[16]) override;

  clCustomDiskCloneProcess* owner = nullptr;  // not owned
  int32_t entryIndex = -1;
  uint64_t gptAttributes = 0;
  uint64_t minBytes = 0;
};

class clDriveCloneProcess : public clDiskDriveCloneProcess {
 public:
  // A process with a new step, a read-only source and a read-write target
  // partition object; null when anything cannot be made.
  static clDriveCloneProcess* Create();
};

}  // namespace d2
