// The MBR/GPT reader over a disk whose first sectors are the input, then
// the drive list built from what it found.
#include "engine/Layoututil.h"
#include "tests/fuzz/Fuzzsupport.h"
#include "windows/Fundriveutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  d2fuzz::EnsureInterface();
  if (size < 512) return 0;
  // The disk is larger than the input so GPT backups and extended chains
  // can point past it; what lies beyond reads as zeros.
  d2fuzz::BytesDisk disk(d2fuzz::Sectors(data, size, 4096), false);
  if (!LoadLayout(disk)) return 0;
  clFunDriveList drives;
  drives.build(&disk);
  drives.containsWindows();
  drives.totalCopyBytes();
  return 0;
}
