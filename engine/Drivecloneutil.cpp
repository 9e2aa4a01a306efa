#include "engine/Drivecloneutil.h"

#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Transferbufferutil.h"
#include "filesystems/Fatcloneutil.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfscloneutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

// Keeps what the partition objects filled in; the engine fields go.
void ResetForSectorCopy(VolumeGeometry& g) {
  VolumeGeometry fresh;
  fresh.bytesPerSector = g.bytesPerSector;
  fresh.totalSectors = g.totalSectors;
  fresh.fileRecordBytes = 0;
  fresh.indexRecordBytes = 0;
  fresh.clusterSize = 32768;
  g = fresh;
}

}  // namespace

clUnknownDriveClone* clUnknownDriveClone::Create(clCustomDriveCloneProcess* process) {
  if (process == nullptr || !process->source || !process->target || process->source->geometry.totalSectors == 0)
    return nullptr;
  ResetForSectorCopy(process->source->geometry);
  ResetForSectorCopy(process->target->geometry);
  process->source->highestFatIndex = 0;
  return new (std::nothrow) clUnknownDriveClone(process);
}

void clUnknownDriveClone::Clone() {
  if (process_ == nullptr) return;
  if (process_->BeforeClone()) {
    const clReadWhat what(process_, u"sector copy");
    process_->DriveCopySectors(0, 0, process_->source->geometry.totalSectors);
  }
  process_->FinishProcess();
}

void clUnknownDriveClone::MetadataWalk() {
  if (process_ == nullptr) return;
  uint8_t* buffer = TransferBuffer(kMaxTransferBytes);
  if (buffer != nullptr) process_->ReadSource(buffer, 0, 1);
}

clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process) {
  if (process == nullptr || !process->source || !process->target) return nullptr;
  const ErrorCode e = process->ReadBootData();
  if (e != kOk) {
    errorCode("CloneProcessReadBootData fail", e);
    return nullptr;
  }
  const FsKind kind = process->source->fsKind;
  if (kind == FsFat12 || kind == FsFat16 || kind == FsFat32 || kind == FsNtfs) {
    const VolumeGeometry& g = process->source->geometry;
    const BootProblem problem = CheckBootSector(process->bootBuffer.data(), process->bootBuffer.size(), kind,
                                                g.totalSectors * g.bytesPerSector);
    if (problem != BootProblem::None) {
      // Rebuilt from fields that cannot be true, the target would be a
      // broken volume: every sector is copied as it is instead.
      error("CloneProcess BootData damaged - %s, copied sector by sector", BootProblemText(problem));
      RaiseFileSystemProblem();
      return clUnknownDriveClone::Create(process);
    }
  }
  switch (kind) {
    case FsFat12:
      return clFat12DriveFoldersClone::Create(process);
    case FsFat16:
      return clFat16DriveFoldersClone::Create(process);
    case FsFat32:
      return clFat32DriveFoldersClone::Create(process);
    case FsNtfs:
      return clNtfsDriveFoldersClone::Create(process);
    case FsExFat:
    case FsUnknown:
      return clUnknownDriveClone::Create(process);
    case FsNone:
      // Without a boot signature the volume model has the last word: ext4,
      // swap, LVM and LUKS have none and are copied whole; only the
      // partitions it left uncopied (Microsoft reserved) and a first sector
      // that lost a signature the model saw end here.
      if (process->source->volume != nullptr && process->source->volume->fileSystem == FsUnknown)
        return clUnknownDriveClone::Create(process);
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace d2
