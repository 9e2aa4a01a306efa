#include "report/Reportmachineutil.h"

namespace d2 {

// The Windows machine (setup classes, registry, adapters, the device
// layer's lists) is not written yet; callers treat none as "no report".
std::unique_ptr<clReportMachine> PlatformReportMachine() { return nullptr; }

}  // namespace d2
