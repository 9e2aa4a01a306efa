/*
 * Builds the display name of a Windows system from its version code, architecture, build number
 * and server flag. OsName picks the family by version code; systems up to 2012 R2 get fixed names,
 * while the Windows 10, 11 and later server codes also use the build to find a release name. A
 * build that is not in the tables is still named, with its number in place of the release.
 */
#include "text/Osnameutil.h"

#include "devices/Versionfun.h"
#include "text/Formatutil.h"

namespace d2 {

namespace {

// The XP to 8.1 era knew no ARM64 builds: those show as 32-bits.
const char* ClassicArchitecture(uint32_t architecture) {
  if (architecture == kArchX64) return " (x64)";
  if (architecture == kArchIa64) return " (ia64)";
  return " (32-bits)";
}

// Returns null for a build not listed, which WithRelease turns into the build number. ServerName
// uses this table too, for the server releases that share these builds.
const char* Windows10Release(uint32_t build) {
  switch (build) {
    case 10240: return "1507";
    case 10586: return "1511";
    case 14393: return "1607";
    case 15063: return "1703";
    case 16299: return "1709";
    case 17134: return "1803";
    case 17763: return "1809";
    case 18362: return "1903";
    case 18363: return "1909";
    case 19041: return "2004";
    case 19042: return "20H2";
    case 19043: return "21H1";
    case 19044: return "21H2";
    case 19045: return "22H2";
    default: return nullptr;
  }
}

const char* Windows11Release(uint32_t build) {
  switch (build) {
    case 22000: return "21H2";
    case 22621: return "22H2";
    case 22631: return "23H2";
    default: return nullptr;
  }
}

// Build 19045 gives "Windows 10 (x64), version 22H2"; an unlisted build such as 19999 ends in ",
// Build 19999".
std::string WithRelease(const std::string& base, const char* release, uint32_t build) {
  if (release != nullptr) return Format8("%s, version %s", base.c_str(), release);
  return Format8("%s, Build %i", base.c_str(), int(build));
}

std::string ServerName(uint32_t architecture, uint32_t build) {
  const std::string arch = ClassicArchitecture(architecture);
  switch (build) {
    case 14393: return "Windows Server 2016" + arch;
    case 17763: return "Windows Server 2019" + arch;
    case 20348: return "Windows Server 2022" + arch + ", version 21H2";
    case 18362:
    case 18363:
    case 19041:
    // These releases carry no year in their name, so 18363 on x64 gives "Windows Server (x64),
    // version 1909".
    case 19042: return WithRelease("Windows Server" + arch, Windows10Release(build), build);
    default: return WithRelease("Windows Server" + arch, nullptr, build);
  }
}

}  // namespace

std::string OsName(uint32_t versionCode, uint32_t architecture, uint32_t build, bool server) {
  static const char* const kClassic[] = {"Windows XP", "Windows Server 2003", "Windows Vista",
                                         "Windows Server 2008", "Windows 7", "Windows Server 2008 R2",
                                         "Windows 8", "Windows Server 2012", "Windows 8.1",
                                         "Windows Server 2012 R2"};
  switch (versionCode) {
    case kWin95: return "Windows 95";
    case kWin98: return "Windows 98";
    case kWinMe: return "Windows ME";
    case kWinNt: return server ? "Windows NT Server" : "Windows NT";
    case kWin2000: return server ? "Windows 2000 Server" : "Windows 2000";
    case kWin10:
      // Windows 10 and 11 share one version code, and only the build tells them apart: 22000 is
      // the first one named Windows 11.
      if (build < 22000) {
        const char* arch = architecture == kArchArm64 ? " (arm64)" : ClassicArchitecture(architecture);
        return WithRelease(std::string("Windows 10") + arch, Windows10Release(build), build);
      } else {
        // Unlike the Windows 10 branch, an architecture not listed here adds no suffix instead of
        // " (32-bits)".
        const char* arch = architecture == kArchX64    ? " (x64)"
                           : architecture == kArchIa64  ? " (ia64)"
                           : architecture == kArchArm64 ? " (arm64)"
                                                        : "";
        return WithRelease(std::string("Windows 11") + arch, Windows11Release(build), build);
      }
    case kWinServer10: return ServerName(architecture, build);
    default:
      // The code indexes kClassic directly, so the codes from kWinXp to kWinServer2012R2 must stay
      // consecutive and in the order of that table. A code outside the range gets the general text
      // below.
      if (versionCode >= kWinXp && versionCode <= kWinServer2012R2) {
        return std::string(kClassic[versionCode - kWinXp]) + ClassicArchitecture(architecture);
      }
      return "This Windows version";
  }
}

}  // namespace d2
