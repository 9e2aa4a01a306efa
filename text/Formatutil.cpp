/*
 * Turns printf-style formats and plain numbers into text, with formatted output cut at
 * kFormatMaxChars. The 8-bit path hands the whole format to vsnprintf, while the UTF-16 path walks
 * the format itself: each conversion is parsed into a Conversion, its argument is fetched by the
 * parsed length, and the result is appended to one growing string. Arguments come from a single
 * va_list in format order, so parsing and fetching must consume exactly what the caller passed, or
 * later conversions read the wrong values. The texts for sizes, times, versions and GUIDs are
 * built on the 8-bit path.
 */
#include "text/Formatutil.h"

#include <cstdio>
#include <cstring>

#include "engine/Endianfun.h"

namespace d2 {

std::string VFormat8(const char* fmt, va_list args) {
  char buf[kFormatMaxChars + 1];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  if (n < 0) return {};
  // vsnprintf returns the length the full text would have had, not what it stored. For a
  // 2000-character result n is 2000 while buf holds 1023 characters, so the length is capped
  // before the copy.
  return std::string(buf, size_t(n) < kFormatMaxChars ? size_t(n) : kFormatMaxChars);
}

std::string Format8(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VFormat8(fmt, args);
  va_end(args);
  return text;
}

std::u16string Widen8(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  // Going through unsigned char matters where plain char is signed: byte 0xB0 would otherwise
  // sign-extend to 0xFFB0.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return wide;
}

std::string Narrow16(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  // This works per code unit, so a surrogate pair turns into two question marks.
  for (size_t i = 0; i < text.size(); ++i) narrow[i] = text[i] < 256 ? char(text[i]) : '?';
  return narrow;
}

namespace {

// The length decides which type is pulled from the va_list. kInt32 has no case in the fetch
// helpers and falls to their default, a plain int, as kNone does.
enum class Length { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kSize, kPtrdiff, kIntmax, kInt32 };

// One parsed conversion of a UTF-16 format.
struct Conversion {
  std::string flags;
  int width = -1;
  // -1 means not given, which differs from 0: a precision of 0 cuts text to nothing and drops the
  // decimals of %f.
  int precision = -1;
  Length length = Length::kNone;
  bool narrowText = false;  // h or S: the text or character is 8-bit
  bool wideText = false;    // l or w: the text or character is UTF-16
  char16_t kind = 0;
};

// Width and precision beyond the output limit only slow things down.
int ClampCount(long long v) { return v > static_cast<long long>(kFormatMaxChars) ? int(kFormatMaxChars) : int(v); }

int ReadNumber(const char16_t*& p) {
  long long v = 0;
  while (*p >= u'0' && *p <= u'9') {
    // Accumulation stops once v exceeds 100000, so v stays at or below 1000009 and cannot
    // overflow, while the loop still steps over the remaining digits.
    if (v <= 100000) v = v * 10 + (*p - u'0');
    ++p;
  }
  return ClampCount(v);
}

// Parses what follows a '%' up to and including the conversion character.
// Consumes the * arguments. False when the format ends inside the conversion.
bool ParseConversion(const char16_t*& p, va_list& args, Conversion& c) {
  while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') c.flags += char(*p++);
  if (*p == u'*') {
    ++p;
    const int w = va_arg(args, int);
    // As in C, a negative * width means left-justified: -8 acts like "%-8d". The value is widened
    // before it is negated because INT_MIN has no positive int.
    if (w < 0) c.flags += '-';
    c.width = ClampCount(w < 0 ? -static_cast<long long>(w) : w);
  } else if (*p >= u'0' && *p <= u'9') {
    c.width = ReadNumber(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      const int prec = va_arg(args, int);
      // A negative * precision counts as not given, whereas a bare '.' without digits reads as 0.
      c.precision = prec < 0 ? -1 : ClampCount(prec);
    } else {
      c.precision = ReadNumber(p);
    }
  }
  switch (*p) {
    case u'h':
      ++p;
      // The kind is not known yet, so h and l record both a number length and a text width; the
      // conversion character later decides which one counts.
      c.narrowText = true;
      if (*p == u'h') {
        ++p;
        c.length = Length::kChar;
      } else {
        c.length = Length::kShort;
      }
      break;
    case u'l':
      ++p;
      c.wideText = true;
      if (*p == u'l') {
        ++p;
        c.length = Length::kLongLong;
      } else {
        c.length = Length::kLong;
      }
      break;
    case u'w': ++p; c.wideText = true; c.length = Length::kLong; break;
    case u'q': ++p; c.length = Length::kLongLong; break;
    case u'L': ++p; c.length = Length::kLongDouble; break;
    case u'z': ++p; c.length = Length::kSize; break;
    case u't': ++p; c.length = Length::kPtrdiff; break;
    case u'j': ++p; c.length = Length::kIntmax; break;
    case u'I':
      ++p;
      if (p[0] == u'6' && p[1] == u'4') {
        p += 2;
        c.length = Length::kLongLong;
      } else if (p[0] == u'3' && p[1] == u'2') {
        p += 2;
        c.length = Length::kInt32;
      } else {
        c.length = Length::kSize;
      }
      break;
    default: break;
  }
  // The terminator is not consumed, so the caller can copy the raw text up to p.
  if (*p == 0) return false;
  c.kind = *p++;
  return true;
}

// Rebuilds the conversion as an 8-bit format, with the given length modifier in place of the
// parsed one: "%-8.3I64d" with "ll" becomes "%-8.3lld".
std::string ConversionFormat(const Conversion& c, const char* length, char kind) {
  std::string format = "%";
  format += c.flags;
  if (c.width >= 0) format += std::to_string(c.width);
  if (c.precision >= 0) {
    format += '.';
    format += std::to_string(c.precision);
  }
  format += length;
  format += kind;
  return format;
}

// Formats one conversion through snprintf; the format was built by us from a
// parsed conversion, so the argument type always matches it.
template <typename T>
void AppendFormatted(std::u16string& out, const std::string& format, T value) {
  // Width and precision are each at most 1023, so a double with 309 integer digits and full
  // precision still fits; longer output is cut at the end of the buffer.
  char buf[2 * kFormatMaxChars + 64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buf, sizeof buf, format.c_str(), value);
#pragma GCC diagnostic pop
  // Zero is a valid empty result, such as the number 0 with precision 0, and a negative count is
  // an error; both append nothing.
  if (n <= 0) return;
  out += Widen8(std::string_view(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1));
}

// Precision cuts the text first, then width pads what is left: "%-5.2s" with "abc" gives "ab" and
// three blanks. Padding uses blanks even with the 0 flag.
void AppendPadded(std::u16string& out, const Conversion& c, std::u16string_view text) {
  if (c.precision >= 0 && text.size() > size_t(c.precision)) text = text.substr(0, size_t(c.precision));
  const size_t pad = c.width > 0 && size_t(c.width) > text.size() ? size_t(c.width) - text.size() : 0;
  const bool left = c.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, u' ');
  out += text;
  if (left) out.append(pad, u' ');
}

// Types narrower than int arrive promoted to int, so they are fetched as int and cut back here:
// 255 with hh gives -1. Results are widened to long long, which is why the caller formats with
// "ll" whatever length was parsed.
long long SignedArgument(const Conversion& c, va_list& args) {
  switch (c.length) {
    case Length::kChar: return static_cast<signed char>(va_arg(args, int));
    case Length::kShort: return static_cast<short>(va_arg(args, int));
    case Length::kLong: return va_arg(args, long);
    case Length::kLongLong: return va_arg(args, long long);
    case Length::kSize:
    case Length::kPtrdiff: return va_arg(args, ptrdiff_t);
    case Length::kIntmax: return static_cast<long long>(va_arg(args, intmax_t));
    default: return va_arg(args, int);
  }
}

// The unsigned counterpart, also widened for "ll". Cutting back to the short length makes -1 print
// as ffff with %hx, not ffffffff.
unsigned long long UnsignedArgument(const Conversion& c, va_list& args) {
  switch (c.length) {
    case Length::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::kLong: return va_arg(args, unsigned long);
    case Length::kLongLong: return va_arg(args, unsigned long long);
    case Length::kSize:
    case Length::kPtrdiff: return va_arg(args, size_t);
    case Length::kIntmax: return static_cast<unsigned long long>(va_arg(args, uintmax_t));
    default: return va_arg(args, unsigned);
  }
}

// Returns false when the conversion is not one we know; nothing is consumed.
bool AppendConversion(std::u16string& out, const Conversion& c, va_list& args) {
  static const char16_t kNull[] = u"(null)";
  switch (c.kind) {
    case u'%': out += u'%'; return true;
    case u's':
    case u'S': {
      // The h, l and w modifiers override the default of the letter: %ls and %lS both take UTF-16,
      // %hs and %hS both take 8-bit text.
      const bool narrow = c.kind == u'S' ? !c.wideText : c.narrowText;
      if (narrow) {
        const char* s = va_arg(args, const char*);
        const std::u16string wide = s ? Widen8(s) : std::u16string(kNull);
        AppendPadded(out, c, wide);
      } else {
        const char16_t* s = va_arg(args, const char16_t*);
        AppendPadded(out, c, s ? std::u16string_view(s) : std::u16string_view(kNull));
      }
      return true;
    }
    case u'c':
    case u'C': {
      const bool narrow = c.kind == u'C' ? !c.wideText : c.narrowText;
      const int v = va_arg(args, int);
      const char16_t unit = narrow ? char16_t(static_cast<unsigned char>(v)) : char16_t(v);
      // The explicit length of 1 lets a character of value 0 be appended too.
      AppendPadded(out, c, std::u16string_view(&unit, 1));
      return true;
    }
    case u'd':
    case u'i': AppendFormatted(out, ConversionFormat(c, "ll", char(c.kind)), SignedArgument(c, args)); return true;
    case u'u':
    case u'o':
    case u'x':
    case u'X': AppendFormatted(out, ConversionFormat(c, "ll", char(c.kind)), UnsignedArgument(c, args)); return true;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
      // Only L changes the fetched type. Otherwise the argument is a double, since a float is
      // promoted in a variadic call.
      if (c.length == Length::kLongDouble) {
        AppendFormatted(out, ConversionFormat(c, "L", char(c.kind)), va_arg(args, long double));
      } else {
        AppendFormatted(out, ConversionFormat(c, "", char(c.kind)), va_arg(args, double));
      }
      return true;
    case u'p': AppendFormatted(out, ConversionFormat(c, "", 'p'), va_arg(args, void*)); return true;
    // The pointer is still pulled so that later conversions find their own arguments.
    case u'n': (void)va_arg(args, void*); return true;
    default: return false;
  }
}

}  // namespace

std::u16string VFormatW(const char16_t* fmt, va_list args) {
  std::u16string out;
  if (fmt == nullptr) return out;
  // A va_list may be an array type; a local copy can be passed by reference
  // to the helpers on every ABI.
  va_list ap;
  va_copy(ap, args);
  const char16_t* p = fmt;
  // One conversion may push the text past the limit; the loop then stops, and the resize below
  // makes the exact cut.
  while (*p != 0 && out.size() < kFormatMaxChars) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const char16_t* start = p++;
    Conversion c;
    if (!ParseConversion(p, ap, c)) {
      // An unfinished conversion is shown as written, so "50%" prints as "50%".
      out.append(start, p);
      break;
    }
    // An unknown conversion is also copied as written, from its '%' through its last character,
    // and formatting goes on behind it.
    if (!AppendConversion(out, c, ap)) out.append(start, p);
  }
  va_end(ap);
  if (out.size() > kFormatMaxChars) out.resize(kFormatMaxChars);
  return out;
}

std::u16string FormatW(const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string text = VFormatW(fmt, args);
  va_end(args);
  return text;
}

namespace {

std::string ScaledSize(uint64_t bytes, bool twoDecimals) {
  if (bytes == 0) return "0 Byte";
  // Precision 0 prints no digits for the value zero, which has been answered above; other numbers
  // are unaffected.
  if (bytes < 1024) return Format8("%.llu Bytes", static_cast<unsigned long long>(bytes));
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  float value = static_cast<float>(bytes) / 1024.0f;
  size_t unit = 0;
  // TB is the last unit, so the value may stay above 1024 there: 2048 TB prints as "2048.00 TB".
  // 1536 bytes never enter the loop and give "1.50 KB".
  while (value >= 1024.0f && unit < 3) {
    value /= 1024.0f;
    ++unit;
  }
  const double shown = value;
  return twoDecimals ? Format8("%.2f %s", shown, kUnits[unit]) : Format8("%.f %s", shown, kUnits[unit]);
}

}  // namespace

std::string SizeText(uint64_t bytes) { return ScaledSize(bytes, true); }
std::string SizeTextWhole(uint64_t bytes) { return ScaledSize(bytes, false); }

std::string SizeTextExact(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  constexpr uint64_t kTiB = uint64_t(1) << 40;
  using ull = unsigned long long;
  if (bytes < 1024) return {};
  if (bytes < kMiB) return Format8("%llu KB", ull(bytes / 1024));
  // A larger unit is used only if the count of the smaller one divides by 1024: 8193 % 1024 is 1,
  // so MB stays, while 8192 goes on to 8 GB. Bytes short of a full MB are dropped before this
  // test.
  if (bytes < kGiB || (bytes / kMiB) % 1024 != 0) return Format8("%llu MB", ull(bytes / kMiB));
  if (bytes < kTiB || (bytes / kGiB) % 1024 != 0) return Format8("%llu GB", ull(bytes / kGiB));
  return Format8("%llu TB", ull(bytes / kTiB));
}

std::string DurationText(uint32_t seconds) {
  // 3661 seconds give "01:01:01"; 921600 seconds are 256 hours, which the 8-bit cast turns into
  // "00:00:00".
  return Format8("%02d:%02d:%02d", int(uint8_t(seconds / 3600)), int(seconds / 60 % 60), int(seconds % 60));
}

std::string VersionText(uint32_t number) {
  return Format8("%i.%02i.%02i", int(number / 10000), int(number % 10000 / 100), int(number % 100));
}

std::string GuidText(const uint8_t guid[16]) {
  // The first three fields are little-endian numbers, so stored bytes 78 56 34 12 print as
  // 12345678; the last eight bytes print in stored order.
  return Format8("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(GetLe32(guid)),
                 unsigned(GetLe16(guid + 4)), unsigned(GetLe16(guid + 6)), guid[8], guid[9], guid[10], guid[11],
                 guid[12], guid[13], guid[14], guid[15]);
}

std::string DriveLetterList(uint32_t mask) {
  std::string list;
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (uint32_t(1) << bit)) == 0) continue;
    if (!list.empty()) list += ", ";
    list += char('A' + bit);
    list += ':';
  }
  return list;
}

// The literal is split because C is a hex digit and would otherwise be read as part of the \xB0
// escape.
std::string TemperatureText(int celsius) { return Format8("%i \xB0" "C", celsius); }
std::u16string TemperatureTextW(int celsius) { return Widen8(TemperatureText(celsius)); }

std::string DateTimeText(const LocalTime& time) {
  if (time.year == 0) return {};
  // Only the last two digits of the year are shown, so 2024 prints as 24.
  return Format8("%02i-%02i-%02i, %02i:%02i:%02i", time.year % 100, time.month, time.day, time.hour, time.minute,
                 time.second);
}

}  // namespace d2
