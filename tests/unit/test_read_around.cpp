/*
 * Exercises a sector cache that answers small reads by loading the whole chunk around them through
 * a reader callback. A true result means the bytes were delivered; false means the caller has to
 * read the exact sectors itself, whether the request was unsuitable, the chunk failed or the cache
 * has paused. The tests run it over an in-memory source that logs each request, so they can check
 * both the bytes returned and how often, and where, the source was really read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/Readaroundutil.h"

using namespace d2;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kChunkSectors = 8;  // 4 KiB chunks
constexpr uint32_t kSmallSectors = 2;

// A source of `sectors` sectors whose bytes name their place; it counts its
// reads and fails any read touching a bad sector.
struct Source {
  // 13 * i alone repeats every 256 bytes, so all sectors would look alike. Adding the sector
  // number makes sector 0 start with 0 and sector 1 with 1, and data from a wrong sector is
  // noticed.
  explicit Source(uint64_t sectors) : bytes(size_t(sectors) * kSector) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 9));
  }
  // The reader holds a pointer to this source, so the source must outlive it and stay where it is.
  SectorReader Reader() {
    return [this](uint8_t* out, uint64_t lba, uint32_t count) {
      // Logged before the checks, so failed reads are counted as well.
      reads.push_back({lba, count});
      for (uint64_t s = lba; s < lba + count; ++s)
        if (bad.count(s) != 0) return kErrorIoDevice;
      // A read past the end fails as a whole instead of being cut short.
      if ((lba + count) * kSector > bytes.size()) return kErrorEmptyRequest;
      std::memcpy(out, bytes.data() + lba * kSector, size_t(count) * kSector);
      return kOk;
    };
  }
  bool Same(const std::vector<uint8_t>& got, uint64_t lba) const {
    return std::memcmp(got.data(), bytes.data() + lba * kSector, got.size()) == 0;
  }
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  std::set<uint64_t> bad;
};

clReadAround Cache(size_t chunks) { return clReadAround(kChunkSectors * kSector, chunks, kSmallSectors * kSector); }

}  // namespace

// Sector 17 belongs to chunk 17 / 8 = 2, which starts at sector 16. The first request loads all
// eight sectors, and the other three, including the repeat, cost no further read.
TEST(ReadAround, ServesSmallReadsFromTheChunkItLoadedOnce) {
  Source source(64);
  clReadAround cache = Cache(4);
  const SectorReader read = source.Reader();
  // Sectors 17, 20 and 22-23 all lie in chunk 2 (sectors 16-23).
  for (const auto& [lba, count] : std::vector<std::pair<uint64_t, uint32_t>>{{17, 1}, {20, 1}, {22, 2}, {17, 1}}) {
    SCOPED_TRACE(lba);
    std::vector<uint8_t> got(size_t(count) * kSector);
    ASSERT_TRUE(cache.Read(read, got.data(), lba, count, kSector, 64));
    EXPECT_TRUE(source.Same(got, lba));
  }
  ASSERT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(source.reads[0], (std::pair<uint64_t, uint32_t>{16, kChunkSectors}));
  EXPECT_EQ(cache.ChunkReads(), 1u);
  EXPECT_TRUE(cache.Holds(16, 8));
  EXPECT_FALSE(cache.Holds(15, 2));
  EXPECT_FALSE(cache.Holds(24, 1));
}

// The source has 80 sectors but the limit is 64, so the last two cases are turned down by the
// limit and not by the source. None of the refusals may touch the source.
TEST(ReadAround, LeavesToTheCallerWhatItDoesNotServe) {
  struct Case {
    const char* what;
    uint64_t lba;
    uint32_t count;
    uint64_t limit;
  };
  const Case cases[] = {
      {"larger than a small read", 16, kSmallSectors + 1, 64},
      {"across a chunk edge", 15, 2, 64},
      {"empty", 16, 0, 64},
      {"past the source's end", 64, 1, 64},
      {"running past the end", 63, 2, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source(80);
    clReadAround cache = Cache(4);
    // One sector more than asked for, so the empty request still gets a real buffer.
    std::vector<uint8_t> got(size_t(c.count + 1) * kSector);
    EXPECT_FALSE(cache.Read(source.Reader(), got.data(), c.lba, c.count, kSector, c.limit));
    EXPECT_TRUE(source.reads.empty());
  }
}

// Chunk 2 would cover sectors 16 to 23, but the source ends at 20. The load is cut to four
// sectors, because a full one would fail and sector 18 could not be served.
TEST(ReadAround, LastChunkIsReadOnlyUpToTheSourcesEnd) {
  Source source(20);
  clReadAround cache = Cache(4);
  std::vector<uint8_t> got(kSector);
  ASSERT_TRUE(cache.Read(source.Reader(), got.data(), 18, 1, kSector, 20));
  EXPECT_TRUE(source.Same(got, 18));
  ASSERT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(source.reads[0], (std::pair<uint64_t, uint32_t>{16, 4}));
  EXPECT_TRUE(cache.Holds(16, 4));
  EXPECT_FALSE(cache.Holds(16, 5));
}

// Sector 17 is readable, but the chunk load fails on sector 21. Returning false lets the caller
// still get 17 by an exact read, and remembering the failure spares a second try for 18.
TEST(ReadAround, FailedChunkIsLeftToExactReadsAndNotAskedAgain) {
  Source source(64);
  source.bad.insert(21);
  clReadAround cache = Cache(4);
  std::vector<uint8_t> got(kSector);
  EXPECT_FALSE(cache.Read(source.Reader(), got.data(), 17, 1, kSector, 64));
  EXPECT_FALSE(cache.Read(source.Reader(), got.data(), 18, 1, kSector, 64));
  EXPECT_EQ(source.reads.size(), 1u) << "a failing chunk is read once";
  EXPECT_FALSE(cache.Holds(17, 1));
  // Other chunks still go through the cache.
  EXPECT_TRUE(cache.Read(source.Reader(), got.data(), 25, 1, kSector, 64));
  EXPECT_TRUE(source.Same(got, 25));
}

TEST(ReadAround, EvictsTheLeastRecentlyUsedChunk) {
  Source source(64);
  clReadAround cache = Cache(2);
  const SectorReader read = source.Reader();
  std::vector<uint8_t> got(kSector);
  for (uint64_t lba : {0, 8, 1, 16}) ASSERT_TRUE(cache.Read(read, got.data(), lba, 1, kSector, 64));
  // Chunk 0 was used after chunk 1, so chunk 1 made room for chunk 2.
  EXPECT_TRUE(cache.Holds(0, 8));
  EXPECT_FALSE(cache.Holds(8, 1));
  EXPECT_TRUE(cache.Holds(16, 8));
  EXPECT_EQ(cache.ChunkReads(), 3u);
  // Chunk 1 was evicted, so this read has to load it again as the fourth chunk read.
  ASSERT_TRUE(cache.Read(read, got.data(), 9, 1, kSector, 64));
  EXPECT_TRUE(source.Same(got, 9));
  EXPECT_EQ(cache.ChunkReads(), 4u);
}

TEST(ReadAround, PausesWhenChunksServeOnlyTheReadThatLoadedThem) {
  // Each chunk serves only the read that loaded it: reading around costs
  // more than it saves.
  const uint64_t chunks = clReadAround::kJudgedEvictions + 2 + 8;
  Source source(chunks * kChunkSectors);
  clReadAround cache = Cache(2);
  const SectorReader read = source.Reader();
  std::vector<uint8_t> got(kSector);
  uint64_t chunk = 0;
  for (; chunk < clReadAround::kJudgedEvictions + 2; ++chunk)
    ASSERT_TRUE(cache.Read(read, got.data(), chunk * kChunkSectors, 1, kSector, source.bytes.size() / kSector));
  EXPECT_TRUE(cache.Paused());
  const size_t before = source.reads.size();
  // The request is small and within the source, so only the pause can turn it down.
  EXPECT_FALSE(cache.Read(read, got.data(), chunk * kChunkSectors, 1, kSector, source.bytes.size() / kSector));
  EXPECT_EQ(source.reads.size(), before) << "a paused cache reads nothing";

  // Chunks that serve a few reads each keep it reading around.
  Source dense(chunks * kChunkSectors);
  clReadAround busy = Cache(2);
  const SectorReader denseRead = dense.Reader();
  // Two reads per chunk mean one hit after each load, which is enough to prevent the pause over
  // the same number of evictions.
  for (uint64_t c = 0; c < clReadAround::kJudgedEvictions + 2; ++c)
    for (uint64_t s = 0; s < 2; ++s)
      ASSERT_TRUE(busy.Read(denseRead, got.data(), c * kChunkSectors + s, 1, kSector, dense.bytes.size() / kSector));
  EXPECT_FALSE(busy.Paused());
  EXPECT_EQ(busy.ChunkReads(), clReadAround::kJudgedEvictions + 2);
}
