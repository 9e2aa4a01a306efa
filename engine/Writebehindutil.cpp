#include "engine/Writebehindutil.h"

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
  return Enqueue(buffer, nullptr, lba, count);
}

ErrorCode clWriteBehind::PostOwned(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
  if (data.size() < uint64_t(count) * sectorSize_) return kErrorEmptyRequest;
  return Enqueue(data.data(), &data, lba, count);
}

std::vector<uint8_t> clWriteBehind::TakeBuffer(size_t bytes) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
      spareBytes_ -= buffer.capacity();
    }
  }
  buffer.resize(bytes);
  return buffer;
}

void clWriteBehind::KeepSpare(std::vector<uint8_t>&& buffer) {
  // Enough to keep the queue turning without the allocator; no more.
  if (buffer.capacity() == 0 || spareBytes_ + buffer.capacity() > limitBytes_) return;
  spareBytes_ += buffer.capacity();
  spare_.push_back(std::move(buffer));
}

ErrorCode clWriteBehind::Enqueue(const void* buffer, std::vector<uint8_t>* owned, uint64_t lba, uint32_t count) {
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
  // A write that continues a waiting one joins it: the packed target is
  // written front to back, so small files become one large write, and so do
  // file records going to the MFT between them. Joining the one before the
  // last moves the write ahead of the last, so only when they do not overlap.
  // A large buffer handed over is queued as it is rather than copied.
  const size_t n = owned != nullptr && bytes > kJoinCopyBytes ? 0 : queue_.size();
  for (size_t back = 0; back < kJoinStreams && back < n; ++back) {
    Piece& into = queue_[n - 1 - back];
    const uint64_t intoBytes = uint64_t(into.count) * sectorSize_;
    if (into.lba + into.count != lba || intoBytes + bytes > kJoinBytes) continue;
    bool overlaps = false;
    for (size_t later = n - back; later < n; ++later)
      overlaps = overlaps || (queue_[later].lba < lba + count && lba < queue_[later].lba + queue_[later].count);
    if (overlaps) break;
    // Appended without zeroing first; the piece's data ends at its count.
    const auto* from = static_cast<const uint8_t*>(buffer);
    try {
      into.data.resize(size_t(intoBytes));
      into.data.insert(into.data.end(), from, from + bytes);
    } catch (const std::bad_alloc&) {
      return kErrorOutOfMemory;
    }
    into.count += count;
    queuedBytes_ += bytes;
    if (owned != nullptr) KeepSpare(std::move(*owned));
    return Posted(hold);
  }
  Piece piece;
  piece.lba = lba;
  piece.count = count;
  try {
    if (owned != nullptr) {
      piece.data = std::move(*owned);
    } else {
      if (!spare_.empty()) {
        piece.data = std::move(spare_.back());
        spare_.pop_back();
        spareBytes_ -= piece.data.capacity();
      }
      const auto* from = static_cast<const uint8_t*>(buffer);
      piece.data.assign(from, from + bytes);
    }
    queue_.push_back(std::move(piece));
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  queuedBytes_ += bytes;
  return Posted(hold);
}

ErrorCode clWriteBehind::Posted(std::unique_lock<std::mutex>& hold) {
  // The writer is woken only when it has something to take.
  const bool wake = CanTake();
  hold.unlock();
  if (wake) changed_.notify_all();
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
  // The last waiting pieces stay while they can still grow, unless
  // somebody waits for the queue.
  return queue_.size() > kJoinStreams || stop_ || draining_ > 0 || waiting_ > 0 ||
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
    KeepSpare(std::move(piece.data));
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace d2
