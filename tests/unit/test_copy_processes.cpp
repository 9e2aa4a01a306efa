/*
 * Runs the sector and cluster copy code on disks held in memory and checks transfer sizes,
 * positions, byte counts and what happens on a cancel or a failed write. The recording disk logs
 * each transfer, and two fixtures join a pair of such disks to a whole-disk process or a partition
 * process. The processes work with the current step, so the interface and the step must exist
 * before a fixture is built; CopyTest sees to that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Clonediskutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Endianfun.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Testsupport.h"
#include "windows/Fundriveutil.h"

using namespace d2;

namespace {

// A memory disk that records the sector counts of its transfers and can
// fail or run a hook at a chosen write.
class RecordingDisk : public d2test::MemoryDisk {
 public:
  using MemoryDisk::MemoryDisk;
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override {
    reads.push_back(count);
    return MemoryDisk::ReadSectors(buffer, lba, count);
  }
  // The write is logged first, then the hook runs, then the failure is decided, so a failed write
  // still counts. The hook gets the number of the write, starting at 1. With failWriteAt = 2 the
  // second write and those after it fail; 0 turns failing off.
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override {
    writes.push_back(count);
    writeLbas.push_back(lba);
    if (onWrite) onWrite(writes.size());
    if (failWriteAt != 0 && writes.size() >= failWriteAt) return kErrorIoDevice;
    return MemoryDisk::WriteSectors(buffer, lba, count);
  }
  std::vector<uint32_t> reads, writes;
  std::vector<uint64_t> writeLbas;
  size_t failWriteAt = 0;
  std::function<void(size_t)> onWrite;
};

// i * 7 alone repeats every 256 bytes and would make all sectors alike. The i >> 9 term adds one
// per 512 bytes: with seed 3, sector 0 starts with 3 and sector 1 with 4, so data copied from a
// neighbouring sector is noticed.
void FillPattern(d2test::MemoryDisk& disk, uint8_t seed) {
  for (size_t i = 0; i < disk.bytes.size(); ++i) disk.bytes[i] = uint8_t(i * 7 + seed + (i >> 9));
}

// A disk clone process over a recording source and target.
struct DiskProcessFixture {
  // The source wrapper only borrows its disk, which stays with the fixture. The target disk is
  // handed over to the target wrapper, and `target` merely looks at it. The process is the last
  // member and is therefore destroyed before the source disk it uses.
  explicit DiskProcessFixture(uint64_t sectors) {
    sourceDisk = std::make_unique<RecordingDisk>(sectors);
    FillPattern(*sourceDisk, 3);
    auto* targetDisk = new RecordingDisk(sectors);
    target = targetDisk;
    process.source.reset(clCloneSourceDisk::Create(sourceDisk.get()));
    process.target.reset(clCloneTargetDisk::Create({targetDisk}, 0));
    process.step = CurrentStep();
  }
  std::unique_ptr<RecordingDisk> sourceDisk;
  RecordingDisk* target;
  clDiskCloneProcess process;
};

// A partition clone process over two memory disks, partitions at the
// given starts.
struct DriveProcessFixture {
  // The volume is given its start and length in bytes and covers everything from the source start
  // to the end of the disk. It takes the address of sourceDisk, so that member has to be declared
  // ahead of it.
  DriveProcessFixture(uint64_t sectors, uint32_t sectorSize, uint64_t sourceStart, uint64_t targetStart)
      : sourceDisk(sectors, sectorSize),
        targetDisk(sectors, sectorSize),
        volume(&sourceDisk, sourceStart * sectorSize, (sectors - sourceStart) * sectorSize) {
    FillPattern(sourceDisk, 9);
    process.reset(clDriveCloneProcess::Create());
    process->source->disk = &sourceDisk;
    process->source->volume = &volume;
    process->source->geometry.bytesPerSector = sectorSize;
    process->source->startSector = sourceStart;
    process->target->disk = &targetDisk;
    process->target->geometry.bytesPerSector = sectorSize;
    process->target->startSector = targetStart;
    process->step->AddTotalRead(1);
    process->step->AddTotalWrite(1);
  }
  RecordingDisk sourceDisk, targetDisk;
  clFunDrive volume;
  std::unique_ptr<clDriveCloneProcess> process;
};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateStep()); }
  d2test::ScopedCloneInterface interface_;
};

}  // namespace

TEST_F(CopyTest, DiskCopySectorsMovesAtMost1024SectorsPerTransfer) {
  DiskProcessFixture f(4096);
  // A done count is dropped while nothing is planned, so one byte is planned to switch the
  // counting on. The counts are not capped at the plan: 2500 * 512 = 1280000 bytes are reported.
  CurrentStep()->AddTotalRead(1);
  CurrentStep()->AddTotalWrite(1);
  ASSERT_EQ(f.process.CopySectors(100, 1000, 2500), kOk);
  EXPECT_EQ(f.sourceDisk->reads, (std::vector<uint32_t>{1024, 1024, 452}));
  EXPECT_EQ(f.target->writes, (std::vector<uint32_t>{1024, 1024, 452}));
  EXPECT_EQ(std::memcmp(f.sourceDisk->Sector(100), f.target->Sector(1000), 2500 * 512), 0);
  EXPECT_EQ(CurrentStep()->DoneRead(), 2500u * 512);
  EXPECT_EQ(CurrentStep()->DoneWrite(), 2500u * 512);
}

TEST_F(CopyTest, DiskCopySectorsStopsWhenCancelled) {
  DiskProcessFixture f(4096);
  // The cancel comes in the middle of the first write. That write still finishes, and the loop
  // stops before it reads the next piece.
  f.target->onWrite = [](size_t n) {
    if (n == 1) CurrentStep()->Cancel();
  };
  EXPECT_EQ(f.process.CopySectors(0, 0, 3000), kErrorCancelled);
  EXPECT_EQ(f.target->writes.size(), 1u);  // nothing after the cancel took effect
  EXPECT_EQ(f.sourceDisk->reads.size(), 1u);
}

TEST_F(CopyTest, FailedTargetWriteAbortsTheRun) {
  DiskProcessFixture f(4096);
  // The 3000 sectors would take three writes. The second one fails, and the run is aborted without
  // trying the third.
  f.target->failWriteAt = 2;
  EXPECT_EQ(f.process.CopySectors(0, 0, 3000), kErrorIoDevice);
  EXPECT_TRUE(IsAborted());
  EXPECT_TRUE(IsCancelled());
  EXPECT_EQ(ErrorCount(), 2u);  // the target's line and the copy loop's line
  EXPECT_EQ(f.target->writes.size(), 2u);
}

TEST_F(CopyTest, DriveCopySectorsUsesOneMebibyteTransfers) {
  struct Case {
    uint32_t sectorSize;
    uint32_t perTransfer;
  };
  // Both rows come to the same size in bytes: 2048 * 512 = 256 * 4096 = 1048576. The 5 extra
  // sectors force a short last transfer.
  for (const Case c : {Case{512, 2048}, Case{4096, 256}}) {
    DriveProcessFixture f(8192, c.sectorSize, 10, 20);
    const uint64_t count = uint64_t(c.perTransfer) * 2 + 5;
    ASSERT_EQ(f.process->DriveCopySectors(3, 7, count), kOk);
    EXPECT_EQ(f.sourceDisk.reads, (std::vector<uint32_t>{c.perTransfer, c.perTransfer, 5}));
    // Positions are relative to the partition: 10 + 3 = 13 on the source and 20 + 7 = 27 on the
    // target. The high-water mark leaves out the partition start, so it is 7 + count.
    EXPECT_EQ(std::memcmp(f.sourceDisk.Sector(13), f.targetDisk.Sector(27), count * c.sectorSize), 0);
    EXPECT_EQ(f.process->target->highWaterMark, 7 + count);
  }
}

TEST_F(CopyTest, HighWaterMarkRisesEvenWhenTheWriteFails) {
  DriveProcessFixture f(4096, 512, 0, 0);
  f.targetDisk.failWriteAt = 1;
  std::vector<uint8_t> sector(512, 1);
  EXPECT_NE(f.process->WriteTarget(sector.data(), 900, 4), kOk);
  // The mark is the end of the attempted write, 900 + 4. The later write ends at 101 and leaves it
  // alone.
  EXPECT_EQ(f.process->target->highWaterMark, 904u);
  f.targetDisk.failWriteAt = 0;
  ASSERT_EQ(f.process->WriteTarget(sector.data(), 100, 1), kOk);
  EXPECT_EQ(f.process->target->highWaterMark, 904u);  // only ever grows
}

TEST_F(CopyTest, CopyClusterListSparseAndRealRuns) {
  DriveProcessFixture f(4096, 512, 0, 0);
  for (auto* g : {&f.process->source->geometry, &f.process->target->geometry}) {
    g->clusterSize = 4096;
    g->firstDataCluster = 2;
    g->dataSector = 100;
  }
  // The fill value makes untouched sectors visible, so the zeros found later must have been
  // written for the sparse run.
  std::memset(f.targetDisk.bytes.data(), 0xEE, f.targetDisk.bytes.size());
  ClusterList source;
  // An extent is a cluster count and a first cluster. Source clusters 10 and 11 go to 2 and 3, the
  // three sparse ones become zeros in 4 to 6, and cluster 40 goes to 7.
  source.extents = {{2, 10}, {3, kSparseStart}, {1, 40}};
  source.clusterCount = 6;
  ClusterList target;
  target.extents = {{6, 2}};
  target.clusterCount = 6;
  ASSERT_EQ(f.process->CopyClusterList(source, target), kOk);
  // Cluster c lives at sector 100 + (c - 2) * 8.
  EXPECT_EQ(std::memcmp(f.sourceDisk.Sector(100 + 8 * 8), f.targetDisk.Sector(100), 2 * 4096), 0);
  const std::vector<uint8_t> zeros(3 * 4096, 0);
  EXPECT_EQ(std::memcmp(f.targetDisk.Sector(100 + 2 * 8), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(f.targetDisk.Sector(100 + 5 * 8 - 1)[511], 0);
  EXPECT_EQ(std::memcmp(f.sourceDisk.Sector(100 + 38 * 8), f.targetDisk.Sector(100 + 5 * 8), 4096), 0);
  EXPECT_EQ(f.targetDisk.Sector(100 + 6 * 8)[0], 0xEE);  // nothing past the list

  ClusterList sparseTarget;
  sparseTarget.extents = {{6, kSparseStart}};
  sparseTarget.clusterCount = 6;
  // Real source clusters would have no place to go in a sparse target, so the copy is refused.
  EXPECT_EQ(f.process->CopyClusterList(source, sparseTarget), kErrorInconsistent);
}

TEST_F(CopyTest, LoadClusterListDataReadsRunsAndZeroesSparse) {
  DriveProcessFixture f(4096, 512, 0, 0);
  VolumeGeometry& g = f.process->source->geometry;
  g.clusterSize = 1024;
  g.firstDataCluster = 2;
  g.dataSector = 50;
  ClusterList list;
  list.extents = {{1, 7}, {1, kSparseStart}, {1, 3}};
  list.clusterCount = 3;
  list.byteLength = 2500;
  uint64_t length = 0;
  // Starts as an error, so the check for kOk passes only if the call sets it.
  ErrorCode e = kErrorInconsistent;
  const std::vector<uint8_t> data = f.process->LoadClusterListData(list, &length, &e);
  ASSERT_EQ(e, kOk);
  EXPECT_EQ(length, 2500u);
  // The buffer holds whole clusters, 3 * 1024 = 3072 bytes, while the reported length is the
  // list's 2500.
  ASSERT_EQ(data.size(), 3u * 1024);
  EXPECT_EQ(std::memcmp(data.data(), f.sourceDisk.Sector(50 + 5 * 2), 1024), 0);
  EXPECT_TRUE(std::all_of(data.begin() + 1024, data.begin() + 2048, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(data.data() + 2048, f.sourceDisk.Sector(50 + 1 * 2), 1024), 0);
}

TEST(DiskObjects, ClearSectorsChunksAndStampsTheSignature) {
  d2test::ScopedCloneInterface scoped;
  RecordingDisk disk(8192);
  ASSERT_EQ(disk.ClearSectors(10, 0), kOk);
  EXPECT_TRUE(disk.writes.empty());
  ASSERT_EQ(disk.ClearSectors(10, 5000), kOk);
  EXPECT_EQ(disk.writes, (std::vector<uint32_t>{2048, 2048, 904}));

  std::vector<uint8_t> sector(512, 0xAB);
  disk.SetSignature(0x12345678);
  ASSERT_EQ(disk.WriteSectors(sector.data(), 0, 1), kOk);
  // The signature replaces bytes 440 to 443 of sector 0 on its way to the disk, lowest byte first;
  // byte 439 keeps the caller's value. A signature of 0 switches this off.
  EXPECT_EQ(GetLe32(disk.Sector(0) + 440), 0x12345678u);
  EXPECT_EQ(disk.Sector(0)[439], 0xAB);
  disk.SetSignature(0);
  std::fill(sector.begin(), sector.end(), 0xCD);
  ASSERT_EQ(disk.WriteSectors(sector.data(), 0, 1), kOk);
  EXPECT_EQ(GetLe32(disk.Sector(0) + 440), 0xCDCDCDCDu);  // written unchanged
}

TEST(DiskObjects, ReadOnlyAndMissingObjects) {
  d2test::MemoryDisk disk(16);
  disk.canWrite = false;
  std::vector<uint8_t> sector(512);
  EXPECT_EQ(disk.WriteSectors(sector.data(), 1, 1), kErrorNotWritable);
  EXPECT_EQ(disk.ClearSectors(1, 1), kErrorNotWritable);
  disk.canRead = false;
  EXPECT_EQ(disk.ReadSectors(sector.data(), 1, 1), kErrorNotAvailable);
  EXPECT_EQ(clCloneSourceDisk::Create(nullptr), nullptr);
  // A source clone disk never writes, whatever it wraps.
  d2test::MemoryDisk writable(16);
  std::unique_ptr<clCloneSourceDisk> source(clCloneSourceDisk::Create(&writable));
  EXPECT_EQ(source->WriteSectors(sector.data(), 1, 1), kErrorNotWritable);
  EXPECT_EQ(source->DeleteLayout(), kErrorNotAvailable);
}

TEST(DiskObjects, GuidFromSignatureAndTargetSlots) {
  auto* slot = new d2test::MemoryDisk(16);
  std::unique_ptr<clCloneTargetDisk> target(clCloneTargetDisk::Create({slot}, 0));
  ASSERT_NE(target, nullptr);
  target->SetSignature(0xA1B2C3D4);
  target->GuidFromSignature();
  uint8_t guid[16];
  slot->GetGuid(guid);
  // The signature fills the first four bytes, lowest first, and the twelve not listed here are
  // zero.
  const uint8_t expected[16] = {0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(guid, expected, 16), 0);
  EXPECT_EQ(slot->GetSignature(), 0xA1B2C3D4u);
  EXPECT_EQ(clCloneTargetDisk::Create({nullptr}, 0), nullptr);
}
