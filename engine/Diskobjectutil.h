// Disk objects: the engine's view of one whole disk as a sector device with
// a signature, an identifier and the partition table read from it or to be
// written to it. Every sector of a clone passes through one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Errorcodes.h"
#include "engine/Varnobjectutil.h"

namespace d2 {

enum class PartitionStyle : uint8_t { None = 0, Mbr = 1, Gpt = 2 };

// MBR: raw 16-byte entries in groups of four (sector 0, then each extended
// boot record in chain order), start sectors absolute.
// GPT: primary header sector, backup header sector, then the entry array.
struct LayoutRecord {
  uint32_t entryCount = 0;
  PartitionStyle style = PartitionStyle::None;
  std::vector<uint8_t> table;
};

constexpr uint32_t kMaxTransferBytes = 1048576;  // one transfer moves at most 1 MiB

class clCustomDiskObject : public clVarnObjectList {
 public:
  clCustomDiskObject() = default;

  virtual uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error);
  virtual ErrorCode ReadAll(void* buffer, uint64_t offset, uint64_t length);
  virtual uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error);
  virtual ErrorCode WriteAll(const void* buffer, uint64_t offset, uint64_t length);
  virtual bool PartitionLabel(uint64_t partitionStart, std::u16string* label);
  virtual bool PartitionDataSize(uint64_t partitionStart, uint64_t* bytes);
  virtual bool PartitionMinSize(uint64_t partitionStart, uint64_t* bytes);
  virtual bool SetPartitionDataSize(uint64_t partitionStart, uint64_t bytes);
  // WriteSectors may put the object's signature into a sector-0 buffer.
  virtual ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode ClearSectors(uint64_t lba, uint32_t count);
  virtual ErrorCode DeleteLayout();
  virtual ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount);
  virtual ErrorCode EndWrite(bool success);
  // Pushes written data to the medium and answers whether it got there: a
  // device may take a write and fail it only later, when it writes it back.
  virtual ErrorCode Flush() { return kOk; }
  virtual void SetLayout(LayoutRecord&& layout);
  virtual uint32_t GetSignature() const { return signature_; }
  virtual void SetSignature(uint32_t signature) { signature_ = signature; }
  virtual void NewSignature();
  virtual void GetGuid(uint8_t out[16]) const;
  virtual void SetGuid(const uint8_t guid[16]);
  virtual void GuidFromSignature();
  virtual void NewGuid();
  // The unit, in sectors, the medium hands back unused space in; 0 when it
  // cannot (then DiscardSectors answers kErrorNotSupported).
  virtual uint64_t DiscardGranularity() { return 0; }
  // Hands sectors back to the medium: their data is gone (an image file
  // reads zeros there, a device whatever it chooses).
  virtual ErrorCode DiscardSectors(uint64_t, uint64_t) { return kErrorNotSupported; }
  // Bytes this object has written so far (the recorder's progress).
  virtual uint64_t BytesWritten() const { return 0; }
  // Whether writes may be queued to a writer thread: true for real disks
  // and image files, whose writes are slow enough to be worth overlapping.
  virtual bool AllowsWriteBehind() const { return false; }
  // These sectors will be read soon: a device may start reading them now,
  // so that reads the engine must make one after another overlap. A hint
  // only; nothing fails and nothing changes what a later read returns.
  virtual void WillReadSectors(uint64_t, uint64_t) {}
  // A write whose buffer the object may keep (a queued write needs no copy
  // of it); the buffer comes from TakeWriteBuffer and holds `count` sectors.
  virtual std::vector<uint8_t> TakeWriteBuffer(size_t bytes) { return std::vector<uint8_t>(bytes); }
  virtual ErrorCode WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
    return WriteSectors(data.data(), lba, count);
  }

  // The signature at byte 440 of sector 0, or 0 after logging the failure.
  uint32_t ReadDiskSignature();

  bool canRead = false;
  bool canWrite = false;
  bool holdsWindows = false;
  uint32_t sectorSize = 512;
  uint64_t totalSectors = 0;
  uint32_t heads = 0;
  LayoutRecord layout;

 protected:
  uint32_t signature_ = 0;
  uint8_t guid_[16] = {};
};

}  // namespace d2
