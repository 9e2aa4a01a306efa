// Attributes as written into target records: resident value replacement,
// the record copy through an attribute handler, the rewrite of a copied
// non-resident segment and the attribute-list rebuild.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsrecordutil.h"

namespace d2 {

// Resident value replacement: `length` bytes at the attribute's value
// offset, the value length set, the attribute length value offset + length
// rounded up to 8 (the attributes behind it move).
ErrorCode NtfsReplaceResidentValue(uint8_t* record, size_t size, size_t offset, const uint8_t* value, uint32_t length);

// One attribute just copied into a target record, handed to a handler.
struct NtfsAttributeCopy {
  const uint8_t* sourceRecord = nullptr;
  NtfsAttribute source;   // as parsed in the source record
  uint8_t* target = nullptr;
  size_t targetSize = 0;
  size_t offset = 0;      // of the copy in the target record
  bool drop = false;      // set by the handler: the copy is taken out again
};

// May rewrite the copy (new run list, value or length) with the functions
// of this layer, which keep the target record consistent.
using NtfsAttributeHandler = std::function<ErrorCode(NtfsAttributeCopy& copy)>;

// Copies the attributes of `source` (a record the header parser accepted)
// behind the target's first-attribute offset, each through `handler`, and
// ends the target with the end marker and its bytes in use. The target is
// an empty record from CreateTargetFileRecords. Failures are logged ("NTFS
// copy FileRecord - ...").
ErrorCode NtfsCopyFileRecord(const uint8_t* source, size_t sourceSize, uint8_t* target, size_t targetSize,
                             const NtfsAttributeHandler& handler);

// Gives the clusters a copied segment gets on the target: a list of the
// same cluster count as `source` (sparse extents may stay sparse).
using NtfsClusterPlacer = std::function<ErrorCode(const ClusterList& source, ClusterList* target)>;

// The copy of a non-resident segment placed anew: runs decoded
// (LoadClusterList), handed to `place`, the target's list encoded; first VCN
// kept, last VCN = first VCN + clusters - 1, a segment not starting at VCN 0
// gets allocated size 0.
ErrorCode NtfsCopyNonResidentSegment(NtfsAttributeCopy& copy, const NtfsClusterPlacer& place);

// The target's index format written into a copied $INDEX_ROOT.
ErrorCode NtfsSetIndexRootFormat(uint8_t* record, size_t size, size_t offset, uint32_t blockSize,
                                 uint8_t clustersPerBlock);

// The normal copy of an ordinary file's attribute: non-resident segments
// through NtfsCopyNonResidentSegment; a resident $INDEX_ROOT gets the
// target's block size and VCNs per block (NtfsIndexBlockVcns); other
// resident attributes stay as they are.
struct NtfsIndexFormat {
  uint32_t blockSize = 4096;
  uint8_t clustersPerBlock = 1;
};
ErrorCode NtfsCopyAttributeNormal(NtfsAttributeCopy& copy, const NtfsIndexFormat& format,
                                  const NtfsClusterPlacer& place);

// The attribute-list rebuild: entries for every attribute of the set's
// loaded index except the list itself, sorted by type, name and first VCN,
// each naming the record that holds it. `needed` is false (and the value
// empty) when every attribute lives in the base record. `value` is padded
// with zeros to whole clusters; `valueLength` is the list's own length.
ErrorCode BuildNtfsAttributeList(const FileRecordSet& set, uint32_t clusterSize, std::vector<uint8_t>* value,
                                 uint32_t* valueLength, bool* needed);

}  // namespace d2
