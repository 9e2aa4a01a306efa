// Linux mounts no volumes under Windows access paths: every filter tree
// here reads its partition through the program's own volume readers.
#include "windows/Foldertreesourcefun.h"

namespace d2 {

std::unique_ptr<clFolderEnumerator> CreateMountedFolderEnumerator() { return nullptr; }

SysnativeRule PlatformSysnativeRule() { return SysnativeRule(); }

}  // namespace d2
