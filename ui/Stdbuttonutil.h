// The language list: the message catalogs the program carries, the default
// catalog (English) and the current one, chosen at start-up from the setup
// file or the Windows display language. Every text the windows show comes
// through MsgText. The windows themselves are not part of this module's
// portable half.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/Errorcodes.h"
#include "engine/Msgobjectutil.h"
#include "engine/Varnobjectutil.h"

namespace d2 {

// Finds a catalog resource by name ("MSG_ENG"); false when there is none.
using CatalogResourceFinder = std::function<bool(const std::string& name, std::string& bytes)>;

// A catalog and the three-letter code it was loaded under.
class clLanguageCatalog : public clMsgObject {
 public:
  explicit clLanguageCatalog(std::u16string_view code) : code_(code.substr(0, 3)) {}
  bool IsClass(const char* name) const override;
  const std::u16string& Code() const { return code_; }

 private:
  std::u16string code_;
};

class clLanguageList {
 public:
  // The codes tried at start-up, in this order.
  static constexpr std::u16string_view kLoadOrder[] = {u"ENG", u"CHT", u"CHS", u"JPN", u"KOR", u"NLD", u"FRA",
                                                       u"DEU", u"ITA", u"PTG", u"RUS", u"ESN", u"SVE", u"ARA"};

  // Loads every catalog the finder has, in load order, in place of any
  // loaded before; a missing or malformed one is skipped. The default
  // becomes ENG, else the first; none is chosen as current yet.
  void LoadCatalogs(const CatalogResourceFinder& find);
  // The language named by the setup file, or when it names none the one of
  // the display language; the default when that catalog is not here.
  void ChooseStartLanguage(std::u16string_view settingCode, uint16_t displayLanguage);

  // The current catalog's text, else the default catalog's, else null.
  // Valid until the next lookup that expands escapes in the same catalog.
  const char16_t* MsgText(uint32_t number);

  // Makes current the first catalog whose code equals the first three
  // characters of the text.
  bool ChooseByCode(std::u16string_view code);
  void Choose(clLanguageCatalog* catalog) { current_ = catalog; }

  clLanguageCatalog* First() const { return static_cast<clLanguageCatalog*>(catalogs_.Head()); }
  static clLanguageCatalog* Next(const clLanguageCatalog* catalog) {
    return static_cast<clLanguageCatalog*>(catalog->Next());
  }
  clLanguageCatalog* Default() const { return default_; }
  clLanguageCatalog* Current() const { return current_ != nullptr ? current_ : default_; }

  // Empty when no catalog loaded.
  std::u16string CurrentCode() const;
  uint16_t CurrentLanguageId() const;
  uint8_t CurrentCharset() const;
  std::u16string_view CurrentFontName() const;

 private:
  clVarnItemList catalogs_;
  clLanguageCatalog* default_ = nullptr;
  clLanguageCatalog* current_ = nullptr;
};

// The program's one language list, alive from start-up to exit.

// Creates the list, loads the catalogs and chooses the language from
// [UI] Lang of the setup file at settingsPath (unreadable counts as empty)
// or the display language. False only when the list cannot be created.
bool LoadCatalogs(const CatalogResourceFinder& find, const std::string& settingsPath, uint16_t displayLanguage);
void FreeLanguageList();
clLanguageList* LanguageList();  // null before LoadCatalogs

// Null without a list or when no catalog has the number.
const char16_t* MsgText(uint32_t number);
// The same as a string; empty when there is no text.
std::u16string MsgString(uint32_t number);
// Empty without a list.
std::u16string CurrentLanguageCode();
bool ChooseLanguageByCode(std::u16string_view code);
// Writes [UI] Lang = the current code into the setup file.
ErrorCode SaveLanguage(const std::string& settingsPath);

// The text of an error box by number; English words when the catalog has
// none, as the box must say something even without catalogs.
std::u16string ErrorTextByNumber(uint32_t number);

}  // namespace d2
