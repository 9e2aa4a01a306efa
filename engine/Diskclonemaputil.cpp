// The disk clone process's side of the target mapping: partition clone
// processes made from the source table and the drive list, their places on
// the target, identifiers and exclusion lists, and the loader and table
// written at the end of a run.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "devices/Systemfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"
#include "engine/Tablewriterutil.h"
#include "filesystems/Fatcloneutil.h"
#include "engine/Targetmaputil.h"
#include "text/Utf8util.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Logfileutil.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

struct SourceEntry {
  uint32_t index;
  uint64_t start;
  uint64_t attributes = 0;
  const uint8_t* gptEntry = nullptr;
};

std::vector<SourceEntry> TakenEntries(const LayoutRecord& layout) {
  std::vector<SourceEntry> taken;
  if (layout.style == PartitionStyle::Gpt) {
    if (layout.table.size() < kGptTableEntriesOffset) return taken;
    const uint8_t* header = layout.table.data();
    const uint32_t count = GetLe32(header + kGptEntryCount);
    const uint32_t stride = GetLe32(header + kGptEntrySize);
    if (stride < kGptMinEntrySize) return taken;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t at = kGptTableEntriesOffset + uint64_t(i) * stride;
      if (!InBounds(layout.table.size(), at, kGptMinEntrySize)) break;
      const uint8_t* entry = layout.table.data() + at;
      const uint64_t first = GetLe64(entry + kGptEntryStartLba);
      if (first == 0) continue;
      taken.push_back({i, first, GetLe64(entry + kGptEntryAttributes), entry});
    }
    return taken;
  }
  const uint32_t entries = std::min<uint32_t>(layout.entryCount, uint32_t(layout.table.size() / 16));
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = layout.table.data() + 16 * i;
    if (GetLe32(entry + kMbrEntryCount) == 0 || IsExtendedType(entry[kMbrEntryType])) continue;
    taken.push_back({i, GetLe32(entry + kMbrEntryStart)});
  }
  return taken;
}

std::vector<MapPartition> PartitionsOf(const clCustomDiskCloneProcess& disk) {
  std::vector<MapPartition> parts;
  for (const auto& p : disk.processes) {
    MapPartition m;
    m.entryIndex = uint32_t(p->entryIndex);
    m.targetStart = p->target->startSector;
    m.targetSize = p->target->geometry.totalSectors;
    std::memcpy(m.targetGuid, p->target->identifier, 16);
    parts.push_back(m);
  }
  return parts;
}

// The geometry of a FAT source volume from its boot sector; false for other
// file systems and unreadable boot sectors.
bool SourceFatGeometry(clFunDrive& volume, VolumeGeometry* geometry) {
  const FsKind kind = volume.fileSystem;
  if (kind != FsFat12 && kind != FsFat16 && kind != FsFat32) return false;
  const uint32_t sector = volume.SectorSize();
  std::vector<uint8_t> boot(sector < 512 ? 512 : sector);
  if (volume.read(boot.data(), 0, sector) != kOk) return false;
  uint32_t highest = 0, root = 0;
  const bool ok = kind == FsFat32 ? ReadFat32Geometry(boot.data(), boot.size(), geometry, &highest, &root)
                                  : ReadFat1216Geometry(boot.data(), boot.size(), kind, geometry, &highest);
  return ok && geometry->bytesPerSector == sector;
}

// The size below which the FAT engine cannot lay out the partition's FAT
// width on the target; 0 for other file systems. The used-bytes estimate
// alone can ask for less (a nearly empty FAT32 volume).
uint64_t FileSystemFloorBytes(clFunDrive& volume, uint64_t startSector) {
  const FsKind kind = volume.fileSystem;
  VolumeGeometry geometry;
  if (!SourceFatGeometry(volume, &geometry)) return 0;
  const uint32_t sector = geometry.bytesPerSector;
  const uint64_t sectors = FatMinimumSectors(kind, geometry, startSector, volume.length / sector);
  // One more mebibyte: the layout also depends on where the partition lands.
  return std::min<uint64_t>(volume.length, sectors * sector + 1048576);
}

}  // namespace

bool clCustomDiskCloneProcess::MapTarget(clFunDriveList& drives) {
  if (!source || !target) return false;
  const LayoutRecord& layout = source->layout;
  const uint32_t sourceSector = source->sectorSize;
  const uint32_t targetSector = target->sectorSize;
  std::vector<SourceEntry> taken = TakenEntries(layout);
  if (taken.empty()) return false;

  std::vector<MapPartition> parts;
  int number = 0;
  for (const SourceEntry& entry : taken) {
    ++number;
    clFunDrive* volume = drives.findByOffset(entry.start * sourceSector);
    if (volume == nullptr) return false;
    if (volume->isWholeDriveExcluded()) continue;
    std::unique_ptr<clDriveCloneProcess> process(clDriveCloneProcess::Create());
    if (!process) return false;
    clCloneSourceDrive& src = *process->source;
    src.volume = volume;
    src.disk = source.get();
    src.driveLetter = volume->driveLetter;
    src.fsKind = volume->fileSystem;
    src.geometry.bytesPerSector = sourceSector;
    src.startSector = volume->offset / sourceSector;
    src.geometry.totalSectors = volume->length / sourceSector;
    process->entryIndex = int32_t(entry.index);
    process->partitionNumber = number;
    if (layout.style == PartitionStyle::Gpt) {
      process->minBytes = volume->fileLevelAllowed ? src.MinSize() : 0;
      process->gptAttributes = entry.attributes;
      std::memcpy(src.identifier, entry.gptEntry + kGptEntryUniqueGuid, 16);
    } else {
      process->minBytes = src.MinSize();
    }
    if (process->minBytes != 0)
      process->minBytes = std::max(process->minBytes, FileSystemFloorBytes(*volume, src.startSector));
    process->owner = this;
    clDiskDriveObject& dst = *process->target;
    dst.disk = target.get();
    dst.geometry.bytesPerSector = targetSector;
    dst.startSector = volume->offset / targetSector;
    dst.geometry.totalSectors = volume->length / targetSector;

    MapPartition m;
    m.entryIndex = entry.index;
    m.gptAttributes = process->gptAttributes;
    m.minBytes = process->minBytes;
    m.fsKind = volume->fileSystem;
    m.sectorSize = targetSector;
    m.sourceStart = src.startSector;
    m.targetStart = dst.startSector;
    m.targetSize = dst.geometry.totalSectors;
    std::memcpy(m.sourceGuid, src.identifier, 16);
    // A FAT volume rebuilt on the target cannot grow past its width.
    VolumeGeometry fat;
    if (m.minBytes != 0 && SourceFatGeometry(*volume, &fat) && fat.bytesPerSector == targetSector) {
      m.widthLimit = [kind = m.fsKind, fat](uint64_t start, uint64_t upper) {
        return FatMaximumSectors(kind, fat, start, upper);
      };
    }
    parts.push_back(m);
    processes.push_back(std::move(process));
  }
  if (processes.empty()) return false;

  MapResult result;
  if (!MapPartitions(layout, source->holdsWindows, target->totalSectors, parts, &result)) {
    // A target too small needs no more words than the caller's.
    if (result.failure != MapFailure::DoesNotFit) {
      mapFailure = MapFailureText(result);
      error("%s", mapFailure.c_str());
    }
    return false;
  }
  if (result.copySourceLayout) {
    LayoutRecord copy = layout;
    target->SetLayout(std::move(copy));
    target->holdsWindows = source->holdsWindows;
  } else {
    target->SetLayout(std::move(result.layout));
  }

  const IdentifierChoice ids =
      ApplyIdentifierRules(layout, source->GetSignature(), source->holdsWindows, result.targetIsGpt, Tick(), parts,
                           [](uint8_t* out) { CreateGuid(out); });
  target->SetSignature(ids.target.signature);
  target->SetGuid(ids.target.guid);
  // The boot-data modifiers look for the source disk's identifier.
  source->SetGuid(ids.source.guid);
  for (size_t i = 0; i < processes.size(); ++i) {
    clDriveCloneProcess& p = *processes[i];
    p.target->startSector = parts[i].targetStart;
    p.target->geometry.totalSectors = parts[i].targetSize;
    p.source->SetGuid(parts[i].sourceGuid);
    p.target->SetGuid(parts[i].targetGuid);
  }

  // What each engine must leave out (recognised file systems only).
  const SystemFolders system;  // no running Windows to protect on this side
  for (auto& p : processes) {
    const clFunDrive* volume = p->source->volume;
    if (volume->fileSystem == FsNone || volume->fileSystem == FsUnknown) continue;
    p->ExclusionList = BuildExclusionList(volume->isWholeDriveExcluded(), char16_t(volume->driveLetter), system,
                                          Utf8ToUtf16(resultFolder()), volume->exclusionList());
  }
  return true;
}

bool clCustomDiskCloneProcess::UpdateLoader() {
  // A disk without a table carries its file system in sector 0.
  if (source->layout.style == PartitionStyle::None) return true;
  return UpdateLoaderSectors(*source, *target, target->layout.style,
                             [this](uint64_t s, uint64_t t, uint64_t n) { return CopySectors(s, t, n); }) == kOk;
}

bool clCustomDiskCloneProcess::WriteTargetTable() {
  switch (target->layout.style) {
    case PartitionStyle::Mbr:
      return target->WriteMbrLayout(target->layout.table.data(), target->layout.entryCount) == kOk;
    case PartitionStyle::Gpt: {
      uint8_t guid[16];
      target->GetGuid(guid);
      return WriteGptSectors(*target, target->layout, guid, PartitionsOf(*this)) == kOk;
    }
    case PartitionStyle::None:
      // The source had no table, and the target must not get one over the
      // file system that starts in sector 0.
      return source->layout.style == PartitionStyle::None;
  }
  return false;
}

}  // namespace d2
