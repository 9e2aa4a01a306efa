// Properties of a user-interface language, derived from its three-letter
// code (ENG, DEU, ...), and the code for a Windows display language.
#pragma once
#include <cstdint>
#include <string_view>

namespace d2 {

// The Windows language identifier of a code; codes compare on their first
// three characters, and an unknown or missing code answers 2057 (ENG).
uint16_t LanguageIdFromCode(std::u16string_view code);

// The font character set for a language identifier (1 is the default set).
uint8_t CharsetFromLanguageId(uint16_t languageId);

// The font face for a language identifier.
std::u16string_view FontNameFromLanguageId(uint16_t languageId);

// The code for a Windows display-language identifier; ENG for any
// identifier without a language of its own here.
std::u16string_view CodeFromDisplayLanguage(uint16_t languageId);

}  // namespace d2
