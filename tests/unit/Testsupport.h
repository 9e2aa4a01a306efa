// Shared fixtures for the unit tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Cloneinterfaceutil.h"

namespace d2test {

// Text as UTF-16 little-endian bytes, without a byte-order mark.
inline std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  }
  return bytes;
}

// Installs a fresh clone interface for one test and removes it afterwards,
// so tests never see each other's counters.
class ScopedCloneInterface {
 public:
  ScopedCloneInterface() { d2::SetCloneInterface(new d2::clCloneInterface()); }
  ~ScopedCloneInterface() { d2::DestroyCloneInterface(); }
};

// A temporary folder removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("d2test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#ifdef D2_CATALOG_DIR
// A catalog the build made ("MSG_ENG" -> MSG_ENG.msg); a CatalogResourceFinder.
inline bool FindBuiltCatalog(const std::string& name, std::string& bytes) {
  std::ifstream file(std::string(D2_CATALOG_DIR) + "/" + name + ".msg", std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}
#endif

}  // namespace d2test
