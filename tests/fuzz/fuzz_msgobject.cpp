// Message catalog loading and lookups.
#include <vector>

#include "engine/Msgobjectutil.h"

// Reads the input as little-endian UTF-16, loads it as a catalog and, if that succeeds, looks up
// six fixed numbers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  std::vector<char16_t> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = char16_t(data[i] | data[i + 1] << 8);
  clMsgObject catalog;
  // An odd last byte is dropped: 5 input bytes load as 4.
  if (!catalog.Load(text.data(), size & ~size_t(1))) return 0;
  for (uint32_t n : {20001u, 20044u, 20045u, 20046u, 0u, 0xFFFFFFFFu}) {
    catalog.Find(n);
    catalog.Text(n);
  }
  return 0;
}
