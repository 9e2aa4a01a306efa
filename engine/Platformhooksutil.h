// The few things a clone run asks of the running system.
#pragma once

namespace d2 {

// Shadow copies can be requested (Windows Vista or later, not Windows PE,
// with the snapshot service available).
bool SnapshotsAvailable();
// Keeps the machine and display awake while copying (true) and lets them
// sleep again (false).
void KeepAwake(bool on);

}  // namespace d2
