/*
 * Maps between three-letter language codes, Windows language identifiers, font charsets and font
 * faces. A display-language identifier becomes a code through CodeFromDisplayLanguage, the code
 * becomes one identifier through LanguageIdFromCode, and that identifier selects the charset and
 * the face. The lookups keep no state and have a fallback for unknown input, so none of them
 * reports an error.
 */
#include "ui/Languagefun.h"

#include <iterator>

namespace d2 {

namespace {

struct CodeId {
  std::u16string_view code;
  uint16_t id;
};

// One identifier for each code, while the display table below maps several regional identifiers to
// the same code.
constexpr CodeId kLanguageIds[] = {
    {u"ENU", 1033}, {u"ENG", 2057}, {u"CHT", 1028}, {u"CHS", 2052}, {u"JPN", 1041}, {u"KOR", 1042},
    {u"DEU", 1031}, {u"ESN", 3082}, {u"FRA", 1036}, {u"ITA", 1040}, {u"PTG", 2070}, {u"TRK", 1055},
    {u"THA", 1054}, {u"PLK", 1045}, {u"RUS", 1049}, {u"NLD", 1043}, {u"DAN", 1030}, {u"ARA", 1025},
    {u"LVI", 1062}, {u"ETI", 1061}, {u"HUN", 1038}, {u"CSY", 1029}, {u"LTH", 1063}, {u"HRV", 1050},
    {u"SRB", 3098}, {u"SLV", 1060}, {u"ROM", 1048}, {u"SKY", 1051}, {u"BGR", 1026}, {u"UKR", 1058},
    {u"ELL", 1032}, {u"SVE", 1053}, {u"HEB", 1037}, {u"VIT", 1066},
};

constexpr uint16_t kEnglishUk = 2057;

// Display languages named one by one; the Arabic, Spanish and French
// families are matched by their primary language below.
constexpr CodeId kDisplayLanguages[] = {
    {u"BGR", 1026},  {u"CHT", 1028},  {u"CHT", 3076},  {u"CSY", 1029},  {u"DAN", 1030},  {u"DEU", 1031},
    {u"DEU", 2055},  {u"DEU", 3079},  {u"DEU", 4103},  {u"DEU", 5127},  {u"ELL", 1032},  {u"ENG", 1033},
    {u"ENG", 2057},  {u"ENG", 3081},  {u"ENG", 4105},  {u"ENG", 5129},  {u"ENG", 6153},  {u"ENG", 7177},
    {u"ENG", 8201},  {u"ENG", 9225},  {u"ENG", 10249}, {u"ENG", 11273}, {u"ENG", 12297}, {u"ENG", 13321},
    {u"HEB", 1037},  {u"HUN", 1038},  {u"ITA", 1040},  {u"ITA", 2064},  {u"JPN", 1041},  {u"KOR", 1042},
    {u"NLD", 1043},  {u"NLD", 2067},  {u"PLK", 1045},  {u"PTG", 1046},  {u"PTG", 2070},  {u"ROM", 1048},
    {u"RUS", 1049},  {u"HRV", 1050},  {u"HRV", 4122},  {u"SKY", 1051},  {u"SVE", 1053},  {u"SVE", 2077},
    {u"THA", 1054},  {u"TRK", 1055},  {u"UKR", 1058},  {u"SLV", 1060},  {u"ETI", 1061},  {u"LVI", 1062},
    {u"LTH", 1063},  {u"VIT", 1066},  {u"CHS", 2052},  {u"CHS", 4100},  {u"CHS", 5124},  {u"SRB", 2074},
    {u"SRB", 3098},  {u"SRB", 6170},  {u"SRB", 7194},
};

// A language identifier is a primary language in its low 10 bits and a
// sublanguage above them.
constexpr uint16_t PrimaryLanguage(uint16_t id) { return id & 0x3FF; }
// For 3082 (0x0C0A) the primary language is 3082 & 0x3FF = 10 and the sublanguage is 3082 >> 10 =
// 3.
constexpr uint16_t SubLanguage(uint16_t id) { return id >> 10; }

}  // namespace

// The comparison is case-sensitive: "DEU" and "DEUTSCH" both give 1031, while "deu" and "DE" give
// 2057.
uint16_t LanguageIdFromCode(std::u16string_view code) {
  if (code.size() < 3) return kEnglishUk;
  const std::u16string_view head = code.substr(0, 3);
  for (const CodeId& entry : kLanguageIds)
    if (entry.code == head) return entry.id;
  return kEnglishUk;
}

// Whole identifiers are compared, not primary languages, so the input should be one that
// LanguageIdFromCode returns. For example 1041 gives 128, and 1031 takes the default.
uint8_t CharsetFromLanguageId(uint16_t languageId) {
  switch (languageId) {
    case 1025: return 178;  // Arabic
    case 1026: case 1029: case 1045: case 1048: case 1050:
    case 1051: case 1058: case 1060: case 3098: return 238;  // Eastern Europe
    case 1028: return 136;  // Chinese Big5
    case 1032: return 161;  // Greek
    case 1037: return 177;  // Hebrew
    case 1041: return 128;  // Shift JIS
    case 1042: return 129;  // Hangul
    case 1049: return 204;  // Cyrillic
    case 1054: return 222;  // Thai
    case 1055: return 162;  // Turkish
    case 1061: case 1062: case 1063: return 186;  // Baltic
    case 1066: return 163;  // Vietnamese
    case 2052: return 134;  // GB2312
    default: return 1;
  }
}

// The views refer to string literals and stay valid for the whole run.
std::u16string_view FontNameFromLanguageId(uint16_t languageId) {
  switch (languageId) {
    // Microsoft JhengHei under its Traditional Chinese face name.
    case 1028: return u"\u5FAE\u8EDF\u6B63\u9ED1\u9AD4";
    case 1041: return u"Yu Gothic UI";
    case 2052: return u"Microsoft YaHei";
    default: return u"Segoe UI";
  }
}

// Exact entries win, then the three families are tried. 2058 is not in the table; its primary
// language is 10 and its sublanguage 2, so it gives ESN. 3084 splits into 12 and 3 and gives FRA.
std::u16string_view CodeFromDisplayLanguage(uint16_t languageId) {
  for (const CodeId& entry : kDisplayLanguages)
    if (entry.id == languageId) return entry.code;
  const uint16_t primary = PrimaryLanguage(languageId);
  const uint16_t sub = SubLanguage(languageId);
  // Sublanguage 0 fails the range tests here, so a bare primary language such as 10 ends as ENG,
  // as does 21514 with sublanguage 21.
  if (primary == 0x01 && sub >= 1) return u"ARA";               // 1025, 2049, ... 16385
  if (primary == 0x0A && sub >= 1 && sub <= 20) return u"ESN";  // 1034 ... 20490
  if (primary == 0x0C && sub >= 1 && sub <= 6) return u"FRA";   // 1036 ... 6156
  return u"ENG";
}

}  // namespace d2
