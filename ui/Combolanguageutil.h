// What the language combo box of the settings window shows: one line per
// catalog that names its language, the current language selected, and the
// character set the combo's font needs for all those names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Stdbuttonutil.h"

namespace d2 {

constexpr uint32_t kMsgLanguageName = 20001;

struct LanguageComboLine {
  std::u16string text;
  clLanguageCatalog* catalog = nullptr;
};

struct LanguageComboContent {
  std::vector<LanguageComboLine> lines;
  int selected = -1;  // -1 only when there are no lines
  uint8_t charset = 1;
};

// Lines in load order; catalogs without the number are left out.
LanguageComboContent LanguageComboContentOf(clLanguageList& list, uint32_t number = kMsgLanguageName);

}  // namespace d2
