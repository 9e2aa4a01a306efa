// The few things a clone run asks of the running system.
#pragma once

namespace d2 {

// Keeps the machine and display awake while copying (true) and lets them
// sleep again (false).
void KeepAwake(bool on);

}  // namespace d2
