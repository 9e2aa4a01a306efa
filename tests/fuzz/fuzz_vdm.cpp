// The disk image file reader over a mutated file: trailer, chunk table,
// every chunk decompressed, and reads across the disk.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/Vdmreaderutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  static const std::string path = "/tmp/d2fuzz-vdm-" + std::to_string(getpid()) + ".VDM";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  clVdmReader reader;
  std::string why;
  if (reader.Open(path, &why) != kOk) return 0;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < reader.chunks().size() && i < 64; ++i) reader.ReadChunk(i, &bytes, &why);
  std::vector<uint8_t> buffer(4096);
  const uint64_t disk = reader.DiskBytes();
  for (uint64_t at : {uint64_t(0), disk / 2, disk > 4096 ? disk - 4096 : 0})
    reader.Read(at, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), disk - std::min(disk, at))), &why);
  return 0;
}
