/*
 * Keeps received bytes in one heap block whose first held_ bytes are in use and whose rest, up to
 * capacity_, is free. MakeRoom may replace the block, so pointers from Data() or Free() must be
 * fetched again after it.
 */
#include "pipe/Pipebufferutil.h"

#include <cstring>
#include <new>

namespace d2 {

clPipeBuffer::~clPipeBuffer() { delete[] data_; }

ErrorCode clPipeBuffer::Allocate(uint32_t capacity) {
  if (capacity == 0) return kOk;
  uint8_t* block = new (std::nothrow) uint8_t[capacity];
  if (block == nullptr) return kErrorBufferTooSmall;
  if (held_ != 0) std::memcpy(block, data_, held_);
  delete[] data_;
  data_ = block;
  capacity_ = capacity;
  return kOk;
}

ErrorCode clPipeBuffer::MakeRoom(uint32_t more) {
  if (more <= capacity_ - held_) return kOk;
  // Keeps held_ + more from wrapping when it becomes the new capacity_.
  if (more > UINT32_MAX - held_) return kErrorOutOfMemory;
  uint8_t* block = new (std::nothrow) uint8_t[size_t(held_) + more];
  if (block == nullptr) return kErrorOutOfMemory;
  if (held_ != 0) std::memcpy(block, data_, held_);
  delete[] data_;
  data_ = block;
  capacity_ = held_ + more;
  return kOk;
}

void clPipeBuffer::Consume(uint32_t count) {
  if (count >= held_) {
    held_ = 0;
    return;
  }
  // Source and target can overlap, hence memmove: with 10 held and 4 used, bytes 4 to 9 move to 0
  // to 5.
  std::memmove(data_, data_ + count, held_ - count);
  held_ -= count;
}

}  // namespace d2
