// NTFS run lists (mapping pairs) decoded into cluster lists. Pure functions
// over the bytes of one attribute segment; a malformed list gives an error,
// never a partial list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/Errorcodes.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

// Decodes runs from `runs` (at most `size` bytes, normally up to the end of
// the attribute) until the terminating 0 byte. Each run: a header byte with
// the count of length bytes in the low nibble and of offset bytes in the
// high one, the length in clusters, then the start as a signed distance from
// the previous run's start; no offset bytes make a sparse run (kSparseStart).
// Rejected with kErrorInvalidData: 0 or more than 8 length bytes, more than 8
// offset bytes, a length of 0 or with its sign bit set, bytes past `size`, no
// terminator, a start below 0 or overflowing, a cluster total that overflows.
// On success `list` holds the extents and their cluster count; its byte
// length is left 0 for the caller, who knows the attribute's data size.
ErrorCode DecodeNtfsRunList(const uint8_t* runs, size_t size, ClusterList* list);

// One attribute segment covering VCN firstVcn .. lastVcn: the runs must cover
// exactly that range. A last VCN of all ones is an empty attribute and gives
// an empty list; a last VCN below the first is kErrorInconsistent.
ErrorCode DecodeNtfsSegmentRunList(const uint8_t* runs, size_t size, uint64_t firstVcn, uint64_t lastVcn,
                                   ClusterList* list);

// True when every non-sparse extent ends at or before `totalClusters`.
bool NtfsExtentsInsideVolume(const ClusterList& list, uint64_t totalClusters);

}  // namespace d2
