// The portable helpers of the device layer: case-insensitive text, number
// texts, path lists, CRC-32, version codes and the INI buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/Crc32fun.h"
#include "devices/Inibufferutil.h"
#include "devices/Pathlistutil.h"
#include "devices/Textfun.h"
#include "devices/Versionfun.h"

namespace d2 {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests fix only the sign of an answer and leave
// its size open: both -32 and -1 become -1.
int Sign(int v) { return (v > 0) - (v < 0); }

// One pair of texts with the sign expected from CompareNoCase16(a, b). The swapped call must give
// the opposite sign, so a pair is listed in one order only.
struct Compare16Case {
  const char16_t* a;
  const char16_t* b;
  int sign;
};

TEST(HelpersText, CompareNoCase16) {
  // Letters are folded by raising the small ones, which for Greek means subtracting 32. Sigma
  // U+03C3 is 963 and becomes 931, the capital; final sigma U+03C2 is 962 and becomes 930, one
  // below it, hence -1. The underscore row fixes the direction: '_' is 95, above 'A' (65) but
  // below 'a' (97), so lowering capitals would turn its sign around.
  const Compare16Case cases[] = {
      {u"", u"", 0},
      {u"HELLO", u"hello", 0},
      {u"Windows\\System32", u"WINDOWS\\system32", 0},
      {u"\u0391\u0392\u03A9", u"\u03B1\u03B2\u03C9", 0},  // Greek capital and small letters
      {u"\u03C3", u"\u03A3", 0},                          // sigma
      {u"\u03C2", u"\u03A3", -1},    // final sigma lands on the unassigned 930
      {u"\uFF41\uFF5A", u"\uFF21\uFF3A", 0},  // full-width letters
      {u"\u00E9", u"\u00C9", 1},     // accented Latin letters compare by code unit
      {u"\u0430", u"\u0410", 1},     // so do Cyrillic ones
      {u"a", u"B", -1},
      {u"_", u"a", 1},               // small letters are raised, not capitals lowered
      {u"abc", u"AB", 1},
      {u"ab", u"ABC", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareNoCase16(c.a, c.b)), c.sign) << testing::PrintToString(std::u16string(c.a));
    // Swapping the operands must flip the sign, as a comparison used for sorting needs.
    EXPECT_EQ(Sign(CompareNoCase16(c.b, c.a)), -c.sign);
    // The equality helper has to agree with the comparison on every row, so a change to the
    // folding of one must reach the other.
    EXPECT_EQ(EqualNoCase16(c.a, c.b), c.sign == 0);
  }
}

TEST(HelpersText, CompareNoCase8) {
  // The byte 0xE9 is 233 unsigned but -23 as a signed char. Compared signed, it would sort before
  // "a" and the third row would give -1.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"Config.INI", "config.ini", 0},
      {"\xE9", "\xC9", 1},  // only a-z are raised
      {"\xE9", "a", 1},     // bytes compare unsigned
      {"a", "B", -1},
      {"_", "a", 1},
      {"abc", "ABCD", -1},
  };
  for (const auto& [a, b, sign] : cases) {
    EXPECT_EQ(Sign(CompareNoCase8(a, b)), sign) << a << " / " << b;
    EXPECT_EQ(EqualNoCase8(a, b), sign == 0) << a << " / " << b;
  }
}

TEST(HelpersText, EndsWithNoCase) {
  EXPECT_TRUE(EndsWithNoCase16(u"C:\\Windows\\System32\\NTOSKRNL.EXE", u"ntoskrnl.exe"));
  // The 16-bit variant folds Greek here as well, so small beta matches capital beta.
  EXPECT_TRUE(EndsWithNoCase16(u"\u03B1\u03B2", u"\u0392"));
  // An empty suffix counts as a match for any text tried here.
  EXPECT_TRUE(EndsWithNoCase16(u"abc", u""));
  // The suffix is longer than the text. The lengths have to be compared first, because 3 - 4 wraps
  // around in an unsigned size.
  EXPECT_FALSE(EndsWithNoCase16(u"exe", u".exe"));
  EXPECT_FALSE(EndsWithNoCase16(u"file.exe", u"file"));
  EXPECT_TRUE(EndsWithNoCase8("Log.TXT", ".txt"));
  // ".tx" does occur in the text, but one character before its end, so finding the suffix
  // somewhere is not enough.
  EXPECT_FALSE(EndsWithNoCase8("Log.TXT", ".tx"));
  EXPECT_FALSE(EndsWithNoCase8("t", "txt"));
}

TEST(HelpersText, NumberWithSeparators) {
  // The rows sit on the group limits: 999 has no comma, 1000 has the first. 1000001 shows that
  // inner groups keep their leading zeros ("1,000,001", not "1,0,1"). The last row is the largest
  // 64-bit value, 20 digits and six commas, which sets the longest text a buffer must hold.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {1000001, "1,000,001"},
      {999999, "999,999"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberWithSeparators(value), text);
}

// The result has two digits even for small values, so 0x0A keeps its leading zero, and the letters
// are capitals.
TEST(HelpersText, ByteHex) {
  EXPECT_EQ(ByteHex(0), "00");
  EXPECT_EQ(ByteHex(0x0A), "0A");
  EXPECT_EQ(ByteHex(0xFF), "FF");
}

TEST(HelpersCrc32, KnownValues) {
  // 0xCBF43926 for "123456789" is the usual check value of standard CRC-32, which ties down
  // polynomial, bit order, start value and final inversion together. Empty input gives 0 because
  // the start value and the final inversion cancel out.
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& [text, crc] : cases) EXPECT_EQ(Crc32(text, std::strlen(text)), crc) << text;
}

TEST(HelpersCrc32, IncrementalMatchesWhole) {
  std::vector<uint8_t> data(600);
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a skipped or
  // repeated byte near a split changes the checksum. For example, index 36 gives 255 and index 37
  // gives 262, stored as 6.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  const uint32_t whole = Crc32(data.data(), data.size());
  // Splits 0 and 600 leave one of the two parts empty, and an empty part must not change the
  // result.
  for (size_t split : {size_t(0), size_t(1), size_t(92), size_t(512), data.size()}) {
    const uint32_t first = Crc32(data.data(), split);
    // Crc32Update continues from the finished CRC of the first part, so callers can store that
    // value and go on later without any inner state.
    EXPECT_EQ(Crc32Update(first, data.data() + split, data.size() - split), whole) << split;
  }
  // 0 is the CRC of no data, and therefore also the right value to start a running checksum with.
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
}

// One set of version numbers with the code expected for it. The rows with nt false carry product
// type 0.
struct VersionCase {
  bool nt;
  uint32_t major, minor, build;
  uint8_t productType;
  uint32_t code;
};

TEST(HelpersVersion, VersionCodes) {
  // From NT 5.2 on the product type separates desktop from server: 5.2 is kWinXp for a
  // workstation, but kWinServer2003 for a server or a domain controller. The build number does not
  // split the 10.0 workstation rows, as 19045 and 26100 share kWin10. Versions between or above
  // the known ones still get a code: 6.4 counts as kWin81, and 11.0 gives kWin10 even with the
  // server type.
  const VersionCase cases[] = {
      {false, 4, 0, 950, 0, kWin95},
      {false, 4, 10, 1998, 0, kWin98},
      {false, 4, 90, 3000, 0, kWinMe},
      {false, 4, 3, 0, 0, kWinUnknown},
      {true, 3, 51, 1057, kProductWorkstation, kWinNt},
      {true, 4, 0, 1381, kProductServer, kWinNt},
      {true, 5, 0, 2195, kProductWorkstation, kWin2000},
      {true, 5, 1, 2600, kProductWorkstation, kWinXp},
      {true, 5, 2, 3790, kProductWorkstation, kWinXp},
      {true, 5, 2, 3790, kProductServer, kWinServer2003},
      {true, 5, 2, 3790, kProductDomainController, kWinServer2003},
      {true, 6, 0, 6002, kProductWorkstation, kWinVista},
      {true, 6, 0, 6002, kProductServer, kWinServer2008},
      {true, 6, 1, 7601, kProductWorkstation, kWin7},
      {true, 6, 1, 7601, kProductServer, kWinServer2008R2},
      {true, 6, 2, 9200, kProductWorkstation, kWin8},
      {true, 6, 2, 9200, kProductServer, kWinServer2012},
      {true, 6, 3, 9600, kProductWorkstation, kWin81},
      {true, 6, 3, 9600, kProductServer, kWinServer2012R2},
      {true, 6, 4, 9841, kProductWorkstation, kWin81},
      {true, 10, 0, 19045, kProductWorkstation, kWin10},
      {true, 10, 0, 26100, kProductWorkstation, kWin10},
      {true, 10, 0, 20348, kProductServer, kWinServer10},
      {true, 11, 0, 30000, kProductServer, kWin10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionCode(c.nt, c.major, c.minor, c.build, c.productType), c.code)
        << c.major << "." << c.minor << " type " << int(c.productType);
  }
}

TEST(HelpersVersion, ArchitectureCodes) {
  // Processor numbers without an entry of their own, such as 5 and 0xFFFF, become kArchUnknown
  // instead of being passed through.
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0, kArchX86}, {9, kArchX64}, {6, kArchIa64}, {12, kArchArm64}, {5, kArchUnknown}, {0xFFFF, kArchUnknown}};
  for (const auto& [processor, code] : cases) EXPECT_EQ(ArchitectureCode(processor), code) << processor;

  // This table takes the codes that ArchitectureCode returns, not processor numbers. An unknown
  // architecture counts as not 64-bit.
  const std::pair<uint32_t, bool> bits[] = {{kArchUnknown, false}, {kArchX86, false}, {kArchX64, true},
                                            {kArchIa64, true},     {kArchArm64, true},  {5, false}};
  for (const auto& [arch, is64] : bits) EXPECT_EQ(Is64BitWindows(arch), is64) << arch;
}

TEST(HelpersVersion, Predicates) {
  // The three answers are nested: each row that is true for win10 is true for vista, and each row
  // true for vista is true for nt. A new row should keep that order.
  struct {
    uint32_t code;
    bool nt, vista, win10;
  } const cases[] = {
      {kWinUnknown, false, false, false}, {kWin95, false, false, false},   {kWinMe, false, false, false},
      {kWinNt, true, false, false},       {kWinServer2003, true, false, false}, {kWinVista, true, true, false},
      {kWinServer2012R2, true, true, false}, {kWin10, true, true, true},   {kWinServer10, true, true, true},
      {65807, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNtFamily(c.code), c.nt) << c.code;
    EXPECT_EQ(IsVistaOrLater(c.code), c.vista) << c.code;
    EXPECT_EQ(IsWindows10OrLater(c.code), c.win10) << c.code;
  }
}

// Copies the whole buffer by its size, zeros included. Building the string from the pointer alone
// would stop after the first entry and hide the end of the list.
std::u16string RawBuffer(const PathList& list) { return std::u16string(list.Data(), list.DataSize()); }

TEST(HelpersPathList, AppendSkipsPresentStrings) {
  PathList list;
  EXPECT_EQ(list.Count(), 0u);
  // Even an empty list holds the final 0, so its data can be handed on as a valid, empty
  // double-zero-terminated list.
  EXPECT_EQ(RawBuffer(list), std::u16string(1, u'\0'));

  EXPECT_TRUE(list.Append(u"C:\\"));
  EXPECT_TRUE(list.Append(u"\\\\?\\Volume{1}\\"));
  // A string already present in other letter case is refused with false, and the first spelling
  // stays, as At(0) shows below.
  EXPECT_FALSE(list.Append(u"c:\\"));
  EXPECT_FALSE(list.Append(u"\\\\?\\VOLUME{1}\\"));
  // An empty entry would put two zeros in a row, which reads as the end of the list.
  EXPECT_FALSE(list.Append(u""));
  // The explicit length 3 keeps the inner 0 in the view. Stored as it is, it would turn one entry
  // into two.
  EXPECT_FALSE(list.Append(std::u16string_view(u"x\0y", 3)));

  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0), u"C:\\");
  EXPECT_EQ(list.At(1), u"\\\\?\\Volume{1}\\");
  // An index past the end answers with an empty text, which cannot be mistaken for an entry
  // because empty entries are refused.
  EXPECT_EQ(list.At(2), u"");
  const char16_t expected[] = u"C:\\\0\\\\?\\Volume{1}\\\0";  // the literal adds the final 0
  // The array size counts the literal's own final 0: 3 + 1 for the first entry, 14 + 1 for the
  // second and 1 for the list end make 20 units.
  EXPECT_EQ(RawBuffer(list), std::u16string(expected, sizeof expected / sizeof expected[0]));
}

TEST(HelpersPathList, FindAnswersLastMatch) {
  PathList a;
  a.Append(u"one");
  a.Append(u"\u03A3\u03A6");
  PathList b;
  b.Append(u"ONE");
  b.Append(u"two");
  // Join does not drop duplicates the way Append does. The entries become one, the Greek pair,
  // ONE, two at indexes 0 to 3, so "one" matches at 0 and 2 and Find answers 2.
  const PathList joined = PathList::Join(std::move(a), std::move(b));
  EXPECT_EQ(joined.Find(u"one"), 2);
  EXPECT_EQ(joined.Find(u"\u03C3\u03C6"), 1);
  EXPECT_EQ(joined.Find(u"TWO"), 3);
  EXPECT_EQ(joined.Find(u"three"), -1);
  EXPECT_EQ(joined.Find(u""), -1);
}

TEST(HelpersPathList, JoinTakesOverBoth) {
  PathList a;
  a.Append(u"A:\\");
  a.Append(u"B:\\");
  PathList b;
  b.Append(u"C:\\");
  PathList joined = PathList::Join(std::move(a), std::move(b));
  ASSERT_EQ(joined.Count(), 3u);
  EXPECT_EQ(joined.At(0), u"A:\\");
  EXPECT_EQ(joined.At(2), u"C:\\");
  const char16_t expected[] = u"A:\\\0B:\\\0C:\\\0";
  // The final 0 of the first list must go when the second is attached. If it stayed, readers would
  // stop after "B:\".
  EXPECT_EQ(RawBuffer(joined), std::u16string(expected, sizeof expected / sizeof expected[0]));
  EXPECT_EQ(a.Count(), 0u);  // NOLINT(bugprone-use-after-move): the sources are emptied
  EXPECT_EQ(b.Count(), 0u);  // NOLINT(bugprone-use-after-move)

  PathList empty1, empty2;
  // Two empty lists of one unit each join to one unit, not two.
  EXPECT_EQ(PathList::Join(std::move(empty1), std::move(empty2)).DataSize(), 1u);

  PathList self;
  self.Append(u"x");
  // Both arguments are the same object here. The expected two entries mean that the source may be
  // emptied only after both parts have been read.
  const PathList twice = PathList::Join(std::move(self), std::move(self));
  EXPECT_EQ(twice.Count(), 2u);
  EXPECT_EQ(twice.Find(u"X"), 1);
}

TEST(HelpersPathList, FromBuffer) {
  // The empty string after "two" ends the list, so "junk" behind it must not be read although it
  // lies within the given length.
  const char16_t buffer[] = u"one\0two\0\0junk\0";
  const size_t units = sizeof buffer / sizeof buffer[0];
  const PathList all = PathList::FromBuffer(buffer, units);
  ASSERT_EQ(all.Count(), 2u);
  EXPECT_EQ(all.At(1), u"two");

  // Stops at the limit: "two" is not complete within 6 code units.
  const PathList cut = PathList::FromBuffer(buffer, 6);
  // Six units cover "one", its 0 and then "tw". An entry counts only if its closing 0 is inside
  // the limit.
  ASSERT_EQ(cut.Count(), 1u);
  EXPECT_EQ(cut.At(0), u"one");
  EXPECT_EQ(PathList::FromBuffer(nullptr, 10).Count(), 0u);
}

// The text mixes what loading has to cope with: leading tabs and blanks, trailing blanks, an empty
// line, both kinds of line end, a tab inside a line, and data behind the end-of-file mark 0x1A.
const char kIniText[] =
    "\t[UI]\r\n"
    "  Lang = ENG  \r\n"
    "\r\n"
    "[Config]\n"
    "Source=\t1\r\n"
    "Flag=true\n"
    "\x1A[Ignored]\r\n"
    "x=1";

std::vector<std::string> Lines(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

TEST(HelpersIniBuffer, LoadCleansLines) {
  const IniBuffer8 ini(kIniText);
  // Lines are trimmed at both ends only, so the blanks around "=" survive, and the inner tab
  // becomes one blank ("Source= 1"). Later tests rely on the lengths of these cleaned lines.
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Lang = ENG", "[Config]", "Source= 1", "Flag=true"}));
}

TEST(HelpersIniBuffer, Get) {
  // The line put in front belongs to no section. No lookup may reach it, not even one with an
  // empty section name.
  const IniBuffer8 ini(std::string("orphan=0\n") + kIniText);
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"UI", "Lang", "ENG"},
      {"ui", "LANG", "ENG"},
      {"Config", "Source", "1"},
      {"Config", "Lang", std::nullopt},  // keys stay inside their section
      {"UI", "Source", std::nullopt},
      {"Missing", "Lang", std::nullopt},
      {"Ignored", "x", std::nullopt},  // after the end-of-file mark
      {"", "orphan", std::nullopt},
      {"UI", "orphan", std::nullopt},
  };
  for (const auto& [section, key, value] : cases) EXPECT_EQ(ini.Get(section, key), value) << section << "/" << key;
}

TEST(HelpersIniBuffer, GetBool) {
  const IniBuffer8 ini("[S]\nOn=TRUE\nOff = FALSE\nLower=true\nOther=yes\n");
  // The answer has three states: TRUE and FALSE are read without regard to case, while any other
  // word gives no value, just like a missing key. Callers therefore pick their own default.
  EXPECT_EQ(ini.GetBool("S", "On"), true);
  EXPECT_EQ(ini.GetBool("S", "Off"), false);
  EXPECT_EQ(ini.GetBool("S", "Lower"), true);
  EXPECT_EQ(ini.GetBool("S", "Other"), std::nullopt);
  EXPECT_EQ(ini.GetBool("S", "Missing"), std::nullopt);
}

TEST(HelpersIniBuffer, SetSameLengthInPlace) {
  IniBuffer8 ini(kIniText);
  // Equal length, 9 characters here, lets the line be replaced where it stands. The key takes the
  // caller's spelling.
  ini.Set("config", "SOURCE", std::string_view("42"));  // "SOURCE=42" is as long as "Source= 1"
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Lang = ENG", "[Config]", "SOURCE=42", "Flag=true"}));
  // "Lang=ENGLI" and "Lang = ENG" both have 10 characters, so the blanks around "=" count towards
  // the length.
  ini.Set("UI", "Lang", std::string_view("ENGLI"));
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Lang=ENGLI", "[Config]", "SOURCE=42", "Flag=true"}));
}

TEST(HelpersIniBuffer, SetUnchangedValueKeepsLine) {
  IniBuffer8 ini(kIniText);
  // "lang=ENG" would be shorter than the stored line, so without the check for an equal value this
  // call would rewrite the line and move the section.
  ini.Set("UI", "lang", std::string_view("ENG"));
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Lang = ENG", "[Config]", "Source= 1", "Flag=true"}));
}

TEST(HelpersIniBuffer, SetMovesSection) {
  IniBuffer8 ini("[UI]\nLang = ENG\nFont=Arial\n[Config]\nSource=1\n");
  // "Lang=DEU" has 8 characters against 10 in the old line. The old line is dropped, the section
  // goes to the end of the buffer, and the new line becomes its last.
  ini.Set("UI", "Lang", std::string_view("DEU"));
  EXPECT_EQ(ini.Lines(), Lines({"[Config]", "Source=1", "[UI]", "Font=Arial", "Lang=DEU"}));
  // A new key moves its section to the end as well.
  ini.Set("Config", "Target", std::string_view("2"));
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Font=Arial", "Lang=DEU", "[Config]", "Source=1", "Target=2"}));
}

TEST(HelpersIniBuffer, SetAppendsMissingSection) {
  IniBuffer8 ini(kIniText);
  // A missing section is created at the end with its header, and the same works on a buffer
  // without any lines.
  ini.Set("New", "Key", std::string_view("v"));
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "Lang = ENG", "[Config]", "Source= 1", "Flag=true", "[New]", "Key=v"}));
  IniBuffer8 empty;
  empty.Set("UI", "Lang", std::string_view("JPN"));
  EXPECT_EQ(empty.Lines(), Lines({"[UI]", "Lang=JPN"}));
}

TEST(HelpersIniBuffer, DeleteAndSetWithoutValue) {
  IniBuffer8 ini(kIniText);
  // The return value tells whether a line was removed, so repeating the call gives false.
  EXPECT_TRUE(ini.Delete("ui", "LANG"));
  EXPECT_FALSE(ini.Delete("UI", "Lang"));
  EXPECT_FALSE(ini.Delete("Missing", "Flag"));
  // Setting no value deletes the key, and for an absent key it does nothing. The [UI] header stays
  // although its last key has gone.
  ini.Set("Config", "Source", std::nullopt);
  ini.Set("Config", "Absent", std::nullopt);
  EXPECT_EQ(ini.Lines(), Lines({"[UI]", "[Config]", "Flag=true"}));
}

TEST(HelpersIniBuffer, SaveBytes) {
  IniBuffer8 ini(kIniText);
  const std::string saved = ini.Save();
  // Line breaks stand between lines only: the last line is followed directly by the mark 0x1A.
  // Loading cuts at that mark, so a saved buffer reads back to the same lines.
  EXPECT_EQ(saved, "[UI]\r\nLang = ENG\r\n[Config]\r\nSource= 1\r\nFlag=true\x1A");
  EXPECT_EQ(IniBuffer8(saved).Lines(), ini.Lines());
  EXPECT_EQ(IniBuffer8().Save(), "\x1A");
}

TEST(HelpersIniBuffer, Utf16Variant) {
  IniBuffer16 ini(u"[\u03B1\u03B2\u03B3]\r\n\uFF4Bey = \u00E9t\u00E9\r\n[\u00E9tat]\r\nk=1\r\n\u001A");
  EXPECT_EQ(ini.Get(u"\u0391\u0392\u0393", u"\uFF2BEY"), std::u16string(u"\u00E9t\u00E9"));
  EXPECT_EQ(ini.Get(u"\u00C9TAT", u"k"), std::nullopt);  // accented letters compare by code unit
  EXPECT_EQ(ini.Get(u"\u00E9TAT", u"K"), std::u16string(u"1"));
  // "k=22" is longer than "k=1", so the section is moved to the end. It is already the last one,
  // and the order stays as it was.
  ini.Set(u"\u00E9tat", u"k", std::u16string_view(u"22"));
  EXPECT_EQ(ini.Save(), std::u16string(u"[\u03B1\u03B2\u03B3]\r\n\uFF4Bey = \u00E9t\u00E9\r\n[\u00E9tat]\r\nk=22\u001A"));
}

}  // namespace
}  // namespace d2
