// The NTFS folder-level clone, volume level: source MFT access, target
// bitmaps and MFT image, the metafiles, the reserve records, the final
// writes of bitmaps, MFT, mirror and boot sectors, and the metadata walk.
#include "filesystems/Ntfscloneutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Endianfun.h"
#include "engine/Rescueutil.h"
#include "engine/Transferbufferutil.h"
#include "filesystems/Ntfslogfileutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "text/Utf8util.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// NTFS fixes these record numbers for its metafiles, and they index the name table in
// MetafileName.
constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kMirrorRecord = 1;
constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kVolumeRecord = 3;
constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kBootRecord = 7;
constexpr uint64_t kBadClusRecord = 8;
// CopyReserveFiles looks at records 0 to 15 and copies those that nothing else has copied.
constexpr uint64_t kReserveRecords = 16;
// Records are read in windows of this many bytes: a folder's files were
// mostly created together and sit next to each other in the MFT.
constexpr uint64_t kMftWindowBytes = 256 * 1024;

uint64_t CeilDiv(uint64_t value, uint64_t by) { return value / by + (value % by != 0 ? 1 : 0); }

// The $LogFile modifier: its restart area made to name the log's tail.
bool NormalizeLogModifier(clCustomDriveCloneProcess*, std::vector<uint8_t>& data) {
  // True only when the log was both normalized and changed by it.
  bool changed = false;
  return NormalizeNtfsLogFile(data.data(), data.size(), &changed) == kOk && changed;
}

}  // namespace

clNtfsDriveFoldersClone::clNtfsDriveFoldersClone(clCustomDriveCloneProcess* process) : clCustomDriveClone(process) {}

clNtfsDriveFoldersClone::~clNtfsDriveFoldersClone() = default;

// Checks everything on copies of the geometry and stores them in the two drives at the end, so a
// refused volume leaves both drives as they were. Returns null for a refusal and for lack of
// memory alike; the caller owns the object.
clNtfsDriveFoldersClone* clNtfsDriveFoldersClone::Create(clCustomDriveCloneProcess* process) {
  if (process == nullptr || !process->source || !process->target) return nullptr;
  clCloneSourceDrive& source = *process->source;
  clDiskDriveObject& target = *process->target;
  if (source.geometry.totalSectors == 0 || target.geometry.totalSectors == 0) return nullptr;
  VolumeGeometry g = source.geometry;
  if (!ReadNtfsGeometry(process->bootBuffer.data(), process->bootBuffer.size(), &g)) return nullptr;
  // Sector numbers below count in the partition's sectors.
  if (g.bytesPerSector != source.geometry.bytesPerSector || g.clusterSize < g.bytesPerSector) return nullptr;
  VolumeGeometry t;
  // The target geometry is derived from the source's NTFS values with the target's own sector size
  // and sector count.
  if (!NtfsTargetGeometry(g, target.geometry.bytesPerSector, target.geometry.totalSectors, &t)) return nullptr;
  source.geometry = g;
  target.geometry = t;
  return new (std::nothrow) clNtfsDriveFoldersClone(process);
}

const VolumeGeometry& clNtfsDriveFoldersClone::S() const { return process_->source->geometry; }
const VolumeGeometry& clNtfsDriveFoldersClone::T() const { return process_->target->geometry; }
// These two answer for the source volume, as the record readers that are given this object need
// it. Sizes on the target come from T().
uint32_t clNtfsDriveFoldersClone::RecordSize() const { return S().fileRecordBytes; }
uint32_t clNtfsDriveFoldersClone::ClusterSize() const { return S().clusterSize; }

// --- Sector and cluster I/O ------------------------------------------------------

ErrorCode clNtfsDriveFoldersClone::ReadSourceSectors(uint8_t* buffer, uint64_t sector, uint64_t sectors) {
  return process_->ReadSourceRange(buffer, sector, sectors);
}

ErrorCode clNtfsDriveFoldersClone::WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint64_t sectors) {
  // Like every transfer loop: a cancel stops the next piece, not the next stream.
  return process_->WriteTargetRange(buffer, sector, sectors, true);
}

ErrorCode clNtfsDriveFoldersClone::WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint64_t clusters) {
  // Never past the volume: the placement checks make this an internal error.
  if (cluster > plan_.clusters || clusters > plan_.clusters - cluster) return kErrorInvalidData;
  return WriteTargetSectors(buffer, ClusterToSector(T(), cluster), clusters * (T().clusterSize / T().bytesPerSector));
}

// The buffer must hold clusterCount times the cluster size. The list is checked against the volume
// before the first read, and sparse extents are filled with zeros, so the buffer follows the
// stream and not the disk.
ErrorCode clNtfsDriveFoldersClone::ReadSourceClusters(const ClusterList& list, uint8_t* buffer) {
  if (!NtfsExtentsInsideVolume(list, sourceClusters_)) {
    RaiseFileSystemProblem();
    return kErrorInvalidData;
  }
  const uint64_t cluster = S().clusterSize;
  for (const ClusterExtent& e : list.extents) {
    const uint64_t bytes = e.clusterCount * cluster;
    if (e.startCluster == kSparseStart) {
      std::memset(buffer, 0, size_t(bytes));
    } else if (const ErrorCode r =
                   ReadSourceSectors(buffer, ClusterToSector(S(), e.startCluster), bytes / S().bytesPerSector);
               r != kOk) {
      return r;
    }
    buffer += bytes;
  }
  return kOk;
}

// Hands out one record, ready to parse, from a window of the MFT kept in memory; a record outside
// it makes a new window be read through the extents of sourceMft_. The buffer must hold
// fileRecordBytes.
ErrorCode clNtfsDriveFoldersClone::ReadSourceFileRecord(uint64_t number, uint8_t* record) {
  const uint64_t size = S().fileRecordBytes;
  if (number >= recordCount_) {
    error("NTFS read SourceFileRecord fail - index too large");
    RaiseFileSystemProblem();
    return kErrorInvalidData;
  }
  // A window count of 0 makes this test fail for any number, which is how the window is thrown
  // away elsewhere.
  if (number < mftWindowFirst_ || number - mftWindowFirst_ >= mftWindowCount_) {
    // The window starts on a multiple of its own size, which is sector
    // aligned; the stream's extents are whole clusters.
    const uint64_t perWindow = std::max<uint64_t>(1, kMftWindowBytes / size);
    const uint64_t first = number - number % perWindow;
    const uint64_t count = std::min(perWindow, recordCount_ - first);
    const uint32_t bps = S().bytesPerSector;
    // A short last window may end inside a sector, and reads work in whole sectors: 3 records of
    // 1024 bytes on 4096-byte sectors make 4096 bytes.
    const uint64_t bytes = CeilDiv(count * size, bps) * bps;
    try {
      // The read fills the whole window, or the window is not kept.
      mftWindow_.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
      mftWindowCount_ = 0;
      error("NTFS read SourceFileRecord fail - allocate buffer fail");
      return kErrorOutOfMemory;
    }
    // streamAt is where the current extent begins in the MFT stream, offset the next byte wanted.
    // With extents of 32 and 96 clusters of 4096 bytes, the window at 0 reads 131072 bytes from
    // the first and 131072 from the second.
    uint64_t streamAt = 0;
    uint64_t offset = first * size;
    uint64_t left = bytes;
    uint8_t* out = mftWindow_.data();
    ErrorCode e = kOk;
    // Gives the sectors of this read a record name. ReadMirrorRecord later looks for the same text
    // among the bad sector ranges.
    const clReadWhat what(process_, [this](uint64_t sector) { return MftRecordName(sector); });
    for (const ClusterExtent& extent : sourceMft_.extents) {
      const uint64_t extentBytes = extent.clusterCount * S().clusterSize;
      if (left != 0 && offset >= streamAt && offset - streamAt < extentBytes) {
        const uint64_t piece = std::min(left, extentBytes - (offset - streamAt));
        // A hole in the MFT holds no records, so the map is taken as damaged instead of zeros
        // being handed out.
        if (extent.startCluster == kSparseStart) {
          e = kErrorInvalidData;
          break;
        }
        e = ReadSourceSectors(out, ClusterToSector(S(), extent.startCluster) + (offset - streamAt) / bps, piece / bps);
        if (e != kOk) break;
        out += piece;
        offset += piece;
        left -= piece;
      }
      streamAt += extentBytes;
    }
    // The extents ended before the window was full, so the rest of the buffer holds nothing read.
    if (e == kOk && left != 0) e = kErrorInvalidData;
    if (e != kOk) {
      mftWindowCount_ = 0;
      errorCode("NTFS read SourceFileRecord fail - read sectors fail", e);
      return e;
    }
    // Set only after a complete read; the failing paths above leave the count at 0.
    mftWindowFirst_ = first;
    mftWindowCount_ = count;
  }
  // Works on a copy. Loading a record puts its protected sector ends back in place, which must not
  // happen twice, so the window keeps the bytes as read.
  std::memcpy(record, mftWindow_.data() + (number - mftWindowFirst_) * size, size_t(size));
  NtfsRecordHeader header;
  // The mirror is tried only after the record failed to load, and if that fails too the first
  // error is the one reported.
  if (const ErrorCode e = NtfsLoadFileRecord(record, size_t(size), &header);
      e != kOk && ReadMirrorRecord(number, record, &header) != kOk) {
    errorCode("NTFS read SourceFileRecord fail - convert fail", e);
    RaiseFileSystemProblem();
    return e;
  }
  return kOk;
}

// Maps a sector back to the record lying there. With 512-byte sectors, 1024-byte records and a
// first extent at sector 1000, sector 1005 is byte 2560 of the stream and so record 2. A sector
// outside the extents gives the plain name.
std::u16string clNtfsDriveFoldersClone::MftRecordName(uint64_t sector) const {
  const VolumeGeometry& s = S();
  const uint64_t perCluster = s.clusterSize / s.bytesPerSector;
  uint64_t streamAt = 0;
  for (const ClusterExtent& extent : sourceMft_.extents) {
    const uint64_t sectors = extent.clusterCount * perCluster;
    if (extent.startCluster != kSparseStart) {
      const uint64_t first = ClusterToSector(s, extent.startCluster);
      if (sector >= first && sector - first < sectors) {
        const uint64_t record = (streamAt + (sector - first) * s.bytesPerSector) / s.fileRecordBytes;
        return u"$MFT record " + Utf8ToUtf16(std::to_string(record));
      }
    }
    // Sparse extents have no sectors to match but still take up room in the stream, so they count
    // here too.
    streamAt += sectors * s.bytesPerSector;
  }
  return u"$MFT";
}

ErrorCode clNtfsDriveFoldersClone::ReadMirrorRecord(uint64_t number, uint8_t* record, NtfsRecordHeader* header) {
  const VolumeGeometry& s = S();
  const std::u16string name = u"$MFT record " + Utf8ToUtf16(std::to_string(number));
  // The mirror holds the first four records; only a record that read as
  // zeros is taken from it, a damaged one stays damaged.
  if (!RescueReads() || number >= 4 || s.bytesPerSector == 0 || s.fileRecordBytes % s.bytesPerSector != 0) return kErrorInvalidData;
  // Set when this record's name is on the bad sector list for this partition; without such an
  // entry the record's fault does not come from an unreadable sector.
  bool rescued = false;
  for (const BadSectorRange& r : BadSectorRanges())
    rescued = rescued || (r.partition == process_->partitionNumber && r.what == name);
  NtfsBootFields boot;
  if (!rescued || ReadNtfsBoot(process_->bootBuffer.data(), process_->bootBuffer.size(), s.totalSectors * s.bytesPerSector,
                               &boot) != BootProblem::None ||
      boot.mftMirrorCluster >= sourceClusters_)
    return kErrorInvalidData;
  const uint64_t perRecord = s.fileRecordBytes / s.bytesPerSector;
  const clReadWhat what(process_, u"$MFTMirr record " + Utf8ToUtf16(std::to_string(number)));
  // Record 2 with 1024 bytes and 512-byte sectors lies 4 sectors into the mirror. The caller's
  // buffer is overwritten even when the copy then turns out unusable.
  if (const ErrorCode e = ReadSourceSectors(record, ClusterToSector(s, boot.mftMirrorCluster) + number * perRecord, perRecord);
      e != kOk)
    return e;
  if (const ErrorCode e = NtfsLoadFileRecord(record, s.fileRecordBytes, header); e != kOk) return e;
  info("NTFS $MFT record %i read from $MFTMirr", int(number));
  return kOk;
}

std::u16string clNtfsDriveFoldersClone::MetafileName(uint64_t recordNumber) {
  static const char16_t* const kNames[] = {u"$MFT",    u"$MFTMirr", u"$LogFile", u"$Volume",
                                           u"$AttrDef", u"\\",       u"$Bitmap",  u"$Boot",
                                           u"$BadClus", u"$Secure",  u"$UpCase",  u"$Extend"};
  // Numbers beyond the table get the same form of name that MftRecordName uses.
  if (recordNumber < std::size(kNames)) return kNames[recordNumber];
  return u"$MFT record " + Utf8ToUtf16(std::to_string(recordNumber));
}

// --- Source MFT ---------------------------------------------------------------------

bool clNtfsDriveFoldersClone::TouchSourceMft() {
  // Finds the source MFT in two steps. Record 0, located by the boot sector, maps the first
  // segment; that is enough to read the records that map the rest. After that the whole map and
  // the MFT bitmap are loaded.
  const VolumeGeometry& s = S();
  sourceClusters_ = s.totalSectors / (s.clusterSize / s.bytesPerSector);
  mftWindowCount_ = 0;
  NtfsBootFields boot;
  const bool bootRead =
      ReadNtfsBoot(process_->bootBuffer.data(), process_->bootBuffer.size(), s.totalSectors * s.bytesPerSector,
                   &boot) == BootProblem::None;
  // All ones stands for a boot sector that could not be read, so one test covers this and a start
  // outside the volume.
  const uint64_t mftCluster = bootRead ? boot.mftCluster : ~uint64_t(0);
  if (mftCluster == ~uint64_t(0) || mftCluster >= sourceClusters_) {
    error("NTFS TouchSourceMft - MftStart fail");
    RaiseFileSystemProblem();
    return false;
  }
  const uint32_t size = s.fileRecordBytes;
  std::vector<uint8_t> record;
  try {
    // Rounded up to whole sectors, because a 1024-byte record on a disk with 4096-byte sectors
    // cannot be read alone.
    record.assign(size_t(CeilDiv(size, s.bytesPerSector) * s.bytesPerSector), 0);
  } catch (const std::bad_alloc&) {
    error("NTFS TouchSourceMft - allocate FileRecord buffer fail");
    return false;
  }
  const clReadWhat what(process_, u"$MFT record 0");
  if (const ErrorCode e =
          ReadSourceSectors(record.data(), ClusterToSector(s, mftCluster), record.size() / s.bytesPerSector);
      e != kOk) {
    errorCode("NTFS TouchSourceMft - Read MFT FileRecord fail", e);
    return false;
  }
  NtfsRecordHeader header;
  if (const ErrorCode e = NtfsLoadFileRecord(record.data(), size, &header);
      e != kOk && ReadMirrorRecord(kMftRecord, record.data(), &header) != kOk) {
    errorCode("NTFS TouchSourceMft - FileRecord convert fail", e);
    RaiseFileSystemProblem();
    return false;
  }
  NtfsAttribute data;
  if (FindNtfsAttribute(record.data(), size, header, kNtfsAttrData, u"", &data) != kOk || !data.nonResident ||
      data.firstVcn != 0) {
    error("NTFS TouchSourceMft - Attr DATA not found");
    RaiseFileSystemProblem();
    return false;
  }
  ClusterList first;
  if (const ErrorCode e = LoadClusterList(record.data(), data, &first); e != kOk) {
    errorCode("NTFS TouchSourceMft - Load DATA ClusterList fail", e);
    return false;
  }
  // The record must describe the very place it was read from; a first extent elsewhere means that
  // boot sector and MFT do not belong together.
  if (first.extents.empty() || first.extents[0].startCluster != mftCluster ||
      !NtfsExtentsInsideVolume(first, sourceClusters_)) {
    error("NTFS TouchSourceMft - ClusterOnDrive fail");
    RaiseFileSystemProblem();
    return false;
  }
  // The first segment maps the records that carry the rest of the $MFT.
  sourceMft_ = first;
  // Limited for now to the records the first segment maps. With a data size of 1 MiB but only 64
  // clusters of 4096 bytes mapped, 256 records of 1024 bytes can be reached.
  recordCount_ = std::min(data.dataSize, first.clusterCount * s.clusterSize) / size;
  FileRecordSet mft;
  // Goes through ReadSourceFileRecord, which already needs sourceMft_ and recordCount_ as set just
  // above.
  if (ReadFileRecords(*this, kMftRecord, &mft) != kOk || !mft.InUse() || NtfsFileRecordsLoadAttributes(&mft) != kOk) {
    error("NTFS TouchSourceMft - Read MFT FileRecord fail");
    return false;
  }
  ClusterList whole;
  if (LoadAttributeClusterList(mft, kNtfsAttrData, u"", s.clusterSize, &whole) != kOk ||
      !NtfsExtentsInsideVolume(whole, sourceClusters_)) {
    error("NTFS TouchSourceMft - Load DATA ClusterList fail");
    RaiseFileSystemProblem();
    return false;
  }
  sourceMft_ = std::move(whole);
  recordCount_ = std::min(sourceMft_.byteLength, sourceMft_.clusterCount * s.clusterSize) / size;
  // The window may have been cut short by the provisional record count, so it is read anew.
  mftWindowCount_ = 0;
  return SourceMftBitmapLoad(mft);
}

bool clNtfsDriveFoldersClone::SourceMftBitmapLoad(const FileRecordSet& mft) {
  // The first segment is looked up by itself because it carries the data size that trims the
  // bitmap at the end.
  const NtfsAttributeRef* bitmap = FindNtfsSegment(mft, kNtfsAttrBitmap, u"", 0);
  if (bitmap == nullptr) {
    error("NTFS SourceMftBitmapLoad - Attr BITMAP not found");
    RaiseFileSystemProblem();
    return false;
  }
  ClusterList list;
  // Holds the bitmap to 1 GiB, which is 262144 clusters of 4096 bytes, before memory is asked for.
  if (LoadAttributeClusterList(mft, kNtfsAttrBitmap, u"", S().clusterSize, &list) != kOk ||
      list.clusterCount > (uint64_t(1) << 30) / S().clusterSize) {
    error("NTFS SourceMftBitmapLoad - Load BITMAP ClusterList fail");
    RaiseFileSystemProblem();
    return false;
  }
  ErrorCode e = kOk;
  const clReadWhat what(process_, u"$MFT bitmap");
  try {
    sourceMftBitmap_.assign(size_t(list.clusterCount * S().clusterSize), 0);
    e = ReadSourceClusters(list, sourceMftBitmap_.data());
  } catch (const std::bad_alloc&) {
    e = kErrorOutOfMemory;
  }
  if (e != kOk) {
    errorCode("NTFS SourceMftBitmapLoad - Load BITMAP fail", e);
    return false;
  }
  // The read covers whole clusters; bits in the slack behind the data size say nothing about
  // records and are cut off.
  sourceMftBitmap_.resize(size_t(std::min<uint64_t>(sourceMftBitmap_.size(), bitmap->attribute.dataSize)));
  return true;
}

// --- Target bitmaps and MFT --------------------------------------------------------------

bool clNtfsDriveFoldersClone::PrepareTarget() {
  // Needs recordCount_, so TouchSourceMft has to run first. Target records keep their source
  // numbers, which is why the target MFT is planned for the source's record count.
  const VolumeGeometry& t = T();
  const bool planned = PlanNtfsTarget(t, recordCount_, &plan_);
  try {
    // A failed plan or a bitmap over 0x7FFFFFFF bytes is thrown as an allocation failure, so these
    // cases share one report.
    if (!planned || plan_.bitmapBytes > 0x7FFFFFFF) throw std::bad_alloc();
    volumeBitmap_ = NtfsNewVolumeBitmap(plan_.clusters, plan_.bitmapBytes, plan_.bitmapClusters * t.clusterSize);
  } catch (const std::bad_alloc&) {
    error("Ntfs Allocate Target BitmapData fail, size=[%i]", int(plan_.bitmapClusters * t.clusterSize));
    info("  TotalSector=[%lld], TargetClusterCount=[%lld]", (long long)t.totalSectors, (long long)plan_.clusters);
    info("  TargetBitmapDataLen=[%i], TargetBitmapClusters=[%lld]", int(plan_.bitmapBytes),
         (long long)plan_.bitmapClusters);
    return false;
  }
  try {
    if (plan_.mftBitmapBytes > 0x7FFFFFFF) throw std::bad_alloc();
    // Sized in whole clusters and not in mftBitmapBytes, since WriteTragetBuffer writes it cluster
    // by cluster straight from this buffer.
    mftBitmap_.assign(size_t(plan_.mftBitmapClusters * t.clusterSize), 0);
  } catch (const std::bad_alloc&) {
    error("Ntfs Allocate Target MftBitmap fail, size=[%i], FileRecordCount=[%i]",
          int(plan_.mftBitmapClusters * t.clusterSize), int(recordCount_));
    info("  TargetMftBitmapLen=[%i], TargetMftBitmapClusters=[%i]", int(plan_.mftBitmapBytes),
         int(plan_.mftBitmapClusters));
    return false;
  }
  // Whether this image is empty selects the mode of the whole clone. If held, records are
  // collected in it and written at the end; if empty, FinalTargetFileRecords writes them file by
  // file and mftWritten_ keeps track.
  mftImage_.clear();
  if (plan_.mftClusters * t.clusterSize <= heldMftLimit_) {
    try {
      mftImage_.assign(size_t(plan_.mftClusters * t.clusterSize), 0);
    } catch (const std::bad_alloc&) {
      mftImage_.clear();  // records go to the target one by one instead
    }
  }
  return true;
}

NtfsTargetMft clNtfsDriveFoldersClone::TargetMft() {
  NtfsTargetMft mft;
  mft.recordSize = T().fileRecordBytes;
  mft.recordCount = recordCount_;
  // With an image the target records are built inside it, so mftImage_ must not be resized while a
  // target set is in use.
  if (!mftImage_.empty()) {
    mft.image = mftImage_.data();
    mft.imageBytes = mftImage_.size();
  }
  return mft;
}

// Hands out clusters strictly upwards: with the cursor at 100, a request for 20 returns 100 and
// moves it to 120. The bits are set at once. On failure *start is left alone and stopped_ is set;
// a request for 0 clusters succeeds and claims nothing.
bool clNtfsDriveFoldersClone::Take(uint64_t clusters, uint64_t* start) {
  const uint64_t next = process_->NextTargetCluster;
  if (next > plan_.clusters || clusters > plan_.clusters - next) {
    NoRoom();
    return false;
  }
  NtfsSetBits(&volumeBitmap_, next, clusters);
  *start = next;
  process_->NextTargetCluster = next + clusters;
  return true;
}

void clNtfsDriveFoldersClone::NoRoom() {
  // The mapping sized the partition for the data in use; this catches a
  // wrong estimate before anything lands past the partition.
  if (!stopped_) fileError(path_.c_str(), "Does not fit into the target partition");
  stopped_ = true;
}

bool clNtfsDriveFoldersClone::PlaceMft() {
  // May be called again at no cost. The $MFT handler and FinalTargetFileRecords both call it, and
  // whichever comes first places the run.
  if (mftStart_ != kNtfsUnplaced) return true;
  uint64_t start = 0;
  if (!Take(plan_.mftClusters, &start)) return false;
  mftStart_ = start;
  if (mftImage_.empty()) {
    // Records written one by one are tracked; those never written are
    // formatted as unused at the end, so none is written twice.
    try {
      mftWritten_.assign(mftBitmap_.size(), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

void clNtfsDriveFoldersClone::RecordWritten(uint64_t number) {
  // mftWritten_ is empty while an image is held, so the call then does nothing.
  if (number / 8 < mftWritten_.size()) NtfsSetBits(&mftWritten_, number, 1);
}

// Fills the gaps left by writing records one by one. Neighbouring unwritten records go out in one
// write: with 0 to 9 and 12 written, 10 and 11 form one chunk and the next begins at 13.
bool clNtfsDriveFoldersClone::FormatUnwrittenRecords() {
  if (!mftImage_.empty() || mftStart_ == kNtfsUnplaced) return true;
  const uint64_t record = T().fileRecordBytes;
  const uint64_t perChunk = std::max<uint64_t>(1, kMaxTransferBytes / record);
  // Counts the records in the MFT's clusters, which can be more than recordCount_: 251 clusters of
  // 4096 bytes hold 1004 records of 1024 bytes even if the source had 1001.
  const uint64_t records = plan_.mftClusters * T().clusterSize / record;
  // The bitmap covers every record of the MFT's clusters.
  if (mftWritten_.size() * 8 < records) return false;
  std::vector<uint8_t> chunk;
  try {
    chunk.assign(size_t(perChunk * record), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint64_t first = 0; first < records;) {
    if (NtfsBitIsSet(mftWritten_, first)) {
      ++first;
      continue;
    }
    uint64_t n = 0;
    while (n < perChunk && first + n < records && !NtfsBitIsSet(mftWritten_, first + n)) {
      uint8_t* r = chunk.data() + n * record;
      NtfsFormatEmptyRecord(r, size_t(record), first + n);
      // The update sequence is applied in the chunk buffer, as the records go to the disk from
      // there with no later step.
      if (NtfsProtect(r, size_t(record)) != kOk) return false;
      ++n;
    }
    if (WriteTargetSectors(chunk.data(), ClusterToSector(T(), mftStart_) + first * record / T().bytesPerSector,
                           n * record / T().bytesPerSector) != kOk)
      return false;
    first += n;
  }
  return true;
}

bool clNtfsDriveFoldersClone::PlaceMirror() {
  if (mirrorStart_ != kNtfsUnplaced) return true;
  uint64_t start = 0;
  if (!Take(plan_.mirrorClusters, &start)) return false;
  mirrorStart_ = start;
  // Without an image only copied records reach the mirror, one at a time. Empty ones are laid down
  // first, so that the others do not show old disk content.
  if (mftImage_.empty()) {
    const uint64_t record = T().fileRecordBytes;
    std::vector<uint8_t> mirror(size_t(plan_.mirrorClusters * T().clusterSize), 0);
    for (uint64_t i = 0; i < mirror.size() / record; ++i) {
      NtfsFormatEmptyRecord(mirror.data() + i * record, size_t(record), i);
      NtfsProtect(mirror.data() + i * record, size_t(record));
    }
    if (WriteTargetClusters(mirror.data(), start, plan_.mirrorClusters) != kOk) return false;
  }
  return true;
}

void clNtfsDriveFoldersClone::MarkRecord(uint64_t number) {
  // A number enters marks_ only when its bit was clear. A record marked before a checkpoint
  // therefore cannot be listed again after it, and Rollback does not take it from its earlier
  // owner.
  if (NtfsBitIsSet(mftBitmap_, number) || number >= recordCount_) return;
  NtfsSetBits(&mftBitmap_, number, 1);
  marks_.push_back(number);
}

// Clears the bit but leaves the number in marks_; a later Rollback may clear it again without
// effect.
void clNtfsDriveFoldersClone::UnmarkRecord(uint64_t number) { NtfsClearBits(&mftBitmap_, number, 1); }

bool clNtfsDriveFoldersClone::RecordMarked(uint64_t number) const { return NtfsBitIsSet(mftBitmap_, number); }

clNtfsDriveFoldersClone::Checkpoint clNtfsDriveFoldersClone::Mark() const {
  // The cursor and the length of marks_ are enough to undo a file, because both only grow while it
  // is being copied. Take the checkpoint before the first record is marked.
  return Checkpoint{process_->NextTargetCluster, marks_.size()};
}

void clNtfsDriveFoldersClone::Rollback(const Checkpoint& checkpoint) {
  // Everything placed or marked since the checkpoint belongs to what
  // failed: placement only moves forward.
  const uint64_t record = T().fileRecordBytes;
  // The starts of bitmap, MFT and mirror are not reset here, so these must be placed before the
  // checkpoint. CloneVolume copies their metafiles ahead of the tree and the reserve records.
  for (size_t i = checkpoint.marks; i < marks_.size(); ++i) {
    const uint64_t number = marks_[i];
    UnmarkRecord(number);
    if (!mftImage_.empty()) {
      // WriteTragetBuffer finds no FILE signature in the zeros and formats the record as unused.
      std::memset(mftImage_.data() + number * record, 0, size_t(record));
    } else if (mftStart_ != kNtfsUnplaced) {
      // Without an image the record may already be on the target, so an empty one is written over
      // it.
      std::vector<uint8_t> empty(static_cast<size_t>(record));
      NtfsFormatEmptyRecord(empty.data(), empty.size(), number);
      NtfsProtect(empty.data(), empty.size());
      if (WriteTargetSectors(empty.data(), ClusterToSector(T(), mftStart_) + number * (record / T().bytesPerSector),
                             record / T().bytesPerSector) == kOk)
        RecordWritten(number);
    }
  }
  marks_.resize(checkpoint.marks);
  const uint64_t next = process_->NextTargetCluster;
  if (next > checkpoint.nextCluster) {
    // With the checkpoint at 500 and the cursor at 530, clusters 500 to 529 become free and are
    // handed out again.
    NtfsClearBits(&volumeBitmap_, checkpoint.nextCluster, next - checkpoint.nextCluster);
    process_->NextTargetCluster = checkpoint.nextCluster;
  }
}

void clNtfsDriveFoldersClone::DiscardUnmarked(const FileRecordSet& source) {
  // A target set that could not be made whole may have left record headers
  // in the image; unmarked ones must not reach the target as records in use.
  if (mftImage_.empty()) return;
  const uint64_t record = T().fileRecordBytes;
  // Goes by the source's references, since the target set may be incomplete; the record numbers
  // are the same on both sides. Marked records belong to files already copied and stay.
  for (int p = kNtfsBasePosition; p < source.RecordCount() - 1; ++p) {
    const uint64_t number = NtfsRecordNumber(source.ReferenceAt(p));
    if (number < recordCount_ && !RecordMarked(number))
      std::memset(mftImage_.data() + number * record, 0, size_t(record));
  }
}

ErrorCode clNtfsDriveFoldersClone::FinalTargetFileRecords(const FileRecordSet& target) {
  if (!mftImage_.empty()) return kOk;  // the records live in the image
  // In this mode the first metafile finished, $Boot, places the MFT and the mirror here, after its
  // own data has taken the first clusters.
  if (!PlaceMft() || !PlaceMirror()) return kErrorDiskFull;
  const uint32_t size = T().fileRecordBytes;
  const uint32_t bps = T().bytesPerSector;
  // A record smaller than a sector cannot be written without touching its neighbours, so this mode
  // refuses it.
  if (size < bps) return kErrorInvalidData;
  // Every file comes here: the protected copy reuses one buffer.
  std::vector<uint8_t>& copy = recordCopy_;
  try {
    copy.resize(size);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  for (int position = kNtfsBasePosition; position < target.RecordCount() - 1; ++position) {
    const uint64_t number = NtfsRecordNumber(target.ReferenceAt(position));
    std::memcpy(copy.data(), target.Record(position), size);
    // Protection is applied to the copy, so the target set stays in its plain, parsable form.
    if (const ErrorCode e = NtfsProtect(copy.data(), size); e != kOk) return e;
    const uint64_t perRecord = size / bps;
    if (const ErrorCode e = WriteTargetSectors(copy.data(), ClusterToSector(T(), mftStart_) + number * perRecord,
                                               perRecord);
        e != kOk) {
      errorCode("Write MFT TargetFileRecord fail", e);
      return e;
    }
    RecordWritten(number);
    // The first records go to the mirror as well, from the same protected bytes and at the same
    // offset from its start.
    if (number < plan_.mirrorRecords) {
      if (const ErrorCode e = WriteTargetSectors(copy.data(),
                                                 ClusterToSector(T(), mirrorStart_) + number * perRecord, perRecord);
          e != kOk) {
        errorCode("Write MFT Mirror TargetFileRecord fail", e);
        return e;
      }
    }
  }
  return kOk;
}

// --- The metafiles ---------------------------------------------------------------------------

bool clNtfsDriveFoldersClone::CopyRootFile(uint64_t recordNumber, Handler handler) {
  // Copies one metafile from reading to final write. No checkpoint is taken, because a failure
  // here ends the whole clone.
  const clReadWhat what(process_, MetafileName(recordNumber));
  FileRecordSet source;
  if (ReadFileRecords(*this, recordNumber, &source) != kOk) {
    error("Ntfs CopyRootFile - ReadFileRecords fail");
    return false;
  }
  // A metafile whose record is not in use is skipped and does not count as a failure.
  if (!source.InUse()) return true;
  if (NtfsFileRecordsLoadAttributes(&source) != kOk) {
    error("Ntfs CopyRootFile - ReadFileRecords fail");
    RaiseFileSystemProblem();
    return false;
  }
  FileRecordSet target;
  if (CreateTargetFileRecords(source, TargetMft(), &target) != kOk) {
    error("Ntfs CopyRootFile - CreateTargetFileRecords fail");
    return false;
  }
  // Both settings steer CloneIndexFileRecords from outside and are reset right after it, so that
  // they cannot reach the next file.
  if (recordNumber == kLogFileRecord) process_->fileModifier = NormalizeLogModifier;
  skipBootSector_ = recordNumber == kBootRecord;
  const ErrorCode copied = CloneIndexFileRecords(source, &target, handler, u"", nullptr, nullptr);
  skipBootSector_ = false;
  process_->fileModifier = nullptr;
  // Turns a cancel into stopped_, which keeps the lines below from reporting it as a copy failure.
  if (IsCancelled()) stopped_ = true;
  if (copied != kOk || NormalizeSegmentSizes(&target, T().clusterSize) != kOk) {
    if (!stopped_) error("Ntfs CopyRootFile - CopyFileRecords fail");
    return false;
  }
  if (FinalTargetFileRecords(target) != kOk) {
    if (!stopped_) error("Ntfs CopyRootFile - FinalTargetFileRecords fail");
    return false;
  }
  return true;
}

void clNtfsDriveFoldersClone::CopyReserveFiles() {
  for (uint64_t n = 0; n < kReserveRecords && !stopped_; ++n) {
    // A marked record has already been copied by another step, and a clear source bit means the
    // record is free.
    if (RecordMarked(n) || !NtfsBitIsSet(sourceMftBitmap_, n)) continue;
    FileRecordSet source;
    if (ReadFileRecords(*this, n, &source) != kOk || !source.InUse() || NtfsFileRecordsLoadAttributes(&source) != kOk)
      continue;
    // Unlike the metafiles above, a reserve record that fails is undone and the loop goes on with
    // the next.
    const Checkpoint checkpoint = Mark();
    FileRecordSet target;
    if (const ErrorCode e = CreateTargetFileRecords(source, TargetMft(), &target); e != kOk) {
      // Nothing has been marked or placed yet, so only headers left in the image need clearing and
      // no Rollback is due.
      DiscardUnmarked(source);
      error("NTFS CopyReserveFiles[%i] - CreateTargetFileRecords fail, Error(%i)", int(n), int(e));
      continue;
    }
    ErrorCode e = CloneIndexFileRecords(source, &target, Handler::Normal, u"", nullptr, nullptr);
    if (e == kOk) e = NormalizeSegmentSizes(&target, T().clusterSize);
    if (e == kOk) e = FinalTargetFileRecords(target);
    if (e != kOk) {
      // When the clone is stopping the target is not finished, so there is nothing to gain from a
      // Rollback.
      if (stopped_) return;
      error("NTFS CopyReserveFiles[%i] - FinalTargetFileRecords fail, Error(%i)", int(n), int(e));
      Rollback(checkpoint);
    }
  }
}

// --- Final writes ------------------------------------------------------------------------------

bool clNtfsDriveFoldersClone::WriteTragetBuffer() {
  // Must come after the last cluster has been taken and the last record marked, since both bitmaps
  // are written as they stand. The boot sectors close the sequence.
  const uint64_t cluster = T().clusterSize;
  if (!FormatUnwrittenRecords()) {
    error("Ntfs WriteTragetBuffer - mft data fail");
    return false;
  }
  // An unplaced start means that the metafile copy found no such stream to lay out, and there is
  // no place to write to.
  if (bitmapStart_ == kNtfsUnplaced ||
      WriteTargetClusters(volumeBitmap_.data(), bitmapStart_, plan_.bitmapClusters) != kOk) {
    error("Ntfs WriteTragetBuffer - bitmap fail");
    return false;
  }
  if (mftBitmapStart_ == kNtfsUnplaced ||
      WriteTargetClusters(mftBitmap_.data(), mftBitmapStart_, plan_.mftBitmapClusters) != kOk) {
    error("Ntfs WriteTragetBuffer - mft bitmap fail");
    return false;
  }
  if (!mftImage_.empty()) {
    const uint32_t record = T().fileRecordBytes;
    for (uint64_t at = 0; at + record <= mftImage_.size(); at += record) {
      uint8_t* r = mftImage_.data() + at;
      // Records nothing was copied into are formatted as unused ones.
      if (std::memcmp(r, "FILE", 4) != 0) NtfsFormatEmptyRecord(r, record, at / record);
      // Protects the records in the image itself, which after this serves only for writing; the
      // mirror below is cut from the protected bytes.
      if (NtfsProtect(r, record) != kOk) {
        error("Ntfs WriteTragetBuffer - mft data fail");
        return false;
      }
    }
    if (mftStart_ == kNtfsUnplaced || WriteTargetClusters(mftImage_.data(), mftStart_, plan_.mftClusters) != kOk) {
      error("Ntfs WriteTragetBuffer - mft data fail");
      return false;
    }
    std::vector<uint8_t> mirror;
    try {
      mirror.assign(size_t(plan_.mirrorClusters * cluster), 0);
    } catch (const std::bad_alloc&) {
      error("Ntfs WriteTragetBuffer - mft mirror fail");
      return false;
    }
    // The mirror repeats the start of the MFT; the smaller of the two sizes keeps the copy inside
    // both buffers, and what is left stays zero.
    std::memcpy(mirror.data(), mftImage_.data(), std::min(mirror.size(), mftImage_.size()));
    if (mirrorStart_ == kNtfsUnplaced || WriteTargetClusters(mirror.data(), mirrorStart_, plan_.mirrorClusters) != kOk) {
      error("Ntfs WriteTragetBuffer - mft mirror fail");
      return false;
    }
  }
  if (!WriteBootSectors()) {
    error("Ntfs WriteTragetBuffer - boot fail");
    return false;
  }
  return true;
}

bool clNtfsDriveFoldersClone::WriteBootSectors() {
  const VolumeGeometry& t = T();
  std::vector<uint8_t> sector(t.bytesPerSector, 0);
  // The source's boot sector is the template. When the target sector is longer than the boot
  // buffer the rest stays zero, and a shorter one takes only the beginning.
  std::memcpy(sector.data(), process_->bootBuffer.data(), std::min(sector.size(), process_->bootBuffer.size()));
  NtfsBootValues v;
  v.heads = process_->target->Heads();
  v.hiddenSectors = process_->target->startSector;
  v.bytesPerSector = t.bytesPerSector;
  v.clusterSize = t.clusterSize;
  v.totalSectors = t.totalSectors;
  // Both starts must be placed by now, because the boot sector is the only way to find the MFT and
  // its mirror.
  v.mftCluster = mftStart_;
  v.mirrorCluster = mirrorStart_;
  v.recordSize = t.fileRecordBytes;
  v.indexBlockSize = t.indexRecordBytes;
  if (!BuildNtfsBootSector(sector.data(), sector.size(), v)) return false;
  // The backup first: the volume is only announced once it is complete.
  if (const ErrorCode e = WriteTargetSectors(sector.data(), t.totalSectors - 1, 1); e != kOk) {
    errorCode("Write BOOT fail", e);
    return false;
  }
  return process_->WriteBoot(sector.data(), 1) == kOk;
}

// --- Clone --------------------------------------------------------------------------------------

void clNtfsDriveFoldersClone::Clone() {
  if (process_ == nullptr) return;
  stopped_ = false;
  if (process_->BeforeClone()) CloneVolume();
  // Runs also when BeforeClone refused or CloneVolume returned early. The state is freed only
  // after it.
  process_->FinishProcess();
  FreeState();
}

void clNtfsDriveFoldersClone::FreeState() {
  // Swapping with an empty container gives the memory back, which clear() would not do. The starts
  // return to unplaced and the references to all ones, so the object can be used for another run.
  sourceMft_ = ClusterList{};
  std::vector<uint8_t>().swap(sourceMftBitmap_);
  std::vector<uint8_t>().swap(mftWindow_);
  mftWindowFirst_ = mftWindowCount_ = 0;
  recordCount_ = 0;
  std::vector<uint8_t>().swap(volumeBitmap_);
  std::vector<uint8_t>().swap(mftBitmap_);
  std::vector<uint8_t>().swap(mftImage_);
  std::vector<uint8_t>().swap(mftWritten_);
  std::vector<uint8_t>().swap(recordCopy_);
  std::vector<uint64_t>().swap(marks_);
  bitmapStart_ = mftStart_ = mftBitmapStart_ = mirrorStart_ = kNtfsUnplaced;
  rootReference_ = objIdReference_ = reparseReference_ = ~uint64_t(0);
  skipBootSector_ = false;
  path_.clear();
  rootPath_.clear();
  std::unordered_map<uint64_t, FolderFate>().swap(folderFates_);
  std::unordered_set<uint64_t>().swap(openFolders_);
  droppedNames_.clear();
  namesToDrop_.clear();
  if (process_ != nullptr) {
    process_->NextTargetCluster = 0;
    process_->fileModifier = nullptr;
  }
}

void clNtfsDriveFoldersClone::CloneVolume() {
  path_ = RootFilterPath(char16_t(uint8_t(process_->source->driveLetter)));
  rootPath_ = path_;
  process_->NextTargetCluster = 0;
  objIdReference_ = reparseReference_ = ~uint64_t(0);
  // Comes before PrepareTarget, which plans the target from the record count found here.
  if (!TouchSourceMft()) {
    error("NTFS Clone - Touch MFT fail");
    return;
  }
  if (!PrepareTarget()) return;

  FileRecordSet root;
  if (ReadFileRecords(*this, kRootRecord, &root) != kOk || !root.InUse() ||
      NtfsFileRecordsLoadAttributes(&root) != kOk) {
    error("NTFS Clone - Read ROOT fail");
    // A root that cannot be read or parsed is a damaged volume, as a folder is.
    RaiseFileSystemProblem();
    return;
  }
  rootReference_ = root.reference;
  FileRecordSet rootTarget;
  if (CreateTargetFileRecords(root, TargetMft(), &rootTarget) != kOk) {
    error("NTFS Clone - allocate target ROOT fail");
    return;
  }
  // The root's records are marked at once, which also keeps CopyReserveFiles away from record 5.
  // They are written near the end, because the tree and the view indexes come first.
  for (int p = kNtfsBasePosition; p < rootTarget.RecordCount() - 1; ++p)
    MarkRecord(NtfsRecordNumber(rootTarget.ReferenceAt(p)));

  // $Boot first, so that its data lands at cluster 0.
  const std::pair<uint64_t, Handler> metafiles[] = {
      {kBootRecord, Handler::Normal}, {kBitmapRecord, Handler::Bitmap},       {kMftRecord, Handler::Mft},
      {kMirrorRecord, Handler::MftMirror}, {kLogFileRecord, Handler::ModifyData}, {kVolumeRecord, Handler::Volume},
  };
  for (const auto& [number, handler] : metafiles) {
    // A metafile that cannot be copied ends the clone, since the volume would not work without it.
    if (!CopyRootFile(number, handler) || stopped_) return;
  }
  // Marked ahead of its copy further down, so the record counts as taken while the tree is walked.
  MarkRecord(kBadClusRecord);

  const bool walked = CloneTree(&root, &rootTarget);
  if (IsCancelled()) {
    errorCode("NTFS Clone - ", kErrorCancelled);
    return;
  }
  if (!walked || stopped_) return;
  if (!CopyRootFile(kBadClusRecord, Handler::Bad) || stopped_) return;
  // After the tree and $BadClus, so that only records still unmarked by then are picked up.
  CopyReserveFiles();
  if (stopped_) return;
  // All ones means that no such index was found, and an unmarked record that it was not copied; in
  // both cases there is nothing to rebuild.
  if (objIdReference_ != ~uint64_t(0) && RecordMarked(NtfsRecordNumber(objIdReference_)) &&
      !CloneViewIndex(NtfsViewIndex::ObjectId))
    return;
  if (reparseReference_ != ~uint64_t(0) && RecordMarked(NtfsRecordNumber(reparseReference_)) &&
      !CloneViewIndex(NtfsViewIndex::Reparse))
    return;
  if (stopped_) return;
  if (FinalTargetFileRecords(rootTarget) != kOk) {
    error("NTFS Clone - Final TargetRootFileRecords fail");
    return;
  }
  // The last look at a cancel before the bitmaps, a held MFT image and the boot sectors are
  // written.
  if (IsCancelled()) {
    errorCode("NTFS Clone - ", kErrorCancelled);
    return;
  }
  if (!WriteTragetBuffer()) error("NTFS Clone - write buffer fail");
}

// --- Metadata walk ----------------------------------------------------------------------------

void clNtfsDriveFoldersClone::MetadataWalk() {
  // Reads the boot sector, the MFT, its bitmap and the folder indexes of the source without
  // writing a target. The loaded data is not used here; the walk is done for the reads themselves.
  if (process_ == nullptr || !process_->source) return;
  // The buffer must take one sector, even if a sector were larger than a transfer block.
  uint8_t* sector = TransferBuffer(std::max<size_t>(kMaxTransferBytes, S().bytesPerSector));
  if (sector != nullptr) process_->ReadSource(sector, 0, 1);
  if (!TouchSourceMft()) {
    FreeState();
    return;
  }
  const uint64_t size = S().fileRecordBytes;
  const uint32_t bps = S().bytesPerSector;
  try {
    if (recordCount_ * size <= kNtfsMaxHeldMftBytes) {
      // The whole MFT in one read; the records below come from it.
      std::vector<uint8_t> mft(size_t(CeilDiv(recordCount_ * size, bps) * bps), 0);
      // Clusters are read whole, while the window needs only the records rounded up to a sector:
      // 1001 records of 1024 bytes on 4096-byte sectors make 1028096 bytes.
      std::vector<uint8_t> whole(size_t(sourceMft_.clusterCount * S().clusterSize), 0);
      if (ReadSourceClusters(sourceMft_, whole.data()) == kOk) {
        std::memcpy(mft.data(), whole.data(), std::min(mft.size(), whole.size()));
        for (uint64_t n = 0; n < recordCount_; ++n) {
          if (!NtfsBitIsSet(sourceMftBitmap_, n)) continue;
          // Loading changes a record in place, so it is tried on a copy and the held MFT stays as
          // read.
          std::vector<uint8_t> record(mft.begin() + n * size, mft.begin() + (n + 1) * size);
          NtfsRecordHeader header;
          if (NtfsLoadFileRecord(record.data(), size_t(size), &header) != kOk) error("FileRecord[%i] convert fail", int(n));
        }
        // Installs the MFT as one big window from record 0, so ReadSourceFileRecord finds each
        // record in memory. If the read failed, the loop below falls back to ordinary windows.
        mftWindow_ = std::move(mft);
        mftWindowFirst_ = 0;
        mftWindowCount_ = recordCount_;
      }
    }
    for (uint64_t n = 0; n < recordCount_; ++n) {
      if (!NtfsBitIsSet(sourceMftBitmap_, n)) continue;
      std::vector<uint8_t> raw(static_cast<size_t>(size));
      NtfsRecordHeader header;
      // Only base records in use go on; an extension record names its base and is read along with
      // it.
      if (ReadSourceFileRecord(n, raw.data()) != kOk || ParseNtfsRecordHeader(raw.data(), raw.size(), &header) != kOk ||
          header.baseReference != 0 || (header.flags & kNtfsRecordInUse) == 0)
        continue;
      FileRecordSet set;
      if (ReadFileRecords(*this, n, &set) != kOk || !set.InUse() || NtfsFileRecordsLoadAttributes(&set) != kOk)
        continue;
      std::vector<uint8_t> data;
      uint64_t dataSize = 0;
      // $I30 is the name index of a folder. Its blocks and their bitmap are loaded into the same
      // buffer, one after the other, since neither is needed afterwards.
      if (FindNtfsSegment(set, kNtfsAttrIndexAllocation, u"$I30", 0) != nullptr)
        NonResidentAttributeLoad(*this, set, kNtfsAttrIndexAllocation, u"$I30", &data, &dataSize);
      if (FindNtfsSegment(set, kNtfsAttrBitmap, u"$I30", 0) != nullptr)
        NonResidentAttributeLoad(*this, set, kNtfsAttrBitmap, u"$I30", &data, &dataSize);
    }
  } catch (const std::bad_alloc&) {
    // Only a record of the metadata is lost.
  }
  FreeState();
}

}  // namespace d2
