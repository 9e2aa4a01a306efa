/*
 * Sorts the opening bytes of the hibernation file into stored session, cleared or neither; both
 * entry points share one signature test, so a Session answer and a non-empty signature go
 * together.
 */
#include "filesystems/Hiberfileutil.h"

#include <cstring>

namespace d2 {

namespace {

constexpr size_t kSignatureBytes = 4;
// Every signature Windows leaves in a header that still holds a session.
constexpr const char* kSessionSignatures[] = {"hibr", "HIBR", "wake", "WAKE", "rstr", "RSTR"};

bool HasSessionSignature(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kSignatureBytes) return false;
  for (const char* signature : kSessionSignatures) {
    if (std::memcmp(data, signature, kSignatureBytes) == 0) return true;
  }
  return false;
}

}  // namespace

HiberHeader ClassifyHiberHeader(const uint8_t* data, size_t size) {
  if (HasSessionSignature(data, size)) return HiberHeader::Session;
  // Without this test an empty buffer would pass the scan below and count as Zeroed.
  if (data == nullptr || size < kSignatureBytes) return HiberHeader::Other;
  // The whole buffer counts: four zero bytes followed by a single non-zero one give Other.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return HiberHeader::Other;
  }
  return HiberHeader::Zeroed;
}

std::string HiberSignature(const uint8_t* data, size_t size) {
  if (!HasSessionSignature(data, size)) return std::string();
  return std::string(reinterpret_cast<const char*>(data), kSignatureBytes);
}

}  // namespace d2
