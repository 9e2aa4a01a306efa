// Rescued reads: a failed read halved down to the sectors that really fail,
// and the run's list of bad sectors with its text file.
#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Rescueutil.h"
#include "tests/unit/Testsupport.h"

using namespace d2;

namespace {

// The rescue switch and the bad sector list outlive a single test. Leaving the scope turns the
// switch off and empties the list, even after a failed ASSERT, so the next test starts clean.
struct ScopedRescue {
  explicit ScopedRescue(bool on) { SetRescueReads(on); }
  ~ScopedRescue() {
    SetRescueReads(false);
    ResetBadSectors();
  }
};

constexpr uint32_t kSector = 512;

// A medium of `sectors` patterned sectors whose reads fail when they touch
// a bad one; it counts the reads.
struct Medium {
  explicit Medium(uint64_t sectors) : bytes(sectors * kSector) {
    // The pattern differs from sector to sector, so data copied to the wrong place shows up. Byte
    // 0 holds 1, while byte 512, the start of sector 1, holds 7 + 10 + 1 = 18.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / kSector * 7 + i % 251 + 1);
  }
  // The reader keeps a pointer to this medium, so the medium must outlive it and must not be moved
  // while the reader is in use.
  SectorReader Reader() {
    return [this](uint8_t* out, uint64_t lba, uint32_t count) {
      // Counted before the check for bad sectors, so failed reads count as well.
      ++reads;
      // One bad sector fails the whole read and leaves the output untouched, which forces the
      // caller to split the range.
      for (uint64_t s = lba; s < lba + count; ++s)
        if (bad.count(s) != 0) return kErrorIoDevice;
      std::memcpy(out, bytes.data() + lba * kSector, size_t(count) * kSector);
      return kOk;
    };
  }
  std::vector<uint8_t> bytes;
  std::set<uint64_t> bad;
  int reads = 0;
};

struct Found {
  uint64_t lba, count;
  bool operator==(const Found& o) const { return lba == o.lba && count == o.count; }
};

}  // namespace

TEST(RescueReads, HalvingFindsExactlyTheBadSectorsAndZeroesOnlyThem) {
  struct Case {
    const char* what;
    std::set<uint64_t> bad;
    std::vector<Found> ranges;
  };
  const Case cases[] = {
      {"all readable", {}, {}},
      {"first sector", {0}, {{0, 1}}},
      {"last sector", {63}, {{63, 1}}},
      {"a run across the halves", {30, 31, 32, 33}, {{30, 4}}},
      {"scattered", {3, 5, 40}, {{3, 1}, {5, 1}, {40, 1}}},
      {"everything", {}, {{0, 64}}},
  };
  d2test::ScopedCloneInterface interface;  // a run that is not cancelled
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedRescue rescue(true);
    Medium medium(64);
    medium.bad = c.bad;
    // This row's set of all 64 sectors is filled in here, so its table entry stays empty.
    if (std::string(c.what) == "everything")
      for (uint64_t s = 0; s < 64; ++s) medium.bad.insert(s);
    // The 0xEE filling exposes a sector that was neither read nor zeroed.
    std::vector<uint8_t> buffer(64 * kSector, 0xEE);
    std::vector<Found> found;
    // The run 30..33 crosses the middle at 32, so halving meets it in two parts. The callback must
    // still get it as one range of four.
    EXPECT_EQ(RescueReadSectors(medium.Reader(), buffer.data(), 0, 64, kSector,
                                [&](uint64_t lba, uint64_t n) { found.push_back({lba, n}); }),
              kOk);
    EXPECT_EQ(found, c.ranges);
    std::vector<uint8_t> expected = medium.bytes;
    for (const uint64_t s : medium.bad) std::memset(expected.data() + s * kSector, 0, kSector);
    EXPECT_TRUE(buffer == expected);
    // Halving: a lone bad sector costs two reads per level, not one per sector.
    if (medium.bad.size() == 1) {
      // 64 sectors halve six times down to one. That allows the first whole read plus two reads on
      // each of six levels, 13 at most.
      EXPECT_LE(medium.reads, 1 + 2 * 6);
    }
  }
}

TEST(RescueReads, AFailureThatIsNotTheMediumsIsNotRetriedAway) {
  d2test::ScopedCloneInterface interface;
  const ScopedRescue rescue(true);
  for (const ErrorCode gone : {kErrorNotReady, kErrorDeviceNotConnected, kErrorNoDevice}) {
    SCOPED_TRACE(gone);
    Medium medium(16);
    medium.bad = {4};
    SectorReader read = medium.Reader();
    // The device answers the whole read with an I/O error, then is gone.
    SectorReader failing = [&](uint8_t* out, uint64_t lba, uint32_t count) {
      // The read of all 16 sectors fails as read 1 and passes its I/O error on. The next failing
      // read, of a part that holds sector 4, has a count above 1 and reports the device as gone.
      const ErrorCode e = read(out, lba, count);
      return e == kOk || medium.reads == 1 ? e : gone;
    };
    std::vector<uint8_t> buffer(16 * kSector);
    bool called = false;
    EXPECT_EQ(RescueReadSectors(failing, buffer.data(), 0, 16, kSector, [&](uint64_t, uint64_t) { called = true; }),
              gone);
    // A lost device says nothing about its sectors, so none may be reported as bad.
    EXPECT_FALSE(called);
  }
}

TEST(RescueReads, WithoutRescueTheFailureIsTheAnswer) {
  const ScopedRescue rescue(false);
  Medium medium(16);
  medium.bad = {4};
  std::vector<uint8_t> buffer(16 * kSector);
  bool called = false;
  EXPECT_EQ(RescueReadSectors(medium.Reader(), buffer.data(), 0, 16, kSector, [&](uint64_t, uint64_t) { called = true; }),
            kErrorIoDevice);
  // With rescue off, the first failure is returned without a second, smaller read.
  EXPECT_EQ(medium.reads, 1);
  EXPECT_FALSE(called);
}

TEST(RescueReads, TheListMergesNeighboursKeepsEachSectorOnceAndLogsEachNewRange) {
  d2test::ScopedCloneInterface interface;
  const ScopedRescue rescue(true);
  ResetBadSectors();
  RecordBadSectors(1, 100, 2, u"\\a.txt");
  RecordBadSectors(1, 101, 3, u"\\a.txt");    // 101 is listed; 102..103 grow the range
  RecordBadSectors(1, 100, 4, u"$MFT record 40");  // all listed already
  RecordBadSectors(2, 104, 1, u"\\b.txt");    // touches, but another partition
  RecordBadSectors(0, 7, 1, u"");
  // The calls add 2, 2, 0, 1 and 1 new sectors, which makes 6.
  EXPECT_EQ(BadSectorCount(), 6u);
  // The call that added no new sector logs no error, so five calls give four.
  EXPECT_EQ(ErrorCount(), 4u);
  const std::vector<BadSectorRange> ranges = BadSectorRanges();
  // Ranges come out by partition, not in the order of recording, and an empty owner is written as
  // a dash. The grown range keeps the owner it was first recorded with.
  EXPECT_EQ(BadSectorsText(ranges, BadSectorCount(), 0),
            "Bad sectors: 6\r\n"
            "0\t7\t1\t-\r\n"
            "1\t100\t4\t\\a.txt\r\n"
            "2\t104\t1\t\\b.txt\r\n");
  // The count in the heading is passed separately from the ranges, so it can include sectors whose
  // ranges were left out of the list.
  EXPECT_EQ(BadSectorsText({}, 9, 2), "Bad sectors: 9\r\n... 2 more ranges not listed\r\n");

  d2test::TempFolder folder;
  const std::string path = folder.str() + "/BadSectors.txt";
  ASSERT_EQ(WriteBadSectorsFile(path), kOk);
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), BadSectorsText(ranges, 6, 0));
  // A run without bad sectors leaves no file.
  ResetBadSectors();
  const std::string none = folder.str() + "/none.txt";
  ASSERT_EQ(WriteBadSectorsFile(none), kOk);
  EXPECT_TRUE(d2test::ReadFileBytes(none).empty());
  // Reading an empty file would also give no bytes, so the file's absence is checked on its own.
  EXPECT_FALSE(std::ifstream(none).good());
}
