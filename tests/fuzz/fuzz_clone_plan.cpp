// The command line's road from a source disk to a plan: the table read, the
// drive list with its sizes, the readiness rule and the target mapping onto
// a target of the size the input's first eight bytes give.
#include "engine/Clonediskutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"
#include "tests/fuzz/Fuzzsupport.h"
#include "windows/Fundriveutil.h"
#include "windows/Readinessutil.h"

namespace {

class SizeOnlyDisk : public d2::clCustomDiskObject {
 public:
  explicit SizeOnlyDisk(uint64_t sectors) {
    totalSectors = sectors;
    heads = 255;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  d2fuzz::EnsureInterface();
  if (size < 8 + 512) return 0;
  // Up to 2^40 sectors: small targets, MBR-sized ones and ones that need GPT.
  const uint64_t targetSectors = GetLe64(data) & ((uint64_t(1) << 40) - 1);
  d2fuzz::BytesDisk disk(d2fuzz::Sectors(data + 8, size - 8, 4096), false);
  if (!LoadLayout(disk)) return 0;
  clFunDriveList drives;
  if (!drives.build(&disk)) return 0;
  const uint64_t selected = drives.totalCopyBytes();
  ReadinessMessage(true, true, selected, targetSectors * 512);
  clDiskCloneProcess dry;
  dry.source.reset(clCloneSourceDisk::Create(&disk));
  dry.target.reset(clCloneTargetDisk::Create({new SizeOnlyDisk(targetSectors)}, 0));
  if (!dry.source || !dry.target) return 0;
  if (dry.MapTarget(drives)) {
    // Every placed partition lies inside the target.
    for (const auto& process : dry.processes) {
      const uint64_t start = process->target->startSector;
      const uint64_t count = process->target->geometry.totalSectors;
      if (start > targetSectors || count > targetSectors - start) __builtin_trap();
    }
  }
  return 0;
}
