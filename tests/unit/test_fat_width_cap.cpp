// A FAT volume cannot grow past what its width addresses: the largest
// layout per width, the mapping that caps a scaled FAT partition there, and
// the engine that sizes its volume and FAT image from the capped size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Drivecloneprocessutil.h"
#include "engine/Drivecloneutil.h"
#include "engine/Endianfun.h"
#include "engine/Targetmaputil.h"
#include "filesystems/Fatcloneutil.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Shellsupport.h"
#include "windows/Fundriveutil.h"

namespace d2 {
namespace {

// Checks the FAT size cap from the bottom up. FatMaximumSectors is first tested against the real
// layout code, one sector on each side of its answer, and then serves as the yardstick for the
// partition mapping, the fits check and the engine factory. The answer depends on where the volume
// starts, so the mapping test asks again at the start each partition ended up with. The helpers
// build partitions and MBR or GPT records in memory; a partition's targetSize holds the source
// size until MapPartitions rewrites it, so the record has to be built first.
constexpr uint64_t kGiB = 1ull << 30;

// Sets just the four fields the tests vary. rootBytes is the fixed root folder of FAT12 and FAT16,
// for example 16384 / 32 = 512 entries; FAT32 passes 0 because its root is an ordinary cluster
// chain.
VolumeGeometry SourceGeometry(uint32_t bps, uint32_t cluster, uint32_t reserved, uint32_t rootBytes) {
  VolumeGeometry g;
  g.bytesPerSector = bps;
  g.clusterSize = cluster;
  g.reservedSectors = reserved;
  g.rootRegionBytes = rootBytes;
  return g;
}

// Asks the layout code itself whether a volume of this size is possible. Sector size and total
// must be set before the call, as they are its input. The geometry is copied out even on failure,
// so callers check the result before using it.
bool LaysOut(FsKind width, const VolumeGeometry& source, uint64_t start, uint64_t sectors,
             VolumeGeometry* out = nullptr) {
  VolumeGeometry t;
  t.bytesPerSector = source.bytesPerSector;
  t.totalSectors = sectors;
  const bool ok = LayoutFatTarget(width, source, start, &t);
  if (out != nullptr) *out = t;
  return ok;
}

TEST(FatWidthCap, MaximumIsTheLargestLayout) {
  struct Case {
    const char* what;
    FsKind width;
    VolumeGeometry source;
    uint64_t start;
    uint64_t highestClusters;  // the width's limit on data clusters
  };
  const Case cases[] = {
      {"FAT12, 512-byte sectors", FsFat12, SourceGeometry(512, 512, 1, 7168), 2048, 4084},
      {"FAT12, 4 KiB sectors", FsFat12, SourceGeometry(4096, 4096, 1, 8192), 256, 4084},
      {"FAT16 at 2048", FsFat16, SourceGeometry(512, 2048, 4, 16384), 2048, 65524},
      {"FAT16 at an odd start", FsFat16, SourceGeometry(512, 2048, 4, 16384), 4099, 65524},
      {"FAT16, 4 KiB sectors", FsFat16, SourceGeometry(4096, 4096, 4, 16384), 256, 65524},
      {"FAT32, 512-byte sectors", FsFat32, SourceGeometry(512, 4096, 32, 0), 2048, 0x0FFFFFF5},
      {"FAT32, 4 KiB sectors", FsFat32, SourceGeometry(4096, 4096, 32, 0), 256, 0x0FFFFFF5},
  };
  for (const Case& c : cases) {
    // An all-ones bound leaves the width as the only limit.
    const uint64_t most = FatMaximumSectors(c.width, c.source, c.start, ~uint64_t(0));
    ASSERT_NE(most, 0u) << c.what;
    VolumeGeometry t;
    ASSERT_TRUE(LaysOut(c.width, c.source, c.start, most, &t)) << c.what << ": " << most;
    // One sector more has to fail, otherwise the answer is merely a size that works and not the
    // largest.
    EXPECT_FALSE(LaysOut(c.width, c.source, c.start, most + 1)) << c.what << ": " << most;
    // The boot sector's large total-sectors field has 32 bits.
    EXPECT_LE(most, 0xFFFFFFFFull) << c.what;
    EXPECT_LE(FatDataClusters(t), c.highestClusters) << c.what;
    // Below the maximum the answer is the bound itself.
    const uint64_t smaller = most - most / 4;
    ASSERT_TRUE(LaysOut(c.width, c.source, c.start, smaller)) << c.what;
    EXPECT_EQ(FatMaximumSectors(c.width, c.source, c.start, smaller), smaller) << c.what;
    // Too small for any layout of the width.
    EXPECT_EQ(FatMaximumSectors(c.width, c.source, c.start, 4), 0u) << c.what;
  }
}

// A source volume bound to the mapping as the disk clone process binds it.
MapPartition FatPartition(uint32_t index, FsKind width, const VolumeGeometry& source, uint64_t start, uint64_t size,
                          uint64_t minSectors) {
  // Source and target start out equal, as before any scaling. size counts sectors, while minBytes
  // is in bytes, hence the factor 512.
  MapPartition p;
  p.entryIndex = index;
  p.fsKind = width;
  p.sourceStart = p.targetStart = start;
  p.targetSize = size;
  p.minBytes = minSectors * 512;
  // Captures by value, since the geometry behind the reference may be gone when the mapping calls
  // this. The start is an argument because the mapping may move the partition.
  p.widthLimit = [width, source](uint64_t at, uint64_t upper) { return FatMaximumSectors(width, source, at, upper); };
  return p;
}

// Sets no widthLimit, so the mapping has no FAT cap to apply here.
MapPartition NtfsPartition(uint32_t index, uint64_t start, uint64_t size, uint64_t minSectors) {
  MapPartition p;
  p.entryIndex = index;
  p.fsKind = FsNtfs;
  p.sourceStart = p.targetStart = start;
  p.targetSize = size;
  p.minBytes = minSectors * 512;
  return p;
}

// Takes at most four partitions: the table is 4 * 16 = 64 bytes. Position in the list decides the
// slot, so it must match entryIndex.
LayoutRecord MbrRecord(const std::vector<MapPartition>& parts) {
  LayoutRecord r;
  r.style = PartitionStyle::Mbr;
  r.entryCount = 4;
  r.table.assign(64, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = r.table.data() + 16 * i;
    // FAT12 shares type 0x06 with FAT16 here; the tests carry the real width in fsKind.
    e[4] = parts[i].fsKind == FsNtfs ? 0x07 : parts[i].fsKind == FsFat32 ? 0x0C : 0x06;
    PutLe32(e + 8, uint32_t(parts[i].sourceStart));
    PutLe32(e + 12, uint32_t(parts[i].targetSize));
  }
  return r;
}

// The header sits at offset 0 and the entries at 1024, which is 128 entries of 128 bytes behind
// two sectors.
LayoutRecord GptRecord(const std::vector<MapPartition>& parts) {
  LayoutRecord r;
  r.style = PartitionStyle::Gpt;
  r.entryCount = 4;
  r.table.assign(1024 + 128 * 128, 0);
  uint8_t* h = r.table.data();
  std::memcpy(h, "EFI PART", 8);
  PutLe32(h + 12, 92);
  PutLe64(h + 72, 2);
  PutLe32(h + 80, 128);
  PutLe32(h + 84, 128);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = h + 1024 + 128 * i;
    e[0] = 0xA2;  // any non-zero type
    PutLe64(e + 32, parts[i].sourceStart);
    // GPT stores the last sector, not a count: 2048 + 1048576 - 1 = 1050623, so the NTFS partition
    // of the last case can start at 1050624.
    PutLe64(e + 40, parts[i].sourceStart + parts[i].targetSize - 1);
  }
  return r;
}

TEST(FatWidthCap, MappingKeepsFatWithinItsWidth) {
  const VolumeGeometry fat12 = SourceGeometry(512, 512, 1, 7168);
  const VolumeGeometry fat16 = SourceGeometry(512, 2048, 4, 16384);
  const VolumeGeometry fat32 = SourceGeometry(512, 4096, 32, 0);
  struct Case {
    const char* what;
    bool gpt;
    bool windows;
    uint64_t targetSectors;
    bool capped;  // the scaled FAT partition would pass its width
    std::vector<MapPartition> parts;
  };
  const Case cases[] = {
      {"FAT12 onto 1 GiB", false, false, kGiB / 512, true, {FatPartition(0, FsFat12, fat12, 2048, 8192, 4096)}},
      {"FAT16 onto 5 GiB", false, false, 5 * kGiB / 512, true, {FatPartition(0, FsFat16, fat16, 2048, 204800, 20000)}},
      {"FAT16 then NTFS onto 20 GiB", false, false, 20 * kGiB / 512, true,
       {FatPartition(0, FsFat16, fat16, 2048, 204800, 20000), NtfsPartition(1, 208896, 204800, 20000)}},
      {"FAT32 onto 8 TiB, new GPT", false, false, 1ull << 34, true, {FatPartition(0, FsFat32, fat32, 2048, 1 << 20, 70000)}},
      {"FAT32 onto 8 TiB, MBR kept for Windows", false, true, 1ull << 34, false,
       {FatPartition(0, FsFat32, fat32, 2048, 1 << 20, 70000)}},
      {"FAT32 then NTFS from GPT onto 16 TiB", true, false, 1ull << 35, true,
       {FatPartition(0, FsFat32, fat32, 2048, 1 << 20, 70000), NtfsPartition(1, 1050624, 1 << 20, 20000)}},
  };
  for (const Case& c : cases) {
    // The mapping changes this copy; c.parts keeps the source sizes for the growth check.
    std::vector<MapPartition> parts = c.parts;
    const LayoutRecord source = c.gpt ? GptRecord(parts) : MbrRecord(parts);
    MapResult result;
    ASSERT_TRUE(MapPartitions(source, c.windows, c.targetSectors, parts, &result)) << c.what;
    uint64_t end = 0;
    for (const MapPartition& p : parts) {
      EXPECT_GE(p.targetStart, end) << c.what;  // in order, no overlap
      end = p.targetStart + p.targetSize;
      EXPECT_LE(end, c.targetSectors) << c.what;
      if (p.fsKind == FsNtfs) {
        // The partitions behind keep their share: the NTFS one grows past its source.
        EXPECT_GT(p.targetSize, c.parts.back().targetSize) << c.what;
        continue;
      }
      const VolumeGeometry& g = p.fsKind == FsFat12 ? fat12 : p.fsKind == FsFat16 ? fat16 : fat32;
      const uint64_t most = FatMaximumSectors(p.fsKind, g, p.targetStart, ~uint64_t(0));
      EXPECT_LE(p.targetSize, most) << c.what;
      // Capped, not shrunk further than the 1 MiB end needs.
      if (c.capped) {
        // Rounding the end down to the alignment costs less than one kPlacementAlign, so adding a
        // full one must pass the maximum.
        EXPECT_GT(p.targetSize + kPlacementAlign, most) << c.what;
      }
      EXPECT_LE(p.targetSize, 0xFFFFFFFFull) << c.what;
      VolumeGeometry t;
      EXPECT_TRUE(LaysOut(p.fsKind, g, p.targetStart, p.targetSize, &t)) << c.what << ": " << p.targetSize;
      // The layout has to keep the partition's size as the volume's, without dropping sectors.
      EXPECT_EQ(t.totalSectors, p.targetSize) << c.what;
    }
    EXPECT_TRUE(PartitionsFit(parts, c.targetSectors)) << c.what;
  }
}

// The disk has 10485760 sectors, while FAT16 reaches about 65524 * 128 = 8387072 with its largest
// clusters. Both sizes therefore end inside the disk, and the one-sector difference tests the
// width alone.
TEST(FatWidthCap, FitsCheckRefusesAFatPartitionPastItsWidth) {
  const VolumeGeometry fat16 = SourceGeometry(512, 2048, 4, 16384);
  MapPartition p = FatPartition(0, FsFat16, fat16, 4096, 0, 20000);
  p.targetSize = FatMaximumSectors(FsFat16, fat16, 4096, ~uint64_t(0));
  EXPECT_TRUE(PartitionsFit({p}, 5 * kGiB / 512));
  p.targetSize += 1;
  EXPECT_FALSE(PartitionsFit({p}, 5 * kGiB / 512));
}

#ifndef _WIN32
// The engine handed a partition past FAT32's reach lays out the most FAT32
// holds there, and its FAT image is that volume's, not the partition's.
TEST(FatWidthCap, EngineVolumeFollowsTheCappedSize) {
  d2test::RequireTools({"mkfs.fat"}, "dosfstools");
  // 40 MiB gives at most 81920 / 8 = 10240 clusters, far too few for FAT32 by count, so mkfs.fat
  // needs the explicit -F 32.
  constexpr uint64_t kVolumeSectors = 81920;
  const std::string file = testing::TempDir() + "d2_width_cap_fat32.img";
  ASSERT_EQ(d2test::Shell("rm -f '" + file + "' && truncate -s " + std::to_string(kVolumeSectors * 512) + " '" + file +
                          "' && mkfs.fat -F 32 -s 8 '" + file + "' >/dev/null"),
            0);
  // Only the first 32 sectors are carried over, boot sector included.
  std::vector<uint8_t> boot(32 * 512);
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(boot.data(), 1, boot.size(), f), boot.size());
  std::fclose(f);
  std::remove(file.c_str());

  constexpr uint64_t kStart = 2048;
  d2test::MemoryDisk sourceDisk(kStart + kVolumeSectors);
  std::memcpy(sourceDisk.bytes.data() + kStart * 512, boot.data(), boot.size());
  d2test::MemoryDisk targetDisk(64);  // the factory writes nothing
  // The drive takes byte offsets and lengths, whereas the process below counts in sectors.
  clFunDrive drive(&sourceDisk, kStart * 512, kVolumeSectors * 512);
  drive.fileSystem = FsFat32;
  // Holds plain pointers to the disks and the drive, which are declared earlier so that they
  // outlive it.
  clDriveCloneProcess process;
  process.source = std::make_unique<clCloneSourceDrive>();
  process.target = std::make_unique<clDiskDriveObject>();
  process.source->canRead = true;
  process.source->disk = &sourceDisk;
  process.source->volume = &drive;
  process.source->startSector = kStart;
  process.source->geometry.totalSectors = kVolumeSectors;
  process.target->canRead = process.target->canWrite = true;
  process.target->disk = &targetDisk;
  process.target->startSector = kStart;
  process.target->geometry.totalSectors = 1ull << 34;  // an 8 TiB partition

  std::unique_ptr<clCustomDriveClone> engine(CreateDriveClone(&process));
  ASSERT_NE(engine, nullptr);
  const VolumeGeometry& t = process.target->geometry;
  EXPECT_LE(t.totalSectors, 0xFFFFFFFFull);
  // The bound is the partition's original size, because the factory has already replaced the total
  // in the target geometry.
  EXPECT_EQ(t.totalSectors, FatMaximumSectors(FsFat32, process.source->geometry, kStart, 1ull << 34));
  VolumeGeometry expected;
  // Lays out the capped size separately, so the FAT comparison shows which size the engine used.
  ASSERT_TRUE(LaysOut(FsFat32, process.source->geometry, kStart, t.totalSectors, &expected));
  EXPECT_EQ(t.fatBytes, expected.fatBytes);
  EXPECT_EQ(t.clusterSize, expected.clusterSize);
  // Every data cluster of the volume has a FAT entry, and no more than the
  // volume's clusters are ever allocated.
  EXPECT_GE(t.fatBytes / 4, FatDataClusters(t) + 2);
  // At the source's 4 KiB clusters, a FAT for the whole partition would take 2^34 / 8 * 4 bytes =
  // 8 GiB.
  EXPECT_LT(t.fatBytes, uint64_t(1) << 30);
}
#endif

}  // namespace
}  // namespace d2
