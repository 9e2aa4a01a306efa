// The FAT engine cloning a mutated FAT volume from memory to memory.
#include "filesystems/Fsdetectutil.h"
#include "tests/fuzz/Fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  if (size < 512 || size > (8u << 20)) return 0;
  std::vector<uint8_t> image = d2fuzz::Sectors(data, size, 1);
  const FsKind kind = DetectFileSystem(image.data(), 512);
  if (kind != FsFat12 && kind != FsFat16 && kind != FsFat32) return 0;
  d2fuzz::CloneVolume(std::move(image), kind);
  return 0;
}
