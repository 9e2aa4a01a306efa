// Pipe messages written out byte by byte in the tests, apart from the
// code that builds them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace d2test {

inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// "Duplikat", length, requestId, command, reserved, payload.
inline std::vector<uint8_t> Frame(uint32_t requestId, uint16_t command, const std::vector<uint8_t>& payload,
                                  uint8_t reserved = 0) {
  std::vector<uint8_t> m = {'D', 'u', 'p', 'l', 'i', 'k', 'a', 't'};
  PutLe(m, 19 + payload.size(), 4);
  PutLe(m, requestId, 4);
  PutLe(m, command, 2);
  m.push_back(reserved);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// UTF-16LE bytes of the text, with or without its NUL.
inline std::vector<uint8_t> Wide(const std::u16string& text, bool nul = true) {
  std::vector<uint8_t> out;
  for (char16_t c : text) PutLe(out, c, 2);
  if (nul) PutLe(out, 0, 2);
  return out;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint8_t> Le32(uint32_t value) {
  std::vector<uint8_t> out;
  PutLe(out, value, 4);
  return out;
}

}  // namespace d2test
