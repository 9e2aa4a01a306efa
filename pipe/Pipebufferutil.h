// The bytes one pipe end has received and not yet handed on: grown before
// each read by what is waiting, shrunk from the front by what a handler used.
#pragma once
#include <cstdint>

#include "engine/Errorcodes.h"

namespace d2 {

class clPipeBuffer {
 public:
  clPipeBuffer() = default;
  clPipeBuffer(const clPipeBuffer&) = delete;
  clPipeBuffer& operator=(const clPipeBuffer&) = delete;
  ~clPipeBuffer();

  // The first block; kErrorBufferTooSmall when it cannot be allocated.
  ErrorCode Allocate(uint32_t capacity);
  // Room for `more` bytes after those held, the held ones kept;
  // kErrorOutOfMemory when the block cannot grow.
  ErrorCode MakeRoom(uint32_t more);
  // After a read of `count` bytes into Free().
  void Added(uint32_t count) { held_ += count; }
  // The handler used `count` bytes from the front; the rest moves down.
  void Consume(uint32_t count);

  uint8_t* Free() { return data_ != nullptr ? data_ + held_ : nullptr; }
  const uint8_t* Data() const { return data_; }
  uint32_t Held() const { return held_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t held_ = 0;
};

}  // namespace d2
