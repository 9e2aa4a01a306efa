/*
 * Keeps one page-aligned block in file-level state and returns the same pointer until a larger
 * size is asked for; nothing locks that state, so callers must stay on one thread.
 */
#include "engine/Transferbufferutil.h"

#include <new>

#include "windows/Messageutil.h"

namespace d2 {

namespace {
constexpr std::align_val_t kPage{4096};
uint8_t* g_buffer = nullptr;
size_t g_size = 0;
}  // namespace

uint8_t* PageAlloc(size_t bytes) {
  return static_cast<uint8_t*>(::operator new(bytes == 0 ? 1 : bytes, kPage, std::nothrow));
}

void PageFree(uint8_t* block) {
  if (block != nullptr) ::operator delete(block, kPage);
}

uint8_t* TransferBufferQuiet(size_t bytes) {
  if (g_buffer != nullptr && g_size >= bytes) return g_buffer;
  // The old block is freed before the new allocation, so its contents are lost and earlier
  // pointers dangle, even when the allocation then fails.
  FreeTransferBuffer();
  g_buffer = PageAlloc(bytes);
  if (g_buffer != nullptr) g_size = bytes;
  return g_buffer;
}

uint8_t* TransferBuffer(size_t bytes) {
  uint8_t* buffer = TransferBufferQuiet(bytes);
  if (buffer == nullptr) error("Allocate buffer [%i] bytes fail", int(bytes));
  return buffer;
}

void FreeTransferBuffer() {
  PageFree(g_buffer);
  g_buffer = nullptr;
  g_size = 0;
}

}  // namespace d2
