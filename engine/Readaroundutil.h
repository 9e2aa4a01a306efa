// Reading around small reads. A folder tree's small files cost one source
// request each, and a file system may lay consecutive files far apart while
// the files next to each other on the disk come up a few hundred files
// later in the walk. A small read that misses here loads the aligned chunk
// that holds it, and later reads inside that chunk are served from memory.
// When the chunks loaded serve hardly more than the read that loaded them
// (small files spread thin between large ones), reading around pauses for
// a while and reads go straight to the source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Layoututil.h"

namespace d2 {

// Reads of at most this many bytes are read around.
constexpr uint32_t kReadAroundSmallBytes = 32u << 10;
constexpr uint32_t kReadAroundChunkBytes = 64u << 10;
constexpr size_t kReadAroundChunks = 1024;  // 64 MiB

class clReadAround {
 public:
  // Chunks of `chunkBytes`, at most `chunks` held; reads of up to
  // `smallBytes` are served. Sizes in sectors follow the first read's
  // sector size.
  clReadAround(uint32_t chunkBytes, size_t chunks, uint32_t smallBytes);

  // Sectors [lba, lba + count) into `buffer`, from a held chunk or from the
  // chunk `read` loads now; `limit` is the source's sector count. False when
  // the caller must read itself: a large read, one across a chunk edge, a
  // pause, or a chunk read that failed (the caller's exact read then meets
  // the error, or reads around a bad sector elsewhere in the chunk).
  bool Read(const SectorReader& read, uint8_t* buffer, uint64_t lba, uint32_t count, uint32_t sectorSize,
            uint64_t limit);
  // Whether every sector of the range is held (a hint for it is wasted).
  bool Holds(uint64_t lba, uint64_t count) const;
  void Clear();

  // For tests.
  uint64_t ChunkReads() const { return chunkReads_; }
  bool Paused() const { return pauseLeft_ > 0; }

  // A window of this many evictions decides on a pause.
  static constexpr uint32_t kJudgedEvictions = 64;
  // Fewer than one and a half reads served per chunk evicted: pause for
  // this many small reads. Counting reads, not sectors used, keeps chunks
  // that were loaded late (half their neighbours already read directly)
  // from looking wasted.
  static constexpr uint32_t kPauseReads = 4096;

 private:
  struct Slot {
    uint64_t chunk = ~uint64_t(0);  // chunk number held, or none
    uint32_t sectors = 0;           // loaded (the last chunk may be short)
    uint32_t reads = 0;             // reads served, the loading one included
    uint64_t stamp = 0;             // last use, for eviction
    std::vector<uint8_t> data;
  };
  Slot* Find(uint64_t chunk);
  Slot* Evict();

  uint32_t chunkBytes_;
  uint32_t smallBytes_;
  uint32_t sectorSize_ = 0;
  uint32_t chunkSectors_ = 0;
  uint32_t smallSectors_ = 0;
  std::vector<Slot> slots_;
  std::unordered_map<uint64_t, size_t> index_;  // chunk → slot
  // Chunks whose read failed: a failing disk is not asked for them again.
  std::unordered_set<uint64_t> failed_;
  uint64_t tick_ = 0;
  uint64_t chunkReads_ = 0;
  uint32_t evictions_ = 0;
  uint64_t judgedReads_ = 0;
  uint32_t pauseLeft_ = 0;
};

}  // namespace d2
