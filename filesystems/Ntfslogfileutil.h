// $LogFile normalisation: the restart area is made to name the log's real
// tail, so that the copied log (whose content moves as is) replays nothing
// stale on the target.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/Errorcodes.h"

namespace d2 {

constexpr size_t kNtfsLogPageSize = 4096;

// Rewrites the log data (`size` bytes, whole 4096-byte pages) in place.
// kOk with `changed` telling whether a field was set; on any other answer
// (a log not laid out as expected, a damaged page, a tail record that cannot
// be found) the data is as it was.
ErrorCode NormalizeNtfsLogFile(uint8_t* data, size_t size, bool* changed);

}  // namespace d2
