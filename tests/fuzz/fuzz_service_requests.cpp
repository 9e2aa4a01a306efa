// The snapshot service's request handling over every byte sequence a
// connection can buffer, and the desktop side's reading of the same bytes
// as replies. Every reply must be one well-formed message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipe/Pipemessageutil.h"
#include "service/Servicerequestutil.h"
#include "windows/Serviceclientshadowcopyutil.h"
#include "windows/Servicepipeclientutil.h"

namespace {

// Echoes what it is given, so the texts read from the input flow through.
struct EchoApi : d2::clShadowCopyApi {
  int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string&, std::u16string& id) override {
    id = volume.size() % 3 == 0 ? u"" : u"{00000000-0000-0000-0000-000000000000}";
    return volume.size() % 5 == 0 ? int32_t(0x80041003u) : 0;
  }
  int32_t ShadowDeviceObject(const std::u16string&, std::u16string& device) override {
    device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";
    return 0;
  }
  int32_t ShadowIdOfDeviceObject(const std::u16string& device, std::u16string& id) override {
    id = device;  // untrusted text as the ID: only a GUID may reach the runner
    return 0;
  }
};

struct GuardRunner : d2::clProcessRunner {
  d2::ErrorCode Run(const std::string&, const std::string& arguments, uint32_t, uint32_t& code) override {
    // "Delete Shadows /Shadow=" + 38 characters of GUID + " /Quiet"
    if (arguments.size() != 23 + 38 + 7) __builtin_trap();
    code = 0;
    return d2::kOk;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EchoApi api;
  GuardRunner runner;
  d2::ServiceRequestContext context;
  context.api = &api;
  context.runner = &runner;
  context.systemFolder = "C:\\Windows\\system32";
  size_t at = 0;
  std::vector<uint8_t> reply;
  while (at < size) {
    uint32_t consumed = 0;
    if (d2::HandleServiceRequest(data + at, size - at, context, consumed, reply) != d2::kOk || consumed == 0) break;
    if (consumed > size - at) __builtin_trap();
    d2::PipeMessage m;
    uint32_t replyUsed = 0;
    if (d2::ReadPipeMessage(reply.data(), reply.size(), m, replyUsed) != d2::kOk || replyUsed != reply.size())
      __builtin_trap();
    at += consumed;
  }
  uint32_t consumed = 0;
  std::vector<uint8_t> payload;
  if (d2::ParseServiceReply(data, size, consumed, payload) == d2::kOk && consumed != 0) {
    if (consumed > size) __builtin_trap();
    std::u16string path;
    d2::CreateSnapshotReply(payload, path);
    d2::DeleteSnapshotReply(payload);
  }
  return 0;
}
