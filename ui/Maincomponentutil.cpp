/*
 * Accepts a system by processor and version code; both ends of the range count.
 */
#include "ui/Maincomponentutil.h"

#include "devices/Versionfun.h"

namespace d2 {

bool OsSupported(uint32_t versionCode, uint32_t architecture) {
  if (architecture != kArchX86 && architecture != kArchX64) return false;
  return versionCode >= kWinVista && versionCode <= kWinServer10;
}

}  // namespace d2
