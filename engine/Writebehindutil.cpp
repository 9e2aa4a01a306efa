#include "engine/Writebehindutil.h"

#include <cstring>
#include <new>
#include <utility>

namespace d2 {

clWriteBehind::clWriteBehind(Sink sink, uint32_t sectorSize, uint64_t limitBytes)
    : sink_(std::move(sink)), sectorSize_(sectorSize), limitBytes_(limitBytes) {
  writer_ = std::thread([this] { Run(); });
}

clWriteBehind::~clWriteBehind() {
  Drain();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

ErrorCode clWriteBehind::Post(const void* buffer, uint64_t lba, uint32_t count) {
  const uint64_t bytes = uint64_t(count) * sectorSize_;
  std::unique_lock<std::mutex> hold(lock_);
  const auto room = [&] { return failed_ != kOk || queuedBytes_ == 0 || queuedBytes_ + bytes <= limitBytes_; };
  if (!room()) {
    ++waiting_;
    changed_.notify_all();  // a piece held back for joining must go now
    changed_.wait(hold, room);
    --waiting_;
  }
  if (failed_ != kOk) return failed_;
  // A write that continues the last waiting one joins it: the packed target
  // is written front to back, so small files become one large write.
  if (!queue_.empty()) {
    Piece& last = queue_.back();
    const uint64_t lastBytes = uint64_t(last.count) * sectorSize_;
    if (last.lba + last.count == lba && lastBytes + bytes <= kJoinBytes) {
      try {
        last.data.resize(size_t(lastBytes + bytes));
      } catch (const std::bad_alloc&) {
        return kErrorOutOfMemory;
      }
      std::memcpy(last.data.data() + lastBytes, buffer, size_t(bytes));
      last.count += count;
      queuedBytes_ += bytes;
      hold.unlock();
      changed_.notify_all();
      return kOk;
    }
  }
  Piece piece;
  piece.lba = lba;
  piece.count = count;
  try {
    if (!spare_.empty()) {
      piece.data = std::move(spare_.back());
      spare_.pop_back();
    }
    piece.data.resize(size_t(bytes));
    queue_.push_back(std::move(piece));
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  std::memcpy(queue_.back().data.data(), buffer, size_t(bytes));
  queuedBytes_ += bytes;
  hold.unlock();
  changed_.notify_all();
  return kOk;
}

ErrorCode clWriteBehind::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  ++draining_;
  changed_.notify_all();
  changed_.wait(hold, [&] { return queue_.empty() && !busy_; });
  --draining_;
  return failed_;
}

bool clWriteBehind::CanTake() const {
  if (queue_.empty()) return false;
  // The last waiting piece stays while it can still grow, unless somebody
  // waits for the queue.
  return queue_.size() > 1 || stop_ || draining_ > 0 || waiting_ > 0 ||
         uint64_t(queue_.front().count) * sectorSize_ >= kJoinBytes;
}

void clWriteBehind::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return CanTake() || (stop_ && queue_.empty()); });
    if (queue_.empty()) return;  // stopping, nothing left
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // After a failure nothing more reaches the disk.
    if (failed_ == kOk) {
      hold.unlock();
      const ErrorCode error = sink_(piece.data.data(), piece.lba, piece.count);
      hold.lock();
      if (error != kOk && failed_ == kOk) failed_ = error;
    }
    queuedBytes_ -= uint64_t(piece.count) * sectorSize_;
    if (spare_.size() < 4) spare_.push_back(std::move(piece.data));
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace d2
