// The name of a Windows system as the program shows and logs it.
#pragma once
#include <cstdint>
#include <string>

namespace d2 {

// versionCode and architecture are the codes of devices/Versionfun.h; build
// is the build number masked to 16 bits. server only matters for the NT 4
// and 2000 codes (product type other than workstation), whose names do not
// otherwise tell servers apart; the later codes carry it themselves.
std::string OsName(uint32_t versionCode, uint32_t architecture, uint32_t build, bool server);

}  // namespace d2
