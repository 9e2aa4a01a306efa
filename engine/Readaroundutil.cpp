/*
 * Serves small sector reads from a fixed set of slots, each holding one aligned chunk. A miss
 * loads the chunk into the slot Evict gives up, and index_ leads later reads to it. Evictions also
 * add up how many reads the chunks served, which decides on a pause. No lock is taken, so calls on
 * one object must not overlap.
 */
#include "engine/Readaroundutil.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace d2 {

clReadAround::clReadAround(uint32_t chunkBytes, size_t chunks, uint32_t smallBytes)
    : chunkBytes_(chunkBytes), smallBytes_(std::min(smallBytes, chunkBytes)), slots_(chunks) {}

clReadAround::Slot* clReadAround::Find(uint64_t chunk) {
  const auto it = index_.find(chunk);
  return it == index_.end() ? nullptr : &slots_[it->second];
}

clReadAround::Slot* clReadAround::Evict() {
  if (slots_.empty()) return nullptr;
  Slot* oldest = &slots_[0];
  for (Slot& s : slots_) {
    // A free slot is taken at once and does not count as an eviction.
    if (s.chunk == ~uint64_t(0)) return &s;
    if (s.stamp < oldest->stamp) oldest = &s;
  }
  index_.erase(oldest->chunk);
  judgedReads_ += oldest->reads;
  if (++evictions_ == kJudgedEvictions) {
    // With 64 evictions the limit is 96 reads: 95 start a pause, 96 do not.
    if (judgedReads_ * 2 < uint64_t(kJudgedEvictions) * 3) pauseLeft_ = kPauseReads;
    evictions_ = 0;
    judgedReads_ = 0;
  }
  // The slot is marked free before the load, so a failed read cannot leave it posing as its old
  // chunk.
  oldest->chunk = ~uint64_t(0);
  oldest->sectors = oldest->reads = 0;
  return oldest;
}

bool clReadAround::Read(const SectorReader& read, uint8_t* buffer, uint64_t lba, uint32_t count,
                        uint32_t sectorSize, uint64_t limit) {
  if (sectorSize == 0 || chunkBytes_ / sectorSize == 0) return false;
  if (sectorSize != sectorSize_) {
    Clear();
    sectorSize_ = sectorSize;
    chunkSectors_ = chunkBytes_ / sectorSize;
    smallSectors_ = smallBytes_ / sectorSize;
  }
  // `lba >= limit` is tested first, so `limit - lba` cannot wrap.
  if (count == 0 || count > smallSectors_ || lba >= limit || count > limit - lba) return false;
  const uint64_t chunk = lba / chunkSectors_;
  const uint64_t first = chunk * chunkSectors_;
  // With 128-sector chunks, 16 sectors from LBA 120 end at 135, in the next chunk, and are
  // refused.
  if ((lba + count - 1) / chunkSectors_ != chunk) return false;
  Slot* slot = Find(chunk);
  if (slot == nullptr) {
    if (failed_.count(chunk) != 0) return false;
    if (pauseLeft_ > 0) {
      --pauseLeft_;
      return false;
    }
    slot = Evict();
    if (slot == nullptr) return false;
    // With a limit of 1000 and 128-sector chunks, chunk 7 starts at 896 and loads 104 sectors.
    const uint32_t sectors = uint32_t(std::min<uint64_t>(chunkSectors_, limit - first));
    try {
      slot->data.resize(size_t(chunkSectors_) * sectorSize);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (read(slot->data.data(), first, sectors) != kOk) {
      try {
        failed_.insert(chunk);
      } catch (const std::bad_alloc&) {
      }
      return false;
    }
    ++chunkReads_;
    // The slot is entered only after the read succeeded.
    slot->chunk = chunk;
    slot->sectors = sectors;
    index_[chunk] = size_t(slot - slots_.data());
  }
  slot->stamp = ++tick_;
  ++slot->reads;
  std::memcpy(buffer, slot->data.data() + (lba - first) * sectorSize, size_t(count) * sectorSize);
  return true;
}

bool clReadAround::Holds(uint64_t lba, uint64_t count) const {
  if (count == 0) return true;
  // More sectors than all slots together can never be held; this also bounds the walk below.
  if (chunkSectors_ == 0 || count > uint64_t(chunkSectors_) * slots_.size()) return false;
  for (uint64_t chunk = lba / chunkSectors_; chunk <= (lba + count - 1) / chunkSectors_; ++chunk) {
    const auto it = index_.find(chunk);
    if (it == index_.end()) return false;
    const Slot& s = slots_[it->second];
    if (lba + count > chunk * chunkSectors_ + s.sectors) return false;
  }
  return true;
}

void clReadAround::Clear() {
  for (Slot& s : slots_) {
    s = Slot();
  }
  index_.clear();
  failed_.clear();
  evictions_ = 0;
  judgedReads_ = 0;
  pauseLeft_ = 0;
}

}  // namespace d2
