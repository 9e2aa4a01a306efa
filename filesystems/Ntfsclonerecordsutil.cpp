// The NTFS clone, record level: the attribute handlers, the packed copy of
// non-resident segments, rewritten and replaced content, and the record
// copy with its index and attribute-list rules.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfscloneutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// Any non-zero value in the low byte of the attribute flags counts as compressed; the tests below
// do not tell one compression unit from another.
constexpr uint16_t kAttrCompressedMask = 0x00FF;
constexpr uint16_t kAttrEncrypted = 0x4000;
constexpr uint16_t kAttrSparse = 0x8000;
// Sparse and compressed attributes carry their real allocation at 64.
constexpr size_t kCompressedSizeOffset = 64;
// One byte short of 1 GiB. ModifyFileData holds a whole stream in memory and compares in clusters:
// with 4096-byte clusters the division gives 262143, so a stream of 262144 clusters is refused.
constexpr uint64_t kMaxModifiedBytes = 0x3FFFFFFF;

// Rounds up without adding first, so a value near the top of the range cannot wrap: 8192 by 4096
// gives 2, 8193 gives 3, and 0 stays 0. The divisor must not be zero.
uint64_t CeilDiv(uint64_t value, uint64_t by) { return value / by + (value % by != 0 ? 1 : 0); }

bool Unnamed(const NtfsAttribute& a) { return a.nameLength == 0; }

// After a single-run rebuild every cluster is real.
void SetCompressedSizeToAllocated(uint8_t* record, size_t size, size_t offset) {
  // The header is parsed again because the rebuild just before the call has changed the record;
  // allocatedSize here is the new one, not the source's.
  NtfsAttribute a;
  if (ParseNtfsAttribute(record, size, offset, &a) != kOk || !a.nonResident) return;
  // The field takes bytes 64 to 71, so it exists only when the run list starts at 72 or later.
  // Without this test the write could land in the name or in the runs of a plain attribute.
  if ((a.flags & (kAttrCompressedMask | kAttrSparse)) != 0 && a.runListOffset >= kCompressedSizeOffset + 8)
    PutLe64(record + offset + kCompressedSizeOffset, a.allocatedSize);
}

// Logs and hands the same code back, so that a failing path can do both in one return statement.
ErrorCode Fail(const char* text, ErrorCode code) {
  errorCode(text, code);
  return code;
}

}  // namespace

// --- Content -----------------------------------------------------------------------

ErrorCode clNtfsDriveFoldersClone::CopyNonResidentAttribute(NtfsAttributeCopy& copy) {
  // Tells the two kinds of failure apart at the end: once the placer has been called it writes its
  // own error line, so the closing line is logged only when the segment failed before that.
  bool loaded = false;
  // Handed to NtfsCopyNonResidentSegment, which supplies the source clusters in `from` and gets
  // the target clusters in `to`. The order matters: check the source, lay out the target, check
  // the room, copy, and only then claim the clusters.
  const NtfsClusterPlacer place = [&](const ClusterList& from, ClusterList* to) -> ErrorCode {
    loaded = true;
    if (!NtfsExtentsInsideVolume(from, sourceClusters_)) {
      error("NTFS CopyNonResidentAttribute - Load ClusterList fail");
      RaiseFileSystemProblem();
      return kErrorInvalidData;
    }
    // Counts the clusters the packed copy really takes, from NextTargetCluster on; the room check,
    // the bitmap and the cursor all go by it, not by the length of the source list.
    uint64_t real = 0;
    try {
      CompactNtfsClusterList(from, process_->NextTargetCluster, to, &real);
    } catch (const std::bad_alloc&) {
      return Fail("NTFS CopyNonResidentAttribute - allocate TargetClusterList fail", kErrorOutOfMemory);
    }
    const uint64_t next = process_->NextTargetCluster;
    // Testing next first keeps the subtraction from wrapping. With 1000 clusters planned and next
    // at 990, ten more still fit and eleven are refused.
    if (next > plan_.clusters || real > plan_.clusters - next) {
      NoRoom();
      return kErrorDiskFull;
    }
    ErrorCode e = kOk;
    if (skipBootSector_) {
      // $Boot's first sector is the boot sector, written last.
      const VolumeGeometry& s = S();
      const uint64_t perCluster = s.clusterSize / s.bytesPerSector;
      const uint64_t total = from.clusterCount * perCluster;
      // Starts at sector 1, so sector 0 is left for WriteBootSectors. Both lists are addressed by
      // the same sector position in the stream; a stream of 16 sectors has sectors 1 to 15 copied
      // here.
      for (uint64_t p = 1; p < total && e == kOk;) {
        const SectorRun a = RunAtSector(from, s.clusterSize, s.bytesPerSector, p);
        const SectorRun b = RunAtSector(*to, T().clusterSize, T().bytesPerSector, p);
        // A zero length would keep p where it is and loop forever, and a sparse run has no sector
        // to read from or write to.
        if (a.length == 0 || b.length == 0 || a.sparse || b.sparse) {
          e = kErrorInconsistent;
          break;
        }
        // A piece ends where the first of the two runs ends, or at the end of the stream, since
        // the source may be fragmented where the target is not.
        const uint64_t n = std::min({a.length, b.length, total - p});
        e = process_->DriveCopySectors(a.startSector, b.startSector, n);
        p += n;
      }
    } else {
      e = process_->CopyClusterList(from, *to);
    }
    if (e != kOk) {
      // A cancel is passed up without an error line, because it is the user's wish and not a
      // failure.
      if (e != kErrorCancelled) errorCode("NTFS CopyNonResidentAttribute - Copy ClusterList fail", e);
      return e;
    }
    // Bits and cursor change only after the copy has succeeded, so a failed segment leaves no
    // claimed clusters behind.
    NtfsSetBits(&volumeBitmap_, next, real);
    process_->NextTargetCluster = next + real;
    return kOk;
  };
  const ErrorCode e = NtfsCopyNonResidentSegment(copy, place);
  if (e != kOk && !loaded) errorCode("NTFS CopyNonResidentAttribute - Load ClusterList fail", e);
  return e;
}

// Rewrites the attribute as one run without writing its content. A start that is already set is
// kept, which lets PlaceMft and PlaceMirror reserve the run beforehand; otherwise the clusters are
// taken here and remembered in *start for the final writes.
ErrorCode clNtfsDriveFoldersClone::PlaceSingleRun(NtfsAttributeCopy& copy, uint64_t clusters, uint64_t dataSize,
                                                  uint64_t* start) {
  if (*start == kNtfsUnplaced && !Take(clusters, start)) return kErrorDiskFull;
  return NtfsRebuildSingleRun(copy.target, copy.targetSize, copy.offset, T().clusterSize, *start, dataSize);
}

// Gives the attribute new content in freshly taken clusters. The buffer is padded with zeros to
// whole clusters: 5000 bytes with 4096-byte clusters take 2 clusters, and the last 3192 bytes are
// zero. The attribute still records the length of 5000.
ErrorCode clNtfsDriveFoldersClone::NtfsCloneAttrNonResidentReplace(NtfsAttributeCopy& copy, const uint8_t* data,
                                                                   uint64_t length) {
  const uint64_t cluster = T().clusterSize;
  const uint64_t clusters = CeilDiv(length, cluster);
  std::vector<uint8_t> padded;
  try {
    padded.assign(size_t(clusters * cluster), 0);
  } catch (const std::bad_alloc&) {
    return Fail("NtfsCloneAttrNonResidentReplace - WriteClusters fail", kErrorOutOfMemory);
  }
  // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length != 0) std::memcpy(padded.data(), data, size_t(length));
  uint64_t start = 0;
  if (!Take(clusters, &start)) return kErrorDiskFull;
  if (const ErrorCode e = NtfsRebuildSingleRun(copy.target, copy.targetSize, copy.offset, uint32_t(cluster), start,
                                               length);
      e != kOk)
    return e;
  SetCompressedSizeToAllocated(copy.target, copy.targetSize, copy.offset);
  // Empty content takes no cluster; the attribute has been rebuilt with size 0 and there is
  // nothing to write.
  if (clusters == 0) return kOk;
  if (const ErrorCode e = WriteTargetClusters(padded.data(), start, clusters); e != kOk)
    return Fail("NtfsCloneAttrNonResidentReplace - WriteClusters fail", e);
  return kOk;
}

// Loads the whole stream, lets the modifier change it in memory and writes the result as a single
// run. Expects the stream's first segment in `copy`, because NTFS keeps the valid sizes there and
// HandleAttribute calls it for first VCN 0 only.
ErrorCode clNtfsDriveFoldersClone::ModifyFileData(const FileRecordSet& source, NtfsAttributeCopy& copy,
                                                  ModifiedSizes* modified) {
  // The whole stream, across its segments: a modifier works on the file.
  ClusterList list;
  if (LoadAttributeClusterList(source, kNtfsAttrData, u"", S().clusterSize, &list) != kOk ||
      !NtfsExtentsInsideVolume(list, sourceClusters_)) {
    error("NTFS NonResidentAttributeLoadData - CLoad ClusterList fail");
    error("NTFS ModifyFileData - LoadClusterListData fail");
    RaiseFileSystemProblem();
    return kErrorInvalidData;
  }
  // Checked before loading, so a damaged or huge run list cannot ask for an enormous buffer.
  if (list.clusterCount > kMaxModifiedBytes / S().clusterSize) {
    error("NTFS NonResidentAttributeLoadData - allocate buffer fail");
    error("NTFS ModifyFileData - LoadClusterListData fail");
    return kErrorOutOfMemory;
  }
  uint64_t length = 0;
  ErrorCode e = kOk;
  std::vector<uint8_t> data = process_->LoadClusterListData(list, &length, &e);
  if (e != kOk) {
    error("NTFS NonResidentAttributeLoadData - read fail");
    error("NTFS ModifyFileData - LoadClusterListData fail");
    return e;
  }
  const NtfsAttribute& a = copy.source;
  // NTFS reads bytes past the initialized size as zeros whatever the clusters hold. The modifier
  // must see what a reader of the file would, so stale cluster content is cleared first.
  if (a.initializedSize < data.size()) std::fill(data.begin() + size_t(a.initializedSize), data.end(), uint8_t(0));
  // Cuts the slack of the last cluster off. The minimum keeps the resize from growing the buffer
  // when the recorded length is larger than what was loaded.
  data.resize(size_t(std::min<uint64_t>(length, data.size())));
  // The modifier may change the size of the data, so the new length and the cluster count are
  // taken after this call. Its return value is not looked at; the stream is written again either
  // way.
  if (process_->fileModifier != nullptr) process_->fileModifier(process_, data);
  process_->fileModifier = nullptr;

  const uint64_t cluster = T().clusterSize;
  const uint64_t newLength = data.size();
  const uint64_t clusters = CeilDiv(newLength, cluster);
  uint64_t start = 0;
  if (!Take(clusters, &start)) return kErrorDiskFull;
  if (const ErrorCode r = NtfsRebuildSingleRun(copy.target, copy.targetSize, copy.offset, uint32_t(cluster), start,
                                               newLength);
      r != kOk)
    return r;
  SetCompressedSizeToAllocated(copy.target, copy.targetSize, copy.offset);
  if (clusters != 0) {
    try {
      // Back to whole clusters with zeros, after newLength has been fixed: 10000 bytes become 3
      // clusters or 12288 bytes on disk, while the attribute keeps 10000 as its data size.
      data.resize(size_t(clusters * cluster), 0);
    } catch (const std::bad_alloc&) {
      return Fail("NTFS ModifyFileData - WriteClusters fail", kErrorOutOfMemory);
    }
    if (const ErrorCode r = WriteTargetClusters(data.data(), start, clusters); r != kOk)
      return Fail("NTFS ModifyFileData - WriteClusters fail", r);
  }
  // Lets a caller that passes a ModifiedSizes learn the new sizes, for copies of them kept
  // elsewhere. CopyRootFile and CopyReserveFiles pass null.
  if (modified != nullptr) {
    modified->changed = true;
    modified->dataSize = newLength;
    modified->allocatedSize = clusters * cluster;
  }
  return kOk;
}

// --- Handlers ------------------------------------------------------------------------

ErrorCode clNtfsDriveFoldersClone::HandleAttribute(Handler handler, const FileRecordSet& source,
                                                   NtfsAttributeCopy& copy, ModifiedSizes* modified) {
  // The switch picks out the attributes that a metafile needs changed. A break leads to the
  // default treatment at the end: non-resident content is copied packed, an index root is adapted,
  // and other resident attributes stay as the record copy put them.
  const NtfsAttribute& a = copy.source;
  const uint64_t cluster = T().clusterSize;
  // Streams the volume lays out itself; their later segments go, since the
  // first one becomes a single run over the whole stream.
  auto single = [&](uint64_t clusters, uint64_t dataSize, uint64_t* start) -> ErrorCode {
    // Setting copy.drop asks the record copy to leave this attribute out. CloneIndexFileRecords
    // notes the drop, since an attribute list naming the segment would no longer hold.
    if (a.firstVcn != 0) {
      copy.drop = true;
      return kOk;
    }
    return PlaceSingleRun(copy, clusters, dataSize, start);
  };
  switch (handler) {
    case Handler::Normal:
      break;
    case Handler::ModifyData:
      // Compressed or encrypted clusters do not hold the plain bytes a modifier works on, so such
      // a stream is copied as it is stored.
      if (a.nonResident && a.type == kNtfsAttrData && Unnamed(a) && process_->fileModifier != nullptr &&
          (a.flags & (kAttrCompressedMask | kAttrEncrypted)) == 0) {
        if (a.firstVcn != 0) {
          copy.drop = true;
          return kOk;
        }
        return ModifyFileData(source, copy, modified);
      }
      if (a.nonResident) return CopyNonResidentAttribute(copy);
      return kOk;
    case Handler::Bitmap:
      // Only the run is laid out here, with the size the target volume needs. The bits still
      // change with each cluster taken, so WriteTragetBuffer writes them at the end.
      if (a.nonResident && a.type == kNtfsAttrData && Unnamed(a))
        return single(plan_.bitmapClusters, plan_.bitmapBytes, &bitmapStart_);
      // The file name attribute repeats the file's sizes, allocated at 40 and data at 48. They are
      // brought in line with the target's bitmap, whose size follows the target volume.
      if (!a.nonResident && a.type == kNtfsAttrFileName && a.valueLength >= kNtfsFileNameHeaderSize) {
        uint8_t* value = copy.target + copy.offset + a.valueOffset;
        PutLe64(value + 40, plan_.bitmapClusters * cluster);
        PutLe64(value + 48, plan_.bitmapBytes);
        return kOk;
      }
      break;
    case Handler::Mft:
      if (a.nonResident && a.type == kNtfsAttrData && Unnamed(a)) {
        // PlaceMft has to run before `single`: it also sets up the tracking of written records
        // when no MFT image is held, which PlaceSingleRun would not do.
        if (a.firstVcn == 0 && !PlaceMft()) return kErrorDiskFull;
        return single(plan_.mftClusters, plan_.mftClusters * cluster, &mftStart_);
      }
      if (a.nonResident && a.type == kNtfsAttrBitmap && Unnamed(a))
        return single(plan_.mftBitmapClusters, plan_.mftBitmapBytes, &mftBitmapStart_);
      break;
    case Handler::MftMirror:
      if (a.nonResident && a.type == kNtfsAttrData && Unnamed(a)) {
        // As with the MFT, PlaceMirror comes first, because without an image it also fills the
        // mirror with empty records.
        if (a.firstVcn == 0 && !PlaceMirror()) return kErrorDiskFull;
        return single(plan_.mirrorClusters, plan_.mirrorClusters * cluster, &mirrorStart_);
      }
      break;
    case Handler::Volume:
      if (!a.nonResident && a.type == kNtfsAttrVolumeInformation && a.valueLength >= kNtfsVolumeInformationSize) {
        // The dirty and upgrade flags: the target has never been mounted.
        PutLe16(copy.target + copy.offset + a.valueOffset + kNtfsVolumeFlagsOffset, 0);
        return kOk;
      }
      break;
    case Handler::Bad:
      if (a.nonResident && a.type == kNtfsAttrData && NtfsAttributeNameIs(copy.sourceRecord, a, u"$Bad")) {
        if (a.firstVcn != 0) {
          copy.drop = true;
          return kOk;
        }
        // One sparse run over the whole target volume, so no bad cluster is carried over from the
        // source. For 1000 clusters of 4096 bytes the data size is 4096000 and no cluster is
        // taken.
        return NtfsRebuildSingleRun(copy.target, copy.targetSize, copy.offset, uint32_t(cluster), kSparseStart,
                                    plan_.clusters * cluster);
      }
      break;
  }
  if (a.nonResident) return CopyNonResidentAttribute(copy);
  // An index root records the size of its index blocks, in bytes and in VCNs. The second depends
  // on the cluster size, so both are set from the target geometry.
  if (a.type == kNtfsAttrIndexRoot)
    return NtfsSetIndexRootFormat(copy.target, copy.targetSize, copy.offset, T().indexRecordBytes,
                                  NtfsIndexBlockVcns(T().indexRecordBytes, T().clusterSize));
  return kOk;
}

// --- Records ---------------------------------------------------------------------------

ErrorCode clNtfsDriveFoldersClone::CloneIndexFileRecords(const FileRecordSet& source, FileRecordSet* target,
                                                         Handler handler, std::u16string_view indexName,
                                                         const IndexBuilder* builder, ModifiedSizes* modified) {
  // Both sets are walked by the same position below, so they must hold the same number of records.
  if (!source.InUse() || target->RecordCount() != source.RecordCount()) return kErrorInvalidData;
  bool hasList = false;
  size_t listOffset = 0;
  bool dropped = false;
  bool allocationWritten = false;
  // Without a builder and an index name the index attributes go through HandleAttribute like the
  // others.
  const bool rebuilt = builder != nullptr && !indexName.empty();
  // The base record first, then the extension records in list order: the
  // segments of a stream then follow each other on the target.
  for (int position = kNtfsBasePosition; position < source.RecordCount() - 1; ++position) {
    // Marked before anything is copied, so that Rollback finds the record even when the copy fails
    // halfway.
    MarkRecord(NtfsRecordNumber(target->ReferenceAt(position)));
    const NtfsAttributeHandler each = [&](NtfsAttributeCopy& copy) -> ErrorCode {
      const NtfsAttribute& a = copy.source;
      if (a.type == kNtfsAttrAttributeList && position == kNtfsBasePosition) {
        // Put back at this place once it is known whether it still holds.
        hasList = true;
        // The offset stays good while later attributes change size: attributes are sorted by type,
        // and only the standard information sorts before the list. The return comes before
        // `dropped` is set, so taking out the list alone does not force a new one.
        listOffset = copy.offset;
        copy.drop = true;
        return kOk;
      }
      // Attribute ids are unique within one record only, so a name to drop is found by record
      // position and id together.
      if (a.type == kNtfsAttrFileName &&
          std::find(namesToDrop_.begin(), namesToDrop_.end(), std::make_pair(position, a.id)) != namesToDrop_.end()) {
        copy.drop = true;
        dropped = true;
        return kOk;
      }
      ErrorCode e = kOk;
      if (rebuilt && NtfsAttributeNameIs(copy.sourceRecord, a, indexName) &&
          (a.type == kNtfsAttrIndexRoot || a.type == kNtfsAttrIndexAllocation || a.type == kNtfsAttrBitmap)) {
        // With no blocks the whole index sits in the root, and the index allocation and bitmap of
        // that name are dropped.
        const bool blocks = builder->blockCount != 0;
        if (a.type == kNtfsAttrIndexRoot) {
          if (a.nonResident) return kErrorInvalidData;
          e = NtfsReplaceIndexRoot(copy.target, copy.targetSize, copy.offset, *builder);
          if (e != kOk) error("NTFS FoldersClone IndexRoot - Get IndexRoot Entries fail");
        } else if (a.type == kNtfsAttrIndexAllocation) {
          // The first segment takes the blocks of the whole index as a single run; further
          // segments of the old allocation are dropped.
          if (blocks && a.nonResident && a.firstVcn == 0) {
            e = NtfsCloneAttrNonResidentReplace(copy, builder->blocks.data(),
                                                builder->blockCount * builder->blockSize);
            if (e != kOk && !stopped_) error("NTFS FoldersClone IndexAlloc - WriteClusters fail");
            allocationWritten = e == kOk;
          } else {
            copy.drop = true;
          }
        } else if (blocks && !a.nonResident) {
          const std::vector<uint8_t> bits = NtfsIndexBitmap(builder->blockCount);
          e = NtfsReplaceResidentValue(copy.target, copy.targetSize, copy.offset, bits.data(), uint32_t(bits.size()));
        } else if (blocks && a.firstVcn == 0) {
          std::vector<uint8_t> bits;
          try {
            bits = NtfsIndexBitmap(builder->blockCount);
          } catch (const std::bad_alloc&) {
            error("NTFS FoldersClone IndexBitmap - Allocate buffer fail");
            return kErrorOutOfMemory;
          }
          e = NtfsCloneAttrNonResidentReplace(copy, bits.data(), bits.size());
          if (e != kOk && !stopped_) error("NTFS FoldersClone IndexBitmap - WriteClusters fail");
        } else {
          copy.drop = true;
        }
      } else {
        e = HandleAttribute(handler, source, copy, modified);
        if (e != kOk && rebuilt && !stopped_ && e != kErrorCancelled)
          error("NTFS FoldersClone - CopyNonResidentAttribute fail");
      }
      // Collects drops from HandleAttribute as well as from the index branches; they decide at the
      // end whether the old attribute list can stay.
      if (copy.drop) dropped = true;
      return e;
    };
    const ErrorCode e = NtfsCopyFileRecord(source.Record(position), source.RecordSize(), target->Record(position),
                                           target->RecordSize(), each);
    if (e != kOk) {
      if (rebuilt && !stopped_) {
        if (position == kNtfsBasePosition)
          error("Ntfs Clone Base IndexFileRecord fail");
        else
          error("Ntfs Clone Ext IndexFileRecord[%i] fail, Error(%i)", position, int(e));
      }
      return e;
    }
  }
  // Happens when the source had no usable index allocation attribute to carry the builder's
  // blocks, for instance because its index fitted in the root.
  if (rebuilt && builder->blockCount != 0 && !allocationWritten) {
    // Blocks that no attribute points at would leave the folder unreadable.
    error("NTFS FoldersClone IndexAlloc - WriteClusters fail");
    RaiseFileSystemProblem();
    return kErrorInvalidData;
  }
  // Last, because only after the final record is it known whether a segment was dropped or not.
  if (hasList) return NtfsFoldersCloneMakeAttrList(source, target, listOffset, dropped);
  return kOk;
}

ErrorCode clNtfsDriveFoldersClone::NtfsFoldersCloneMakeAttrList(const FileRecordSet& source, FileRecordSet* target,
                                                                size_t listOffset, bool dropped) {
  // With nothing dropped the same attributes sit in the same records, so the source's list still
  // describes them.
  if (!dropped) return NtfsCloneAddOldAttrList(source, target, listOffset);
  const ErrorCode e = NtfsCloneAddNewAttrList(source, target, listOffset);
  // Once stopped_ is set the clone is ending, so the old list is not tried as a second choice.
  if (e == kOk || stopped_) return e;
  warning("NtfsFoldersCloneMakeAttrList - NtfsCloneAddNewAttrList fail");
  return NtfsCloneAddOldAttrList(source, target, listOffset);
}

// The source base record's attribute list, copied as it is into the target
// base record at `listOffset`; `failText` is the caller's error line.
ErrorCode clNtfsDriveFoldersClone::InsertSourceAttrList(const FileRecordSet& source, FileRecordSet* target,
                                                        size_t listOffset, const char* failText, NtfsAttribute* list) {
  // `list` is filled from the source record and keeps describing it after the insertion. The
  // callers use it as copy.source, where the runs still name source clusters.
  NtfsRecordHeader header;
  if (ParseNtfsRecordHeader(source.base.data(), source.RecordSize(), &header) != kOk ||
      FindNtfsAttribute(source.base.data(), source.RecordSize(), header, kNtfsAttrAttributeList, u"", list) != kOk) {
    error("%s", failText);
    return kErrorInvalidData;
  }
  if (const ErrorCode e = NtfsInsertAttribute(target->base.data(), target->RecordSize(), listOffset,
                                              source.base.data() + list->offset, list->length);
      e != kOk) {
    error("%s", failText);
    return e;
  }
  return kOk;
}

ErrorCode clNtfsDriveFoldersClone::NtfsCloneAddOldAttrList(const FileRecordSet& source, FileRecordSet* target,
                                                           size_t listOffset) {
  NtfsAttribute a;
  if (const ErrorCode e =
          InsertSourceAttrList(source, target, listOffset, "NtfsCloneAddOldAttrList - AllocBuffer fail", &a);
      e != kOk)
    return e;
  uint8_t* base = target->base.data();
  // A resident list carries its value inside the attribute, so the insertion was the whole copy. A
  // non-resident one still names source clusters and has them copied below.
  if (!a.nonResident) return kOk;
  NtfsAttributeCopy copy;
  copy.sourceRecord = source.base.data();
  copy.source = a;
  copy.target = base;
  copy.targetSize = target->RecordSize();
  copy.offset = listOffset;
  if (const ErrorCode e = CopyNonResidentAttribute(copy); e != kOk) {
    // Without this the target record would keep an attribute whose runs name clusters of the
    // source.
    NtfsRemoveAttribute(base, target->RecordSize(), listOffset);
    if (!stopped_) error("NtfsCloneAddOldAttrList - NtfsFoldersCloneAttrDefault fail");
    return e;
  }
  return kOk;
}

ErrorCode clNtfsDriveFoldersClone::NtfsCloneAddNewAttrList(const FileRecordSet& source, FileRecordSet* target,
                                                           size_t listOffset) {
  // The copy has dropped, resized or rebuilt attributes, so the target set is parsed anew before a
  // list is built from it.
  if (NtfsFileRecordsLoadAttributes(target) != kOk) {
    warning("NtfsFoldersCloneMakeAttrList - NtfsFileRecordsLoadAttributes fail");
    return kErrorInvalidData;
  }
  std::vector<uint8_t> value;
  uint32_t length = 0;
  bool needed = false;
  if (BuildNtfsAttributeList(*target, T().clusterSize, &value, &length, &needed) != kOk) {
    error("NtfsCloneAddNewAttrList - AllocBuffer fail");
    return kErrorOutOfMemory;
  }
  // When no list is needed none is put in. Otherwise the source's list attribute serves as the
  // shell: it keeps its resident or non-resident form and only its value is replaced.
  if (needed) {
    NtfsAttribute a;
    if (const ErrorCode e =
            InsertSourceAttrList(source, target, listOffset, "NtfsCloneAddNewAttrList - AllocFileRecordBuffer fail", &a);
        e != kOk)
      return e;
    uint8_t* base = target->base.data();
    const size_t size = target->RecordSize();
    ErrorCode e = kOk;
    if (!a.nonResident) {
      e = NtfsReplaceResidentValue(base, size, listOffset, value.data(), length);
    } else {
      NtfsAttributeCopy copy;
      copy.sourceRecord = source.base.data();
      copy.source = a;
      copy.target = base;
      copy.targetSize = size;
      copy.offset = listOffset;
      e = NtfsCloneAttrNonResidentReplace(copy, value.data(), length);
    }
    if (e != kOk) {
      NtfsRemoveAttribute(base, size, listOffset);
      if (!stopped_) error("NtfsCloneAddNewAttrList - NtfsCloneAttrReplace fail");
      return e;
    }
  }
  // Runs whether or not a list was needed, because drops can have emptied extension records in
  // both cases.
  FreeEmptyExtensions(target);
  return kOk;
}

void clNtfsDriveFoldersClone::FreeEmptyExtensions(FileRecordSet* target) {
  // An extension record the new list no longer names holds nothing: it
  // goes back to the free records.
  for (int position = 0; position < target->RecordCount() - 1; ++position) {
    uint8_t* record = target->Record(position);
    NtfsRecordHeader header;
    if (ParseNtfsRecordHeader(record, target->RecordSize(), &header) != kOk) continue;
    // An end mark in the place of the first attribute means the record is empty. The loop starts
    // at position 0, so the base record is not looked at.
    if (GetLe32(record + header.firstAttributeOffset) != kNtfsAttrEnd) continue;
    // Offset 22 holds the record flags. The in-use flag and the bit in the MFT bitmap are cleared
    // together, so that the two agree on the target.
    PutLe16(record + 22, uint16_t(header.flags & ~kNtfsRecordInUse));
    UnmarkRecord(NtfsRecordNumber(target->ReferenceAt(position)));
  }
}

}  // namespace d2
