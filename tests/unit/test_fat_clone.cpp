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
  // The name must supply at least 11 bytes: eight for the base and three for the extension, padded
  // with blanks and without a dot. Everything not set below, such as the time stamps, stays zero.
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  e[12] = caseFlags;
  // The start cluster is split over two fields: the high 16 bits at offset 20, the low 16 bits at
  // offset 26. A start of 0x00030005 stores 3 and 5. FAT12 and FAT16 volumes use the low half
  // alone, which StartOf mirrors when it reads an entry back.
  PutLe16(e.data() + 20, uint16_t(start >> 16));
  PutLe16(e.data() + 26, uint16_t(start));
  PutLe32(e.data() + 28, size);
  return e;
}

// Rotates the running sum right by one bit and adds the next of the 11 raw name bytes, wrapping at
// 8 bits. Long-name entries carry this value at offset 13 to tie them to their short entry, so it
// has to be computed from the final name bytes, blanks included.
uint8_t Checksum(const uint8_t* shortEntry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
  return sum;
}

// Long-name entries for `name` in disk order (highest sequence first),
// followed by the short entry.
std::vector<uint8_t> LongGroup(const std::u16string& name, const std::vector<uint8_t>& shortEntry) {
  // Byte offsets of the 13 UTF-16 units in a long-name entry. They come in runs of five, six and
  // two because the attribute, type, checksum and cluster fields at 11 to 13 and 26 to 27 keep
  // their places.
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Rounds up to whole entries: 13 characters give 25 / 13 = 1, 20 characters give 32 / 13 = 2. An
  // empty name gives 0, so the loop is skipped and the group is the short entry alone.
  const size_t count = (name.size() + 12) / 13;
  std::vector<uint8_t> group;
  for (size_t seq = count; seq >= 1; --seq) {
    std::vector<uint8_t> e(32, 0);
    // The 0x40 flag marks the last piece of the name, which is written first. A name of three
    // entries therefore starts its entries with 0x43, 0x02 and 0x01.
    e[0] = uint8_t(seq | (seq == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = Checksum(shortEntry.data());
    for (int i = 0; i < 13; ++i) {
      const size_t at = (seq - 1) * 13 + i;
      // A name that ends inside an entry gets one zero unit and then 0xFFFF filler. With 20
      // characters, the second entry holds characters 13 to 19, the zero at 20 and filler from 21
      // to 25. A name of exactly 13 characters fills its entry and gets neither.
      const char16_t unit = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
      PutLe16(e.data() + kOffsets[i], unit);
    }
    group.insert(group.end(), e.begin(), e.end());
  }
  group.insert(group.end(), shortEntry.begin(), shortEntry.end());
  return group;
}

// The numbers a volume is built from. Sizes count 512-byte sectors, fatSectors is the length of
// one FAT copy, and rootEntries is 0 for FAT32, whose root is an ordinary cluster chain.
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
  // Fills in the boot sector and the reserved FAT entries of a zeroed image. Zero bytes already
  // mean a free cluster in the FAT and the end of a folder, so an untouched volume is a valid
  // empty one. SetFat reads both shape and image, which is why it is called only once both are
  // initialised.
  explicit FatBuilder(const FatShape& s) : shape(s), image(size_t(s.totalSectors) * 512, 0) {
    uint8_t* b = image.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    PutLe16(b + 11, 512);
    b[13] = s.sectorsPerCluster;
    PutLe16(b + 14, s.reserved);
    // Two FAT copies. SetFat, DataSector and Folder count on the same number, so it can't change
    // here alone.
    b[16] = 2;
    b[21] = 0xF8;
    PutLe16(b + 24, 63);
    PutLe16(b + 26, 16);
    // FAT32 keeps the FAT length, the root cluster (2), the FSInfo sector (1) and the backup boot
    // sector (6) in its extended fields. The 16-bit root entry, total sector and FAT length fields
    // stay zero, as that width requires.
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
      // Arbitrary free-cluster count and next-free hint. They differ from 0xFFFFFFFF so that the
      // boot area test can tell whether the values were replaced or merely carried over.
      PutLe32(info + 488, 1234);
      PutLe32(info + 492, 99);
      info[510] = 0x55;
      info[511] = 0xAA;
      std::memcpy(b + 6 * 512, b, 512);
    } else {
      PutLe16(b + 17, s.rootEntries);
      // The total goes into the 16-bit field if it fits and into the 32-bit one otherwise, and the
      // unused field stays zero. 65535 sectors still use the short field, 65536 no longer do.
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
    // Entry 0 repeats the media byte 0xF8 and entry 1 holds an end mark with its status bits set,
    // so the volume counts as cleanly shut down. On FAT12 the two entries come out as the bytes F8
    // FF FF. FAT32 also gets cluster 2 as a root chain of one cluster.
    switch (s.width) {
      case FsFat12: SetFat(0, 0xFF8); SetFat(1, 0xFFF); break;
      case FsFat16: SetFat(0, 0xFFF8); SetFat(1, 0xFFFF); break;
      default: SetFat(0, 0x0FFFFFF8); SetFat(1, 0x0FFFFFFF); SetFat(2, 0x0FFFFFFF); break;
    }
  }

  uint32_t ClusterBytes() const { return shape.sectorsPerCluster * 512u; }
  uint32_t RootSectors() const { return shape.width == FsFat32 ? 0 : shape.rootEntries * 32 / 512; }
  // First sector of cluster 2, behind the reserved sectors, both FATs and the root region. For the
  // FAT12 shape that is 1 + 24 + 14 = 39, for FAT16 1 + 64 + 32 = 97, and for FAT32 32 + 1080 + 0
  // = 1112.
  uint32_t DataSector() const { return shape.reserved + 2 * shape.fatSectors + RootSectors(); }
  uint32_t End() const {
    return shape.width == FsFat12 ? 0xFFF : shape.width == FsFat16 ? 0xFFFF : 0x0FFFFFFF;
  }

  // Writes the entry to both FAT copies, so the two agree in every volume built through this
  // method.
  void SetFat(uint32_t cluster, uint32_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      uint8_t* fat = image.data() + (shape.reserved + copy * shape.fatSectors) * 512;
      if (shape.width == FsFat12) {
        // Two FAT12 entries share three bytes. Entry 3 starts at byte 9 / 2 = 4 and, being odd,
        // takes the high half of that byte and all of the next; an even entry takes a whole byte
        // and the low half of the one after it. The masks keep the neighbour's four bits.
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

  // Links each cluster to the one after it in the list and gives the last one the end mark. The
  // order is free: {20, 14, 15, 30} gives 20 to 14, 14 to 15, 15 to 30 and then the end, which is
  // how a fragmented file is made. An empty list changes nothing.
  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : End());
  }

  // Cluster numbers start at 2, hence the subtraction. On the FAT12 shape cluster 10 lies at
  // sector 39 + 8 = 47; on FAT16, with two sectors per cluster, at 97 + 16 = 113.
  uint8_t* Cluster(uint32_t c) { return image.data() + (size_t(DataSector()) + size_t(c - 2) * shape.sectorsPerCluster) * 512; }

  // Folder 0 is the root (the region, or cluster 2 on FAT32).
  uint8_t* Folder(uint32_t cluster) {
    // Callers name the root 0 on FAT32 too. Passing 2 there would reach the same bytes but a
    // separate nextSlot counter, and the next Add would start over at the top of the root.
    if (cluster == 0) {
      if (shape.width == FsFat32) return Cluster(2);
      return image.data() + size_t(shape.reserved + 2 * shape.fatSectors) * 512;
    }
    return Cluster(cluster);
  }

  // Appends entries at the folder's next free slot.
  void Add(uint32_t folder, const std::vector<uint8_t>& entries) {
    // A folder not seen before starts at offset 0, because the map creates the missing counter as
    // zero. The entries of a folder must stay within its one cluster: 512 bytes hold 16 entries,
    // and the FAT12/16 root region holds rootEntries of them.
    size_t& next = nextSlot[folder];
    std::memcpy(Folder(folder) + next, entries.data(), entries.size());
    next += entries.size();
  }

  // A folder in `parent` at `cluster` with "." and "..".
  void MakeFolder(uint32_t parent, uint32_t cluster, const char* name11, const std::u16string& longName = u"") {
    // Parents have to be made before their children. This call clears the folder's cluster but
    // leaves its slot counter alone, so entries added earlier would be wiped while the counter
    // still skipped their space.
    const auto entry = ShortEntry(name11, 0x10, cluster);
    Add(parent, longName.empty() ? entry : LongGroup(longName, entry));
    Chain({cluster});
    std::memset(Cluster(cluster), 0, ClusterBytes());
    Add(cluster, ShortEntry(".          ", 0x10, cluster));
    // The parent's number goes in as given, so a folder directly under the root gets 0. FAT wants
    // 0 there on FAT32 as well, even though that root does have a cluster number.
    Add(cluster, ShortEntry("..         ", 0x10, parent));
  }

  // A file with `bytes` of content spread over `clusters` (in chain order).
  std::vector<uint8_t> MakeFile(uint32_t folder, const char* name11, const std::vector<uint32_t>& clusters,
                                uint32_t size, uint8_t seed, const std::u16string& longName = u"",
                                uint8_t caseFlags = 0) {
    // Returns the full content of `size` bytes for later comparison, even when the given clusters
    // hold less. That lets a test declare a size larger than the chain to build a damaged file.
    std::vector<uint8_t> content(size);
    // The factor 13 alone repeats every 256 bytes, so all clusters would look alike. The shifted
    // term adds 4 for each 512 bytes, which makes neighbouring clusters differ and exposes a copy
    // that mixes up their order.
    for (uint32_t i = 0; i < size; ++i) content[i] = uint8_t(seed + i * 13 + (i >> 7));
    for (size_t i = 0; i < clusters.size(); ++i) {
      uint8_t* c = Cluster(clusters[i]);
      std::memset(c, 0xEE, ClusterBytes());  // slack past the size
      const size_t from = i * ClusterBytes();
      if (from < size) std::memcpy(c, content.data() + from, std::min<size_t>(ClusterBytes(), size - from));
    }
    // An empty file owns no cluster: it gets no chain, and its entry has start cluster 0.
    if (!clusters.empty()) Chain(clusters);
    const auto entry = ShortEntry(name11, 0x20, clusters.empty() ? 0 : clusters[0], size, caseFlags);
    Add(folder, longName.empty() ? entry : LongGroup(longName, entry));
    return content;
  }

  FatShape shape;
  std::vector<uint8_t> image;
  // Byte offset of the next free entry slot in each folder, under the number Folder takes, so 0
  // for the root. Some tests step it back by 32 to drop an entry that MakeFile has just added
  // while keeping the file's content and chain.
  std::map<uint32_t, size_t> nextSlot;
};

// GoogleTest picks this overload up when it prints a test parameter, so a failing case names its
// width instead of dumping the struct's bytes.
void PrintTo(const FatShape& s, std::ostream* os) { *os << FatWidthName(s.width) << " volume"; }

// The number of data clusters decides the FAT type, so each shape sits well inside its range.
// FAT12 has 4096 - 39 = 4057 clusters, below 4085. FAT16 has (16384 - 97) / 2 = 8143. FAT32 has
// 70000 - 1112 = 68888, above the minimum of 65525, and its FAT of 540 sectors holds 69120
// entries.
const FatShape kFat12Shape{FsFat12, 4096, 1, 1, 224, 12};
const FatShape kFat16Shape{FsFat16, 16384, 2, 1, 512, 32};
const FatShape kFat32Shape{FsFat32, 70000, 1, 32, 0, 540};

using d2test::ArmedProcess;
using d2test::LogCapture;
using d2test::WatchedDisk;

// Disk sectors where the two partitions begin. They differ from each other and from 0, so a sector
// taken relative to the wrong partition, or to the disk, ends up in the wrong place and a
// comparison fails.
constexpr uint64_t kSourceStart = 2048;
constexpr uint64_t kTargetStart = 4096;

// A source disk holding the built volume at sector 2048 and a target disk
// with a partition of `targetSectors` at sector 4096, sentinel bytes behind it.
struct CloneRig {
  CloneRig(const FatBuilder& volume, uint64_t targetSectors)
      : sourceDisk(kSourceStart + volume.shape.totalSectors + 16),
        targetDisk(kTargetStart + targetSectors + 64),
        drive(&sourceDisk, kSourceStart * 512, uint64_t(volume.shape.totalSectors) * 512) {
    // The volume is copied here, so later changes to the FatBuilder don't reach the rig. Tests
    // finish building before they construct it.
    std::memcpy(sourceDisk.Sector(kSourceStart), volume.image.data(), volume.image.size());
    // Fills the 64 sectors behind the target partition with a pattern that SentinelIntact looks
    // for after the clone.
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
    // Of the source geometry only the size is given here, and likewise for the target below. Tests
    // read the remaining fields, such as fat1Sector or clusterSize, only after the engine has been
    // created.
    process->source->geometry.totalSectors = volume.shape.totalSectors;
    process->target->canRead = process->target->canWrite = true;
    process->target->disk = &targetDisk;
    process->target->startSector = kTargetStart;
    process->target->geometry.totalSectors = targetSectors;
  }

  // Creates the engine through the strategy factory.
  clCustomDriveClone* Engine() {
    // The engine is created on the first call and kept. A test that changes the process, for
    // example its exclusion list, drive letter or source size, does so before that call. If the
    // factory returns null, nothing is kept and the next call asks it again.
    if (!engine) engine.reset(CreateDriveClone(process.get()));
    return engine.get();
  }
  bool Clone() {
    // The result only says whether an engine existed. Whether the clone itself went well has to be
    // read from the log, HasFileSystemProblem() and the target disk.
    if (Engine() == nullptr) return false;
    engine->Clone();
    return true;
  }

  // Takes a sector relative to the target partition, as the geometry fields count them, and
  // returns its place in the disk's memory.
  uint8_t* Target(uint64_t sector) { return targetDisk.Sector(kTargetStart + sector); }
  const VolumeGeometry& T() const { return process->target->geometry; }
  bool SentinelIntact() const {
    const size_t from = (kTargetStart + process->target->geometry.totalSectors) * 512;
    return std::all_of(targetDisk.bytes.begin() + from, targetDisk.bytes.end(), [](uint8_t b) { return b == 0xA5; });
  }

  // A copy of the first FAT on the target. Its place and length come from the target geometry, so
  // it means something only once the layout has been made.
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
    // A FAT32 root has no fixed region. Its first cluster is read from offset 44 of the boot
    // sector on the target, so this also tests that the clone wrote that field.
    if (cluster == 0) cluster = GetLe32(Target(0) + 44);
    // The largest possible length switches off the trimming in ReadChain, as a folder entry
    // records no size: the image is all its clusters, including the zeros behind the last entry.
    return ReadChain(cluster, ~uint64_t(0));
  }
  // Reads a file or folder back through the target's own FAT, not through anything the engine
  // remembers. A chain that can't be followed gives an empty result, so a comparison with real
  // content fails. The highest valid index is the cluster count plus one, as numbering starts at
  // 2.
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
    // Cuts off the slack behind the end of a file. A chain shorter than `bytes` is returned as it
    // is, and the caller's comparison then fails on the length.
    if (bytes < out.size()) out.resize(size_t(bytes));
    return out;
  }

  d2test::SourceMemoryDisk sourceDisk;  // any write to it fails the test
  WatchedDisk targetDisk;
  clFunDrive drive;
  // Members are destroyed in reverse order: the engine first, then the process it was created
  // from, then the drive and the disks that the process points to. Keep the declarations in this
  // order. The drive also needs sourceDisk to exist when it is constructed.
  std::unique_ptr<ArmedProcess> process;
  std::unique_ptr<clCustomDriveClone> engine;
};

// The short entry named name11 in a folder image, or null.
const uint8_t* FindEntry(const std::vector<uint8_t>& folder, const char* name11) {
  // Skips deleted entries and long-name entries, whose bytes are not a short name. It doesn't stop
  // at the end marker, but the zeroed slots behind it can't match a name. The result points into
  // `folder`, so that vector has to outlive it.
  for (size_t at = 0; at + 32 <= folder.size(); at += 32)
    if (folder[at] != 0xE5 && folder[at + 11] != 0x0F && std::memcmp(folder.data() + at, name11, 11) == 0)
      return folder.data() + at;
  return nullptr;
}

uint32_t StartOf(FsKind width, const uint8_t* entry) {
  return GetLe16(entry + 26) | (width == FsFat32 ? uint32_t(GetLe16(entry + 20)) << 16 : 0);
}

// The log with its warning lines kept apart.
class FatLog : public LogCapture {
 public:
  // Both overloads store the text as UTF-8 and then pass it on, so the base class still handles
  // the line. Having one encoding lets a test compare warnings from either call in a single list.
  bool warning8(const char* t) override {
    warnings.emplace_back(t);
    return LogCapture::warning8(t);
  }
  bool warning16(const char16_t* t) override {
    warnings.push_back(Utf16ToUtf8(t));
    return LogCapture::warning16(t);
  }
  // In order of arrival. The orphan test compares the whole list, so it checks the order and the
  // absence of further warnings as well.
  std::vector<std::string> warnings;
};

// Fixture for the tests that run once per volume shape. It installs a fresh log and a clone step
// before each run; a test that loops over several cases shares that one log between them.
class FatCloneEngine : public ::testing::TestWithParam<FatShape> {
 protected:
  void SetUp() override {
    // The fixture keeps a plain pointer to read the log and doesn't delete it. After
    // DestroyCloneInterface in TearDown it must not be used any more.
    log_ = new FatLog();
    SetCloneInterface(log_);
    ASSERT_TRUE(CreateStep());
  }
  void TearDown() override { DestroyCloneInterface(); }
  FatLog* log_ = nullptr;
};

// The reader over a volume image in memory.
std::unique_ptr<clVolumeReader> ReaderOver(const uint8_t* volume, uint64_t bytes) {
  // The callback keeps the pointer and doesn't copy the volume, so the memory has to outlive the
  // reader. A read that leaves the volume is answered with an error code, so damaged cluster
  // numbers show up as failed reads and not as stray memory accesses.
  return OpenFatReader(
      [volume, bytes](void* buffer, uint64_t offset, uint32_t length) {
        if (!InBounds(size_t(bytes), offset, length)) return kErrorSectorNotFound;
        std::memcpy(buffer, volume + offset, length);
        return kOk;
      },
      bytes);
}

// Every name the reader lists, folder by folder ("\" + path for folders),
// as the filter tree would walk it; depth-limited so a loop the reader
// let through fails here instead of running on.
bool ListTree(clVolumeReader& reader, const std::u16string& folder, int depth,
              std::map<std::u16string, std::vector<std::u16string>>* tree) {
  // False means the walk went too deep. The deepest genuine folder in these tests is three levels
  // down, so 16 is reached only by going round in a loop.
  if (depth > 16) return false;
  std::vector<DirEntry> entries;
  if (reader.ListFolder(folder, &entries) != kOk) return true;  // damage: that folder stays unlisted
  // Indexing creates the key before any name is added, so an empty folder is listed with no names
  // and differs from one that couldn't be read. The reference stays valid while the recursion adds
  // further folders, because std::map doesn't move its elements; a vector of pairs would break
  // this.
  auto& names = (*tree)[folder];
  for (const DirEntry& e : entries) {
    names.push_back(e.name);
    // The root path already ends in a backslash, so none is added there: "\" and DOCS give
    // "\DOCS", while the next level gives "\DOCS\DEEP".
    if (e.isFolder && !ListTree(reader, folder + (folder == u"\\" ? u"" : u"\\") + e.name, depth + 1, tree))
      return false;
  }
  return true;
}

// Supplies the last part of each parameterised test name. GoogleTest demands unique names, so a
// second shape of the same width would need something added here.
std::string WidthName(const ::testing::TestParamInfo<FatShape>& info) { return FatWidthName(info.param.width); }

}  // namespace

// --- Entry groups and names ---------------------------------------------------------

namespace {

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `group` with the byte at `offset` set to `value`.
std::vector<uint8_t> Patched(std::vector<uint8_t> group, size_t offset, uint8_t value) {
  // The group is taken by value, so the caller's bytes stay as they were and one good group can
  // serve many damaged cases.
  group[offset] = value;
  return group;
}

}  // namespace

// Every case where the reader's and the engine's own decoders used to part
// ways, and the group boundaries both walks depend on.
TEST(FatEntryGroups, DecodesNamesAndBoundaries) {
  // The start cluster has something in both halves, so the checks at the end can tell which widths
  // read the high one.
  const auto shortEntry = ShortEntry("READM~1 TXT", 0x20, 0x00030005, 777);
  const std::u16string longName = u"Read me first, then the rest.txt";  // three long entries
  // The 32 characters need three long entries, which gives 128 bytes: sequence 3 (0x43) at offset
  // 0, sequence 2 at 32, sequence 1 at 64 and the short entry at 96. The offsets patched in the
  // table below refer to this layout.
  const auto good = LongGroup(longName, shortEntry);
  const auto exact = LongGroup(u"Thirteen char", shortEntry);  // no terminator, no padding
  std::vector<uint8_t> deleted = ShortEntry("GONE    TXT");
  deleted[0] = 0xE5;
  const auto otherGroup = LongGroup(u"Something else entirely", ShortEntry("SOMETH~1   "));
  // Zeroing the first unit of the single long entry ends the name before its first character,
  // while sequence number and checksum stay correct.
  std::vector<uint8_t> emptyName = exact;
  PutLe16(emptyName.data() + 1, 0);
  // 21 long entries: more than a 255-character name can take.
  std::vector<uint8_t> tooLong;
  // Sequence numbers and checksums are all in order, so the length of the run is the only thing
  // wrong with it. Twenty entries already carry 260 units; the first of these 21 is marked 21 |
  // 0x40 = 0x55.
  for (size_t seq = 21; seq >= 1; --seq) {
    std::vector<uint8_t> e(32, 0x41);
    e[0] = uint8_t(seq | (seq == 21 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = Checksum(shortEntry.data());
    tooLong.insert(tooLong.end(), e.begin(), e.end());
  }
  tooLong.insert(tooLong.end(), shortEntry.begin(), shortEntry.end());

  struct Case {
    const char* what;
    std::vector<uint8_t> folder;
    FatGroupKind kind;
    // Length of the whole group from its first long-name entry through the short entry, which is
    // how far a walk has to advance to reach the next one.
    size_t bytes;
    // The part of `bytes` taken up by long-name entries that belong to no short entry. With a
    // wrong checksum on three long entries, the group has 128 bytes and 96 of them are stray.
    size_t stray;
    bool longValid;
    std::u16string name;
  };
  const std::u16string kShort = u"READM~1.TXT";
  // Each row is one group as it stands in a folder. If a long name is rejected, the group still
  // covers its entries, so the walk passes over them and doesn't meet them again as a group of
  // their own. Patching offset 32 to 0x42 starts a new run at sequence 2: the entry in front
  // becomes stray and the name shrinks to its first 26 characters.
  const Case cases[] = {
      {"short entry alone", shortEntry, FatGroupKind::Entry, 32, 0, false, kShort},
      {"long name of three entries", good, FatGroupKind::Entry, 128, 0, true, longName},
      {"long name of exactly 13 characters", exact, FatGroupKind::Entry, 64, 0, true, u"Thirteen char"},
      {"deleted entry", deleted, FatGroupKind::Free, 32, 0, false, u""},
      {"end marker", Patched(shortEntry, 0, 0x00), FatGroupKind::Free, 32, 0, false, u""},
      // Long-name entries the short entry does not own: the short name stands.
      {"checksum of another short name", Patched(good, 13 + 64, uint8_t(Checksum(shortEntry.data()) + 1)),
       FatGroupKind::Entry, 128, 96, false, kShort},
      {"checksum changes inside the run", Patched(good, 13, uint8_t(Checksum(shortEntry.data()) + 1)),
       FatGroupKind::Entry, 128, 96, false, kShort},
      {"sequence 2 missing (1, 3)", Patched(good, 32, 3), FatGroupKind::Entry, 128, 96, false, kShort},
      {"no entry marked last", Patched(good, 0, 3), FatGroupKind::Entry, 128, 96, false, kShort},
      {"sequence 0 marked last", Patched(good, 64, 0x40), FatGroupKind::Entry, 128, 96, false, kShort},
      {"sequence 1 with a bad number", Patched(good, 64, 0x05), FatGroupKind::Entry, 128, 96, false, kShort},
      {"empty long name", emptyName, FatGroupKind::Entry, 64, 32, false, kShort},
      {"more than 20 long entries", tooLong, FatGroupKind::Entry, 22 * 32, 21 * 32, false, kShort},
      // A complete run directly in front of the short entry is its name; what
      // stands before it is stray.
      {"marked last early: the last two entries form the name", Patched(good, 32, 0x42), FatGroupKind::Entry, 128,
       32, true, longName.substr(0, 26)},
      {"stray entry of another name in front",
       Join({std::vector<uint8_t>(otherGroup.begin(), otherGroup.begin() + 32), good}), FatGroupKind::Entry, 160, 32,
       true, longName},
      // Long-name entries that end without a short entry.
      {"long entries before a deleted entry",
       Join({std::vector<uint8_t>(good.begin(), good.end() - 32), deleted}), FatGroupKind::Stray, 96, 96, false, u""},
      {"long entries at the folder's end", std::vector<uint8_t>(good.begin(), good.end() - 32), FatGroupKind::Stray,
       96, 96, false, u""},
      // Short names: 0x05 stands for a first byte 0xE5, in the base name only.
      {"0x05 lead byte with an extension", ShortEntry("\x05" "BC     TXT"), FatGroupKind::Entry, 32, 0, false,
       u"\u03C3BC.TXT"},
      {"0x05 at the extension's start", ShortEntry("NAME    \x05  "), FatGroupKind::Entry, 32, 0, false,
       u"NAME.\u0005"},
      {"0x05 lead byte in front of a long name", LongGroup(u"Sigma file", ShortEntry("\x05" "IGMA~1 TXT")),
       FatGroupKind::Entry, 64, 0, true, u"Sigma file"},
      {"case flag: base", ShortEntry("README  TXT", 0x20, 0, 0, 0x08), FatGroupKind::Entry, 32, 0, false,
       u"readme.TXT"},
      {"case flag: extension", ShortEntry("README  TXT", 0x20, 0, 0, 0x10), FatGroupKind::Entry, 32, 0, false,
       u"README.txt"},
      {"case flags: both", ShortEntry("README  TXT", 0x20, 0, 0, 0x18), FatGroupKind::Entry, 32, 0, false,
       u"readme.txt"},
      {"no extension: no dot", ShortEntry("MAKEFILE   ", 0x20, 0, 0, 0x08), FatGroupKind::Entry, 32, 0, false,
       u"makefile"},
      {"case flags change letters only", ShortEntry("A1_B-2  C3 ", 0x20, 0, 0, 0x18), FatGroupKind::Entry, 32, 0,
       false, u"a1_b-2.c3"},
      {"each part ends at its first blank", ShortEntry("AB CD   TXT"), FatGroupKind::Entry, 32, 0, false,
       u"AB.TXT"},
      {"high bytes through code page 437", ShortEntry("\x81" "BER    TXT", 0x20, 0, 0, 0x08), FatGroupKind::Entry, 32,
       0, false, u"\u00FC" u"ber.TXT"},
  };
  for (const Case& c : cases) {
    // Behind another entry, so a group is found at an offset other than 0.
    const std::vector<uint8_t> folder = Join({ShortEntry("FIRST   TXT"), c.folder});
    FatEntryGroup g;
    ASSERT_TRUE(ReadFatEntryGroup(FsFat16, folder.data(), folder.size(), 32, &g)) << c.what;
    EXPECT_EQ(g.kind, c.kind) << c.what;
    EXPECT_EQ(g.bytes, c.bytes) << c.what;
    EXPECT_EQ(g.strayBytes, c.stray) << c.what;
    EXPECT_EQ(g.longNameValid, c.longValid) << c.what;
    // Free and stray groups have no short entry to take a name from, so the name is checked for
    // real entries only.
    if (c.kind == FatGroupKind::Entry) {
      EXPECT_EQ(g.Name(), c.name) << c.what;
    }
  }

  // The short entry's fields; the high half of the cluster counts on FAT32 only.
  FatEntryGroup g;
  // Reads the same bytes once per width. Only FAT32 joins both halves to 0x00030005; FAT16 and
  // FAT12 see 5.
  ASSERT_TRUE(ReadFatEntryGroup(FsFat32, good.data(), good.size(), 0, &g));
  EXPECT_EQ(g.shortName, kShort);
  EXPECT_EQ(g.attributes, 0x20);
  EXPECT_EQ(g.fileSize, 777u);
  EXPECT_EQ(g.firstCluster, 0x00030005u);
  ASSERT_TRUE(ReadFatEntryGroup(FsFat16, good.data(), good.size(), 0, &g));
  EXPECT_EQ(g.firstCluster, 5u);
  ASSERT_TRUE(ReadFatEntryGroup(FsFat12, good.data(), good.size(), 0, &g));
  EXPECT_EQ(g.firstCluster, 5u);
  // No whole entry left: no group.
  EXPECT_FALSE(ReadFatEntryGroup(FsFat16, good.data(), good.size(), good.size(), &g));
  // An entry needs 32 bytes: 31 are refused, and so is an offset that leaves only the last 16
  // bytes of the buffer. A null buffer is refused whatever length comes with it.
  EXPECT_FALSE(ReadFatEntryGroup(FsFat16, good.data(), 31, 0, &g));
  EXPECT_FALSE(ReadFatEntryGroup(FsFat16, good.data(), good.size(), good.size() - 16, &g));
  EXPECT_FALSE(ReadFatEntryGroup(FsFat16, nullptr, 64, 0, &g));
}

// IsItem() picks out what a clone copies or descends into. A volume label is an entry but no item.
// The "." and ".." entries do count as folders yet not as items; a walk that took them as items
// would enter the same folder again.
TEST(FatEntryGroups, ItemsAreFilesAndFoldersOnly) {
  struct Case {
    std::vector<uint8_t> entry;
    bool item;
    bool folder;
  };
  const Case cases[] = {
      {ShortEntry("FILE    TXT"), true, false},
      {ShortEntry("FOLDER     ", 0x10), true, true},
      {ShortEntry("LABEL      ", 0x08), false, false},
      {ShortEntry(".          ", 0x10), false, true},
      {ShortEntry("..         ", 0x10), false, true},
      {Patched(ShortEntry("GONE    TXT"), 0, 0xE5), false, false},
      {Patched(ShortEntry("END     TXT"), 0, 0x00), false, false},
  };
  for (const Case& c : cases) {
    FatEntryGroup g;
    ASSERT_TRUE(ReadFatEntryGroup(FsFat16, c.entry.data(), 32, 0, &g));
    EXPECT_EQ(g.IsItem(), c.item) << c.entry[0];
    // A free slot carries no usable attributes, so IsFolder() is checked for real entries only.
    if (g.kind == FatGroupKind::Entry) {
      EXPECT_EQ(g.IsFolder(), c.folder) << c.entry[0];
    }
  }
}

// --- Chain walks as the engine uses them ------------------------------------------------

TEST(FatCloneChain, EntryClusterListPerWidth) {
  // The list must cover the entry's size: 1537 bytes need four clusters of 512 and the chain at 3
  // has three, so that is refused. A chain longer than the file is accepted and listed whole, with
  // byteLength still taken from the entry.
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
    // Shrinks the volume, since only its FAT is read here. The limits used by the walk are passed
    // in as arguments and don't come from this shape.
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
      // The highest index is 65, meaning 64 clusters numbered from 2, and clusters are 512 bytes
      // for every width, whatever the shape says. The link from 11 to 200 fits into the FAT itself
      // but lies above 65, so it must be rejected.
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
  // Setting the start on FAT16 changes the low half only: the 3 in the high half survives. On
  // FAT32 both halves are rewritten, 0x00120034 becoming 0x12 and 0x34.
  SetFatEntryStartCluster(FsFat16, entry.data(), 9);
  EXPECT_EQ(GetLe16(entry.data() + 20), 3u);
  SetFatEntryStartCluster(FsFat32, entry.data(), 0x00120034);
  EXPECT_EQ(GetLe16(entry.data() + 20), 0x12u);
  EXPECT_EQ(GetLe16(entry.data() + 26), 0x34u);
}

// `next` is the first cluster not yet handed out, and each call takes a run from there. Starting
// at 2, a chain of three uses 2 to 4 and a chain of one uses 5, which leaves `next` at 6.
TEST(FatCloneChain, AllocationLinksAndStopsAtTheLastCluster) {
  for (FsKind width : {FsFat12, FsFat16, FsFat32}) {
    // 96 bytes give 24 entries on FAT32, the widest format, which covers the highest index of 20
    // used below.
    std::vector<uint8_t> fat(96, 0);
    // Entries 0 and 1 are filled first so that the check after the allocations can show they were
    // not touched.
    WriteFatMediaEntries(width, fat.data(), fat.size());
    uint64_t next = 2;
    ASSERT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 3));
    ASSERT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 1));
    EXPECT_EQ(next, 6u);
    const uint32_t end = FatEndOfChain(width);
    // Entries 2 to 6 in order: 2 points to 3, 3 to 4, 4 and 5 end their chains, and 6 is still
    // free.
    const std::vector<uint32_t> expected = {3, 4, end, end, 0};
    for (uint32_t c = 2; c <= 6; ++c) EXPECT_EQ(FatEntry(width, fat.data(), fat.size(), c), expected[c - 2]) << c;
    EXPECT_TRUE(FatMediaEntriesValid(width, fat.data(), fat.size()));
    // Clusters 6..20 remain: 15 fit, 16 do not, and a refusal changes nothing.
    const std::vector<uint8_t> before = fat;
    EXPECT_FALSE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 16));
    EXPECT_EQ(fat, before);
    EXPECT_EQ(next, 6u);
    // A chain of no clusters is refused as well. Empty files have to be handled by the caller,
    // with start cluster 0 and no allocation.
    EXPECT_FALSE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 0));
    EXPECT_TRUE(AllocateFatChain(width, fat.data(), fat.size(), 20, &next, 15));
    EXPECT_EQ(FatEntry(width, fat.data(), fat.size(), 20), end);
  }
}

// --- Media entries and the dirty bits ---------------------------------------------------------

TEST(FatCloneMedia, DirtyBitsFailTheCheck) {
  // The head bytes are the first two FAT entries in little-endian order. Entry 1 holds the status
  // bits: on FAT16, FF 7F is 0x7FFF with bit 15 cleared and FF BF is 0xBFFF with bit 14 cleared.
  // FAT32 uses bits 27 and 26, and its top four bits are ignored. FAT12 has no such bits.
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
  // Each row gives a source volume and a target partition and, where a layout exists, the cluster
  // size, reserved sectors and FAT length to expect. When `ok` is false the last three are not
  // looked at.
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
  // On FAT16 and FAT32 the reserved count is raised until the first FAT starts on a 4096-byte
  // boundary of the disk. From sector 63, 9 reserved sectors lead to sector 72, and 72 * 512 = 9 *
  // 4096; from sector 34, 6 lead to sector 40. The FAT12 rows keep the source's count. Rows with
  // 4096-byte sectors divide the MiB figures by 8.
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
    // Sector size and partition size are the only target values given; the layout has to work out
    // the rest.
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
    // Whole clusters only: leftover sectors at the end that don't fill a cluster are not counted.
    const uint64_t clusters = (c.totalSectors - target.dataSector) / (target.clusterSize / c.bps);
    const uint64_t lowest = c.width == FsFat12 ? 1 : c.width == FsFat16 ? 4085 : 65525;
    // The FAT32 limit keeps real clusters apart from special values. 0x0FFFFFF5 clusters, numbered
    // from 2, end at index 0x0FFFFFF6, right below 0x0FFFFFF7, which marks a bad cluster.
    const uint64_t highest = c.width == FsFat12 ? 4084 : c.width == FsFat16 ? 65524 : 0x0FFFFFF5;
    EXPECT_TRUE(clusters >= lowest && clusters <= highest) << c.what << ": " << clusters << " clusters";
    // Every cluster has a FAT entry.
    const uint64_t entries = c.width == FsFat12 ? target.fatBytes * 2 / 3 : target.fatBytes / (c.width == FsFat16 ? 2 : 4);
    EXPECT_GE(entries, clusters + 2) << c.what;
    // Alignment is measured from the start of the disk, so the partition start is added. FAT12 is
    // left out because it keeps the source's reserved count: one sector behind sector 2048 is not
    // on a 4096-byte boundary.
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
  // The area starts as a copy of the source's reserved sectors, and BuildFatBootArea edits it in
  // place. Whatever the target doesn't need changed, such as the serial number and the OEM name,
  // is therefore carried over.
  std::vector<uint8_t> area(source.image.begin(), source.image.begin() + t.reservedSectors * 512);
  FatBootTarget values;
  values.hiddenSectors = 2048;
  values.heads = 255;
  values.rootCluster = 2;
  ASSERT_TRUE(BuildFatBootArea(FsFat32, t, values, area.data(), area.size()));
  const uint8_t* b = area.data();
  // The hidden sector count is the partition's first disk sector, so it must follow the target and
  // not the source.
  EXPECT_EQ(GetLe32(b + 28), 2048u);
  EXPECT_EQ(GetLe16(b + 26), 255u);
  EXPECT_EQ(b[64], 0x80);
  EXPECT_EQ(GetLe16(b + 11), 512u);
  EXPECT_EQ(b[13], 1);
  EXPECT_EQ(GetLe16(b + 14), t.reservedSectors);
  EXPECT_EQ(b[16], 2);
  // The 16-bit counts for root entries, total sectors and FAT length have to be 0 on FAT32; the
  // 32-bit fields hold the real values even where they would fit into 16 bits.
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
  // 0xFFFFFFFF means "unknown" in both FSInfo fields. The source's 1234 free clusters and hint 99
  // describe the old volume and would be wrong on a packed one.
  EXPECT_EQ(GetLe32(info + 488), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(info + 492), 0xFFFFFFFFu);
  EXPECT_EQ(info[510], 0x55);
  EXPECT_EQ(info[511], 0xAA);
  // The backup in sector 6 has to equal the finished boot sector, so it can only be made after the
  // last field has been set.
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
  // The middle and last rows stand on either side of the limit: 0xFFFF is the largest total the
  // 16-bit field can hold, and 0x10000 moves to the 32-bit field with the short one set to 0.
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
    // Only the boot sector comes from the source. The target may reserve more sectors than the
    // source's one, as FAT16 does here for alignment, and those start as zeros.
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
    // The builder writes 0 as the drive number, so 0x80 shows that the field was set and not just
    // copied.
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
  // Keys are the raw 11-byte names joined by backslashes, blanks included. A folder prefix is thus
  // 12 characters per level, and the test cuts the name out of the key at 12 or 24.
  std::map<std::string, std::vector<uint8_t>> files;  // by short path
};

Tree BuildTree(FatBuilder& b) {
  Tree tree;
  // File sizes are given in clusters, so each width meets the same cases: k + 7 bytes spill into a
  // second cluster, 2 * k + 1 into a third and 3 * k + 100 into a fourth.
  const uint32_t k = b.ClusterBytes();
  b.Add(0, ShortEntry("SOURCE     ", 0x08));
  tree.files["README~1TXT"] = b.MakeFile(0, "README~1TXT", {10, 11}, k + 7, 1, u"Read Me.txt");
  tree.files["README  MD "] = b.MakeFile(0, "README  MD ", {12}, 40, 2, u"", 0x18);
  tree.files["EMPTY   TXT"] = b.MakeFile(0, "EMPTY   TXT", {}, 0, 3);
  // The entry of a deleted file. It names cluster 13, which stays free in the FAT, and must not
  // turn up in the target.
  std::vector<uint8_t> gone = ShortEntry("GONE    TXT", 0x20, 13, 10);
  gone[0] = 0xE5;
  b.Add(0, gone);
  // The chain runs backwards and forwards in three separate pieces (20, then 14 to 15, then 30),
  // so copying by position alone would scramble the content.
  tree.files["FRAG    BIN"] = b.MakeFile(0, "FRAG    BIN", {20, 14, 15, 30}, 3 * k + 100, 4);
  b.MakeFolder(0, 40, "DOCS       ");
  tree.files["DOCS       \\NOTE    TXT"] = b.MakeFile(40, "NOTE    TXT", {41}, 300, 5);
  b.MakeFolder(40, 42, "DEEP       ");
  tree.files["DOCS       \\DEEP       \\DATA    BIN"] = b.MakeFile(42, "DATA    BIN", {43, 44, 45}, 2 * k + 1, 6);
  b.MakeFolder(0, 50, "SKIP       ");
  // Not recorded in tree.files, because Skip is excluded and the file must be absent from the
  // target.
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
  // The folder is stored as SKIP and the list says Skip, so the match has to ignore case. A folder
  // path matches only with its trailing backslash, which is why Keep is still cloned.
  rig.process->ExclusionList.Append(u"\\Skip\\");
  rig.process->ExclusionList.Append(u"\\Keep");
  ASSERT_TRUE(rig.Clone()) << "no engine";
  // GoogleTest evaluates the streamed text only when the check fails, so front() isn't called on
  // an empty list.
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
  // Counts slots up to the first zero byte, the end of the folder. Eight are expected, 256 bytes:
  // the label, two for "Read Me.txt", README.MD, EMPTY.TXT, FRAG.BIN, DOCS and KEEP. The deleted
  // entry and SKIP must not leave a hole.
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
    // The longer prefix is tested first, because every path below DEEP also begins with the DOCS
    // prefix.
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
    // One extent means the chain is contiguous. FRAG.BIN came from three pieces, so this shows
    // that the data was laid out anew and the source's cluster positions were not kept.
    EXPECT_EQ(list.extents.size(), 1u) << path;
    // The chain has exactly as many clusters as the size needs in the target's cluster size, which
    // need not be the source's.
    EXPECT_EQ(list.clusterCount, (content.size() + t.clusterSize - 1) / t.clusterSize) << path;
  }

  // "." points at the folder itself, ".." at the parent's new cluster (0 for the root).
  const uint32_t docsCluster = StartOf(width, docsEntry);
  ASSERT_GE(deepImage.size(), 64u);
  EXPECT_EQ(StartOf(width, docs.data()), docsCluster);
  // The value is 0 on FAT32 too, although the root there has a cluster of its own.
  EXPECT_EQ(StartOf(width, docs.data() + 32), 0u);
  EXPECT_EQ(StartOf(width, deepImage.data()), StartOf(width, deepEntry));
  EXPECT_EQ(StartOf(width, deepImage.data() + 32), docsCluster);
  // A folder's clusters lie right in front of its files'.
  ASSERT_NE(FindEntry(docs, "NOTE    TXT"), nullptr);
  // NOTE.TXT is the first file in DOCS and DOCS takes a single cluster, so the file starts at the
  // very next one. This pins the order of allocation: first the folder, then what it holds.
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
  // The bound is the cluster count plus 2, one past the highest index, since numbering starts at
  // 2. Any used cluster behind the first free one breaks the packing.
  for (uint32_t c = firstFree; c < FatDataClusters(t) + 2; ++c)
    ASSERT_EQ(FatEntry(width, fat.data(), fat.size(), c), 0u) << "cluster " << c << " after the free " << firstFree;
  EXPECT_GT(firstFree, 10u);
  // The walk leaves the process state reset.
  EXPECT_EQ(rig.process->NextTargetCluster, 0u);
  // The boot sector describes the target and classifies as the same width.
  EXPECT_EQ(DetectFileSystem(rig.Target(0), 512), width);
  EXPECT_EQ(GetLe32(rig.Target(0) + 28), kTargetStart);
  // The process counts from the start of the partition, the disk from its own sector 0, hence the
  // subtraction.
  EXPECT_EQ(rig.process->target->highWaterMark, rig.targetDisk.highest - kTargetStart);
}

// Shows two things at once: PAGEFILE.SYS and the recycle bin are left out without being listed,
// while HIBERFIL.SYS stays; and a listed path has to carry the drive letter exactly when the
// source has one.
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
    // 0 stands for a source without a drive letter.
    rig.process->source->driveLetter = c.letter;
    rig.process->ExclusionList.Append(c.exclusion);
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty());
    const std::vector<uint8_t> root = rig.TargetFolder(0);
    std::vector<std::string> names;
    // Collects the raw names up to the end marker. The comparison covers their order too, so the
    // surviving entries have to keep the source's sequence.
    for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) names.emplace_back(&root[at], &root[at] + 11);
    EXPECT_EQ(names, std::vector<std::string>(c.kept.begin(), c.kept.end())) << "letter " << int(c.letter);
  }
}

// Damage is contained at the smallest possible level: a bad file costs only that file, and a
// nameless entry costs the folder it stands in. The rest is cloned and the volume finished, but
// the problem flag is raised.
TEST_P(FatCloneEngine, FailedFileAndFolderLeaveNoEntry) {
  FatBuilder b(GetParam());
  const uint32_t k = b.ClusterBytes();
  const auto good = b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  b.MakeFile(0, "SHORT   BIN", {11}, 2 * k, 2);  // the chain is shorter than the size
  b.MakeFolder(0, 20, "BROKEN     ");
  // A name of blanks decodes to nothing. The engine can't skip such an entry quietly, so the whole
  // folder BROKEN fails and its entry is left out of the root.
  b.Add(20, ShortEntry("           ", 0x20, 21, 5));  // no name at all
  b.MakeFolder(0, 22, "FINE       ");
  const auto fine = b.MakeFile(22, "FINE    TXT", {23}, 9, 3);
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->HasError("[\\SHORT.BIN] - Cluster list fail"));
  EXPECT_TRUE(log_->HasError("FDT copy - Name NULL"));
  EXPECT_TRUE(log_->HasError("[\\BROKEN\\] - FDT fail"));
  // The nameless entry causes two of the three lines, one for the entry itself and one for the
  // folder that failed because of it.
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

// The same damage as in the previous test, but in the root, where no parent is left to drop it
// from. The clone gives up before boot sector, FATs or root are written, so the target can't be
// mistaken for a finished volume.
TEST_P(FatCloneEngine, BrokenRootStopsBeforeAnyVolumeIsWritten) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  b.Add(0, ShortEntry("           ", 0x20, 11, 5));  // no name at all
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->HasError("FDT copy - Name NULL"));
  EXPECT_TRUE(log_->HasError("[\\] - FDT fail"));
  EXPECT_TRUE(HasFileSystemProblem());
  const VolumeGeometry& t = rig.T();
  // Checks the sectors in front of the data region only; whether GOOD.BIN's data had already been
  // copied is left open.
  EXPECT_TRUE(std::all_of(rig.Target(0), rig.Target(t.dataSector), [](uint8_t v) { return v == 0; }));
}

TEST_P(FatCloneEngine, DirtySourceIsRefused) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  const FsKind width = GetParam().width;
  // On the other widths the clean-shutdown bit of entry 1 is cleared: 0x7FFF lacks bit 15, and
  // 0x07FFFFFF lacks bit 27.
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
  // The check comes before any copying, so the target disk stays untouched.
  EXPECT_EQ(rig.targetDisk.writes, 0u);
}

TEST_P(FatCloneEngine, CancelLeavesNoVolume) {
  FatBuilder b(GetParam());
  b.MakeFile(0, "ONE     BIN", {10}, 50, 1);
  b.MakeFile(0, "TWO     BIN", {11}, 50, 2);
  CloneRig rig(b, GetParam().totalSectors);
  // Cancels from inside the first write to the target, so the step is stopped while the second
  // file still waits to be copied.
  rig.targetDisk.onWrite = [](uint64_t, uint32_t) { CurrentStep()->Cancel(); };
  ASSERT_TRUE(rig.Clone());
  const VolumeGeometry& t = rig.T();
  // The first file's data was written; root, FATs and boot area were not.
  EXPECT_EQ(rig.targetDisk.writes, 1u);
  EXPECT_TRUE(std::all_of(rig.Target(0), rig.Target(t.dataSector), [](uint8_t v) { return v == 0; }));
}

// The layout succeeds but the content is too large, which is only found out while files are being
// placed. Here one file too many ends the clone, unlike a damaged file, which is merely left out.
TEST_P(FatCloneEngine, DataThatDoesNotFitStopsInsideThePartition) {
  const FatShape shape = GetParam();
  FatBuilder b(shape);
  // Targets just large enough for a layout, with fewer clusters than the file needs.
  const uint64_t targetSectors = shape.width == FsFat32 ? 66700 : shape.width == FsFat16 ? 4400 : 600;
  const uint64_t fileBytes = shape.width == FsFat32 ? 34000000 : shape.width == FsFat16 ? 3u << 20 : 1u << 20;
  std::vector<uint32_t> clusters;
  for (uint32_t c = 10; c < 10 + (fileBytes + b.ClusterBytes() - 1) / b.ClusterBytes(); ++c) clusters.push_back(c);
  // Stands first in the root so that it is cloned first, and takes the cluster right behind
  // BIG.BIN so that the two chains don't overlap.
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

// The replacement grows the file from 100 to 3000 bytes, so its size and cluster count have to
// come from the new data and not from the source entry. AFTER.BIN shows that the next file is
// placed behind the longer chain and keeps its own content.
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

// Stray long-name entries are not treated as damage: each affected group gives a warning, the
// short entry is cloned under its short name, and no error or problem flag is raised.
TEST_P(FatCloneEngine, OrphanedLongNameEntriesAreIgnoredWithAWarning) {
  FatBuilder b(GetParam());
  const FsKind width = GetParam().width;
  b.MakeFile(0, "GOOD    BIN", {10}, 50, 1);
  // Sequence 1 of two became 5: both long entries are orphans.
  std::vector<uint8_t> broken = LongGroup(u"Broken long name.txt", ShortEntry("BROKEN~1TXT", 0x20, 11, 300));
  broken[32] = 0x05;
  b.Add(0, broken);
  const auto brokenContent = b.MakeFile(0, "UNUSED  BIN", {11}, 300, 2);  // fills cluster 11
  // Drop the helper's entry again: only its content in cluster 11 is wanted.
  b.nextSlot[0] -= 32;
  // The slot has to be cleared as well as given back. A leftover entry would otherwise remain
  // visible wherever the next Add didn't cover it.
  std::memset(b.Folder(0) + b.nextSlot[0], 0, 32);
  // Long entries whose short entry was deleted.
  std::vector<uint8_t> lost = LongGroup(u"A name lost with its file", ShortEntry("ANAMEL~1   "));
  // Marks the short entry, the last 32 bytes of the group, as deleted and leaves its long entries
  // in place.
  lost[lost.size() - 32] = 0xE5;
  b.Add(0, lost);
  b.MakeFolder(0, 20, "SUB        ", u"Sub folder");
  // A long name that belongs to another short name, and a stray entry in
  // front of a valid long name.
  std::vector<uint8_t> wrongSum = LongGroup(u"Wrong sum.txt", ShortEntry("WRONGS~1TXT", 0x20, 0, 0));
  // XOR with a nonzero value changes the checksum whatever it was, so the mismatch doesn't depend
  // on the name.
  wrongSum[13] ^= 0x5A;
  b.Add(20, wrongSum);
  const std::vector<uint8_t> other = LongGroup(u"Another name", ShortEntry("ANOTHE~1   "));
  b.Add(20, std::vector<uint8_t>(other.begin(), other.begin() + 32));
  const auto valid = b.MakeFile(20, "VALIDL~1TXT", {21}, 70, 3, u"Valid long name.txt");
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_TRUE(rig.Clone());

  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  EXPECT_FALSE(HasFileSystemProblem());
  // A group with a short entry is reported under that entry's path. The long entries in front of
  // the deleted one have no owner, so their warning names the folder, here the root.
  EXPECT_EQ(log_->warnings, (std::vector<std::string>{
                                "[\\BROKEN~1.TXT] - Orphaned long-name entries ignored",
                                "[\\] - Orphaned long-name entries ignored",
                                "[\\Sub folder\\WRONGS~1.TXT] - Orphaned long-name entries ignored",
                                "[\\Sub folder\\Valid long name.txt] - Orphaned long-name entries ignored",
                            }));
  // The target holds the entries with their short names and no orphans.
  const std::vector<uint8_t> root = rig.TargetFolder(0);
  const uint8_t* entry = FindEntry(root, "BROKEN~1TXT");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(rig.ReadChain(StartOf(width, entry), 300), brokenContent);
  for (size_t at = 0; at + 32 <= root.size() && root[at] != 0; at += 32) {
    // A long entry that survives must stand directly in front of the SUB entry, so the name 32
    // bytes further on is compared.
    const bool longEntry = root[at + 11] == 0x0F;
    // Only "Sub folder" keeps long entries (one, in front of SUB).
    EXPECT_TRUE(!longEntry || std::memcmp(root.data() + at + 32, "SUB        ", 11) == 0) << at;
  }
  auto reader = ReaderOver(rig.Target(0), rig.T().totalSectors * 512);
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> listed;
  ASSERT_EQ(reader->ListFolder(u"\\", &listed), kOk);
  std::vector<std::u16string> names;
  for (const DirEntry& e : listed) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"GOOD.BIN", u"BROKEN~1.TXT", u"Sub folder"}));
  ASSERT_EQ(reader->ListFolder(u"\\Sub folder", &listed), kOk);
  names.clear();
  for (const DirEntry& e : listed) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WRONGS~1.TXT", u"Valid long name.txt"}));
  const std::vector<uint8_t> sub = rig.ReadChain(StartOf(width, FindEntry(root, "SUB        ")), ~0ull);
  // ".", "..", the short entry alone, then the valid group of three.
  EXPECT_EQ(std::memcmp(sub.data() + 64, "WRONGS~1TXT", 11), 0);
  // VALIDL~1 keeps its two long entries, 0x42 and 0x01, at 96 and 128 and its short entry at 160.
  // The entry of "Another name" that stood in front of them is gone, and the zero at 192 ends the
  // folder.
  EXPECT_EQ(sub[96], 0x42);
  EXPECT_EQ(sub[128], 0x01);
  EXPECT_EQ(std::memcmp(sub.data() + 160, "VALIDL~1TXT", 11), 0);
  EXPECT_EQ(sub[192], 0);
  EXPECT_EQ(rig.ReadChain(StartOf(width, sub.data() + 160), 70), valid);
}

// The filter tree names entries through the reader, the engine matches the
// exclusion list with its own names: on the same bytes they must agree.
TEST_P(FatCloneEngine, ReaderAndEngineAgreeOnNames) {
  FatBuilder b(GetParam());
  b.Add(0, ShortEntry("SOURCE     ", 0x08));
  b.MakeFile(0, "\x05" "BC     TXT", {10}, 10, 1);
  b.MakeFile(0, "NAME    \x05  ", {11}, 10, 2);
  b.MakeFile(0, "LOWER   TXT", {12}, 10, 3, u"", 0x18);
  b.MakeFile(0, "LONGNA~1TXT", {13}, 10, 4, u"Long name.txt");
  b.MakeFolder(0, 20, "FOLDER~1   ", u"Folder with a long name");
  std::vector<uint8_t> wrongSum = LongGroup(u"Wrong sum.txt", ShortEntry("WRONGS~1TXT", 0x20, 21, 10));
  wrongSum[13] ^= 0x5A;
  b.Add(20, wrongSum);
  b.MakeFile(20, "UNUSED  BIN", {21}, 10, 5);
  // The two damaged groups carry entries pointing at clusters 21 and 22. MakeFile fills those
  // clusters and links their chains, and the extra entry it adds is then taken back.
  b.nextSlot[20] -= 32;  // only its content is wanted
  std::memset(b.Folder(20) + b.nextSlot[20], 0, 32);
  std::vector<uint8_t> broken = LongGroup(u"Broken sequence.txt", ShortEntry("BROKEN~1TXT", 0x20, 22, 10));
  broken[32] = 0x03;
  b.Add(20, broken);
  b.MakeFile(20, "UNUSED  BIN", {22}, 10, 6);
  b.nextSlot[20] -= 32;
  std::memset(b.Folder(20) + b.nextSlot[20], 0, 32);
  b.MakeFile(20, "\x05" "IGMA~1 TXT", {23}, 10, 7, u"Sigma.txt");

  auto sourceReader = ReaderOver(b.image.data(), b.image.size());
  ASSERT_NE(sourceReader, nullptr);
  std::map<std::u16string, std::vector<std::u16string>> sourceTree;
  ASSERT_TRUE(ListTree(*sourceReader, u"\\", 0, &sourceTree));
  // Root and subfolder. Had the reader failed on one of them, it would be missing here and the
  // comparisons below would prove less.
  ASSERT_EQ(sourceTree.size(), 2u);

  // Every file left out by the path the reader gives it: nothing but the
  // label and the folder may remain.
  {
    CloneRig rig(b, GetParam().totalSectors);
    size_t files = 0;
    for (const auto& [folder, names] : sourceTree)
      for (const std::u16string& name : names) {
        if (name == u"Folder with a long name") continue;
        // Joins the path just as ListTree does, without a second backslash behind the root. The
        // folder itself is not listed, so only the files in it are excluded.
        rig.process->ExclusionList.Append((folder == u"\\" ? folder : folder + u"\\") + name);
        ++files;
      }
    // Four in the root and three in the subfolder. The count guards against names the reader might
    // have dropped without an error.
    EXPECT_EQ(files, 7u);
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
    auto reader = ReaderOver(rig.Target(0), rig.T().totalSectors * 512);
    ASSERT_NE(reader, nullptr);
    std::map<std::u16string, std::vector<std::u16string>> tree;
    ASSERT_TRUE(ListTree(*reader, u"\\", 0, &tree));
    // The subfolder has to appear with an empty list: it was cloned, and nothing in it survived.
    const std::map<std::u16string, std::vector<std::u16string>> expected = {
        {u"\\", {u"Folder with a long name"}}, {u"\\Folder with a long name", {}}};
    EXPECT_EQ(tree, expected);
  }
  // Nothing left out: the target lists as the source does.
  {
    CloneRig rig(b, GetParam().totalSectors);
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
    auto reader = ReaderOver(rig.Target(0), rig.T().totalSectors * 512);
    ASSERT_NE(reader, nullptr);
    std::map<std::u16string, std::vector<std::u16string>> tree;
    ASSERT_TRUE(ListTree(*reader, u"\\", 0, &tree));
    // Compares the names of both folders, including their order.
    EXPECT_EQ(tree, sourceTree);
  }
}

// An entry that leads back to a folder above it would make a walk endless. Reader and engine each
// have to notice it on their own, and the clone then finishes without that one entry.
TEST_P(FatCloneEngine, FolderLoopsAreLeftOutAsDamage) {
  const FsKind width = GetParam().width;
  struct Case {
    const char* what;
    uint32_t folder;  // where the looping entry stands
    uint32_t target;  // its first cluster
    const char16_t* path;
  };
  // DOCS (40) holds DEEP (42), which holds DEEPER (46).
  std::vector<Case> cases = {
      {"itself", 42, 42, u"\\DOCS\\DEEP\\LOOP"},
      {"its parent", 42, 40, u"\\DOCS\\DEEP\\LOOP"},
      {"an ancestor", 46, 40, u"\\DOCS\\DEEP\\DEEPER\\LOOP"},
      {"the root as cluster 0", 46, 0, u"\\DOCS\\DEEP\\DEEPER\\LOOP"},
  };
  // Only on FAT32 does cluster 2 belong to the root. On the other widths it is an ordinary data
  // cluster, so the case would not be a loop.
  if (width == FsFat32) cases.push_back({"the root's own cluster", 42, 2, u"\\DOCS\\DEEP\\LOOP"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share the fixture's log, so the errors of the previous case are dropped before new
    // ones are counted.
    log_->errors.clear();
    FatBuilder b(GetParam());
    const Tree tree = BuildTree(b);
    b.MakeFolder(42, 46, "DEEPER     ");
    const auto inner = b.MakeFile(46, "INNER   TXT", {47}, 30, 9);
    b.Add(c.folder, ShortEntry("LOOP       ", 0x10, c.target));

    // The reader refuses the looping path, and a walk of the whole tree ends.
    auto sourceReader = ReaderOver(b.image.data(), b.image.size());
    ASSERT_NE(sourceReader, nullptr);
    std::vector<DirEntry> entries;
    // The loop is recognised from the path alone: by the time LOOP is opened, its first cluster
    // has already been passed on the way down.
    EXPECT_EQ(sourceReader->ListFolder(c.path, &entries), kErrorInconsistent);
    std::map<std::u16string, std::vector<std::u16string>> listed;
    EXPECT_TRUE(ListTree(*sourceReader, u"\\", 0, &listed)) << "the reader follows the loop";

    CloneRig rig(b, GetParam().totalSectors);
    ASSERT_TRUE(rig.Clone());
    // The message quotes the cluster stored in the entry, so a loop to the root reads 0 in one
    // case and 2 in the FAT32 one.
    EXPECT_TRUE(log_->HasError("FDT loop - first cluster " + std::to_string(c.target) + " already in the tree"));
    EXPECT_TRUE(log_->HasError(Utf16ToUtf8(std::u16string(c.path) + u"\\").insert(0, "[") + "] - FDT fail"));
    EXPECT_EQ(log_->errors.size(), 2u) << log_->errors.front();
    EXPECT_TRUE(HasFileSystemProblem());
    // The volume was finished, without the looping entry.
    EXPECT_EQ(DetectFileSystem(rig.Target(0), 512), width);
    const std::vector<uint8_t> root = rig.TargetFolder(0);
    const uint8_t* docsEntry = FindEntry(root, "DOCS       ");
    ASSERT_NE(docsEntry, nullptr);
    const std::vector<uint8_t> docs = rig.ReadChain(StartOf(width, docsEntry), ~0ull);
    const std::vector<uint8_t> deep = rig.ReadChain(StartOf(width, FindEntry(docs, "DEEP       ")), ~0ull);
    ASSERT_NE(FindEntry(deep, "DEEPER     "), nullptr);
    const std::vector<uint8_t> deeper = rig.ReadChain(StartOf(width, FindEntry(deep, "DEEPER     ")), ~0ull);
    // The looping entry is looked for in both folders, since the cases place it in DEEP or in
    // DEEPER. The files next to it must still be complete.
    EXPECT_EQ(FindEntry(deep, "LOOP       "), nullptr);
    EXPECT_EQ(FindEntry(deeper, "LOOP       "), nullptr);
    ASSERT_NE(FindEntry(deeper, "INNER   TXT"), nullptr);
    EXPECT_EQ(rig.ReadChain(StartOf(width, FindEntry(deeper, "INNER   TXT")), 30), inner);
    const auto& data = tree.files.at("DOCS       \\DEEP       \\DATA    BIN");
    ASSERT_NE(FindEntry(deep, "DATA    BIN"), nullptr);
    EXPECT_EQ(rig.ReadChain(StartOf(width, FindEntry(deep, "DATA    BIN")), data.size()), data);
  }
}

TEST_P(FatCloneEngine, MetadataWalkReadsFoldersAndWritesNothing) {
  FatBuilder b(GetParam());
  BuildTree(b);
  // A folder looping back to its grandparent: read once, not forever.
  b.Add(42, ShortEntry("LOOP       ", 0x10, 40));
  CloneRig rig(b, GetParam().totalSectors);
  ASSERT_NE(rig.Engine(), nullptr);
  // Runs the walk without a clone. Unlike the clone, it passes over the looping entry without
  // logging an error, and it leaves the cluster counter at 0.
  rig.engine->MetadataWalk();
  EXPECT_EQ(rig.targetDisk.writes, 0u);
  EXPECT_TRUE(log_->errors.empty());
  EXPECT_EQ(rig.process->NextTargetCluster, 0u);
  const VolumeGeometry& s = rig.process->source->geometry;
  // The log records disk sectors while the geometry counts from the partition start, so the start
  // is added.
  auto sectorRead = [&](uint64_t partitionSector) { return log_->sectorsRead.count(kSourceStart + partitionSector) != 0; };
  EXPECT_TRUE(sectorRead(0));
  EXPECT_TRUE(sectorRead(s.fat1Sector));
  // DOCS, DEEP, SKIP and KEEP. No exclusion list is set in this test, so SKIP is read like the
  // others.
  for (uint32_t folder : {40u, 42u, 50u, 52u}) EXPECT_TRUE(sectorRead(ClusterToSector(s, folder))) << folder;
  // File contents are never read.
  for (uint32_t file : {10u, 20u, 41u, 43u}) EXPECT_FALSE(sectorRead(ClusterToSector(s, file))) << file;
}

// Runs every FatCloneEngine test once for each of the three shapes.
INSTANTIATE_TEST_SUITE_P(FatClone, FatCloneEngine, ::testing::Values(kFat12Shape, kFat16Shape, kFat32Shape), WidthName);

// --- Factories ------------------------------------------------------------------------------------

TEST(FatCloneFactory, NoEngineWithoutALayout) {
  // This test doesn't use the FatCloneEngine fixture, so it brings its own clone interface for as
  // long as it runs.
  d2test::ScopedCloneInterface ci;
  struct Case {
    const char* what;
    FatShape shape;
    uint64_t targetSectors;
    bool engine;
  };
  // The two failing targets are too small at any cluster size: 2048 sectors can't hold the 4085
  // clusters FAT16 needs, even at one sector each, nor can 40000 sectors hold 65525.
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
      // The highest index is set while the engine is created, before any cloning. It is one above
      // the cluster count because clusters are numbered from 2.
      EXPECT_EQ(rig.process->source->highestFatIndex, FatDataClusters(rig.process->source->geometry) + 1) << c.what;
    }
  }
  // No source size: no engine.
  FatBuilder b(kFat16Shape);
  CloneRig rig(b, 16384);
  // Changing the size after the rig is built works because the engine is created only by the
  // Engine() call below.
  rig.process->source->geometry.totalSectors = 0;
  EXPECT_EQ(rig.Engine(), nullptr);
}
