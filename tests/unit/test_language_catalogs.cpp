// The catalog build step's pieces: the resource form of a catalog, what a
// translation must keep of each text, and the comparison with English; then
// the shipped catalogs as the build made them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Testsupport.h"
#include "text/Utf8util.h"
#include "ui/Catalogfun.h"
#include "ui/Combolanguageutil.h"
#include "ui/Stdbuttonutil.h"
#ifdef _WIN32
#include "ui/Winlanguagefun.h"
#include "tests/unit/Testsupport.h"
#endif

using namespace d2;

namespace {

// Failure messages go through a narrow stream, so UTF-16 text is turned into UTF-8 before it is
// added to one.
std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

// A catalog from UTF-8 lines, through the same conversion as the build.
void LoadFromUtf8(clMsgObject& msg, const std::string& utf8) {
  // ASSERT_TRUE returns from this helper alone and needs it to be void; after a failed load the
  // calling test runs on with msg as the load left it.
  ASSERT_TRUE(LoadCatalogResource(msg, CatalogResourceFromUtf8(utf8)));
}

}  // namespace

// The resource form is the bytes FF FE followed by UTF-16LE text. LF, CR LF and a lone CR each
// come out as CR LF, and a last line without an end is given none: "1\ta\r\n2\tb" still ends in b.
TEST(LanguageCatalogResource, MadeFromUtf8WithMarkAndCrLf) {
  struct Case {
    std::string utf8;
    std::u16string text;  // after the mark
  };
  // The emoji case takes four UTF-8 bytes and becomes a surrogate pair. The last case has a
  // backslash and an n as two typed characters; the conversion leaves them, since escapes are
  // resolved later, when a text is asked for.
  const Case cases[] = {
      {"1\ta\n2\tb\n", u"1\ta\r\n2\tb\r\n"},
      {"1\ta\r\n2\tb", u"1\ta\r\n2\tb"},
      {"1\ta\r2\tb\n\n", u"1\ta\r\n2\tb\r\n\r\n"},
      {"20001\t\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n", u"20001\t\u65E5\u672C\u8A9E\r\n"},
      {"7\t\xF0\x9F\x98\x80\n", u"7\t\U0001F600\r\n"},
      {"1\tkeep \\n and %s as typed\n", u"1\tkeep \\n and %s as typed\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CatalogResourceFromUtf8(c.utf8), "\xFF\xFE" + d2test::Utf16LeBytes(c.text)) << c.utf8;
}

// A resource loads when it begins with FF FE and has text behind the mark. The mark alone, the
// swapped mark and text without a mark are refused.
TEST(LanguageCatalogResource, OnlyMarkedResourcesLoad) {
  struct Case {
    std::string bytes;
    bool loads;
  };
  const Case cases[] = {
      {"", false},
      {"\xFF\xFE", false},
      {"\xFE\xFF" + d2test::Utf16LeBytes(u"1\tx"), false},
      {d2test::Utf16LeBytes(u"1\tx"), false},
      {"\xFF\xFE" + d2test::Utf16LeBytes(u"1\tx"), true},
      // An odd last byte is no code unit.
      {"\xFF\xFE" + d2test::Utf16LeBytes(u"1\tx") + "\x41", true},
  };
  for (const Case& c : cases) {
    // A new object for each case, so a text from an earlier load can't satisfy a later check.
    clMsgObject msg;
    EXPECT_EQ(LoadCatalogResource(msg, c.bytes), c.loads) << c.bytes.size();
    if (c.loads) {
      // The pointer is asserted first because building a std::u16string from null is undefined.
      ASSERT_NE(msg.Text(1), nullptr);
      EXPECT_EQ(std::u16string(msg.Text(1)), u"x");
    }
  }
}

// Entries are indexed in the order of the catalog's lines, 30 before 10, without sorting. A line
// with no number keeps its index and answers 0, and so does an index past the end, so EntryCount
// is needed to tell the two apart.
TEST(LanguageCatalogResource, NumbersAnsweredInCatalogOrder) {
  clMsgObject msg;
  LoadFromUtf8(msg, "30\ta\nno number\n10\tb\n");
  ASSERT_EQ(msg.EntryCount(), 3u);
  EXPECT_EQ(msg.NumberAt(0), 30u);
  EXPECT_EQ(msg.NumberAt(1), 0u);
  EXPECT_EQ(msg.NumberAt(2), 10u);
  EXPECT_EQ(msg.NumberAt(3), 0u);
}

TEST(LanguageCatalogCheck, MarkersOfAText) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> markers;
  };
  // Markers come in text order with repeats kept. A specifier runs from the percent sign to its
  // conversion letter, so "%.2fK" gives "%.2f" and the K stays text. A doubled percent sign or
  // backslash is one marker, and a single one at the end of the text counts too.
  const Case cases[] = {
      {u"plain words.", {}},
      {u"overwritten, \\nDo you", {u"\\n"}},
      {u"error(s).\\r\\nIn \"%s\".", {u"\\r", u"\\n", u"%s"}},
      {u"%s does not support %s !", {u"%s", u"%s"}},
      {u"%s (%.I64u bytes) %.2fK", {u"%s", u"%.I64u", u"%.2f"}},
      {u"%02i-%02i 50%% \\\\ pair", {u"%02i", u"%02i", u"%%", u"\\\\"}},
      {u"%-10ls|%*d", {u"%-10ls", u"%*d"}},
      {u"ends in \\", {u"\\"}},
      {u"ends in %", {u"%"}},
      {u"\u65E5\u672C%s\uFF01", {u"%s"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CatalogMarkers(c.text), c.markers) << U8(c.text);
}

// Entries are matched by number, not by position, and each must have the same markers in the same
// order as the reference; the words are free.
TEST(LanguageCatalogCheck, FindingsAgainstTheReference) {
  const std::string reference = "1\tOne %s\n2\tTwo\\nlines\n3\t%s then %d\n";
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<std::string> findings;
  };
  // A finding begins with the message number, or with "entry" and a position counted from one when
  // the line has no number. In the last case a real line end splits the text: number 2 loses its
  // escape, and the blank line left behind adds no finding of its own.
  const Case cases[] = {
      {"same markers, other words", "1\tEins %s\n2\tZwei\\nZeilen\n3\t%s dann %d\n", {}},
      {"lines in another order", "3\t%s, %d\n1\t%s eins\n2\t\\n\n", {}},
      {"missing", "1\tEins %s\n3\t%s dann %d\n", {"2: missing"}},
      {"extra", "1\tEins %s\n2\tZwei\\n\n3\t%s %d\n4\tVier\n", {"4: not in the reference catalog"}},
      {"twice", "1\tEins %s\n2\tZwei\\n\n2\tnoch\\n\n3\t%s %d\n", {"2: given twice"}},
      {"malformed line", "1\tEins %s\nZwei\\n\n2\tZwei\\n\n3\t%s %d\n", {"entry 2: no number and TAB at its start"}},
      {"empty text", "1\t\n2\tZwei\\n\n3\t%s %d\n", {"1: empty"}},
      {"escape dropped", "1\tEins %s\n2\tZwei Zeilen\n3\t%s %d\n", {"2: escapes and specifiers none, expected \\n"}},
      {"specifier changed", "1\tEins %d\n2\t\\n\n3\t%s %d\n", {"1: escapes and specifiers %d, expected %s"}},
      {"specifiers swapped", "1\t%s\n2\t\\n\n3\t%d, %s\n", {"3: escapes and specifiers %d %s, expected %s %d"}},
      {"escape written as a line end", "1\t%s\n2\tZwei\n\n3\t%s %d\n", {"2: escapes and specifiers none, expected \\n"}},
  };
  clMsgObject english;
  LoadFromUtf8(english, reference);
  // The reference has to be free of findings itself, so that those below come from the
  // translation.
  EXPECT_TRUE(CompareCatalogs(english, english).empty());
  for (const Case& c : cases) {
    clMsgObject translated;
    LoadFromUtf8(translated, c.catalog);
    EXPECT_EQ(CompareCatalogs(english, translated), c.findings) << c.name;
  }
}

// With one catalog on both sides, a repeated number and a broken line are each reported once, not
// once per side.
TEST(LanguageCatalogCheck, TheReferenceChecksItsOwnLines) {
  clMsgObject english;
  LoadFromUtf8(english, "1\tOne\n1\tagain\nbroken\n");
  EXPECT_EQ(CompareCatalogs(english, english),
            (std::vector<std::string>{"1: given twice", "entry 3: no number and TAB at its start"}));
}

// The catalogs as the build made them from resources/catalogs.
namespace {

const char* const kShippedCodes[] = {"ENG", "DEU", "JPN", "CHS", "CHT"};

}  // namespace

// English is loaded first as the reference and then passes through the loop like the others, which
// also checks its own lines.
TEST(LanguageShippedCatalogs, EveryCatalogMatchesEnglish) {
  std::string englishBytes;
  ASSERT_TRUE(d2test::FindBuiltCatalog("MSG_ENG", englishBytes));
  clMsgObject english;
  ASSERT_TRUE(LoadCatalogResource(english, englishBytes));
  // The exact count is pinned, so adding or removing a message in the catalogs means changing this
  // number.
  ASSERT_EQ(english.EntryCount(), 52u);
  for (const char* code : kShippedCodes) {
    std::string bytes;
    ASSERT_TRUE(d2test::FindBuiltCatalog(std::string("MSG_") + code, bytes)) << code;
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << code;
    clMsgObject msg;
    ASSERT_TRUE(LoadCatalogResource(msg, bytes)) << code;
    EXPECT_EQ(CompareCatalogs(english, msg), std::vector<std::string>()) << code;
    EXPECT_EQ(msg.EntryCount(), english.EntryCount()) << code;
    // Every number resolves, and the result folder sentence breaks its
    // line where English does.
    for (size_t i = 0; i < english.EntryCount(); ++i) {
      const uint32_t number = english.NumberAt(i);
      EXPECT_NE(msg.Text(number), nullptr) << code << " " << number;
    }
    // These texts must arrive with their escapes resolved: a real CR LF is present and no
    // backslash is left. 20042 would not pass here, since its line breaks with LF alone.
    for (const uint32_t number : {20045u, 20046u, 20076u}) {
      const std::u16string text = msg.Text(number);
      EXPECT_NE(text.find(u"\r\n"), std::u16string::npos) << code << " " << number;
      EXPECT_EQ(text.find(u"\\"), std::u16string::npos) << code << " " << number;
    }
  }
}

TEST(LanguageShippedCatalogs, EnglishTextsAsTheProgramShowsThem) {
  std::string bytes;
  ASSERT_TRUE(d2test::FindBuiltCatalog("MSG_ENG", bytes));
  clMsgObject english;
  ASSERT_TRUE(LoadCatalogResource(english, bytes));
  // The texts are compared after escapes are resolved but before formatting, so "%s" still stands
  // in them. Some lines break with CR LF and others with LF alone, and the difference is part of
  // the expected text.
  const std::map<uint32_t, std::u16string> expected = {
      {20011, u"Memory allocation failed."},
      {20012, u"%s does not support %s !"},
      {20042, u"All data on the target disk will be overwritten, \nDo you want start clone ?"},
      {20045,
       u"Clone finished, there are error(s) during clone.\r\nThe details have been saved in the desktop folder \"%s\"."},
      {20046, u"Clone aborted!\r\nThe details have been saved in the desktop folder \"%s\"."},
      {20048, u"Close all applications, and then click \"OK\".\nThe computer will start clone after reboot."},
      {20075, u"Making details file"},
  };
  for (const auto& [number, text] : expected) {
    ASSERT_NE(english.Text(number), nullptr) << number;
    EXPECT_EQ(std::u16string(english.Text(number)), text) << number;
  }
}

TEST(LanguageShippedCatalogs, LanguageNamesAndComboOrder) {
  clLanguageList list;
  // The list gets its bytes through a finder function. The Windows test passes FindCatalogResource
  // in the same place.
  list.LoadCatalogs(d2test::FindBuiltCatalog);
  const LanguageComboContent combo = LanguageComboContentOf(list);
  std::vector<std::u16string> names;
  for (const LanguageComboLine& line : combo.lines) names.push_back(line.text);
  // The combo has its own order, which is not that of kShippedCodes: German is second there and
  // last here.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"English", u"\u6B63\u9AD4\u4E2D\u6587", u"\u7B80\u4F53\u4E2D\u6587",
                                                u"\u65E5\u672C\u8A9E", u"Deutsch"}));
  EXPECT_EQ(combo.charset, 136);
  EXPECT_EQ(combo.selected, 0);
}

TEST(LanguageShippedCatalogs, GermanDisplayLanguageShowsGermanTexts) {
  clLanguageList list;
  list.LoadCatalogs(d2test::FindBuiltCatalog);
  list.ChooseStartLanguage(u"", 2055);
  EXPECT_EQ(list.CurrentCode(), u"DEU");
  // MsgText answers from the current catalog, so the German text shows that the choice took effect
  // and not just that the code changed.
  ASSERT_NE(list.MsgText(20044), nullptr);
  EXPECT_EQ(std::u16string(list.MsgText(20044)), u"Klonen abgeschlossen.");
}

#ifdef _WIN32
// The Windows build carries the catalogs as the program will: raw-data
// resources "MSG_<code>" holding the built files' bytes.
TEST(LanguageShippedCatalogs, CarriedAsResources) {
  for (const char* code : kShippedCodes) {
    const std::string name = std::string("MSG_") + code;
    std::string fromFile, fromResource;
    ASSERT_TRUE(d2test::FindBuiltCatalog(name, fromFile)) << code;
    ASSERT_TRUE(FindCatalogResource(name, fromResource)) << code;
    // The whole content is compared, mark included, so a resource that was converted or cut on its
    // way into the program fails here.
    EXPECT_EQ(fromResource, fromFile) << code;
  }
  // A name that no shipped catalog has must answer false.
  std::string none;
  EXPECT_FALSE(FindCatalogResource("MSG_KOR", none));

  clLanguageList list;
  list.LoadCatalogs(FindCatalogResource);
  // English is the default before a choice is made. After ChooseByCode the same number answers
  // from the chosen catalog; 20001 is the language's own name, the text that the combo test
  // expects second.
  ASSERT_NE(list.Default(), nullptr);
  EXPECT_EQ(list.Default()->Code(), u"ENG");
  EXPECT_TRUE(list.ChooseByCode(u"CHT"));
  ASSERT_NE(list.MsgText(20001), nullptr);
  EXPECT_EQ(std::u16string(list.MsgText(20001)), u"\u6B63\u9AD4\u4E2D\u6587");
}
#endif
