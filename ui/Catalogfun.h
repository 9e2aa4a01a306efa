// The message catalogs as the program carries them: UTF-16 little-endian
// text with a byte-order mark, lines "number TAB text" ended by CR LF. The
// build makes them from UTF-8 sources and checks every translation against
// the English catalog with the same functions the tests use.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/Msgobjectutil.h"

namespace d2 {

// The catalog bytes for a UTF-8 source: the mark, then the text with every
// line ended by CR LF (an existing CR LF stays one line end).
std::string CatalogResourceFromUtf8(std::string_view utf8);

// Loads catalog bytes into a catalog. A resource of 2 bytes or less or one
// without the mark is not a catalog; false then, or when loading fails.
bool LoadCatalogResource(clMsgObject& catalog, std::string_view bytes);

// What a translation must keep of a text, in order: every backslash with
// the character after it ("\n", "\r", "\\"), every "%%" and every format
// specifier ("%s", "%02i", "%.2f", "%I64u").
std::vector<std::u16string> CatalogMarkers(std::u16string_view text);

// How a catalog differs from the reference: malformed lines, numbers given
// twice, numbers missing or extra, and texts whose markers differ. One line
// of UTF-8 text per finding; empty when the catalog agrees. Comparing the
// reference with itself checks its own lines.
std::vector<std::string> CompareCatalogs(const clMsgObject& reference, const clMsgObject& catalog);

}  // namespace d2
