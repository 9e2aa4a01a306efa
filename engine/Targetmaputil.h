// Where each copied partition lands on the target and how large it becomes,
// and the target's partition table. Pure functions over the layout record
// and a list of partitions; the disk clone process binds them to its
// partition clone processes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Diskobjectutil.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

// One partition clone process as the mapping sees it. Sectors are the
// target's sectors (source and target sector sizes are both 512 here).
struct MapPartition {
  uint32_t entryIndex = 0;       // index of its entry in the source table
  uint64_t gptAttributes = 0;
  uint64_t minBytes = 0;         // 0: no minimum known, the partition is fixed
  FsKind fsKind = FsUnknown;     // source file-system kind
  uint32_t sectorSize = 512;
  uint64_t sourceStart = 0;      // sectors
  uint64_t targetStart = 0;      // in: source start; out: the placement
  uint64_t targetSize = 0;       // in: source size; out: the new size
  uint8_t sourceGuid[16] = {};   // GPT unique partition GUID of the entry
  uint8_t targetGuid[16] = {};   // identifier of the target partition
  // The most sectors, at most `upper`, its file system can fill when the
  // partition starts at `start` (0: none); empty when any size will do.
  std::function<uint64_t(uint64_t start, uint64_t upper)> widthLimit;

  bool Resizable() const { return targetStart == 0 || minBytes != 0; }
};

// Why a mapping failed, for the log.
enum class MapFailure : uint8_t {
  None,
  NoPartitions,
  DoesNotFit,         // the fits check failed
  TooManyPartitions,  // `count` partitions to place, the target's table takes `limit`
  SourceChainCut,     // the source's MBR chain goes on past the `count` tables that were read
  GptUnreadable,      // the source is a protective MBR whose GPT copies are both damaged
  BadSourceTable,     // the source record is not a table the mapping can read
  OutOfMemory,
};

struct MapResult {
  LayoutRecord layout;           // the target's table
  bool copySourceLayout = false; // nothing was placed anew: the target takes the source's record
  bool targetIsGpt = false;
  MapFailure failure = MapFailure::None;
  uint64_t count = 0;
  uint64_t limit = 0;
};

// A short English line naming the failure and its counts ("" for None).
std::string MapFailureText(const MapResult& result);

// Every partition placed anew starts on a 1 MiB boundary.
constexpr uint64_t kPlacementAlign = 2048;

// The whole mapping: scaling, placement, fits check and the table, by the
// source style. `targetSectors` is T. False when the fits check fails or
// the table cannot be built; `result->failure` then says why. A partition is
// never dropped to make the table fit: more partitions than the target's
// table takes (128 on a new GPT, the entry count of the source's GPT, three
// primaries and kMaxMbrTables - 1 logical ones on MBR), a source whose MBR
// chain was cut at kMaxMbrTables, and a protective MBR without a readable
// GPT all fail.
// - MBR source: T is capped at 0xFFFFFFFF when it does not fit in 32 bits
//   and the source holds Windows; without Windows such a target gets a new
//   GPT. Placed partitions keep at least 2048 free sectors in front (room
//   for an extended boot record) and start on a multiple of 2048.
// - GPT source, and MBR source onto a new GPT: the first placed partition
//   starts at 2048, every further one at the first multiple of 2048 at or
//   after the end of the one before.
// - A scaled partition is never larger than its widthLimit at its placed
//   start; what it cannot use stays free behind it.
// - Nothing resizable: partitions stay where they are and the result is a
//   copy of the source's record with copySourceLayout set.
// - No-table source (style None): its one partition stays at sector 0 with
//   its size, and the target gets a copy of the source's record (style
//   None): the caller writes neither loader nor table for it.
bool MapPartitions(const LayoutRecord& source, bool sourceHoldsWindows, uint64_t targetSectors,
                   std::vector<MapPartition>& partitions, MapResult* result);

// Scales the partitions that have a target start and a minimum to fit
// `avail` sectors: one float ratio for all, never below a minimum (rounded
// up to whole sectors), file systems of unknown kind keep their size; the
// excess left is taken from the largest slack first (the earlier partition
// on ties). Then each scaled size goes down to a multiple of 2048 sectors
// when that still holds its minimum, else up to the first multiple at or
// above the minimum when the sizes rounded down left room for it, else it
// stays: placed on 1 MiB starts, the partitions end on 1 MiB too.
void ScalePartitions(std::vector<MapPartition>& partitions, uint64_t avail);

// Every partition starts below `limit`, ends at or before it and is at
// least as large as its minimum; a scaled one also within its widthLimit.
bool PartitionsFit(const std::vector<MapPartition>& partitions, uint64_t limit);

// The disk identifiers of a clone: signature, and the 16-byte GUID (GPT
// disk GUID, or the signature followed by 12 zero bytes).
struct DiskIdentity {
  uint32_t signature = 0;
  uint8_t guid[16] = {};
};

struct IdentifierChoice {
  DiskIdentity source;
  DiskIdentity target;
};

using GuidMaker = std::function<void(uint8_t* out16)>;

// The identifier rules. The keep condition holds when the source holds
// Windows and the source's style is not MBR.
//   GPT -> GPT: target disk = keep ? source signature and disk GUID (from
//     the source header) : newSignature and a new GUID; each partition's
//     sourceGuid = the unique GUID of the source entry starting at its
//     sourceStart, targetGuid = keep ? sourceGuid : a new GUID.
//   MBR (or no table) -> MBR: target signature = keep ? source signature
//     : newSignature, its GUID derived from it; partition identifiers are
//     the byte offsets (sourceStart, targetStart) followed by 8 zero bytes.
//   MBR -> GPT: newSignature, a new disk GUID; sourceGuid from the offset,
//     targetGuid a new GUID.
// `newGuid` makes the fresh GUIDs (CreateGuid outside of tests).
IdentifierChoice ApplyIdentifierRules(const LayoutRecord& source, uint32_t sourceSignature, bool sourceHoldsWindows,
                                      bool targetIsGpt, uint32_t newSignature, std::vector<MapPartition>& partitions,
                                      const GuidMaker& newGuid);

// The 16-byte identifier of a partition on an MBR disk: its byte offset,
// then 8 zero bytes.
void OffsetIdentifier(uint64_t byteOffset, uint8_t out[16]);

}  // namespace d2
