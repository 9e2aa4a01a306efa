// Target writes handed to a writer thread, so that the next source read
// overlaps the previous write. One queue and one writer keep the order; a
// failed write stops every later one and is answered by the next call.
// Writes that continue each other are joined while they wait: the last two
// pieces are held back until others come, they are full, or a Drain asks.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

class clWriteBehind {
 public:
  using Sink = std::function<ErrorCode(const void* buffer, uint64_t lba, uint32_t count)>;

  // `sink` does the real write on the writer thread; at most `limitBytes`
  // wait in the queue (a larger single write is still taken).
  clWriteBehind(Sink sink, uint32_t sectorSize, uint64_t limitBytes);
  ~clWriteBehind();  // drains the queue
  clWriteBehind(const clWriteBehind&) = delete;
  clWriteBehind& operator=(const clWriteBehind&) = delete;

  // Copies the sectors and returns; the error of an earlier failed write,
  // if any, and then nothing is queued.
  ErrorCode Post(const void* buffer, uint64_t lba, uint32_t count);
  // Post without the copy: the queue keeps `data` (at least `count`
  // sectors). Best with a buffer from TakeBuffer, which reuses the buffers
  // of written pieces.
  ErrorCode PostOwned(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count);
  std::vector<uint8_t> TakeBuffer(size_t bytes);
  // Waits until every queued write is done; the first failure or kOk.
  ErrorCode Drain();

  // Waiting writes that continue each other are joined up to this size.
  static constexpr uint64_t kJoinBytes = 4u << 20;
  // How many of the last waiting writes a new one may join.
  static constexpr size_t kJoinStreams = 2;
  // A buffer handed over larger than this is queued as its own piece.
  static constexpr uint64_t kJoinCopyBytes = 256u << 10;

 private:
  struct Piece {
    uint64_t lba = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
  };
  void Run();
  ErrorCode Enqueue(const void* buffer, std::vector<uint8_t>* owned, uint64_t lba, uint32_t count);
  void KeepSpare(std::vector<uint8_t>&& buffer);  // under lock_
  bool CanTake() const;  // under lock_
  ErrorCode Posted(std::unique_lock<std::mutex>& hold);

  Sink sink_;
  uint32_t sectorSize_;
  uint64_t limitBytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // buffers of written pieces, for reuse
  uint64_t spareBytes_ = 0;
  uint64_t queuedBytes_ = 0;
  bool busy_ = false;  // the writer holds a piece outside the queue
  bool stop_ = false;
  int draining_ = 0;  // callers waiting in Drain
  int waiting_ = 0;   // callers of Post waiting for room
  ErrorCode failed_ = kOk;
  std::thread writer_;
};

}  // namespace d2
