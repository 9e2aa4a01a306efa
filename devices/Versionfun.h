// Windows version and processor architecture codes, and the questions the
// program asks about them. Pure functions: the platform layer supplies the
// numbers it read from the system.
#pragma once
#include <cstdint>

namespace d2 {

constexpr uint32_t kWin95 = 65537;
constexpr uint32_t kWin98 = 65538;
constexpr uint32_t kWinMe = 65539;
constexpr uint32_t kWinNt = 65793;  // NT family before 2000
constexpr uint32_t kWin2000 = 65794;
constexpr uint32_t kWinXp = 65795;  // 5.1, and 5.2 workstation (XP x64)
constexpr uint32_t kWinServer2003 = 65796;
constexpr uint32_t kWinVista = 65797;
constexpr uint32_t kWinServer2008 = 65798;
constexpr uint32_t kWin7 = 65799;
constexpr uint32_t kWinServer2008R2 = 65800;
constexpr uint32_t kWin8 = 65801;
constexpr uint32_t kWinServer2012 = 65802;
constexpr uint32_t kWin81 = 65803;  // 6.3 and any other 6.x
constexpr uint32_t kWinServer2012R2 = 65804;
constexpr uint32_t kWin10 = 65805;  // 10.0 and every later version but 10.0 server
constexpr uint32_t kWinServer10 = 65806;
constexpr uint32_t kWinUnknown = 0;

constexpr uint32_t kArchUnknown = 0;
constexpr uint32_t kArchX86 = 1;
constexpr uint32_t kArchX64 = 2;
constexpr uint32_t kArchIa64 = 3;
constexpr uint32_t kArchArm64 = 4;

// OSVERSIONINFOEX product types.
constexpr uint8_t kProductWorkstation = 1;
constexpr uint8_t kProductDomainController = 2;
constexpr uint8_t kProductServer = 3;

// The version code of a system. ntFamily is false for the 9x family
// (VER_PLATFORM_WIN32_WINDOWS), whose 4.0, 4.10 and 4.90 are 95, 98 and Me;
// any other 9x version answers kWinUnknown. The server code of each pair is
// chosen for product type 3 only; 5.2 is XP for a workstation and Server 2003
// otherwise. The build number does not decide the code.
uint32_t VersionCode(bool ntFamily, uint32_t major, uint32_t minor, uint32_t build, uint8_t productType);

// The architecture code of a PROCESSOR_ARCHITECTURE_* value.
uint32_t ArchitectureCode(uint16_t processorArchitecture);

bool IsNtFamily(uint32_t versionCode);
bool IsVistaOrLater(uint32_t versionCode);
bool IsWindows10OrLater(uint32_t versionCode);
bool Is64BitWindows(uint32_t architectureCode);

}  // namespace d2
