// UTF-8 <-> UTF-16 for the boundary with terminals, file names and
// command lines. Malformed input becomes U+FFFD, never a crash.
#pragma once
#include <string>
#include <string_view>

namespace d2 {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace d2
