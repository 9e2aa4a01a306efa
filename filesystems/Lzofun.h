// The few LZO1X calls the image file needs, over the LZO library (Debian's
// liblzo2, or the lzo2 sources built for the MinGW configurations).
#pragma once
#include <lzo/lzo1x.h>

#include <cstddef>
#include <cstdint>

namespace d2::lzo {

constexpr size_t kCompressWorkBytes = LZO1X_1_MEM_COMPRESS;

// lzo_init once per process; false when the library does not match the
// headers it was built with.
inline bool Init() {
  static const bool ok = lzo_init() == LZO_E_OK;
  return ok;
}

// LZO1X-1. `out` holds at least CompressBound(length) bytes.
inline bool Compress(const uint8_t* in, size_t length, uint8_t* out, size_t* outLength, void* work) {
  lzo_uint produced = 0;
  if (lzo1x_1_compress(in, lzo_uint(length), out, &produced, work) != LZO_E_OK) return false;
  *outLength = size_t(produced);
  return true;
}

// The checking decompressor: never reads or writes outside the two buffers,
// so it is the one to use on bytes read from a file. True only when the
// input decodes completely to exactly `expected` bytes.
inline bool DecompressExact(const uint8_t* in, size_t length, uint8_t* out, size_t expected) {
  lzo_uint produced = lzo_uint(expected);
  const int result = lzo1x_decompress_safe(in, lzo_uint(length), out, &produced, nullptr);
  return result == LZO_E_OK && size_t(produced) == expected;
}

}  // namespace d2::lzo
