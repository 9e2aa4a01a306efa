// NTFS run lists (mapping pairs): decoded into cluster lists, encoded from
// them and written into an attribute. Pure functions over the bytes of one
// attribute segment; a malformed list gives an error, never a partial list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsrecordutil.h"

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

// `LoadClusterList`: the runs of one non-resident attribute segment of a
// record the attribute walker accepted; the list's byte length is the
// attribute's data size. Failures are logged ("NTFS LoadClusterList - ...")
// and raise FileSystemProblem.
ErrorCode LoadClusterList(const uint8_t* record, const NtfsAttribute& attribute, ClusterList* list);

// Run list encode: each count and each start distance in the fewest bytes
// that read back as the same signed number (a 0x00 byte added when the top
// bit of the highest byte is set); sparse extents store no offset and the
// next distance counts from the last real start; a 0 byte ends the list.
// Rejected: a count of 0 or above 2^63 - 1, a start above 2^63 - 1.
ErrorCode EncodeNtfsRunList(const ClusterList& list, std::vector<uint8_t>* runs);

// Writes `list` as the run list of the non-resident attribute at `offset`
// of a record (laid out as NtfsResizeAttribute expects); the attribute's
// length becomes run list offset + encoded bytes, rounded up to 8. VCNs and
// sizes are the caller's.
ErrorCode NtfsWriteRunList(uint8_t* record, size_t size, size_t offset, const ClusterList& list);

// Single-run rebuild: the attribute becomes one run of ceil(dataSize /
// clusterSize) clusters at `start` (kSparseStart for a sparse run), first
// VCN 0, last VCN clusters - 1, allocated size clusters x cluster size, data
// size `dataSize`, initialized size `dataSize` unless it was 0.
ErrorCode NtfsRebuildSingleRun(uint8_t* record, size_t size, size_t offset, uint32_t clusterSize, uint64_t start,
                               uint64_t dataSize);

// True when every non-sparse extent ends at or before `totalClusters`.
bool NtfsExtentsInsideVolume(const ClusterList& list, uint64_t totalClusters);

}  // namespace d2
