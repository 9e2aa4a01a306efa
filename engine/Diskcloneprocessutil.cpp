/*
 * Carries a whole-disk clone from removing the target's table to closing the target, and copies
 * raw sectors of the disk's own areas. Run drops the old layout, takes snapshots, builds a
 * strategy for each partition that has something to copy, lets them clone in order, and after a
 * good flush writes the loader and then the table. strategies and processes share their indexes,
 * so an empty slot means nothing to copy there. MapTarget must have filled processes and the
 * target layout before Run. ReplayMetadataReads is a separate pass that repeats the metadata reads
 * so that they are reported.
 */
#include "engine/Diskcloneprocessutil.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"
#include "engine/Clonejobutil.h"
#include "engine/Platformhooksutil.h"
#include "engine/Rescueutil.h"
#include "engine/Transferbufferutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {
// Null means no hook; atomic so that it can be set on another thread than the one running the
// clone.
std::atomic<CopyStartHook> g_copyStartHook{nullptr};
}

void SetCopyStartHook(CopyStartHook hook) { g_copyStartHook.store(hook); }

clCustomDiskCloneProcess::~clCustomDiskCloneProcess() {
  // Each strategy was created from a raw pointer to its process, so strategies are told to drop it
  // and are destroyed before the processes.
  for (auto& strategy : strategies)
    if (strategy) strategy->ForgetProcess();
  strategies.clear();
  processes.clear();
  PageFree(copyBuffer_);
  copyBuffer_ = nullptr;
}

ErrorCode clCustomDiskCloneProcess::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (!source) return kErrorNoDevice;
  // The disk's own areas: the boot code and the gaps the loader copy takes.
  clCustomDiskObject& disk = *source;
  // MapTarget numbers partitions from 1, so number 0 keeps bad sectors in the disk's own areas
  // apart from theirs.
  return RescueReadSectors(
      [&disk](uint8_t* out, uint64_t at, uint32_t n) { return disk.ReadSectors(out, at, n); },
      static_cast<uint8_t*>(buffer), lba, count, disk.sectorSize,
      [](uint64_t at, uint64_t n) { RecordBadSectors(0, at, n, u"disk area"); });
}

ErrorCode clCustomDiskCloneProcess::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  return target ? target->WriteSectors(buffer, lba, count) : kErrorNoDevice;
}

ErrorCode clCustomDiskCloneProcess::ClearSectors(uint64_t lba, uint32_t count) {
  return target ? target->ClearSectors(lba, count) : kErrorNoDevice;
}

ErrorCode clCustomDiskCloneProcess::CopySectors(uint64_t sourceLba, uint64_t targetLba, uint64_t count) {
  const uint32_t sector = source ? source->sectorSize : 512;
  // Allocated on the first copy and kept for later calls until the destructor frees it: 1024
  // sectors of 512 bytes make 512 KiB.
  if (copyBuffer_ == nullptr) {
    copyBuffer_ = PageAlloc(size_t(sector) * 1024);
    if (copyBuffer_ == nullptr) {
      errorCode("DiskCopySectors DiskProcessAllocCopyBuffer fail", kErrorOutOfMemory);
      return kErrorOutOfMemory;
    }
    copyBufferSize_ = size_t(sector) * 1024;
  }
  for (uint64_t done = 0; done < count;) {
    // A count of 2500 goes in pieces of 1024, 1024 and 452 sectors.
    const uint32_t k = uint32_t(std::min<uint64_t>(1024, count - done));
    const uint64_t bytes = uint64_t(k) * sector;
    if (IsCancelled()) {
      info("DiskCopySectors Cancelled");
      return kErrorCancelled;
    }
    ErrorCode e = ReadSectors(copyBuffer_, sourceLba + done, k);
    if (step) step->AddDoneRead(bytes);
    if (e != kOk) {
      errorCode("DiskCopySectors read fail", e);
      return e;
    }
    // Asked again because a read with rescue attempts can take long; a cancel here leaves the
    // piece unwritten.
    if (IsCancelled()) {
      info("DiskCopySectors Cancelled");
      return kErrorCancelled;
    }
    e = WriteSectors(copyBuffer_, targetLba + done, k);
    if (step) step->AddDoneWrite(bytes);
    if (e != kOk) {
      errorCode("DiskCopySectors write fail", e);
      return e;
    }
    done += k;
  }
  return kOk;
}

bool clCustomDiskCloneProcess::CreateCopyObjects() {
  strategies.clear();
  try {
    strategies.resize(processes.size());
  } catch (const std::bad_alloc&) {
    error("CreateCopyObjects alloc items fail");
    return false;
  }
  for (size_t i = 0; i < processes.size(); ++i) {
    clDriveCloneProcess* process = processes[i].get();
    if (process == nullptr) continue;
    process->step->SetParent(step);
    const clFunDrive* volume = process->source->volume;
    // Leaves the slot null, which Run and ReplayMetadataReads skip. A volume of kind FsUnknown is
    // not skipped and still goes to CreateDriveClone.
    if (volume == nullptr || volume->fileSystem == FsNone) continue;  // nothing to copy
    strategies[i].reset(CreateDriveClone(process));
    if (!strategies[i]) {
      error("Create DriveCloneObject [%i] fail", int(i));
      return false;
    }
  }
  return true;
}

bool clCustomDiskCloneProcess::Run() {
  if (!target) return false;
  // With the old table gone first, a run that stops midway does not leave it pointing at
  // overwritten partitions.
  if (const ErrorCode e = target->DeleteLayout(); e != kOk) {
    errorCode("Delete Partition", e);
    return false;
  }
  info("Clone Start");
  if (SnapshotsAvailable()) {
    SetPhase(ClonePhase::CreateSnapshot);
    for (auto& process : processes)
      if (process && process->source->volume != nullptr && process->source->volume->fileSystem != FsNone)
        process->source->CreateSnapshot();
  }
  bool ok = CreateCopyObjects();
  if (ok) {
    // The strategies' totals are added before the first copy, so progress starts against the full
    // amount.
    for (size_t i = 0; i < strategies.size(); ++i) {
      if (!strategies[i]) continue;
      clDriveCloneProcess* process = processes[i].get();
      process->PrepareProcess();
      info("[%i] Clone Prepare, Read=[%lld], Write=[%lld]", int(i), (long long)process->step->TotalRead(),
           (long long)process->step->TotalWrite());
    }
    info("DiskClone ItemCount=[%i], Read=[%lld], Write=[%lld]", int(processes.size()),
         (long long)(step ? step->TotalRead() : 0), (long long)(step ? step->TotalWrite() : 0));
    BeforeCopy();
    KeepAwake(true);
    if (step) step->Reset();
    for (size_t i = 0; i < strategies.size() && ok; ++i) {
      if (!strategies[i]) continue;
      clDriveCloneProcess* process = processes[i].get();
      info("[%i] Clone Start", int(i));
      strategies[i]->Clone();
      info("[%i] Clone Stop, Read=[%lld], Write=[%lld]", int(i), (long long)process->step->DoneRead(),
           (long long)process->step->DoneWrite());
      // A cancel skips the remaining partitions, and with ok false neither loader nor table is
      // written.
      if (IsCancelled()) ok = false;
    }
    if (ok && step) step->Finish();
    KeepAwake(false);
    AfterCopy();
  }
  // Written data must be on the disk before the table makes it a clone;
  // a device that fails while writing back fails here, not silently.
  if (ok && target->Flush() != kOk) ok = false;
  if (ok) {
    if (!UpdateLoader()) {
      error("Update Loader fail.");
      ok = false;
    }
    // A table that did not reach the disk leaves an unusable clone.
    if (ok && !WriteTargetTable()) {
      error("Write Partition Table fail.");
      ok = false;
    }
    // The target logs and aborts a failed closing flush itself.
    if (target->EndWrite(ok) != kOk) ok = false;
  } else {
    // Once DeleteLayout has succeeded, success and failure both end in one EndWrite call; a failed
    // run passes false.
    target->EndWrite(false);
  }
  for (auto& process : processes)
    if (process) process->source->DeleteSnapshot();
  info("Clone Stop");
  return ok;
}

void clCustomDiskCloneProcess::ReplayMetadataReads() {
  if (!source) return;
  clCustomDiskObject& disk = *source;
  // The same table read as the load, every sector it takes reported.
  const SectorReader reported = [&disk](uint8_t* buffer, uint64_t lba, uint32_t count) {
    const ErrorCode e = disk.ReadSectors(buffer, lba, count);
    if (e == kOk) ReportSectorsRead(buffer, lba, count);
    return e;
  };
  try {
    const TableScan scan = ScanPartitionTables(reported, disk.sectorSize, disk.totalSectors);
    // The load needs the backup entries only when the primary fails; the
    // details file keeps them anyway.
    const LayoutRecord& r = scan.record;
    // The record holds the primary header at byte 0 and the backup header at byte 512, so checking
    // the second needs 1024 bytes. When the scan fell back to the backup, its entries were already
    // read through this reader.
    if (r.style == PartitionStyle::Gpt && scan.note != LayoutNote::GptFromBackup && r.table.size() >= 1024) {
      const GptGeometry backup =
          CheckGptGeometry(r.table.data() + 512, 512, disk.sectorSize, disk.totalSectors, GptCopy::Backup);
      if (backup.fault == GptFault::None && backup.entrySectors != 0) {
        // The contents are dropped; the read is made for its report. 32 entry sectors of 512 bytes
        // take 16384 bytes.
        std::vector<uint8_t> entries(size_t(backup.entrySectors) * disk.sectorSize);
        if (const ErrorCode e = reported(entries.data(), backup.entryLba, backup.entrySectors); e != kOk)
          warningCode("ReplayMetadataReads backup GPT read fail", e);
      }
    }
  } catch (const std::bad_alloc&) {
    error("ReplayMetadataReads alloc fail");
  }
  for (auto& strategy : strategies)
    if (strategy) strategy->MetadataWalk();
}

void clDiskCloneProcess::BeforeCopy() {
  SetPhase(ClonePhase::Copying);
  // Loaded once, so the pointer tested is the pointer called even if the hook is changed in
  // between.
  if (CopyStartHook hook = g_copyStartHook.load()) hook();
}

}  // namespace d2
