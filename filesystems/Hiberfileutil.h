// The first page of \hiberfil.sys: whether it holds a stored Windows session
// (hibernation or a Fast Startup shutdown). A volume cloned under such a
// session is resumed by a kernel that still believes the old cluster layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace d2 {

constexpr const char16_t kHiberfilePath[] = u"\\hiberfil.sys";
// What is read of the file: its first page holds the signature.
constexpr uint32_t kHiberHeaderBytes = 4096;

enum class HiberHeader {
  Session,  // a stored session waits to be resumed
  Zeroed,   // all zero: Windows cleared it after the last boot
  Other,    // neither, or too short to tell
};

// Looks at `size` bytes of the file's start. The signature is the first four
// bytes, as the power manager writes them: "hibr" after hibernation or a
// Fast Startup shutdown, "wake" once a resume has begun, "rstr" while the
// loader restores; each is also met in capitals.
HiberHeader ClassifyHiberHeader(const uint8_t* data, size_t size);

// The four signature characters of a Session header (empty otherwise), for
// messages and logs.
std::string HiberSignature(const uint8_t* data, size_t size);

}  // namespace d2
