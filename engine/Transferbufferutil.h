// The shared transfer buffer of the clone engines: one page-aligned block,
// kept between uses and replaced by a larger one when more is asked for.
// Used by the clone worker thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace d2 {

// A buffer of at least `bytes` bytes, or null after logging
// "Allocate buffer [%i] bytes fail".
uint8_t* TransferBuffer(size_t bytes);
// Like TransferBuffer, but silent: the caller logs its own failure line.
uint8_t* TransferBufferQuiet(size_t bytes);
void FreeTransferBuffer();

// Page-aligned blocks for large transfers.
uint8_t* PageAlloc(size_t bytes);
void PageFree(uint8_t* block);

}  // namespace d2
