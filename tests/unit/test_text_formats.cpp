// Output of the formatting helpers and the system-name texts, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devices/Versionfun.h"
#include "text/Formatutil.h"
#include "text/Osnameutil.h"

namespace d2 {
namespace {

// The 64-bit type carries through the whole table: kTiB is 2^40, so 2 * kTiB or 1024 * kTiB would
// overflow 32-bit arithmetic.
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;
constexpr uint64_t kTiB = kGiB * 1024;

// One byte count with both expected texts, so the two-decimal and the whole-number helper are held
// to the same choice of unit.
struct SizeCase {
  uint64_t bytes;
  const char* twoDecimals;
  const char* whole;
};

// The unit follows from the byte count before rounding, which is why kMiB - 1 stays in KB even
// though it prints as 1024.00. The whole form rounds to nearest: 3 MiB + 700 KiB is 3.68 and
// becomes 4, while 1.25 becomes 1. UINT64_MAX turns into 2^64 as a float, and divided by 2^40 that
// is 16777216. Zero takes the singular "Byte", one takes "Bytes".
TEST(TextFormat, Sizes) {
  const SizeCase cases[] = {
      {0, "0 Byte", "0 Byte"},
      {1, "1 Bytes", "1 Bytes"},
      {1023, "1023 Bytes", "1023 Bytes"},
      {1024, "1.00 KB", "1 KB"},
      {1024 + 256, "1.25 KB", "1 KB"},
      {kMiB - 1, "1024.00 KB", "1024 KB"},  // the float sits just below 1024
      {kMiB, "1.00 MB", "1 MB"},
      {3 * kMiB + 700 * kKiB, "3.68 MB", "4 MB"},
      {500107862016ull, "465.76 GB", "466 GB"},
      {2 * kTiB, "2.00 TB", "2 TB"},
      // 1.005000003 TiB, but as a 32-bit float 1.004999995: the float decides.
      {1105009189240ull, "1.00 TB", "1 TB"},
      {1024 * kTiB, "1024.00 TB", "1024 TB"},  // TB is the largest unit
      {UINT64_MAX, "16777216.00 TB", "16777216 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(c.bytes), c.twoDecimals) << c.bytes;
    EXPECT_EQ(SizeTextWhole(c.bytes), c.whole) << c.bytes;
  }
}

// A larger unit is used when the size, counted down to whole MiB, is an exact multiple of it;
// otherwise the next smaller unit stays. 8 GiB + 1 MiB is 8193 MiB, no multiple of 1024, so it
// prints in MB. Remainders are cut, not rounded (kMiB - 1 gives 1023 KB), and sizes below 1 KiB
// give an empty text.
TEST(TextFormat, ExactUnitSizes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, ""},
      {1023, ""},
      {1024, "1 KB"},
      {kMiB - 1, "1023 KB"},
      {kMiB, "1 MB"},
      {kGiB - 1, "1023 MB"},
      {kGiB, "1 GB"},
      {8 * kGiB, "8 GB"},
      {8 * kGiB + 1, "8 GB"},  // the MiB count decides, not the bytes
      {8 * kGiB + kMiB, "8193 MB"},
      {kTiB - kGiB, "1023 GB"},
      {kTiB, "1 TB"},
      {kTiB + kGiB, "1025 GB"},
      {kTiB + kMiB, "1048577 MB"},
      {3 * kTiB + 5, "3 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeTextExact(bytes), text) << bytes;
}

// 3661 seconds split into 1 * 3600 + 1 * 60 + 1. The last two rows sit on either side of the 8-bit
// hour limit: 255 still prints in full with three digits, 256 starts again at 00.
TEST(TextFormat, DurationAndVersion) {
  const std::pair<uint32_t, const char*> durations[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {3661, "01:01:01"},
      {86399, "23:59:59"},
      {255 * 3600 + 59 * 60 + 59, "255:59:59"},
      {256 * 3600 + 5, "00:00:05"},  // hours wrap in 8 bits
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(DurationText(seconds), text) << seconds;

  // The number holds three decimal fields: 123456 / 10000 is 12, the next two digits are 34 and
  // the last two 56. The first field is not padded, the other two have two digits, so 99 becomes
  // 0.00.99.
  const std::pair<uint32_t, const char*> versions[] = {
      {0, "0.00.00"}, {10203, "1.02.03"}, {123456, "12.34.56"}, {99, "0.00.99"}, {20000, "2.00.00"}};
  for (const auto& [number, text] : versions) EXPECT_EQ(VersionText(number), text) << number;
}

TEST(TextFormat, GuidFromWindowsLayout) {
  // The EFI system partition type C12A7328-F81F-11D2-BA4B-00A0C93EC93B as it
  // lies on disk.
  const uint8_t esp[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  // The first three fields are stored little-endian, so bytes 28 73 2A C1 print as C12A7328; the
  // last eight bytes print in the order they lie. Printing all sixteen in memory order would fail
  // here.
  EXPECT_EQ(GuidText(esp), "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
  // An all-zero GUID gets no special text: braces, dashes and every zero digit are still printed.
  const uint8_t zero[16] = {};
  EXPECT_EQ(GuidText(zero), "{00000000-0000-0000-0000-000000000000}");
}

// Bit 0 stands for A and bit 25 for Z. The list runs from the lowest bit upwards whatever order
// the mask was put together in, and the separator stands between letters only, so a single drive
// has no trailing comma.
TEST(TextFormat, DriveLetterList) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, ""},
      {1u << 2 | 1u << 3, "C:, D:"},
      {1u, "A:"},
      {1u | 1u << 25, "A:, Z:"},
      {1u << 26 | 1u << 31, ""},  // no letters beyond Z
      {1u << 4 | 1u << 2 | 1u << 7, "C:, E:, H:"},
  };
  for (const auto& [mask, text] : cases) EXPECT_EQ(DriveLetterList(mask), text) << mask;
}

TEST(TextFormat, Temperature) {
  EXPECT_EQ(TemperatureText(45), "45 \xB0" "C");
  EXPECT_EQ(TemperatureText(-5), "-5 \xB0" "C");
  EXPECT_EQ(TemperatureTextW(45), u"45 \u00B0C");
}

TEST(TextFormat, DateTime) {
  // The same object is changed step by step, so later checks still see the month, day, minute and
  // second set here.
  LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  EXPECT_EQ(DateTimeText(t), "24-03-05, 07:08:09");
  t.year = 2000;
  t.hour = 23;
  EXPECT_EQ(DateTimeText(t), "00-03-05, 23:08:09");
  // Year 0 means there is no date: the result is empty although the other fields still hold
  // values. The year 2000 prints as 00 too, so the check must look at the full year and not at its
  // last two digits.
  t.year = 0;
  EXPECT_EQ(DateTimeText(t), "");
}

TEST(TextFormat, WidenAndNarrow) {
  // Each byte becomes the code unit of the same value, so E9 turns into U+00E9.
  EXPECT_EQ(Widen8("A\xE9\xB0z"), std::u16string(u"A\u00E9\u00B0z"));
  // Both strings are built with an explicit length of 3; without it the constructors would stop at
  // the embedded zero and the test would no longer show that the zero survives.
  EXPECT_EQ(Widen8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  // Units up to U+00FF keep their value as one byte, and larger ones become a question mark each:
  // U+0100 and U+03A9 give the two at the end.
  EXPECT_EQ(Narrow16(u"A\u00E9\u00FF\u0100\u03A9z"), "A\xE9\xFF??z");
}

TEST(TextFormat, Format8) {
  EXPECT_EQ(Format8("%s=%d", "key", -7), "key=-7");
  EXPECT_EQ(Format8("%llu", 18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(Format8("%.2f", 465.7613f), "465.76");
  // A dot without digits means precision 0, which changes nothing for a number other than zero.
  EXPECT_EQ(Format8("%.llu Bytes", 1023ull), "1023 Bytes");

  // The full result would be 2002 characters. The opening bracket takes one place, so
  // kFormatMaxChars - 1 of the x characters remain and the closing bracket is lost.
  const std::string longText(2000, 'x');
  const std::string cut = Format8("<%s>", longText.c_str());
  ASSERT_EQ(cut.size(), kFormatMaxChars);
  EXPECT_EQ(cut, "<" + longText.substr(0, kFormatMaxChars - 1));
  // Text of exactly the limit comes through whole, so the limit counts characters without a
  // terminator.
  EXPECT_EQ(Format8("%s", std::string(kFormatMaxChars, 'y').c_str()).size(), kFormatMaxChars);
}

TEST(TextFormatW, TextConversions) {
  // Typed null pointers, one for each character width, because %s reads 16-bit text and %S reads
  // 8-bit text here. Both must print as (null) instead of being followed.
  const char16_t* noWide = nullptr;
  const char* noNarrow = nullptr;
  EXPECT_EQ(FormatW(u"%s|%S|%hs|%ls", u"wide", "narrow", "h", u"l"), u"wide|narrow|h|l");
  EXPECT_EQ(FormatW(u"%s %S", noWide, noNarrow), u"(null) (null)");
  // 8-bit text is widened byte by byte, never decoded as UTF-8.
  EXPECT_EQ(FormatW(u"%S", "\xC3\xA9"), u"\u00C3\u00A9");
  EXPECT_EQ(FormatW(u"[%s]", u"\u03A9\u00E9\uFF21"), u"[\u03A9\u00E9\uFF21]");
  // Width pads on the left, or on the right with a minus sign, and precision cuts the text first:
  // %6.3S takes abc from abcdef and then pads it to six.
  EXPECT_EQ(FormatW(u"[%5s][%-5s][%.2s][%6.3S]", u"ab", u"ab", u"abc", "abcdef"), u"[   ab][ab   ][ab][   abc]");
  // The characters travel as int. Where char is signed, '\xE9' arrives as -23, and the narrow
  // conversion must still bring it back to U+00E9.
  EXPECT_EQ(FormatW(u"%c%c%C%hc", int(u'\u03A9'), int(u'a'), int('Z'), int('\xE9')), u"\u03A9aZ\u00E9");
  EXPECT_EQ(FormatW(u"%c:", int(u'C')), u"C:");
}

TEST(TextFormatW, NumberConversions) {
  EXPECT_EQ(FormatW(u"%i/%d", -42, 7), u"-42/7");
  EXPECT_EQ(FormatW(u"%08X", 0xBEEFu), u"0000BEEF");
  EXPECT_EQ(FormatW(u"%#x %o", 255u, 8u), u"0xff 10");
  EXPECT_EQ(FormatW(u"%I64u", 18446744073709551615ull), u"18446744073709551615");
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 alone does not
  // fit a signed 64-bit literal.
  EXPECT_EQ(FormatW(u"%I64d", -9223372036854775807ll - 1), u"-9223372036854775808");
  EXPECT_EQ(FormatW(u"%.I64u Bytes", 1023ull), u"1023 Bytes");
  EXPECT_EQ(FormatW(u"%llx|%lu|%zu|%ju", 0x123456789ABCull, 4000000000ul, size_t(123), uintmax_t(9)),
            u"123456789abc|4000000000|123|9");
  // The size prefix cuts the argument: 257 keeps its low 8 bits and gives 1, 70000 keeps 16 bits
  // and gives 70000 - 65536 = 4464.
  EXPECT_EQ(FormatW(u"%hhu|%hd|%I32d", 257, 70000, -1), u"1|4464|-1");
  // Each star takes an int argument of its own ahead of the value. A negative width means left
  // alignment, so -4 pads 42 on the right, and the precision 3 fills 5 up with zeros.
  EXPECT_EQ(FormatW(u"[%*d][%-*d][%.*d]", 4, 42, -4, 42, 3, 5), u"[  42][42  ][005]");
  EXPECT_EQ(FormatW(u"%.2f|%.f|%e|%g", 3.14159, 2.6, 1500.0, 0.5), u"3.14|3|1.500000e+03|0.5");
  EXPECT_EQ(FormatW(u"100%% %+d", 5), u"100% +5");
}

TEST(TextFormatW, MixedArgumentsStayInStep) {
  // Every conversion must take exactly its own argument, or the later ones
  // would print garbage.
  EXPECT_EQ(FormatW(u"%s: %I64u bytes, id %08X, %S, %.1f%%, %c", u"Disk 1", 500107862016ull, 0xCAFEu, "NTFS", 99.5,
                    int(u'!')),
            u"Disk 1: 500107862016 bytes, id 0000CAFE, NTFS, 99.5%, !");
}

// A conversion that is unknown or ends before its letter is copied to the output as it stands,
// percent sign included. These calls pass no arguments, so nothing may be fetched for it. A null
// format gives an empty text.
TEST(TextFormatW, UnknownAndUnfinishedConversions) {
  EXPECT_EQ(FormatW(u"a%yb"), u"a%yb");
  EXPECT_EQ(FormatW(u"50%"), u"50%");
  EXPECT_EQ(FormatW(u"%5"), u"%5");
  EXPECT_EQ(FormatW(nullptr), u"");
}

TEST(TextFormatW, CutAt1023CodeUnits) {
  const std::u16string longText(2000, u'a');
  const std::u16string fromArgument = FormatW(u"%s", longText.c_str());
  EXPECT_EQ(fromArgument, longText.substr(0, kFormatMaxChars));

  // Plain format text counts towards the same limit as text from an argument.
  const std::u16string longFormat(1500, u'b');
  EXPECT_EQ(FormatW(longFormat.c_str()), longFormat.substr(0, kFormatMaxChars));

  // A number that straddles the limit is cut inside.
  const std::u16string head(1020, u'c');
  // The head leaves 1023 - 1020 = 3 places, so 123456 loses its last three digits.
  EXPECT_EQ(FormatW((head + u"%d").c_str(), 123456), head + u"123");
}

// One system with the name expected for it; the last number and the flag pick the release and the
// server edition where the code alone does not.
struct OsCase {
  uint32_t code;
  uint32_t arch;
  uint32_t build;
  bool server;
  const char* name;
};

// Names up to Windows 2000 carry no processor suffix, those from XP on do. In these families arm64
// and unknown processors fall back to (32-bits). For NT and 2000 the server flag adds the word
// Server, while later servers have codes of their own. Codes outside the list give a neutral text.
TEST(TextOsName, AllFamilies) {
  const OsCase cases[] = {
      {kWin95, kArchX86, 950, false, "Windows 95"},
      {kWin98, kArchX86, 1998, false, "Windows 98"},
      {kWinMe, kArchX86, 3000, false, "Windows ME"},
      {kWinNt, kArchX86, 1381, false, "Windows NT"},
      {kWinNt, kArchX86, 1381, true, "Windows NT Server"},
      {kWin2000, kArchX86, 2195, false, "Windows 2000"},
      {kWin2000, kArchX86, 2195, true, "Windows 2000 Server"},
      {kWinXp, kArchX86, 2600, false, "Windows XP (32-bits)"},
      {kWinXp, kArchX64, 3790, false, "Windows XP (x64)"},
      {kWinServer2003, kArchIa64, 3790, true, "Windows Server 2003 (ia64)"},
      {kWinVista, kArchX64, 6002, false, "Windows Vista (x64)"},
      {kWinServer2008, kArchX86, 6002, true, "Windows Server 2008 (32-bits)"},
      {kWin7, kArchX64, 7601, false, "Windows 7 (x64)"},
      {kWinServer2008R2, kArchIa64, 7601, true, "Windows Server 2008 R2 (ia64)"},
      {kWin8, kArchArm64, 9200, false, "Windows 8 (32-bits)"},
      {kWinServer2012, kArchX64, 9200, true, "Windows Server 2012 (x64)"},
      {kWin81, kArchUnknown, 9600, false, "Windows 8.1 (32-bits)"},
      {kWinServer2012R2, kArchX64, 9600, true, "Windows Server 2012 R2 (x64)"},
      {0, kArchX64, 0, false, "This Windows version"},
      {65540, kArchX64, 0, false, "This Windows version"},
      {65807, kArchX64, 0, false, "This Windows version"},
  };
  for (const auto& c : cases) EXPECT_EQ(OsName(c.code, c.arch, c.build, c.server), c.name) << c.code;
}

// Windows 10 and 11 share the code kWin10, and the build decides: 21999 is still 10, 22000 is 11.
// Builds in the helper's list print a version name, others such as 19046 print their number. Arm64
// is named here, unlike in the older families, and a 32-bit Windows 11 gets no suffix.
TEST(TextOsName, Windows10And11) {
  const OsCase cases[] = {
      {kWin10, kArchX64, 19045, false, "Windows 10 (x64), version 22H2"},
      {kWin10, kArchX86, 10240, false, "Windows 10 (32-bits), version 1507"},
      {kWin10, kArchX64, 10586, false, "Windows 10 (x64), version 1511"},
      {kWin10, kArchX64, 14393, false, "Windows 10 (x64), version 1607"},
      {kWin10, kArchX64, 15063, false, "Windows 10 (x64), version 1703"},
      {kWin10, kArchX64, 16299, false, "Windows 10 (x64), version 1709"},
      {kWin10, kArchX64, 17134, false, "Windows 10 (x64), version 1803"},
      {kWin10, kArchIa64, 17763, false, "Windows 10 (ia64), version 1809"},
      {kWin10, kArchX64, 18362, false, "Windows 10 (x64), version 1903"},
      {kWin10, kArchX64, 18363, false, "Windows 10 (x64), version 1909"},
      {kWin10, kArchArm64, 19041, false, "Windows 10 (arm64), version 2004"},
      {kWin10, kArchX64, 19042, false, "Windows 10 (x64), version 20H2"},
      {kWin10, kArchX64, 19043, false, "Windows 10 (x64), version 21H1"},
      {kWin10, kArchUnknown, 19044, false, "Windows 10 (32-bits), version 21H2"},
      {kWin10, kArchX64, 19046, false, "Windows 10 (x64), Build 19046"},
      {kWin10, kArchX64, 21999, false, "Windows 10 (x64), Build 21999"},
      {kWin10, kArchX64, 22000, false, "Windows 11 (x64), version 21H2"},
      {kWin10, kArchX86, 22621, false, "Windows 11, version 22H2"},
      {kWin10, kArchArm64, 22631, false, "Windows 11 (arm64), version 23H2"},
      {kWin10, kArchIa64, 22631, false, "Windows 11 (ia64), version 23H2"},
      {kWin10, kArchX64, 26100, false, "Windows 11 (x64), Build 26100"},
  };
  for (const auto& c : cases) EXPECT_EQ(OsName(c.code, c.arch, c.build, c.server), c.name) << c.build;
}

// Builds 14393 and 17763 print a year alone, 20348 prints year and version, and 18362 to 19042
// print a version without a year. Build 19045 has a version name as a client but falls back to its
// number as a server. Arm64 shows as (32-bits).
TEST(TextOsName, Servers) {
  const OsCase cases[] = {
      {kWinServer10, kArchX64, 14393, true, "Windows Server 2016 (x64)"},
      {kWinServer10, kArchIa64, 14393, true, "Windows Server 2016 (ia64)"},
      {kWinServer10, kArchX86, 14393, true, "Windows Server 2016 (32-bits)"},
      {kWinServer10, kArchX64, 17763, true, "Windows Server 2019 (x64)"},
      {kWinServer10, kArchX64, 18362, true, "Windows Server (x64), version 1903"},
      {kWinServer10, kArchIa64, 18363, true, "Windows Server (ia64), version 1909"},
      {kWinServer10, kArchX86, 19041, true, "Windows Server (32-bits), version 2004"},
      {kWinServer10, kArchX64, 19042, true, "Windows Server (x64), version 20H2"},
      {kWinServer10, kArchX64, 20348, true, "Windows Server 2022 (x64), version 21H2"},
      {kWinServer10, kArchArm64, 20348, true, "Windows Server 2022 (32-bits), version 21H2"},
      {kWinServer10, kArchX64, 19045, true, "Windows Server (x64), Build 19045"},
      {kWinServer10, kArchX64, 26100, true, "Windows Server (x64), Build 26100"},
  };
  // The build is printed on failure because the rows share one code.
  for (const auto& c : cases) EXPECT_EQ(OsName(c.code, c.arch, c.build, c.server), c.name) << c.build;
}

}  // namespace
}  // namespace d2

#include "tests/unit/Testsupport.h"
#include "text/Runwaitutil.h"

// The program is put in quotes, so a path with spaces stays one argument, and the parameters
// follow after a space. Without parameters there is no trailing space. A program that cannot be
// started must give false.
TEST(TextRunWait, CommandLineAndStart) {
  EXPECT_EQ(d2::RunCommandLine("C:\\Windows\\System32\\bcdedit.exe", "/enum"),
            "\"C:\\Windows\\System32\\bcdedit.exe\" /enum");
  EXPECT_EQ(d2::RunCommandLine("tool", ""), "\"tool\"");
  EXPECT_FALSE(d2::RunAndWait("/no/such/program-d2", "", ""));
#ifndef _WIN32
  // The single quotes keep the whole script one argument of sh -c. The script sleeps before it
  // writes, so a call that returned early would find no out.txt below, and pwd records the folder
  // it really ran in.
  d2test::TempFolder folder;
  // The program runs in the given folder and is waited for.
  ASSERT_TRUE(d2::RunAndWait("/bin/sh", "-c 'sleep 0.2; pwd > out.txt'", folder.str()));
  const auto bytes = d2test::ReadFileBytes(folder.path() / "out.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), folder.path().string() + "\n");
#endif
}
