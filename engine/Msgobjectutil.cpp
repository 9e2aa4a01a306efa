/*
 * Splits a loaded UTF-16 text into numbered lines and hands out a line's text by its number. Load
 * zero-ends the lines inside catalog_ and records offsets into it in entries_. Find returns that
 * stored text, while Text expands escapes into scratch_ when it has to. Returned pointers
 * therefore aim into these buffers: a new Load, or for expanded text the next expansion,
 * overwrites them.
 */
#include "engine/Msgobjectutil.h"

#include <cstring>
#include <new>

namespace d2 {

bool clMsgObject::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clMsgObject") == 0) return true;
  return clVarnItem::IsClass(name);
}

bool clMsgObject::Load(const char16_t* text, size_t bytes) {
  const size_t units = text != nullptr ? bytes / sizeof(char16_t) : 0;
  try {
    // One more unit so that the last line is ended by 0 as well.
    catalog_.assign(units + 1, 0);
    std::memcpy(catalog_.data(), text, units * sizeof(char16_t));
    for (size_t i = 0; i < units; ++i) {
      const char16_t c = catalog_[i];
      if (c == 13 || c == 10 || c == 26) catalog_[i] = 0;
    }
    entries_.clear();
    size_t i = 0;
    while (i < units) {
      if (catalog_[i] == 0) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < units && catalog_[i] != 0) ++i;
      const size_t end = i;
      size_t sep = start;
      while (sep < end && catalog_[sep] != 9 && catalog_[sep] != 32) ++sep;
      if (sep == end || sep == start) {
        // Such a line gets number 0, which Find and Text refuse, so it cannot be fetched.
        entries_.push_back({0, start, 0});
        continue;
      }
      uint64_t value = 0;
      for (size_t d = start; d < end && catalog_[d] >= u'0' && catalog_[d] <= u'9'; ++d)
        value = value * 10 + uint64_t(catalog_[d] - u'0');
      // "12 Hello" at offset 0 gives number 12, offset 3 and length 5. Duplicate numbers are kept,
      // and lookups return the first.
      entries_.push_back({uint32_t(value), sep + 1, end - sep - 1});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const char16_t* clMsgObject::Find(uint32_t number) const {
  if (number == 0) return nullptr;
  for (const Entry& e : entries_)
    if (e.number == number) return catalog_.data() + e.offset;
  return nullptr;
}

bool clMsgObject::ReserveScratch(size_t bytes) {
  const size_t units = (bytes + 1) / 2;
  try {
    if (scratch_.size() < units) {
      // Emptied first so that growing neither copies old text nor, as a rule, holds two blocks at
      // once.
      scratch_.clear();
      scratch_.shrink_to_fit();
      scratch_.resize(units);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::fill(scratch_.begin(), scratch_.end(), char16_t(0));
  return true;
}

const char16_t* clMsgObject::Text(uint32_t number) {
  if (number == 0) return nullptr;
  const Entry* found = nullptr;
  for (const Entry& e : entries_)
    if (e.number == number) {
      found = &e;
      break;
    }
  // Unlike Find, which returns an empty string here, an entry without text counts as not found.
  if (found == nullptr || found->length == 0) return nullptr;
  const char16_t* text = catalog_.data() + found->offset;
  const size_t length = found->length;

  // A doubled backslash or percent sign is a literal pair; a single one
  // marks the text for expansion.
  bool expand = false;
  for (size_t i = 0; i < length && !expand; ++i) {
    const char16_t c = text[i];
    if (c != u'\\' && c != u'%') continue;
    if (i + 1 < length && text[i + 1] == c)
      ++i;
    else
      expand = true;
  }
  if (!expand) return text;

  if (!ReserveScratch(length * 2 * sizeof(char16_t) + 512)) return nullptr;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    // Tested before the escapes below, so in a doubled backslash followed by n the n stays a plain
    // letter. No branch writes more units than it reads, so the reserved space suffices.
    if (text[i] == u'\\' && i + 1 < length && text[i + 1] == u'\\') {
      scratch_[out++] = text[i++];  // a literal pair stays as it is
      scratch_[out++] = text[i];
      continue;
    }
    if (text[i] == u'\\' && i + 1 < length && (text[i + 1] == u'n' || text[i + 1] == u'r')) {
      scratch_[out++] = text[i + 1] == u'n' ? u'\n' : u'\r';
      ++i;
      continue;
    }
    scratch_[out++] = text[i];
  }
  scratch_[out] = 0;
  return scratch_.data();
}

}  // namespace d2
