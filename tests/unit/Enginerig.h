// Pieces the FAT and NTFS engine tests share: a clone interface that keeps
// the log, a memory disk that watches its writes, and a process whose
// boot-file modifier the test arms.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "tests/unit/Memorydisk.h"
#include "text/Utf8util.h"

namespace d2test {

// Collects the clone's log lines and the sectors reported as read.
class LogCapture : public d2::clCustomCloneInterface {
 public:
  bool Init() override { return true; }
  bool info8(const char* t) override { return Keep(t); }
  bool warning8(const char* t) override { return Keep(t); }
  bool error8(const char* t) override {
    errors.emplace_back(t);
    return Keep(t);
  }
  bool info16(const char16_t* t) override { return Keep(d2::Utf16ToUtf8(t).c_str()); }
  bool warning16(const char16_t* t) override { return Keep(d2::Utf16ToUtf8(t).c_str()); }
  bool error16(const char16_t* t) override {
    errors.push_back(d2::Utf16ToUtf8(t));
    return Keep(errors.back().c_str());
  }
  void SectorsRead(const void*, uint64_t lba, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) sectorsRead.insert(lba + i);
  }
  bool Keep(const char* t) {
    lines.emplace_back(t);
    return true;
  }
  bool HasError(const std::string& text) const {
    return std::find(errors.begin(), errors.end(), text) != errors.end();
  }
  bool HasErrorStarting(const std::string& text) const {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.rfind(text, 0) == 0; });
  }
  std::vector<std::string> lines, errors;
  std::set<uint64_t> sectorsRead;
};

// A memory disk that remembers the highest sector written and can run a
// hook before each write.
class WatchedDisk : public MemoryDisk {
 public:
  using MemoryDisk::MemoryDisk;
  d2::ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count) override {
    ++writes;
    if (onWrite) onWrite(lba, count);
    highest = std::max<uint64_t>(highest, lba + count);
    return MemoryDisk::WriteSectors(buffer, lba, count);
  }
  std::function<void(uint64_t, uint32_t)> onWrite;
  uint64_t highest = 0;
  size_t writes = 0;
};

// Arms a modifier for one path, as the boot-file selector does.
class ArmedProcess : public d2::clDriveCloneProcess {
 public:
  bool SelectFileModifier(const std::u16string& path) override {
    fileModifier = path == armedPath ? modifier : nullptr;
    return fileModifier != nullptr;
  }
  std::u16string armedPath;
  d2::FileModifier modifier = nullptr;
};

}  // namespace d2test
