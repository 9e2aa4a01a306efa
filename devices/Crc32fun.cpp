/*
 * Computes CRC-32 one byte at a time with a table built at compile time.
 */
#include "devices/Crc32fun.h"

#include <array>

namespace d2 {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of the previous call, so the sum continues where it stopped; a crc
  // of 0 becomes the initial value 0xFFFFFFFF.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Crc32(const void* data, size_t size) { return Crc32Update(0, data, size); }

}  // namespace d2
