// Damaging one chosen file record or index entry of an NTFS image that
// mkntfs and ntfs-3g made, for tests of how the readers take damage. Works
// on the raw bytes with the format's own offsets, apart from the parsers
// under test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace d2test {

constexpr size_t kNtfsTestRecordBytes = 1024;  // mkntfs's default

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | (uint32_t(Le16(p + 2)) << 16); }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Each sector of a record ends in the update sequence number; the bytes it
// covers wait in the update sequence array. These swap them in and out.
inline bool UnprotectNtfsRecord(uint8_t* record, size_t size) {
  const uint16_t usa = Le16(record + 4), count = Le16(record + 6);
  if (count == 0 || size_t(count - 1) * 512 != size || usa + 2u * count > size) return false;
  for (size_t i = 1; i < count; ++i) std::memcpy(record + i * 512 - 2, record + usa + 2 * i, 2);
  return true;
}
inline void ProtectNtfsRecord(uint8_t* record) {
  const uint16_t usa = Le16(record + 4), count = Le16(record + 6);
  for (size_t i = 1; i < count; ++i) {
    std::memcpy(record + usa + 2 * i, record + i * 512 - 2, 2);
    std::memcpy(record + i * 512 - 2, record + usa, 2);
  }
}

// Byte offset of the in-use file record `number` (the number each record
// carries at 0x2C), or 0 when there is none.
inline uint64_t NtfsRecordOffset(const std::vector<uint8_t>& image, uint64_t number) {
  for (size_t at = 0; at + kNtfsTestRecordBytes <= image.size(); at += kNtfsTestRecordBytes) {
    const uint8_t* r = image.data() + at;
    if (std::memcmp(r, "FILE", 4) == 0 && (Le16(r + 0x16) & 1) != 0 && Le32(r + 0x2C) == number) return at;
  }
  return 0;
}

// The reference (number and sequence) of record `number`, 0 when missing.
inline uint64_t NtfsReferenceOf(const std::vector<uint8_t>& image, uint64_t number) {
  const uint64_t at = NtfsRecordOffset(image, number);
  return at == 0 ? 0 : number | (uint64_t(Le16(image.data() + at + 0x10)) << 48);
}

// Points the index entry of `name` in the resident index of folder record
// `folder` at `reference` instead of its own file. False when the folder's
// record or the entry is not found.
inline bool RepointNtfsIndexEntry(std::vector<uint8_t>& image, uint64_t folder, const std::u16string& name,
                                  uint64_t reference) {
  const uint64_t at = NtfsRecordOffset(image, folder);
  if (at == 0) return false;
  uint8_t* record = image.data() + at;
  if (!UnprotectNtfsRecord(record, kNtfsTestRecordBytes)) return false;
  // A $FILE_NAME key: parent reference at 0, name length at 0x40, name at 0x42.
  bool found = false;
  for (size_t key = 0x10; key + 0x42 + 2 * name.size() <= kNtfsTestRecordBytes && !found; ++key) {
    if (record[key + 0x40] != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Le16(record + key + 0x42 + 2 * i) == name[i];
    // The folder's own $FILE_NAME has the same shape; an index key's parent is the folder itself.
    if (!same || (Le64(record + key) & 0xFFFFFFFFFFFFull) != folder) continue;
    uint8_t* entry = record + key - 0x10;
    for (int i = 0; i < 8; ++i) entry[i] = uint8_t(reference >> (8 * i));
    found = true;
  }
  ProtectNtfsRecord(record);
  return found;
}

// Breaks record `number` the way a torn write or a bad sector would.
enum class RecordDamage { Signature, SectorTail };
inline bool DamageNtfsRecord(std::vector<uint8_t>& image, uint64_t number, RecordDamage how) {
  const uint64_t at = NtfsRecordOffset(image, number);
  if (at == 0) return false;
  image[at + (how == RecordDamage::Signature ? 0 : 510)] ^= 0x5A;
  return true;
}

}  // namespace d2test
