#include "ui/Appcomponentsutil.h"
#include "ui/Formsettingsutil.h"

namespace d2 {

// No system message box or shell here: nothing is shown, a question
// answers No, nothing is opened.
bool PlatformSystemBox(SystemBoxKind, const std::u16string&) { return false; }
bool PlatformShellOpenDefault(const std::string&) { return false; }

}  // namespace d2
