// The shared FAT folder-level clone: FAT load and check, the folder walk
// with its filter, file and folder copies into consecutive target clusters,
// and the final writes of root, FATs and boot area.
#include "filesystems/Fatcloneutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "engine/Rescueutil.h"
#include "engine/Transferbufferutil.h"
#include "windows/Displaypathutil.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// The path buffer holds 32,771 characters with its terminator.
constexpr size_t kPathLimit = 32770;
// A folder holds at most 65536 entries.
constexpr uint64_t kMaxFolderBytes = uint64_t(65536) * kFatDirEntryBytes;
// The "." and ".." entries that open a subfolder.
constexpr size_t kDotEntriesBytes = 2 * kFatDirEntryBytes;

// Rounds up: 4097 bytes in clusters of 4096 take 2, and 0 bytes take none.
uint64_t ClustersFor(uint64_t bytes, uint64_t clusterSize) { return (bytes + clusterSize - 1) / clusterSize; }

// Takes a group out of a folder image, closing the gap behind it.
void DropGroup(std::vector<uint8_t>* image, size_t* length, size_t offset, size_t size) {
  // The image keeps its size; only the used length shrinks, and the freed tail is zeroed so that
  // no stale entry follows the last one. With length 160, a 32-byte group at 64 goes by moving 64
  // bytes down from 96 and clearing 128 to 159.
  uint8_t* base = image->data();
  std::memmove(base + offset, base + offset + size, *length - offset - size);
  std::memset(base + *length - size, 0, size);
  *length -= size;
}

}  // namespace

// One folder of the walk: its target image and where the walk stands.
struct clCustomFatDriveFoldersClone::FolderFrame {
  // Allocated at full size up front and zero-filled, so the bytes behind length read as unused
  // entries.
  std::vector<uint8_t> image;
  size_t length = 0;           // bytes of copied entries
  uint32_t firstCluster = 0;   // on the target; 0 for the root
  uint64_t clusters = 0;
  size_t pathLength = 0;       // of the path buffer, with the trailing backslash
  // Stays on a subfolder's group while that subfolder is being copied and moves past it once the
  // subfolder is written.
  size_t cursor = 0;           // where the subfolder walk goes on
  size_t groupOffset = 0;      // this folder's group in the parent's image
  size_t groupSize = 0;
};

clCustomFatDriveFoldersClone::clCustomFatDriveFoldersClone(clCustomDriveCloneProcess* process, FsKind width)
    : clCustomDriveClone(process), width_(width) {}

clCustomFatDriveFoldersClone::~clCustomFatDriveFoldersClone() = default;

// Works out both layouts in the local copies g and t and stores them in the process only when
// every check has passed, so a false result leaves the geometry of source and target as it was.
bool clCustomFatDriveFoldersClone::PrepareGeometry(clCustomDriveCloneProcess* process, FsKind width,
                                                   uint32_t* rootCluster) {
  if (process == nullptr || !process->source || !process->target) return false;
  clCloneSourceDrive& source = *process->source;
  clDiskDriveObject& target = *process->target;
  if (source.geometry.totalSectors == 0 || target.geometry.totalSectors == 0) return false;
  const uint8_t* boot = process->bootBuffer.data();
  const size_t bootBytes = process->bootBuffer.size();

  VolumeGeometry g = source.geometry;
  uint32_t highest = 0;
  if (width == FsFat32) {
    if (!ReadFat32Geometry(boot, bootBytes, &g, &highest, rootCluster) || *rootCluster == 0) return false;
  } else if (!ReadFat1216Geometry(boot, bootBytes, width, &g, &highest)) {
    return false;
  }
  // Sector numbers below count in the partition's sectors.
  if (g.bytesPerSector != source.geometry.bytesPerSector) return false;
  // The first FAT has to end inside the partition and the data region has to start inside it. A
  // FAT at sector 32 with 512,000 bytes in 512-byte sectors ends at 1032.
  const uint64_t fatEnd = uint64_t(g.fat1Sector) + g.fatBytes / g.bytesPerSector;
  if (fatEnd > g.totalSectors || g.dataSector >= g.totalSectors) return false;
  // A chain must not lead past the data region: that would read whatever
  // follows the partition.
  const uint64_t clusters = FatDataClusters(g);
  if (clusters == 0) return false;
  // Data clusters are numbered from 2, so 1000 clusters have the numbers 2 to 1001 and the highest
  // index is the count plus 1.
  highest = uint32_t(std::min<uint64_t>(highest, clusters + 1));

  VolumeGeometry t;
  t.bytesPerSector = target.geometry.bytesPerSector;
  t.totalSectors = target.geometry.totalSectors;
  // A partition larger than the width can hold gets a volume of the most the
  // width holds; the FAT images follow that volume, not the partition.
  if (t.bytesPerSector == g.bytesPerSector) {
    t.totalSectors = FatMaximumSectors(width, g, target.startSector, t.totalSectors);
    if (t.totalSectors == 0) return false;
  }
  if (!LayoutFatTarget(width, g, target.startSector, &t)) return false;
  source.geometry = g;
  source.highestFatIndex = highest;
  target.geometry = t;
  return true;
}

// --- Entry operations -----------------------------------------------------------

bool clCustomFatDriveFoldersClone::EntryGroup(const uint8_t* folder, size_t folderBytes, size_t offset,
                                              FatEntryGroup* group) const {
  return ReadFatEntryGroup(width_, folder, folderBytes, offset, group);
}

// Follows the chain in the loaded source FAT, so the entry must still hold its source start
// cluster when this is called.
bool clCustomFatDriveFoldersClone::EntryClusterList(const uint8_t* entry, ClusterList* list) const {
  return FatEntryClusterList(width_, sourceFat_.data(), sourceFat_.size(), process_->source->highestFatIndex,
                             process_->source->geometry.clusterSize, entry, list);
}

// Passes NextTargetCluster by address so that it moves on with the allocation; callers save its
// value beforehand as the first cluster of the new chain.
bool clCustomFatDriveFoldersClone::AllocateChain(uint64_t clusters) {
  return AllocateFatChain(width_, targetFat_.data(), targetFat_.size(), targetLastCluster_,
                          &process_->NextTargetCluster, clusters);
}

void clCustomFatDriveFoldersClone::SetStartCluster(uint8_t* entry, uint32_t cluster) const {
  SetFatEntryStartCluster(width_, entry, cluster);
}

// Reads a whole folder by its source chain. A chain that cannot be followed or is too long is
// refused before any folder data is read.
ErrorCode clCustomFatDriveFoldersClone::LoadFolder(uint32_t startCluster, std::vector<uint8_t>* image) {
  const VolumeGeometry& g = process_->source->geometry;
  ClusterList list;
  if (!FatChainToClusterList(width_, sourceFat_.data(), sourceFat_.size(), process_->source->highestFatIndex,
                             startCluster, g.clusterSize, &list))
    return kErrorInconsistent;
  // The limit is 65536 entries of 32 bytes, 2 MiB. A single cluster may be larger than that by
  // itself, so the limit applies only to chains of two or more.
  if (list.byteLength > kMaxFolderBytes && list.clusterCount > 1) return kErrorInvalidData;
  try {
    image->assign(size_t(list.byteLength), 0);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  const uint64_t perCluster = g.clusterSize / g.bytesPerSector;
  uint8_t* out = image->data();
  for (const ClusterExtent& extent : list.extents) {
    // With 4096-byte clusters and 512-byte sectors an extent of 3 clusters reads 24 sectors and
    // moves the output on by 12,288 bytes. The extents land one behind the other in chain order.
    const uint64_t sectors = extent.clusterCount * perCluster;
    if (const ErrorCode e = ReadSourceBytes(out, ClusterToSector(g, extent.startCluster), sectors); e != kOk) return e;
    out += sectors * g.bytesPerSector;
  }
  return kOk;
}

// --- Sector helpers ----------------------------------------------------------------

ErrorCode clCustomFatDriveFoldersClone::ReadSourceBytes(uint8_t* buffer, uint64_t sector, uint64_t sectors) {
  return process_->ReadSourceRange(buffer, sector, sectors);
}

ErrorCode clCustomFatDriveFoldersClone::WriteTargetBytes(const uint8_t* buffer, uint64_t sector, uint64_t sectors) {
  return process_->WriteTargetRange(buffer, sector, sectors, false);
}

// A false result has already reported the failure and set stopped_, so callers just return.
bool clCustomFatDriveFoldersClone::Fits(uint64_t clusters) {
  const uint64_t next = process_->NextTargetCluster;
  // Subtracting instead of adding keeps the test free of overflow, and next is compared first so
  // that the difference cannot wrap. With next 10 and last 12, 3 clusters fit (2 <= 2) and 4 do
  // not.
  if (clusters == 0 || (next <= targetLastCluster_ && clusters - 1 <= targetLastCluster_ - next)) return true;
  NoRoom();
  return false;
}

void clCustomFatDriveFoldersClone::NoRoom() {
  // The mapping sized the partition for the data in use; this catches a
  // wrong estimate before anything lands past the partition.
  fileError(path_.c_str(), "Does not fit into the target partition");
  // Ends the whole walk, not just this file: CloneVolume returns before it writes the root, the
  // FATs and the boot area.
  stopped_ = true;
}

// --- Clone -------------------------------------------------------------------------

void clCustomFatDriveFoldersClone::Clone() {
  if (process_ == nullptr) return;
  stopped_ = false;
  // FinishProcess runs even when BeforeClone refuses or the volume copy ends early, and the
  // buffers are freed after it.
  if (process_->BeforeClone()) CloneVolume();
  process_->FinishProcess();
  FreeState();
}

void clCustomFatDriveFoldersClone::FreeState() {
  // Swapping with an empty temporary gives the memory back, which clear() need not do. The set of
  // opened folders must also be empty before another walk, or its folders would look like loops.
  std::vector<uint8_t>().swap(sourceFat_);
  std::vector<uint8_t>().swap(targetFat_);
  std::unordered_set<uint32_t>().swap(openedFolders_);
  path_.clear();
  if (process_ != nullptr) process_->NextTargetCluster = 0;
}

bool clCustomFatDriveFoldersClone::LoadSourceFat() {
  const VolumeGeometry& g = process_->source->geometry;
  const char* name = FatWidthName(width_);
  char text[64];
  ErrorCode e = kOk;
  try {
    sourceFat_.assign(size_t(g.fatBytes), 0);
    {
      // The inner block ends this object before MendFatFromCopy makes its own for the FAT copy.
      const clReadWhat what(process_, u"FAT");
      e = ReadSourceBytes(sourceFat_.data(), g.fat1Sector, g.fatBytes / g.bytesPerSector);
    }
    if (e == kOk) e = MendFatFromCopy();
  } catch (const std::bad_alloc&) {
    e = kErrorOutOfMemory;
  }
  // Checked after mending, because the unreadable sectors may be the very ones that hold the media
  // entries at the start of the FAT.
  if (e == kOk && !FatMediaEntriesValid(width_, sourceFat_.data(), sourceFat_.size())) {
    e = kErrorInconsistent;
    RaiseFileSystemProblem();
  }
  if (e == kOk) return true;
  std::snprintf(text, sizeof text, "%s Load FAT fail", name);
  errorCode(text, e);
  error("%s load FAT fail", name);
  return false;
}

// Patches the loaded FAT image from the second FAT, only where known bad ranges overlap the first
// one. Without rescue reads or a second FAT there is nothing to do, and that counts as success.
ErrorCode clCustomFatDriveFoldersClone::MendFatFromCopy() {
  const VolumeGeometry& g = process_->source->geometry;
  if (!RescueReads() || g.fat2Sector == 0 || g.bytesPerSector == 0) return kOk;
  const uint64_t first = process_->source->startSector + g.fat1Sector;
  const uint64_t sectors = g.fatBytes / g.bytesPerSector;
  const clReadWhat what(process_, u"FAT copy");
  for (const BadSectorRange& r : BadSectorRanges()) {
    // Bad ranges are in disk sectors, so the partition start is added to the FAT's position before
    // the two are intersected. With the FAT at disk sector 2080 and a bad range of 5 sectors from
    // 2078, from is 2080 and to is 2083: three sectors are read, starting at the second FAT's
    // first sector.
    const uint64_t from = std::max(r.lba, first), to = std::min(r.lba + r.count, first + sectors);
    if (from >= to) continue;
    const uint64_t at = from - first;
    const ErrorCode e = ReadSourceBytes(sourceFat_.data() + at * g.bytesPerSector, g.fat2Sector + at, to - from);
    if (e != kOk) return e;
    info("%s sectors LBA=[%llu], Count=[%llu] read from the second FAT", FatWidthName(width_), (unsigned long long)from,
         (unsigned long long)(to - from));
  }
  return kOk;
}

bool clCustomFatDriveFoldersClone::BuildTargetFat() {
  const VolumeGeometry& t = process_->target->geometry;
  try {
    targetFat_.assign(size_t(t.fatBytes), 0);
  } catch (const std::bad_alloc&) {
    error("%s allocate target FAT fail", FatWidthName(width_));
    return false;
  }
  WriteFatMediaEntries(width_, targetFat_.data(), targetFat_.size());
  // The number of entries the FAT image can hold, at 12, 16 or 32 bits each: 512 bytes give 341,
  // 256 or 128.
  const uint64_t entries = width_ == FsFat12   ? targetFat_.size() * 2 / 3
                           : width_ == FsFat16 ? targetFat_.size() / 2
                                               : targetFat_.size() / 4;
  // The lower of two limits: the volume's last data cluster and the last index the FAT has an
  // entry for. A 512-byte FAT16 image ends at index 255 even if the volume had 300 clusters.
  targetLastCluster_ = uint32_t(std::min<uint64_t>(FatDataClusters(t) + 1, entries - 1));
  // Entries 0 and 1 hold the media values, so 2 is the first cluster that can be given out.
  process_->NextTargetCluster = 2;
  return true;
}

// Reads the root as a region of fixed place and size, not as a chain. Whole sectors are read, and
// the image is then cut back to the bytes that belong to the root.
bool clCustomFatDriveFoldersClone::LoadSourceRoot(std::vector<uint8_t>* image) {
  const VolumeGeometry& g = process_->source->geometry;
  const char* name = FatWidthName(width_);
  const uint64_t sectors = (uint64_t(g.rootRegionBytes) + g.bytesPerSector - 1) / g.bytesPerSector;
  const int bytes = int(sectors * g.bytesPerSector);
  try {
    image->assign(size_t(sectors * g.bytesPerSector), 0);
  } catch (const std::bad_alloc&) {
    error("FatLoadRoot - allocate buffer [%i] Bytes fail, Error(%i)", bytes, int(kErrorOutOfMemory));
    error("%s load ROOT fail", name);
    RaiseFileSystemProblem();
    return false;
  }
  if (const ErrorCode e = ReadSourceBytes(image->data(), g.rootRegionSector, sectors); e != kOk) {
    error("FatLoadRoot - Read [%i] Bytes fail fail, Error(%i)", bytes, int(e));
    error("%s load ROOT fail", name);
    RaiseFileSystemProblem();
    return false;
  }
  image->resize(g.rootRegionBytes);
  return true;
}

// The size comes from the target layout and the source length is ignored. If the kept entries do
// not fit, CopyFolderEntries reports it.
bool clCustomFatDriveFoldersClone::AllocateTargetRoot(size_t, std::vector<uint8_t>* image) {
  try {
    image->assign(process_->target->geometry.rootRegionBytes, 0);
  } catch (const std::bad_alloc&) {
    error("Allocate target ROOT fail");
    error("%s allocate target ROOT fail", FatWidthName(width_));
    return false;
  }
  return true;
}

// A root in a fixed region needs no clusters. The call comes after the root's entries are filtered
// and before the first file is given clusters, so a root that does need some can take them here.
bool clCustomFatDriveFoldersClone::PlaceRoot(size_t) { return true; }

bool clCustomFatDriveFoldersClone::WriteRoot(const std::vector<uint8_t>& image) {
  const VolumeGeometry& t = process_->target->geometry;
  const uint64_t sectors = (uint64_t(image.size()) + t.bytesPerSector - 1) / t.bytesPerSector;
  ErrorCode e = kOk;
  try {
    // A zero-filled copy rounded up to whole sectors, since the write goes by sectors and the
    // image may end inside one.
    std::vector<uint8_t> region(size_t(sectors * t.bytesPerSector), 0);
    std::copy(image.begin(), image.end(), region.begin());
    e = WriteTargetBytes(region.data(), t.rootRegionSector, sectors);
  } catch (const std::bad_alloc&) {
    e = kErrorOutOfMemory;
  }
  if (e == kOk) return true;
  errorCode("Write Root fail", e);
  error("%s write ROOT fail", FatWidthName(width_));
  return false;
}

void clCustomFatDriveFoldersClone::CloneVolume() {
  // Both FATs must be in memory first: the source one to follow chains, the target one to record
  // allocations. The target FAT reaches the disk only after the files and folders.
  if (!LoadSourceFat() || !BuildTargetFat()) return;
  path_ = RootFilterPath(char16_t(uint8_t(process_->source->driveLetter)));

  std::vector<uint8_t> sourceRoot;
  {
    const clReadWhat what(process_, path_);
    if (!LoadSourceRoot(&sourceRoot)) return;
  }
  std::vector<FolderFrame> stack(1);
  // This reference is good only until the stack grows, which is why the root is reached through
  // stack[0] again after the subfolder walk.
  FolderFrame& root = stack[0];
  if (!AllocateTargetRoot(sourceRoot.size(), &root.image)) return;
  FatEntryGroup group;
  for (size_t at = 0; EntryGroup(sourceRoot.data(), sourceRoot.size(), at, &group); at += group.bytes) {
    if (group.kind != FatGroupKind::Entry || group.attributes != kFatAttributeVolumeLabel) continue;
    if (root.image.size() >= kFatDirEntryBytes) {
      // The short entry is the last 32 bytes of a group. The label goes to the front of the root,
      // and CopyFolderEntries appends the kept items behind it because length already counts it.
      std::memcpy(root.image.data(), sourceRoot.data() + at + group.bytes - kFatDirEntryBytes, kFatDirEntryBytes);
      root.length = kFatDirEntryBytes;
    }
    break;
  }
  if (!SeedRootFolder()) return;
  root.pathLength = path_.size();
  if (const char* message = CopyFolderEntries(sourceRoot.data(), sourceRoot.size(), 0, &root.image, &root.length)) {
    error("%s", message);
    RaiseFileSystemProblem();
    path_.resize(root.pathLength);
    fileError(path_.c_str(), "FDT fail");
    return;
  }
  // The source image is no longer needed, so its memory is released before the long part of the
  // copy.
  std::vector<uint8_t>().swap(sourceRoot);
  if (!PlaceRoot(root.length)) return;

  CopyFiles(&stack[0]);
  if (stopped_) return;
  CopySubfolders(&stack);
  if (stopped_) return;
  // Reached only when the walk ran to its end. The root image has its final start clusters by now
  // and the target FAT its final chains.
  if (!WriteRoot(stack[0].image) || !WriteFats()) return;
  WriteBootArea();
}

// Filters one folder's entries into a target image and closes the gaps left by excluded ones. The
// copied entries still carry source start clusters; CopyFile and CopySubfolders replace them
// later. Returns null on success, otherwise the message to report. The root starts at 0, a
// subfolder behind its two dot entries.
const char* clCustomFatDriveFoldersClone::CopyFolderEntries(const uint8_t* source, size_t sourceBytes, size_t start,
                                                            std::vector<uint8_t>* target, size_t* length) {
  const size_t parentLength = path_.size();
  for (size_t at = start; at < sourceBytes;) {
    FatEntryGroup group;
    if (!EntryGroup(source, sourceBytes, at, &group)) return "FDT copy - Length zero";
    const size_t groupStart = at;
    // Moves on before the tests below, so that every continue makes progress.
    at += group.bytes;
    if (group.strayBytes != 0) StrayLongNameWarning(parentLength, group);
    if (!group.IsItem()) continue;
    const std::u16string& name = group.Name();
    if (name.empty()) return "FDT copy - Name NULL";
    if (!Keep(parentLength, name, group.attributes)) continue;
    // Stray long-name entries stay behind: the target gets a clean group.
    const size_t size = group.bytes - group.strayBytes;
    // The length never exceeds the image size, so the subtraction cannot wrap. With 32 bytes left,
    // a group of 64 is refused before anything is copied.
    if (size > target->size() - *length) return "FDT copy - Target offset too big";
    std::memcpy(target->data() + *length, source + groupStart + group.strayBytes, size);
    *length += size;
  }
  return nullptr;
}

void clCustomFatDriveFoldersClone::StrayLongNameWarning(size_t parentLength, const FatEntryGroup& group) {
  // As Windows and fsck.fat do: the entry keeps its short name (or is
  // nothing at all without a short entry) and the walk goes on.
  std::u16string where = path_.substr(0, parentLength);
  if (group.kind == FatGroupKind::Entry) where += group.Name();
  warningW(u"[%s] - Orphaned long-name entries ignored", where.c_str());
}

// Builds the candidate path in path_ and cuts it back to the parent on every way out, so the
// caller's path is unchanged. An item has to pass the default exclusions and then the process's
// own list.
bool clCustomFatDriveFoldersClone::Keep(size_t parentLength, const std::u16string& name, uint8_t attributes) {
  const bool folder = (attributes & kFatAttributeDirectory) != 0;
  path_.resize(parentLength);
  path_ += name;
  // A folder needs one more character for the backslash that OpenFolder will add.
  if (path_.size() + (folder ? 1 : 0) > kPathLimit) {
    fileError(path_.c_str(), "Path too long");
    path_.resize(parentLength);
    return false;
  }
  // path_ ends with a backslash at parentLength; the default check gets the parent without it.
  const std::u16string parent = path_.substr(0, parentLength - 1);
  bool keep = !isDefaultExcluded(parent, name, attributes);
  if (keep) {
    // The exclusion list sees folders with a trailing backslash and files without one.
    if (folder) path_ += u'\\';
    keep = !IsExcludedPath(process_->ExclusionList, path_);
  }
  path_.resize(parentLength);
  return keep;
}

// --- Files -----------------------------------------------------------------------------

void clCustomFatDriveFoldersClone::CopyFiles(FolderFrame* folder) {
  // Walks the already filtered target image, not the source, and lets CopyFile change the entries
  // in place. Subfolders are passed over here and left to CopySubfolders.
  for (size_t at = 0; at < folder->length;) {
    path_.resize(folder->pathLength);
    FatEntryGroup group;
    if (!EntryGroup(folder->image.data(), folder->length, at, &group)) {
      fileError(path_.c_str(), "FAT files copy - Length zero");
      return;
    }
    const size_t size = group.bytes;
    if (!group.IsItem() || group.IsFolder()) {
      at += size;
      continue;
    }
    path_ += group.Name();
    SetDisplayPath(path_);
    const FileOutcome outcome = CopyFile(folder->image.data() + at + size - kFatDirEntryBytes);
    // Comes before the outcome is used: after a stop the folder image will not be written, so it
    // needs no tidying.
    if (stopped_) return;
    // After a drop the next group slides into this offset, so the position advances only for a
    // file that was kept.
    if (outcome == FileOutcome::Dropped)
      DropGroup(&folder->image, &folder->length, at, size);
    else
      at += size;
    if (IsCancelled()) {
      stopped_ = true;
      return;
    }
  }
  path_.resize(folder->pathLength);
}

// Writes the data from NextTargetCluster on and allocates the chain only once that has succeeded.
// A failed copy therefore takes no clusters, and the next file overwrites whatever was written.
clCustomFatDriveFoldersClone::FileOutcome clCustomFatDriveFoldersClone::CopyFile(uint8_t* entry) {
  const uint64_t size = GetLe32(entry + kFatEntryFileSize);
  if (size == 0) {
    // An empty file owns no cluster; a start cluster left over from the
    // source would point at another file's data on the target.
    SetStartCluster(entry, 0);
    return FileOutcome::Kept;
  }
  ClusterList list;
  if (!EntryClusterList(entry, &list)) {
    RaiseFileSystemProblem();
    fileError(path_.c_str(), "Cluster list fail");
    return FileOutcome::Dropped;
  }
  const uint64_t targetCluster = process_->target->geometry.clusterSize;
  // Counted from the file size and the target's cluster size, not from the source chain: 10,000
  // bytes take 3 clusters of 4096 even if the source held them in one of 32,768.
  uint64_t clusters = ClustersFor(size, targetCluster);
  ErrorCode e = kOk;
  const clReadWhat what(process_, path_);
  if (process_->SelectFileModifier(path_) && process_->fileModifier != nullptr) {
    e = WriteModifiedFile(list, entry, &clusters);
  } else {
    if (!Fits(clusters)) return FileOutcome::Dropped;
    e = FatCopyClusterList(list, clusters);
  }
  // Tested before the error code, because a modified file that does not fit has already been
  // reported by NoRoom.
  if (stopped_) return FileOutcome::Dropped;
  if (e != kOk) {
    if (IsCancelled()) {
      stopped_ = true;
      return FileOutcome::Dropped;
    }
    fileErrorCode(path_.c_str(), "Copy fail", e);
    return FileOutcome::Dropped;
  }
  // Reached when a modifier left no bytes: such a file is kept as an empty one, without a chain.
  if (clusters == 0) {
    SetStartCluster(entry, 0);
    return FileOutcome::Kept;
  }
  // Must be read before AllocateChain moves the counter, since this is where the data was just
  // written.
  const uint32_t first = uint32_t(process_->NextTargetCluster);
  if (!AllocateChain(clusters)) {
    NoRoom();
    return FileOutcome::Dropped;
  }
  SetStartCluster(entry, first);
  return FileOutcome::Kept;
}

ErrorCode clCustomFatDriveFoldersClone::FatCopyClusterList(const ClusterList& list, uint64_t clusters) {
  const VolumeGeometry& s = process_->source->geometry;
  const VolumeGeometry& t = process_->target->geometry;
  // Only what the target allocation holds: more would spill into the next
  // file's clusters, or past the partition.
  const uint64_t wanted = clusters * (t.clusterSize / t.bytesPerSector);
  const uint64_t held = list.clusterCount * (s.clusterSize / s.bytesPerSector);
  // With 512-byte sectors, a 10,000-byte file in one 32 KiB source cluster and 4 KiB target
  // clusters, 24 sectors are wanted and 64 held, so 24 are copied. If the source holds fewer than
  // wanted, the copy ends with the source data.
  const uint64_t sectors = std::min(wanted, held);
  const uint64_t targetStart = ClusterToSector(t, process_->NextTargetCluster);
  const uint64_t sourcePerCluster = s.clusterSize / s.bytesPerSector;
  for (uint64_t p = 0; p < sectors;) {
    const SectorRun run = RunAtSector(list, s.clusterSize, s.bytesPerSector, p);
    if (run.length == 0) {
      error("FatCopyClusterList fail - GetSectors fail");
      RaiseFileSystemProblem();
      return kErrorInconsistent;
    }
    // A run may reach past the part being copied, so it is cut to what is left.
    const uint64_t n = std::min(run.length, sectors - p);
    if (run.sparse) {
      for (uint64_t done = 0; done < n;) {
        // Clears in pieces of at most one transfer, which also keeps the count within 32 bits.
        const uint32_t k = uint32_t(std::min<uint64_t>(n - done, kMaxTransferBytes / t.bytesPerSector));
        if (const ErrorCode e = process_->ClearSectors(targetStart + p + done, k); e != kOk) {
          errorCode("FatCopyClusterList fail - ClearSectors fail", e);
          return e;
        }
        done += k;
      }
    } else {
      // Run positions count from cluster 0, but the data region begins at firstDataCluster. With 8
      // sectors per cluster, data at sector 1000 and first cluster 2, cluster 5 is run sector 40
      // and partition sector 1000 + 40 - 16 = 1024.
      const uint64_t from = s.dataSector + run.startSector - uint64_t(s.firstDataCluster) * sourcePerCluster;
      if (const ErrorCode e = process_->DriveCopySectors(from, targetStart + p, n); e != kOk) {
        errorCode("FatCopyClusterList fail - CopySectors fail", e);
        return e;
      }
    }
    p += n;
  }
  return kOk;
}

// Loads the whole file into memory, lets the modifier change it and writes the result. The cluster
// count is handed back because the length may have changed, and CopyFile allocates by that count.
ErrorCode clCustomFatDriveFoldersClone::WriteModifiedFile(const ClusterList& list, uint8_t* entry,
                                                          uint64_t* clusters) {
  uint64_t length = 0;
  ErrorCode e = kOk;
  std::vector<uint8_t> data = process_->LoadClusterListData(list, &length, &e);
  if (e != kOk) return e;
  data.resize(size_t(length));
  // The return value is not needed: an unchanged file is written the same way, and the new length
  // is taken from the data itself.
  process_->fileModifier(process_, data);
  const uint64_t newLength = data.size();
  // The size field of a directory entry has 32 bits.
  if (newLength > 0xFFFFFFFFu) return kErrorInvalidData;
  const uint64_t targetCluster = process_->target->geometry.clusterSize;
  *clusters = ClustersFor(newLength, targetCluster);
  // Changed ahead of the write. That does no harm on failure, because the caller then drops the
  // entry or the whole walk stops.
  PutLe32(entry + kFatEntryFileSize, uint32_t(newLength));
  if (*clusters == 0) return kOk;
  if (!Fits(*clusters)) return kErrorDiskFull;
  try {
    // Fills the last cluster with zeros, since WriteClusters reads whole clusters from the buffer.
    data.resize(size_t(*clusters * targetCluster), 0);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  return process_->WriteClusters(data.data(), process_->NextTargetCluster, *clusters);
}

// --- Subfolders --------------------------------------------------------------------------

bool clCustomFatDriveFoldersClone::NextFolderGroup(FolderFrame* folder, size_t* offset, size_t* size) {
  path_.resize(folder->pathLength);
  for (size_t at = folder->cursor; at < folder->length;) {
    FatEntryGroup group;
    if (!EntryGroup(folder->image.data(), folder->length, at, &group)) {
      fileError(path_.c_str(), "FDT Length fail");
      return false;
    }
    if (group.IsItem() && group.IsFolder()) {
      *offset = at;
      *size = group.bytes;
      return true;
    }
    at += group.bytes;
  }
  return false;
}

// Loads a source folder, filters it, gives it target clusters and copies its files; its own image
// is not written yet. On false the caller drops the folder from the parent, unless stopped_ is
// set.
bool clCustomFatDriveFoldersClone::OpenFolder(const FolderFrame& parent, size_t offset, size_t size,
                                              FolderFrame* child) {
  path_.resize(parent.pathLength);
  FatEntryGroup group;
  if (!EntryGroup(parent.image.data(), parent.length, offset, &group) || group.bytes != size) {
    fileError(path_.c_str(), "FDT Length fail");
    return false;
  }
  path_ += group.Name();
  path_ += u'\\';
  // Still the source cluster, because CopySubfolders writes the target one into the parent only
  // after the whole subtree is done.
  const uint32_t start = group.firstCluster;

  // A folder met twice (the root included) means the source's folders
  // loop back or are cross-linked: copying it would never end.
  if (openedFolders_.count(start) != 0) {
    error("FDT loop - first cluster %u already in the tree", unsigned(start));
    RaiseFileSystemProblem();
    fileError(path_.c_str(), "FDT fail");
    return false;
  }
  std::vector<uint8_t> source;
  ErrorCode loaded = kOk;
  {
    const clReadWhat what(process_, path_);
    loaded = LoadFolder(start, &source);
  }
  if (const ErrorCode e = loaded; e != kOk) {
    // Only a broken or oversized chain says something about the file system; a read error or lack
    // of memory does not.
    if (e == kErrorInconsistent || e == kErrorInvalidData) RaiseFileSystemProblem();
    fileError(path_.c_str(), "Source FDT buffer fail");
    return false;
  }
  try {
    openedFolders_.insert(start);
  } catch (const std::bad_alloc&) {
    fileError(path_.c_str(), "Source FDT buffer fail");
    return false;
  }
  if (source.size() < kDotEntriesBytes || !IsFatDotEntry(source.data()) ||
      !IsFatDotEntry(source.data() + kFatDirEntryBytes)) {
    RaiseFileSystemProblem();
    fileError(path_.c_str(), "FDT fail");
    return false;
  }
  const uint64_t targetCluster = process_->target->geometry.clusterSize;
  try {
    // Room for the whole source folder, rounded up to target clusters. A source folder of 4096
    // bytes gets an image of 32,768 when the target's clusters are that large.
    child->image.assign(size_t(ClustersFor(source.size(), targetCluster) * targetCluster), 0);
  } catch (const std::bad_alloc&) {
    fileError(path_.c_str(), "Target FDT buffer fail");
    return false;
  }
  std::memcpy(child->image.data(), source.data(), kDotEntriesBytes);
  child->length = kDotEntriesBytes;
  child->pathLength = path_.size();
  if (const char* message =
          CopyFolderEntries(source.data(), source.size(), kDotEntriesBytes, &child->image, &child->length)) {
    error("%s", message);
    RaiseFileSystemProblem();
    path_.resize(child->pathLength);
    fileError(path_.c_str(), "FDT fail");
    return false;
  }
  std::vector<uint8_t>().swap(source);

  // Counted again after filtering: a folder of 8192 bytes that shrinks to 3000 needs 1 cluster of
  // 4096 instead of 2. The image is at least that large, so the later write stays inside it.
  child->clusters = std::max<uint64_t>(1, ClustersFor(child->length, targetCluster));
  if (!Fits(child->clusters)) return false;
  // The folder takes its clusters before its files do, so they lie in front of the files' data
  // although the folder is written last.
  child->firstCluster = uint32_t(process_->NextTargetCluster);
  if (!AllocateChain(child->clusters)) {
    NoRoom();
    return false;
  }
  // The copied dot entries still name source clusters: "." must point at the new folder and ".."
  // at its parent, where 0 stands for the root.
  SetStartCluster(child->image.data(), child->firstCluster);
  SetStartCluster(child->image.data() + kFatDirEntryBytes, parent.firstCluster);
  // These offsets stay right because the parent's image is not edited while the child is above it
  // on the stack.
  child->groupOffset = offset;
  child->groupSize = size;
  CopyFiles(child);
  return true;
}

void clCustomFatDriveFoldersClone::CopySubfolders(std::vector<FolderFrame>* stack) {
  // An explicit stack instead of recursion: a deep tree must not exhaust
  // the clone thread's stack.
  while (!stopped_ && !stack->empty()) {
    if (IsCancelled()) {
      stopped_ = true;
      return;
    }
    // The reference ends with the push below, which may move the frames, so the loop starts over
    // and fetches it again.
    FolderFrame& folder = stack->back();
    size_t offset = 0, size = 0;
    if (NextFolderGroup(&folder, &offset, &size)) {
      // Parks the cursor on this group. If the folder is dropped, the next group moves to the same
      // offset and is found there.
      folder.cursor = offset;
      FolderFrame child;
      const bool opened = OpenFolder(folder, offset, size, &child);
      if (stopped_) return;
      if (!opened) {
        DropGroup(&folder.image, &folder.length, offset, size);
        continue;
      }
      stack->push_back(std::move(child));
      continue;
    }
    if (stack->size() == 1) break;  // the root is written by the caller

    // The folder's subtree is done: its image goes to its clusters.
    FolderFrame done = std::move(stack->back());
    // The frame is moved out before the pop, so its image lives on while the parent becomes the
    // top of the stack.
    stack->pop_back();
    FolderFrame& parent = stack->back();
    path_.resize(done.pathLength);
    // Only now do all the entries in the image hold their target start clusters, because the
    // folder's files and subfolders are finished.
    if (process_->WriteClusters(done.image.data(), done.firstCluster, done.clusters) != kOk) {
      fileError(path_.c_str(), "Write folder fail");
      DropGroup(&parent.image, &parent.length, done.groupOffset, done.groupSize);
      continue;
    }
    // For a group of 96 bytes at 64 the short entry is at 64 + 96 - 32 = 128, and the cursor goes
    // on at 160.
    SetStartCluster(parent.image.data() + done.groupOffset + done.groupSize - kFatDirEntryBytes, done.firstCluster);
    parent.cursor = done.groupOffset + done.groupSize;
  }
  path_.resize(stack->front().pathLength);
}

// --- FATs and boot area ------------------------------------------------------------------

bool clCustomFatDriveFoldersClone::WriteFats() {
  const VolumeGeometry& t = process_->target->geometry;
  const uint64_t sectors = t.fatBytes / t.bytesPerSector;
  const char* failure = nullptr;
  // Both FATs are written from the same image, the second only if the first went through.
  ErrorCode e = WriteTargetBytes(targetFat_.data(), t.fat1Sector, sectors);
  if (e != kOk) {
    failure = "Write FAT1 fail";
  } else {
    e = WriteTargetBytes(targetFat_.data(), t.fat2Sector, sectors);
    if (e != kOk) failure = "Write FAT2 fail";
  }
  if (failure == nullptr) return true;
  errorCode(failure, e);
  error("%s write FAT fail", FatWidthName(width_));
  return false;
}

bool clCustomFatDriveFoldersClone::WriteBootArea() {
  const VolumeGeometry& s = process_->source->geometry;
  const VolumeGeometry& t = process_->target->geometry;
  const uint64_t sourceBytes = uint64_t(s.reservedSectors) * s.bytesPerSector;
  const uint64_t targetBytes = uint64_t(t.reservedSectors) * t.bytesPerSector;
  // One buffer serves for reading the source's reserved sectors and writing the target's, so it
  // takes the larger of the two.
  const uint64_t bytes = std::max(sourceBytes, targetBytes);
  uint8_t* area = TransferBuffer(size_t(bytes));
  if (area == nullptr) return false;
  // Where the target reserves more sectors than the source, the extra ones are written from this
  // zeroed part unless BuildFatBootArea fills them.
  std::memset(area, 0, size_t(bytes));
  const clReadWhat what(process_, u"boot area");
  if (const ErrorCode e = ReadSourceBytes(area, 0, s.reservedSectors); e != kOk) {
    char text[64];
    std::snprintf(text, sizeof text, "%s Read BOOT fail", FatWidthName(width_));
    errorCode(text, e);
    return false;
  }
  FatBootTarget values;
  values.hiddenSectors = process_->target->startSector;
  values.heads = process_->target->Heads();
  values.biosDrive = process_->target->biosDrive;
  values.rootCluster = TargetRootCluster();
  // Changes the source's boot area in place to fit the target layout, so it has to run between the
  // read and the write.
  if (!BuildFatBootArea(width_, t, values, area, size_t(bytes))) {
    error("%s write BOOT fail", FatWidthName(width_));
    return false;
  }
  return process_->WriteBoot(area, t.reservedSectors) == kOk;
}

// --- Metadata walk ------------------------------------------------------------------------

bool clCustomFatDriveFoldersClone::SeedRootFolder() {
  // A subfolder whose first cluster is 0 names the root, as ".." does; on
  // FAT32 so does the root's own cluster.
  try {
    openedFolders_.insert(0);
    // A cluster of 0 is in the set already, so it is not added a second time.
    if (SourceRootCluster() != 0) openedFolders_.insert(SourceRootCluster());
  } catch (const std::bad_alloc&) {
    error("%s load ROOT fail", FatWidthName(width_));
    return false;
  }
  return true;
}

// Loads the root without messages, by its cluster chain on FAT32 and as a fixed region on the
// narrower widths. A failure comes back only as false.
bool clCustomFatDriveFoldersClone::LoadRootQuietly(std::vector<uint8_t>* image) {
  if (width_ == FsFat32) return LoadFolder(SourceRootCluster(), image) == kOk;
  const VolumeGeometry& g = process_->source->geometry;
  const uint64_t sectors = (uint64_t(g.rootRegionBytes) + g.bytesPerSector - 1) / g.bytesPerSector;
  try {
    image->assign(size_t(sectors * g.bytesPerSector), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ReadSourceBytes(image->data(), g.rootRegionSector, sectors) == kOk;
}

// Reads the first sector, the first FAT and the folders it can reach, and writes nothing to the
// target. The data is used only to find further folders, and failures are passed over without a
// message.
void clCustomFatDriveFoldersClone::MetadataWalk() {
  if (process_ == nullptr || !process_->source) return;
  const VolumeGeometry& g = process_->source->geometry;
  uint8_t* sector = TransferBuffer(std::max<size_t>(kMaxTransferBytes, g.bytesPerSector));
  if (sector != nullptr) process_->ReadSource(sector, 0, 1);
  try {
    sourceFat_.assign(size_t(g.fatBytes), 0);
    if (ReadSourceBytes(sourceFat_.data(), g.fat1Sector, g.fatBytes / g.bytesPerSector) == kOk) {
      // Folders still to read, by their source start cluster; every folder
      // is read once even where the source's folders loop.
      std::vector<uint32_t> pending;
      std::vector<uint8_t> folder;
      bool loaded = SeedRootFolder() && LoadRootQuietly(&folder);
      for (;;) {
        FatEntryGroup group;
        // A folder that failed to load is skipped here, and the walk goes on with the pending
        // ones.
        for (size_t at = 0; loaded && EntryGroup(folder.data(), folder.size(), at, &group); at += group.bytes) {
          if (!group.IsItem() || !group.IsFolder()) continue;
          // The insert reports true only for a cluster not seen before, so a start cluster enters
          // the list once at most and the loop must end.
          if (openedFolders_.insert(group.firstCluster).second) pending.push_back(group.firstCluster);
        }
        if (pending.empty()) break;
        const uint32_t next = pending.back();
        pending.pop_back();
        // Reuses the one folder buffer. Nothing in the list points into it, as only cluster
        // numbers are kept.
        loaded = LoadFolder(next, &folder) == kOk;
      }
    }
  } catch (const std::bad_alloc&) {
    // Only a record of the metadata is lost.
  }
  // Also empties the set of opened folders, which a later Clone would otherwise take for folders
  // it had already copied.
  FreeState();
}

}  // namespace d2
