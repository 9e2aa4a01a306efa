// The target's written-range record and the ranges a trim hands back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Clonediskutil.h"
#include "engine/Tablewriterutil.h"
#include "engine/Trimrangeutil.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Testsupport.h"

using d2::SectorRange;

namespace {

using Ranges = std::vector<SectorRange>;

// All numbers are in sectors; written may be unsorted, overlapping or reach past total.
struct DiscardCase {
  const char* name;
  Ranges written;
  uint64_t total;
  uint64_t granularity;
  Ranges expected;
};

// The result is what written leaves free in [0, total), with each gap shrunk to whole units. The
// gap [9, 15) at unit 8 rounds to 16 and 8 and vanishes, while [8, 16) survives. In the last row
// 10 + UINT64_MAX wraps round to 9, so the end of a range has to be limited without a plain
// addition.
TEST(TrimRanges, DiscardRangesTable) {
  const DiscardCase cases[] = {
      {"nothing written", {}, 100, 1, {{0, 100}}},
      {"empty disk", {{0, 5}}, 0, 1, {}},
      {"whole disk written", {{0, 100}}, 100, 1, {}},
      {"written past the end", {{50, 1000}}, 100, 1, {{0, 50}}},
      {"one range inside", {{10, 10}}, 100, 1, {{0, 10}, {20, 80}}},
      {"overlapping and unsorted", {{30, 10}, {10, 25}, {12, 3}}, 100, 1, {{0, 10}, {40, 60}}},
      {"adjacent ranges leave no gap", {{0, 10}, {10, 10}, {20, 5}}, 30, 1, {{25, 5}}},
      {"empty written ranges ignored", {{5, 0}, {7, 1}}, 10, 1, {{0, 7}, {8, 2}}},
      {"one-sector gaps", {{0, 1}, {2, 1}, {4, 1}}, 5, 1, {{1, 1}, {3, 1}}},
      {"granularity 0 means any sector", {{3, 1}}, 6, 0, {{0, 3}, {4, 2}}},
      // Units partly written stay: [0,10) keeps 8..9, [20,100) rounds up to 24 and the tail down to 96.
      {"aligned inwards", {{10, 10}}, 100, 8, {{0, 8}, {24, 72}}},
      {"gap smaller than a unit", {{0, 9}, {15, 85}}, 100, 8, {}},
      {"gap of exactly one aligned unit", {{0, 8}, {16, 84}}, 100, 8, {{8, 8}}},
      {"range reaching the top of the numbers", {{10, UINT64_MAX}}, 100, 1, {{0, 10}}},
  };
  for (const DiscardCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ranges got = d2::DiscardRanges(c.written, c.total, c.granularity);
    // A fatal check, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first) << i;
      EXPECT_EQ(got[i].count, c.expected[i].count) << i;
    }
  }
}

// The first two calls join to [10, 20), the next two to [25, 40), which is start 25 with 15
// sectors. Touching counts as overlapping, and an empty range leaves no interval.
TEST(TrimRanges, WrittenRangesMerge) {
  d2::clWrittenRanges written;
  written.Add(10, 5);
  written.Add(15, 5);   // touches: one interval
  written.Add(30, 10);
  written.Add(25, 10);  // overlaps the one at 30
  written.Add(0, 0);    // nothing
  written.Add(12, 2);   // inside
  const Ranges expected = {{10, 10}, {25, 15}};
  EXPECT_EQ(written.Ranges(), expected);
  written.Add(5, 100);  // covers everything
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(written.Ranges(), (Ranges{{5, 100}}));
}

// Past the cap gaps close, but nothing added is ever handed back.
TEST(TrimRanges, WrittenRangesStayBoundedAndCovering) {
  // At most eight intervals are asked for, far fewer than the 200 sectors added.
  d2::clWrittenRanges written(8);
  std::vector<uint64_t> sectors;
  // 7919 and 4000 have no common factor, so the 200 sectors all differ. Times 3 they never touch,
  // and without the cap each would stay its own interval. The largest possible value is 11997,
  // inside the 12000 sectors used below.
  for (uint64_t i = 0; i < 200; ++i) sectors.push_back((i * 7919) % 4000 * 3);
  for (const uint64_t s : sectors) written.Add(s, 1);
  // One interval above the cap is allowed for.
  EXPECT_LE(written.Intervals(), 9u);
  const Ranges discard = d2::DiscardRanges(written.Ranges(), 12000, 1);
  EXPECT_FALSE(discard.empty());
  for (const uint64_t s : sectors)
    for (const SectorRange& r : discard) EXPECT_FALSE(s >= r.first && s < r.first + r.count) << s;
}

// A memory disk that zeroes discarded sectors and remembers each call.
class TrimmableDisk : public d2test::MemoryDisk {
 public:
  TrimmableDisk(uint64_t sectors, uint64_t unit) : MemoryDisk(sectors), unit_(unit) {}
  uint64_t DiscardGranularity() override { return unit_; }
  d2::ErrorCode DiscardSectors(uint64_t lba, uint64_t count) override {
    calls.push_back({lba, count});
    // Zeroing makes a wrong discard visible in the data, not just in the list of calls.
    std::fill(bytes.begin() + long(lba * sectorSize), bytes.begin() + long((lba + count) * sectorSize), uint8_t(0));
    return failWith;
  }
  d2::ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override {
    return d2::WriteMbrLayoutSectors(*this, table, entryCount);
  }
  d2::ErrorCode EndWrite(bool) override { return d2::kOk; }
  Ranges calls;
  d2::ErrorCode failWith = d2::kOk;

 private:
  uint64_t unit_;
};

// The trim switch is global, so it is turned off in the destructor: a fatal check that leaves the
// test early cannot carry it into the next one.
class ScopedTrim {
 public:
  explicit ScopedTrim(bool on) { d2::SetTrimAfterClone(on); }
  ~ScopedTrim() { d2::SetTrimAfterClone(false); }
};

// The unit is what the disk reports as its discard granularity; 0 stands for a medium that cannot
// discard.
struct TargetCase {
  const char* name;
  bool trimOn;
  bool success;
  uint64_t unit;
  Ranges expected;
};

// 200 sectors: data written at 40..59, cleared at 100..109; the table
// removal keeps 0..33 and 167..199.
TEST(TrimRanges, TargetHandsBackOnlyUnwrittenSectorsAfterSuccess) {
  // The gaps between the kept ranges are 34..39, 60..99 and 110..166. At unit 8 the first one
  // shrinks to nothing (40 to 40), the second becomes 64..95 and the third 112..159.
  const TargetCase cases[] = {
      {"trim after success", true, true, 1, {{34, 6}, {60, 40}, {110, 57}}},
      {"aligned to the device's unit", true, true, 8, {{64, 32}, {112, 48}}},
      {"failed run", true, false, 1, {}},
      {"trim not asked", false, true, 1, {}},
      {"medium without discard", true, true, 0, {}},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    d2test::ScopedCloneInterface iface;
    ScopedTrim trim(c.trimOn);
    // The plain pointer stays so the test can look into the disk behind the target; the test never
    // deletes it itself.
    auto* slot = new TrimmableDisk(200, c.unit);
    std::unique_ptr<d2::clCloneTargetDisk> target(d2::clCloneTargetDisk::Create({slot}, 0));
    ASSERT_NE(target, nullptr);
    target->DeleteLayout();
    std::vector<uint8_t> data(20 * 512, 0x5A);
    ASSERT_EQ(target->WriteSectors(data.data(), 40, 20), d2::kOk);
    ASSERT_EQ(target->ClearSectors(100, 10), d2::kOk);
    // This changes the bytes directly, past the target, so its record of written ranges stays as
    // it was. The second write of 40..59 then has to merge with the first one.
    std::fill(slot->bytes.begin(), slot->bytes.end(), uint8_t(0xA5));
    ASSERT_EQ(target->WriteSectors(data.data(), 40, 20), d2::kOk);
    EXPECT_EQ(target->EndWrite(c.success), d2::kOk);
    EXPECT_EQ(slot->calls, c.expected);
    EXPECT_EQ(slot->Sector(40)[0], 0x5A);  // written data survives every case
    EXPECT_EQ(slot->Sector(59)[511], 0x5A);
  }
}

// The extended boot records the table writer places count as written.
TEST(TrimRanges, TargetKeepsExtendedBootRecords) {
  d2test::ScopedCloneInterface iface;
  ScopedTrim trim(true);
  auto* slot = new TrimmableDisk(400, 1);
  std::unique_ptr<d2::clCloneTargetDisk> target(d2::clCloneTargetDisk::Create({slot}, 0));
  ASSERT_NE(target, nullptr);
  // Sector 0's group: a primary at 64..127 and an extended container at
  // 128..383; the second group (the EBR at 128): a logical at 192..255.
  uint8_t table[8 * 16] = {};
  // Fills a 16-byte partition entry: type at byte 4, start at 8 and count at 12, both
  // little-endian.
  const auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t* e = table + 16 * i;
    e[4] = type;
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = uint8_t(start >> (8 * b));
      e[12 + b] = uint8_t(count >> (8 * b));
    }
  };
  entry(0, 0x07, 64, 64);
  entry(1, 0x05, 128, 256);
  entry(4, 0x07, 192, 64);
  ASSERT_EQ(target->WriteMbrLayout(table, 8), d2::kOk);
  EXPECT_EQ(slot->Sector(128)[510], 0x55);
  EXPECT_EQ(target->EndWrite(true), d2::kOk);
  // Sectors 0 and 128 alone were written, which leaves 1..127 and 129..399. The partitions' own
  // areas are handed back too, since no data was copied into them.
  EXPECT_EQ(slot->calls, (Ranges{{1, 127}, {129, 271}}));
  EXPECT_EQ(slot->Sector(128)[510], 0x55);
  EXPECT_EQ(slot->Sector(0)[510], 0x55);
}

}  // namespace
