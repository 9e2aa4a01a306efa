// The messages between the desktop program and the snapshot service:
// header, reading of one message out of received bytes, building, and the
// UTF-16 payload texts. Every reader of these bytes goes through
// ReadPipeMessage; nothing here does I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

// Little-endian, no padding:
//   0  8  magic "Duplikat" (the first eight characters of "Duplikator2")
//   8  4  length, header included
//  12  4  requestId (the reply repeats the request's)
//  16  2  command (the reply repeats it)
//  18  1  reserved, 0 in replies
//  19     payload
constexpr uint32_t kPipeMagicOffset = 0;
constexpr uint32_t kPipeMagicSize = 8;
constexpr uint32_t kPipeLengthOffset = 8;
constexpr uint32_t kPipeRequestIdOffset = 12;
constexpr uint32_t kPipeCommandOffset = 16;
constexpr uint32_t kPipeReservedOffset = 18;
constexpr uint32_t kPipeHeaderSize = 19;
extern const char kPipeMagic[kPipeMagicSize];

constexpr uint16_t kCommandCreateSnapshot = 0x0031;
constexpr uint16_t kCommandDeleteSnapshot = 0x0032;

extern const char16_t kServicePipeName[];  // \\.\pipe\HalvardDuplikator2-1Bay-Pipe

// The desktop program sends each request from one block of this size.
constexpr uint32_t kRequestBlockSize = 4096;
constexpr uint32_t kMaxRequestPayload = kRequestBlockSize - kPipeHeaderSize;

struct PipeMessage {
  uint32_t length = 0;
  uint32_t requestId = 0;
  uint16_t command = 0;
  const uint8_t* payload = nullptr;  // inside the bytes read
  uint32_t payloadLength = 0;
};

// Reads the first message of `data`. kOk with consumed = 0 while it is
// incomplete (fewer than 19 bytes, or fewer than its length); kOk with
// consumed = its length when whole; kErrorInvalidData for a wrong magic or
// a length below the header's.
ErrorCode ReadPipeMessage(const uint8_t* data, size_t size, PipeMessage& message, uint32_t& consumed);

// Header and payload as one message; kErrorBufferTooSmall when it cannot be
// allocated or its length does not fit the length field.
ErrorCode BuildPipeMessage(uint32_t requestId, uint16_t command, const uint8_t* payload, size_t payloadLength,
                           std::vector<uint8_t>& message);

// A payload read as UTF-16: at most length / 2 characters, ending at the
// first NUL. An odd last byte is not part of the text.
std::u16string PayloadText(const uint8_t* payload, size_t length);
// The text with its terminating NUL, little-endian.
void AppendText(std::vector<uint8_t>& out, const std::u16string& text);
void AppendLe32(std::vector<uint8_t>& out, uint32_t value);
uint32_t ReadLe32(const uint8_t* at);

}  // namespace d2
