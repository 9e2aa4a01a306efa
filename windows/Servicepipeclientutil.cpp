/*
 * Builds request messages and unpacks replies for the pipe client, and holds the time limit shared
 * by the whole process.
 */
#include "windows/Servicepipeclientutil.h"

#include <atomic>
#include <new>

#include "pipe/Pipemessageutil.h"

namespace d2 {

namespace {
// Atomic, so one thread may change the limit while another reads it.
std::atomic<uint32_t> timeLimitMs{kRequestTimeLimitMs};
}

void SetRequestTimeLimit(uint32_t milliseconds) { timeLimitMs.store(milliseconds); }
uint32_t RequestTimeLimit() { return timeLimitMs.load(); }

ErrorCode BuildServiceRequest(uint16_t command, const uint8_t* payload, size_t payloadLength,
                              std::vector<uint8_t>& request) {
  // Cleared first, so a refused payload leaves no bytes of an earlier request behind.
  request.clear();
  if (payloadLength > kMaxRequestPayload) return kErrorBufferTooSmall;
  return BuildPipeMessage(0, command, payload, payloadLength, request);
}

ErrorCode ParseServiceReply(const uint8_t* data, size_t size, uint32_t& consumed,
                            std::vector<uint8_t>& replyPayload) {
  PipeMessage reply;
  const ErrorCode read = ReadPipeMessage(data, size, reply, consumed);
  // kOk with consumed 0 means more bytes are needed; replyPayload is then left untouched.
  if (read != kOk || consumed == 0) return read;
  try {
    replyPayload.assign(reply.payload, reply.payload + reply.payloadLength);
  } catch (const std::bad_alloc&) {
    replyPayload.clear();
    return kErrorBufferTooSmall;
  }
  return kOk;
}

}  // namespace d2
