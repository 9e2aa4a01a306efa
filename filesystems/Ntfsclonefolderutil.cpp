// The NTFS clone, tree level: the walk over every folder index with its
// filter, the files copied in index order, each folder's index rebuilt from
// the entries kept, and the $ObjId and $Reparse view indexes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfscloneutil.h"
#include "windows/Displaypathutil.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// The path buffer holds 32,771 characters with its terminator.
constexpr size_t kPathLimit = 32770;
constexpr uint64_t kExtendRecord = 11;
constexpr uint32_t kWindowsAttributeBits = 0xFFFF;
// Read-ahead of the walk: the files that many entries ahead, the start of
// each (a longer copy keeps its own read-ahead).
constexpr size_t kHintEntries = 64;
// Divided by the cluster size this becomes the per-file limit in HintAhead: with 4096-byte
// clusters, 256 clusters of each file.
constexpr uint64_t kHintBytesPerFile = 1u << 20;
// Runs this close are asked for as one: reading the gap costs less than
// another request.
constexpr uint64_t kHintGapBytes = 64u << 10;

// Sorts the runs and joins those that overlap or lie less than `gap`
// clusters apart.
const std::vector<ClusterExtent>& MergeNearRuns(std::vector<ClusterExtent>* runs, uint64_t gap) {
  // Merging looks only at the last run kept, which is enough once the runs are in order of start
  // cluster.
  std::sort(runs->begin(), runs->end(),
            [](const ClusterExtent& a, const ClusterExtent& b) { return a.startCluster < b.startCluster; });
  size_t out = 0;
  for (const ClusterExtent& r : *runs) {
    ClusterExtent* last = out > 0 ? &(*runs)[out - 1] : nullptr;
    // With a gap of 16, runs of 10 clusters at 100 and 5 at 120 join, since 120 <= 110 + 16, and
    // the count becomes max(10, 125 - 100) = 25. The max matters when the second run lies wholly
    // inside the first.
    if (last != nullptr && r.startCluster <= last->startCluster + last->clusterCount + gap) {
      last->clusterCount = std::max(last->clusterCount, r.startCluster + r.clusterCount - last->startCluster);
    } else {
      (*runs)[out++] = r;
    }
  }
  // Merging is done in place: the write position never passes the read position, so no unread run
  // is overwritten, and the leftovers are cut off here.
  runs->resize(out);
  return *runs;
}

}  // namespace

// One folder of the walk: its records, its loaded index and the entries
// still to decide, and what to undo when it fails.
struct clNtfsDriveFoldersClone::FolderFrame {
  FileRecordSet source;
  FileRecordSet target;
  // The items hold pointers into these buffers, so the index has to stay loaded and unmoved until
  // FinishFolder has built the new one.
  NtfsIndexData index;
  IndexBuilder builder;
  NtfsIndexItemList items;
  NtfsIndexItemList::iterator cursor;
  // The entries from the cursor on whose data was hinted, up to hintEnd.
  size_t hinted = 0;
  // Only meaningful while `hinted` is above 0. With nothing hinted it may stand on an entry the
  // walk has since erased, so HintAhead sets it back to the cursor first.
  NtfsIndexItemList::iterator hintEnd;
  size_t pathLength = 0;  // of the path buffer, with the trailing backslash
  Checkpoint checkpoint;  // before the folder's own records were marked
};

// Turns an item's read-only pointer into a writable one by finding which of the two buffers holds
// it. The result is null when neither does, and CloneFile then leaves the entry alone.
uint8_t* clNtfsDriveFoldersClone::MutableEntry(FolderFrame* folder, const NtfsIndexItem& item) {
  // The items point into the folder's own loaded index.
  NtfsIndexData& index = folder->index;
  for (std::vector<uint8_t>* buffer : {&index.rootValue, &index.allocation}) {
    const uint8_t* begin = buffer->data();
    if (!buffer->empty() && item.entry >= begin && item.entry < begin + buffer->size())
      return buffer->data() + (item.entry - begin);
  }
  return nullptr;
}

// Expects frame->source and path_ to be set already. On failure it only reports; undoing the marks
// is left to the caller, which holds the checkpoint.
bool clNtfsDriveFoldersClone::OpenFolder(FolderFrame* frame) {
  const clReadWhat what(process_, path_);
  if (ReadIndexData(*this, frame->source, u"$I30", S().indexRecordBytes, &frame->index) != kOk) {
    fileError(path_.c_str(), "NTFS CloneFolder - ReadIndexData fail");
    return false;
  }
  uint32_t capacity = 0;
  if (NtfsIndexRootEntriesSize(frame->index.rootValue.data(), frame->index.rootValue.size(), &capacity) != kOk) {
    error("NTFS IndexCreateInit - get IndexRootAttributeEntries fail");
    fileError(path_.c_str(), "NTFS CloneFolder - para init fail");
    return false;
  }
  // The index was read with the source's block size but is built with the target's, as the two
  // volumes may differ. The room in the root is taken from the source's own $INDEX_ROOT.
  if (IndexCreateInit(&frame->builder, T().indexRecordBytes, T().clusterSize, capacity, frame->index.firstLsn) !=
      kOk) {
    error("NTFS IndexCreateInit - create fail");
    fileError(path_.c_str(), "NTFS CloneFolder - para init fail");
    return false;
  }
  if (const ErrorCode e = IndexDataToItemList(frame->index, &frame->items); e != kOk) {
    RaiseFileSystemProblem();
    fileErrorCode(path_.c_str(), "NTFS CloneFolder - IndexDataToItemList fail", e);
    return false;
  }
  frame->cursor = frame->items.begin();
  return true;
}

// Runs once the cursor has reached the end, when `items` holds just the entries that were kept.
// The new index is built from them first, because the folder's records are copied with that index
// in place of the old one.
bool clNtfsDriveFoldersClone::FinishFolder(FolderFrame* frame, bool isRoot) {
  if (const ErrorCode e = IndexCreate(&frame->builder, frame->items); e != kOk) {
    // Running out of memory says nothing about the source volume, so only other errors are raised
    // as a file system problem.
    if (e != kErrorOutOfMemory) RaiseFileSystemProblem();
    fileErrorCode(path_.c_str(), "NTFS CloneFolder - IndexCreate fail", e);
    return false;
  }
  ErrorCode e = CloneIndexFileRecords(frame->source, &frame->target, Handler::Normal, u"$I30", &frame->builder, nullptr);
  if (e == kOk) e = NormalizeSegmentSizes(&frame->target, T().clusterSize);
  // A cancel surfaces as an ordinary error code. Turning it into stopped_ keeps it out of the log
  // and ends the walk in CloneTree.
  if (e != kOk && IsCancelled()) stopped_ = true;
  if (e != kOk) {
    if (!stopped_) fileErrorCode(path_.c_str(), "NTFS CloneFolder - CloneIndexFileRecords fail", e);
    return false;
  }
  // The root's records are written by the caller, after the reserve records.
  if (!isRoot && (e = FinalTargetFileRecords(frame->target)) != kOk) {
    if (!stopped_) fileErrorCode(path_.c_str(), "NTFS CloneIndexDirItem - FinalTargetFileRecords fail", e);
    return false;
  }
  return true;
}

// Each pass of the loop either decides one entry of the topmost folder or, when that folder has no
// entries left, finishes it and returns to its parent. The root's record sets are borrowed by move
// and handed back on every return.
bool clNtfsDriveFoldersClone::CloneTree(FileRecordSet* rootSource, FileRecordSet* rootTarget) {
  // An explicit stack instead of recursion: a deep tree must not exhaust
  // the clone thread's stack.
  std::vector<std::unique_ptr<FolderFrame>> stack;
  {
    // Frames live on the heap so that references to them and their item iterators stay valid while
    // the stack grows.
    auto root = std::make_unique<FolderFrame>();
    root->source = std::move(*rootSource);
    root->target = std::move(*rootTarget);
    root->pathLength = path_.size();
    root->checkpoint = Mark();
    stack.push_back(std::move(root));
  }
  // The root frame must still exist here. It does, because the loop returns for the root before
  // reaching pop_back.
  auto giveBack = [&] {
    *rootSource = std::move(stack.front()->source);
    *rootTarget = std::move(stack.front()->target);
  };
  // Holds the folders on the path from the root to the current one, which is how CloneIndexDirItem
  // notices a folder listed below itself.
  openFolders_.insert(stack.front()->source.RecordNumber());
  if (!OpenFolder(stack.front().get())) {
    giveBack();
    return false;
  }
  while (!stopped_) {
    FolderFrame& folder = *stack.back();
    if (folder.cursor != folder.items.end()) {
      if (IsCancelled()) {
        stopped_ = true;
        break;
      }
      HintAhead(&folder);
      std::unique_ptr<FolderFrame> child;
      const EntryOutcome outcome = CloneIndexDirItem(&folder, &*folder.cursor, &child);
      // Checked before the outcome is applied: after a stop the outcome is no verdict on the
      // entry.
      if (stopped_) break;
      switch (outcome) {
        case EntryOutcome::Reject:
          // Erasing the item is what removes the entry from the clone, since FinishFolder builds
          // the index from the items left.
          folder.cursor = folder.items.erase(folder.cursor);
          if (folder.hinted > 0) --folder.hinted;
          break;
        case EntryOutcome::Stay:
          ++folder.cursor;
          if (folder.hinted > 0) --folder.hinted;
          break;
        // The parent's cursor stays on the child's entry. Whether that entry is kept or erased is
        // settled only when the child has been finished.
        case EntryOutcome::Descend:
          stack.push_back(std::move(child));
          break;
      }
      continue;
    }
    // Deeper folders and files have changed path_, so it is cut back to this folder before
    // messages can name it.
    path_.resize(folder.pathLength);
    const bool isRoot = stack.size() == 1;
    const bool finished = FinishFolder(&folder, isRoot);
    if (stopped_ || isRoot) {
      giveBack();
      return finished && !stopped_;
    }
    // A folder that could not be finished leaves its parent's index with
    // all it placed and marked taken back.
    const Checkpoint checkpoint = folder.checkpoint;
    openFolders_.erase(folder.source.RecordNumber());
    stack.pop_back();
    FolderFrame& parent = *stack.back();
    if (finished) {
      ++parent.cursor;
    } else {
      Rollback(checkpoint);
      parent.cursor = parent.items.erase(parent.cursor);
    }
    // The cursor has moved past one entry, by step or by erase, so one hinted entry fewer lies
    // ahead.
    if (parent.hinted > 0) --parent.hinted;
    path_.resize(parent.pathLength);
  }
  // Reached only after a stop. Folders still open are dropped without rollback, as the whole walk
  // is given up.
  giveBack();
  return false;
}

// Announces the reads of files the walk will soon reach. It changes nothing but the hint position,
// so an entry it skips is still copied normally.
void clNtfsDriveFoldersClone::HintAhead(FolderFrame* folder) {
  if (folder->hinted == 0) folder->hintEnd = folder->cursor;
  // Refilled half a window at a time, so that files lying near each other
  // go out as one hint.
  if (folder->hinted > kHintEntries / 2) return;
  const VolumeGeometry& s = S();
  const uint64_t size = s.fileRecordBytes;
  const uint64_t perCluster = s.clusterSize / s.bytesPerSector;
  const uint64_t perFile = std::max<uint64_t>(1, kHintBytesPerFile / s.clusterSize);
  hintRuns_.clear();
  while (folder->hinted < kHintEntries && folder->hintEnd != folder->items.end()) {
    const NtfsIndexItem& item = *folder->hintEnd;
    // Too short to hold a file reference. It is still counted, because `hinted` must equal the
    // distance from the cursor to hintEnd.
    if (item.length < 8) {
      ++folder->hintEnd;
      ++folder->hinted;
      continue;
    }
    // Only records already in memory: a hint must not cost a read of its
    // own. The walk loads the next records when it gets there.
    const uint64_t number = NtfsRecordNumber(GetLe64(item.entry));
    // hintEnd stays on this entry, so a later call tries it again once the window may have moved.
    if (number < mftWindowFirst_ || number - mftWindowFirst_ >= mftWindowCount_) break;
    ++folder->hintEnd;
    ++folder->hinted;
    const uint8_t* raw = mftWindow_.data() + (number - mftWindowFirst_) * size;
    // Works on a copy because the parser takes a writable record, and the bytes in the window have
    // to stay as they were read.
    hintRecord_.assign(raw, raw + size);
    for (const ClusterExtent& e : NtfsLeadingDataExtents(hintRecord_.data(), size_t(size), perFile))
      if (e.startCluster < sourceClusters_ && e.clusterCount <= sourceClusters_ - e.startCluster)
        hintRuns_.push_back(e);
  }
  // 64 KiB is 16 clusters of 4096 bytes; clusters larger than that still get a gap of one.
  const uint64_t gap = std::max<uint64_t>(1, kHintGapBytes / s.clusterSize);
  for (const ClusterExtent& e : MergeNearRuns(&hintRuns_, gap))
    process_->WillReadSource(ClusterToSector(s, e.startCluster), e.clusterCount * perCluster);
}

// The filter for one entry, without messages. `parentPath` must end in a backslash, which is cut
// off for the default exclusions, and an empty one is refused because cutting it would wrap the
// length.
bool clNtfsDriveFoldersClone::KeepPath(const std::u16string& parentPath, const std::u16string& name,
                                       uint32_t attributes, bool directory) {
  // A folder needs one more character for its own backslash: a parent of 32,760 and a name of 10
  // fit as a file but not as a folder.
  if (parentPath.empty() || parentPath.size() + name.size() + (directory ? 1 : 0) > kPathLimit) return false;
  const std::u16string_view parent(parentPath.data(), parentPath.size() - 1);
  // The directory bit comes from the parameter, so callers need not have it in `attributes`.
  const uint32_t windowsAttributes = (attributes & kWindowsAttributeBits) | (directory ? kFileAttributeDirectory : 0);
  if (isDefaultExcluded(parent, name, windowsAttributes)) return false;
  // Asked for every entry: the path is put together in a buffer that
  // keeps its room, and not at all when nothing is excluded.
  if (process_->ExclusionList.At(0).empty()) return true;
  filterPath_.assign(parentPath);
  filterPath_ += name;
  if (directory) filterPath_ += u'\\';
  return !IsExcludedPath(process_->ExclusionList, filterPath_);
}

// Tests the length before KeepPath does so that an overlong path is reported, not silently left
// out. In every case path_ ends up at the parent's length.
bool clNtfsDriveFoldersClone::Keep(size_t parentLength, const std::u16string& name, uint32_t attributes,
                                   bool directory) {
  path_.resize(parentLength);
  if (path_.size() + name.size() + (directory ? 1 : 0) > kPathLimit) {
    path_ += name;
    fileError(path_.c_str(), "Path too long");
    path_.resize(parentLength);
    return false;
  }
  return KeepPath(path_, name, attributes, directory);
}

// Decides whether a folder that the walk may not have reached yet will be in the clone. `known`
// stays false when a record on the way up cannot be read or does not fit its reference, and the
// return value then means nothing.
bool clNtfsDriveFoldersClone::FolderKept(uint64_t reference, std::u16string* path, bool* known) {
  // Up the parents until a folder whose fate is known; each one below it
  // is then decided by the filter, top down.
  std::vector<std::pair<uint64_t, std::u16string>> chain;
  uint64_t current = reference;
  std::u16string base;
  bool baseKept = true;
  *known = false;
  for (;;) {
    if (current == rootReference_) {
      base = rootPath_;
      break;
    }
    // Holds folders the walk has entered as well as those decided here, so a later name in the
    // same folder costs one lookup and no reads.
    const auto found = folderFates_.find(current);
    if (found != folderFates_.end()) {
      base = found->second.path;
      baseKept = found->second.kept;
      break;
    }
    // Also ends the climb when damaged parent references form a loop.
    if (chain.size() > kPathLimit / 2) return false;  // every level adds at least a name and a backslash
    FileRecordSet folder;
    // The full reference is compared, not just the record number: a record that was freed and
    // reused carries another sequence number and is not the folder meant.
    if (ReadFileRecords(*this, NtfsRecordNumber(current), &folder) != kOk || !folder.InUse() ||
        folder.reference != current || NtfsFileRecordsLoadAttributes(&folder) != kOk)
      return false;
    NtfsRecordHeader header;
    if (ParseNtfsRecordHeader(folder.base.data(), folder.RecordSize(), &header) != kOk ||
        (header.flags & kNtfsRecordDirectory) == 0)
      return false;
    NtfsFileName name;
    bool named = false;
    // Takes the first name that is not a pure DOS name, since the filter works on long paths.
    for (const NtfsAttributeRef& r : folder.attributes) {
      if (r.attribute.type != kNtfsAttrFileName || r.attribute.nonResident) continue;
      if (ParseNtfsFileName(NtfsResidentValue(folder.Record(r.position), r.attribute), r.attribute.valueLength,
                            &name) == kOk &&
          name.nameSpace != kNtfsNameDos) {
        named = true;
        break;
      }
    }
    if (!named) return false;
    chain.emplace_back(current, name.name);
    current = name.parentReference;
  }
  // The chain was gathered from the folder upwards, so it is read in reverse. Once one level is
  // dropped, all levels below it are dropped without asking the filter.
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    FolderFate fate;
    fate.kept = baseKept && KeepPath(base, level->second, 0, true);
    fate.path = base + level->second + u'\\';
    base = fate.path;
    baseKept = fate.kept;
    folderFates_[level->first] = std::move(fate);
  }
  *path = base;
  *known = true;
  return baseKept;
}

// Decides, before a file with several names is copied, which of them lead to places the clone
// leaves out. The result goes to namesToDrop_ for this copy and to droppedNames_ for entries met
// later.
void clNtfsDriveFoldersClone::PlanDroppedNames(const FileRecordSet& source, uint64_t folderReference,
                                               const std::u16string& keyName, const std::u16string& ownName) {
  namesToDrop_.clear();
  // A single name is always the one the entry came by: nothing to decide.
  int nameCount = 0;
  for (const NtfsAttributeRef& r : source.attributes)
    if (r.attribute.type == kNtfsAttrFileName && !r.attribute.nonResident) ++nameCount;
  if (nameCount < 2) return;
  struct Name {
    int position;
    uint16_t id;
    NtfsFileName value;
    bool drop;
  };
  std::vector<Name> names;
  for (const NtfsAttributeRef& r : source.attributes) {
    if (r.attribute.type != kNtfsAttrFileName || r.attribute.nonResident) continue;
    NtfsFileName f;
    if (ParseNtfsFileName(NtfsResidentValue(source.Record(r.position), r.attribute), r.attribute.valueLength, &f) ==
        kOk)
      names.push_back({r.position, r.attribute.id, std::move(f), false});
  }
  if (names.size() < 2) return;
  for (Name& n : names) {
    const NtfsFileName& f = n.value;
    if (f.nameSpace == kNtfsNameDos) continue;  // follows its long name below
    // The name that brought the walk here has already passed the filter.
    if (f.parentReference == folderReference && (f.name == keyName || f.name == ownName)) continue;
    std::u16string parentPath;
    bool known = false;
    const bool folderKept = FolderKept(f.parentReference, &parentPath, &known);
    // A name whose folders cannot be read stays as the source has it.
    if (known) n.drop = !folderKept || !KeepPath(parentPath, f.name, f.fileAttributes, false);
  }
  // A second pass, because a DOS name takes over the decision of a long name in the same folder,
  // and those must all be made first. Without such a long name it stays.
  for (Name& n : names) {
    if (n.value.nameSpace != kNtfsNameDos) continue;
    bool longNameDropped = false;
    for (const Name& other : names)
      if (other.value.nameSpace != kNtfsNameDos && other.value.parentReference == n.value.parentReference)
        longNameDropped = other.drop;
    n.drop = longNameDropped;
  }
  for (const Name& n : names) {
    if (!n.drop) continue;
    namesToDrop_.emplace_back(n.position, n.id);
    // Kept beyond this file: when the walk meets the dropped name in its own folder, NameDropped
    // makes that entry go too, so no index points to a name the record lacks.
    droppedNames_[source.RecordNumber()].emplace_back(n.value.parentReference, n.value.name);
  }
}

bool clNtfsDriveFoldersClone::NameDropped(uint64_t recordNumber, uint64_t parentReference,
                                          const std::u16string& name) const {
  const auto found = droppedNames_.find(recordNumber);
  if (found == droppedNames_.end()) return false;
  for (const auto& [parent, dropped] : found->second)
    if (parent == parentReference && dropped == name) return true;
  return false;
}

// Runs from cheap checks to costly ones: the entry's own key, the marks, the record itself, the
// filter, and only then the copy. For Reject and Stay path_ goes back to the parent or was not
// changed; for Descend it holds the child's path.
clNtfsDriveFoldersClone::EntryOutcome clNtfsDriveFoldersClone::CloneIndexDirItem(
    FolderFrame* folder, NtfsIndexItem* item, std::unique_ptr<FolderFrame>* opened) {
  const uint8_t* entry = item->entry;
  const uint16_t keyLength = GetLe16(entry + 10);
  if (keyLength > item->length - kNtfsIndexEntryHeaderSize) return EntryOutcome::Reject;
  const uint8_t* keyBytes = entry + kNtfsIndexEntryHeaderSize;
  NtfsFileName key;
  if (ParseNtfsFileName(keyBytes, keyLength, &key) != kOk) {
    RaiseFileSystemProblem();
    return EntryOutcome::Reject;
  }
  // An entry whose key names another parent does not belong in this index.
  if (key.parentReference != folder->source.reference) return EntryOutcome::Reject;
  const uint64_t reference = GetLe64(entry);
  const uint64_t number = NtfsRecordNumber(reference);
  // The root lists itself as "."; any other folder that lists itself or a
  // folder above it would make the clone's tree endless.
  if (number == folder->source.RecordNumber() && number == NtfsRecordNumber(rootReference_)) return EntryOutcome::Stay;
  // Has to come before the test for marked records: an open folder's records are marked already,
  // and the entry would otherwise stay as if it were a second name.
  if (openFolders_.count(number) != 0) {
    RaiseFileSystemProblem();
    path_.resize(folder->pathLength);
    path_ += key.name;
    fileError(path_.c_str(), "NTFS CloneIndexDirItem - folder listed inside itself, left out");
    path_.resize(folder->pathLength);
    return EntryOutcome::Reject;
  }
  // A second name of a file already copied stays, unless the copy left it out.
  if (RecordMarked(number))
    return NameDropped(number, key.parentReference, key.name) ? EntryOutcome::Reject : EntryOutcome::Stay;
  const bool directory = (key.fileAttributes & kNtfsFileNameIndexPresent) != 0;
  // Their indexes are filtered by which files were copied, which is known only after the walk.
  // Here the reference is noted for CloneViewIndex and the record marked.
  if (folder->source.RecordNumber() == kExtendRecord && !directory &&
      (key.name == u"$ObjId" || key.name == u"$Reparse")) {
    (key.name == u"$ObjId" ? objIdReference_ : reparseReference_) = reference;
    MarkRecord(number);
    return EntryOutcome::Stay;
  }

  const size_t parentLength = folder->pathLength;
  FileRecordSet source;
  ErrorCode read = kOk;
  {
    const clReadWhat what(process_, path_.substr(0, parentLength) + key.name);
    read = ReadFileRecords(*this, number, &source);
  }
  if (read != kOk) {
    path_.resize(parentLength);
    path_ += key.name;
    fileError(path_.c_str(), "NTFS CloneIndexDirItem - ReadFileRecords fail");
    path_.resize(parentLength);
    return EntryOutcome::Reject;
  }
  // An index entry can outlive its file. The record must be in use and hold the very name the key
  // gives, or the entry is left out.
  if (!source.InUse() || NtfsFileRecordsLoadAttributes(&source) != kOk ||
      !HasNtfsFileNameForKey(source, keyBytes, keyLength))
    return EntryOutcome::Reject;
  NtfsFileName own;
  // Binds to one of two local objects without a copy, so `own` and `key` must both live as long as
  // `name` is used.
  const std::u16string& name =
      FindNtfsFileNameForParent(source, folder->source.reference, &own) ? own.name : key.name;
  if (!Keep(parentLength, name, key.fileAttributes, directory)) return EntryOutcome::Reject;
  path_.resize(parentLength);
  path_ += name;

  // Taken before anything is marked, so that a rollback to it undoes this entry completely.
  const Checkpoint checkpoint = Mark();
  FileRecordSet target;
  if (CreateTargetFileRecords(source, TargetMft(), &target) != kOk) {
    DiscardUnmarked(source);
    fileError(path_.c_str(), "NTFS CloneIndexDirItem - CreateTargetFileRecords fail");
    path_.resize(parentLength);
    return EntryOutcome::Reject;
  }
  for (int p = kNtfsBasePosition; p < target.RecordCount() - 1; ++p)
    MarkRecord(NtfsRecordNumber(target.ReferenceAt(p)));
  SetDisplayPath(path_);

  if (directory) {
    path_ += u'\\';
    // Lets FolderKept answer for this folder without climbing to the root.
    folderFates_[source.reference] = FolderFate{true, path_};
    FolderFrame* child = nullptr;
    try {
      // `source` and `target` are moved into the frame only after this succeeds, and a failed
      // allocation costs this one folder, not the clone.
      opened->reset(child = new FolderFrame());
    } catch (const std::bad_alloc&) {
      fileError(path_.c_str(), "NTFS CloneFolder - allocate create para fail");
      Rollback(checkpoint);
      path_.resize(parentLength);
      return EntryOutcome::Reject;
    }
    child->source = std::move(source);
    child->target = std::move(target);
    child->pathLength = path_.size();
    child->checkpoint = checkpoint;
    if (!OpenFolder(child)) {
      Rollback(checkpoint);
      path_.resize(parentLength);
      return EntryOutcome::Reject;
    }
    // Entered only after a successful open, because CloneTree takes it out when the frame is
    // popped and a folder that failed to open never gets a frame on the stack.
    openFolders_.insert(number);
    return EntryOutcome::Descend;
  }
  PlanDroppedNames(source, folder->source.reference, key.name, name);
  bool copied = false;
  {
    const clReadWhat what(process_, path_);
    copied = CloneFile(source, &target, MutableEntry(folder, *item));
  }
  // The plan applies to one file only and must not reach the next copy.
  namesToDrop_.clear();
  if (!copied && !stopped_) Rollback(checkpoint);
  path_.resize(parentLength);
  return copied ? EntryOutcome::Stay : EntryOutcome::Reject;
}

bool clNtfsDriveFoldersClone::CloneFile(const FileRecordSet& source, FileRecordSet* target, uint8_t* entry) {
  const bool modify = process_->SelectFileModifier(path_) && process_->fileModifier != nullptr;
  ModifiedSizes modified;
  ErrorCode e = CloneIndexFileRecords(source, target, modify ? Handler::ModifyData : Handler::Normal, u"", nullptr,
                                      &modified);
  // Cleared whether or not the copy worked, so that this file's modifier cannot act on the next
  // one.
  process_->fileModifier = nullptr;
  if (e == kOk && modified.changed) {
    // Listings read the sizes from the names: they follow the new content.
    for (int p = kNtfsBasePosition; p < target->RecordCount() - 1; ++p) {
      uint8_t* record = target->Record(p);
      NtfsRecordHeader header;
      if (ParseNtfsRecordHeader(record, target->RecordSize(), &header) != kOk) continue;
      NtfsAttributeWalker walk(record, target->RecordSize(), header);
      NtfsAttribute a;
      while (walk.Next(&a)) {
        if (a.type != kNtfsAttrFileName || a.nonResident || a.valueLength < kNtfsFileNameHeaderSize) continue;
        PutLe64(record + a.offset + a.valueOffset + 40, modified.allocatedSize);
        PutLe64(record + a.offset + a.valueOffset + 48, modified.dataSize);
      }
    }
    // The key in the folder's index repeats the name attribute's layout. It is changed in the
    // loaded index, which FinishFolder later builds from.
    if (entry != nullptr) {
      PutLe64(entry + kNtfsIndexEntryHeaderSize + 40, modified.allocatedSize);
      PutLe64(entry + kNtfsIndexEntryHeaderSize + 48, modified.dataSize);
    }
  }
  if (e == kOk && !namesToDrop_.empty()) {
    uint8_t* base = target->base.data();
    const uint16_t links = GetLe16(base + 18);
    // Three links with two names dropped leave 1; the check keeps a count that was too low from
    // wrapping round.
    PutLe16(base + 18, uint16_t(links > namesToDrop_.size() ? links - namesToDrop_.size() : 0));
  }
  if (e == kOk) e = NormalizeSegmentSizes(target, T().clusterSize);
  if (e != kOk) {
    if (IsCancelled()) stopped_ = true;
    if (!stopped_) fileErrorCode(path_.c_str(), "NTFS Clone File fail", e);
    return false;
  }
  if ((e = FinalTargetFileRecords(*target)) != kOk) {
    if (!stopped_) fileErrorCode(path_.c_str(), "NTFS Clone File - FinalTargetFileRecords fail", e);
    return false;
  }
  return true;
}

// Needs a finished CloneTree, which supplies both the record's reference and the marks the filter
// asks for. The steps are those of a folder, but with no descent.
bool clNtfsDriveFoldersClone::CloneViewIndex(NtfsViewIndex kind) {
  const bool objId = kind == NtfsViewIndex::ObjectId;
  const char* prefix = objId ? "NTFS Clone ObjId - " : "NTFS Clone Reparse - ";
  const std::u16string_view name = objId ? u"$O" : u"$R";
  const uint64_t number = NtfsRecordNumber(objId ? objIdReference_ : reparseReference_);
  auto fail = [&](const char* what) {
    error("%s%s", prefix, what);
    return false;
  };
  FileRecordSet source;
  if (ReadFileRecords(*this, number, &source) != kOk || !source.InUse() ||
      NtfsFileRecordsLoadAttributes(&source) != kOk)
    return fail("ReadFileRecords fail");
  NtfsIndexData index;
  if (ReadIndexData(*this, source, name, S().indexRecordBytes, &index) != kOk) return fail("ReadIndexData fail");
  uint32_t capacity = 0;
  if (NtfsIndexRootEntriesSize(index.rootValue.data(), index.rootValue.size(), &capacity) != kOk)
    return fail("allocate para fail");
  IndexBuilder builder;
  if (IndexCreateInit(&builder, T().indexRecordBytes, T().clusterSize, capacity, index.firstLsn) != kOk)
    return fail(objId ? "para init fail" : "IndexCreateInit fail");
  NtfsIndexItemList items;
  if (IndexDataToItemList(index, &items) != kOk) return fail("IndexDataToItemList fail");
  // Entries of files the clone left out go here, so the rebuilt index does not refer to records
  // that were not copied.
  FilterNtfsViewIndex(kind, &items, [&](uint64_t record) { return RecordMarked(record); });
  if (IndexCreate(&builder, items) != kOk) return fail("IndexCreate fail");
  FileRecordSet target;
  if (CreateTargetFileRecords(source, TargetMft(), &target) != kOk) return fail("CreateTargetFileRecords fail");
  if (CloneIndexFileRecords(source, &target, Handler::Normal, name, &builder, nullptr) != kOk ||
      NormalizeSegmentSizes(&target, T().clusterSize) != kOk)
    return stopped_ ? false : fail("CloneIndexFileRecords fail");
  // After a stop the function still returns false, but without logging an error.
  if (FinalTargetFileRecords(target) != kOk) return stopped_ ? false : fail("FinalTargetFileRecords fail");
  return true;
}

}  // namespace d2
