/*
 * Turns UTF-8 catalog sources into UTF-16 little-endian bytes, loads such bytes into a catalog
 * object, and reports how a translation differs from a reference catalog. The writer and the
 * loader must agree on the mark and the byte order. The comparison works on loaded catalogs and
 * extracts the markers of both texts with the same scanner.
 */
#include "ui/Catalogfun.h"

#include <cstdint>
#include <new>
#include <set>

#include "text/Utf8util.h"

namespace d2 {

std::string CatalogResourceFromUtf8(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  std::string bytes;
  // Room for the mark, two bytes per unit and 32 added carriage returns; with more bare line ends
  // the string simply grows.
  bytes.reserve(2 + text.size() * 2 + 64);
  // Low byte first, whatever the host: 0xFEFF goes out as FF FE, the two bytes LoadCatalogResource
  // looks for.
  auto put = [&bytes](char16_t unit) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  };
  put(0xFEFF);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // For "a", CR, LF, "b" the CR is dropped here and the LF writes the pair; a CR without a
    // following LF writes the pair itself.
    if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;  // the LF ends it
    if (unit == u'\n' || unit == u'\r') {
      put(u'\r');
      put(u'\n');
      continue;
    }
    put(unit);
  }
  return bytes;
}

bool LoadCatalogResource(clMsgObject& catalog, std::string_view bytes) {
  auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  // The size is tested first, so the two mark bytes are read only when they exist.
  if (bytes.size() <= 2 || byte(0) != 0xFF || byte(1) != 0xFE) return false;
  // Decoded unit by unit: the bytes need not be aligned, and the host need
  // not be little-endian.
  std::u16string text;
  try {
    text.reserve((bytes.size() - 2) / 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // An odd byte at the end has no partner and is dropped.
  for (size_t at = 2; at + 1 < bytes.size(); at += 2) text.push_back(char16_t(byte(at) | (byte(at + 1) << 8)));
  // Load is given the length in bytes, not in units.
  return catalog.Load(text.data(), text.size() * sizeof(char16_t));
}

// Scans once from left to right; "%02i of %s" gives "%02i" and "%s". A space counts as a flag, so
// "50% of" gives the marker "% o".
std::vector<std::u16string> CatalogMarkers(std::u16string_view text) {
  static constexpr std::u16string_view kSpecifierParts = u"-+ #0123456789.*hlLqjztIw";
  std::vector<std::u16string> markers;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\\') {
      // A backslash that ends the text is a marker of its own.
      const size_t end = i + 1 < text.size() ? i + 2 : i + 1;
      markers.emplace_back(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == u'%') {
      size_t end = i + 1;
      // Taken as a pair, or the second percent sign would start a specifier of its own.
      if (end < text.size() && text[end] == u'%') {
        ++end;
      } else {
        while (end < text.size() && kSpecifierParts.find(text[end]) != std::u16string_view::npos) ++end;
        if (end < text.size()) ++end;  // the conversion
      }
      markers.emplace_back(text.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
  }
  return markers;
}

namespace {

std::string JoinMarkers(const std::vector<std::u16string>& markers) {
  std::string joined;
  for (const std::u16string& m : markers) {
    if (!joined.empty()) joined += ' ';
    joined += Utf16ToUtf8(m);
  }
  return joined.empty() ? std::string("none") : joined;
}

std::set<uint32_t> NumbersOf(const clMsgObject& catalog) {
  std::set<uint32_t> numbers;
  for (size_t i = 0; i < catalog.EntryCount(); ++i) numbers.insert(catalog.NumberAt(i));
  // Number 0 stands for an entry without a number, which can be neither wanted nor missing.
  numbers.erase(0);
  return numbers;
}

}  // namespace

// Findings come in three groups: faults of the catalog's own entries in entry order, then
// differences per reference number, then extra numbers, the last two ascending because the sets
// are sorted.
std::vector<std::string> CompareCatalogs(const clMsgObject& reference, const clMsgObject& catalog) {
  std::vector<std::string> findings;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < catalog.EntryCount(); ++i) {
    const uint32_t number = catalog.NumberAt(i);
    if (number == 0) {
      findings.push_back("entry " + std::to_string(i + 1) + ": no number and TAB at its start");
      continue;
    }
    if (!seen.insert(number).second) findings.push_back(std::to_string(number) + ": given twice");
  }
  const std::set<uint32_t> wanted = NumbersOf(reference);
  for (const uint32_t number : wanted) {
    const char16_t* text = catalog.Find(number);
    if (text == nullptr) {
      findings.push_back(std::to_string(number) + ": missing");
      continue;
    }
    // An empty text looks up as none at all.
    if (text[0] == 0) {
      findings.push_back(std::to_string(number) + ": empty");
      continue;
    }
    const std::vector<std::u16string> expected = CatalogMarkers(reference.Find(number));
    const std::vector<std::u16string> found = CatalogMarkers(text);
    // The order counts as well: "%s %i" against "%i %s" is a difference, since format arguments
    // are matched by position.
    if (found != expected)
      findings.push_back(std::to_string(number) + ": escapes and specifiers " + JoinMarkers(found) + ", expected " +
                         JoinMarkers(expected));
  }
  for (const uint32_t number : seen)
    if (wanted.count(number) == 0) findings.push_back(std::to_string(number) + ": not in the reference catalog");
  return findings;
}

}  // namespace d2
