// The FAT folder-level clone: its pure pieces (entry groups, names, layout,
// media check, chain allocation, boot area) and whole clones of small FAT12,
// FAT16 and FAT32 volumes built by hand in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Drivecloneutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Fatcloneutil.h"
#include "filesystems/Volumereaderutil.h"
#include "tests/unit/Enginerig.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Testsupport.h"
#include "text/Utf8util.h"
#include "windows/Fundriveutil.h"

using namespace d2;

namespace {

// --- Fixtures -----------------------------------------------------------------

// A short entry: 11 name bytes, attributes, case flags, start cluster, size.
std::vector<uint8_t> ShortEntry(const char* name11, uint8_t attributes = 0x20, uint32_t start = 0, uint32_t size = 0,
                                uint8_t caseFlags = 0) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  e[12] = caseFlags;
  PutLe16(e.data() + 20, uint16_t(start >> 16));
  PutLe16(e.data() + 26, uint16_t(start));
  PutLe32(e.data() + 28, size);
  return e;
}

uint8_t Checksum(const uint8_t* shortEntry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
  return sum;
}

// Long-name entries for `name` in disk order (highest sequence first),
// followed by the short entry.
std::vector<uint8_t> LongGroup(const std::u16string& name, const std::vector<uint8_t>& shortEntry) {
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const size_t count = (name.size() + 12) / 13;
  std::vector<uint8_t> group;
  for (size_t seq = count; seq >= 1; --seq) {
    std::vector<uint8_t> e(32, 0);
    e[0] = uint8_t(seq | (seq == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = Checksum(shortEntry.data());
    for (int i = 0; i < 13; ++i) {
      const size_t at = (seq - 1) * 13 + i;
      const char16_t unit = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
      PutLe16(e.data() + kOffsets[i], unit);
    }
    group.insert(group.end(), e.begin(), e.end());
  }
  group.insert(group.end(), shortEntry.begin(), shortEntry.end());
  return group;
}

struct FatShape {
  FsKind width;
  uint32_t totalSectors;
  uint8_t sectorsPerCluster;
  uint16_t reserved;
  uint16_t rootEntries;  // FAT12/16
  uint32_t fatSectors;
};

// A FAT volume in memory, 512-byte sectors, two FATs; FAT32 keeps its root
// in cluster 2. Written with its own small helpers, not the engine's.
class FatBuilder {
 public:
  explicit FatBuilder(const FatShape& s) : shape(s), image(size_t(s.totalSectors) * 512, 0) {
    uint8_t* b = image.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    PutLe16(b + 11, 512);
    b[13] = s.sectorsPerCluster;
    PutLe16(b + 14, s.reserved);
    b[16] = 2;
    b[21] = 0xF8;
    PutLe16(b + 24, 63);
    PutLe16(b + 26, 16);
    if (s.width == FsFat32) {
      PutLe32(b + 32, s.totalSectors);
      PutLe32(b + 36, s.fatSectors);
      PutLe32(b + 44, 2);
      PutLe16(b + 48, 1);
      PutLe16(b + 50, 6);
      b[66] = 0x29;
      PutLe32(b + 67, 0x12345678);
      std::memcpy(b + 71, "SOURCE     ", 11);
      std::memcpy(b + 82, "FAT32   ", 8);
      uint8_t* info = b + 512;
      PutLe32(info, 0x41615252);
      PutLe32(info + 484, 0x61417272);
      PutLe32(info + 488, 1234);
      PutLe32(info + 492, 99);
      info[510] = 0x55;
      info[511] = 0xAA;
      std::memcpy(b + 6 * 512, b, 512);
    } else {
      PutLe16(b + 17, s.rootEntries);
      if (s.totalSectors <= 0xFFFF)
        PutLe16(b + 19, uint16_t(s.totalSectors));
      else
        PutLe32(b + 32, s.totalSectors);
      PutLe16(b + 22, uint16_t(s.fatSectors));
      b[36] = 0x00;
      b[38] = 0x29;
      PutLe32(b + 39, 0x12345678);
      std::memcpy(b + 43, "SOURCE     ", 11);
      std::memcpy(b + 54, s.width == FsFat12 ? "FAT12   " : "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    switch (s.width) {
      case FsFat12: SetFat(0, 0xFF8); SetFat(1, 0xFFF); break;
      case FsFat16: SetFat(0, 0xFFF8); SetFat(1, 0xFFFF); break;
      default: SetFat(0, 0x0FFFFFF8); SetFat(1, 0x0FFFFFFF); SetFat(2, 0x0FFFFFFF); break;
    }
  }

  uint32_t ClusterBytes() const { return shape.sectorsPerCluster * 512u; }
  uint32_t RootSectors() const { return shape.width == FsFat32 ? 0 : shape.rootEntries * 32 / 512; }
  uint32_t DataSector() const { return shape.reserved + 2 * shape.fatSectors + RootSectors(); }
  uint32_t End() const {
    return shape.width == FsFat12 ? 0xFFF : shape.width == FsFat16 ? 0xFFFF : 0x0FFFFFFF;
  }

  void SetFat(uint32_t cluster, uint32_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      uint8_t* fat = image.data() + (shape.reserved + copy * shape.fatSectors) * 512;
      if (shape.width == FsFat12) {
        uint8_t* p = fat + cluster * 3 / 2;
        if (cluster & 1) {
          p[0] = uint8_t((p[0] & 0x0F) | ((value & 0x0F) << 4));
          p[1] = uint8_t(value >> 4);
        } else {
          p[0] = uint8_t(value);
          p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
      } else if (shape.width == FsFat16) {
        PutLe16(fat + cluster * 2, uint16_t(value));
      } else {
        PutLe32(fat + cluster * 4, value);
      }
    }
  }

  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : End());
  }

  uint8_t* Cluster(uint32_t c) { return image.data() + (size_t(DataSector()) + size_t(c - 2) * shape.sectorsPerCluster) * 512; }

  // Folder 0 is the root (the region, or cluster 2 on FAT32).
  uint8_t* Folder(uint32_t cluster) {
    if (cluster == 0) {
      if (shape.width == FsFat32) return Cluster(2);
      return image.data() + size_t(shape.reserved + 2 * shape.fatSectors) * 512;
    }
    return Cluster(cluster);
  }

  // Appends entries at the folder's next free slot.
  void Add(uint32_t folder, const std::vector<uint8_t>& entries) {
    size_t& next = nextSlot[folder];
    std::memcpy(Folder(folder) + next, entries.data(), entries.size());
    next += entries.size();
  }

  // A folder in `parent` at `cluster` with "." and "..".
  void MakeFolder(uint32_t parent, uint32_t cluster, const char* name11, const std::u16string& longName = u"") {
    const auto entry = ShortEntry(name11, 0x10, cluster);
    Add(parent, longName.empty() ? entry : LongGroup(longName, entry));
    Chain({cluster});
    std::memset(Cluster(cluster), 0, ClusterBytes());
    Add(cluster, ShortEntry(".          ", 0x10, cluster));
    Add(cluster, ShortEntry("..         ", 0x10, parent));
  }

  // A file with `bytes` of content spread over `clusters` (in chain order).
  std::vector<uint8_t> MakeFile(uint32_t folder, const char* name11, const std::vector<uint32_t>& clusters,
                                uint32_t size, uint8_t seed, const std::u16string& longName = u"",
                                uint8_t caseFlags = 0) {
    std::vector<uint8_t> content(size);
    for (uint32_t i = 0; i < size; ++i) content[i] = uint8_t(seed + i * 13 + (i >> 7));
    for (size_t i = 0; i < clusters.size(); ++i) {
      uint8_t* c = Cluster(clusters[i]);
      std::memset(c, 0xEE, ClusterBytes());  // slack past the size
      const size_t from = i * ClusterBytes();
      if (from < size) std::memcpy(c, content.data() + from, std::min<size_t>(ClusterBytes(), size - from));
    }
    if (!clusters.empty()) Chain(clusters);
    const auto entry = ShortEntry(name11, 0x20, clusters.empty() ? 0 : clusters[0], size, caseFlags);
    Add(folder, longName.empty() ? entry : LongGroup(longName, entry));
    return content;
  }

  FatShape shape;
  std::vector<uint8_t> image;
  std::map<uint32_t, size_t> nextSlot;
};

void PrintTo(const FatShape& s, std::ostream* os) { *os << FatWidthName(s.width) << " volume"; }

const FatShape kFat12Shape{FsFat12, 4096, 1, 1, 224, 12};
const FatShape kFat16Shape{FsFat16, 16384, 2, 1, 512, 32};
const FatShape kFat32Shape{FsFat32, 70000, 1, 32, 0, 540};

using d2test::ArmedProcess;
using d2test::LogCapture;
using d2test::WatchedDisk;

constexpr uint64_t kSourceStart = 2048;
constexpr uint64_t kTargetStart = 4096;

// A source disk holding the built volume at sector 2048 and a target disk
// with a partition of `targetSectors` at sector 4096, sentinel bytes behind it.
struct CloneRig {
  CloneRig(const FatBuilder& volume, uint64_t targetSectors)
      : sourceDisk(kSourceStart + volume.shape.totalSectors + 16),
        targetDisk(kTargetStart + targetSectors + 64),
        drive(&sourceDisk, kSourceStart * 512, uint64_t(volume.shape.totalSectors) * 512) {
    std::memcpy(sourceDisk.Sector(kSourceStart), volume.image.data(), volume.image.size());
    std::fill(targetDisk.bytes.begin() + (kTargetStart + targetSectors) * 512, targetDisk.bytes.end(), 0xA5);
    drive.fileSystem = volume.shape.width;
    process = std::make_unique<ArmedProcess>();
    process->step = std::make_unique<clStep>();
    process->source = std::make_unique<clCloneSourceDrive>();
    process->target = std::make_unique<clDiskDriveObject>();
    process->source->canRead = true;
    process->source->disk = &sourceDisk;
    process->source->volume = &drive;
    process->source->startSector = kSourceStart;
    process->source->geometry.totalSectors = volume.shape.totalSectors;
    process->target->canRead = process->target->canWrite = true;
    process->target->disk = &targetDisk;
    process->target->startSector = kTargetStart;
    process->target->geometry.totalSectors = targetSectors;
  }

  // Creates the engine through the strategy factory.
  clCustomDriveClone* Engine() {
    if (!engine) engine.reset(CreateDriveClone(process.get()));
    return engine.get();
  }
  bool Clone() {
    if (Engine() == nullptr) return false;
    engine->Clone();
    return true;
  }

  uint8_t* Target(uint64_t sector) { return targetDisk.Sector(kTargetStart + sector); }
  const VolumeGeometry& T() const { return process->target->geometry; }
  bool SentinelIntact() const {
    const size_t from = (kTargetStart + process->target->geometry.totalSectors) * 512;
    return std::all_of(targetDisk.bytes.begin() + from, targetDisk.bytes.end(), [](uint8_t b) { return b == 0xA5; });
  }

  std::vector<uint8_t> TargetFat() {
    const VolumeGeometry& t = T();
    return std::vector<uint8_t>(Target(t.fat1Sector), Target(t.fat1Sector) + t.fatBytes);
  }
  uint8_t* TargetCluster(uint64_t c) { return Target(ClusterToSector(T(), c)); }

  // A target folder image: the FAT12/16 root region for cluster 0, else
  // the chain (FAT32's root through the boot sector's root cluster).
  std::vector<uint8_t> TargetFolder(uint32_t cluster) {
    const VolumeGeometry& t = T();
    if (cluster == 0 && t.rootRegionBytes != 0)
      return std::vector<uint8_t>(Target(t.rootRegionSector), Target(t.rootRegionSector) + t.rootRegionBytes);
    if (cluster == 0) cluster = GetLe32(Target(0) + 44);
    return ReadChain(cluster, ~uint64_t(0));
  }
  std::vector<uint8_t> ReadChain(uint32_t start, uint64_t bytes) {
    const std::vector<uint8_t> fat = TargetFat();
    ClusterList list;
    std::vector<uint8_t> out;
    if (!FatChainToClusterList(process->source->fsKind, fat.data(), fat.size(), uint32_t(FatDataClusters(T()) + 1),
                               start, T().clusterSize, &list))
      return out;
    for (const ClusterExtent& e : list.extents)
      for (uint64_t i = 0; i < e.clusterCount; ++i)
        out.insert(out.end(), TargetCluster(e.startCluster + i), TargetCluster(e.startCluster + i) + T().clusterSize);
    if (bytes < out.size()) out.resize(size_t(bytes));
    return out;
  }

  d2test::SourceMemoryDisk sourceDisk;  // any write to it fails the test
  WatchedDisk targetDisk;
  clFunDrive drive;
  std::unique_ptr<ArmedProcess> process;
  std::unique_ptr<clCustomDriveClone> engine;
};

// The short entry named name11 in a folder image, or null.
const uint8_t* FindEntry(const std::vector<uint8_t>& folder, const char* name11) {
  for (size_t at = 0; at + 32 <= folder.size(); at += 32)
    if (folder[at] != 0xE5 && folder[at + 11] != 0x0F && std::memcmp(folder.data() + at, name11, 11) == 0)
      return folder.data() + at;
  return nullptr;
}

uint32_t StartOf(FsKind width, const uint8_t* entry) {
  return GetLe16(entry + 26) | (width == FsFat32 ? uint32_t(GetLe16(entry + 20)) << 16 : 0);
}

class FatCloneEngine : public ::testing::TestWithParam<FatShape> {
 protected:
  void SetUp() override {
    log_ = new LogCapture();
    SetCloneInterface(log_);
    ASSERT_TRUE(CreateStep());
  }
  void TearDown() override { DestroyCloneInterface(); }
  LogCapture* log_ = nullptr;
};

std::string WidthName(const ::testing::TestParamInfo<FatShape>& info) { return FatWidthName(info.param.width); }

}  // namespace

// --- Entry groups and names ---------------------------------------------------------

TEST(FatCloneEntries, GroupSizes) {
  const auto plain = ShortEntry("README  TXT");
  const auto longName = LongGroup(u"A rather long file name.txt", ShortEntry("ARATHE~1TXT"));  // 3 long + 1
  std::vector<uint8_t> deleted = ShortEntry("GONE    TXT");
  deleted[0] = 0xE5;
  std::vector<uint8_t> folder;
  folder.insert(folder.end(), plain.begin(), plain.end());
  folder.insert(folder.end(), longName.begin(), longName.end());
  folder.insert(folder.end(), deleted.begin(), deleted.end());
  EXPECT_EQ(FatEntryGroupSize(folder.data(), folder.size(), 0), 32u);
  EXPECT_EQ(FatEntryGroupSize(folder.data(), folder.size(), 32), 128u);
  EXPECT_EQ(FatEntryGroupSize(folder.data(), folder.size(), 160), 32u);
  // A group cut off by the folder's end does not fit.
  EXPECT_EQ(FatEntryGroupSize(folder.data(), 32 + 96, 32), 0u);
  EXPECT_EQ(FatEntryGroupSize(folder.data(), folder.size(), folder.size()), 0u);
  // A deleted long-name entry ends the run: the entries before it form a
  // group whose "short entry" is the deleted one, which is not copied.
  std::vector<uint8_t> orphan = longName;
  orphan[64] = 0xE5;
  EXPECT_EQ(FatEntryGroupSize(orphan.data(), orphan.size(), 0), 96u);
  EXPECT_FALSE(IsFatCopiedGroup(orphan.data(), 96));
}

TEST(FatCloneEntries, CopiedGroups) {
  struct Case {
    std::vector<uint8_t> entry;
    bool copied;
  };
  std::vector<uint8_t> deleted = ShortEntry("GONE    TXT");
  deleted[0] = 0xE5;
  std::vector<uint8_t> end = ShortEntry("END     TXT");
  end[0] = 0x00;
  const Case cases[] = {
      {ShortEntry("FILE    TXT"), true},
      {ShortEntry("FOLDER     ", 0x10), true},
      {ShortEntry("LABEL      ", 0x08), false},
      {ShortEntry(".          ", 0x10), false},
      {ShortEntry("..         ", 0x10), false},
      {deleted, false},
      {end, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFatCopiedGroup(c.entry.data(), 32), c.copied) << c.entry[0];
}

TEST(FatCloneNames, ShortNameCaseFlags) {
  struct Case {
    const char* name11;
    uint8_t flags;
    std::u16string expected;
  };
  const Case cases[] = {
      {"README  TXT", 0x00, u"README.TXT"},
      {"README  TXT", 0x08, u"readme.TXT"},
      {"README  TXT", 0x10, u"README.txt"},
      {"README  TXT", 0x18, u"readme.txt"},
      {"MAKEFILE   ", 0x08, u"makefile"},     // no extension: no dot
      {"A1_B-2  C3 ", 0x18, u"a1_b-2.c3"},    // only letters change
      {"AB CD   TXT", 0x00, u"AB.TXT"},       // each part ends at its first blank
      {"\x05" "BC     TXT", 0x00, u"\u03C3BC.TXT"},  // 0x05 stands for 0xE5 (code page 437)
      {"NAME    \x05  ", 0x00, u"NAME.\u0005"},     // but not in the extension
      {"\x81" "BER    TXT", 0x08, u"\u00FC" u"ber.TXT"}, // high bytes through code page 437
  };
  for (const Case& c : cases) {
    const auto entry = ShortEntry(c.name11, 0x20, 0, 0, c.flags);
    EXPECT_EQ(FatShortName(entry.data()), c.expected) << c.name11 << " flags " << int(c.flags);
    // Without long-name entries the group's name is the short name.
    EXPECT_EQ(FatGroupName(entry.data(), 32), c.expected);
  }
}

TEST(FatCloneNames, LongNameGathering) {
  const auto shortEntry = ShortEntry("READM~1 TXT");
  const auto good = LongGroup(u"Read me first, then the rest.txt", shortEntry);  // 3 long entries
  EXPECT_EQ(FatGroupName(good.data(), good.size()), u"Read me first, then the rest.txt");
  // Exactly 13 characters: no terminator, no padding.
  const auto exact = LongGroup(u"Thirteen char", shortEntry);
  EXPECT_EQ(exact.size(), 64u);
  EXPECT_EQ(FatGroupName(exact.data(), exact.size()), u"Thirteen char");

  struct Broken {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Broken broken[] = {
      {"sequence 2 missing (1, 3)", [](std::vector<uint8_t>& g) { g[32] = 3; }},
      {"no entry marked last", [](std::vector<uint8_t>& g) { g[0] = 3; }},
      {"marked last too early", [](std::vector<uint8_t>& g) { g[32] = 0x42; }},
      {"first entry is sequence 1", [](std::vector<uint8_t>& g) { std::swap(g[0], g[64]); }},
      {"sequence 0", [](std::vector<uint8_t>& g) { g[64] = 0; }},
  };
  for (const Broken& b : broken) {
    std::vector<uint8_t> group = good;
    b.damage(group);
    EXPECT_EQ(FatGroupName(group.data(), group.size()), u"") << b.what;
  }
  // An empty first character is no name either.
  std::vector<uint8_t> empty = exact;
  PutLe16(empty.data() + 1, 0);
  EXPECT_EQ(FatGroupName(empty.data(), empty.size()), u"");
}

// --- Chain walks as the engine uses them ------------------------------------------------

TEST(FatCloneChain, EntryClusterListPerWidth) {
  struct Case {
    const char* what;
    uint32_t start;
    uint32_t size;
    bool ok;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // start, count
  };
  // FAT: 2 ends; 3->4->5 ends; 6->9->10->20 ends (fragmented); 7->0; 8->1; 11->200 (past the end).
  const Case cases[] = {
      {"one cluster", 2, 100, true, {{2, 1}}},
      {"contiguous", 3, 1500, true, {{3, 3}}},
      {"fragmented", 6, 2048, true, {{6, 1}, {9, 2}, {20, 1}}},
      {"file shorter than its chain", 6, 1, true, {{6, 1}, {9, 2}, {20, 1}}},
      {"file longer than its chain", 3, 1537, false, {}},
      {"chain into cluster 0", 7, 600, false, {}},
      {"chain into cluster 1", 8, 600, false, {}},
      {"chain past the highest index", 11, 600, false, {}},
      {"start cluster 0", 0, 600, false, {}},
  };
  for (FsKind width : {FsFat12, FsFat16, FsFat32}) {
    FatShape shape = width == FsFat12 ? kFat12Shape : width == FsFat16 ? kFat16Shape : kFat32Shape;
    shape.totalSectors = shape.reserved + 2 * shape.fatSectors + (width == FsFat32 ? 0 : 32) + 64;
    FatBuilder b(shape);
    b.Chain({2});
    b.Chain({3, 4, 5});
    b.Chain({6, 9, 10, 20});
    b.SetFat(7, 0);
    b.SetFat(8, 1);
    b.SetFat(11, 200);
    const uint8_t* fat = b.image.data() + shape.reserved * 512;
    const size_t fatBytes = shape.fatSectors * 512;
    for (const Case& c : cases) {
      const auto entry = ShortEntry("FILE    BIN", 0x20, c.start, c.size);
      ClusterList list;
      const bool ok = FatEntryClusterList(width, fat, fatBytes, 65, 512, entry.data(), &list);
      ASSERT_EQ(ok, c.ok) << FatWidthName(width) << ": " << c.what;
      if (!ok) continue;
      EXPECT_EQ(list.byteLength, c.size) << c.what;
      ASSERT_EQ(list.extents.size(), c.extents.size()) << c.what;
      for (size_t i = 0; i < c.extents.size(); ++i) {
        EXPECT_EQ(list.extents[i].startCluster, c.extents[i].first) << c.what;
        EXPECT_EQ(list.extents[i].clusterCount, c.extents[i].second) << c.what;
      }
    }
  }
}

TEST(FatCloneChain, StartClusterHalvesByWidth) {
  auto entry = ShortEntry("FILE    BIN", 0x20, 0x00030005, 10);
  EXPECT_EQ(FatEntryStartCluster(FsFat32, entry.data()), 0x00030005u);
  // FAT12/16 keep other data in the high half; only the low half counts.
  EXPECT_EQ(FatEntryStartCluster(FsFat16, entry.data()), 5u);
  EXPECT_EQ(FatEntryStartCluster(FsFat12, entry.data()), 5u);
  SetFatEntryStartCluster(FsFat16, entry.data(), 9);
  EXPECT_EQ(GetLe16(entry.data() + 20), 3u);
  SetFatEntryStartCluster(FsFat32, entry.data(), 0x00120034);
  EXPECT_EQ(GetLe16(entry.data() + 20), 0x12u);
  EXPECT_EQ(GetLe16(entry.data() + 26), 0x34u);
}

TEST(FatCloneChain, AllocationLinksAndStopsAtTheLastCluster) {
  for (FsKind width : {FsFat12, FsFat16, FsFat32}) {
    std::vector<uint8_t> fat(96, 0);
    WriteFatMediaEntries(width, fat.data(), fat.size());
    uint64_t next = 2;
    ASSERT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 3));
    ASSERT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 1));
    EXPECT_EQ(next, 6u);
    const uint32_t end = FatEndOfChain(width);
    const std::vector<uint32_t> expected = {3, 4, end, end, 0};
    for (uint32_t c = 2; c <= 6; ++c) EXPECT_EQ(FatEntry(width, fat.data(), fat.size(), c), expected[c - 2]) << c;
    EXPECT_TRUE(FatMediaEntriesValid(width, fat.data(), fat.size()));
    // Clusters 6..20 remain: 15 fit, 16 do not, and a refusal changes nothing.
    const std::vector<uint8_t> before = fat;
    EXPECT_FALSE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 16));
    EXPECT_EQ(fat, before);
    EXPECT_EQ(next, 6u);
    EXPECT_FALSE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 0));
    EXPECT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 15));
    EXPECT_EQ(FatEntry(width, fat.data(), fat.size(), 20), end);
  }
}

// --- Media entries and the dirty bits ---------------------------------------------------------

TEST(FatCloneMedia, DirtyBitsFailTheCheck) {
  struct Case {
    FsKind width;
    std::vector<uint8_t> head;
    bool valid;
    const char* what;
  };
  const Case cases[] = {
      {FsFat12, {0xF8, 0xFF, 0xFF}, true, "clean"},
      {FsFat12, {0xF0, 0xFF, 0xFF}, false, "other media byte"},
      {FsFat16, {0xF8, 0xFF, 0xFF, 0xFF}, true, "clean"},
      {FsFat16, {0xF8, 0xFF, 0xFF, 0x7F}, false, "clean-shutdown bit cleared"},
      {FsFat16, {0xF8, 0xFF, 0xFF, 0xBF}, false, "no-error bit cleared"},
      {FsFat16, {0xF0, 0xFF, 0xFF, 0xFF}, false, "other media byte"},
      {FsFat32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, "clean"},
      {FsFat32, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, "reserved top bits set"},
      {FsFat32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, false, "clean-shutdown bit cleared"},
      {FsFat32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0B}, false, "no-error bit cleared"},
      {FsFat32, {0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false, "other media byte"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> fat = c.head;
    fat.resize(512, 0);
    EXPECT_EQ(FatMediaEntriesValid(c.width, fat.data(), fat.size()), c.valid) << FatWidthName(c.width) << ": " << c.what;
  }
}

// --- Target layout ------------------------------------------------------------------------------

TEST(FatCloneLayout, PerWidth) {
  struct Case {
    const char* what;
    FsKind width;
    uint32_t bps;
    uint64_t start;
    uint64_t totalSectors;
    uint32_t sourceCluster;
    uint32_t sourceReserved;
    uint32_t sourceRootBytes;
    bool ok;
    uint32_t cluster;
    uint32_t reserved;
    uint64_t fatBytes;
  };
  const uint64_t MiB = 2048;  // sectors of 512 bytes
  const Case cases[] = {
      {"FAT16 at sector 2048: 8 reserved", FsFat16, 512, 2048, 64 * MiB, 2048, 1, 16384, true, 2048, 8, 65536},
      {"FAT16 at sector 63", FsFat16, 512, 63, 64 * MiB, 2048, 1, 16384, true, 2048, 9, 65536},
      {"FAT16 at sector 34", FsFat16, 512, 34, 64 * MiB, 2048, 1, 16384, true, 2048, 6, 65536},
      {"FAT16 doubles to 64 KiB", FsFat16, 512, 2048, 2048 * MiB, 2048, 1, 16384, true, 65536, 8, 69632},
      {"FAT16 128 KiB clusters need more than a byte of sectors", FsFat16, 512, 2048, 4096 * MiB, 2048, 1, 16384,
       false, 0, 0, 0},
      {"FAT16 128 KiB clusters with 4 KiB sectors", FsFat16, 4096, 256, 4096 * MiB / 8, 4096, 1, 16384, true, 131072,
       4, 69632},
      {"FAT16 above 256 KiB fails", FsFat16, 4096, 256, 16384 * MiB / 8, 4096, 1, 16384, false, 0, 0, 0},
      {"FAT16 halves to one sector", FsFat16, 512, 2048, 4 * MiB, 8192, 1, 16384, true, 512, 8, 16384},
      {"FAT16 halving below a sector fails", FsFat16, 512, 2048, 2 * MiB, 8192, 1, 16384, false, 0, 0, 0},
      // 4090 clusters before the FATs, 4058 after: that would read as FAT12.
      {"FAT16 counts clusters after the FATs", FsFat16, 512, 2048, 4130, 512, 1, 16384, false, 0, 0, 0},
      {"FAT32 at sector 2048: 32 reserved", FsFat32, 512, 2048, 64 * MiB, 512, 32, 0, true, 512, 32, 524288},
      {"FAT32 at sector 34", FsFat32, 512, 34, 64 * MiB, 512, 32, 0, true, 512, 38, 524288},
      {"FAT32 halves from 4 KiB", FsFat32, 512, 2048, 64 * MiB, 4096, 32, 0, true, 512, 32, 524288},
      {"FAT32 halving below a sector fails", FsFat32, 512, 2048, 32 * MiB, 4096, 32, 0, false, 0, 0, 0},
      // 65530 clusters before the FATs, 64506 after: too few for FAT32.
      {"FAT32 counts clusters after the FATs", FsFat32, 512, 2048, 65562, 512, 32, 0, false, 0, 0, 0},
      {"FAT32 doubles at 0x0FFFFFF0 clusters", FsFat32, 512, 2048, 0x10000000ull + 32, 512, 32, 0, true, 1024, 32,
       536875008},
      {"FAT32 of 256 sectors per cluster fails", FsFat32, 512, 2048, 1ull << 35, 65536, 32, 0, false, 0, 0, 0},
      {"FAT12 doubles below 4085 clusters", FsFat12, 512, 2048, 16 * MiB, 512, 1, 7168, true, 8192, 1, 6144},
      // Exactly 4085 clusters would read as FAT16.
      {"FAT12 at exactly 4085 clusters", FsFat12, 512, 2048, 4085 + 39, 512, 1, 7168, true, 1024, 1, 6144},
      {"FAT12 keeps the source's reserved sectors", FsFat12, 512, 2048, 4 * MiB, 512, 4, 7168, true, 1024, 4, 6144},
      {"FAT12 above 128 sectors per cluster fails", FsFat12, 512, 2048, 512 * MiB, 512, 1, 7168, false, 0, 0, 0},
      {"FAT12 above 256 KiB fails", FsFat12, 4096, 256, 1024 * MiB / 8, 4096, 1, 8192, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VolumeGeometry source;
    source.bytesPerSector = c.bps;
    source.clusterSize = c.sourceCluster;
    source.reservedSectors = c.sourceReserved;
    source.rootRegionBytes = c.sourceRootBytes;
    VolumeGeometry target;
    target.bytesPerSector = c.bps;
    target.totalSectors = c.totalSectors;
    const bool ok = LayoutFatTarget(c.width, source, c.start, &target);
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    EXPECT_EQ(target.clusterSize, c.cluster) << c.what;
    EXPECT_EQ(target.reservedSectors, c.reserved) << c.what;
    EXPECT_EQ(target.fatBytes, c.fatBytes) << c.what;
    // The regions follow each other; the count of data clusters decides the
    // FAT type for every reader, so it must match the width.
    const uint64_t fatSectors = target.fatBytes / c.bps;
    EXPECT_EQ(target.fat1Sector, target.reservedSectors) << c.what;
    EXPECT_EQ(target.fat2Sector, target.fat1Sector + fatSectors) << c.what;
    const uint64_t rootSectors = (target.rootRegionBytes + c.bps - 1) / c.bps;
    EXPECT_EQ(target.dataSector, target.fat2Sector + fatSectors + rootSectors) << c.what;
    EXPECT_EQ(target.firstDataCluster, 2u);
    const uint64_t clusters = (c.totalSectors - target.dataSector) / (target.clusterSize / c.bps);
    const uint64_t lowest = c.width == FsFat12 ? 1 : c.width == FsFat16 ? 4085 : 65525;
    const uint64_t highest = c.width == FsFat12 ? 4084 : c.width == FsFat16 ? 65524 : 0x0FFFFFF5;
    EXPECT_TRUE(clusters >= lowest && clusters <= highest) << c.what << ": " << clusters << " clusters";
    // Every cluster has a FAT entry.
    const uint64_t entries = c.width == FsFat12 ? target.fatBytes * 2 / 3 : target.fatBytes / (c.width == FsFat16 ? 2 : 4);
    EXPECT_GE(entries, clusters + 2) << c.what;
    if (c.width != FsFat12) {
      EXPECT_EQ((c.start + target.fat1Sector) * c.bps % 4096, 0u) << c.what;
      EXPECT_EQ((c.start + target.fat2Sector) * c.bps % 4096, 0u) << c.what;
    }
  }
}

// --- Boot area ------------------------------------------------------------------------------------

TEST(FatCloneBootArea, Fat32FieldsFsInfoAndBackup) {
  FatBuilder source(FatShape{FsFat32, 64, 1, 32, 0, 1});  // only its boot area is used
  VolumeGeometry t;
  t.totalSectors = 70000;
  VolumeGeometry s;
  s.clusterSize = 512;
  ASSERT_TRUE(LayoutFatTarget(FsFat32, s, 2048, &t));
  std::vector<uint8_t> area(source.image.begin(), source.image.begin() + t.reservedSectors * 512);
  FatBootTarget values;
  values.hiddenSectors = 2048;
  values.heads = 255;
  values.rootCluster = 2;
  ASSERT_TRUE(BuildFatBootArea(FsFat32, t, values, area.data(), area.size()));
  const uint8_t* b = area.data();
  EXPECT_EQ(GetLe32(b + 28), 2048u);
  EXPECT_EQ(GetLe16(b + 26), 255u);
  EXPECT_EQ(b[64], 0x80);
  EXPECT_EQ(GetLe16(b + 11), 512u);
  EXPECT_EQ(b[13], 1);
  EXPECT_EQ(GetLe16(b + 14), t.reservedSectors);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(GetLe16(b + 17), 0u);
  EXPECT_EQ(GetLe16(b + 19), 0u);
  EXPECT_EQ(GetLe16(b + 22), 0u);
  EXPECT_EQ(GetLe32(b + 32), 70000u);
  EXPECT_EQ(GetLe32(b + 36), t.fatBytes / 512);
  EXPECT_EQ(GetLe32(b + 44), 2u);
  EXPECT_EQ(GetLe16(b + 48), 1u);
  EXPECT_EQ(GetLe16(b + 50), 6u);
  EXPECT_EQ(b[66], 0x29);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 82), 8), "FAT32   ");
  EXPECT_EQ(GetLe32(b + 67), 0x12345678u);  // the serial number stays
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 3), 8), "MSWIN4.1");
  const uint8_t* info = b + 512;
  EXPECT_EQ(GetLe32(info), 0x41615252u);
  EXPECT_EQ(GetLe32(info + 484), 0x61417272u);
  EXPECT_EQ(GetLe32(info + 488), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(info + 492), 0xFFFFFFFFu);
  EXPECT_EQ(info[510], 0x55);
  EXPECT_EQ(info[511], 0xAA);
  EXPECT_EQ(std::memcmp(b, b + 6 * 512, 512), 0);
  // Too short an area is refused.
  EXPECT_FALSE(BuildFatBootArea(FsFat32, t, values, area.data(), 6 * 512));
}

TEST(FatCloneBootArea, Fat1216TotalSectorFields) {
  struct Case {
    FsKind width;
    uint64_t total;
    uint16_t total16;
    uint32_t total32;
  };
  const Case cases[] = {{FsFat12, 8192, 8192, 0}, {FsFat16, 0xFFFF, 0xFFFF, 0}, {FsFat16, 0x10000, 0, 0x10000}};
  for (const Case& c : cases) {
    FatBuilder source(FatShape{c.width, 64, 1, 1, 224, 12});  // only its boot sector is used
    VolumeGeometry s;
    s.clusterSize = 512;
    s.reservedSectors = 1;
    s.rootRegionBytes = 7168;
    VolumeGeometry t;
    t.totalSectors = c.total;
    ASSERT_TRUE(LayoutFatTarget(c.width, s, 2048, &t));
    std::vector<uint8_t> area(t.reservedSectors * 512, 0);
    std::memcpy(area.data(), source.image.data(), 512);
    FatBootTarget values;
    values.hiddenSectors = 0x12345;
    ASSERT_TRUE(BuildFatBootArea(c.width, t, values, area.data(), area.size()));
    const uint8_t* b = area.data();
    EXPECT_EQ(GetLe16(b + 19), c.total16) << c.total;
    EXPECT_EQ(GetLe32(b + 32), c.total32) << c.total;
    EXPECT_EQ(GetLe32(b + 28), 0x12345u);
    EXPECT_EQ(GetLe16(b + 26), 16u);  // no heads value: the source's stays
    EXPECT_EQ(b[36], 0x80);
    EXPECT_EQ(b[37], 0);
    EXPECT_EQ(b[38], 0x29);
    EXPECT_EQ(GetLe16(b + 17), 7168u / 32);
    EXPECT_EQ(GetLe16(b + 22), t.fatBytes / 512);
    EXPECT_EQ(b[13], t.clusterSize / 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 54), 8), c.width == FsFat12 ? "FAT12   " : "FAT16   ");
  }
}

// --- Whole clones ---------------------------------------------------------------------------------

namespace {

// The tree every width is cloned with:
//   \ label SOURCE, "Read Me.txt" (long name), readme.md (case flags only),
//   EMPTY.TXT (size 0), a deleted entry, FRAG.BIN (fragmented), Docs\ with
//   NOTE.TXT and Deep\ with DATA.BIN, Skip\ (excluded), Keep\ (excluded by a
//   path without its trailing backslash, which does not match a folder).
struct Tree {
  std::map<std::string, std::vector<uint8_t>> files;  // by short path
};

Tree BuildTree(FatBuilder& b) {
  Tree tree;
  const uint32_t k = b.ClusterBytes();
  b.Add(0, ShortEntry("SOURCE     ", 0x08));
  tree.files["README~1TXT"] = b.MakeFile(0, "README~1TXT", {10, 11}, k + 7, 1, u"Read Me.txt");
  tree.files["README  MD "] = b.MakeFile(0, "README  MD ", {12}, 40, 2, u"", 0x18);
  tree.files["EMPTY   TXT"] = b.MakeFile(0, "EMPTY   TXT", {}, 0, 3);
  std::vector<uint8_t> gone = ShortEntry("GONE    TXT", 0x20, 13, 10);
  gone[0] = 0xE5;
  b.Add(0, gone);
  tree.files["FRAG    BIN"] = b.MakeFile(0, "FRAG    BIN", {20, 14, 15, 30}, 3 * k + 100, 4);
  b.MakeFolder(0, 40, "DOCS       ");
  tree.files["DOCS       \\NOTE    TXT"] = b.MakeFile(40, "NOTE    TXT", {41}, 300, 5);
  b.MakeFolder(40, 42, "DEEP       ");
  tree.files["DOCS       \\DEEP       \\DATA    BIN"] = b.MakeFile(42, "DATA    BIN", {43, 44, 45}, 2 * k + 1, 6);
  b.MakeFolder(0, 50, "SKIP       ");
  b.MakeFile(50, "HIDDEN  TXT", {51}, 10, 7);
  b.MakeFolder(0, 52, "KEEP       ");
  tree.files["KEEP       \\KEPT    TXT"] = b.MakeFile(52, "KEPT    TXT", {53}, 20, 8);
  return tree;
}

}  // namespace

TEST_P(FatCloneEngine, ClonesTheTreePacked) {
  FatBuilder b(GetParam());
  const Tree tree = BuildTree(b);
  CloneRig rig(b, GetParam().totalSectors);
  rig.process->ExclusionList.Append(u"\\Skip\\");
  rig.process->ExclusionList.Append(u"\\Keep");
  ASSERT_TRUE(rig.Clone()) << "no engine";
  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  EXPECT_FALSE(HasFileSystemProblem());
  EXPECT_TRUE(rig.SentinelIntact());
  const FsKind width = GetParam().width;
  const VolumeGeometry& t = rig.T();

  // An independent reader sees the names, long and short with case flags.
  auto reader = OpenFatReader(
      [&](void* buffer, uint64_t offset, uint32_t length) {
        std::memcpy(buffer, rig.Target(0) + offset, length);
        return kOk;
      },
      t.totalSectors * 512);
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> root;
  ASSERT_EQ(reader->ListFolder(u"\\", &root), kOk);
  std::set<std::u16string> names;
  for (const DirEntry& e : root) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::u16string>{u"Read Me.txt", u"readme.md", u"EMPTY.TXT", u"FRAG.BIN", u"DOCS",
                                              u"KEEP"}));
  std::vector<DirEntry> deep;
  ASSERT_EQ(reader->ListFolder(u"\\DOCS\\DEEP", &deep), kOk);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].name, u"DATA.BIN");

  // Packed root: the label first, then the copied groups, then nothing.
  const std::vector<uint8_t> rootImage = rig.TargetFolder(0);
  EXPECT_EQ(std::memcmp(rootImage.data(), "SOURCE     ", 11), 0);
  size_t used = 0;
  while (used < rootImage.size() && rootImage[used] != 0) used += 32;
  EXPECT_EQ(used, 32u * (1 + 2 + 1 + 1 + 1 + 1 + 1));  // label, long group of 2, four short, two folders
  for (size_t at = 0; at < used; at += 32) EXPECT_NE(rootImage[at], 0xE5) << at;
  EXPECT_EQ(FindEntry(rootImage, "SKIP       "), nullptr);

  // File contents through the target FAT, and the chains are contiguous.
  const uint8_t* docsEntry = FindEntry(rootImage, "DOCS       ");
  const uint8_t* keepEntry = FindEntry(rootImage, "KEEP       ");
  ASSERT_TRUE(docsEntry != nullptr && keepEntry != nullptr);
  const std::vector<uint8_t> docs = rig.ReadChain(StartOf(width, docsEntry), ~0ull);
  const uint8_t* deepEntry = FindEntry(docs, "DEEP       ");
  ASSERT_NE(deepEntry, nullptr);
  const std::vector<uint8_t> deepImage = rig.ReadChain(StartOf(width, deepEntry), ~0ull);
  const std::vector<uint8_t> keep = rig.ReadChain(StartOf(width, keepEntry), ~0ull);
  for (const auto& [path, content] : tree.files) {
    const std::vector<uint8_t>* folder = &rootImage;
    std::string name = path;
    if (path.rfind("DOCS       \\DEEP       \\", 0) == 0) folder = &deepImage, name = path.substr(24);
    else if (path.rfind("DOCS       \\", 0) == 0) folder = &docs, name = path.substr(12);
    else if (path.rfind("KEEP       \\", 0) == 0) folder = &keep, name = path.substr(12);
    const uint8_t* entry = FindEntry(*folder, name.c_str());
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(GetLe32(entry + 28), content.size()) << path;
    if (content.empty()) {
      EXPECT_EQ(StartOf(width, entry), 0u) << path;
      continue;
    }
    const uint32_t start = StartOf(width, entry);
    EXPECT_EQ(rig.ReadChain(start, content.size()), content) << path;
    ClusterList list;
    const std::vector<uint8_t> fat = rig.TargetFat();
    ASSERT_TRUE(FatChainToClusterList(width, fat.data(), fat.size(), 70000, start, t.clusterSize, &list));
    EXPECT_EQ(list.extents.size(), 1u) << path;
    EXPECT_EQ(list.clusterCount, (content.size() + t.clusterSize - 1) / t.clusterSize) << path;
  }

  // "." points at the folder itself, ".." at the parent's new cluster (0 for the root).
  const uint32_t docsCluster = StartOf(width, docsEntry);
  ASSERT_GE(deepImage.size(), 64u);
  EXPECT_EQ(StartOf(width, docs.data()), docsCluster);
  EXPECT_EQ(StartOf(width, docs.data() + 32), 0u);
  EXPECT_EQ(StartOf(width, deepImage.data()), StartOf(width, deepEntry));
  EXPECT_EQ(StartOf(width, deepImage.data() + 32), docsCluster);
  // A folder's clusters lie right in front of its files'.
  ASSERT_NE(FindEntry(docs, "NOTE    TXT"), nullptr);
  EXPECT_EQ(StartOf(width, FindEntry(docs, "NOTE    TXT")), docsCluster + 1);
  // FAT32's root takes cluster 2 before anything else.
  if (width == FsFat32) {
    EXPECT_EQ(GetLe32(rig.Target(0) + 44), 2u);
  }

  // Both FATs alike, media entries in place; every used cluster is accounted for.
  const std::vector<uint8_t> fat = rig.TargetFat();
  EXPECT_EQ(std::memcmp(fat.data(), rig.Target(t.fat2Sector), fat.size()), 0);
  EXPECT_TRUE(FatMediaEntriesValid(width, fat.data(), fat.size()));
  // Packed: the used clusters run from 2 without a gap.
  uint32_t firstFree = 2;
  while (FatEntry(width, fat.data(), fat.size(), firstFree) != 0) ++firstFree;
  for (uint32_t c = firstFree; c < FatDataClusters(t) + 2; ++c)
    ASSERT_EQ(FatEntry(width, fat.data(), fat.size(), c), 0u) << "cluster " << c << " after the free " << firstFree;
  EXPECT_GT(firstFree, 10u);
  // The walk leaves the process state reset.
  EXPECT_EQ(rig.process->NextTargetCluster, 0u);
  // The boot sector describes the target and classifies as the same width.
  EXPECT_EQ(DetectFileSystem(rig.Target(0), 512), width);
  EXPECT_EQ(GetLe32(rig.Target(0) + 28), kTargetStart);
  EXPECT_EQ(rig.process->target->highWaterMark, rig.targetDisk.highest - kTargetStart);
}

TEST_P(FatCloneEngine, DefaultRulesAndExclusionsFollowTheDriveLetter) {
  struct Case {
    char letter;
    const char16_t* exclusion;
    std::vector<const char*> kept;
  };
  // The page file and recycle-bin rules hold for the root with or without a letter.
  const Case cases[] = {
      {'C', u"C:\\Docs\\", {"HIBERFILSYS", "NOTES   TXT"}},
      {0, u"\\Docs\\", {"HIBERFILSYS", "NOTES   TXT"}},
      {'C', u"\\Docs\\", {"HIBERFILSYS", "DOCS       ", "NOTES   TXT"}},  // a letterless path does not match
  };
  for (const Case& c : cases) {
    FatBuilder b(GetParam());
    b.MakeFile(0, "PAGEFILESYS", {10}, 100, 1);
    b.MakeFolder(0, 11, "$RECYCLEBIN");
    b.MakeFile(0, "HIBERFILSYS", {12}, 100, 2);
    b.MakeFolder(0, 13, "DOCS       ");
    b.MakeFile(0, "NOTES   TXT", {14}, 100, 3);
    CloneRig rig(b, GetParam().totalSectors);
    rig.process->source->driveLetter = c.letter;
    rig.process->ExclusionList.Append(c.exclusion);
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty());
    const std::vector<uint8_t> root = rig.TargetFolder(0);
    std::vector<std::string> names;
    for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) names.emplace_back(&root[at], &root[at] + 11);
    EXPECT_EQ(names, std::vector<std::string>(c.kept.begin(), c.kept.end())) << "letter " << int(c.letter);
  }
}

TEST_P(FatCloneEngine, FailedFileAndFolderLeaveNoEntry) {
  FatBuilder b(GetParam());
  const uint32_t k = b.ClusterBytes();
  const auto good = b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  b.MakeFile(0, "SHORT   BIN", {11}, 2 * k, 2);  // the chain is shorter than the size
  b.MakeFolder(0, 20, "BROKEN     ");
  auto group = LongGroup(u"Broken long name.txt", ShortEntry("BROKEN~1TXT", 0x20, 21, 5));
  group[0] = 0x43;  // claims three long entries, has two
  b.Add(20, group);
  b.MakeFolder(0, 22, "FINE       ");
  const auto fine = b.MakeFile(22, "FINE    TXT", {23}, 9, 3);
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->HasError("[\\SHORT.BIN] - Cluster list fail"));
  EXPECT_TRUE(log_->HasError("FDT copy - Name NULL"));
  EXPECT_TRUE(log_->HasError("[\\BROKEN\\] - FDT fail"));
  EXPECT_EQ(log_->errors.size(), 3u);
  EXPECT_TRUE(HasFileSystemProblem());
  const FsKind width = GetParam().width;
  const std::vector<uint8_t> root = rig.TargetFolder(0);
  EXPECT_EQ(FindEntry(root, "SHORT   BIN"), nullptr);
  EXPECT_EQ(FindEntry(root, "BROKEN     "), nullptr);
  ASSERT_NE(FindEntry(root, "GOOD    BIN"), nullptr);
  EXPECT_EQ(rig.ReadChain(StartOf(width, FindEntry(root, "GOOD    BIN")), 50), good);
  // The dropped entries left no gap.
  ASSERT_EQ(std::memcmp(root.data() + 32, "FINE       ", 11), 0);
  const std::vector<uint8_t> fineFolder = rig.ReadChain(StartOf(width, root.data() + 32), ~0ull);
  ASSERT_NE(FindEntry(fineFolder, "FINE    TXT"), nullptr);
  EXPECT_EQ(rig.ReadChain(StartOf(width, FindEntry(fineFolder, "FINE    TXT")), 9), fine);
}

TEST_P(FatCloneEngine, BrokenRootStopsBeforeAnyVolumeIsWritten) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  auto group = LongGroup(u"Broken long name.txt", ShortEntry("BROKEN~1TXT", 0x20, 11, 5));
  group[32] = 0x03;  // sequence 1 became 3
  b.Add(0, group);
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->HasError("FDT copy - Name NULL"));
  EXPECT_TRUE(log_->HasError("[\\] - FDT fail"));
  EXPECT_TRUE(HasFileSystemProblem());
  const VolumeGeometry& t = rig.T();
  EXPECT_TRUE(std::all_of(rig.Target(0), rig.Target(t.dataSector), [](uint8_t v) { return v == 0; }));
}

TEST_P(FatCloneEngine, DirtySourceIsRefused) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  const FsKind width = GetParam().width;
  if (width == FsFat12)
    b.SetFat(0, 0xFF0);  // FAT12 has no dirty bits; its media entries must read F8 FF FF
  else
    b.SetFat(1, width == FsFat16 ? 0x7FFF : 0x07FFFFFF);
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());
  const std::string name = FatWidthName(width);
  EXPECT_TRUE(log_->HasErrorStarting(name + " Load FAT fail, Error(1)")) << log_->errors.front();
  EXPECT_TRUE(log_->HasError(name + " load FAT fail"));
  EXPECT_TRUE(HasFileSystemProblem());
  EXPECT_EQ(rig.targetDisk.writes, 0u);
}

TEST_P(FatCloneEngine, CancelLeavesNoVolume) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "ONE     BIN", {10}, 50, 1);
  b.MakeFile(0, "TWO     BIN", {11}, 50, 2);
  CloneRig rig(b, GetParam().totalSectors);
  rig.targetDisk.onWrite = [](uint64_t, uint32_t) { CurrentStep()->Cancel(); };
  ASSERT_TRUE(rig.Clone());
  const VolumeGeometry& t = rig.T();
  // The first file's data was written; root, FATs and boot area were not.
  EXPECT_EQ(rig.targetDisk.writes, 1u);
  EXPECT_TRUE(std::all_of(rig.Target(0), rig.Target(t.dataSector), [](uint8_t v) { return v == 0; }));
}

TEST_P(FatCloneEngine, DataThatDoesNotFitStopsInsideThePartition) {
  const FatShape shape = GetParam();
  FatBuilder b(shape);
  // Targets just large enough for a layout, with fewer clusters than the file needs.
  const uint64_t targetSectors = shape.width == FsFat32 ? 66700 : shape.width == FsFat16 ? 4400 : 600;
  const uint64_t fileBytes = shape.width == FsFat32 ? 34000000 : shape.width == FsFat16 ? 3u << 20 : 1u << 20;
  std::vector<uint32_t> clusters;
  for (uint32_t c = 10; c < 10 + (fileBytes + b.ClusterBytes() - 1) / b.ClusterBytes(); ++c) clusters.push_back(c);
  b.MakeFile(0, "SMALL   BIN", {clusters.back() + 1}, 10, 1);
  b.MakeFile(0, "BIG     BIN", clusters, uint32_t(fileBytes), 2);
  CloneRig rig(b, targetSectors);
  ASSERT_TRUE(rig.Clone()) << "no layout for " << targetSectors;
  EXPECT_TRUE(log_->HasError("[\\BIG.BIN] - Does not fit into the target partition"));
  EXPECT_EQ(log_->errors.size(), 1u);
  EXPECT_TRUE(rig.SentinelIntact());
  EXPECT_LE(rig.targetDisk.highest, kTargetStart + targetSectors);
  // Only the small file reached the target: no root, FAT or boot sector.
  EXPECT_EQ(rig.targetDisk.writes, 1u);
  EXPECT_TRUE(std::all_of(rig.Target(0), rig.Target(rig.T().dataSector), [](uint8_t v) { return v == 0; }));
}

TEST_P(FatCloneEngine, ModifierReplacesTheFileContent) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "BOOT    CFG", {10}, 100, 1);
  const auto after = b.MakeFile(0, "AFTER   BIN", {11}, 30, 2);
  CloneRig rig(b, GetParam().totalSectors);
  rig.process->armedPath = u"\\BOOT.CFG";
  rig.process->modifier = [](clCustomDriveCloneProcess*, std::vector<uint8_t>& data) {
    data.assign(3000, 0x42);
    return true;
  };
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->errors.empty());
  const std::vector<uint8_t> root = rig.TargetFolder(0);
  const uint8_t* entry = FindEntry(root, "BOOT    CFG");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetLe32(entry + 28), 3000u);
  EXPECT_EQ(rig.ReadChain(StartOf(GetParam().width, entry), 3000), std::vector<uint8_t>(3000, 0x42));
  ASSERT_NE(FindEntry(root, "AFTER   BIN"), nullptr);
  EXPECT_EQ(rig.ReadChain(StartOf(GetParam().width, FindEntry(root, "AFTER   BIN")), 30), after);
}

TEST_P(FatCloneEngine, MetadataWalkReadsFoldersAndWritesNothing) {
  FatBuilder b(GetParam());
  BuildTree(b);
  // A folder looping back to its grandparent: read once, not forever.
  b.Add(42, ShortEntry("LOOP       ", 0x10, 40));
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_NE(rig.Engine(), nullptr);
  rig.engine->MetadataWalk();
  EXPECT_EQ(rig.targetDisk.writes, 0u);
  EXPECT_TRUE(log_->errors.empty());
  EXPECT_EQ(rig.process->NextTargetCluster, 0u);
  const VolumeGeometry& s = rig.process->source->geometry;
  auto sectorRead = [&](uint64_t partitionSector) { return log_->sectorsRead.count(kSourceStart + partitionSector) != 0; };
  EXPECT_TRUE(sectorRead(0));
  EXPECT_TRUE(sectorRead(s.fat1Sector));
  for (uint32_t folder : {40u, 42u, 50u, 52u}) EXPECT_TRUE(sectorRead(ClusterToSector(s, folder))) << folder;
  // File contents are never read.
  for (uint32_t file : {10u, 20u, 41u, 43u}) EXPECT_FALSE(sectorRead(ClusterToSector(s, file))) << file;
}

INSTANTIATE_TEST_SUITE_P(FatClone, FatCloneEngine, ::testing::Values(kFat12Shape, kFat16Shape, kFat32Shape), WidthName);

// --- Factories ------------------------------------------------------------------------------------

TEST(FatCloneFactory, NoEngineWithoutALayout) {
  d2test::ScopedCloneInterface ci;
  struct Case {
    const char* what;
    FatShape shape;
    uint64_t targetSectors;
    bool engine;
  };
  const Case cases[] = {
      {"FAT12 fits", kFat12Shape, 4096, true},
      {"FAT16 fits", kFat16Shape, 16384, true},
      {"FAT16 target too small", kFat16Shape, 2048, false},
      {"FAT32 fits", kFat32Shape, 70000, true},
      {"FAT32 target too small for 65525 clusters", kFat32Shape, 40000, false},
  };
  for (const Case& c : cases) {
    FatBuilder b(c.shape);
    CloneRig rig(b, c.targetSectors);
    EXPECT_EQ(rig.Engine() != nullptr, c.engine) << c.what;
    if (c.engine) {
      EXPECT_EQ(rig.process->source->highestFatIndex, FatDataClusters(rig.process->source->geometry) + 1) << c.what;
    }
  }
  // No source size: no engine.
  FatBuilder b(kFat16Shape);
  CloneRig rig(b, 16384);
  rig.process->source->geometry.totalSectors = 0;
  EXPECT_EQ(rig.Engine(), nullptr);
}
