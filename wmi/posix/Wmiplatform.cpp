// No WMI on POSIX systems: the worker runs, and every connection fails, so
// the callers see a clean failure rather than an answer.
#include "wmi/Wmisessionutil.h"

namespace d2 {

namespace {

class clPosixWmiPlatform : public clWmiPlatform {
 public:
  WmiResult BeginThread() override { return kWmiOk; }
  void EndThread() override {}
  WmiResult Connect(const std::u16string&, std::unique_ptr<clWmiServices>& services) override {
    services.reset();
    return kWmiNotAvailable;
  }
};

}  // namespace

clWmiPlatform& SystemWmiPlatform() {
  static clPosixWmiPlatform platform;
  return platform;
}

}  // namespace d2
