/*
 * Turns the raw bytes of an SMBIOS table into a list of structures and gives bounded access to
 * their fields. DecodeSmbiosData copies each structure's formatted bytes and strings, so the
 * accessors do not need the input buffer afterwards. The wider reads are built on Byte, low byte
 * first, which is why a field past the end reads as zero.
 */
#include "report/Smbiosutil.h"

namespace d2 {

uint8_t SmbiosStructure::Byte(size_t offset) const { return offset < formatted.size() ? formatted[offset] : 0; }

uint16_t SmbiosStructure::Word(size_t offset) const { return uint16_t(Byte(offset) | (Byte(offset + 1) << 8)); }

uint32_t SmbiosStructure::Dword(size_t offset) const { return uint32_t(Word(offset)) | (uint32_t(Word(offset + 2)) << 16); }

std::string SmbiosStructure::String(size_t offset) const {
  const uint8_t number = Byte(offset);
  if (number == 0 || number > strings.size()) return {};
  return strings[number - 1u];
}

bool DecodeSmbiosData(const uint8_t* data, size_t size, SmbiosTable& table) {
  table = SmbiosTable{};
  if (data == nullptr || size < 8) return false;
  table.major = data[1];
  table.minor = data[2];
  table.dataLength = uint32_t(data[4]) | (uint32_t(data[5]) << 8) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 24);
  if (table.dataLength > size - 8) return false;
  const uint8_t* p = data + 8;
  const size_t end = table.dataLength;
  size_t at = 0;
  while (at + 4 <= end) {
    const uint8_t length = p[at + 1];
    if (length < 4 || at + length > end) break;
    SmbiosStructure s;
    s.type = p[at];
    s.formatted.assign(p + at, p + at + length);
    size_t q = at + length;
    // The string set: texts up to an empty one; a structure without strings
    // still ends in two zero bytes.
    bool closed = false;
    while (q < end) {
      size_t z = q;
      while (z < end && p[z] != 0) ++z;
      if (z >= end) break;
      if (z == q) {
        closed = true;
        // Leaves q at the next structure. Without strings, 00 00 is skipped whole; after a string,
        // as in 41 00 00, the first zero went with the text and one more is skipped.
        q = (s.strings.empty() && z + 1 < end && p[z + 1] == 0) ? z + 2 : z + 1;
        break;
      }
      s.strings.emplace_back(reinterpret_cast<const char*>(p + q), z - q);
      q = z + 1;
    }
    // A string set that runs into the table's end drops its structure.
    if (!closed) break;
    const bool endOfTable = s.type == 127;
    table.structures.push_back(std::move(s));
    if (endOfTable) break;
    at = q;
  }
  return true;
}

}  // namespace d2
