#include <string>

#include "windows/Logfileutil.h"

namespace d2 {

// There is no all-users desktop here: front ends choose the results parent.
std::string PlatformDesktopFolder() { return std::string(); }

bool PlatformShellOpen(const std::string&) { return false; }

}  // namespace d2
