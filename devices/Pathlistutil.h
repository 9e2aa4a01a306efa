// A list of UTF-16 strings in the Windows multi-string layout: each string
// ended by a 0 code unit, the list ended by an empty string (a second 0).
// The layout is kept as is so the buffer can go straight to and from Windows
// (REG_MULTI_SZ values, drive and volume path lists).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace d2 {

class PathList {
 public:
  PathList();

  // Takes the strings of a double-0-terminated buffer, reading at most
  // maxUnits code units; a buffer cut short keeps the strings it completed.
  static PathList FromBuffer(const char16_t* buffer, size_t maxUnits);

  // The strings of a and b in order, in one list. Both are consumed;
  // duplicates across the two are kept.
  static PathList Join(PathList&& a, PathList&& b);

  size_t Count() const;
  // The n-th string (from 0); empty when there is none.
  std::u16string_view At(size_t n) const;

  // Index of the last string equal to text (case-insensitive), or -1.
  int Find(std::u16string_view text) const;

  // Adds text at the end unless it is already present (case-insensitive).
  // Empty text and text holding a 0 cannot be stored and are refused.
  // True when the list grew.
  bool Append(std::u16string_view text);

  // The double-0-terminated buffer and its length in code units, both
  // terminators included.
  const char16_t* Data() const { return buffer_.data(); }
  size_t DataSize() const { return buffer_.size(); }

 private:
  // Always ends with the empty string's 0; each stored string is followed by 0.
  std::u16string buffer_;
};

}  // namespace d2
