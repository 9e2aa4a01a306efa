#include "windows/Serviceclientshadowcopyutil.h"

#include <new>

#include "pipe/Pipemessageutil.h"
#include "windows/Servicepipeclientutil.h"

namespace d2 {

namespace {

ErrorCode Send(uint16_t command, const std::u16string& text, std::vector<uint8_t>& reply) {
  std::vector<uint8_t> payload;
  try {
    AppendText(payload, text);
  } catch (const std::bad_alloc&) {
    return kErrorBufferTooSmall;
  }
  // A longer text does not fit a request; refused before it is sent.
  if (payload.size() > kMaxRequestPayload) return kErrorBufferTooSmall;
  return transact(command, payload.data(), uint32_t(payload.size()), reply);
}

}  // namespace

ErrorCode CreateSnapshotReply(const std::vector<uint8_t>& payload, std::u16string& devicePath) {
  devicePath.clear();
  // A code and at least the NUL of the text.
  if (payload.size() <= 5) return kErrorBadPipe;
  const ErrorCode code = ReadLe32(payload.data());
  if (code != kOk) return code;
  try {
    devicePath = PayloadText(payload.data() + 4, payload.size() - 4);
  } catch (const std::bad_alloc&) {
    return kErrorBufferTooSmall;
  }
  // Success without a path would leave the drive reading from nowhere.
  return devicePath.empty() ? kErrorBadPipe : kOk;
}

ErrorCode DeleteSnapshotReply(const std::vector<uint8_t>& payload) {
  if (payload.size() <= 3) return kErrorBadPipe;
  return ReadLe32(payload.data());
}

ErrorCode createSnapshot(const std::u16string& volume, std::u16string& devicePath) {
  devicePath.clear();
  std::vector<uint8_t> reply;
  const ErrorCode sent = Send(kCommandCreateSnapshot, volume, reply);
  if (sent != kOk) return sent;
  return CreateSnapshotReply(reply, devicePath);
}

ErrorCode deleteSnapshot(const std::u16string& devicePath) {
  std::vector<uint8_t> reply;
  const ErrorCode sent = Send(kCommandDeleteSnapshot, devicePath, reply);
  if (sent != kOk) return sent;
  return DeleteSnapshotReply(reply);
}

}  // namespace d2
