// The snapshot service's WMI calls, carried out by the process's WMI worker.
#include "service/Shadowcopyapi.h"
#include "wmi/Wmithreadutil.h"

namespace d2 {

namespace {

// Holds no state: each call blocks its thread until the worker has finished or refused the job.
// While the worker is not running, a job is refused with kErrorServiceNotActive instead of
// waiting.
class clWmiShadowCopyApi : public clShadowCopyApi {
 public:
  int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context,
                           std::u16string& shadowId) override {
    return ProcessWmiWorker().CreateShadowCopy(volume, context, shadowId);
  }
  int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) override {
    return ProcessWmiWorker().ShadowDeviceObject(shadowId, deviceObject);
  }
  int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) override {
    return ProcessWmiWorker().ShadowIdOfDeviceObject(deviceObject, shadowId);
  }
};

}  // namespace

// Start and stop act on the one process-wide worker, so a stop here also ends WMI calls for its
// other users.
bool StartWmiShadowCopyApi() { return ProcessWmiWorker().StartWorker(); }
void StopWmiShadowCopyApi() { ProcessWmiWorker().StopWorker(); }

clShadowCopyApi& WmiShadowCopyApi() {
  static clWmiShadowCopyApi api;
  return api;
}

}  // namespace d2
