// The two disk objects of one clone run: the source (read-only view of the
// selected source disk object) and the target (the drive-bay slots).
#pragma once
#include <array>
#include <memory>

#include "engine/Diskobjectutil.h"
#include "engine/Trimrangeutil.h"
#include "engine/Writebehindutil.h"

namespace d2 {

class clCloneSourceDisk : public clCustomDiskObject {
 public:
  // Copies layout, signature, identifier, geometry and holds-Windows from
  // the selected source disk object (not owned). Null when there is none.
  static clCloneSourceDisk* Create(clCustomDiskObject* selected);
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;
  void WillReadSectors(uint64_t lba, uint64_t count) override;

 private:
  clCustomDiskObject* selected_ = nullptr;
};

// One drive bay in this product; every operation loops over all slots.
constexpr int kTargetSlots = 1;
// Target writes that may wait for the writer thread: enough to keep it busy
// while the next source piece is read, small next to the page cache.
constexpr uint64_t kWriteBehindBytes = 16u << 20;

class clCloneTargetDisk : public clCustomDiskObject {
 public:
  ~clCloneTargetDisk() override;
  // Takes ownership of the slot objects (null entries stay empty). Null
  // when no slot holds an object.
  static clCloneTargetDisk* Create(std::array<clCustomDiskObject*, kTargetSlots> slots, int selected);

  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override;
  std::vector<uint8_t> TakeWriteBuffer(size_t bytes) override;
  ErrorCode WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) override;
  ErrorCode ClearSectors(uint64_t lba, uint32_t count) override;
  bool SetPartitionDataSize(uint64_t partitionStart, uint64_t bytes) override;
  ErrorCode DeleteLayout() override;
  ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override;
  ErrorCode EndWrite(bool success) override;
  // Waits for the queued writes, then has every slot push its data to the
  // medium. A failure is a failed target write: logged, and the run aborts.
  ErrorCode Flush() override;
  void SetSignature(uint32_t signature) override;
  void SetGuid(const uint8_t guid[16]) override;
  void GuidFromSignature() override;

  clCustomDiskObject* Slot(int i) const { return slots_[size_t(i)]; }
  // Every target sector this run wrote or cleared, tables included.
  const clWrittenRanges& Written() const { return written_; }
  int Selected() const { return selected_; }

 private:
  ErrorCode WriteNow(const void* buffer, uint64_t lba, uint32_t count);
  void FlushFailed(int slot, ErrorCode error);
  // Every operation but a data write first lets the queued writes finish;
  // the first failed one is its answer.
  ErrorCode Settle();
  // Hands every sector the run did not write back to each slot's medium.
  void Trim();

  std::array<clCustomDiskObject*, kTargetSlots> slots_{};
  int selected_ = -1;
  std::unique_ptr<clWriteBehind> behind_;
  clWrittenRanges written_;
};

}  // namespace d2
