// printf-style formatting for 8-bit and UTF-16 text, and the fixed texts the
// windows, the log and the device report print: sizes, times, versions,
// GUIDs, drive-letter lists, temperatures and dates.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/Systemfun.h"

#if defined(__GNUC__) && !defined(__clang__)
#define D2_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(gnu_printf, fmtIndex, firstArg)))
#elif defined(__clang__)
#define D2_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define D2_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace d2 {

// Longest result of the formatting helpers, in characters (code units).
constexpr size_t kFormatMaxChars = 1023;

// Standard C printf formats (use %llu, not Windows' %I64u); the result is
// cut at kFormatMaxChars.
std::string Format8(const char* fmt, ...) D2_PRINTF_FORMAT(1, 2);
std::string VFormat8(const char* fmt, va_list args) D2_PRINTF_FORMAT(1, 0);

// printf for UTF-16 formats, cut at kFormatMaxChars code units:
//   %s, %ls, %ws  const char16_t* (null prints "(null)")
//   %S, %hs       const char*, widened byte by byte
//   %c, %lc       a char16_t passed as int;  %C, %hc  a char passed as int
// Every other conversion (with flags, width, precision, * and the length
// modifiers hh h l ll L z j t and Windows' I64, I32, I) is formatted alone by
// snprintf and widened. %n is consumed and writes nothing.
std::u16string FormatW(const char16_t* fmt, ...);
std::u16string VFormatW(const char16_t* fmt, va_list args);

// Each byte becomes the code unit of the same value (Latin-1 to UTF-16).
std::u16string Widen8(std::string_view text);
// Code units below 256 become that byte, any other one '?'.
std::string Narrow16(std::u16string_view text);

// "0 Byte", "1023 Bytes", then KB, MB, GB, TB with two decimals ("1.00 KB").
// The value is divided as a 32-bit float, as the texts always were.
std::string SizeText(uint64_t bytes);
// The same rounded to whole units ("466 GB").
std::string SizeTextWhole(uint64_t bytes);
// The largest unit that divides the size without a remainder at the next
// unit's step ("8 GB", "8193 MB"); empty below 1024 bytes. Truncates.
std::string SizeTextExact(uint64_t bytes);

// "hh:mm:ss"; the hours are kept in 8 bits (they wrap after 255).
std::string DurationText(uint32_t seconds);

// 10203 -> "1.02.03".
std::string VersionText(uint32_t number);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from 16 bytes in the Windows
// layout (Data1, Data2, Data3 little-endian, then the 8 bytes of Data4).
std::string GuidText(const uint8_t guid[16]);

// Bit 0 = A: "C:, D:"; bits above Z are ignored.
std::string DriveLetterList(uint32_t mask);

// "45 °C". The 8-bit text is Latin-1 (degree sign 0xB0), so that widening it
// byte by byte into the UTF-16 log gives U+00B0; the UTF-16 form has U+00B0.
std::string TemperatureText(int celsius);
std::u16string TemperatureTextW(int celsius);

// "yy-mm-dd, hh:mm:ss"; empty when the year is 0. For the current time pass
// LocalTimeNow().
std::string DateTimeText(const LocalTime& time);

}  // namespace d2
