// Cloning a failing source: reads that fail are retried in halves down to
// single sectors, sectors that still fail read as zeros, and the run keeps
// a list of them for "BadSectors.txt" in its result folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"
#include "engine/Layoututil.h"

namespace d2 {

// Whether failed source reads are rescued; off unless asked (a failed read
// then fails the copy as always).
void SetRescueReads(bool on);
bool RescueReads();

// Bad sectors [lba, lba + count) found by one rescued read.
using BadSectorSink = std::function<void(uint64_t lba, uint64_t count)>;

// Reads `count` sectors. When the read fails and rescue is on, the range is
// read again in halves, down to single sectors; a sector that still fails is
// zeroed in the buffer and handed to `bad` (consecutive ones as one range).
// Answers the read's error when rescue is off or the failure is not the
// medium's (no device, a device gone, a wrong request, no memory: retries
// would only read every sector as bad), kErrorCancelled when the run is
// cancelled during the retries, else kOk.
ErrorCode RescueReadSectors(const SectorReader& read, uint8_t* buffer, uint64_t lba, uint32_t count,
                            uint32_t sectorSize, const BadSectorSink& bad);

// One listed range: absolute source disk LBA; partition 0 is the disk
// outside any partition.
struct BadSectorRange {
  int partition = 0;
  uint64_t lba = 0;
  uint64_t count = 0;
  std::u16string what;
};

// Ranges beyond this many are counted, not listed nor logged one by one.
constexpr size_t kMaxListedBadRanges = 65536;

// The run's list. Recording logs one error line per new range; sectors
// already listed (a second read of the same metadata) are not listed again.
void ResetBadSectors();
void RecordBadSectors(int partition, uint64_t lba, uint64_t count, const std::u16string& what);
uint64_t BadSectorCount();
std::vector<BadSectorRange> BadSectorRanges();  // by LBA

// "BadSectors.txt": UTF-8, CR LF line ends. "Bad sectors: <total>", then
// one line per range: partition, first LBA, sector count and what the
// sectors held, separated by tabs; "... <n> more ranges not listed" when
// the list was cut.
std::string BadSectorsText(const std::vector<BadSectorRange>& ranges, uint64_t total, uint64_t unlisted);
// Writes the run's list to `path` when it holds anything.
ErrorCode WriteBadSectorsFile(const std::string& path);

}  // namespace d2
