/*
 * Moves one partition's data from source to target, in sectors counted from the partition's start,
 * and offers range, cluster and boot-sector operations on top. Reads go through ReadSource, which
 * tries the read-around buffer, then the rescue reader, and names bad sectors by the current
 * readWhat. Writes raise the target's high-water mark, from which FinishProcess sets the data
 * size. In a run, PrepareProcess adds the totals, BeforeClone checks both sides and turns
 * read-around on, and FinishProcess turns it off. The disk-level subclass finds sibling partitions
 * through its owner's process list.
 */
#include "engine/Drivecloneprocessutil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Rescueutil.h"
#include "engine/Transferbufferutil.h"
#include "filesystems/Bootdatamodifierutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// Disk sector of a run start, in the given geometry's data region.
uint64_t RunStartSector(const VolumeGeometry& g, const SectorRun& run) {
  // Run sectors count from cluster 0, but dataSector is where firstDataCluster lies, so the
  // clusters before it are taken off. With dataSector 1000, firstDataCluster 2 and 8 sectors per
  // cluster, a run at cluster 5 starts at 1000 + 40 - 16 = 1024.
  const uint64_t perCluster = g.bytesPerSector != 0 ? g.clusterSize / g.bytesPerSector : 0;
  return g.dataSector + run.startSector - uint64_t(g.firstDataCluster) * perCluster;
}

}  // namespace

clCustomDriveCloneProcess::clCustomDriveCloneProcess() = default;
clCustomDriveCloneProcess::~clCustomDriveCloneProcess() = default;

ErrorCode clCustomDriveCloneProcess::ReadSource(void* buffer, uint64_t lba, uint32_t count) {
  if (!source) return kErrorNoDevice;
  clCloneSourceDrive& drive = *source;
  const SectorReader direct = [&drive](uint8_t* out, uint64_t at, uint32_t n) { return drive.ReadSectors(out, at, n); };
  // A chunk that cannot be read leaves the exact read to the usual path,
  // with its rescue and its bad-sector names.
  if (readAroundOn_ && readAround_.Read(direct, static_cast<uint8_t*>(buffer), lba, count, drive.geometry.bytesPerSector,
                       drive.geometry.totalSectors))
    return kOk;
  return RescueReadSectors(direct, static_cast<uint8_t*>(buffer), lba, count, drive.geometry.bytesPerSector,
                           [this](uint64_t at, uint64_t n) { RecordBadRange(at, n); });
}

void clCustomDriveCloneProcess::WillReadSource(uint64_t lba, uint64_t count) {
  // Sectors the read-around buffer already holds need no device read, so no hint is sent for them.
  if (source && !readAround_.Holds(lba, count)) source->WillReadSectors(lba, count);
}

// Splits a bad range where the name changes and adds the partition's start to get disk sectors.
// With a start of 2048, a range of 6 at 100 whose name changes at 104 is recorded as 4 sectors at
// 2148 and 2 at 2152.
void clCustomDriveCloneProcess::RecordBadRange(uint64_t lba, uint64_t count) {
  const uint64_t base = source ? source->startSector : 0;
  if (!readWhat) {
    RecordBadSectors(partitionNumber, base + lba, count, std::u16string());
    return;
  }
  // Sectors of one range may belong to different things (MFT records).
  std::u16string name = readWhat(lba);
  uint64_t first = lba;
  for (uint64_t s = lba + 1; s < lba + count; ++s) {
    std::u16string next = readWhat(s);
    if (next == name) continue;
    RecordBadSectors(partitionNumber, base + first, s - first, name);
    name = std::move(next);
    first = s;
  }
  RecordBadSectors(partitionNumber, base + first, lba + count - first, name);
}

clReadWhat::clReadWhat(clCustomDriveCloneProcess* process, std::u16string what)
    : clReadWhat(process, [what = std::move(what)](uint64_t) { return what; }) {}

// Names reads for the lifetime of this object. The swap keeps the previous namer in saved_ and the
// destructor puts it back, so scopes can nest but must end in reverse order, before the process
// does. A null process makes both ends do nothing.
clReadWhat::clReadWhat(clCustomDriveCloneProcess* process, ReadNamer namer) : process_(process) {
  if (process_ == nullptr) return;
  saved_.swap(process_->readWhat);
  process_->readWhat = std::move(namer);
}

clReadWhat::~clReadWhat() {
  if (process_ != nullptr) process_->readWhat.swap(saved_);
}

// The mark is the sector after the highest one written: 8 sectors at 100 raise it to 108, and a
// later write below that leaves it.
ErrorCode clCustomDriveCloneProcess::WriteTarget(const void* buffer, uint64_t lba, uint32_t count) {
  if (!target) return kErrorNoDevice;
  // Raised first: a failed write may still have touched those sectors.
  target->highWaterMark = std::max(target->highWaterMark, lba + count);
  return target->WriteSectors(buffer, lba, count);
}

ErrorCode clCustomDriveCloneProcess::ReadSourceRange(void* buffer, uint64_t lba, uint64_t count) {
  if (!source) return kErrorNoDevice;
  const uint32_t bps = source->geometry.bytesPerSector;
  // 2048 sectors when a sector has 512 bytes, so a count of 5000 is read as 2048, 2048 and 904.
  // The division needs a nonzero sector size.
  const uint64_t piece = kMaxTransferBytes / bps;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint64_t done = 0; done < count;) {
    const uint32_t n = uint32_t(std::min(piece, count - done));
    if (const ErrorCode e = ReadSource(bytes + done * bps, lba + done, n); e != kOk) return e;
    done += n;
  }
  return kOk;
}

ErrorCode clCustomDriveCloneProcess::WriteTargetRange(const void* buffer, uint64_t lba, uint64_t count,
                                                      bool cancellable) {
  if (!target) return kErrorNoDevice;
  const uint32_t bps = target->geometry.bytesPerSector;
  const uint64_t piece = kMaxTransferBytes / bps;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint64_t done = 0; done < count;) {
    // Checked between pieces, so those already written stay. With cancellable false, only a failed
    // write stops the range early.
    if (cancellable && IsCancelled()) return kErrorCancelled;
    const uint32_t n = uint32_t(std::min(piece, count - done));
    if (const ErrorCode e = WriteTarget(bytes + done * bps, lba + done, n); e != kOk) return e;
    done += n;
  }
  return kOk;
}

ErrorCode clCustomDriveCloneProcess::ClearSectors(uint64_t lba, uint32_t count) {
  if (!target) return kErrorNoDevice;
  return target->ClearSectors(lba, count);
}

// Takes over the buffer, which the target may keep for a queued write, so the caller must not use
// it afterwards. Raises the mark just as WriteTarget does.
ErrorCode clCustomDriveCloneProcess::WriteTargetFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
  if (!target) return kErrorNoDevice;
  target->highWaterMark = std::max(target->highWaterMark, lba + count);
  return target->WriteSectorsFrom(std::move(data), lba, count);
}

ErrorCode clCustomDriveCloneProcess::DriveCopySectors(uint64_t sourceLba, uint64_t targetLba, uint64_t count) {
  const uint32_t sector = source ? source->geometry.bytesPerSector : 512;
  const uint64_t chunk = kMaxTransferBytes / sector;
  // A long copy keeps the device reading a few pieces ahead of us.
  const uint64_t ahead = count > chunk ? kReadAheadBytes / sector : 0;
  uint64_t hinted = 0;
  for (uint64_t done = 0; done < count;) {
    const uint32_t k = uint32_t(std::min(chunk, count - done));
    // Hints just the part not yet announced. If ahead were 8192 sectors and chunk 2048, the first
    // pass hints sectors 0 to 8191 and the second 8192 to 10239. A copy of one chunk has ahead 0
    // and sends no hint.
    if (const uint64_t until = std::min(count, done + ahead); source && until > hinted) {
      source->WillReadSectors(sourceLba + hinted, until - hinted);
      hinted = until;
    }
    if (IsCancelled()) {
      info("DriveCopySectors Cancelled");
      return kErrorCancelled;
    }
    // Each piece is read into a buffer the target may keep, so a queued
    // write needs no copy of it.
    std::vector<uint8_t> buffer;
    // A new buffer each time, because the previous one was moved into the write.
    try {
      buffer = target ? target->TakeWriteBuffer(size_t(k) * sector) : std::vector<uint8_t>(size_t(k) * sector);
    } catch (const std::bad_alloc&) {
      error("DriveCopySectors AllocateBuffer [%i] Bytes fail, Error(%i)", int(kMaxTransferBytes),
            int(kErrorOutOfMemory));
      return kErrorOutOfMemory;
    }
    ErrorCode e = ReadSource(buffer.data(), sourceLba + done, k);
    if (step) step->AddDoneRead(uint64_t(k) * sector);
    if (e != kOk) {
      errorCode("DriveCopySectors read fail", e);
      return e;
    }
    if (IsCancelled()) {
      info("DriveCopySectors Cancelled");
      return kErrorCancelled;
    }
    e = WriteTargetFrom(std::move(buffer), targetLba + done, k);
    if (step) step->AddDoneWrite(uint64_t(k) * sector);
    if (e != kOk) {
      errorCode("DriveCopySectors write fail", e);
      return e;
    }
    done += k;
  }
  return kOk;
}

bool clCustomDriveCloneProcess::SelectFileModifier(const std::u16string& path) {
  // Assigned even when nothing matches, so a modifier chosen for an earlier path does not linger.
  fileModifier = BootFileModifierFor(path);
  return fileModifier != nullptr;
}

clCustomDriveCloneProcess* clCustomDriveCloneProcess::FindDriveByOffset(uint64_t) { return nullptr; }
clCustomDriveCloneProcess* clCustomDriveCloneProcess::FindDriveByGuid(const uint8_t*) { return nullptr; }

// Adds the same byte count to both totals, since what is read is written. Clearing the target's
// first sector removes any old boot sector, so an unfinished copy does not pass for the file
// system that was there.
ErrorCode clCustomDriveCloneProcess::PrepareProcess() {
  const uint64_t bytes = source ? source->DataSize() : 0;
  if (step) {
    step->AddTotalRead(bytes);
    step->AddTotalWrite(bytes);
  }
  return ClearSectors(0, 1);
}

bool clCustomDriveCloneProcess::BeforeClone() {
  // Copies use one sector count for both sides, which works only when the sector sizes are equal.
  if (!source || !target || source->geometry.bytesPerSector != target->geometry.bytesPerSector) {
    error("BeforeClone - BytesPerSector is different");
    return false;
  }
  // Sized for the largest of one transfer and the two geometries' needs, and requested now so that
  // a memory shortage shows before any data is copied.
  const uint64_t need = std::max(std::max<uint64_t>(BufferNeed(source->geometry), kMaxTransferBytes),
                                 BufferNeed(target->geometry));
  if (need > 0x7FFFFFFF || TransferBufferQuiet(size_t(need)) == nullptr) {
    error("BeforeClone - AllocDataBuffer fail");
    return false;
  }
  if (step) step->Reset();
  SetReadAround(true);
  return true;
}

void clCustomDriveCloneProcess::FinishProcess() {
  SetReadAround(false);
  // A cancelled copy gets no data size and no finished step, but read-around is off by then.
  // Otherwise a mark of 108 with 512-byte sectors gives 55296 bytes.
  if (IsCancelled()) return;
  if (target) target->SetDataSize(target->highWaterMark * target->geometry.bytesPerSector);
  if (step) step->Finish();
}

ErrorCode clCustomDriveCloneProcess::ReadBootData() {
  const uint32_t sector = source ? source->geometry.bytesPerSector : 512;
  if (bootBuffer.empty()) {
    try {
      bootBuffer.assign(sector, 0);
    } catch (const std::bad_alloc&) {
      return kErrorOutOfMemory;
    }
  }
  const clReadWhat what(this, u"boot sector");
  const ErrorCode e = ReadSource(bootBuffer.data(), 0, 1);
  // Replaces the kind taken from the drive list with what the boot sector shows; a failed read
  // leaves it alone. source cannot be null here, as ReadSource would have failed.
  if (e == kOk) source->fsKind = DetectFileSystem(bootBuffer.data(), bootBuffer.size());
  return e;
}

// firstCluster must not be below firstDataCluster, or the unsigned subtraction wraps. Cluster 5
// with firstDataCluster 2, 8 sectors per cluster and dataSector 1000 lands at sector 1024, as in
// RunStartSector.
ErrorCode clCustomDriveCloneProcess::WriteClusters(const void* buffer, uint64_t firstCluster, uint64_t clusters) {
  const VolumeGeometry& g = target->geometry;
  const uint64_t perCluster = g.clusterSize / g.bytesPerSector;
  const uint64_t sector = (firstCluster - g.firstDataCluster) * perCluster + g.dataSector;
  const ErrorCode e = WriteTarget(buffer, sector, uint32_t(clusters * perCluster));
  if (e != kOk) errorCode("Write Cluster fail", e);
  return e;
}

ErrorCode clCustomDriveCloneProcess::WriteBoot(const void* buffer, uint32_t sectors) {
  const ErrorCode e = WriteTarget(buffer, 0, sectors);
  if (e != kOk) errorCode("Write BOOT fail", e);
  return e;
}

// Returns whole clusters, while length receives the list's byte length: 5000 bytes in two clusters
// of 4096 give 8192 bytes and a length of 5000. On failure the result is empty and length is not
// set; an empty list also gives an empty result, but with kOk.
std::vector<uint8_t> clCustomDriveCloneProcess::LoadClusterListData(const ClusterList& list, uint64_t* length,
                                                                    ErrorCode* errorOut) {
  std::vector<uint8_t> data;
  const VolumeGeometry& g = source->geometry;
  const uint64_t bytes = list.clusterCount * g.clusterSize;
  auto fail = [&](ErrorCode code) {
    data.clear();
    data.shrink_to_fit();
    if (errorOut != nullptr) *errorOut = code;
    return std::vector<uint8_t>();
  };
  if (bytes > 0x3FFFFFFF) {
    warning("LoadClusterListData - allocate buffer [%i] Bytes fail, Error(%i)", int(uint32_t(bytes)),
            int(kErrorOutOfMemory));
    return fail(kErrorOutOfMemory);
  }
  try {
    data.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    warning("LoadClusterListData - allocate buffer [%i] Bytes fail, Error(%i)", int(uint32_t(bytes)),
            int(kErrorOutOfMemory));
    return fail(kErrorOutOfMemory);
  }
  const uint64_t sectors = bytes / g.bytesPerSector;
  for (uint64_t p = 0; p < sectors;) {
    const SectorRun run = RunAtSector(list, g.clusterSize, g.bytesPerSector, p);
    // The list ended before its cluster count was reached; without this check p would never
    // advance.
    if (run.length == 0) return fail(kErrorInconsistent);
    const uint64_t n = std::min(run.length, sectors - p);
    // Sparse runs have no sectors to read and keep the zeros the buffer was filled with.
    if (!run.sparse) {
      // Reads stay within one transfer each.
      for (uint64_t done = 0; done < n;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(n - done, kMaxTransferBytes / g.bytesPerSector));
        const ErrorCode e =
            ReadSource(data.data() + (p + done) * g.bytesPerSector, RunStartSector(g, run) + done, k);
        if (e != kOk) {
          errorCode("LoadClusterListData - read fail", e);
          return fail(e);
        }
        done += k;
      }
    }
    p += n;
  }
  if (length != nullptr) *length = list.byteLength;
  if (errorOut != nullptr) *errorOut = kOk;
  return data;
}

ErrorCode clCustomDriveCloneProcess::CopyClusterList(const ClusterList& from, const ClusterList& to) {
  const VolumeGeometry& gs = source->geometry;
  const VolumeGeometry& gt = target->geometry;
  const uint64_t total = from.clusterCount * gs.clusterSize / gs.bytesPerSector;
  for (uint64_t p = 0; p < total;) {
    const SectorRun s = RunAtSector(from, gs.clusterSize, gs.bytesPerSector, p);
    if (s.length == 0) {
      error("CopyClusterList fail - GetSourceSectors fail");
      return kErrorInconsistent;
    }
    const SectorRun t = RunAtSector(to, gt.clusterSize, gt.bytesPerSector, p);
    if (t.length == 0) {
      error("CopyClusterList fail - GetTargetSectors fail");
      return kErrorInconsistent;
    }
    // The stretch that is contiguous on both sides. With 64 sectors to go, a source run of 40 and
    // a target run of 16, 16 are handled, and the next pass asks both lists again at sector 16.
    const uint64_t n = std::min({total - p, s.length, t.length});
    // Advanced early because the branches below continue the loop; they use the runs, not p.
    p += n;
    if (s.sparse && t.sparse) continue;
    // A hole in the source reads as zeros, so target clusters allocated for it are cleared. The
    // count is capped because ClearSectors takes 32 bits.
    if (s.sparse) {
      for (uint64_t done = 0; done < n;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(n - done, 0x7FFFFFFF));
        if (const ErrorCode e = ClearSectors(RunStartSector(gt, t) + done, k); e != kOk) {
          errorCode("CopyClusterList fail - ClearSectors fail", e);
          return e;
        }
        done += k;
      }
      continue;
    }
    // Source data with no allocated place on the target cannot be stored.
    if (t.sparse) {
      error("CopyClusterList fail - TargetSectorNo fail");
      return kErrorInconsistent;
    }
    if (const ErrorCode e = DriveCopySectors(RunStartSector(gs, s), RunStartSector(gt, t), n); e != kOk) {
      errorCode("CopyClusterList fail - CopySectors fail", e);
      return e;
    }
  }
  return kOk;
}

// Matches a partition's start exactly; an offset inside a partition finds nothing. The result
// still belongs to the owner.
clCustomDriveCloneProcess* clDiskDriveCloneProcess::FindDriveByOffset(uint64_t offset) {
  if (owner == nullptr) return nullptr;
  for (const auto& p : owner->processes)
    if (p && p->source && p->source->StartOffset() == offset) return p.get();
  return nullptr;
}

// Compares source identifiers, not target ones, and the first match wins. guid must point to 16
// bytes.
clCustomDriveCloneProcess* clDiskDriveCloneProcess::FindDriveByGuid(const uint8_t guid[16]) {
  if (owner == nullptr) return nullptr;
  for (const auto& p : owner->processes)
    if (p && p->source && std::memcmp(p->source->identifier, guid, 16) == 0) return p.get();
  return nullptr;
}

// Returns null when memory runs out instead of throwing; otherwise the caller owns the process and
// must delete it.
clDriveCloneProcess* clDriveCloneProcess::Create() {
  auto* process = new (std::nothrow) clDriveCloneProcess();
  if (process == nullptr) return nullptr;
  process->step.reset(new (std::nothrow) clStep());
  process->source.reset(new (std::nothrow) clCloneSourceDrive());
  process->target.reset(new (std::nothrow) clDiskDriveObject());
  if (!process->step || !process->source || !process->target) {
    // Also frees whichever of the three parts were allocated.
    delete process;
    return nullptr;
  }
  // The source is opened for reading here and is not given canWrite.
  process->source->canRead = true;
  process->target->canRead = true;
  process->target->canWrite = true;
  return process;
}

}  // namespace d2
