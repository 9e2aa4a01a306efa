// IDENTIFY DEVICE blocks for tests, built from the ATA layout: little-endian
// words, strings with their first character in each word's high byte.
#pragma once
#include <string>

#include "devices/Atautil.h"

namespace d2::test {

inline void SetWord(IdentifyBlock& id, unsigned word, uint16_t value) {
  id[word * 2] = uint8_t(value);
  id[word * 2 + 1] = uint8_t(value >> 8);
}

// Blank padded, as drives pad them.
inline void SetString(IdentifyBlock& id, unsigned firstWord, unsigned words, const std::string& text) {
  for (unsigned i = 0; i < words * 2; ++i) {
    uint8_t c = i < text.size() ? uint8_t(text[i]) : ' ';
    id[firstWord * 2 + (i ^ 1)] = c;
  }
}

inline IdentifyBlock MakeIdentify(const std::string& model = "WDC WD10EZEX-00BN5A0",
                                  const std::string& serial = "WD-WCC3F1234567",
                                  const std::string& firmware = "01.01A01", uint16_t word80 = 0x01F0) {
  IdentifyBlock id{};
  SetString(id, 27, 20, model);
  SetString(id, 10, 10, serial);
  SetString(id, 23, 4, firmware);
  SetWord(id, 80, word80);
  return id;
}

}  // namespace d2::test
