// What the snapshot service asks of WMI. The request handling runs over this
// interface, so its rules run natively over fakes; the shipped program uses
// the WMI worker's implementation.
#pragma once
#include <cstdint>
#include <string>

namespace d2 {

class clShadowCopyApi {
 public:
  virtual ~clShadowCopyApi() = default;
  // Win32_ShadowCopy.Create. 0 with the new shadow's ID; 0 with an empty ID
  // when the call gave none (ReturnValue not 0 included); a negative HRESULT;
  // 1 or 122 when the job could not be made.
  virtual int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context,
                                   std::u16string& shadowId) = 0;
  // The DeviceObject of the shadow whose ID is given; empty when none matches.
  virtual int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) = 0;
  // The ID of the shadow whose DeviceObject is given; empty when none matches.
  virtual int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) = 0;
};

// The WMI worker behind the interface. Start is false when the worker cannot
// run; the interface then answers every call with a failure at once.
bool StartWmiShadowCopyApi();
void StopWmiShadowCopyApi();
clShadowCopyApi& WmiShadowCopyApi();

}  // namespace d2
