/*
 * Holds INI text as a vector of cleaned lines, answers lookups by scanning it, and joins it back
 * into text. Load fills lines_ with non-empty lines that have no tabs and no outer spaces. Lookups
 * take two steps, FindSection for the header's index and FindKey within that section, so the first
 * match wins when names repeat. Indexes are found afresh on each call because Delete and Set shift
 * the lines.
 */
#include "devices/Inibufferutil.h"

#include "devices/Textfun.h"

namespace d2 {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) { return EqualNoCase8(a, b); }
bool SameNoCase(std::u16string_view a, std::u16string_view b) { return EqualNoCase16(a, b); }

template <typename CharT>
bool IsHeader(std::basic_string_view<CharT> line) {
  // The size test keeps front() and back() off an empty view and lets FindSection strip two
  // characters. "[]" counts as a header with an empty name.
  return line.size() >= 2 && line.front() == CharT('[') && line.back() == CharT(']');
}

// Splits a key line into key (trailing spaces dropped) and value (leading
// spaces dropped). False for lines without "=" and for section headers.
template <typename CharT>
bool SplitKeyLine(std::basic_string_view<CharT> line, std::basic_string_view<CharT>& key,
                  std::basic_string_view<CharT>& value) {
  // Headers go first, since "[a=b]" would otherwise split into key "[a" and value "b]".
  if (IsHeader(line)) return false;
  // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
  const size_t eq = line.find(CharT('='));
  if (eq == line.npos) return false;
  key = line.substr(0, eq);
  while (!key.empty() && key.back() == CharT(' ')) key.remove_suffix(1);
  value = line.substr(eq + 1);
  while (!value.empty() && value.front() == CharT(' ')) value.remove_prefix(1);
  return true;
}

}  // namespace

template <typename CharT>
void IniBuffer<CharT>::Load(View text) {
  lines_.clear();
  const size_t eof = text.find(CharT(26));
  if (eof != text.npos) text = text.substr(0, eof);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != CharT('\r') && text[end] != CharT('\n')) ++end;
    String line(text.substr(pos, end - pos));
    for (auto& c : line) {
      if (c == CharT('\t')) c = CharT(' ');
    }
    const size_t first = line.find_first_not_of(CharT(' '));
    if (first != String::npos) {
      const size_t last = line.find_last_not_of(CharT(' '));
      lines_.push_back(line.substr(first, last - first + 1));
    }
    // Skips one line-end code. CR LF therefore yields an empty piece between its two codes, which
    // the blank test above drops, so pairs need no special case.
    pos = end + 1;
  }
}

template <typename CharT>
size_t IniBuffer<CharT>::FindSection(View section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const View line = lines_[i];
    if (IsHeader(line) && SameNoCase(line.substr(1, line.size() - 2), section)) return i;
  }
  return kNone;
}

template <typename CharT>
size_t IniBuffer<CharT>::SectionEnd(size_t header) const {
  // The header must be the index of a header line. The result is exclusive: the next header, or
  // the line count for the last section.
  size_t i = header + 1;
  while (i < lines_.size() && !IsHeader(View(lines_[i]))) ++i;
  return i;
}

template <typename CharT>
size_t IniBuffer<CharT>::FindKey(size_t header, View key) const {
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    View lineKey, value;
    if (SplitKeyLine(View(lines_[i]), lineKey, value) && SameNoCase(lineKey, key)) return i;
  }
  return kNone;
}

template <typename CharT>
std::optional<typename IniBuffer<CharT>::String> IniBuffer<CharT>::Get(View section, View key) const {
  const size_t header = FindSection(section);
  if (header == kNone) return std::nullopt;
  const size_t k = FindKey(header, key);
  if (k == kNone) return std::nullopt;
  View lineKey, value;
  SplitKeyLine(View(lines_[k]), lineKey, value);
  // Copies the value, because the view points into lines_ and a later change would leave it
  // dangling.
  return String(value);
}

template <typename CharT>
std::optional<bool> IniBuffer<CharT>::GetBool(View section, View key) const {
  // Spelled out per character because a literal's prefix would fix the width. The closing 0 ends
  // the view built from the pointer.
  static constexpr CharT kTrue[] = {'T', 'R', 'U', 'E', 0};
  static constexpr CharT kFalse[] = {'F', 'A', 'L', 'S', 'E', 0};
  const auto value = Get(section, key);
  if (!value) return std::nullopt;
  if (SameNoCase(View(*value), View(kTrue))) return true;
  if (SameNoCase(View(*value), View(kFalse))) return false;
  return std::nullopt;
}

template <typename CharT>
bool IniBuffer<CharT>::Delete(View section, View key) {
  const size_t header = FindSection(section);
  if (header == kNone) return false;
  const size_t k = FindKey(header, key);
  if (k == kNone) return false;
  // Removes just the first match, so a later duplicate key becomes the one Get finds. The header
  // stays even when its section is now empty.
  lines_.erase(lines_.begin() + k);
  return true;
}

template <typename CharT>
void IniBuffer<CharT>::Set(View section, View key, std::optional<View> value) {
  if (!value) {
    Delete(section, key);
    return;
  }
  String newLine(key);
  newLine += CharT('=');
  newLine += *value;

  const size_t header = FindSection(section);
  if (header == kNone) {
    String headerLine(1, CharT('['));
    headerLine += section;
    headerLine += CharT(']');
    lines_.push_back(std::move(headerLine));
    lines_.push_back(std::move(newLine));
    return;
  }
  const size_t k = FindKey(header, key);
  if (k != kNone) {
    View lineKey, oldValue;
    SplitKeyLine(View(lines_[k]), lineKey, oldValue);
    // This comparison is case-sensitive, unlike the key search, so "on" to "ON" is a change. An
    // equal value keeps the line's old spacing.
    if (oldValue == *value) return;
    // "Key = 1" and "Key=123" are both 7 characters, so the section keeps its place.
    if (lines_[k].size() == newLine.size()) {
      lines_[k] = std::move(newLine);
      return;
    }
  }
  // The section goes to the end with the changed key as its last line.
  const size_t end = SectionEnd(header);
  // When the key is new, k is kNone and matches no index, so the whole section is carried over.
  // With "[A]", "x=1", "[B]", "y=2", setting x to 10 leaves "[B]", "y=2", "[A]", "x=10".
  std::vector<String> moved;
  for (size_t i = header; i < end; ++i) {
    if (i != k) moved.push_back(std::move(lines_[i]));
  }
  lines_.erase(lines_.begin() + header, lines_.begin() + end);
  for (auto& line : moved) lines_.push_back(std::move(line));
  lines_.push_back(std::move(newLine));
}

template <typename CharT>
typename IniBuffer<CharT>::String IniBuffer<CharT>::Save() const {
  String text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) {
      text += CharT('\r');
      text += CharT('\n');
    }
    text += lines_[i];
  }
  // The mark follows the last line without a CR LF, and an empty buffer saves as the mark alone.
  text += CharT(26);
  return text;
}

// The header declares these two instantiations extern, so they must be defined here or users fail
// to link.
template class IniBuffer<char>;
template class IniBuffer<char16_t>;

}  // namespace d2
