// What a clone wrote on its target, and what may be handed back to the
// medium afterwards (trim on an SSD or thin disk, holes in an image file).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace d2 {

// Sectors [first, first + count).
struct SectorRange {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const SectorRange& o) const { return first == o.first && count == o.count; }
};

// The target sectors a clone has written, as merged intervals. Memory stays
// bounded: past kMaxWrittenIntervals the smallest gaps are counted as
// written, which only ever hands back less.
constexpr size_t kMaxWrittenIntervals = 1u << 16;

class clWrittenRanges {
 public:
  explicit clWrittenRanges(size_t maxIntervals = kMaxWrittenIntervals) : max_(maxIntervals < 2 ? 2 : maxIntervals) {}
  // Never fails: without memory for the record, everything counts as written.
  void Add(uint64_t first, uint64_t count);
  // Everything counts as written from now on (nothing will be handed back).
  void AddAll() { all_ = true; }
  bool All() const { return all_; }
  std::vector<SectorRange> Ranges() const;
  size_t Intervals() const { return set_.size(); }

 private:
  void Coarsen();
  std::map<uint64_t, uint64_t> set_;  // first -> end, disjoint, not touching
  size_t max_;
  bool all_ = false;
};

// The ranges of [0, totalSectors) that no written range covers, each shrunk
// inwards to whole multiples of `granularity` sectors (0 or 1: any sector);
// what shrinks to nothing is left out. `written` may be unsorted, overlap,
// touch, or reach past the end.
std::vector<SectorRange> DiscardRanges(std::vector<SectorRange> written, uint64_t totalSectors, uint64_t granularity);

// Whether the target is trimmed after a successful clone; off unless asked.
void SetTrimAfterClone(bool on);
bool TrimAfterClone();

}  // namespace d2
