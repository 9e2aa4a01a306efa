/*
 * Turns messages into bytes and back, putting every number together byte by byte so that neither
 * alignment nor the machine's byte order matters. ReadPipeMessage checks the header and points
 * into the caller's bytes, while BuildPipeMessage makes a new block with header and payload. The
 * text and number helpers work on the payload.
 */
#include "pipe/Pipemessageutil.h"

#include <cstring>
#include <new>

namespace d2 {

const char kPipeMagic[kPipeMagicSize] = {'D', 'u', 'p', 'l', 'i', 'k', 'a', 't'};
const char16_t kServicePipeName[] = u"\\\\.\\pipe\\HalvardDuplikator2-1Bay-Pipe";

uint32_t ReadLe32(const uint8_t* at) {
  // Each byte is widened to unsigned first; a last byte of 0x80 or more would otherwise be shifted
  // into the sign bit of an int.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

ErrorCode ReadPipeMessage(const uint8_t* data, size_t size, PipeMessage& message, uint32_t& consumed) {
  consumed = 0;
  if (data == nullptr || size < kPipeHeaderSize) return kOk;
  if (std::memcmp(data + kPipeMagicOffset, kPipeMagic, kPipeMagicSize) != 0) return kErrorInvalidData;
  const uint32_t length = ReadLe32(data + kPipeLengthOffset);
  if (length < kPipeHeaderSize) return kErrorInvalidData;
  // The rest has yet to arrive: with a length of 23 and 20 bytes here, consumed stays 0 and the
  // caller asks again with more.
  if (size < length) return kOk;
  message.length = length;
  message.requestId = ReadLe32(data + kPipeRequestIdOffset);
  message.command = uint16_t(data[kPipeCommandOffset] | data[kPipeCommandOffset + 1] << 8);
  // Not a copy: the payload is valid as long as the bytes in data stay where they are, so it must
  // be used before they are consumed.
  message.payload = data + kPipeHeaderSize;
  message.payloadLength = length - kPipeHeaderSize;
  consumed = length;
  return kOk;
}

ErrorCode BuildPipeMessage(uint32_t requestId, uint16_t command, const uint8_t* payload, size_t payloadLength,
                           std::vector<uint8_t>& message) {
  // Checked by subtraction, because adding the header to a huge payloadLength could wrap and pass.
  if (payloadLength > UINT32_MAX - kPipeHeaderSize || (payloadLength != 0 && payload == nullptr))
    return kErrorBufferTooSmall;
  const uint32_t length = uint32_t(kPipeHeaderSize + payloadLength);
  try {
    message.assign(length, 0);
  } catch (const std::bad_alloc&) {
    message.clear();
    return kErrorBufferTooSmall;
  }
  uint8_t* out = message.data();
  std::memcpy(out + kPipeMagicOffset, kPipeMagic, kPipeMagicSize);
  for (int i = 0; i < 4; ++i) {
    out[kPipeLengthOffset + i] = uint8_t(length >> (8 * i));
    out[kPipeRequestIdOffset + i] = uint8_t(requestId >> (8 * i));
  }
  out[kPipeCommandOffset] = uint8_t(command);
  out[kPipeCommandOffset + 1] = uint8_t(command >> 8);
  out[kPipeReservedOffset] = 0;
  if (payloadLength != 0) std::memcpy(out + kPipeHeaderSize, payload, payloadLength);
  return kOk;
}

std::u16string PayloadText(const uint8_t* payload, size_t length) {
  std::u16string text;
  if (payload == nullptr) return text;
  // Comparing i + 1 keeps the pair inside the payload and copes with length 0. With length 5 the
  // pairs at 0 and 2 are read and byte 4 is left out.
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t c = char16_t(payload[i] | payload[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void AppendText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace d2
