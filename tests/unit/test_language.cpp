// Language properties, the display-language mapping, the language list's
// start-up choice and lookups, and [UI] Lang in Config.ini.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Testsupport.h"
#include "devices/Systemfun.h"
#include "text/Utf8util.h"
#include "ui/Catalogfun.h"
#include "ui/Combolanguageutil.h"
#include "ui/Languagefun.h"
#include "ui/Stdbuttonutil.h"
#include "windows/Duplikatorsetupiniutil.h"

using namespace d2;

namespace {

std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }
// Building a string from a null pointer is undefined, so a missing text becomes a visible word and
// the comparison fails with a readable message.
std::u16string Str(const char16_t* text) { return text != nullptr ? std::u16string(text) : u"<null>"; }

// Catalog resources by name, made in the test from UTF-8 lines.
struct FakeResources {
  // Keys carry the prefix "MSG_". Tests may also write here directly to plant damaged resources
  // that Add would not produce.
  std::map<std::string, std::string> bytes;
  void Add(const std::string& code, const std::string& utf8) { bytes["MSG_" + code] = CatalogResourceFromUtf8(utf8); }
  // The returned function keeps a pointer to this object, so the object must outlive it. A
  // temporary is enough only when the finder is used within the same statement.
  CatalogResourceFinder Finder() const {
    return [this](const std::string& name, std::string& out) {
      const auto it = bytes.find(name);
      if (it == bytes.end()) return false;
      out = it->second;
      return true;
    };
  }
};

// Walks the list from First through Next and gives the codes in load order.
std::vector<std::u16string> Codes(const clLanguageList& list) {
  std::vector<std::u16string> codes;
  for (clLanguageCatalog* c = list.First(); c != nullptr; c = clLanguageList::Next(c)) codes.push_back(c->Code());
  return codes;
}

// The program's global list is freed after each test that makes one.
struct GlobalListGuard {
  // Running as a destructor, this also frees the list when a failed ASSERT leaves the test early.
  ~GlobalListGuard() { FreeLanguageList(); }
};

}  // namespace

TEST(LanguageProperties, IdentifierFromCode) {
  // The match is exact in letter case, so "deu" falls back to 2057 like any unknown text. "JPN\r"
  // is accepted because whatever follows the third character is ignored.
  const std::map<std::u16string, uint16_t> cases = {
      {u"ENU", 1033}, {u"ENG", 2057}, {u"CHT", 1028}, {u"CHS", 2052}, {u"JPN", 1041}, {u"KOR", 1042},
      {u"DEU", 1031}, {u"ESN", 3082}, {u"FRA", 1036}, {u"ITA", 1040}, {u"PTG", 2070}, {u"TRK", 1055},
      {u"THA", 1054}, {u"PLK", 1045}, {u"RUS", 1049}, {u"NLD", 1043}, {u"DAN", 1030}, {u"ARA", 1025},
      {u"LVI", 1062}, {u"ETI", 1061}, {u"HUN", 1038}, {u"CSY", 1029}, {u"LTH", 1063}, {u"HRV", 1050},
      {u"SRB", 3098}, {u"SLV", 1060}, {u"ROM", 1048}, {u"SKY", 1051}, {u"BGR", 1026}, {u"UKR", 1058},
      {u"ELL", 1032}, {u"SVE", 1053}, {u"HEB", 1037}, {u"VIT", 1066},
      // Only the first three characters count; anything else is ENG.
      {u"DEUTSCH", 1031}, {u"JPN\r", 1041}, {u"", 2057}, {u"DE", 2057}, {u"XYZ", 2057}, {u"deu", 2057},
  };
  for (const auto& [code, id] : cases) EXPECT_EQ(LanguageIdFromCode(code), id) << U8(code);
}

TEST(LanguageProperties, CharsetAndFontFromIdentifier) {
  struct Case {
    uint16_t id;
    uint8_t charset;
    std::u16string font;
  };
  // Only 1028, 1041 and 2052 have a font of their own. Charset 1 is the Windows default charset
  // and also the answer for identifiers without an entry. 3076 is among those, although it is a
  // Chinese display language, so it has to be mapped to a code before its properties are looked
  // up.
  const Case cases[] = {
      {1025, 178, u"Segoe UI"}, {1026, 238, u"Segoe UI"}, {1029, 238, u"Segoe UI"},
      {1045, 238, u"Segoe UI"}, {1048, 238, u"Segoe UI"}, {1050, 238, u"Segoe UI"},
      {1051, 238, u"Segoe UI"}, {1058, 238, u"Segoe UI"}, {1060, 238, u"Segoe UI"},
      {3098, 238, u"Segoe UI"}, {1028, 136, u"\u5FAE\u8EDF\u6B63\u9ED1\u9AD4"},
      {1032, 161, u"Segoe UI"}, {1037, 177, u"Segoe UI"}, {1041, 128, u"Yu Gothic UI"},
      {1042, 129, u"Segoe UI"}, {1049, 204, u"Segoe UI"}, {1054, 222, u"Segoe UI"},
      {1055, 162, u"Segoe UI"}, {1061, 186, u"Segoe UI"}, {1062, 186, u"Segoe UI"},
      {1063, 186, u"Segoe UI"}, {1066, 163, u"Segoe UI"}, {2052, 134, u"Microsoft YaHei"},
      {1033, 1, u"Segoe UI"},   {2057, 1, u"Segoe UI"},   {1031, 1, u"Segoe UI"},
      {3076, 1, u"Segoe UI"},   {0, 1, u"Segoe UI"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetFromLanguageId(c.id), c.charset) << c.id;
    EXPECT_EQ(FontNameFromLanguageId(c.id), c.font) << c.id;
  }
}

TEST(LanguageProperties, CodeFromDisplayLanguage) {
  // A Windows language identifier holds the primary language in its low 10 bits and the variant
  // above them. 2055 is 2 * 1024 + 7 and 1031 is 1024 + 7, so both are German. The variant matters
  // too: 20490 (20 * 1024 + 10) is still ESN but 21514 (21 * 1024 + 10) is ENG. Croatian and
  // Serbian share primary language 26, so there the variant alone decides between HRV and SRB.
  const std::map<uint16_t, std::u16string> cases = {
      {1025, u"ARA"},  {2049, u"ARA"},  {16385, u"ARA"}, {1026, u"BGR"},  {1028, u"CHT"},  {3076, u"CHT"},
      {1029, u"CSY"},  {1030, u"DAN"},  {1031, u"DEU"},  {2055, u"DEU"},  {3079, u"DEU"},  {4103, u"DEU"},
      {5127, u"DEU"},  {1032, u"ELL"},  {1033, u"ENG"},  {2057, u"ENG"},  {13321, u"ENG"}, {1034, u"ESN"},
      {2058, u"ESN"},  {3082, u"ESN"},  {20490, u"ESN"}, {1036, u"FRA"},  {6156, u"FRA"},  {1037, u"HEB"},
      {1038, u"HUN"},  {1040, u"ITA"},  {2064, u"ITA"},  {1041, u"JPN"},  {1042, u"KOR"},  {1043, u"NLD"},
      {2067, u"NLD"},  {1045, u"PLK"},  {1046, u"PTG"},  {2070, u"PTG"},  {1048, u"ROM"},  {1049, u"RUS"},
      {1050, u"HRV"},  {4122, u"HRV"},  {1051, u"SKY"},  {1053, u"SVE"},  {2077, u"SVE"},  {1054, u"THA"},
      {1055, u"TRK"},  {1058, u"UKR"},  {1060, u"SLV"},  {1061, u"ETI"},  {1062, u"LVI"},  {1063, u"LTH"},
      {1066, u"VIT"},  {2052, u"CHS"},  {4100, u"CHS"},  {5124, u"CHS"},  {2074, u"SRB"},  {3098, u"SRB"},
      {6170, u"SRB"},  {7194, u"SRB"},
      // Outside the families and the named ones: English.
      {0, u"ENG"},     {1024, u"ENG"},  {21514, u"ENG"}, {7180, u"ENG"},  {1044, u"ENG"},  {5121, u"ARA"},
      {14345, u"ENG"}, {1027, u"ENG"},
  };
  for (const auto& [id, code] : cases) EXPECT_EQ(CodeFromDisplayLanguage(id), code) << id;
}

TEST(LanguageList, LoadOrderDefaultAndSkippedResources) {
  // The catalogs are added as DEU, CHT, ENG but expected as ENG, CHT, DEU: the order comes from
  // the codes the list asks for, not from the resources. XYZ is never asked for and so does not
  // appear.
  FakeResources res;
  res.Add("DEU", "20001\tDeutsch\n");
  res.Add("CHT", "20001\tCHT\n");
  res.Add("ENG", "20001\tEnglish\n");
  res.bytes["MSG_JPN"] = "\xFF\xFE";                      // too short
  // Cutting the first two bytes removes the mark at the start of the resource, and a catalog
  // without it is left out while the others still load.
  res.bytes["MSG_CHS"] = CatalogResourceFromUtf8("1\tx").substr(2);  // no mark
  res.Add("XYZ", "20001\tnot a code the program tries\n");
  clLanguageList list;
  list.LoadCatalogs(res.Finder());
  EXPECT_EQ(Codes(list), (std::vector<std::u16string>{u"ENG", u"CHT", u"DEU"}));
  ASSERT_NE(list.Default(), nullptr);
  EXPECT_EQ(list.Default()->Code(), u"ENG");
  EXPECT_EQ(list.CurrentCode(), u"ENG");
  // Loading again replaces the catalogs and the choice.
  ASSERT_TRUE(list.ChooseByCode(u"DEU"));
  list.LoadCatalogs(res.Finder());
  EXPECT_EQ(Codes(list), (std::vector<std::u16string>{u"ENG", u"CHT", u"DEU"}));
  EXPECT_EQ(list.CurrentCode(), u"ENG");

  FakeResources noEnglish;
  noEnglish.Add("DEU", "20001\tDeutsch\n");
  noEnglish.Add("JPN", "20001\tJPN\n");
  clLanguageList second;
  second.LoadCatalogs(noEnglish.Finder());
  ASSERT_NE(second.Default(), nullptr);
  // Without ENG the default is JPN, not DEU, although DEU was added first.
  EXPECT_EQ(second.Default()->Code(), u"JPN");

  clLanguageList empty;
  empty.LoadCatalogs(FakeResources().Finder());
  // With no catalog at all the lookups answer null or empty text, so callers have to be ready for
  // a null current catalog.
  EXPECT_EQ(empty.Current(), nullptr);
  EXPECT_EQ(empty.CurrentCode(), u"");
  EXPECT_EQ(empty.MsgText(20001), nullptr);
}

TEST(LanguageList, StartLanguage) {
  FakeResources res;
  res.Add("ENG", "20001\tEnglish\n");
  res.Add("DEU", "20001\tDeutsch\n");
  res.Add("CHT", "20001\tCHT\n");
  struct Case {
    std::u16string setting;
    uint16_t display;
    std::u16string code;
  };
  // A setting wins over the display language even when it cannot be met: "FRA" with 2055 gives
  // ENG, not DEU. Only an empty setting lets the display language decide, as 3076 does for CHT.
  // "CHTX" is cut to its first three characters, while "De" is too short for a code and ends at
  // the default.
  const Case cases[] = {
      {u"FRA", 2055, u"ENG"},  // a named language that is not here: the default, not the display language
      {u"", 2055, u"DEU"},     {u"", 1031, u"DEU"},     {u"", 3076, u"CHT"},
      {u"", 1036, u"ENG"},     {u"", 1041, u"ENG"},     {u"DEU", 3076, u"DEU"},
      {u"CHTX", 1033, u"CHT"}, {u"De", 2055, u"ENG"},
  };
  for (const Case& c : cases) {
    // A new list for each row keeps the choice of one row from leaking into the next.
    clLanguageList list;
    list.LoadCatalogs(res.Finder());
    list.ChooseStartLanguage(c.setting, c.display);
    EXPECT_EQ(list.CurrentCode(), c.code) << U8(c.setting) << " " << c.display;
  }
}

TEST(LanguageList, TraditionalChineseDisplayTakesPropertiesFromItsCode) {
  FakeResources res;
  res.Add("ENG", "20001\tEnglish\n");
  res.Add("CHT", "20001\tCHT\n");
  clLanguageList list;
  list.LoadCatalogs(res.Finder());
  list.ChooseStartLanguage(u"", 3076);
  // Display language 3076 selects CHT, and the properties then follow from that code: 1028,
  // charset 136 and its own font. Taken from 3076 directly they would be charset 1 and Segoe UI.
  EXPECT_EQ(list.CurrentLanguageId(), 1028);
  EXPECT_EQ(list.CurrentCharset(), 136);
  EXPECT_EQ(list.CurrentFontName(), u"\u5FAE\u8EDF\u6B63\u9ED1\u9AD4");
}

TEST(LanguageList, LookupFallsBackToTheDefault) {
  FakeResources res;
  // The resource text holds a backslash and a letter for each line break; loading turns them into
  // real control characters, which the check on 20046 expects. "%s" passes through unchanged.
  res.Add("ENG", "20001\tEnglish\n20044\tClone completed.\n20046\tAborted!\\r\\nSee \"%s\".\n");
  res.Add("DEU", "20001\tDeutsch\n20046\tAbgebrochen!\\r\\nSiehe \"%s\".\n20050\t\n");
  clLanguageList list;
  list.LoadCatalogs(res.Finder());
  ASSERT_TRUE(list.ChooseByCode(u"DEU"));
  EXPECT_EQ(Str(list.MsgText(20001)), u"Deutsch");
  // German lacks 20044, so the text comes from the default catalog.
  EXPECT_EQ(Str(list.MsgText(20044)), u"Clone completed.");
  EXPECT_EQ(Str(list.MsgText(20046)), u"Abgebrochen!\r\nSiehe \"%s\".");
  EXPECT_EQ(list.MsgText(20050), nullptr);  // empty here, absent in English
  EXPECT_EQ(list.MsgText(12345), nullptr);
  // A failed choice returns false and leaves the current language in place.
  EXPECT_FALSE(list.ChooseByCode(u"FRA"));
  EXPECT_EQ(list.CurrentCode(), u"DEU");
}

TEST(LanguageList, ComboContent) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> catalogs;
    std::string current;
    std::vector<std::u16string> lines;
    int selected;
    uint8_t charset;
  };
  const Case cases[] = {
      {"western only", {{"ENG", "20001\tEnglish\n"}, {"DEU", "20001\tDeutsch\n"}}, "DEU", {u"English", u"Deutsch"}, 1, 1},
      {"first own set wins",
       {{"ENG", "20001\tEnglish\n"}, {"CHS", "20001\tCHS\n"}, {"JPN", "20001\tJPN\n"}},
       "JPN",
       {u"English", u"CHS", u"JPN"},
       2,
       134},
      {"Korean takes over",
       {{"ENG", "20001\tEnglish\n"}, {"JPN", "20001\tJPN\n"}, {"KOR", "20001\tKOR\n"}, {"RUS", "20001\tRUS\n"}},
       "ENG",
       {u"English", u"JPN", u"KOR", u"RUS"},
       0,
       129},
      {"nameless catalog left out, first line selected",
       {{"ENG", "20001\tEnglish\n"}, {"RUS", "20002\tno name\n"}},
       "RUS",
       {u"English"},
       0,
       1},
  };
  for (const Case& c : cases) {
    FakeResources res;
    for (const auto& [code, text] : c.catalogs) res.Add(code, text);
    clLanguageList list;
    list.LoadCatalogs(res.Finder());
    ASSERT_TRUE(list.ChooseByCode(Utf8ToUtf16(c.current))) << c.name;
    const LanguageComboContent combo = LanguageComboContentOf(list);
    std::vector<std::u16string> lines;
    for (const LanguageComboLine& line : combo.lines) {
      lines.push_back(line.text);
      // Text 20001 is the language's own name. It is read from the catalog itself, since a lookup
      // through the list would fall back to the default and hide a wrong pointer.
      EXPECT_EQ(Str(line.catalog->Text(20001)), line.text) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(combo.selected, c.selected) << c.name;
    EXPECT_EQ(combo.charset, c.charset) << c.name;
  }
}

TEST(LanguageSettings, UiLangRoundTripThroughConfigIni) {
  // The functions in this test work on the program's one global list, which would otherwise carry
  // its language into the next test.
  GlobalListGuard guard;
  d2test::TempFolder folder;
  const std::string path = (folder.path() / "Config.ini").string();
  FakeResources res;
  res.Add("ENG", "20001\tEnglish\n");
  res.Add("JPN", "20001\tJPN\n");
  res.Add("CHS", "20001\tCHS\n");

  // No file yet: the display language decides, and nothing is written.
  ASSERT_TRUE(LoadCatalogs(res.Finder(), path, 1041));
  EXPECT_EQ(CurrentLanguageCode(), u"JPN");
  EXPECT_FALSE(FileExists(path));

  // A key in another section is written first, to show below that saving the language keeps the
  // rest of the file.
  ASSERT_EQ(WriteSetupValue(path, u"Config", u"Source", u"disk-a"), kOk);
  ASSERT_TRUE(ChooseLanguageByCode(u"CHS"));
  ASSERT_EQ(SaveLanguage(path), kOk);
  const IniBuffer16 saved = ReadSetupIni(path);
  EXPECT_EQ(saved.Get(u"UI", u"Lang"), u"CHS");
  EXPECT_EQ(saved.Get(u"Config", u"Source"), u"disk-a");

  // The next start takes the saved language over the display language.
  ASSERT_TRUE(LoadCatalogs(res.Finder(), path, 1041));
  // The display language is still 1041, which alone would give JPN, so CHS can only come from the
  // file.
  EXPECT_EQ(CurrentLanguageCode(), u"CHS");

  // A language the program no longer carries: English.
  ASSERT_EQ(WriteSetupValue(path, u"UI", u"Lang", u"FRA"), kOk);
  ASSERT_TRUE(LoadCatalogs(res.Finder(), path, 1041));
  // JPN is loaded and matches the display language, yet the result is ENG: a saved language that
  // is missing leads to the default.
  EXPECT_EQ(CurrentLanguageCode(), u"ENG");
}

TEST(LanguageSettings, UnwritableSettingsLeaveTheLanguageUnsaved) {
  GlobalListGuard guard;
  d2test::TempFolder folder;
  FakeResources res;
  res.Add("ENG", "20001\tEnglish\n");
  // A folder where the file should be: it reads as empty and cannot be written.
  const std::string path = folder.path().string();
  // An unreadable settings file counts as having no saved language, so loading succeeds all the
  // same.
  ASSERT_TRUE(LoadCatalogs(res.Finder(), path, 1033));
  EXPECT_EQ(CurrentLanguageCode(), u"ENG");
  // Only success is ruled out; the error number itself is left open.
  EXPECT_NE(SaveLanguage(path), kOk);
}

TEST(LanguageSettings, ErrorTextByNumber) {
  GlobalListGuard guard;
  // Makes sure no list exists, whichever tests ran before, because the next checks describe the
  // state before any catalog is loaded.
  FreeLanguageList();
  EXPECT_EQ(MsgText(20011), nullptr);
  EXPECT_EQ(CurrentLanguageCode(), u"");
  EXPECT_EQ(SaveLanguage("unused.ini"), kErrorNoDevice);
  // Error texts must be available even without a catalog, so a few English ones are built into the
  // program. MsgText gives null for the same number.
  EXPECT_EQ(ErrorTextByNumber(20011), u"Memory allocation failed.");
  EXPECT_EQ(ErrorTextByNumber(20012), u"An error occurred. The application will exit.");

  d2test::TempFolder folder;
  FakeResources res;
  // The catalog's 20012 differs from the built-in sentence on purpose, so the checks can tell
  // which source answered.
  res.Add("ENG", "20001\tEnglish\n20012\t%s does not support %s !\n");
  res.Add("DEU", "20001\tDeutsch\n20011\tSpeicherzuweisung fehlgeschlagen.\n");
  ASSERT_TRUE(LoadCatalogs(res.Finder(), (folder.path() / "none.ini").string(), 1031));
  EXPECT_EQ(ErrorTextByNumber(20011), u"Speicherzuweisung fehlgeschlagen.");
  // German has no 20012. The English catalog comes next and the built-in sentence last, which
  // gives the order current, default, built-in.
  EXPECT_EQ(ErrorTextByNumber(20012), u"%s does not support %s !");
  ASSERT_TRUE(ChooseLanguageByCode(u"ENG"));
  // A catalog without 20011 still answers with the English words.
  EXPECT_EQ(ErrorTextByNumber(20011), u"Memory allocation failed.");
}
