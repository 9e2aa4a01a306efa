/*
 * Compares texts without regard to case and formats small numbers. The 8-bit and 16-bit
 * comparisons share one template that takes the upper-casing function as a parameter, and the
 * equality and suffix tests build on those comparisons.
 */
#include "devices/Textfun.h"

#include <cstdio>

namespace d2 {

char16_t UpperCase16(char16_t c) {
  // In these three ranges the capital lies exactly 32 below: 945 (small alpha) becomes 913.
  if ((c >= u'a' && c <= u'z') || (c >= 945 && c <= 969) || (c >= 0xFF41 && c <= 0xFF5A)) {
    return char16_t(c - 32);
  }
  return c;
}

char UpperCase8(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

namespace {

template <typename View, typename Upper>
int CompareNoCase(View a, View b, Upper upper) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto ca = upper(a[i]);
    const auto cb = upper(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Without the unsigned cast, bytes from 0x80 up could be negative and sort before ASCII.
unsigned UpperUnit8(char c) { return static_cast<unsigned char>(UpperCase8(c)); }
unsigned UpperUnit16(char16_t c) { return UpperCase16(c); }

}  // namespace

int CompareNoCase16(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b, UpperUnit16); }
int CompareNoCase8(std::string_view a, std::string_view b) { return CompareNoCase(a, b, UpperUnit8); }

bool EqualNoCase16(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase16(a, b) == 0;
}
bool EqualNoCase8(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase8(a, b) == 0; }

bool EndsWithNoCase16(std::u16string_view text, std::u16string_view suffix) {
  // The size test must come first, or the subtraction would wrap and substr would throw.
  return suffix.size() <= text.size() && EqualNoCase16(text.substr(text.size() - suffix.size()), suffix);
}
bool EndsWithNoCase8(std::string_view text, std::string_view suffix) {
  return suffix.size() <= text.size() && EqualNoCase8(text.substr(text.size() - suffix.size()), suffix);
}

std::string NumberWithSeparators(uint64_t value) {
  char buf[8];
  if (value < 1000) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
    return buf;
  }
  // The padding keeps inner zeros: 1005 gives "1" and ",005". 1234567 splits into 1234 and ",567",
  // then 1 and ",234".
  std::snprintf(buf, sizeof buf, ",%03llu", static_cast<unsigned long long>(value % 1000));
  return NumberWithSeparators(value / 1000) + buf;
}

std::string ByteHex(uint8_t value) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", unsigned(value));
  return buf;
}

}  // namespace d2
