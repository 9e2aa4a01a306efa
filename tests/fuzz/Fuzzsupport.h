// Shared pieces of the fuzz targets: a disk over bytes, a clone interface
// that swallows log lines, and a partition rig for the clone engines.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Drivecloneutil.h"
#include "windows/Fundriveutil.h"

namespace d2fuzz {

class BytesDisk : public d2::clCustomDiskObject {
 public:
  BytesDisk(std::vector<uint8_t> data, bool writable) : bytes(std::move(data)) {
    canRead = true;
    canWrite = writable;
    totalSectors = bytes.size() / 512;
  }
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
    if (!canWrite) __builtin_trap();  // a source is never written
    if (offset > bytes.size() || length > bytes.size() - offset) {
      *error = d2::kErrorSectorNotFound;
      return 0;
    }
    std::memcpy(bytes.data() + offset, buffer, length);
    *error = d2::kOk;
    return length;
  }
  std::vector<uint8_t> bytes;
};

// Formats every log line (so the formatting runs) and drops it.
class QuietInterface : public d2::clCustomCloneInterface {
 public:
  bool Init() override { return true; }
  bool info8(const char*) override { return true; }
  bool info16(const char16_t*) override { return true; }
  bool warning8(const char*) override { return true; }
  bool warning16(const char16_t*) override { return true; }
  bool error8(const char*) override { return true; }
  bool error16(const char16_t*) override { return true; }
};

inline void EnsureInterface() {
  if (d2::CloneInterface() == nullptr) d2::SetCloneInterface(new QuietInterface());
}

// Input bytes as whole 512-byte sectors, at least `minSectors`.
inline std::vector<uint8_t> Sectors(const uint8_t* data, size_t size, size_t minSectors) {
  std::vector<uint8_t> v(data, data + size);
  v.resize(std::max<size_t>((size + 511) / 512, minSectors) * 512, 0);
  return v;
}

// The volume in `image` (partition at sector 0) cloned onto a target of
// the same size through the strategy factory, then its metadata walked.
inline void CloneVolume(std::vector<uint8_t> image, d2::FsKind kind) {
  EnsureInterface();
  d2::BeginRun();
  d2::CreateStep();
  const uint64_t sectors = image.size() / 512;
  BytesDisk source(std::move(image), false);
  BytesDisk target(std::vector<uint8_t>(source.bytes.size() + 64 * 512, 0), true);
  d2::clFunDrive drive(&source, 0, sectors * 512);
  drive.fileSystem = kind;
  auto process = std::make_unique<d2::clDriveCloneProcess>();
  process->step = std::make_unique<d2::clStep>();
  process->source = std::make_unique<d2::clCloneSourceDrive>();
  process->target = std::make_unique<d2::clDiskDriveObject>();
  process->source->canRead = true;
  process->source->disk = &source;
  process->source->volume = &drive;
  process->source->geometry.totalSectors = sectors;
  process->target->canRead = process->target->canWrite = true;
  process->target->disk = &target;
  process->target->geometry.totalSectors = sectors;
  std::unique_ptr<d2::clCustomDriveClone> engine(d2::CreateDriveClone(process.get()));
  if (engine) {
    engine->Clone();
    engine->MetadataWalk();
  }
  engine.reset();
  d2::DeleteStep();
  d2::EndRun();
}

}  // namespace d2fuzz
