// clFunDrive: one partition of the current source disk joined with what is
// known of its volume: file-system kind, cluster size, byte counts, the
// user's exclusions. The drive list holds one per partition, in table order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/Pathlistutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Errorcodes.h"
#include "engine/Varnobjectutil.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Volumereaderutil.h"
#include "windows/Foldertreeutil.h"
#include "windows/Volumehandleutil.h"

namespace d2 {

constexpr uint64_t kEightMiB = 8388608;

class clFunDrive : public clVarnObject {
 public:
  clFunDrive(clCustomDiskObject* sourceDisk, uint64_t offset, uint64_t length);

  char driveLetter = 0;
  std::u16string volumeLabel;
  std::u16string volumePath;
  std::u16string snapshotPath;
  int32_t diskNumber = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool fileLevelAllowed = true;
  // GPT type Microsoft reserved: holds nothing, so it is never copied.
  bool microsoftReserved = false;
  // The table entry's partition type: the MBR type byte, or the GPT type GUID.
  uint8_t partitionType[16] = {};
  FsKind fileSystem = FsUnknown;
  uint32_t clusterSize = 0;
  // Why the boot sector of a FAT or NTFS partition cannot be trusted; such
  // a partition has no volume view and is counted whole.
  BootProblem bootProblem = BootProblem::None;

  // The filter tree; made anew whenever the drive is opened. Null only
  // when it could not be allocated, which counts as wholly excluded.
  std::unique_ptr<DriveRootItem> folderRoot;

  // Reads through the drive's handle (snapshot, letter or volume) when one
  // is open, else through the source disk object. Logs "DriveRead fail,
  // ..." on failure.
  ErrorCode read(void* buffer, uint64_t offsetInPartition, uint32_t bytes);
  bool hasHandle() const { return handle_ != nullptr; }
  uint32_t SectorSize() const;

  // Opens the handle (the snapshot, else the letter, else the volume
  // path; first success wins, each attempt logged), starts a new filter
  // tree and classifies the first sector; a "device not ready" read counts
  // as no file system, other read errors leave the kind as it was.
  void open();
  // Opens the handle again and keeps the filter tree: a snapshot shows the
  // same files as the live volume, and the user's choices must survive.
  void reopenHandle();
  // What the snapshot service is asked for: "X:\" for a lettered drive,
  // else the volume GUID path of volumePath; empty when there is neither.
  std::u16string volumeName() const;

  // Total bytes of the file-system area and its free bytes, from the file
  // system itself. False when the volume cannot be read.
  bool freeSpace(uint64_t* totalBytes, uint64_t* freeBytes);
  // A read-only view of the volume's folders (FAT and NTFS), or null.
  clVolumeReader* volume();
  bool holdsWindowsHive();

  uint64_t Clamp(uint64_t bytes) const;
  uint64_t estimatedUsedBytes();
  uint64_t copyBytes();
  bool isWholeDriveExcluded() const;
  // The filter's exclusion list (filter paths of the topmost Excluded items).
  PathList exclusionList() const;
  // "\" for a drive without a letter, "X:\" with one.
  std::u16string rootPath() const;
  // The name the filter window shows: the shell's name of a lettered root
  // (else "X:\"), else the volume label (cached in volumeLabel), else the
  // hidden-partition caption with the size. Set on the filter root by open.
  std::u16string displayText();

 private:
  uint64_t UsedBytes(bool subtractPagefile, bool* ok);
  bool IsFileLevelKind() const;
  void NewFolderTree();
  void OpenHandle();
  clCustomDiskObject* sourceDisk_;
  // Where the filter tree gets its listings; the tree only points at it.
  std::unique_ptr<clFolderEnumerator> folderEnumerator_;
  std::unique_ptr<clVolumeReader> volume_;
  bool volumeTried_ = false;
  std::unique_ptr<clVolumeHandle> handle_;
};

// The drive list of the current source disk.
class clFunDriveList {
 public:
  // One drive per used partition of the disk's layout (none without disk).
  bool build(clCustomDiskObject* sourceDisk);
  void clear() { drives_.clear(); }
  // Appends a drive for a partition the table did not show (a volume that
  // appeared later); none when it cannot be allocated.
  clFunDrive* add(clCustomDiskObject* sourceDisk, uint64_t offset, uint64_t length);
  clFunDrive* findByOffset(uint64_t offset) const;
  clFunDrive* findByLetter(char letter) const;
  // Some drive holds \Windows\System32\Config\System as a file.
  bool containsWindows();
  // Recounts the filter selection of every drive.
  void refreshSelections();
  // The sum of copyBytes, plus 8 MiB when it is not 0.
  uint64_t totalCopyBytes();
  const std::vector<std::unique_ptr<clFunDrive>>& drives() const { return drives_; }

 private:
  std::vector<std::unique_ptr<clFunDrive>> drives_;
};

clFunDriveList& SourceDrives();

// The caption of a partition without letter or label, in the user's
// language ("Hidden Partition" until the user interface sets it).
void SetHiddenPartitionCaption(std::u16string caption);
const std::u16string& HiddenPartitionCaption();
// The caption with the size: alone for 0 bytes, "(N bytes)" below 1 KiB,
// else "(%.2fK)" .. "(%.2fT)"; at most 100 characters.
std::u16string HiddenPartitionText(const std::u16string& caption, uint64_t bytes);

}  // namespace d2
