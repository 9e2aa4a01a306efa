// Target writes queued to the writer thread: they must land whole, in
// order, never after a failed one, and every other target operation must
// wait for them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clonediskutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "Memorydisk.h"
#include "Testsupport.h"

namespace {

using d2::ErrorCode;

// Error lines as the log would get them.
class RecordingInterface : public d2::clCloneInterface {
 public:
  bool error8(const char* text) override {
    std::lock_guard<std::mutex> hold(lock);
    errors.push_back(text);
    return true;
  }
  bool Logged(const std::string& start) {
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& e : errors)
      if (e.rfind(start, 0) == 0) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> errors;
};

// A disk slow enough that writes pile up in the queue; the write number
// `failAt` (counted from 0) fails.
class SlowDisk : public d2test::MemoryDisk {
 public:
  explicit SlowDisk(uint64_t sectors) : MemoryDisk(sectors) {}
  bool AllowsWriteBehind() const override { return allowed; }
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const size_t n = writes.size();
    writes.push_back({lba, count});
    if (n == failAt) return d2::kErrorIoDevice;
    return MemoryDisk::WriteSectors(buffer, lba, count);
  }
  ErrorCode WriteMbrLayout(const uint8_t*, uint32_t) override {
    ++layoutCalls;
    return d2::kOk;
  }
  ErrorCode EndWrite(bool success) override {
    ended.push_back(success);
    return d2::kOk;
  }
  struct Write {
    uint64_t lba;
    uint32_t count;
  };
  bool allowed = true;
  size_t failAt = SIZE_MAX;
  std::vector<Write> writes;
  std::vector<bool> ended;
  int layoutCalls = 0;
};

struct Piece {
  uint64_t lba;
  uint32_t count;
};

// Pieces of 1 to 2048 sectors laid one after another, as a packed copy
// writes them, or `gap` sectors apart, so that none is joined to another.
std::vector<Piece> Pieces(size_t n, uint32_t seed, uint32_t gap = 0) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(1, 2048);
  std::vector<Piece> out;
  uint64_t lba = 1;  // sector 0 carries the disk's signature
  for (size_t i = 0; i < n; ++i) {
    out.push_back({lba, size(random)});
    lba += out.back().count + gap;
  }
  return out;
}

constexpr uint64_t kSectors = 200 * 2048;

TEST(WriteBehind, WritesLandWholeAndInOrderAndReadsWaitForThem) {
  d2test::ScopedCloneInterface clone;
  auto* disk = new SlowDisk(kSectors);
  std::unique_ptr<d2::clCloneTargetDisk> target(d2::clCloneTargetDisk::Create({disk}, 0));
  ASSERT_NE(target, nullptr);
  const std::vector<Piece> pieces = Pieces(150, 7);
  std::vector<uint8_t> expected(size_t(kSectors) * 512, 0);
  // One caller buffer, overwritten as soon as each call returns: the queue
  // must have taken its own copy.
  std::vector<uint8_t> buffer(2048 * 512);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    for (size_t b = 0; b < size_t(p.count) * 512; ++b) buffer[b] = uint8_t(i * 31 + b % 251);
    std::memcpy(expected.data() + p.lba * 512, buffer.data(), size_t(p.count) * 512);
    ASSERT_EQ(target->WriteSectors(buffer.data(), p.lba, p.count), d2::kOk);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
  }
  std::vector<uint8_t> back(512);
  const Piece& last = pieces.back();
  ASSERT_EQ(target->ReadSectors(back.data(), last.lba + last.count - 1, 1), d2::kOk);
  EXPECT_EQ(0, std::memcmp(back.data(), expected.data() + (last.lba + last.count - 1) * 512, 512));
  // Writes may have been joined, but only whole pieces, front to back.
  size_t next = 0;
  for (const SlowDisk::Write& w : disk->writes) {
    ASSERT_LT(next, pieces.size());
    EXPECT_EQ(w.lba, pieces[next].lba) << next;
    uint64_t end = w.lba;
    while (next < pieces.size() && end < w.lba + w.count) end += pieces[next++].count;
    EXPECT_EQ(end, w.lba + w.count) << "a write that ends inside a piece";
  }
  EXPECT_EQ(next, pieces.size());
  EXPECT_TRUE(disk->bytes == expected);
  EXPECT_EQ(target->EndWrite(true), d2::kOk);
  EXPECT_EQ(disk->ended, std::vector<bool>{true});
  EXPECT_FALSE(d2::IsAborted());
}

TEST(WriteBehind, AFailedWriteStopsEveryLaterOneAndIsAnsweredOnTheNextCall) {
  const std::vector<Piece> pieces = Pieces(60, 11, 1);
  for (const size_t failAt : {size_t(0), size_t(1), size_t(30), size_t(59)}) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
    auto* recorder = new RecordingInterface();
    d2::SetCloneInterface(recorder);
    auto* disk = new SlowDisk(kSectors);
    disk->failAt = failAt;
    std::unique_ptr<d2::clCloneTargetDisk> target(d2::clCloneTargetDisk::Create({disk}, 0));
    ASSERT_NE(target, nullptr);
    std::vector<uint8_t> buffer(2048 * 512, 0x5A);
    ErrorCode first = d2::kOk;
    size_t accepted = 0;
    for (const Piece& p : pieces) {
      first = target->WriteSectors(buffer.data(), p.lba, p.count);
      if (first != d2::kOk) break;
      ++accepted;
    }
    // Writes taken before the failure was known are dropped, not made.
    EXPECT_GT(accepted, failAt);
    const uint8_t table[16] = {};
    EXPECT_EQ(target->WriteMbrLayout(table, 1), d2::kErrorIoDevice);
    EXPECT_EQ(target->ClearSectors(0, 8), d2::kErrorIoDevice);
    EXPECT_EQ(disk->layoutCalls, 0);
    EXPECT_EQ(disk->writes.size(), failAt + 1);
    EXPECT_TRUE(d2::IsAborted());
    const SlowDisk::Write& bad = disk->writes[failAt];
    EXPECT_TRUE(recorder->Logged("Target Disk [0] Write fail, LBA=[" + std::to_string(bad.lba) + "], Count=[" +
                                 std::to_string(bad.count) + "]"));
    target->EndWrite(true);
    EXPECT_EQ(disk->ended, std::vector<bool>{false});
    target.reset();
    d2::DestroyCloneInterface();
  }
}

// Held at its first write until released, so the next ones wait in the queue.
class GatedDisk : public SlowDisk {
 public:
  using SlowDisk::SlowDisk;
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override {
    {
      std::unique_lock<std::mutex> hold(lock);
      opened.wait(hold, [&] { return open; });
    }
    return SlowDisk::WriteSectors(buffer, lba, count);
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    opened.notify_all();
  }
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
};

// The target over a test disk, and the bytes the disk must end up holding.
struct Writes {
  explicit Writes(SlowDisk* disk) : target(d2::clCloneTargetDisk::Create({disk}, 0)), expected(size_t(kSectors) * 512) {}
  void Post(uint64_t lba, uint32_t count, uint8_t fill) {
    std::vector<uint8_t> buffer(size_t(count) * 512, fill);
    std::memcpy(expected.data() + lba * 512, buffer.data(), buffer.size());
    ASSERT_EQ(target->WriteSectors(buffer.data(), lba, count), d2::kOk);
  }
  std::unique_ptr<d2::clCloneTargetDisk> target;
  std::vector<uint8_t> expected;
};

TEST(WriteBehind, WaitingWritesThatContinueEachOtherBecomeOne) {
  d2test::ScopedCloneInterface clone;
  auto* disk = new GatedDisk(kSectors);
  Writes w(disk);
  ASSERT_NE(w.target, nullptr);
  // 40 small files back to back, a gap, 10 more: the gap is never bridged.
  for (int i = 0; i < 40; ++i) w.Post(100 + 64 * uint64_t(i), 64, uint8_t(i + 1));
  for (int i = 0; i < 10; ++i) w.Post(10000 + 64 * uint64_t(i), 64, uint8_t(i + 101));
  // More than the join limit back to back: split where the limit says.
  const uint64_t far = 20000;
  const uint64_t perJoin = d2::clWriteBehind::kJoinBytes / 512 / 64;
  for (uint64_t i = 0; i < perJoin + 3; ++i) w.Post(far + 64 * i, 64, uint8_t(i * 7));
  disk->Open();
  ASSERT_EQ(w.target->EndWrite(true), d2::kOk);
  EXPECT_TRUE(disk->bytes == w.expected);
  // The last pieces wait until others come, so each run is one write.
  const auto& made = disk->writes;
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made[0].lba, 100u);
  EXPECT_EQ(made[0].count, 40u * 64);
  EXPECT_EQ(made[1].lba, 10000u);
  EXPECT_EQ(made[1].count, 640u);
  EXPECT_EQ(made[2].lba, far);
  EXPECT_EQ(uint64_t(made[2].count) * 512, d2::clWriteBehind::kJoinBytes);
  EXPECT_EQ(made[3].lba, far + uint64_t(made[2].count));
  EXPECT_EQ(made[3].count, 3u * 64);
}

TEST(WriteBehind, TwoInterleavedRunsJoinButOverlapsKeepTheirOrder) {
  d2test::ScopedCloneInterface clone;
  auto* disk = new SlowDisk(kSectors);
  Writes w(disk);
  ASSERT_NE(w.target, nullptr);
  // File records and file data in turn, as records written one by one go.
  for (int i = 0; i < 100; ++i) {
    w.Post(1000 + 2 * uint64_t(i), 2, uint8_t(i));
    w.Post(50000 + 8 * uint64_t(i), 8, uint8_t(i + 100));
  }
  // Clearing waits for the queue; the disk clears by writing.
  ASSERT_EQ(w.target->ClearSectors(0, 1), d2::kOk);
  ASSERT_EQ(disk->writes.size(), 3u);
  EXPECT_EQ(disk->writes[2].lba, 0u);
  EXPECT_EQ(disk->writes[0].lba, 1000u);
  EXPECT_EQ(disk->writes[0].count, 200u);
  EXPECT_EQ(disk->writes[1].lba, 50000u);
  EXPECT_EQ(disk->writes[1].count, 800u);
  // A write that continues the first run but overlaps the second must land
  // after the second, or older bytes would win.
  w.Post(3000, 10, 1);
  w.Post(3100, 10, 2);
  w.Post(3010, 95, 3);
  ASSERT_EQ(w.target->EndWrite(true), d2::kOk);
  EXPECT_TRUE(disk->bytes == w.expected);
  EXPECT_EQ(disk->writes.size(), 6u) << "three pieces, none joined";
}

TEST(WriteBehind, HandedOverBuffersLandAsPostedAndLargeOnesStayWhole) {
  d2test::ScopedCloneInterface clone;
  auto* disk = new SlowDisk(kSectors);
  Writes w(disk);
  ASSERT_NE(w.target, nullptr);
  auto& target = w.target;
  uint64_t lba = 100;
  // Small, large, small, small, large: back to back, handed over or copied.
  const std::vector<std::pair<uint32_t, bool>> writes = {{8, true}, {2048, true}, {8, false}, {16, true}, {2048, true}};
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto [count, handed] = writes[i];
    std::vector<uint8_t> data = target->TakeWriteBuffer(size_t(count) * 512);
    ASSERT_EQ(data.size(), size_t(count) * 512);
    std::fill(data.begin(), data.end(), uint8_t(i + 1));
    std::memcpy(w.expected.data() + lba * 512, data.data(), data.size());
    ASSERT_EQ(handed ? target->WriteSectorsFrom(std::move(data), lba, count) : target->WriteSectors(data.data(), lba, count),
              d2::kOk);
    lba += count;
  }
  ASSERT_EQ(target->EndWrite(true), d2::kOk);
  EXPECT_TRUE(disk->bytes == w.expected);
  // A large handed-over buffer is queued as it is; the small writes after
  // it join it.
  ASSERT_EQ(disk->writes.size(), 3u);
  EXPECT_EQ(disk->writes[0].count, 8u);
  EXPECT_EQ(disk->writes[1].count, 2048u + 8 + 16);
  EXPECT_EQ(disk->writes[2].count, 2048u);
}

TEST(WriteBehind, DisksThatDoNotAllowItAreWrittenAtOnce) {
  d2test::ScopedCloneInterface clone;
  auto* disk = new SlowDisk(kSectors);
  disk->allowed = false;
  disk->failAt = 2;
  std::unique_ptr<d2::clCloneTargetDisk> target(d2::clCloneTargetDisk::Create({disk}, 0));
  std::vector<uint8_t> buffer(512, 1);
  EXPECT_EQ(target->WriteSectors(buffer.data(), 1, 1), d2::kOk);
  EXPECT_EQ(disk->writes.size(), 1u);
  EXPECT_EQ(target->WriteSectors(buffer.data(), 2, 1), d2::kOk);
  EXPECT_EQ(target->WriteSectors(buffer.data(), 3, 1), d2::kErrorIoDevice);
  EXPECT_EQ(disk->writes.size(), 3u);
}

}  // namespace
