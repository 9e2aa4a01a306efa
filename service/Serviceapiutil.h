// Which clShadowCopyApi the service program runs over: the WMI worker in
// the shipped program, a scripted one in the program the tests start.
#pragma once
#include <string>

#include "service/Shadowcopyapi.h"

namespace d2 {

// False when the api cannot run; the program then ends.
bool StartServiceApi();
void StopServiceApi();
clShadowCopyApi& ServiceApi();
// The folder vssadmin.exe is started from instead of the system folder;
// empty (the system folder) in the shipped program. UTF-8.
std::string ServiceVssadminFolder();

}  // namespace d2
