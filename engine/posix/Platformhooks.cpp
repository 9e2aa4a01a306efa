#include "engine/Platformhooksutil.h"

namespace d2 {


void KeepAwake(bool) {}

}  // namespace d2
