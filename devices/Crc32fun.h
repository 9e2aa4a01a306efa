// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF), the checksum of GPT headers and partition arrays.
#pragma once
#include <cstddef>
#include <cstdint>

namespace d2 {

uint32_t Crc32(const void* data, size_t size);

// Continues a CRC over more bytes: start with 0 (the CRC of nothing) and
// pass each result on, so that Crc32Update(Crc32(a), b) == Crc32(a + b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace d2
