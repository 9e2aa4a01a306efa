#include "engine/Diskcloneprocessutil.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"
#include "engine/Platformhooksutil.h"
#include "engine/Transferbufferutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {
std::atomic<CopyStartHook> g_copyStartHook{nullptr};
}

void SetCopyStartHook(CopyStartHook hook) { g_copyStartHook.store(hook); }

clCustomDiskCloneProcess::~clCustomDiskCloneProcess() {
  for (auto& strategy : strategies)
    if (strategy) strategy->ForgetProcess();
  strategies.clear();
  processes.clear();
  PageFree(copyBuffer_);
  copyBuffer_ = nullptr;
}

ErrorCode clCustomDiskCloneProcess::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  return source ? source->ReadSectors(buffer, lba, count) : kErrorNoDevice;
}

ErrorCode clCustomDiskCloneProcess::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  return target ? target->WriteSectors(buffer, lba, count) : kErrorNoDevice;
}

ErrorCode clCustomDiskCloneProcess::ClearSectors(uint64_t lba, uint32_t count) {
  return target ? target->ClearSectors(lba, count) : kErrorNoDevice;
}

ErrorCode clCustomDiskCloneProcess::CopySectors(uint64_t sourceLba, uint64_t targetLba, uint64_t count) {
  const uint32_t sector = source ? source->sectorSize : 512;
  if (copyBuffer_ == nullptr) {
    copyBuffer_ = PageAlloc(size_t(sector) * 1024);
    if (copyBuffer_ == nullptr) {
      errorCode("DiskCopySectors DiskProcessAllocCopyBuffer fail", kErrorOutOfMemory);
      return kErrorOutOfMemory;
    }
    copyBufferSize_ = size_t(sector) * 1024;
  }
  for (uint64_t done = 0; done < count;) {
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
      if (IsCancelled()) ok = false;
    }
    if (ok && step) step->Finish();
    KeepAwake(false);
    AfterCopy();
  }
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
    if (const ErrorCode e = target->EndWrite(ok); e != kOk) {
      error("End write fail.");
      ok = false;
    }
  } else {
    target->EndWrite(false);
  }
  for (auto& process : processes)
    if (process) process->source->DeleteSnapshot();
  info("Clone Stop");
  return ok;
}

void clCustomDiskCloneProcess::ReplayMetadataReads() {
  if (!source) return;
  const uint32_t sector = source->sectorSize;
  uint8_t* buffer = TransferBuffer(std::max<size_t>(kMaxTransferBytes, sector));
  if (buffer == nullptr) return;
  auto readReported = [&](uint64_t lba, uint32_t count) {
    if (uint64_t(count) * sector > kMaxTransferBytes) count = kMaxTransferBytes / sector;
    if (source->ReadSectors(buffer, lba, count) != kOk) return false;
    ReportSectorsRead(buffer, lba, count);
    return true;
  };
  uint64_t table = 0, base = 0;
  uint32_t entries = 0;
  for (uint32_t tables = 0; tables < kMaxMbrTables; ++tables) {
    if (!readReported(table, 1) || !IsValidMbrSector(buffer, sector)) break;
    entries += 4;
    uint64_t next = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = buffer + kMbrEntriesOffset + 16 * i;
      if (IsExtendedType(e[kMbrEntryType])) {
        next = uint64_t(GetLe32(e + kMbrEntryStart)) + base;
        break;
      }
    }
    if (next == 0 || next <= table) break;
    if (base == 0) base = next;
    table = next;
  }
  if (entries == 4 && source->ReadSectors(buffer, 0, 1) == kOk && IsProtectiveMbr(buffer, sector) &&
      readReported(1, 1) && IsValidGptHeader(buffer, sector)) {
    const uint64_t alternate = GetLe64(buffer + kGptAlternateLba);
    const uint64_t entryBytes = uint64_t(GetLe32(buffer + kGptEntryCount)) * GetLe32(buffer + kGptEntrySize);
    const uint64_t k = entryBytes / sector;
    const bool shaped = GetLe64(buffer + kGptMyLba) == 1 && alternate <= source->totalSectors &&
                        GetLe64(buffer + kGptEntryLba) == 2 && entryBytes % 512 == 0 &&
                        entryBytes <= kGptMaxEntryBytes && GetLe64(buffer + kGptFirstUsableLba) == 2 + k &&
                        GetLe64(buffer + kGptLastUsableLba) == alternate - k - 1;
    const uint64_t lastUsable = GetLe64(buffer + kGptLastUsableLba);
    if (shaped && readReported(alternate, 1) && readReported(2, uint32_t(k))) readReported(lastUsable + 1, uint32_t(k));
  }
  for (auto& strategy : strategies)
    if (strategy) strategy->MetadataWalk();
}

void clDiskCloneProcess::BeforeCopy() {
  SetPhase(ClonePhase::Copying);
  if (CopyStartHook hook = g_copyStartHook.load()) hook();
}

}  // namespace d2
