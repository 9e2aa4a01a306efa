/*
 * Keeps one process-wide list of message catalogs and answers text lookups from it. LoadCatalogs
 * replaces the list, fills it through the finder and picks the current language; the free
 * functions then forward to the list and give null, empty or false while there is none. A lookup
 * tries the current catalog, then the default one, and ErrorTextByNumber adds fixed English words
 * after both.
 */
#include "ui/Stdbuttonutil.h"

#include <cstring>
#include <new>

#include "ui/Catalogfun.h"
#include "ui/Languagefun.h"
#include "windows/Duplikatorsetupiniutil.h"

namespace d2 {

namespace {

constexpr std::u16string_view kSectionUi = u"UI";
constexpr std::u16string_view kKeyLang = u"Lang";
constexpr uint32_t kMsgMemoryAllocationFailed = 20011;

clLanguageList* gLanguageList = nullptr;

std::string CatalogResourceName(std::u16string_view code) {
  std::string name = "MSG_";
  // Narrowing each unit loses nothing for the plain ASCII codes of kLoadOrder: u"ENG" gives
  // "MSG_ENG".
  for (const char16_t unit : code) name += char(unit);
  return name;
}

}  // namespace

bool clLanguageCatalog::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clLanguageCatalog") == 0) return true;
  return clMsgObject::IsClass(name);
}

void clLanguageList::LoadCatalogs(const CatalogResourceFinder& find) {
  // Both point at items of catalogs_, so they are reset before it is emptied.
  default_ = current_ = nullptr;
  catalogs_.Clear();
  for (const std::u16string_view code : kLoadOrder) {
    std::string bytes;
    if (!find(CatalogResourceName(code), bytes)) continue;
    auto* catalog = new (std::nothrow) clLanguageCatalog(code);
    if (catalog == nullptr) continue;
    // Until Append the catalog belongs to this loop, so a failed load deletes it here.
    if (!LoadCatalogResource(*catalog, bytes)) {
      delete catalog;
      continue;
    }
    clVarnItemList::Append(&catalogs_, catalog);
  }
  // The first loaded catalog stands in when there is no ENG; with none loaded this stays null.
  default_ = First();
  for (clLanguageCatalog* c = First(); c != nullptr; c = Next(c))
    if (c->Code() == u"ENG") {
      default_ = c;
      break;
    }
}

void clLanguageList::ChooseStartLanguage(std::u16string_view settingCode, uint16_t displayLanguage) {
  const std::u16string_view code = settingCode.empty() ? CodeFromDisplayLanguage(displayLanguage) : settingCode;
  if (!ChooseByCode(code)) current_ = default_;
}

const char16_t* clLanguageList::MsgText(uint32_t number) {
  clLanguageCatalog* current = Current();
  if (current == nullptr) return nullptr;
  if (const char16_t* text = current->Text(number)) return text;
  // When the current catalog is the default, a second lookup would only repeat the miss.
  if (default_ == nullptr || default_ == current) return nullptr;
  return default_->Text(number);
}

bool clLanguageList::ChooseByCode(std::u16string_view code) {
  // A shorter text is kept whole and then matches no three-letter code. The comparison is
  // case-sensitive, so "eng" does not find ENG, and a miss leaves the current choice alone.
  const std::u16string_view head = code.substr(0, 3);
  for (clLanguageCatalog* c = First(); c != nullptr; c = Next(c))
    if (c->Code() == head) {
      current_ = c;
      return true;
    }
  return false;
}

std::u16string clLanguageList::CurrentCode() const {
  const clLanguageCatalog* current = Current();
  return current != nullptr ? current->Code() : std::u16string();
}

uint16_t clLanguageList::CurrentLanguageId() const { return LanguageIdFromCode(CurrentCode()); }
uint8_t clLanguageList::CurrentCharset() const { return CharsetFromLanguageId(CurrentLanguageId()); }
std::u16string_view clLanguageList::CurrentFontName() const { return FontNameFromLanguageId(CurrentLanguageId()); }

bool LoadCatalogs(const CatalogResourceFinder& find, const std::string& settingsPath, uint16_t displayLanguage) {
  FreeLanguageList();
  gLanguageList = new (std::nothrow) clLanguageList;
  if (gLanguageList == nullptr) return false;
  gLanguageList->LoadCatalogs(find);
  // A missing key becomes an empty setting, which makes ChooseStartLanguage use the display
  // language.
  const std::u16string setting = ReadSetupIni(settingsPath).Get(kSectionUi, kKeyLang).value_or(std::u16string());
  gLanguageList->ChooseStartLanguage(setting, displayLanguage);
  return true;
}

void FreeLanguageList() {
  delete gLanguageList;
  gLanguageList = nullptr;
}

clLanguageList* LanguageList() { return gLanguageList; }

const char16_t* MsgText(uint32_t number) { return gLanguageList != nullptr ? gLanguageList->MsgText(number) : nullptr; }

std::u16string MsgString(uint32_t number) {
  const char16_t* text = MsgText(number);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string CurrentLanguageCode() {
  return gLanguageList != nullptr ? gLanguageList->CurrentCode() : std::u16string();
}

bool ChooseLanguageByCode(std::u16string_view code) {
  return gLanguageList != nullptr && gLanguageList->ChooseByCode(code);
}

ErrorCode SaveLanguage(const std::string& settingsPath) {
  const std::u16string code = CurrentLanguageCode();
  // With no catalog there is no code to store, and the setup file stays untouched.
  if (code.empty()) return kErrorNoDevice;
  return WriteSetupValue(settingsPath, kSectionUi, kKeyLang, code);
}

std::u16string ErrorTextByNumber(uint32_t number) {
  if (const char16_t* text = MsgText(number)) return text;
  return number == kMsgMemoryAllocationFailed ? u"Memory allocation failed."
                                              : u"An error occurred. The application will exit.";
}

}  // namespace d2
