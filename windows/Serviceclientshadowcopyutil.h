// The two snapshot requests of the desktop program, and how their reply
// payloads are read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

// A shadow copy of the volume ("C:\" or a volume GUID path ending in a
// backslash). kOk with its device path; the transport error; kErrorBadPipe
// for a reply too short to hold a code; else the service's code.
ErrorCode createSnapshot(const std::u16string& volume, std::u16string& devicePath);
// Deletes the shadow copy of that device path; the same codes.
ErrorCode deleteSnapshot(const std::u16string& devicePath);

// The readings of the two reply payloads.
ErrorCode CreateSnapshotReply(const std::vector<uint8_t>& payload, std::u16string& devicePath);
ErrorCode DeleteSnapshotReply(const std::vector<uint8_t>& payload);

}  // namespace d2
