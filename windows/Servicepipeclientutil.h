// The desktop program's side of the snapshot service's pipe: one client
// thread for the process, and requests that block until their reply has
// come or their time limit has passed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

// A request whose reply never comes (service not started, hung or gone)
// fails with kErrorTimeout after this long.
constexpr uint32_t kRequestTimeLimitMs = 5 * 60 * 1000;

// Starts the client thread once; later calls answer 0 at once.
// kErrorBufferTooSmall when it cannot be allocated, else the start error.
ErrorCode startClient();
// Stops and releases the client thread; nothing when there is none.
void stopClient();
// Sends one request and waits for its reply. kOk with the reply's payload
// (empty when the transport failed or the reply was malformed); the error
// of building, starting or allocating; kErrorTimeout at the time limit.
ErrorCode transact(uint16_t command, const uint8_t* payload, uint32_t payloadLength,
                   std::vector<uint8_t>& replyPayload);

// The time limit of later requests (the tests shorten it).
void SetRequestTimeLimit(uint32_t milliseconds);
uint32_t RequestTimeLimit();

// The request message; kErrorBufferTooSmall for a payload longer than
// kMaxRequestPayload, before anything is sent.
ErrorCode BuildServiceRequest(uint16_t command, const uint8_t* payload, size_t payloadLength,
                              std::vector<uint8_t>& request);
// One reply out of the bytes received: consumed 0 while incomplete; kOk
// with consumed and its payload when whole; kErrorInvalidData for a wrong
// magic or impossible length (the job then ends without a payload).
ErrorCode ParseServiceReply(const uint8_t* data, size_t size, uint32_t& consumed,
                            std::vector<uint8_t>& replyPayload);

}  // namespace d2
