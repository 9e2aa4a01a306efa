// duplikator2-cli plan: what a clone would do, writing nothing.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/Clishared.h"
#include "cli/Sourceutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "engine/Clonejobutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Endianfun.h"
#include "engine/Rawdiskutil.h"
#include "text/Formatutil.h"
#include "windows/Foldertreeutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Readinessutil.h"

namespace d2cli {

namespace {

// A target that only has a size: the mapping reads nothing from it.
class clSizeOnlyDisk : public d2::clCustomDiskObject {
 public:
  explicit clSizeOnlyDisk(uint64_t sectors) {
    totalSectors = sectors;
    // Must agree with the divisor CommandPlan uses to turn the target's bytes into sectors.
    sectorSize = 512;
    heads = 255;
  }
};

std::string GuidText(const uint8_t guid[16]) { return d2::GuidText(guid); }

const char* StyleName(d2::PartitionStyle style) {
  switch (style) {
    case d2::PartitionStyle::Mbr: return "MBR";
    case d2::PartitionStyle::Gpt: return "GPT";
    default: return "none";
  }
}

// The file bytes the filter keeps: what the file system holds less what
// is excluded, or what is included when the root itself was excluded.
std::string SelectedText(d2::clFunDrive& drive) {
  // A drive excluded as a whole counts as zero before its tree is looked at.
  if (drive.isWholeDriveExcluded()) return d2::SizeText(0);
  const d2::DriveRootItem* root = drive.folderRoot.get();
  if (root->includeMode) return d2::SizeText(root->includedBytes);
  uint64_t total = 0, free = 0;
  // Without a free-space figure the used bytes can't be worked out, so the column shows a dash.
  if (!drive.freeSpace(&total, &free)) return "-";
  // Both subtractions are kept from wrapping below zero, as the values are unsigned. With 100 GiB
  // total, 40 GiB free and 5 GiB excluded, 60 GiB is used and 55 GiB is selected; with more
  // excluded than used the answer is 0.
  const uint64_t used = total - std::min(free, total);
  return d2::SizeText(used > root->excludedBytes ? used - root->excludedBytes : 0);
}

}  // namespace

// Prints one row per source partition with three sizes: the file bytes the filter keeps, the
// estimated used bytes, and the bytes counted for copying. The total below the table sums up the
// copy for the whole source and is the figure the readiness check uses.
void PrintSourceLayout(d2::clCustomDiskObject& disk) {
  std::printf("Source: %s, %s, %" PRIu64 " sectors of %u bytes, signature %08X\n", StyleName(disk.layout.style),
              d2::SizeText(disk.totalSectors * disk.sectorSize).c_str(), disk.totalSectors, disk.sectorSize,
              disk.GetSignature());
  if (disk.holdsWindows) std::printf("  holds Windows\n");
  std::printf("  %-3s %-12s %-12s %-8s %-12s %-12s %-12s %s\n", "N", "start", "sectors", "kind", "selected", "used", "copy",
              "");
  int n = 0;
  for (const auto& drive : d2::SourceDrives().drives()) {
    // Raised before printing, so rows start at 1 and match the N that --exclude and ls take in
    // N:PATH.
    ++n;
    const uint64_t sector = disk.sectorSize;
    std::string notes;
    if (!drive->fileLevelAllowed) notes += " copied whole";
    // An excluded partition gets just that note; exclusions inside it no longer matter.
    if (drive->isWholeDriveExcluded()) notes += " excluded";
    else if (drive->exclusionList().Count() != 0) notes += " with exclusions";
    // Offset and length are held in bytes, so an offset of 1048576 shows as sector 2048 on a disk
    // with 512-byte sectors.
    std::printf("  %-3d %-12" PRIu64 " %-12" PRIu64 " %-8s %-12s %-12s %-12s%s\n", n, drive->offset / sector,
                drive->length / sector, FsKindName(drive->fileSystem), SelectedText(*drive).c_str(),
                d2::SizeText(drive->estimatedUsedBytes()).c_str(), d2::SizeText(drive->copyBytes()).c_str(),
                notes.c_str());
  }
  std::printf("  selected for the clone: %s\n", d2::SizeText(d2::SourceDrives().totalCopyBytes()).c_str());
  // The selected bytes leave out what the filter tree could not read.
  n = 0;
  // Counts again from 1, so that the numbers in these warnings point at the rows above.
  for (const auto& drive : d2::SourceDrives().drives()) {
    ++n;
    const d2::DriveRootItem* root = drive->folderRoot.get();
    if (root != nullptr && d2::hasDamage(*root))
      std::printf("  %d: damaged file system, its sizes count only what could be read: %s\n", n,
                  d2::Utf16ToUtf8(root->damageText).c_str());
  }
}

// Reads what MapTarget worked out, so it may be called only after the mapping has succeeded.
void PrintTargetLayout(const d2::clCustomDiskCloneProcess& process) {
  const d2::clCloneTargetDisk& target = *process.target;
  uint8_t guid[16];
  target.GetGuid(guid);
  std::printf("Target: %s, %s, %" PRIu64 " sectors, signature %08X, disk id %s\n", StyleName(target.layout.style),
              d2::SizeText(target.totalSectors * target.sectorSize).c_str(), target.totalSectors,
              target.GetSignature(), GuidText(guid).c_str());
  std::printf("  %-3s %-12s %-12s %-8s %s\n", "N", "start", "sectors", "kind", "partition id");
  for (const auto& p : process.processes) {
    // A partition id counts as kept when all 16 bytes equal those of the source partition.
    const bool kept = std::memcmp(p->source->identifier, p->target->identifier, 16) == 0;
    // entryIndex counts from 0, while the table shows numbers from 1.
    std::printf("  %-3d %-12" PRIu64 " %-12" PRIu64 " %-8s %s (%s)\n", p->entryIndex + 1, p->target->startSector,
                p->target->geometry.totalSectors, FsKindName(p->source->fsKind),
                GuidText(p->target->identifier).c_str(), kept ? "kept" : "new");
  }
}

// Prints the source, then the mapped target, then the verdict. Problems with readiness or
// hibernation are held back until the layouts are out, so the user sees the figures behind a
// refusal.
int CommandPlan(const Options& options) {
  // One positional argument is enough only with --target-size; with two, the size can come from
  // TARGET.
  if (options.positional.empty() || options.positional.size() > 2 ||
      (options.positional.size() == 1 && !options.haveTargetSize)) {
    Complain("plan needs SOURCE and TARGET, or SOURCE and --target-size BYTES");
    return kExitUsage;
  }
  if (const int refused = SelectSourceForCli(options.positional[0]); refused != 0) return refused;
  if (!ApplyExcludes(options.excludes)) return kExitUsage;
  // Only remembered here, where CommandClone would stop, so that the plan is still printed.
  const bool hibernated = CheckSleepStates(options.force, true) != 0;
  uint64_t targetBytes = options.targetSize;
  // When both are given, --target-size wins and TARGET is not read. This differs from clone, which
  // uses the size of an existing target.
  if (options.positional.size() == 2 && !options.haveTargetSize) {
    d2::RawDiskInfo info;
    if (d2::QueryRawDisk(options.positional[1], &info) != d2::kOk) {
      Complain("cannot read the size of " + options.positional[1]);
      return kExitRefused;
    }
    targetBytes = info.bytes;
  }
  d2::clCustomDiskObject& source = *d2::CloneGroup().SourceDisk();
  PrintSourceLayout(source);
  PrintSleepStates();

  // Worked out before the mapping, so that the failed-mapping branch can report it as well.
  const uint32_t readiness = d2::ReadinessMessage(true, true, d2::SourceDrives().totalCopyBytes(), targetBytes);
  d2::clDiskCloneProcess process;
  process.source.reset(d2::clCloneSourceDisk::Create(&source));
  // Uses whole 512-byte sectors: 1000000 bytes give 1953 sectors, and the 64 bytes left over are
  // ignored.
  process.target.reset(d2::clCloneTargetDisk::Create({new clSizeOnlyDisk(targetBytes / 512)}, 0));
  if (!process.source || !process.target) {
    Complain("out of memory");
    return kExitRefused;
  }
  if (!process.MapTarget(d2::SourceDrives())) {
    // A disk without partitions has nothing to place; "do not fit" would
    // send the user looking for a bigger target.
    if (d2::SourceDrives().drives().empty())
      std::printf("Target: the source has no partitions to place\n");
    else
      std::printf("Target: the partitions do not fit a target of %s\n", d2::SizeText(targetBytes).c_str());
    if (readiness != 0) std::printf("Not ready: %s\n", d2::ReadinessText(readiness));
    return kExitRefused;
  }
  PrintTargetLayout(process);
  // The partitions can fit and the target still not be ready, so this is tested apart from the
  // mapping.
  if (readiness != 0) {
    std::printf("Not ready: %s\n", d2::ReadinessText(readiness));
    return kExitRefused;
  }
  if (hibernated) {
    std::printf("Not ready: a partition holds a hibernated Windows session (see above); shut Windows down fully "
                "or add --force\n");
    return kExitRefused;
  }
  // Covers size, mapping and hibernation. Whether the target is in use, read-only or the same disk
  // as the source is checked by CommandClone.
  std::printf("Ready to clone.\n");
  return kExitCompleted;
}

}  // namespace d2cli
