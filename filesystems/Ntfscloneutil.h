// The NTFS folder-level clone: the source volume is rebuilt on the target
// with the same cluster size and MFT record numbers, its data packed from
// cluster 0 in the order the tree is walked, excluded files gone from the
// indexes and the MFT, every folder index rebuilt from the entries kept.
// The pieces that need no I/O are free functions over buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/Drivecloneutil.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsattributeutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsindexbuilderutil.h"
#include "filesystems/Ntfsindexutil.h"

namespace d2 {

// --- Target layout ------------------------------------------------------------

constexpr uint64_t kNtfsMaxHeldMftBytes = 0x8000000;  // 128 MiB
constexpr uint64_t kNtfsUnplaced = ~uint64_t(0);

// The target keeps the source's cluster size; records and index blocks
// get the sizes this program writes, raised to the sector size, and the
// record size to the source's when that is larger (a record must fit).
// False when the source geometry or the target's size cannot make a volume.
bool NtfsTargetGeometry(const VolumeGeometry& source, uint32_t bytesPerSector, uint64_t totalSectors,
                        VolumeGeometry* target);

// Sizes of the metadata the engine places, from the target geometry and
// the MFT's record count.
struct NtfsTargetPlan {
  uint64_t clusters = 0;            // (total sectors - 1) / sectors per cluster
  uint64_t bitmapBytes = 0;         // ceil(clusters / 8) rounded up to 8
  uint64_t bitmapClusters = 0;
  uint64_t mftBitmapBytes = 0;      // ceil(records the MFT clusters hold / 8) rounded up to 8
  uint64_t mftBitmapClusters = 0;
  uint64_t mftClusters = 0;         // ceil(records x record size / cluster size)
  uint64_t mirrorClusters = 0;      // ceil(max(4 records, one cluster) / cluster size)
  uint64_t mirrorRecords = 0;       // records the mirror holds
};
bool PlanNtfsTarget(const VolumeGeometry& target, uint64_t recordCount, NtfsTargetPlan* plan);

// --- Bitmaps --------------------------------------------------------------------

// Bit n at byte n / 8, least significant first. False (nothing changed)
// when the run passes the end of the bitmap.
bool NtfsSetBits(std::vector<uint8_t>* bitmap, uint64_t first, uint64_t count);
bool NtfsClearBits(std::vector<uint8_t>* bitmap, uint64_t first, uint64_t count);
bool NtfsBitIsSet(const std::vector<uint8_t>& bitmap, uint64_t bit);

// The target volume bitmap before anything is placed: `paddedBytes` zero
// bytes (whole clusters) with the bits from `clusters` to the end of
// `bitmapBytes` set, as NTFS marks the clusters the volume does not have.
std::vector<uint8_t> NtfsNewVolumeBitmap(uint64_t clusters, uint64_t bitmapBytes, uint64_t paddedBytes);

// --- Placement --------------------------------------------------------------------

// A segment's runs packed at `start`: consecutive real extents become one
// extent, sparse extents stay sparse with their length, the cluster count
// and byte length are kept. `realClusters` is what the target takes.
void CompactNtfsClusterList(const ClusterList& source, uint64_t start, ClusterList* target, uint64_t* realClusters);

// The extents a file's unnamed data starts with, from its base record as
// read from disk (the update sequence is undone in place): at most
// `maxClusters` clusters, sparse runs left out. Empty unless the record is
// a file in use whose data is non-resident in the base record, and for a
// record or run list that does not parse.
std::vector<ClusterExtent> NtfsLeadingDataExtents(uint8_t* record, size_t size, uint64_t maxClusters);

// --- View indexes -------------------------------------------------------------------

enum class NtfsViewIndex { ObjectId, Reparse };

// The record number an entry of $ObjId:$O (in its data) or $Reparse:$R
// (in its key) points at; false when the entry is too short for it.
bool NtfsViewIndexRecord(NtfsViewIndex kind, const uint8_t* entry, size_t length, uint64_t* recordNumber);
// Drops the entries whose file is not kept (or that name no file).
// Answers how many were dropped.
size_t FilterNtfsViewIndex(NtfsViewIndex kind, NtfsIndexItemList* items,
                           const std::function<bool(uint64_t recordNumber)>& kept);

// --- Records ----------------------------------------------------------------------

// An empty record that is not in use, as NTFS formats the records of a new
// MFT: header, update sequence (value 1), end marker; unprotected.
void NtfsFormatEmptyRecord(uint8_t* record, size_t size, uint64_t number);

// --- Boot sector ----------------------------------------------------------------------

struct NtfsBootValues {
  uint32_t heads = 0;  // 0: keep the source's value
  uint64_t hiddenSectors = 0;
  uint32_t bytesPerSector = 512;
  uint32_t clusterSize = 4096;
  uint64_t totalSectors = 0;  // of the partition; the volume leaves the last one to the backup
  uint64_t mftCluster = 0;
  uint64_t mirrorCluster = 0;
  uint32_t recordSize = 1024;
  uint32_t indexBlockSize = 4096;
};
// Rewrites, in the source's first sector, the fields that describe the
// target volume. False when the sector is too short or a value has no code.
bool BuildNtfsBootSector(uint8_t* sector, size_t size, const NtfsBootValues& values);

// --- The engine --------------------------------------------------------------------------

class clNtfsDriveFoldersClone : public clCustomDriveClone, private clNtfsSource {
 public:
  // Null when a partition is missing, the source has no sectors or its
  // first sector holds no NTFS geometry the target can take.
  static clNtfsDriveFoldersClone* Create(clCustomDriveCloneProcess* process);
  ~clNtfsDriveFoldersClone() override;

  void Clone() override;
  void MetadataWalk() override;

  // The most memory the target MFT image may take; a larger MFT has its
  // records written one by one.
  void SetHeldMftLimit(uint64_t bytes) { heldMftLimit_ = bytes; }

 private:
  enum class Handler { Normal, ModifyData, Bitmap, Mft, MftMirror, Volume, Bad };
  enum class EntryOutcome { Reject, Stay, Descend };
  struct FolderFrame;
  struct Checkpoint {
    uint64_t nextCluster = 0;
    size_t marks = 0;
  };
  // The file a modifier rewrote: its new sizes go into its names.
  struct ModifiedSizes {
    bool changed = false;
    uint64_t dataSize = 0;
    uint64_t allocatedSize = 0;
  };

  explicit clNtfsDriveFoldersClone(clCustomDriveCloneProcess* process);

  // clNtfsSource over the process's source partition.
  uint32_t RecordSize() const override;
  uint32_t ClusterSize() const override;
  ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) override;
  ErrorCode ReadSourceClusters(const ClusterList& list, uint8_t* buffer) override;
  ErrorCode ReadSourceSectors(uint8_t* buffer, uint64_t sector, uint64_t sectors);
  ErrorCode WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint64_t sectors);
  ErrorCode WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint64_t clusters);

  // The procedure.
  void CloneVolume();
  bool TouchSourceMft();
  // For the list of bad sectors: the source MFT record a partition sector
  // holds, and the name of a metafile by its record.
  std::u16string MftRecordName(uint64_t sector) const;
  static std::u16string MetafileName(uint64_t recordNumber);
  // With rescue on: record `number` (0 to 3) from $MFTMirr into `record`
  // when its sectors in the $MFT were rescued as zeros.
  ErrorCode ReadMirrorRecord(uint64_t number, uint8_t* record, NtfsRecordHeader* header);
  bool SourceMftBitmapLoad(const FileRecordSet& mft);
  bool PrepareTarget();
  bool CopyRootFile(uint64_t recordNumber, Handler handler);
  void CopyReserveFiles();
  bool CloneViewIndex(NtfsViewIndex kind);
  bool WriteTragetBuffer();
  bool WriteBootSectors();
  void FreeState();

  // Placement and marking.
  bool Take(uint64_t clusters, uint64_t* start);
  void NoRoom();
  bool PlaceMft();
  bool PlaceMirror();
  void RecordWritten(uint64_t number);
  // Without an MFT image: the records nothing was written to, written as
  // unused ones.
  bool FormatUnwrittenRecords();
  void MarkRecord(uint64_t number);
  void UnmarkRecord(uint64_t number);
  bool RecordMarked(uint64_t number) const;
  Checkpoint Mark() const;
  void Rollback(const Checkpoint& checkpoint);
  NtfsTargetMft TargetMft();
  void DiscardUnmarked(const FileRecordSet& source);
  ErrorCode FinalTargetFileRecords(const FileRecordSet& target);

  // Attribute copies.
  ErrorCode HandleAttribute(Handler handler, const FileRecordSet& source, NtfsAttributeCopy& copy,
                            ModifiedSizes* modified);
  ErrorCode CopyNonResidentAttribute(NtfsAttributeCopy& copy);
  ErrorCode ModifyFileData(const FileRecordSet& source, NtfsAttributeCopy& copy, ModifiedSizes* modified);
  ErrorCode NtfsCloneAttrNonResidentReplace(NtfsAttributeCopy& copy, const uint8_t* data, uint64_t length);
  ErrorCode PlaceSingleRun(NtfsAttributeCopy& copy, uint64_t clusters, uint64_t dataSize, uint64_t* start);
  // `CloneIndexFileRecords`, also used for every other file: the records of
  // `source` copied into `target` through `handler`, the index `indexName`
  // (empty: none) replaced by the builder's, the attribute list kept,
  // rebuilt or left out. Marks each record in the target MFT bitmap.
  ErrorCode CloneIndexFileRecords(const FileRecordSet& source, FileRecordSet* target, Handler handler,
                                  std::u16string_view indexName, const IndexBuilder* builder,
                                  ModifiedSizes* modified);
  ErrorCode NtfsFoldersCloneMakeAttrList(const FileRecordSet& source, FileRecordSet* target, size_t listOffset,
                                         bool dropped);
  ErrorCode InsertSourceAttrList(const FileRecordSet& source, FileRecordSet* target, size_t listOffset,
                                 const char* failText, NtfsAttribute* list);
  ErrorCode NtfsCloneAddOldAttrList(const FileRecordSet& source, FileRecordSet* target, size_t listOffset);
  ErrorCode NtfsCloneAddNewAttrList(const FileRecordSet& source, FileRecordSet* target, size_t listOffset);
  void FreeEmptyExtensions(FileRecordSet* target);

  // The tree under the root, whose target records come from the caller and
  // are written by it; false when the walk stopped or the root failed.
  bool CloneTree(FileRecordSet* rootSource, FileRecordSet* rootTarget);
  bool OpenFolder(FolderFrame* frame);
  // Asks the source to start reading the data of the next files of the
  // folder, so that their reads overlap instead of waiting one by one.
  void HintAhead(FolderFrame* folder);
  bool FinishFolder(FolderFrame* frame, bool isRoot);
  // Decides one entry of `folder`; a folder to descend into comes back opened.
  EntryOutcome CloneIndexDirItem(FolderFrame* folder, NtfsIndexItem* item, std::unique_ptr<FolderFrame>* opened);
  bool Keep(size_t parentLength, const std::u16string& name, uint32_t attributes, bool directory);
  // The filter's answer for an entry of a folder whose filter path (with its
  // trailing backslash) is `parentPath`.
  bool KeepPath(const std::u16string& parentPath, const std::u16string& name, uint32_t attributes,
                bool directory);
  // Whether the folder `reference` is cloned as far as the filter decides,
  // and its filter path; false in `known` when its chain of parents
  // cannot be read.
  bool FolderKept(uint64_t reference, std::u16string* path, bool* known);
  // The names of a file that lead to folders or entries the filter leaves
  // out: they go with the entries, and the link count follows.
  void PlanDroppedNames(const FileRecordSet& source, uint64_t folderReference, const std::u16string& keyName,
                        const std::u16string& ownName);
  bool NameDropped(uint64_t recordNumber, uint64_t parentReference, const std::u16string& name) const;
  bool CloneFile(const FileRecordSet& source, FileRecordSet* target, uint8_t* entry);
  uint8_t* MutableEntry(FolderFrame* folder, const NtfsIndexItem& item);

  // Geometry of the two sides.
  const VolumeGeometry& S() const;
  const VolumeGeometry& T() const;

  // Source MFT.
  ClusterList sourceMft_;
  std::vector<uint8_t> sourceMftBitmap_;
  uint64_t recordCount_ = 0;
  uint64_t sourceClusters_ = 0;
  std::vector<uint8_t> mftWindow_;  // recently read records, unchanged
  std::vector<uint8_t> hintRecord_;
  std::vector<ClusterExtent> hintRuns_;
  uint64_t mftWindowFirst_ = 0;
  uint64_t mftWindowCount_ = 0;

  // Target.
  NtfsTargetPlan plan_;
  std::vector<uint8_t> volumeBitmap_;
  std::vector<uint8_t> mftBitmap_;
  std::vector<uint8_t> mftImage_;  // empty when records are written one by one
  std::vector<uint8_t> mftWritten_;
  std::vector<uint8_t> recordCopy_;  // FinalTargetFileRecords' protected record  // without an image: a bit per record written to the target
  uint64_t bitmapStart_ = kNtfsUnplaced;
  uint64_t mftStart_ = kNtfsUnplaced;
  uint64_t mftBitmapStart_ = kNtfsUnplaced;
  uint64_t mirrorStart_ = kNtfsUnplaced;
  std::vector<uint64_t> marks_;  // records marked, in order, for rollbacks
  uint64_t heldMftLimit_ = kNtfsMaxHeldMftBytes;

  uint64_t rootReference_ = ~uint64_t(0);
  uint64_t objIdReference_ = ~uint64_t(0);
  uint64_t reparseReference_ = ~uint64_t(0);
  bool skipBootSector_ = false;  // $Boot's copy leaves sector 0 for the end
  std::u16string path_;
  std::u16string filterPath_;  // KeepPath's scratch
  std::u16string rootPath_;
  struct FolderFate {
    bool kept = false;
    std::u16string path;
  };
  std::unordered_map<uint64_t, FolderFate> folderFates_;  // by reference
  // Record numbers of the folders the tree walk is inside (the root and the
  // folders down to the current one): an index entry naming one is a loop.
  // A folder's second (DOS) name names a finished folder and is no loop.
  std::unordered_set<uint64_t> openFolders_;
  // The names dropped from copied files, by record number: parent reference and name.
  std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::u16string>>> droppedNames_;
  // (record position, attribute id) of the $FILE_NAMEs the file being copied loses.
  std::vector<std::pair<int, uint16_t>> namesToDrop_;
  bool stopped_ = false;  // cancelled, or an error that stops the engine
};

}  // namespace d2
