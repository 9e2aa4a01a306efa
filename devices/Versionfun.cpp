/*
 * Turns raw system numbers into one version or architecture code and answers questions about such
 * codes. VersionCode settles the family first, then major and minor; the family tests compare code
 * ranges, so they rely on the constants keeping their ascending order.
 */
#include "devices/Versionfun.h"

namespace d2 {

uint32_t VersionCode(bool ntFamily, uint32_t major, uint32_t minor, uint32_t /*build*/, uint8_t productType) {
  if (!ntFamily) {
    if (major != 4) return kWinUnknown;
    switch (minor) {
      case 0: return kWin95;
      case 10: return kWin98;
      case 90: return kWinMe;
      default: return kWinUnknown;
    }
  }
  const bool server = productType == kProductServer;
  if (major < 5) return kWinNt;
  if (major == 5) {
    if (minor == 0) return kWin2000;
    if (minor == 1) return kWinXp;
    // Reached for 5.2, and for any higher minor of 5.
    return productType == kProductWorkstation ? kWinXp : kWinServer2003;
  }
  if (major == 6) {
    switch (minor) {
      case 0: return server ? kWinServer2008 : kWinVista;
      case 1: return server ? kWinServer2008R2 : kWin7;
      case 2: return server ? kWinServer2012 : kWin8;
      default: return server ? kWinServer2012R2 : kWin81;
    }
  }
  // Version 10.0 with product type 3 gives kWinServer10; 11.0 gives kWin10 whatever the type.
  return (major == 10 && minor == 0 && server) ? kWinServer10 : kWin10;
}

uint32_t ArchitectureCode(uint16_t processorArchitecture) {
  switch (processorArchitecture) {
    case 0: return kArchX86;    // PROCESSOR_ARCHITECTURE_INTEL
    case 9: return kArchX64;    // PROCESSOR_ARCHITECTURE_AMD64
    case 6: return kArchIa64;   // PROCESSOR_ARCHITECTURE_IA64
    case 12: return kArchArm64; // PROCESSOR_ARCHITECTURE_ARM64
    default: return kArchUnknown;
  }
}

// The 9x codes and kWinUnknown lie below kWinNt, so they fail the lower bound.
bool IsNtFamily(uint32_t versionCode) { return versionCode >= kWinNt && versionCode <= kWinServer10; }
bool IsVistaOrLater(uint32_t versionCode) { return versionCode >= kWinVista && versionCode <= kWinServer10; }
bool IsWindows10OrLater(uint32_t versionCode) { return versionCode == kWin10 || versionCode == kWinServer10; }
// An unknown architecture answers false, the same as x86.
bool Is64BitWindows(uint32_t architectureCode) {
  return architectureCode == kArchX64 || architectureCode == kArchIa64 || architectureCode == kArchArm64;
}

}  // namespace d2
