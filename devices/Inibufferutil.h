// An INI text held as a list of lines, read and changed in memory. One
// implementation serves 8-bit (std::string) and UTF-16 (std::u16string) text;
// section names and keys compare case-insensitively by the rules of Textfun
// for that width.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d2 {

template <typename CharT>
class IniBuffer {
 public:
  using String = std::basic_string<CharT>;
  using View = std::basic_string_view<CharT>;

  IniBuffer() = default;
  explicit IniBuffer(View text) { Load(text); }

  // Replaces the content. Lines split at CR and LF; tabs become spaces;
  // leading and trailing spaces and empty lines go; a code 26 ends the text.
  void Load(View text);

  // The value of "key = value" in [section], without its leading spaces.
  std::optional<String> Get(View section, View key) const;
  // "TRUE" or "FALSE" in any case; nothing for other values.
  std::optional<bool> GetBool(View section, View key) const;

  // True when a key line was removed.
  bool Delete(View section, View key);

  // Writes "key=value". An unchanged value changes nothing; a line of the
  // old line's length is replaced in place; otherwise the section moves to
  // the end of the text with the key line last. A missing section is
  // appended with its key line. No value deletes the key.
  void Set(View section, View key, std::optional<View> value);

  // The lines joined with CR LF, then the end-of-file mark 26.
  String Save() const;

  const std::vector<String>& Lines() const { return lines_; }

 private:
  static constexpr size_t kNone = size_t(-1);
  size_t FindSection(View section) const;
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, View key) const;

  std::vector<String> lines_;
};

extern template class IniBuffer<char>;
extern template class IniBuffer<char16_t>;
using IniBuffer8 = IniBuffer<char>;
using IniBuffer16 = IniBuffer<char16_t>;

}  // namespace d2
