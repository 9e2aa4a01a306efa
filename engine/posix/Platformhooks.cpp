#include "engine/Platformhooksutil.h"

namespace d2 {

// Linux has no shadow copies: sources are read as they are, so a source
// should not be mounted read-write while it is cloned.
bool SnapshotsAvailable() { return false; }

void KeepAwake(bool) {}

}  // namespace d2
