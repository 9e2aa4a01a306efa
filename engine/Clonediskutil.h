// The two disk objects of one clone run: the source (read-only view of the
// selected source disk object) and the target (the drive-bay slots).
#pragma once
#include <array>

#include "engine/Diskobjectutil.h"

namespace d2 {

class clCloneSourceDisk : public clCustomDiskObject {
 public:
  // Copies layout, signature, identifier, geometry and holds-Windows from
  // the selected source disk object (not owned). Null when there is none.
  static clCloneSourceDisk* Create(clCustomDiskObject* selected);
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;

 private:
  clCustomDiskObject* selected_ = nullptr;
};

// One drive bay in this product; every operation loops over all slots.
constexpr int kTargetSlots = 1;

class clCloneTargetDisk : public clCustomDiskObject {
 public:
  ~clCloneTargetDisk() override;
  // Takes ownership of the slot objects (null entries stay empty). Null
  // when no slot holds an object.
  static clCloneTargetDisk* Create(std::array<clCustomDiskObject*, kTargetSlots> slots, int selected);

  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override;
  ErrorCode ClearSectors(uint64_t lba, uint32_t count) override;
  bool SetPartitionDataSize(uint64_t partitionStart, uint64_t bytes) override;
  ErrorCode DeleteLayout() override;
  ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override;
  ErrorCode EndWrite(bool success) override;
  void SetSignature(uint32_t signature) override;
  void SetGuid(const uint8_t guid[16]) override;
  void GuidFromSignature() override;

  clCustomDiskObject* Slot(int i) const { return slots_[size_t(i)]; }
  int Selected() const { return selected_; }

 private:
  std::array<clCustomDiskObject*, kTargetSlots> slots_{};
  int selected_ = -1;
};

}  // namespace d2
