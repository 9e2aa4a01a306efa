// The test build of the desktop program lists image files as disks, so the
// wine tests can clone without real drives: every "--disk-image=PATH" on the
// command line and every path in D2_TEST_DISK_IMAGES (separated by ';').
// With D2_TEST_READ_PACE_MS=N every read of the clone's source waits N ms,
// as from a slow drive, so a test can act while a copy runs.
#pragma once
#include <memory>
#include <vector>

#include "windows/Diskmodelutil.h"

namespace d2test {

std::vector<std::unique_ptr<d2::clFunDisk>> ImageDisksFromCommandLine();

}  // namespace d2test
