/*
 * Keeps a list of UTF-16 strings in one flat buffer and finds entries by scanning from the front
 * for 0 units. New strings go in just before the buffer's last 0, which is also what stops the
 * scans in Count, At and Find.
 */
#include "devices/Pathlistutil.h"

#include "devices/Textfun.h"

namespace d2 {

PathList::PathList() : buffer_(1, u'\0') {}

PathList PathList::FromBuffer(const char16_t* buffer, size_t maxUnits) {
  PathList list;
  if (buffer == nullptr) return list;
  size_t start = 0;
  for (size_t i = 0; i < maxUnits; ++i) {
    if (buffer[i] != 0) continue;
    if (i == start) break;  // the empty string ends the list
    // The string is copied together with its own 0: from "ab", 0, "c", 0, 0 the passes insert 3
    // and then 2 units, so the buffer ends with 6.
    list.buffer_.insert(list.buffer_.size() - 1, buffer + start, i - start + 1);
    start = i + 1;
  }
  return list;
}

PathList PathList::Join(PathList&& a, PathList&& b) {
  // Built before either is cleared, so joining a list with itself works.
  PathList joined;
  // The closing 0 of a is dropped, since it would end the list before the strings of b.
  joined.buffer_ = a.buffer_.substr(0, a.buffer_.size() - 1) + b.buffer_;
  a.buffer_.assign(1, u'\0');
  b.buffer_.assign(1, u'\0');
  return joined;
}

size_t PathList::Count() const {
  size_t count = 0;
  for (size_t pos = 0; buffer_[pos] != 0; pos = buffer_.find(u'\0', pos) + 1) ++count;
  return count;
}

std::u16string_view PathList::At(size_t n) const {
  size_t pos = 0;
  for (size_t i = 0; buffer_[pos] != 0; ++i) {
    const size_t end = buffer_.find(u'\0', pos);
    if (i == n) return std::u16string_view(buffer_).substr(pos, end - pos);
    pos = end + 1;
  }
  return {};
}

int PathList::Find(std::u16string_view text) const {
  int found = -1;
  size_t pos = 0;
  for (int i = 0; buffer_[pos] != 0; ++i) {
    const size_t end = buffer_.find(u'\0', pos);
    if (EqualNoCase16(std::u16string_view(buffer_).substr(pos, end - pos), text)) found = i;
    pos = end + 1;
  }
  return found;
}

bool PathList::Append(std::u16string_view text) {
  if (text.empty() || text.find(u'\0') != std::u16string_view::npos) return false;
  if (Find(text) >= 0) return false;
  buffer_.insert(buffer_.size() - 1, text);
  buffer_.insert(buffer_.size() - 1, 1, u'\0');
  return true;
}

}  // namespace d2
