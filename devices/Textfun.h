// Case-insensitive text comparison and small number texts shared by the
// whole program. The upper-casing rule is deliberately narrow (no locale):
// paths, INI keys and volume names must compare the same on every system.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace d2 {

// a-z, Greek small letters (945-969) and full-width small letters
// (0xFF41-0xFF5A) lose 32; every other code unit is kept as is.
char16_t UpperCase16(char16_t c);
// a-z only.
char UpperCase8(char c);

// Negative, zero or positive like strcmp, comparing upper-cased code units
// (8-bit text as unsigned bytes). A shorter text that is a prefix of the
// other sorts first.
int CompareNoCase16(std::u16string_view a, std::u16string_view b);
int CompareNoCase8(std::string_view a, std::string_view b);

bool EqualNoCase16(std::u16string_view a, std::u16string_view b);
bool EqualNoCase8(std::string_view a, std::string_view b);

bool EndsWithNoCase16(std::u16string_view text, std::u16string_view suffix);
bool EndsWithNoCase8(std::string_view text, std::string_view suffix);

// "999", "1,000", "1,234,567".
std::string NumberWithSeparators(uint64_t value);

// Two upper-case hexadecimal digits: "0A".
std::string ByteHex(uint8_t value);

}  // namespace d2
