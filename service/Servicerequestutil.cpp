/*
 * Turns the bytes buffered on a connection into one reply. HandleServiceRequest parses a message,
 * passes its text to the create or delete answer, and wraps the result under the same request ID
 * and command. Creating takes two calls to the shadow copy api, first for the shadow's ID and then
 * for its device object. Deleting goes the other way, from device object to ID, and then has
 * vssadmin remove the shadow. Failures inside either answer travel to the client as the result
 * code in the payload, while a returned error means no reply was built.
 */
#include "service/Servicerequestutil.h"

#include <new>

#include "pipe/Pipemessageutil.h"
#include "text/Runwaitutil.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

// WMI's negative HRESULTs travel as their 32-bit pattern.
ErrorCode Code(int32_t result) { return ErrorCode(uint32_t(result)); }

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

class clSystemProcessRunner : public clProcessRunner {
 public:
  ErrorCode Run(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                uint32_t& exitCode) override {
    return RunHiddenWithTimeout(path, arguments, timeoutMs, exitCode);
  }
};

}  // namespace

clProcessRunner& SystemProcessRunner() {
  static clSystemProcessRunner runner;
  return runner;
}

// The length of 38 is two braces around 36 characters, so the dashes at 9, 14, 19 and 24 split the
// digits into groups of 8, 4, 4, 4 and 12. Testing the length first also keeps front() and back()
// off an empty string.
bool IsBracedGuid(const std::u16string& text) {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != u'-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

std::string VssadminPath(const std::string& systemFolder) {
  if (systemFolder.empty()) return "vssadmin";
  std::string path = systemFolder;
  path += "\\vssadmin.exe";
  return path;
}

std::string VssadminArguments(const std::u16string& shadowId) {
  std::string arguments = "Delete Shadows /Shadow=";
  arguments += Utf16ToUtf8(shadowId);
  arguments += " /Quiet";
  return arguments;
}

ErrorCode CreateSnapshotAnswer(clShadowCopyApi& api, const std::u16string& volume, std::u16string& deviceObject) {
  deviceObject.clear();
  if (volume.empty()) return kErrorEmptyRequest;
  std::u16string shadowId;
  const int32_t created = api.CreateShadowCopy(volume, u"ClientAccessible", shadowId);
  if (created != 0) return Code(created);
  // The api can report 0 and still give no ID, so success is claimed only once both the ID and the
  // device object are there.
  if (shadowId.empty()) return kErrorInconsistent;
  std::u16string device;
  const int32_t queried = api.ShadowDeviceObject(shadowId, device);
  if (queried != 0) return Code(queried);
  if (device.empty()) return kErrorInconsistent;
  // Filled only on full success; on every failure the caller's string stays empty, and the reply
  // then carries the code with an empty text.
  deviceObject = std::move(device);
  return kOk;
}

ErrorCode DeleteSnapshotAnswer(ServiceRequestContext& context, const std::u16string& deviceObject) {
  if (deviceObject.empty()) return kErrorEmptyRequest;
  if (context.api == nullptr || context.runner == nullptr) return kErrorNotAvailable;
  std::u16string shadowId;
  const int32_t queried = context.api->ShadowIdOfDeviceObject(deviceObject, shadowId);
  if (queried != 0) return Code(queried);
  if (shadowId.empty()) return kErrorInconsistent;
  // The ID comes from WMI, but it lands on a command line: only a GUID may.
  if (!IsBracedGuid(shadowId)) return kErrorEmptyRequest;
  uint32_t exitCode = 0;
  const ErrorCode ran = context.runner->Run(VssadminPath(context.systemFolder), VssadminArguments(shadowId),
                                            context.vssadminTimeoutMs, exitCode);
  if (ran != kOk) return ran;
  // Once vssadmin has ended, its own exit code becomes the client's result code.
  return ErrorCode(exitCode);
}

ErrorCode HandleServiceRequest(const uint8_t* data, size_t size, ServiceRequestContext& context,
                               uint32_t& consumed, std::vector<uint8_t>& reply) {
  reply.clear();
  PipeMessage request;
  const ErrorCode read = ReadPipeMessage(data, size, request, consumed);
  // An incomplete message leaves here with kOk and an empty reply, so the caller must look at
  // consumed before using the reply.
  if (read != kOk || consumed == 0) return read;
  const std::u16string text = PayloadText(request.payload, request.payloadLength);
  std::vector<uint8_t> payload;
  try {
    if (request.command == kCommandCreateSnapshot) {
      std::u16string device;
      const ErrorCode code = context.api != nullptr ? CreateSnapshotAnswer(*context.api, text, device)
                                                    : kErrorNotAvailable;
      AppendLe32(payload, code);
      AppendText(payload, device);
    } else if (request.command == kCommandDeleteSnapshot) {
      AppendLe32(payload, DeleteSnapshotAnswer(context, text));
    }
  } catch (const std::bad_alloc&) {
    return kErrorBufferTooSmall;
  }
  // A command that is neither create nor delete is still answered, with an empty payload.
  return BuildPipeMessage(request.requestId, request.command, payload.data(), payload.size(), reply);
}

}  // namespace d2
