// The NTFS engine cloning a mutated NTFS volume from memory to memory.
#include "filesystems/Fsdetectutil.h"
#include "tests/fuzz/Fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  if (size < 512 || size > (16u << 20)) return 0;
  std::vector<uint8_t> image = d2fuzz::Sectors(data, size, 1);
  if (DetectFileSystem(image.data(), 512) != FsNtfs) return 0;
  d2fuzz::CloneVolume(std::move(image), FsNtfs);
  return 0;
}
