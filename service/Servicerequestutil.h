// What the snapshot service answers to one request: pure functions over the
// received bytes, WMI behind clShadowCopyApi and the start of vssadmin
// behind clProcessRunner, so the rules run natively over fakes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"
#include "service/Shadowcopyapi.h"

namespace d2 {

// Starts a program without a window and waits for it.
class clProcessRunner {
 public:
  virtual ~clProcessRunner() = default;
  // kOk with the exit code; kErrorTimeout when it did not end in time;
  // the system's error when it could not be started.
  virtual ErrorCode Run(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                        uint32_t& exitCode) = 0;
};

// The real one, over RunHiddenWithTimeout.
clProcessRunner& SystemProcessRunner();

// vssadmin deletes one shadow in seconds; a minute means it hangs.
constexpr uint32_t kVssadminTimeoutDefaultMs = 60000;

struct ServiceRequestContext {
  clShadowCopyApi* api = nullptr;
  clProcessRunner* runner = nullptr;
  // The system folder in UTF-8; empty when it could not be found
  // (vssadmin is then looked up by name).
  std::string systemFolder;
  uint32_t vssadminTimeoutMs = kVssadminTimeoutDefaultMs;
};

// One request out of the bytes buffered on a connection. kOk with
// consumed = 0 while it is incomplete; kOk with consumed and the whole
// reply; kErrorInvalidData for a wrong magic or impossible length and
// kErrorBufferTooSmall when the reply cannot be allocated (both end the
// connection).
ErrorCode HandleServiceRequest(const uint8_t* data, size_t size, ServiceRequestContext& context,
                               uint32_t& consumed, std::vector<uint8_t>& reply);

// The result code and device object of a create request for `volume`.
ErrorCode CreateSnapshotAnswer(clShadowCopyApi& api, const std::u16string& volume, std::u16string& deviceObject);
// The result code of a delete request for `deviceObject`.
ErrorCode DeleteSnapshotAnswer(ServiceRequestContext& context, const std::u16string& deviceObject);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with hex digits only: the only
// shape of shadow ID that is put on vssadmin's command line.
bool IsBracedGuid(const std::u16string& text);
// vssadmin's path: "<system folder>\vssadmin.exe", or "vssadmin".
std::string VssadminPath(const std::string& systemFolder);
std::string VssadminArguments(const std::u16string& shadowId);

}  // namespace d2
