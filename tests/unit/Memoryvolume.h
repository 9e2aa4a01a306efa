// A volume held in memory as folder listings, for the folder-tree and
// filter-window tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devices/Textfun.h"
#include "engine/Errorcodes.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Foldertreesourcefun.h"

namespace d2 {

// A volume held as folder listings keyed by access path. Paths are given
// below the root with '\' ("Users\Ann\notes.txt"); folders on the way are
// made as needed.
class MemoryVolume : public clFolderEnumerator {
 public:
  explicit MemoryVolume(std::u16string accessRoot) : root_(std::move(accessRoot)) { folders_[root_]; }

  void File(const std::u16string& path, uint64_t size) { Add(path, 0x20, size); }
  void Folder(const std::u16string& path) { Add(path, kFileAttributeDirectory, 0); }

  ErrorCode List(const std::u16string& accessPath, const FolderEntryVisitor& visit) override {
    ++lists[accessPath];
    if (onList) onList(accessPath);
    if (accessPath == failing) return 21;
    auto it = folders_.find(accessPath);
    if (it == folders_.end()) return kErrorPathNotFound;
    for (const FolderEntryData& entry : it->second)
      if (ErrorCode e = visit(entry); e != kOk) return e;
    return kOk;
  }

  ErrorCode Find(const std::u16string& accessPath, FolderEntryData* entry) override {
    const size_t cut = accessPath.rfind(u'\\');
    if (cut == std::u16string::npos) return kErrorNoDevice;
    auto it = folders_.find(accessPath.substr(0, cut));
    if (it == folders_.end()) return kErrorPathNotFound;
    for (const FolderEntryData& e : it->second)
      if (EqualNoCase16(e.name, accessPath.substr(cut + 1))) {
        *entry = e;
        return kOk;
      }
    return kErrorNoDevice;
  }

  std::map<std::u16string, int> lists;  // List calls per access path
  std::u16string failing;               // List of this path answers 21
  std::function<void(const std::u16string&)> onList;  // told of each List call

 private:
  void Add(const std::u16string& path, uint32_t attributes, uint64_t size) {
    std::u16string folder = root_;
    size_t at = 0;
    for (;;) {
      const size_t end = path.find(u'\\', at);
      const std::u16string name = path.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
      const bool last = end == std::u16string::npos;
      auto& entries = folders_[folder];
      auto same = std::find_if(entries.begin(), entries.end(), [&](const FolderEntryData& e) { return e.name == name; });
      if (same == entries.end()) {
        FolderEntryData data;
        data.name = name;
        data.attributes = last ? attributes : kFileAttributeDirectory;
        data.size = last ? size : 0;
        entries.push_back(data);
      }
      folder += u'\\';
      folder += name;
      if (last) break;
      at = end + 1;
    }
    if (attributes & kFileAttributeDirectory) folders_[folder];
  }

  std::u16string root_;
  std::map<std::u16string, std::vector<FolderEntryData>> folders_;
};

}  // namespace d2
