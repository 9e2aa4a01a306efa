// One message catalog in memory: lines of "<number><TAB or blank><text>"
// in UTF-16, answered by number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Varnobjectutil.h"

namespace d2 {

class clMsgObject : public clVarnItem {
 public:
  bool IsClass(const char* name) const override;

  // Copies the catalog (`bytes` long) and indexes its lines. False when a
  // buffer cannot be allocated.
  bool Load(const char16_t* text, size_t bytes);

  // The text of the first entry with this number, inside the catalog
  // buffer and ended by 0; null for number 0 or an unknown number.
  const char16_t* Find(uint32_t number) const;
  // Like Find, but empty texts answer null and texts with escapes come back
  // expanded in the scratch buffer (valid until the next expanding call).
  const char16_t* Text(uint32_t number);

  bool ReserveScratch(size_t bytes);
  size_t EntryCount() const { return entries_.size(); }
  // The number of an entry in catalog order (0 for a malformed line), for
  // checks that walk a whole catalog; 0 past the end.
  uint32_t NumberAt(size_t index) const { return index < entries_.size() ? entries_[index].number : 0; }

 private:
  struct Entry {
    uint32_t number;
    size_t offset;  // into catalog_
    size_t length;  // in code units
  };
  std::vector<char16_t> scratch_;
  std::vector<Entry> entries_;
  std::vector<char16_t> catalog_;
};

}  // namespace d2
