// Partition objects: sector I/O relative to a partition's first sector.
#pragma once
#include <cstdint>
#include <string>

#include "engine/Diskobjectutil.h"
#include "engine/Varnobjectutil.h"
#include "filesystems/Fsdetectutil.h"

namespace d2 {

class clFunDrive;

class clCustomDriveObject : public clVarnObject {
 public:
  virtual uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error);
  virtual ErrorCode ReadAll(void* buffer, uint64_t offset, uint64_t length);
  virtual uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error);
  virtual ErrorCode WriteAll(const void* buffer, uint64_t offset, uint64_t length);
  virtual ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count);
  // A write that may keep its buffer (see the disk object's).
  virtual std::vector<uint8_t> TakeWriteBuffer(size_t bytes) { return std::vector<uint8_t>(bytes); }
  virtual ErrorCode WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) {
    return WriteSectors(data.data(), lba, count);
  }
  virtual ErrorCode ClearSectors(uint64_t lba, uint32_t count);
  virtual std::u16string Label();
  virtual uint64_t DataSize();
  virtual uint64_t MinSize();
  virtual void SetDataSize(uint64_t bytes);
  virtual uint64_t StartOffset() const { return startSector * geometry.bytesPerSector; }
  virtual uint32_t Heads() const { return 0; }
  virtual bool GetDiskGuid(uint8_t out[16]) const;
  virtual uint32_t DiskSignature() const { return 0; }
  virtual PartitionStyle DiskStyle() const { return PartitionStyle::None; }
  virtual void GetGuid(uint8_t out[16]) const;
  virtual void SetGuid(const uint8_t guid[16]);
  virtual void GuidFromStart();
  virtual void NewGuid();
  // Sectors of this partition that will be read soon (a hint to the device).
  virtual void WillReadSectors(uint64_t, uint64_t) {}
  virtual void CreateSnapshot() {}
  virtual void DeleteSnapshot() {}

  uint8_t identifier[16] = {};
  bool canRead = false;
  bool canWrite = false;
  VolumeGeometry geometry;
  uint64_t startSector = 0;
  uint64_t highWaterMark = 0;
  char driveLetter = 0;
  FsKind fsKind = FsNone;
  uint32_t highestFatIndex = 0;
  uint8_t biosDrive = 0x80;
};

// A partition of a disk object (the target side of a clone).
class clDiskDriveObject : public clCustomDriveObject {
 public:
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;
  ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override;
  std::vector<uint8_t> TakeWriteBuffer(size_t bytes) override;
  ErrorCode WriteSectorsFrom(std::vector<uint8_t>&& data, uint64_t lba, uint32_t count) override;
  ErrorCode ClearSectors(uint64_t lba, uint32_t count) override;
  std::u16string Label() override;
  uint64_t DataSize() override;
  uint64_t MinSize() override;
  void SetDataSize(uint64_t bytes) override;
  uint32_t Heads() const override;
  bool GetDiskGuid(uint8_t out[16]) const override;
  uint32_t DiskSignature() const override;
  PartitionStyle DiskStyle() const override;

  clCustomDiskObject* disk = nullptr;  // not owned
};

// A source partition: read through its disk, every read reported to the
// clone interface so a details file can record it.
class clCloneSourceDrive : public clCustomDriveObject {
 public:
  // A source partition that goes takes its drive's snapshot with it.
  ~clCloneSourceDrive() override;
  void CreateSnapshot() override;
  void DeleteSnapshot() override;
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override;
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override;
  void WillReadSectors(uint64_t lba, uint64_t count) override;
  std::u16string Label() override;
  uint64_t DataSize() override;
  uint64_t MinSize() override;
  uint32_t Heads() const override;
  bool GetDiskGuid(uint8_t out[16]) const override;
  uint32_t DiskSignature() const override;
  PartitionStyle DiskStyle() const override;

  clCustomDiskObject* disk = nullptr;  // not owned
  clFunDrive* volume = nullptr;        // not owned
};

}  // namespace d2
