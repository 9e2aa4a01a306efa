#include "windows/Ramcacheskiputil.h"

namespace d2 {

// The caching driver exists only for Windows.
std::unique_ptr<clRamCacheDevice> OpenRamCacheDevice() { return nullptr; }

}  // namespace d2
