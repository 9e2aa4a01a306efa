/*
 * Turns a failed sector read into readable data plus a list of zeroed sectors. RescueReadSectors
 * tries the whole range first, lets Split narrow a failure down, and then reports the bad runs to
 * the caller's sink. Separately, RecordBadSectors feeds one process-wide list under a mutex, which
 * the query functions copy out and WriteBadSectorsFile turns into text. ResetBadSectors starts
 * that list afresh.
 */
#include "engine/Rescueutil.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "devices/Systemfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "text/Utf8util.h"
#include "windows/Messageutil.h"

namespace d2 {

namespace {

std::atomic<bool> g_rescue{false};

struct Listed {
  uint64_t end = 0;
  int partition = 0;
  std::u16string what;
};

// `total` also counts sectors whose range was not listed, so it can exceed the sum of `ranges`.
struct BadList {
  std::mutex lock;
  std::map<uint64_t, Listed> ranges;  // first -> range, disjoint
  uint64_t total = 0;
  uint64_t unlisted = 0;  // ranges past the cap
};

BadList& List() {
  static BadList list;
  return list;
}

// Failures no retry helps: a wrong request, no memory, a cancelled run, or
// a device that is gone (its sectors would all be "bad", one by one).
bool IsMediumError(ErrorCode e) {
  switch (e) {
    case kOk:
    case kErrorNoDevice:
    case kErrorNotAvailable:
    case kErrorNotEnoughMemory:
    case kErrorNotReady:
    case kErrorEmptyRequest:
    case kErrorBufferTooSmall:
    case kErrorMediaChanged:
    case kErrorDeviceNotConnected:
    case kErrorCancelled:
    case kErrorOutOfMemory:
    case 0xFFFFFFFFu:
      return false;
    // Codes not named above count as medium errors and are retried.
    default:
      return true;
  }
}

// [lba, lba + count) failed as a whole: its halves are read again until
// single sectors remain; those that fail are zeroed and noted in `found`.
ErrorCode Split(const SectorReader& read, uint8_t* buffer, uint64_t lba, uint32_t count, uint32_t sectorSize,
                std::vector<uint64_t>* found) {
  // A single sector gets here only after its own read failed, so it is zeroed without another try.
  // With sector 5 of 0-7 bad, the retries are 0-3, 4-7, 4-5, 4, 5 and 6-7, and only 5 is zeroed.
  if (count == 1) {
    std::memset(buffer, 0, sectorSize);
    found->push_back(lba);
    return kOk;
  }
  const uint32_t half = count / 2;
  // The second piece takes the odd sector, so a count of 5 splits into 2 and 3 and neither piece
  // is ever empty.
  const uint32_t pieces[2] = {half, count - half};
  uint64_t at = 0;
  for (const uint32_t n : pieces) {
    // Asked before each retry, since one large range can take many reads on a failing disk.
    if (IsCancelled()) return kErrorCancelled;
    uint8_t* out = buffer + at * sectorSize;
    const ErrorCode e = read(out, lba + at, n);
    // The device may have gone during the retries; going on would zero sectors that are not bad.
    if (e != kOk && !IsMediumError(e)) return e;
    if (e != kOk) {
      if (const ErrorCode inner = Split(read, out, lba + at, n, sectorSize, found); inner != kOk) return inner;
    }
    at += n;
  }
  return kOk;
}

}  // namespace

void SetRescueReads(bool on) { g_rescue.store(on); }
bool RescueReads() { return g_rescue.load(); }

ErrorCode RescueReadSectors(const SectorReader& read, uint8_t* buffer, uint64_t lba, uint32_t count,
                            uint32_t sectorSize, const BadSectorSink& bad) {
  const ErrorCode e = read(buffer, lba, count);
  // A successful read leaves here too, because kOk is not a medium error.
  if (!IsMediumError(e) || !RescueReads() || count == 0 || sectorSize == 0) return e;
  std::vector<uint64_t> found;
  try {
    // If Split gives up, the sink hears nothing, not even of sectors already zeroed.
    if (const ErrorCode inner = Split(read, buffer, lba, count, sectorSize, &found); inner != kOk) return inner;
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  // Found in ascending order; consecutive sectors make one range.
  for (size_t i = 0; i < found.size();) {
    // Sectors 5, 6 and 9 are reported as (5, 2) and (9, 1).
    size_t j = i + 1;
    while (j < found.size() && found[j] == found[j - 1] + 1) ++j;
    if (bad) bad(found[i], j - i);
    i = j;
  }
  return kOk;
}

void ResetBadSectors() {
  BadList& list = List();
  std::lock_guard<std::mutex> guard(list.lock);
  list.ranges.clear();
  list.total = 0;
  list.unlisted = 0;
}

void RecordBadSectors(int partition, uint64_t lba, uint64_t count, const std::u16string& what) {
  if (count == 0) return;
  BadList& list = List();
  std::lock_guard<std::mutex> guard(list.lock);
  auto& ranges = list.ranges;
  // A range running past the largest LBA is cut there instead of wrapping to a small end.
  const uint64_t end = lba + count < lba ? UINT64_MAX : lba + count;
  // Each turn either skips a listed range or handles the gap before the next one. With [10, 20)
  // listed, recording [5, 25) adds [5, 10), skips to 20 and adds [20, 25), so `total` grows by 10.
  for (uint64_t p = lba; p < end;) {
    auto next = ranges.upper_bound(p);
    if (next != ranges.begin()) {
      const auto prev = std::prev(next);
      if (prev->second.end > p) {  // already listed
        p = prev->second.end;
        continue;
      }
    }
    // Stopping at the next listed range keeps the map disjoint, which the lookups here rely on.
    const uint64_t pieceEnd = next != ranges.end() && next->first < end ? next->first : end;
    // Counted before listing is tried, so the total does not depend on the cap or on memory.
    list.total += pieceEnd - p;
    // The dash keeps the last column of the text file from being empty.
    const std::u16string& shown = what.empty() ? std::u16string(u"-") : what;
    bool listed = false;
    if (next != ranges.begin()) {
      auto prev = std::prev(next);
      // A range that continues its neighbour with the same partition and text extends it, so a run
      // of bad sectors read piece by piece takes one place under the cap.
      if (prev->second.end == p && prev->second.partition == partition && prev->second.what == shown) {
        prev->second.end = pieceEnd;
        listed = true;
      }
    }
    if (!listed && ranges.size() < kMaxListedBadRanges) {
      try {
        ranges.emplace(p, Listed{pieceEnd, partition, shown});
        // Set after the insertion, so a failed allocation leaves the range counted as unlisted.
        listed = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (listed) {
      errorW(u"Rescue read fail, Partition=[%i], LBA=[%llu], Count=[%llu], zeroed - %s", partition,
             (unsigned long long)p, (unsigned long long)(pieceEnd - p), shown.c_str());
    } else {
      ++list.unlisted;
    }
    p = pieceEnd;
  }
}

uint64_t BadSectorCount() {
  BadList& list = List();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.total;
}

std::vector<BadSectorRange> BadSectorRanges() {
  BadList& list = List();
  std::lock_guard<std::mutex> guard(list.lock);
  std::vector<BadSectorRange> out;
  // The map is ordered by first sector, which gives the result its order.
  out.reserve(list.ranges.size());
  for (const auto& [first, r] : list.ranges) out.push_back({r.partition, first, r.end - first, r.what});
  return out;
}

std::string BadSectorsText(const std::vector<BadSectorRange>& ranges, uint64_t total, uint64_t unlisted) {
  std::string text = "Bad sectors: " + std::to_string(total) + "\r\n";
  for (const BadSectorRange& r : ranges) {
    text += std::to_string(r.partition);
    text += '\t';
    text += std::to_string(r.lba);
    text += '\t';
    text += std::to_string(r.count);
    text += '\t';
    text += Utf16ToUtf8(r.what);
    text += "\r\n";
  }
  if (unlisted != 0) text += "... " + std::to_string(unlisted) + " more ranges not listed\r\n";
  return text;
}

ErrorCode WriteBadSectorsFile(const std::string& path) {
  std::string text;
  {
    BadList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    // A run without bad sectors leaves no file and still succeeds.
    if (list.total == 0) return kOk;
  }
  try {
    BadList& list = List();
    // Called before the lock below is taken: BadSectorRanges locks the same mutex, which is not
    // recursive.
    const std::vector<BadSectorRange> ranges = BadSectorRanges();
    uint64_t total = 0, unlisted = 0;
    {
      std::lock_guard<std::mutex> guard(list.lock);
      total = list.total;
      unlisted = list.unlisted;
    }
    text = BadSectorsText(ranges, total, unlisted);
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  return FileWriteWhole(path, text.data(), text.size());
}

}  // namespace d2
