// The NTFS folder-level clone: its pieces without I/O (target sizes,
// bitmaps, run packing, view-index filtering, boot sector, empty records)
// and, where mkntfs and ntfs-3g are at hand, whole clones of small volumes
// judged by their own bytes and by ntfsfix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#endif

#include "engine/Readaroundutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Drivecloneutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfscloneutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "tests/unit/Enginerig.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"
#include "text/Utf8util.h"
#include "windows/Fundriveutil.h"

using namespace d2;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a cluster list from its extents. The count includes holes, as they take up room in the
// stream though not on the volume. The byte length is stored as given and not checked against the
// count.
ClusterList List(std::initializer_list<ClusterExtent> extents, uint64_t byteLength = 0) {
  ClusterList l;
  for (const ClusterExtent& e : extents) {
    l.extents.push_back(e);
    l.clusterCount += e.clusterCount;
  }
  l.byteLength = byteLength;
  return l;
}

constexpr uint64_t S = kSparseStart;

}  // namespace

// --- Target sizes ------------------------------------------------------------------

TEST(NtfsClonePlan, SizesFollowTheTargetGeometry) {
  // Worked for the first case: (40000 - 1) / 8 gives 4999 clusters, because the last sector is
  // kept for the backup boot sector. 4999 bits need 625 bytes, rounded up to a multiple of 8: 632.
  // 27 records of 1024 bytes fill 6.75 clusters, so 7. Those hold 28 records, whose bitmap of 4
  // bytes also rounds up to 8.
  struct Case {
    const char* what;
    uint32_t cluster;
    uint64_t sectors;
    uint64_t records;
    NtfsTargetPlan want;
  };
  // The first three are what mkntfs writes for volumes of these shapes.
  const Case cases[] = {
      {"4 KiB clusters, 20000 KiB", 4096, 40000, 27, {4999, 632, 1, 8, 1, 7, 1, 4}},
      {"512-byte clusters, 40 MiB", 512, 81920, 27, {81919, 10240, 20, 8, 1, 54, 8, 4}},
      {"64 KiB clusters, 40 MiB", 65536, 81920, 64, {639, 80, 1, 8, 1, 1, 1, 64}},
      {"records not a multiple of 8", 4096, 40000, 1000, {4999, 632, 1, 128, 1, 250, 1, 4}},
      {"a bitmap over several clusters", 512, 8388608, 100000, {8388607, 1048576, 2048, 12504, 25, 200000, 8, 4}},
      {"the MFT bitmap covers the records of whole clusters", 1 << 21, 8388608, 3000,
       {2047, 256, 1, 512, 1, 2, 1, 2048}},
  };
  // The record size is not set, so the geometry's own default is used. The expected numbers put it
  // at 1024: 27 records take 54 clusters of 512 bytes. In the 2 MiB case 3000 records take 2
  // clusters, which hold 4096 records, hence a bitmap of 512 bytes and not 376.
  for (const Case& c : cases) {
    VolumeGeometry t;
    t.clusterSize = c.cluster;
    t.totalSectors = c.sectors;
    NtfsTargetPlan p;
    ASSERT_TRUE(PlanNtfsTarget(t, c.records, &p)) << c.what;
    EXPECT_EQ(p.clusters, c.want.clusters) << c.what;
    EXPECT_EQ(p.bitmapBytes, c.want.bitmapBytes) << c.what;
    EXPECT_EQ(p.bitmapClusters, c.want.bitmapClusters) << c.what;
    EXPECT_EQ(p.mftBitmapBytes, c.want.mftBitmapBytes) << c.what;
    EXPECT_EQ(p.mftBitmapClusters, c.want.mftBitmapClusters) << c.what;
    EXPECT_EQ(p.mftClusters, c.want.mftClusters) << c.what;
    EXPECT_EQ(p.mirrorClusters, c.want.mirrorClusters) << c.what;
    // The mirror holds at least 4 records and otherwise as many as fill a cluster: 4 records in 8
    // clusters of 512 bytes, but 64 records in one cluster of 64 KiB.
    EXPECT_EQ(p.mirrorRecords, c.want.mirrorRecords) << c.what;
  }
  VolumeGeometry t;
  t.clusterSize = 4096;
  t.totalSectors = 40000;
  NtfsTargetPlan p;
  EXPECT_FALSE(PlanNtfsTarget(t, 0, &p)) << "no records";
  // One of the 8 sectors goes to the backup, and the remaining 7 do not make a cluster of 8
  // sectors.
  t.totalSectors = 8;
  EXPECT_FALSE(PlanNtfsTarget(t, 27, &p)) << "no whole cluster besides the backup boot sector";
  t.totalSectors = 40000;
  t.clusterSize = 256;
  EXPECT_FALSE(PlanNtfsTarget(t, 27, &p)) << "cluster below a sector";
}

TEST(NtfsCloneGeometry, TargetRecordAndBlockSizes) {
  struct Case {
    const char* what;
    uint32_t cluster, record, index, bytesPerSector;
    uint64_t sectors;
    bool ok;
    uint32_t wantRecord, wantIndex;
  };
  const Case cases[] = {
      {"the usual volume", 4096, 1024, 4096, 512, 100000, true, 1024, 4096},
      {"small clusters", 512, 1024, 4096, 512, 100000, true, 1024, 4096},
      {"4 KiB sectors raise both", 4096, 4096, 4096, 4096, 100000, true, 4096, 4096},
      {"a source with 4 KiB records keeps them", 4096, 4096, 4096, 512, 100000, true, 4096, 4096},
      {"other index blocks become 4 KiB", 65536, 1024, 8192, 512, 100000, true, 1024, 4096},
      {"no cluster left beside the backup boot sector", 4096, 1024, 4096, 512, 8, false, 0, 0},
      {"sector size not a power of two", 4096, 1024, 4096, 520, 100000, false, 0, 0},
  };
  // Only the three sizes the cases vary are set on the source. The sector size and sector count
  // come from the target partition and are passed separately.
  for (const Case& c : cases) {
    VolumeGeometry s;
    s.clusterSize = c.cluster;
    s.fileRecordBytes = c.record;
    s.indexRecordBytes = c.index;
    VolumeGeometry t;
    ASSERT_EQ(NtfsTargetGeometry(s, c.bytesPerSector, c.sectors, &t), c.ok) << c.what;
    // For a refused layout only the return value counts. The target geometry is not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(t.clusterSize, c.cluster) << c.what;
    EXPECT_EQ(t.fileRecordBytes, c.wantRecord) << c.what;
    EXPECT_EQ(t.indexRecordBytes, c.wantIndex) << c.what;
    EXPECT_EQ(t.totalSectors, c.sectors) << c.what;
    EXPECT_EQ(t.bytesPerSector, c.bytesPerSector) << c.what;
    // NTFS counts clusters from the first sector of the volume, so there is no data area with an
    // offset of its own, unlike on FAT.
    EXPECT_EQ(t.firstDataCluster, 0u) << c.what;
    EXPECT_EQ(t.dataSector, 0u) << c.what;
  }
}

// --- Bitmaps ----------------------------------------------------------------------------

TEST(NtfsCloneBitmap, RunsSetAndClearExactlyTheirBits) {
  struct Case {
    size_t bytes;
    uint64_t first, count;
    bool ok;
  };
  // The edges matter here. An 8-byte bitmap has 64 bits: an empty run at 64 is accepted, one at 65
  // is refused, and 60 + 5 reaches bit 65 and is refused too. The 24-byte case touches bits 1 to
  // 190 and must spare bits 0 and 191.
  const Case cases[] = {{8, 0, 0, true},  {8, 3, 2, true},   {8, 5, 20, true},  {8, 0, 64, true}, {8, 7, 9, true},
                        {8, 64, 0, true}, {8, 60, 5, false}, {8, 65, 0, false}, {24, 1, 190, true}};
  for (const Case& c : cases) {
    for (bool setting : {true, false}) {
      // Each run starts from the opposite filling, zeros for setting and ones for clearing, so
      // both a missed bit and one touched by mistake show up.
      std::vector<uint8_t> bitmap(c.bytes, setting ? 0x00 : 0xFF);
      const std::vector<uint8_t> before = bitmap;
      const bool ok = setting ? NtfsSetBits(&bitmap, c.first, c.count) : NtfsClearBits(&bitmap, c.first, c.count);
      ASSERT_EQ(ok, c.ok) << c.first << "+" << c.count;
      if (!ok) {
        EXPECT_EQ(bitmap, before) << "a refused run changes nothing";
        continue;
      }
      for (uint64_t bit = 0; bit < c.bytes * 8; ++bit) {
        const bool inside = bit >= c.first && bit < c.first + c.count;
        // The comparison covers both directions. When setting, the bits inside must be set and the
        // others clear; when clearing, the bits inside must be clear and the others still set.
        EXPECT_EQ(NtfsBitIsSet(bitmap, bit), inside == setting) << c.first << "+" << c.count << " bit " << bit;
      }
    }
  }
  EXPECT_FALSE(NtfsBitIsSet(std::vector<uint8_t>(2, 0xFF), 16)) << "past the end reads as clear";
}

TEST(NtfsCloneBitmap, VolumeBitmapMarksTheClustersTheVolumeDoesNotHave) {
  // mkntfs ends the bitmap of a 4999-cluster volume with 80 ff ff ff ff ff ff ff.
  const std::vector<uint8_t> b = NtfsNewVolumeBitmap(4999, 632, 4096);
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 624, [](uint8_t v) { return v == 0; }));
  // Clusters 0 to 4998 exist. Byte 624 holds the bits 4992 to 4999, so only its top bit, 4999,
  // lies past the end: 0x80. The bytes up to 632 lie wholly past the end and are FF.
  EXPECT_EQ(b[624], 0x80);
  EXPECT_TRUE(std::all_of(b.begin() + 625, b.begin() + 632, [](uint8_t v) { return v == 0xFF; }));
  EXPECT_TRUE(std::all_of(b.begin() + 632, b.end(), [](uint8_t v) { return v == 0; })) << "padding to the cluster";
  // 640 clusters fill exactly 80 bytes, so no bit past the end is left to mark.
  const std::vector<uint8_t> whole = NtfsNewVolumeBitmap(640, 80, 512);
  EXPECT_TRUE(std::all_of(whole.begin(), whole.end(), [](uint8_t v) { return v == 0; }));
}

// --- Placement ----------------------------------------------------------------------------

TEST(NtfsClonePlacement, RunsArePackedInTheirOrder) {
  struct Case {
    const char* what;
    ClusterList source;
    uint64_t start;
    std::vector<ClusterExtent> want;
    uint64_t real;
  };
  // Real runs are laid end to end from the start cluster and joined when no hole lies between
  // them. In the compressed case 3 go to 100, the hole of 13 stays, 16 + 5 join as 21 at 103, and
  // the hole of 11 stays: 24 real clusters. Neighbouring holes are not joined.
  const Case cases[] = {
      {"scattered runs become one", List({{2, 100}, {3, 50}, {1, 7}}, 20000), 10, {{6, 10}}, 6},
      {"a hole stays a hole", List({{2, 100}, {5, S}, {3, 50}}, 40960), 0, {{2, 0}, {5, S}, {3, 2}}, 5},
      {"a leading hole", List({{4, S}, {1, 9}}, 20480), 20, {{4, S}, {1, 20}}, 1},
      {"holes only", List({{2, S}, {3, S}}, 20480), 7, {{2, S}, {3, S}}, 0},
      {"compressed units: data then holes", List({{3, 900}, {13, S}, {16, 1000}, {5, 40}, {11, S}}, 196608), 100,
       {{3, 100}, {13, S}, {21, 103}, {11, S}}, 24},
      {"nothing", List({}, 0), 5, {}, 0},
  };
  for (const Case& c : cases) {
    ClusterList target;
    // Starting from 99 makes the cases that expect 0 meaningful, as a result that was not written
    // would show.
    uint64_t real = 99;
    CompactNtfsClusterList(c.source, c.start, &target, &real);
    EXPECT_EQ(real, c.real) << c.what;
    // The count still includes the holes. Only the separate real count tells how many clusters the
    // stream takes on the target.
    EXPECT_EQ(target.clusterCount, c.source.clusterCount) << c.what;
    EXPECT_EQ(target.byteLength, c.source.byteLength) << c.what;
    ASSERT_EQ(target.extents.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(target.extents[i].clusterCount, c.want[i].clusterCount) << c.what << " extent " << i;
      EXPECT_EQ(target.extents[i].startCluster, c.want[i].startCluster) << c.what << " extent " << i;
    }
  }
}

// --- View indexes -------------------------------------------------------------------------

namespace {

// An $ObjId:$O entry: the object id as key, the file's reference first in its data.
Bytes ObjectIdEntry(uint8_t id, uint64_t reference) {
  // The fields are the data offset 32, data length 56, entry length 88 and key length 16. The key
  // follows the 16-byte entry header and ends where the data begins, and 32 + 56 = 88 fills the
  // entry exactly.
  Bytes e(88, 0);
  PutLe16(&e[0], 32);
  PutLe16(&e[2], 56);
  PutLe16(&e[8], 88);
  PutLe16(&e[10], 16);
  std::fill(e.begin() + 16, e.begin() + 32, id);
  PutLe64(&e[32], reference);
  return e;
}

// A $Reparse:$R entry: the reparse tag and the file's reference as key.
Bytes ReparseEntry(uint32_t tag, uint64_t reference) {
  // The key is 12 bytes, the tag at 16 and the reference at 20, and so ends at 28. The entry is
  // padded to 32, a multiple of 8. The reference is not aligned, which is why it goes through the
  // byte helpers.
  Bytes e(32, 0);
  PutLe16(&e[0], 28);
  PutLe16(&e[8], 32);
  PutLe16(&e[10], 12);
  PutLe32(&e[16], tag);
  PutLe64(&e[20], reference);
  return e;
}

// Gives the record number each entry names, in order. An entry that cannot be read fails the test
// and still adds a 0, so the positions stay comparable.
std::vector<uint64_t> Records(NtfsViewIndex kind, const NtfsIndexItemList& items) {
  std::vector<uint64_t> out;
  for (const NtfsIndexItem& i : items) {
    uint64_t n = 0;
    EXPECT_TRUE(NtfsViewIndexRecord(kind, i.entry, i.length, &n));
    out.push_back(n);
  }
  return out;
}

}  // namespace

TEST(NtfsCloneViewIndex, EntriesOfFilesNotCopiedAreDropped) {
  const std::set<uint64_t> copied = {30, 40};
  // The filter knows nothing of the clone. It asks this function about each record number, without
  // the sequence number that the reference also carries.
  auto kept = [&](uint64_t n) { return copied.count(n) != 0; };
  struct Case {
    NtfsViewIndex kind;
    std::vector<Bytes> entries;
  };
  const Case cases[] = {
      {NtfsViewIndex::ObjectId,
       {ObjectIdEntry(1, NtfsMakeReference(30, 2)), ObjectIdEntry(2, NtfsMakeReference(31, 1)),
        ObjectIdEntry(3, NtfsMakeReference(40, 7))}},
      {NtfsViewIndex::Reparse,
       {ReparseEntry(0xA000000C, NtfsMakeReference(30, 2)), ReparseEntry(0xA0000003, NtfsMakeReference(40, 1)),
        ReparseEntry(0xA000000C, NtfsMakeReference(31, 5))}},
  };
  for (const Case& c : cases) {
    NtfsIndexItemList items;
    // An item only points at its entry's bytes. The entries belong to the case table, and the stub
    // lives until the end of the round, so the pointers stay good for the filter and for the check
    // after it.
    for (const Bytes& e : c.entries) items.push_back({e.data(), uint16_t(e.size()), kNtfsNoChild});
    Bytes stub(16, 0);  // an entry too short to name a file
    items.push_back({stub.data(), 16, kNtfsNoChild});
    // Of the four items, the one of record 31 and the stub go and two stay. An entry whose file
    // cannot be told is treated like one whose file was not copied.
    EXPECT_EQ(FilterNtfsViewIndex(c.kind, &items, kept), 2u);
    EXPECT_EQ(Records(c.kind, items), (std::vector<uint64_t>{30, 40}));
  }
  // The data of a $O entry is found through its own data offset.
  Bytes moved = ObjectIdEntry(9, NtfsMakeReference(77, 3));
  // The entry now has two references: the old one, 77, still at 32, and a new one, 78, at 40.
  // Reading at a fixed place would give 77.
  moved.resize(96, 0);
  PutLe16(&moved[0], 40);
  PutLe64(&moved[40], NtfsMakeReference(78, 3));
  uint64_t n = 0;
  ASSERT_TRUE(NtfsViewIndexRecord(NtfsViewIndex::ObjectId, moved.data(), moved.size(), &n));
  EXPECT_EQ(n, 78u);
  // At 92 only 4 of the 96 bytes are left, too few for a reference of 8 bytes, so the entry must
  // be refused and not read past its end.
  PutLe16(&moved[0], 92);
  EXPECT_FALSE(NtfsViewIndexRecord(NtfsViewIndex::ObjectId, moved.data(), moved.size(), &n)) << "data past the entry";
}

// --- Boot sector ---------------------------------------------------------------------------

TEST(NtfsCloneBoot, TargetFieldsReadBackAsTheTargetVolume) {
  // The source sector differs from the target values in its sector count, MFT cluster and mirror
  // cluster. A field that was not rewritten shows up in the checks below.
  Bytes source(512, 0);
  source[0] = 0xEB;
  source[1] = 0x52;
  source[2] = 0x90;
  std::memcpy(&source[3], "NTFS    ", 8);
  PutLe16(&source[11], 512);
  source[13] = 8;
  source[21] = 0xF8;
  PutLe16(&source[24], 63);
  PutLe16(&source[26], 255);
  PutLe32(&source[28], 63);
  PutLe64(&source[40], 999999);
  PutLe64(&source[48], 4);
  PutLe64(&source[56], 2);
  source[64] = 0xF6;
  source[68] = 1;
  PutLe64(&source[72], 0x1122334455667788ull);
  source[510] = 0x55;
  source[511] = 0xAA;
  struct Case {
    uint32_t cluster;
    uint8_t sectorsPerCluster, recordCode, indexCode;
    uint32_t heads;
    uint64_t hidden;
    uint16_t wantHeads;
    uint32_t wantHidden;
  };
  // A size code is a count of clusters, or a negative power of two of bytes if the size is below
  // one cluster. With 512-byte clusters a record of 1024 is 2; with 4 KiB it is F6, that is -10,
  // for 2 to the 10th. An index block of 4096 is F4, -12, in larger clusters. 131072 bytes are 256
  // sectors, written as F8, -8, for 2 to the 8th.
  const Case cases[] = {
      {512, 1, 2, 8, 16, 2048, 16, 2048},
      {4096, 8, 0xF6, 1, 0, 4096, 255, 4096},
      {65536, 128, 0xF6, 0xF4, 240, 206848, 240, 206848},
      {131072, 0xF8, 0xF6, 0xF4, 0, uint64_t(1) << 33, 255, 0},
  };
  for (const Case& c : cases) {
    Bytes b = source;
    NtfsBootValues v;
    // No head count, 0, leaves the source's 255 in place. A hidden sector count that does not fit
    // into its 32 bits, such as 2 to the 33rd, is written as 0 and not cut off.
    v.heads = c.heads;
    v.hiddenSectors = c.hidden;
    v.clusterSize = c.cluster;
    v.totalSectors = 300000;
    v.mftCluster = 123;
    v.mirrorCluster = 456;
    ASSERT_TRUE(BuildNtfsBootSector(b.data(), b.size(), v)) << c.cluster;
    EXPECT_EQ(b[13], c.sectorsPerCluster) << c.cluster;
    EXPECT_EQ(b[64], c.recordCode) << c.cluster;
    EXPECT_EQ(b[68], c.indexCode) << c.cluster;
    EXPECT_EQ(GetLe16(&b[26]), c.wantHeads) << c.cluster;
    EXPECT_EQ(GetLe32(&b[28]), c.wantHidden) << c.cluster;
    EXPECT_EQ(GetLe64(&b[40]), 299999u) << "the last sector is the backup's";
    EXPECT_EQ(GetLe64(&b[48]), 123u);
    EXPECT_EQ(GetLe64(&b[56]), 456u);
    EXPECT_EQ(GetLe64(&b[72]), 0x1122334455667788ull) << "the serial number stays";
    EXPECT_EQ(DetectFileSystem(b.data(), b.size()), FsNtfs);
    VolumeGeometry g;
    // The sector is also read back through the function that reads source volumes. The codes above
    // must mean the intended sizes to it, whichever of the two forms was used.
    ASSERT_TRUE(ReadNtfsGeometry(b.data(), b.size(), &g)) << c.cluster;
    EXPECT_EQ(g.clusterSize, c.cluster);
    EXPECT_EQ(g.fileRecordBytes, 1024u);
    EXPECT_EQ(g.indexRecordBytes, 4096u);
  }
  NtfsBootValues v;
  v.totalSectors = 1;
  EXPECT_FALSE(BuildNtfsBootSector(source.data(), source.size(), v)) << "no room for the backup";
  v.totalSectors = 1000;
  // 1536 bytes are 3 sectors, which the cluster size field cannot stand for.
  v.clusterSize = 1536;
  EXPECT_FALSE(BuildNtfsBootSector(source.data(), source.size(), v)) << "cluster not a power-of-two of sectors";
}

TEST(NtfsCloneRecords, EmptyRecordsAreUnusedRecordsThatPassTheChecks) {
  for (size_t size : {size_t(1024), size_t(4096)}) {
    // The buffer starts with CC in every byte, so a header field the formatter leaves alone does
    // not pass for a zero.
    Bytes r(size, 0xCC);
    NtfsFormatEmptyRecord(r.data(), r.size(), 77);
    // Loading checks the sequence value at the end of each sector, and NtfsProtect puts it there.
    // Without this call the load below would have nothing valid to check.
    ASSERT_EQ(NtfsProtect(r.data(), r.size()), kOk);
    NtfsRecordHeader h;
    ASSERT_EQ(NtfsLoadFileRecord(r.data(), r.size(), &h), kOk) << size;
    EXPECT_EQ(h.flags, 0) << "not in use";
    EXPECT_EQ(h.linkCount, 0);
    EXPECT_EQ(h.sequenceNumber, 1);
    EXPECT_EQ(h.recordNumber, 77u);
    EXPECT_EQ(h.firstAttributeOffset, NtfsFirstAttributeOffset(size));
    // The 8 bytes after the header are the end mark of the attribute list, 4 bytes, rounded up to
    // a multiple of 8.
    EXPECT_EQ(h.bytesInUse, h.firstAttributeOffset + 8u);
    EXPECT_EQ(h.baseReference, 0u);
    NtfsAttributeWalker walk(r.data(), r.size(), h);
    NtfsAttribute a;
    EXPECT_FALSE(walk.Next(&a));
    // The walker gives no attribute both at the end of the list and on a damaged record. The error
    // value tells the two apart.
    EXPECT_EQ(walk.error(), kOk);
  }
}

// --- Whole clones -------------------------------------------------------------------------

namespace {

// The two partitions start at different sectors, so an address worked out with the wrong
// partition's start does not land in the right place by chance.
constexpr uint64_t kSourceStart = 2048;
constexpr uint64_t kTargetStart = 4096;

using d2test::ArmedProcess;
using d2test::LogCapture;
using d2test::WatchedDisk;

// A memory source that keeps, in order, the read-ahead hints it was given
// and the reads made of it.
class HintedSource : public d2test::SourceMemoryDisk {
 public:
  using d2test::SourceMemoryDisk::SourceMemoryDisk;
  // Hints and reads share one list because their order is what counts: a test must be able to tell
  // whether a hint came before the read it was meant for.
  struct Event {
    bool hint;
    uint64_t lba;
    uint64_t count;
  };
  void WillReadSectors(uint64_t lba, uint64_t count) override { events.push_back({true, lba, count}); }
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override {
    // The event is noted before the read is passed on, so a read that fails is on record as well.
    events.push_back({false, lba, count});
    return d2test::SourceMemoryDisk::ReadSectors(buffer, lba, count);
  }
  std::vector<Event> events;
};

// A source partition on one memory disk, a target partition followed by a
// 0xA5 sentinel on another, and the process between them.
struct Rig {
  // Both disks are larger than their partition, the source by 16 sectors and the target by 64. An
  // overrun of the target therefore lands in memory the test can inspect and does not go unseen.
  Rig(const Bytes& volume, uint64_t targetSectors)
      : sourceDisk(kSourceStart + volume.size() / 512 + 16),
        targetDisk(kTargetStart + targetSectors + 64),
        drive(&sourceDisk, kSourceStart * 512, volume.size()),
        sectors(targetSectors) {
    std::memcpy(sourceDisk.Sector(kSourceStart), volume.data(), volume.size());
    std::fill(targetDisk.bytes.begin() + (kTargetStart + targetSectors) * 512, targetDisk.bytes.end(), 0xA5);
    drive.fileSystem = FsNtfs;
    process = std::make_unique<ArmedProcess>();
    process->step = std::make_unique<clStep>();
    process->source = std::make_unique<clCloneSourceDrive>();
    process->target = std::make_unique<clDiskDriveObject>();
    process->source->canRead = true;
    process->source->disk = &sourceDisk;
    process->source->volume = &drive;
    process->source->startSector = kSourceStart;
    process->source->geometry.totalSectors = volume.size() / 512;
    process->target->canRead = process->target->canWrite = true;
    process->target->disk = &targetDisk;
    process->target->startSector = kTargetStart;
    process->target->geometry.totalSectors = targetSectors;
  }
  // The engine is made on first use and then kept. Tests can change the process before that, for
  // instance the drive letter, the exclusions or the sector count, and the factory sees the
  // changed values.
  clCustomDriveClone* Engine() {
    if (!engine) engine.reset(CreateDriveClone(process.get()));
    return engine.get();
  }
  // True means only that an engine was there and ran. Whether the clone went well has to be read
  // from the log and the target.
  bool Clone() {
    if (Engine() == nullptr) return false;
    engine->Clone();
    return true;
  }
  Bytes Target() const {
    const auto from = targetDisk.bytes.begin() + kTargetStart * 512;
    return Bytes(from, from + sectors * 512);
  }
  bool SentinelIntact() const {
    return std::all_of(targetDisk.bytes.begin() + (kTargetStart + sectors) * 512, targetDisk.bytes.end(),
                       [](uint8_t b) { return b == 0xA5; });
  }

  HintedSource sourceDisk;  // any write to it fails the test
  WatchedDisk targetDisk;
  clFunDrive drive;
  uint64_t sectors;
  std::unique_ptr<ArmedProcess> process;
  // Declared after the process it was created for, so it is destroyed before it.
  std::unique_ptr<clCustomDriveClone> engine;
};

// A hand-made NTFS boot sector: 512-byte sectors, 4 KiB clusters.
Bytes BootSector(uint64_t totalSectors) {
  Bytes b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  PutLe16(&b[11], 512);
  b[13] = 8;
  // The field holds one sector less than the partition has, the last one being the backup's. F6
  // below stands for records of 1024 bytes, and the 1 after it for index blocks of one cluster,
  // 4096 bytes.
  PutLe64(&b[40], totalSectors - 1);
  PutLe64(&b[48], 4);
  PutLe64(&b[56], 2);
  b[64] = 0xF6;
  b[68] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

}  // namespace

TEST(NtfsCloneFactory, NoEngineForWhatCannotBeLaidOut) {
  d2test::ScopedCloneInterface ci;
  struct Case {
    const char* what;
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint64_t sourceSectors, targetSectors;
    bool engine;
  };
  const Case cases[] = {
      {"a volume the target can take", 512, 8, 20000, 20000, true},
      {"a smaller target", 512, 8, 20000, 9000, true},
      {"the boot sector counts other sectors than the partition", 4096, 1, 20000, 20000, false},
      {"clusters that are no power of two of sectors", 512, 6, 20000, 20000, false},
      {"a target without a cluster beside the backup boot sector", 512, 8, 20000, 8, false},
      {"a source without sectors", 512, 8, 0, 20000, false},
  };
  for (const Case& c : cases) {
    // Behind the boot sector the volume is all zeros. That is enough here, because the cases only
    // create the engine and do not clone.
    Bytes volume(20000 * 512, 0);
    Bytes boot = BootSector(20000);
    PutLe16(&boot[11], c.bytesPerSector);
    boot[13] = c.sectorsPerCluster;
    std::memcpy(volume.data(), boot.data(), boot.size());
    Rig rig(volume, c.targetSectors);
    // Overrides the count the rig took from the volume's size. This is how the case without
    // sectors arises although the volume in memory keeps its 20000.
    rig.process->source->geometry.totalSectors = c.sourceSectors;
    // A boot sector that fails its check gets the sector copy, not this engine.
    EXPECT_EQ(dynamic_cast<clNtfsDriveFoldersClone*>(rig.Engine()) != nullptr, c.engine) << c.what;
    if (c.engine) {
      EXPECT_EQ(rig.process->source->fsKind, FsNtfs) << c.what;
      // Creating the engine already fills in the target geometry. The values come from the boot
      // sector: 8 sectors of 512 bytes per cluster and records of 1024.
      EXPECT_EQ(rig.process->target->geometry.clusterSize, 4096u) << c.what;
      EXPECT_EQ(rig.process->target->geometry.fileRecordBytes, 1024u) << c.what;
    }
  }
}

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

using d2test::Quote;
using d2test::Shell;


void RequireTools() {
  d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "ntfsls", "ntfsfix", "ntfscat", "umount"}, "ntfs-3g");
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes data(size);
  // i * 131 alone repeats every 256 bytes, so all clusters would look alike. The added i >> 12
  // shifts each 4 KiB block by one, so neighbouring blocks differ and a swapped or repeated
  // cluster is noticed.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 131 + seed + (i >> 12));
  return data;
}

void WriteFile(const fs::path& path, const Bytes& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Closing first writes out what the stream still buffers, so the check below also covers an
  // error in that last write.
  out.close();
  EXPECT_TRUE(out.good()) << path;
}

// A volume made by mkntfs and filled through an ntfs-3g mount.
Bytes MakeVolume(const d2test::TempFolder& temp, int megabytes, uint32_t cluster,
                 const std::function<void(const fs::path&)>& fill) {
  // The image stays in the temporary folder under this name after the function returns. Tests hand
  // the same path to Inode to look up record numbers.
  const fs::path image = temp.path() / "source.img";
  const fs::path mnt = temp.path() / "fill";
  std::string log;
  fs::create_directories(mnt);
  if (Shell("truncate -s " + std::to_string(megabytes) + "M " + Quote(image), &log) != 0 ||
      Shell("mkntfs -F -Q -q -c " + std::to_string(cluster) + " " + Quote(image), &log) != 0 ||
      Shell("ntfs-3g -o streams_interface=windows " + Quote(image) + " " + Quote(mnt), &log) != 0) {
    // The caller gets an empty volume and has to stop on it, which is why each test asserts that
    // the volume is not empty.
    ADD_FAILURE() << log;
    return {};
  }
  fill(mnt);
  // The image is read only after the unmount, because until then the mount may hold changes that
  // are not in the file yet.
  EXPECT_EQ(Shell("umount " + Quote(mnt), &log), 0) << log;
  return d2test::ReadFileBytes(image);
}

// The records and streams of a volume in memory whose $MFT is one run where
// the boot sector says: every target the engine writes, and small sources.
class VolumeView : public clNtfsSource {
 public:
  explicit VolumeView(Bytes image) : image_(std::move(image)) {}
  // Must succeed before the other methods are used, as it sets the geometry, the place of the MFT,
  // the number of records and the MFT bitmap they work with.
  bool Open() {
    if (!ReadNtfsGeometry(image_.data(), image_.size(), &g_)) return false;
    mftAt_ = GetLe64(&image_[48]) * g_.clusterSize;
    // The number of records is known only from record 0 itself. Allowing one record lets
    // ReadSourceFileRecord read that one. The true count replaces it once the run list of $MFT is
    // known.
    records_ = 1;
    FileRecordSet mft = Set(0);
    ClusterList list;
    // Records are found by a plain offset from the start of the MFT, which holds only for an MFT
    // in one run. One in several runs, or not where the boot sector says, is refused.
    if (!mft.InUse() || LoadAttributeClusterList(mft, kNtfsAttrData, u"", g_.clusterSize, &list) != kOk ||
        list.extents.size() != 1 || list.extents[0].startCluster * g_.clusterSize != mftAt_)
      return false;
    records_ = list.byteLength / g_.fileRecordBytes;
    uint64_t size = 0;
    if (NonResidentAttributeLoad(*this, mft, kNtfsAttrBitmap, u"", &mftBitmap_, &size) != kOk) return false;
    // The stream can be loaded with padding behind its end. Cutting it to its size makes the bits
    // past the end read as clear.
    mftBitmap_.resize(size_t(size));
    return true;
  }
  uint32_t RecordSize() const override { return g_.fileRecordBytes; }
  uint32_t ClusterSize() const override { return g_.clusterSize; }
  ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) override {
    const uint64_t at = mftAt_ + number * g_.fileRecordBytes;
    // The record number is checked as well as the image's bounds, as a number past the MFT can
    // still lie inside the image and would give unrelated bytes.
    if (number >= records_ || !InBounds(image_.size(), at, g_.fileRecordBytes)) return kErrorInvalidData;
    std::memcpy(record, image_.data() + at, g_.fileRecordBytes);
    NtfsRecordHeader header;
    // The check works on the caller's copy, so the image keeps its sequence values and the same
    // record can be read again.
    return NtfsLoadFileRecord(record, g_.fileRecordBytes, &header);
  }
  ErrorCode ReadSourceClusters(const ClusterList& list, uint8_t* buffer) override {
    for (const ClusterExtent& e : list.extents) {
      const uint64_t bytes = e.clusterCount * g_.clusterSize;
      // A hole has no place in the image. Its bytes are zeros, and the buffer still moves on by
      // its full length so that what follows lands where it belongs.
      if (e.startCluster == kSparseStart) {
        std::memset(buffer, 0, size_t(bytes));
      } else {
        if (!InBounds(image_.size(), e.startCluster * g_.clusterSize, bytes)) return kErrorSectorNotFound;
        std::memcpy(buffer, image_.data() + e.startCluster * g_.clusterSize, size_t(bytes));
      }
      buffer += bytes;
    }
    return kOk;
  }

  // A record that cannot be read gives an empty set and no test failure, so callers have to check
  // InUse or look for what they expect. The attributes of a record not in use are not loaded.
  FileRecordSet Set(uint64_t number) {
    FileRecordSet set;
    if (ReadFileRecords(*this, number, &set) != kOk || (set.InUse() && NtfsFileRecordsLoadAttributes(&set) != kOk))
      return FileRecordSet{};
    return set;
  }
  ClusterList Runs(uint64_t number, uint32_t type, std::u16string_view name) {
    ClusterList list;
    EXPECT_EQ(LoadAttributeClusterList(Set(number), type, name, g_.clusterSize, &list), kOk) << "record " << number;
    return list;
  }
  Bytes Content(uint64_t number, uint32_t type, std::u16string_view name) {
    Bytes data;
    uint64_t size = 0;
    EXPECT_EQ(NonResidentAttributeLoad(*this, Set(number), type, name, &data, &size), kOk) << "record " << number;
    // The loaded data may reach to the end of the last cluster. Cut to the stream's size, it can
    // be compared with the bytes once written.
    data.resize(size_t(size));
    return data;
  }
  // The items of a folder's file-name index, in order.
  std::vector<std::u16string> Names(uint64_t folder) {
    // Reads the index through the engine's own functions and gives the names in index order. An
    // empty result can also mean an unreadable index, but then the test has already failed.
    FileRecordSet set = Set(folder);
    std::vector<std::u16string> names;
    NtfsIndexData index;
    NtfsIndexItemList items;
    if (ReadIndexData(*this, set, u"$I30", g_.indexRecordBytes, &index) != kOk ||
        IndexDataToItemList(index, &items) != kOk) {
      ADD_FAILURE() << "folder " << folder;
      return names;
    }
    for (const NtfsIndexItem& item : items) {
      NtfsFileName name;
      // The key starts 16 bytes into the entry and its length is at offset 10. An entry whose key
      // does not parse is left out without a failure.
      if (ParseNtfsFileName(item.entry + 16, GetLe16(item.entry + 10), &name) == kOk) names.push_back(name.name);
    }
    return names;
  }
  // Marked asks the MFT bitmap and InUse the flag in the record itself. The two are stored apart,
  // and tests compare them to show that the engine keeps them in step.
  bool Marked(uint64_t number) const { return NtfsBitIsSet(mftBitmap_, number); }
  bool InUse(uint64_t number) {
    Bytes raw(g_.fileRecordBytes);
    NtfsRecordHeader h;
    return ReadSourceFileRecord(number, raw.data()) == kOk && ParseNtfsRecordHeader(raw.data(), raw.size(), &h) == kOk &&
           (h.flags & kNtfsRecordInUse) != 0;
  }
  uint64_t Records() const { return records_; }
  const VolumeGeometry& Geometry() const { return g_; }
  Bytes& Image() { return image_; }
  uint64_t MftAt() const { return mftAt_; }

 private:
  Bytes image_;
  VolumeGeometry g_;
  uint64_t mftAt_ = 0;
  uint64_t records_ = 0;
  Bytes mftBitmap_;
};

// The record number ntfsls gives a path of a volume image.
uint64_t Inode(const fs::path& image, const std::string& folder, const std::string& name) {
  std::string out;
  // Runs ntfsls on an image, not on a mount, for one folder at a time. The record numbers come
  // from a reader that shares no code with the engine.
  EXPECT_EQ(Shell("ntfsls -a -s -i -p " + Quote(folder) + " " + Quote(image), &out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    uint64_t inode = 0;
    std::string rest;
    // The number is read first, and the rest of the line after the spaces is the name, so names
    // with spaces stay whole. Lines that do not start with a number are passed over.
    if (fields >> inode && std::getline(fields >> std::ws, rest) && rest == name) return inode;
  }
  ADD_FAILURE() << folder << "/" << name << " not listed:\n" << out;
  return 0;
}

// ntfsfix -n has nothing to say about a volume but its progress lines.
void ExpectNtfsfixClean(const d2test::TempFolder& temp, const Bytes& volume) {
  const fs::path file = temp.path() / "target.img";
  {
    // The stream has a block of its own so that it is closed, and the file complete, before the
    // tool opens it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));
  }
  std::string out;
  EXPECT_EQ(Shell("ntfsfix -n " + Quote(file), &out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The exit code alone is not enough. Each printed line must be one of the known progress
    // lines, so a warning fails the test even if the tool ends with 0.
    const bool expected = line == "Mounting volume... OK" || line == "Processing of $MFT and $MFTMirr completed successfully." ||
                          line == "Checking the alternate boot sector... OK" || line == "NTFS volume version is 3.1." ||
                          line.rfind("NTFS partition ", 0) == 0;
    EXPECT_TRUE(expected) << line;
  }
}

// A file's content through ntfscat, another reader than the engine's.
Bytes Cat(const d2test::TempFolder& temp, const Bytes& volume, const std::string& path) {
  const fs::path file = temp.path() / "cat.img";
  const fs::path out = temp.path() / "cat.out";
  {
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size()));
  }
  std::string log;
  EXPECT_EQ(Shell("ntfscat " + Quote(file) + " " + Quote(path) + " > " + Quote(out), &log), 0) << log;
  return d2test::ReadFileBytes(out);
}

struct EngineCase {
  uint32_t cluster;
  // The two ways of writing the MFT also place the metafiles in a different order, so the test
  // keeps an expected order for each.
  bool heldMft;  // the MFT built in memory, or its records written one by one
};

void PrintTo(const EngineCase& c, std::ostream* out) {
  *out << c.cluster << "-byte clusters, " << (c.heldMft ? "MFT held" : "records one by one");
}

class NtfsCloneFixture : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns only from the helper. The wrapper makes it end the
    // set-up too.
    ASSERT_NO_FATAL_FAILURE(RequireTools());
    log_ = new LogCapture();
    // The log is handed to the clone interface and the fixture keeps a plain pointer to read it.
    // The fixture does not delete it; the tear-down only destroys the interface.
    SetCloneInterface(log_);
    ASSERT_TRUE(CreateStep());
  }
  void TearDown() override { DestroyCloneInterface(); }
  LogCapture* log_ = nullptr;
};

class NtfsCloneEngine : public NtfsCloneFixture, public testing::WithParamInterface<EngineCase> {};
using NtfsCloneTree = NtfsCloneFixture;

}  // namespace

TEST_P(NtfsCloneEngine, MetafilesLeadAndEverythingIsPackedFromClusterZero) {
  const uint32_t cluster = GetParam().cluster;
  const bool held = GetParam().heldMft;
  d2test::TempFolder temp;
  const Bytes big = Pattern(300000, 1);
  Bytes volume = MakeVolume(temp, 24, cluster, [&](const fs::path& m) {
    WriteFile(m / "a.bin", big);
    WriteFile(m / "Docs" / "b.txt", Pattern(300, 2));
  });
  ASSERT_FALSE(volume.empty());
  {
    // The source is left dirty: the clone must not be.
    VolumeView source(volume);
    ASSERT_TRUE(source.Open());
    FileRecordSet v = source.Set(3);
    const NtfsAttributeRef* info = FindNtfsResidentAttribute(v, kNtfsAttrVolumeInformation, u"");
    ASSERT_NE(info, nullptr);
    // The flags of the volume information come after 8 reserved bytes and two version bytes, hence
    // the offset of 10. Bit 0 marks the volume as dirty.
    PutLe16(v.base.data() + info->attribute.offset + info->attribute.valueOffset + 10, 0x0001);
    // Loading the record took its sequence values out. They must be put back before the bytes go
    // into the image, or the clone would find record 3 damaged.
    ASSERT_EQ(NtfsProtect(v.base.data(), v.RecordSize()), kOk);
    std::memcpy(volume.data() + source.MftAt() + 3 * v.RecordSize(), v.base.data(), v.RecordSize());
  }
  // 20 MiB and 7 sectors: less than the source's 24 MiB, so clusters cannot simply keep their
  // places, and not a whole number of clusters, so the backup boot sector lies behind the last
  // cluster.
  const uint64_t targetSectors = 20 * 2048 + 7;
  Rig rig(volume, targetSectors);
  auto* engine = dynamic_cast<clNtfsDriveFoldersClone*>(rig.Engine());
  ASSERT_NE(engine, nullptr);
  // A limit of 0 keeps the engine from building the MFT in memory and so forces the way that
  // writes record by record. The volume is far too small to reach it otherwise.
  if (!held) engine->SetHeldMftLimit(0);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  EXPECT_FALSE(HasFileSystemProblem());
  EXPECT_TRUE(rig.SentinelIntact());
  EXPECT_EQ(rig.process->NextTargetCluster, 0u) << "the state is reset";

  const Bytes image = rig.Target();
  VolumeView t(image);
  ASSERT_TRUE(t.Open());
  // The same rule as in the plan: for 4 KiB clusters (40967 - 1) / 8 gives 5120, and the 6 sectors
  // left over belong to no cluster.
  const uint64_t clusters = (targetSectors - 1) / (cluster / 512);

  // $Boot at cluster 0, then the volume bitmap, the MFT, its bitmap, the
  // mirror and the log, each in one piece right behind the one before.
  // Records written one by one place the MFT and mirror behind $Boot.
  struct Stream {
    uint64_t record;
    uint32_t type;
  };
  const std::vector<Stream> order =
      held ? std::vector<Stream>{{7, kNtfsAttrData}, {6, kNtfsAttrData}, {0, kNtfsAttrData},
                                 {0, kNtfsAttrBitmap}, {1, kNtfsAttrData}, {2, kNtfsAttrData}}
           : std::vector<Stream>{{7, kNtfsAttrData}, {0, kNtfsAttrData}, {1, kNtfsAttrData},
                                 {6, kNtfsAttrData}, {0, kNtfsAttrBitmap}, {2, kNtfsAttrData}};
  // Each stream must be one run starting where the one before ended, so a gap, an overlap or a
  // split fails at the first stream concerned.
  uint64_t next = 0;
  for (const Stream& s : order) {
    const ClusterList list = t.Runs(s.record, s.type, u"");
    ASSERT_EQ(list.extents.size(), 1u) << "record " << s.record;
    EXPECT_EQ(list.extents[0].startCluster, next) << "record " << s.record << " type " << s.type;
    next += list.clusterCount;
  }
  // The boot sector names the first clusters of the MFT and its mirror at the offsets 48 and 56.
  // They must agree with the run lists in the records, since a reader starts from the boot sector.
  EXPECT_EQ(GetLe64(&image[48]), t.Runs(0, kNtfsAttrData, u"").extents[0].startCluster);
  EXPECT_EQ(GetLe64(&image[56]), t.Runs(1, kNtfsAttrData, u"").extents[0].startCluster);
  EXPECT_EQ(GetLe64(&image[40]), targetSectors - 1);
  EXPECT_EQ(GetLe32(&image[28]), kTargetStart);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, image.end() - 512)) << "backup boot sector";
  EXPECT_EQ(rig.process->target->highWaterMark, targetSectors);

  // The MFT bitmap marks exactly the records in use.
  for (uint64_t n = 0; n < t.Records(); ++n) EXPECT_EQ(t.Marked(n), t.InUse(n)) << "record " << n;
  // Every record reads as one, also those no file took.
  std::vector<uint8_t> raw(t.RecordSize());
  for (uint64_t n = 0; n < t.Records(); ++n) EXPECT_EQ(t.ReadSourceFileRecord(n, raw.data()), kOk) << "record " << n;

  // The volume bitmap: one used run from cluster 0, then free clusters, then
  // the bits past the volume set; every stream lies in the used run.
  const Bytes bitmap = t.Content(6, kNtfsAttrData, u"");
  // The size is one bit per cluster in bytes, rounded up to a multiple of 8. With 512-byte
  // clusters there are 40966 clusters, which need 5121 bytes and get 5128.
  ASSERT_EQ(bitmap.size(), ((clusters + 7) / 8 + 7) / 8 * 8);
  uint64_t used = 0;
  while (NtfsBitIsSet(bitmap, used)) ++used;
  // The used run must hold more than the metafiles counted above and the large file, which takes
  // 73 whole clusters and a part at 4 KiB.
  EXPECT_GT(used, next + big.size() / cluster);
  for (uint64_t c = used; c < clusters; ++c) ASSERT_FALSE(NtfsBitIsSet(bitmap, c)) << "cluster " << c;
  for (uint64_t c = clusters; c < bitmap.size() * 8; ++c) ASSERT_TRUE(NtfsBitIsSet(bitmap, c)) << "past the end " << c;
  for (uint64_t n = 0; n < t.Records(); ++n) {
    const FileRecordSet set = t.Set(n);
    if (!set.InUse()) continue;
    for (const NtfsAttributeRef& r : set.attributes) {
      if (!r.attribute.nonResident) continue;
      ClusterList list;
      ASSERT_EQ(LoadClusterList(set.Record(r.position), r.attribute, &list), kOk);
      // The end of the used run is passed in place of the volume's size. A stream that owns a
      // cluster the bitmap calls free therefore fails, even if it lies inside the volume.
      EXPECT_TRUE(NtfsExtentsInsideVolume(list, used)) << "record " << n;
    }
  }

  // $BadClus lists no bad cluster; $Volume is clean.
  const ClusterList bad = t.Runs(8, kNtfsAttrData, u"$Bad");
  ASSERT_EQ(bad.extents.size(), 1u);
  EXPECT_EQ(bad.extents[0].startCluster, kSparseStart);
  // The stream is one hole over the whole volume, so its length must follow the target's cluster
  // count and not the source's.
  EXPECT_EQ(bad.clusterCount, clusters);
  const FileRecordSet v = t.Set(3);
  const NtfsAttributeRef* info = FindNtfsResidentAttribute(v, kNtfsAttrVolumeInformation, u"");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetLe16(v.base.data() + info->attribute.offset + info->attribute.valueOffset + 10), 0);

  ExpectNtfsfixClean(temp, image);
  EXPECT_EQ(Cat(temp, image, "/a.bin"), big);
  EXPECT_EQ(Cat(temp, image, "/Docs/b.txt"), Pattern(300, 2));
}

INSTANTIATE_TEST_SUITE_P(NtfsClone, NtfsCloneEngine,
                         testing::Values(EngineCase{512, true}, EngineCase{4096, true}, EngineCase{65536, true},
                                         EngineCase{4096, false}, EngineCase{65536, false}),
                         [](const testing::TestParamInfo<EngineCase>& info) {
                           // The name may hold only letters and digits to be a valid test name, so
                           // the text of PrintTo cannot be used here.
                           return "Cluster" + std::to_string(info.param.cluster) +
                                  (info.param.heldMft ? "MftHeld" : "RecordByRecord");
                         });

TEST_F(NtfsCloneTree, ExcludedEntriesLeaveIndexesLinksAndTheMftBitmap) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    WriteFile(m / "Keep" / "shared.bin", Pattern(5000, 1));
    WriteFile(m / "Keep" / "kept-id.txt", Pattern(10, 2));
    WriteFile(m / "Private" / "secret.txt", Pattern(700, 3));
    // The file now has one name in a kept folder and one in an excluded folder. It must survive
    // with its data, while the second name and its share of the link count go.
    fs::create_hard_link(m / "Keep" / "shared.bin", m / "Private" / "shared-link.bin");
    WriteFile(m / "Users" / "Ann" / "AppData" / "Local" / "Temp" / "t.tmp", Pattern(3000, 4));
    WriteFile(m / "pagefile.sys", Pattern(100, 5));
    // Sets a 16-byte object id through ntfs-3g, which enters it in $ObjId. One id belongs to an
    // excluded file and one to a kept file, so the filtering of that index can be seen in both
    // directions.
    EXPECT_EQ(setxattr((m / "Private" / "secret.txt").c_str(), "system.ntfs_object_id", "0123456789abcdef", 16, 0), 0);
    EXPECT_EQ(setxattr((m / "Keep" / "kept-id.txt").c_str(), "system.ntfs_object_id", "fedcba9876543210", 16, 0), 0);
  });
  ASSERT_FALSE(volume.empty());
  const fs::path image = temp.path() / "source.img";
  // The numbers are taken from the source and used to look into the target. This works because the
  // engine leaves files under their record numbers.
  const uint64_t privateFolder = Inode(image, "/", "Private");
  const uint64_t secret = Inode(image, "/Private", "secret.txt");
  const uint64_t temp_ = Inode(image, "/Users/Ann/AppData/Local", "Temp");
  const uint64_t tmp = Inode(image, "/Users/Ann/AppData/Local/Temp", "t.tmp");
  const uint64_t shared = Inode(image, "/Keep", "shared.bin");
  const uint64_t keptId = Inode(image, "/Keep", "kept-id.txt");
  const uint64_t local = Inode(image, "/Users/Ann/AppData", "Local");
  const uint64_t objId = Inode(image, "/$Extend", "$ObjId");
  const uint64_t pagefile = Inode(image, "/", "pagefile.sys");

  struct Case {
    char letter;
    const char16_t* exclusion;
    bool pagefileKept;  // the root rules hold with or without a letter
  };
  // The same exclusion is given once without a drive letter and once with it, and both must lead
  // to the same target.
  for (const Case& c : {Case{0, u"\\Private\\", false}, Case{'C', u"C:\\Private\\", false}}) {
    SCOPED_TRACE(testing::Message() << "letter " << int(c.letter));
    Rig rig(volume, volume.size() / 512);
    rig.process->source->driveLetter = c.letter;
    // This must come before rig.Clone(), which creates the engine and runs it on the same process.
    rig.process->ExclusionList.Append(c.exclusion);
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
    const Bytes target = rig.Target();
    VolumeView t(target);
    ASSERT_TRUE(t.Open());
    for (uint64_t gone : {privateFolder, secret, temp_, tmp}) {
      EXPECT_FALSE(t.Marked(gone)) << "record " << gone;
      EXPECT_FALSE(t.InUse(gone)) << "record " << gone;
    }
    const std::vector<std::u16string> root = t.Names(5);
    EXPECT_EQ(std::count(root.begin(), root.end(), u"Private"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), u"Keep"), 1);
    EXPECT_EQ(std::count(root.begin(), root.end(), u"pagefile.sys"), c.pagefileKept ? 1 : 0);
    EXPECT_EQ(t.Marked(pagefile), c.pagefileKept);
    EXPECT_TRUE(t.Names(local).empty()) << "Temp is left out everywhere";

    // The file keeps the one name it still has.
    const FileRecordSet kept = t.Set(shared);
    ASSERT_TRUE(kept.InUse());
    // Offset 18 of a record is its link count. The name attributes are counted separately below,
    // as the count and the attributes could disagree.
    EXPECT_EQ(GetLe16(kept.base.data() + 18), 1) << "link count";
    size_t names = 0;
    for (const NtfsAttributeRef& r : kept.attributes) names += r.attribute.type == kNtfsAttrFileName;
    EXPECT_EQ(names, 1u);

    // $ObjId names the object id that stayed, not the one that went.
    NtfsIndexData index;
    NtfsIndexItemList items;
    ASSERT_EQ(ReadIndexData(t, t.Set(objId), u"$O", 4096, &index), kOk);
    ASSERT_EQ(IndexDataToItemList(index, &items), kOk);
    std::vector<uint64_t> objects;
    for (const NtfsIndexItem& i : items) {
      uint64_t n = 0;
      ASSERT_TRUE(NtfsViewIndexRecord(NtfsViewIndex::ObjectId, i.entry, i.length, &n));
      objects.push_back(n);
    }
    // The comparison is exact, so an entry left behind fails just as a lost one does.
    EXPECT_EQ(objects, std::vector<uint64_t>{keptId});
    ExpectNtfsfixClean(temp, target);
  }
}

// The root may take what the source's root held: here only the pointer to
// the blocks, so a folder falls back to its root once it is empty.
TEST_F(NtfsCloneTree, FileDataIsAskedForBeforeItIsRead) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    // More files than one look-ahead window holds.
    for (int i = 0; i < 150; ++i) WriteFile(m / "Many" / ("f" + std::to_string(100 + i) + ".bin"), Pattern(5000, uint8_t(i)));
    // The 3 MiB file is too large for the reads that bring in a chunk of small files, so it covers
    // the exact reads that need a hint first.
    WriteFile(m / "big.bin", Pattern(3 << 20, 9));
  });
  ASSERT_FALSE(volume.empty());
  const fs::path image = temp.path() / "source.img";
  VolumeView source(volume);
  ASSERT_TRUE(source.Open());
  // Every sector of the files' data, as the source's own records place it.
  const uint64_t perCluster = 4096 / 512;
  std::set<uint64_t> data;
  std::vector<uint64_t> files{Inode(image, "/", "big.bin")};
  for (int i = 0; i < 150; ++i) files.push_back(Inode(image, "/Many", "f" + std::to_string(100 + i) + ".bin"));
  for (uint64_t file : files)
    for (const ClusterExtent& e : source.Runs(file, kNtfsAttrData, u"").extents)
      for (uint64_t c = 0; c < e.clusterCount * perCluster; ++c) data.insert(kSourceStart + e.startCluster * perCluster + c);
  // A check of the test's own set: 150 files of 5000 bytes take 2 clusters each, the large file
  // 768. 1068 clusters of 8 sectors make at least 8544 sectors.
  ASSERT_GE(data.size(), (150 * 2 + 768) * perCluster);

  Rig rig(volume, volume.size() / 512);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  std::vector<bool> hinted(rig.sourceDisk.totalSectors, false);
  std::set<uint64_t> read;
  const uint64_t chunk = kReadAroundChunkBytes / 512, small = kReadAroundSmallBytes / 512;
  size_t chunkReads = 0;
  for (const HintedSource::Event& e : rig.sourceDisk.events) {
    // Hints stay inside the source partition.
    ASSERT_GE(e.lba, kSourceStart);
    ASSERT_LE(e.lba + e.count, kSourceStart + volume.size() / 512);
    // A small file's read brings in its whole chunk, ahead of the files
    // next to it; only exact reads wait for the device and need a hint.
    const bool aroundSmall = !e.hint && (e.lba - kSourceStart) % chunk == 0 && e.count <= chunk && e.count > small;
    // Reads that start on a chunk boundary, counted from the partition's start, and are longer
    // than the small size are the ones made for small files. They are counted here and excused
    // from the hint rule.
    if (aroundSmall) ++chunkReads;
    for (uint64_t s = e.lba; s < e.lba + e.count; ++s) {
      if (e.hint) {
        // The events are walked in the order they happened. A hint that came after its read has
        // not set this mark yet and cannot excuse it.
        hinted[s] = true;
      } else if (data.count(s) != 0) {
        if (!aroundSmall) {
          EXPECT_TRUE(hinted[s]) << "sector " << s << " read before it was asked for";
        }
        read.insert(s);
      }
    }
  }
  // 150 files of two clusters, up to four to a chunk: far fewer reads than files.
  EXPECT_GT(chunkReads, 0u);
  // Four files to a chunk would make 38 reads for 150 files. The limit of 50 leaves room for files
  // that lie less well and is still far below one read per file.
  EXPECT_LT(chunkReads, 50u);
  EXPECT_EQ(read, data) << "every data sector was read";
  const Bytes target = rig.Target();
  VolumeView t(target);
  ASSERT_TRUE(t.Open());
  // The record number comes from the source image, while the content is read from the target.
  EXPECT_EQ(t.Content(Inode(image, "/", "big.bin"), kNtfsAttrData, u""), Pattern(3 << 20, 9));
}

TEST_F(NtfsCloneTree, FolderWhoseKeptEntriesFitItsRootLosesItsBlocks) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    for (int i = 0; i < 150; ++i) WriteFile(m / "Shrink" / ("a file with a long name " + std::to_string(i)), Pattern(20, 1));
  });
  ASSERT_FALSE(volume.empty());
  const uint64_t shrink = Inode(temp.path() / "source.img", "/", "Shrink");
  {
    VolumeView source(volume);
    ASSERT_TRUE(source.Open());
    // Makes sure the folder really has index blocks in the source. With a folder small enough for
    // its root the test would pass without showing anything.
    ASSERT_NE(FindNtfsSegment(source.Set(shrink), kNtfsAttrIndexAllocation, u"$I30", 0), nullptr);
  }
  Rig rig(volume, volume.size() / 512);
  // The files are excluded one by one and not through the folder, so the folder itself stays and
  // ends up empty.
  for (int i = 0; i < 150; ++i)
    rig.process->ExclusionList.Append(u"\\Shrink\\a file with a long name " + Utf8ToUtf16(std::to_string(i)));
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  const Bytes target = rig.Target();
  VolumeView t(target);
  ASSERT_TRUE(t.Open());
  const FileRecordSet folder = t.Set(shrink);
  EXPECT_EQ(FindNtfsSegment(folder, kNtfsAttrIndexAllocation, u"$I30", 0), nullptr);
  EXPECT_EQ(FindNtfsSegment(folder, kNtfsAttrBitmap, u"$I30", 0), nullptr);
  // A bitmap can sit inside the record or in clusters of its own, and the two lookups cover one
  // form each. Blocks and bitmap have to go together.
  EXPECT_EQ(FindNtfsResidentAttribute(folder, kNtfsAttrBitmap, u"$I30"), nullptr);
  const NtfsAttributeRef* root = FindNtfsResidentAttribute(folder, kNtfsAttrIndexRoot, u"$I30");
  ASSERT_NE(root, nullptr);
  NtfsIndexRoot parsed;
  ASSERT_EQ(ParseNtfsIndexRoot(NtfsResidentValue(folder.base.data(), root->attribute), root->attribute.valueLength,
                               &parsed),
            kOk);
  // The root must not claim children any more. With the blocks gone, a reader following such a
  // pointer would find nothing.
  EXPECT_FALSE(parsed.node.HasChildren()) << "a small index";
  EXPECT_TRUE(t.Names(shrink).empty());
  ExpectNtfsfixClean(temp, target);
}

TEST_F(NtfsCloneTree, CancelWritesNoVolume) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) { WriteFile(m / "a.bin", Pattern(9000, 1)); });
  ASSERT_FALSE(volume.empty());
  Rig rig(volume, volume.size() / 512);
  // Cancels from inside the first write, so the engine learns of it only after that write. Not one
  // more may follow.
  rig.targetDisk.onWrite = [](uint64_t, uint32_t) { CurrentStep()->Cancel(); };
  ASSERT_TRUE(rig.Clone());
  EXPECT_EQ(rig.targetDisk.writes, 1u) << "only the write that was under way";
  const Bytes target = rig.Target();
  // Neither boot sector may be there. A target left half done is then not taken for an NTFS
  // volume.
  EXPECT_TRUE(std::all_of(target.begin(), target.begin() + 512, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(target.end() - 512, target.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(NtfsCloneTree, DataThatDoesNotFitStopsInsideThePartition) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    WriteFile(m / "a.txt", Pattern(5000, 1));
    WriteFile(m / "big.bin", Pattern(12 << 20, 2));
  });
  ASSERT_FALSE(volume.empty());
  // 8 MiB, enough for the metafiles and the small file but not for the 12 MiB of big.bin.
  const uint64_t targetSectors = 8 * 2048;
  Rig rig(volume, targetSectors);
  ASSERT_TRUE(rig.Clone());
  EXPECT_TRUE(log_->HasError("[\\big.bin] - Does not fit into the target partition"));
  EXPECT_TRUE(rig.SentinelIntact());
  // The highest sector written must stay inside the partition. The sentinel covers only the 64
  // sectors behind it, this check also what would lie further on.
  EXPECT_LE(rig.targetDisk.highest, kTargetStart + targetSectors);
  const Bytes target = rig.Target();
  EXPECT_TRUE(std::all_of(target.begin(), target.begin() + 512, [](uint8_t b) { return b == 0; })) << "no boot sector";
}

TEST_F(NtfsCloneTree, ModifiedContentCarriesItsSizesIntoNamesAndIndex) {
  d2test::TempFolder temp;
  const Bytes after = Pattern(6000, 2);
  const Bytes volume = MakeVolume(temp, 24, 4096, [&](const fs::path& m) {
    WriteFile(m / "boot.cfg", Pattern(9000, 1));
    WriteFile(m / "tiny.cfg", Pattern(10, 3));
    WriteFile(m / "zafter.bin", after);
  });
  ASSERT_FALSE(volume.empty());
  const uint64_t bootCfg = Inode(temp.path() / "source.img", "/", "boot.cfg");
  struct Case {
    const char16_t* armed;
    const char* path;
    Bytes want;
    uint64_t size;
  };
  const Case cases[] = {
      {u"\\boot.cfg", "/boot.cfg", Bytes(3000, 0x42), 3000},
      {u"\\tiny.cfg", "/tiny.cfg", Pattern(10, 3), 10},  // resident: not rewritten
  };
  for (const Case& c : cases) {
    Rig rig(volume, volume.size() / 512);
    rig.process->armedPath = c.armed;
    // Replaces the content with 3000 bytes of one value. boot.cfg shrinks from 9000 bytes, 3
    // clusters, to 1 cluster, so size, allocation and run list all change.
    rig.process->modifier = [](clCustomDriveCloneProcess*, std::vector<uint8_t>& data) {
      data.assign(3000, 0x42);
      return true;
    };
    ASSERT_TRUE(rig.Clone());
    EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
    const Bytes target = rig.Target();
    EXPECT_EQ(Cat(temp, target, c.path), c.want) << c.path;
    // The untouched file shows that its data still lies where its record says, although another
    // file changed its length during the same clone.
    EXPECT_EQ(Cat(temp, target, "/zafter.bin"), after);
    // The size and index checks below apply only to the file that was rewritten.
    if (c.size != 3000) continue;
    VolumeView t(target);
    ASSERT_TRUE(t.Open());
    // The key in the root index and the file's own name agree with the data.
    NtfsIndexData index;
    NtfsIndexItemList items;
    ASSERT_EQ(ReadIndexData(t, t.Set(5), u"$I30", 4096, &index), kOk);
    ASSERT_EQ(IndexDataToItemList(index, &items), kOk);
    bool found = false;
    for (const NtfsIndexItem& i : items) {
      if (NtfsRecordNumber(GetLe64(i.entry)) != bootCfg) continue;
      found = true;
      // The file name is the key at offset 16. Inside it the real size is at 48 and the allocated
      // size at 40: 3000 bytes of data in one cluster of 4096.
      EXPECT_EQ(GetLe64(i.entry + 16 + 48), 3000u);
      EXPECT_EQ(GetLe64(i.entry + 16 + 40), 4096u);
    }
    EXPECT_TRUE(found);
    const FileRecordSet set = t.Set(bootCfg);
    const NtfsAttributeRef* name = FindNtfsResidentAttribute(set, kNtfsAttrFileName, u"");
    ASSERT_NE(name, nullptr);
    // The same size is kept a second time, in the file name attribute of the record, and must have
    // been changed there too.
    EXPECT_EQ(GetLe64(set.base.data() + name->attribute.offset + name->attribute.valueOffset + 48), 3000u);
    ExpectNtfsfixClean(temp, target);
  }
}

TEST_F(NtfsCloneTree, FolderThatCannotBeReadIsDroppedWithItsRecords) {
  d2test::TempFolder temp;
  Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    for (int i = 0; i < 150; ++i) WriteFile(m / "Broken" / ("a file with a long name " + std::to_string(i)), Pattern(20, 1));
    WriteFile(m / "Fine" / "f.txt", Pattern(20, 2));
  });
  ASSERT_FALSE(volume.empty());
  const uint64_t broken = Inode(temp.path() / "source.img", "/", "Broken");
  const uint64_t child = Inode(temp.path() / "source.img", "/Broken", "a file with a long name 7");
  {
    // A sector of its first index block no longer ends in the sequence value.
    VolumeView source(volume);
    ASSERT_TRUE(source.Open());
    const ClusterList blocks = source.Runs(broken, kNtfsAttrIndexAllocation, u"$I30");
    ASSERT_FALSE(blocks.extents.empty());
    // Sector ends carry the sequence value in their last two bytes, so 1022 is the end of the
    // block's second sector. The change goes into the volume the rig gets; the view above works on
    // its own copy.
    volume[size_t(blocks.extents[0].startCluster * 4096 + 1022)] ^= 0xFF;
  }
  Rig rig(volume, volume.size() / 512);
  ASSERT_TRUE(rig.Clone());
  // The error names the folder, and the clone still goes on with the rest: Fine must be in the
  // target.
  EXPECT_TRUE(log_->HasError("[\\Broken\\] - NTFS CloneFolder - ReadIndexData fail"));
  EXPECT_TRUE(HasFileSystemProblem());
  const Bytes target = rig.Target();
  VolumeView t(target);
  ASSERT_TRUE(t.Open());
  const std::vector<std::u16string> root = t.Names(5);
  EXPECT_EQ(std::count(root.begin(), root.end(), u"Broken"), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), u"Fine"), 1);
  EXPECT_FALSE(t.Marked(broken));
  EXPECT_FALSE(t.InUse(broken));
  // The files of the unreadable folder are dropped as well. Their records are intact, but no
  // folder would list them any more.
  EXPECT_FALSE(t.Marked(child));
  ExpectNtfsfixClean(temp, target);
}

TEST_F(NtfsCloneTree, MetadataWalkReadsRecordsAndIndexesAndWritesNothing) {
  d2test::TempFolder temp;
  const Bytes volume = MakeVolume(temp, 24, 4096, [](const fs::path& m) {
    for (int i = 0; i < 150; ++i) WriteFile(m / "Many" / ("a file with a long name " + std::to_string(i)), Pattern(20, 1));
    WriteFile(m / "data.bin", Pattern(40000, 2));
  });
  ASSERT_FALSE(volume.empty());
  // The 150 long names make the index too large for the folder's record, so it has blocks outside
  // the MFT whose reading can be observed.
  const uint64_t many = Inode(temp.path() / "source.img", "/", "Many");
  const uint64_t data = Inode(temp.path() / "source.img", "/", "data.bin");
  VolumeView source(volume);
  ASSERT_TRUE(source.Open());
  const ClusterList blocks = source.Runs(many, kNtfsAttrIndexAllocation, u"$I30");
  const ClusterList file = source.Runs(data, kNtfsAttrData, u"");
  ASSERT_FALSE(blocks.extents.empty());
  ASSERT_FALSE(file.extents.empty());
  Rig rig(volume, volume.size() / 512);
  ASSERT_NE(rig.Engine(), nullptr);
  rig.engine->MetadataWalk();
  EXPECT_EQ(rig.targetDisk.writes, 0u);
  EXPECT_TRUE(log_->errors.empty()) << log_->errors.front();
  // Looks only for the first of a cluster's 8 sectors, which is enough to tell whether that
  // cluster was read.
  auto read = [&](uint64_t cluster) { return log_->sectorsRead.count(kSourceStart + cluster * 8) != 0; };
  EXPECT_TRUE(log_->sectorsRead.count(kSourceStart) != 0) << "the boot sector";
  // Four records of 1024 bytes share a cluster, so the record number divided by 4 gives the
  // cluster within the MFT.
  EXPECT_TRUE(read(source.MftAt() / 4096 + many / 4)) << "the folder's record";
  EXPECT_TRUE(read(blocks.extents[0].startCluster)) << "the folder's index";
  EXPECT_FALSE(read(file.extents[0].startCluster)) << "file data is not metadata";
}
#endif  // _WIN32
