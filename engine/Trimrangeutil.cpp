#include "engine/Trimrangeutil.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace d2 {

namespace {
std::atomic<bool> g_trim{false};
}

void SetTrimAfterClone(bool on) { g_trim.store(on); }
bool TrimAfterClone() { return g_trim.load(); }

void clWrittenRanges::Add(uint64_t first, uint64_t count) {
  if (all_ || count == 0) return;
  uint64_t end = first + count;
  if (end < first) end = UINT64_MAX;
  try {
    // The first interval that may touch [first, end): the one starting at
    // or before `first`, when it reaches `first`.
    auto it = set_.upper_bound(first);
    if (it != set_.begin()) {
      auto before = std::prev(it);
      if (before->second >= first) {
        // The common case, a write continuing the one before: the interval
        // grows where it is, unless it now reaches the next one.
        if (it == set_.end() || it->first > end) {
          before->second = std::max(before->second, end);
          return;
        }
        it = before;
      }
    }
    while (it != set_.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = set_.erase(it);
    }
    set_.emplace(first, end);
    if (set_.size() > max_) Coarsen();
  } catch (const std::bad_alloc&) {
    all_ = true;
  }
}

// Closes the smaller half of the gaps. Gaps only ever become written.
void clWrittenRanges::Coarsen() {
  std::vector<uint64_t> gaps;
  gaps.reserve(set_.size());
  for (auto it = set_.begin(), next = std::next(it); next != set_.end(); ++it, ++next)
    gaps.push_back(next->first - it->second);
  if (gaps.empty()) return;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const uint64_t limit = gaps[gaps.size() / 2];
  auto it = set_.begin();
  while (it != set_.end()) {
    auto next = std::next(it);
    if (next != set_.end() && next->first - it->second <= limit) {
      it->second = next->second;
      set_.erase(next);
    } else {
      it = next;
    }
  }
}

std::vector<SectorRange> clWrittenRanges::Ranges() const {
  std::vector<SectorRange> out;
  if (all_) {
    out.push_back({0, UINT64_MAX});
    return out;
  }
  out.reserve(set_.size());
  for (const auto& [first, end] : set_) out.push_back({first, end - first});
  return out;
}

std::vector<SectorRange> DiscardRanges(std::vector<SectorRange> written, uint64_t totalSectors, uint64_t granularity) {
  if (granularity == 0) granularity = 1;
  std::sort(written.begin(), written.end(),
            [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
  std::vector<SectorRange> out;
  const auto emit = [&](uint64_t first, uint64_t end) {
    // Inwards: a partial unit at either edge may hold written sectors.
    const uint64_t up = first % granularity == 0 ? first : first + (granularity - first % granularity);
    if (up < first) return;  // rounding overflowed
    const uint64_t down = end - end % granularity;
    if (up < down) out.push_back({up, down - up});
  };
  uint64_t cursor = 0;  // everything below is written or handed back already
  for (const SectorRange& w : written) {
    if (w.count == 0) continue;
    if (cursor >= totalSectors) break;
    const uint64_t wEnd = w.first + w.count < w.first ? UINT64_MAX : w.first + w.count;
    if (w.first > cursor) emit(cursor, std::min(w.first, totalSectors));
    cursor = std::max(cursor, wEnd);
  }
  if (cursor < totalSectors) emit(cursor, totalSectors);
  return out;
}

}  // namespace d2
