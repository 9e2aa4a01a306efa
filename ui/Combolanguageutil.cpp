#include "ui/Combolanguageutil.h"

#include "ui/Languagefun.h"

namespace d2 {

LanguageComboContent LanguageComboContentOf(clLanguageList& list, uint32_t number) {
  constexpr uint8_t kDefaultCharset = 1;
  constexpr uint8_t kHangulCharset = 129;
  LanguageComboContent content;
  const clLanguageCatalog* current = list.Current();
  for (clLanguageCatalog* c = list.First(); c != nullptr; c = clLanguageList::Next(c)) {
    const char16_t* name = c->Text(number);
    if (name == nullptr) continue;
    content.lines.push_back({name, c});
    if (c == current) content.selected = int(content.lines.size()) - 1;
    // The first language with a character set of its own decides the
    // combo's font, except that Korean takes over from any earlier one.
    if (c->Code() == u"KOR")
      content.charset = kHangulCharset;
    else if (content.charset == kDefaultCharset)
      content.charset = CharsetFromLanguageId(LanguageIdFromCode(c->Code()));
  }
  if (content.selected < 0 && !content.lines.empty()) content.selected = 0;
  return content;
}

}  // namespace d2
