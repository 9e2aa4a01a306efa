/*
 * Presents the two sides of a clone run as disk objects. The source forwards its reads to the
 * selected disk, and the target passes its operations on to the filled slots. Data writes are
 * noted in written_ and then go to the write-behind queue, or straight to WriteNow when there is
 * none; the queue calls WriteNow too. Other target operations call Settle first, so they act on
 * slots that have received the earlier writes. EndWrite uses the noted ranges to trim before it
 * closes the slots.
 */
#include "engine/Clonediskutil.h"

#include <cstdio>
#include <new>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Tablewriterutil.h"
#include "windows/Messageutil.h"

namespace d2 {

// The selected disk stays with its owner and must outlive the result, because reads go through it.
// Signature, GUID and geometry are taken once here and do not follow later changes.
clCloneSourceDisk* clCloneSourceDisk::Create(clCustomDiskObject* selected) {
  if (selected == nullptr) return nullptr;
  auto* disk = new (std::nothrow) clCloneSourceDisk();
  if (disk == nullptr) return nullptr;
  try {
    // Copying the layout can run out of memory; that gives null, just like a failed allocation of
    // the object.
    disk->layout = selected->layout;
  } catch (const std::bad_alloc&) {
    delete disk;
    return nullptr;
  }
  disk->selected_ = selected;
  disk->signature_ = selected->GetSignature();
  selected->GetGuid(disk->guid_);
  disk->heads = selected->heads;
  disk->sectorSize = selected->sectorSize;
  disk->totalSectors = selected->totalSectors;
  disk->holdsWindows = selected->holdsWindows;
  disk->canRead = true;
  disk->canWrite = false;
  return disk;
}

ErrorCode clCloneSourceDisk::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  if (selected_ == nullptr) return 0xFFFFFFFFu;
  return selected_->ReadSectors(buffer, lba, count);
}

void clCloneSourceDisk::WillReadSectors(uint64_t lba, uint64_t count) {
  if (selected_ != nullptr) selected_->WillReadSectors(lba, count);
}

clCloneTargetDisk::~clCloneTargetDisk() {
  // The queue writes into the slots through WriteNow, so it has to be gone before they are
  // deleted.
  behind_.reset();
  for (auto*& slot : slots_) {
    delete slot;
    slot = nullptr;
  }
}

// The slot objects belong to this call from the start: when it returns null they are already
// deleted, by the loop here or by the destructor, and the caller must not delete them again.
clCloneTargetDisk* clCloneTargetDisk::Create(std::array<clCustomDiskObject*, kTargetSlots> slots, int selected) {
  auto* disk = new (std::nothrow) clCloneTargetDisk();
  if (disk == nullptr) {
    for (auto* slot : slots) delete slot;
    return nullptr;
  }
  disk->slots_ = slots;
  // An index out of range or naming an empty slot becomes -1 and is refused below. With
  // kTargetSlots at 1 only index 0 can pass.
  disk->selected_ = (selected >= 0 && selected < kTargetSlots && slots[size_t(selected)] != nullptr) ? selected : -1;
  if (disk->selected_ < 0) {
    delete disk;
    return nullptr;
  }
  const clCustomDiskObject* chosen = slots[size_t(disk->selected_)];
  disk->heads = chosen->heads;
  disk->sectorSize = chosen->sectorSize;
  disk->totalSectors = chosen->totalSectors;
  disk->canRead = true;
  disk->canWrite = true;
  if (chosen->AllowsWriteBehind()) {
    disk->behind_.reset(new (std::nothrow) clWriteBehind(
        [disk](const void* buffer, uint64_t lba, uint32_t count) { return disk->WriteNow(buffer, lba, count); },
        chosen->sectorSize, kWriteBehindBytes));
    // Without the queue every write is simply made at once.
  }
  return disk;
}

ErrorCode clCloneTargetDisk::Settle() { return behind_ ? behind_->Drain() : kOk; }

// The first slot that reads without error supplies the data. If all fail, the last one's error is
// returned, and with no slot at all kErrorNoDevice.
ErrorCode clCloneTargetDisk::ReadSectors(void* buffer, uint64_t lba, uint32_t count) {
  // Queued sectors may not have reached the slots yet, and reading them too early would return old
  // content.
  Settle();
  ErrorCode last = kErrorNoDevice;
  for (auto* slot : slots_) {
    if (slot == nullptr) continue;
    last = slot->ReadSectors(buffer, lba, count);
    if (last == kOk) return kOk;
  }
  return last;
}

ErrorCode clCloneTargetDisk::WriteSectors(const void* buffer, uint64_t lba, uint32_t count) {
  // Noted before the write is tried, so a range whose write fails still counts as written and is
  // not trimmed.
  written_.Add(lba, count);
  if (behind_) return behind_->Post(buffer, lba, count);
  return WriteNow(buffer, lba, count);
}

std::vector<uint8_t> clCloneTargetDisk::TakeWriteBuffer(size_t bytes) {
  return behind_ ? behind_->TakeBuffer(bytes) : std::vector<uint8_t>(bytes);
}

ErrorCode clCloneTargetDisk::WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
  written_.Add(lba, count);
  if (behind_) return behind_->PostOwned(std::move(data), lba, count);
  return WriteNow(data.data(), lba, count);
}

// Stops at the first failing slot, so later slots do not get that piece. The abort flag makes the
// failure visible to the whole run even when the caller that queued the data has moved on.
ErrorCode clCloneTargetDisk::WriteNow(const void* buffer, uint64_t lba, uint32_t count) {
  for (int i = 0; i < kTargetSlots; ++i) {
    clCustomDiskObject* slot = slots_[size_t(i)];
    if (slot == nullptr) continue;
    const ErrorCode error = slot->WriteSectors(buffer, lba, count);
    if (error != kOk) {
      char text[128];
      std::snprintf(text, sizeof text, "Target Disk [%i] Write fail, LBA=[%llu], Count=[%i]", i,
                    static_cast<unsigned long long>(lba), int(count));
      errorCode(text, error);
      SetAborted();
      return error;
    }
  }
  return kOk;
}

ErrorCode clCloneTargetDisk::ClearSectors(uint64_t lba, uint32_t count) {
  // Cleared sectors must read as zeros, which a discarded one need not.
  written_.Add(lba, count);
  if (const ErrorCode e = Settle(); e != kOk) return e;
  for (int i = 0; i < kTargetSlots; ++i) {
    clCustomDiskObject* slot = slots_[size_t(i)];
    if (slot == nullptr) continue;
    const ErrorCode error = slot->ClearSectors(lba, count);
    if (error != kOk) {
      char text[128];
      std::snprintf(text, sizeof text, "Target Disk [%i] Clear fail, LBA=[%llu], Count=[%i].", i,
                    static_cast<unsigned long long>(lba), int(count));
      errorCode(text, error);
      return error;
    }
  }
  return kOk;
}

bool clCloneTargetDisk::SetPartitionDataSize(uint64_t partitionStart, uint64_t bytes) {
  Settle();
  // In the loop the slot call stands left of the ||, so each filled slot is told the size even
  // after another answered true.
  bool any = false;
  for (auto* slot : slots_)
    if (slot != nullptr) any = slot->SetPartitionDataSize(partitionStart, bytes) || any;
  return any;
}

ErrorCode clCloneTargetDisk::DeleteLayout() {
  // The slots clear sector 0 and both GPT areas (from sector 1, and the
  // last ones) themselves.
  const uint64_t area = GptAreaSectors(sectorSize);
  written_.Add(0, 1 + area);
  // On a disk smaller than the area the subtraction would wrap around, so the range starts at 0.
  written_.Add(totalSectors > area ? totalSectors - area : 0, area);
  if (const ErrorCode e = Settle(); e != kOk) return e;
  // A failing slot does not keep the others from being cleared; the last error met is returned.
  ErrorCode last = kOk;
  for (auto* slot : slots_)
    if (slot != nullptr)
      if (const ErrorCode e = slot->DeleteLayout(); e != kOk) last = e;
  return last;
}

ErrorCode clCloneTargetDisk::WriteMbrLayout(const uint8_t* table, uint32_t entryCount) {
  // The slots write sector 0 and the extended boot records themselves.
  try {
    const std::vector<uint64_t> records = MbrLayoutSectors(table, entryCount);
    // Without a list of records the whole disk counts as written, so the trim cannot discard a
    // record the slots write below.
    if (records.empty()) written_.AddAll();
    for (const uint64_t lba : records) written_.Add(lba, 1);
  } catch (const std::bad_alloc&) {
    written_.AddAll();
  }
  if (const ErrorCode e = Settle(); e != kOk) return e;
  ErrorCode last = kOk;
  for (auto* slot : slots_)
    if (slot != nullptr)
      if (const ErrorCode e = slot->WriteMbrLayout(table, entryCount); e != kOk) last = e;
  return last;
}

void clCloneTargetDisk::FlushFailed(int slot, ErrorCode error) {
  char text[64];
  std::snprintf(text, sizeof text, "Target Disk [%i] Flush fail.", slot);
  errorCode(text, error);
  SetAborted();
}

ErrorCode clCloneTargetDisk::Flush() {
  // A queued write that failed was logged and aborted the run already.
  if (const ErrorCode e = Settle(); e != kOk) return e;
  for (int i = 0; i < kTargetSlots; ++i) {
    clCustomDiskObject* slot = slots_[size_t(i)];
    if (slot == nullptr) continue;
    if (const ErrorCode e = slot->Flush(); e != kOk) {
      FlushFailed(i, e);
      return e;
    }
  }
  return kOk;
}

// Ranges are worked out per slot, since discard unit and sector count belong to the slot. Failures
// are only logged and do not change the result of the clone.
void clCloneTargetDisk::Trim() {
  std::vector<SectorRange> written;
  try {
    written = written_.Ranges();
  } catch (const std::bad_alloc&) {
    return;  // nothing handed back is always safe
  }
  for (int i = 0; i < kTargetSlots; ++i) {
    clCustomDiskObject* slot = slots_[size_t(i)];
    if (slot == nullptr) continue;
    const uint64_t unit = slot->DiscardGranularity();
    std::vector<SectorRange> ranges;
    try {
      if (unit != 0) ranges = DiscardRanges(written, slot->totalSectors, unit);
    } catch (const std::bad_alloc&) {
      continue;
    }
    uint64_t sectors = 0;
    // With a unit of 0 no ranges are built, the loop does nothing, and this error selects the
    // message below.
    ErrorCode error = unit == 0 ? kErrorNotSupported : kOk;
    for (const SectorRange& r : ranges) {
      error = slot->DiscardSectors(r.first, r.count);
      if (error != kOk) break;
      // Counts completed discards only: if ranges of 100, 50 and 25 sectors fail at the third, the
      // warning reports 150.
      sectors += r.count;
    }
    if (error == kErrorNotSupported) {
      info("Target Disk [%i] does not support discard; unused space not trimmed.", i);
    } else if (error != kOk) {
      char text[128];
      std::snprintf(text, sizeof text, "Target Disk [%i] Trim fail after Sectors=[%llu]", i,
                    static_cast<unsigned long long>(sectors));
      warningCode(text, error);
    } else {
      info("Target Disk [%i] Trim, Ranges=[%llu], Sectors=[%llu]", i, static_cast<unsigned long long>(ranges.size()),
           static_cast<unsigned long long>(sectors));
    }
  }
}

ErrorCode clCloneTargetDisk::EndWrite(bool success) {
  ErrorCode last = Settle();
  // A failed queued write withdraws success, so nothing is trimmed and the slots are told that the
  // run failed.
  if (last != kOk) success = false;
  // Only a finished clone knows which sectors it left unwritten.
  if (success && TrimAfterClone()) Trim();
  for (int i = 0; i < kTargetSlots; ++i) {
    clCustomDiskObject* slot = slots_[size_t(i)];
    if (slot == nullptr) continue;
    // Each filled slot is closed even after another failed; a later error replaces the one in
    // last.
    if (const ErrorCode e = slot->EndWrite(success); e != kOk) {
      FlushFailed(i, e);
      last = e;
    }
  }
  return last;
}

void clCloneTargetDisk::SetSignature(uint32_t signature) {
  Settle();  // queued writes keep the identifiers they were made with
  clCustomDiskObject::SetSignature(signature);
  for (auto* slot : slots_)
    if (slot != nullptr) slot->SetSignature(signature);
}

void clCloneTargetDisk::SetGuid(const uint8_t guid[16]) {
  Settle();  // queued writes keep the identifiers they were made with
  clCustomDiskObject::SetGuid(guid);
  for (auto* slot : slots_)
    if (slot != nullptr) slot->SetGuid(guid);
}

void clCloneTargetDisk::GuidFromSignature() {
  Settle();  // queued writes keep the identifiers they were made with
  clCustomDiskObject::GuidFromSignature();
  for (auto* slot : slots_)
    if (slot != nullptr) slot->GuidFromSignature();
}

}  // namespace d2
