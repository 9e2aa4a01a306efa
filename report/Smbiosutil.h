// The SMBIOS table as the firmware hands it over: structures of a 4-byte
// header (type, length of the formatted part, handle), the formatted part,
// then a set of zero-terminated strings ended by an empty one. Untrusted:
// every structure is checked against the table's end before it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d2 {

struct SmbiosStructure {
  uint8_t type = 0;
  std::vector<uint8_t> formatted;  // header included, as long as its length byte says
  std::vector<std::string> strings;

  // Byte and word of the formatted part; 0 past its end.
  uint8_t Byte(size_t offset) const;
  uint16_t Word(size_t offset) const;
  uint32_t Dword(size_t offset) const;
  // The string a formatted byte at `offset` names (1-based); empty for 0,
  // a missing byte or a number beyond the strings.
  std::string String(size_t offset) const;
};

struct SmbiosTable {
  uint8_t major = 0, minor = 0;
  uint32_t dataLength = 0;
  std::vector<SmbiosStructure> structures;
};

// The registry form: calling method, major, minor, DMI revision, a 32-bit
// length, then the table. False when the 8 header bytes are missing or the
// length reaches past the data; a structure cut short ends the walk.
bool DecodeSmbiosData(const uint8_t* data, size_t size, SmbiosTable& table);

}  // namespace d2
