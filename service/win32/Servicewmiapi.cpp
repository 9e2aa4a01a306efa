// The shipped service program runs over the WMI worker.
#include "service/Serviceapiutil.h"

namespace d2 {

bool StartServiceApi() { return StartWmiShadowCopyApi(); }
void StopServiceApi() { StopWmiShadowCopyApi(); }
clShadowCopyApi& ServiceApi() { return WmiShadowCopyApi(); }
std::string ServiceVssadminFolder() { return {}; }

}  // namespace d2
