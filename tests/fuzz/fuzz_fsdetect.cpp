// File-system detection, the geometry readers and the FAT chain walks over
// a boot sector followed by a FAT image.
#include "filesystems/Fsdetectutil.h"
#include "tests/fuzz/Fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  if (size < 512) return 0;
  const std::vector<uint8_t> boot(data, data + 512);
  const FsKind kind = DetectFileSystem(boot.data(), boot.size());
  VolumeGeometry g;
  uint32_t highest = 0, rootCluster = 0;
  bool ok = false;
  if (kind == FsFat12 || kind == FsFat16) ok = ReadFat1216Geometry(boot.data(), boot.size(), kind, &g, &highest);
  else if (kind == FsFat32) ok = ReadFat32Geometry(boot.data(), boot.size(), &g, &highest, &rootCluster);
  else if (kind == FsNtfs) ok = ReadNtfsGeometry(boot.data(), boot.size(), &g);
  FatClusterCountFromBoot(boot.data(), boot.size(), kind);
  if (!ok) return 0;
  BufferNeed(g);
  ClusterToSector(g, highest);
  if (kind == FsNtfs || g.clusterSize == 0) return 0;
  // The rest of the input is the FAT; the walk starts at each of the first
  // few clusters with a size taken from the boot sector's spare bytes.
  const std::vector<uint8_t> fat(data + 512, data + size);
  for (uint32_t start = 0; start < 8; ++start) {
    ClusterList list;
    FatChainToClusterList(kind, fat.data(), fat.size(), highest, start + 2, g.clusterSize, &list);
    ClusterList file;
    const uint64_t fileSize = uint64_t(boot[500 + start]) << (boot[508] & 31);
    if (FileClusterList(kind, fat.data(), fat.size(), highest, start + 2, fileSize, g.clusterSize, &file))
      for (uint64_t s = 0; s < 4; ++s) RunAtSector(file, g.clusterSize, g.bytesPerSector, s * 7);
    FatEntry(kind, fat.data(), fat.size(), start);
  }
  return 0;
}
