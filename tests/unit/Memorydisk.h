// A disk object over a byte vector, for tests that read and write sectors.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Diskobjectutil.h"

namespace d2test {

class MemoryDisk : public d2::clCustomDiskObject {
 public:
  explicit MemoryDisk(uint64_t sectors, uint32_t bytesPerSector = 512) : bytes(size_t(sectors) * bytesPerSector, 0) {
    canRead = true;
    canWrite = true;
    sectorSize = bytesPerSector;
    totalSectors = sectors;
  }

  // Transfers past the end fail as a device does (sector not found).
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, d2::ErrorCode* error) override {
    if (offset > bytes.size() || length > bytes.size() - offset) {
      *error = d2::kErrorSectorNotFound;
      return 0;
    }
    std::memcpy(buffer, bytes.data() + offset, length);
    *error = d2::kOk;
    return length;
  }

  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, d2::ErrorCode* error) override {
    if (offset > bytes.size() || length > bytes.size() - offset) {
      *error = d2::kErrorSectorNotFound;
      return 0;
    }
    std::memcpy(bytes.data() + offset, buffer, length);
    *error = d2::kOk;
    return length;
  }

  uint8_t* Sector(uint64_t lba) { return bytes.data() + lba * sectorSize; }

  bool SaveTo(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
  }

  bool LoadFrom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(in);
  }

  std::vector<uint8_t> bytes;
};

// A disk used as a clone source: reads pass through, and any write or
// table change the engine makes fails the test and is refused. Loading the
// layout record into the object (signature, identifier) is no write.
template <class Disk>
class SourceGuard : public Disk {
 public:
  using Disk::Disk;
  uint32_t WriteBytes(const void*, uint64_t offset, uint32_t length, d2::ErrorCode* error) override {
    ADD_FAILURE() << "source written: " << length << " bytes at byte " << offset;
    if (error != nullptr) *error = d2::kErrorNotWritable;
    return 0;
  }
  d2::ErrorCode WriteSectors(const void*, uint64_t lba, uint32_t count) override {
    ADD_FAILURE() << "source written: " << count << " sectors at LBA " << lba;
    return d2::kErrorNotWritable;
  }
  d2::ErrorCode ClearSectors(uint64_t lba, uint32_t count) override {
    ADD_FAILURE() << "source cleared: " << count << " sectors at LBA " << lba;
    return d2::kErrorNotWritable;
  }
  d2::ErrorCode DeleteLayout() override {
    ADD_FAILURE() << "source table deleted";
    return d2::kErrorNotWritable;
  }
  d2::ErrorCode WriteMbrLayout(const uint8_t*, uint32_t) override {
    ADD_FAILURE() << "source table written";
    return d2::kErrorNotWritable;
  }
  bool SetPartitionDataSize(uint64_t start, uint64_t) override {
    ADD_FAILURE() << "source partition size set at " << start;
    return false;
  }
  d2::ErrorCode EndWrite(bool) override {
    ADD_FAILURE() << "source closed for writing";
    return d2::kErrorNotWritable;
  }
};

// A memory source: the test fills `bytes` directly.
using SourceMemoryDisk = SourceGuard<MemoryDisk>;

}  // namespace d2test
