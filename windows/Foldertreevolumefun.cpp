// Folder listings for the filter tree from the program's own FAT and NTFS
// readers, for partitions that no mounted volume can answer for.
#include <cstddef>
#include <new>
#include <vector>

#include "filesystems/Volumereaderutil.h"
#include "windows/Foldertreesourcefun.h"

namespace d2 {

namespace {

// Answers folder requests through a volume reader, by path or by the location number an earlier
// entry carried. The reader is fetched through reader_ in each call and never kept, so it may come
// or go between calls; an empty function or a null reader gives kErrorNotAvailable.
class clVolumeFolderEnumerator : public clFolderEnumerator {
 public:
  clVolumeFolderEnumerator(std::function<clVolumeReader*()> reader, std::u16string accessRoot)
      : reader_(std::move(reader)), accessRoot_(std::move(accessRoot)) {}

  ErrorCode List(const std::u16string& accessPath, const FolderEntryVisitor& visit) override {
    clVolumeReader* reader = reader_ ? reader_() : nullptr;
    if (reader == nullptr) return kErrorNotAvailable;
    std::u16string path;
    if (!VolumePath(accessPath, &path)) return kErrorPathNotFound;
    std::vector<DirEntry> entries;
    // The whole folder is read before the first visit, so a failed listing returns its error with
    // no entry visited.
    if (const ErrorCode e = reader->ListFolder(path, &entries); e != kOk) return e;
    return Visit(entries, visit);
  }

  bool ListsByLocation() override { return true; }

  ErrorCode ListAt(uint64_t location, const FolderEntryVisitor& visit) override {
    clVolumeReader* reader = reader_ ? reader_() : nullptr;
    if (reader == nullptr) return kErrorNotAvailable;
    std::vector<DirEntry> entries;
    if (const ErrorCode e = reader->ListFolderAt(location, &entries); e != kOk) return e;
    return Visit(entries, visit);
  }

  uint64_t RootLocation() override {
    clVolumeReader* reader = reader_ ? reader_() : nullptr;
    return reader != nullptr ? reader->RootLocation() : kNoFolderLocation;
  }

  ErrorCode Find(const std::u16string& accessPath, FolderEntryData* data) override {
    clVolumeReader* reader = reader_ ? reader_() : nullptr;
    if (reader == nullptr) return kErrorNotAvailable;
    std::u16string path;
    if (!VolumePath(accessPath, &path)) return kErrorPathNotFound;
    DirEntry entry;
    // The caller's data is written only after Stat succeeds; on an error it keeps its old
    // contents.
    if (const ErrorCode e = reader->Stat(path, &entry); e != kOk) return e;
    *data = Data(entry);
    return kOk;
  }

 private:
  // accessRoot + "\Users\Ann" -> "\Users\Ann"; the root itself -> "\".
  bool VolumePath(const std::u16string& accessPath, std::u16string* path) const {
    if (accessPath.size() < accessRoot_.size() || accessPath.compare(0, accessRoot_.size(), accessRoot_) != 0)
      return false;
    std::u16string rest(accessPath.begin() + std::ptrdiff_t(accessRoot_.size()), accessPath.end());
    if (rest.empty()) rest.push_back(u'\\');
    // A matching prefix is not enough: with root "R1", "R1\a" leaves "\a", but "R12\a" leaves
    // "2\a", which lies under another root and is refused.
    if (rest[0] != u'\\') return false;
    *path = std::move(rest);
    return true;
  }

  static ErrorCode Visit(const std::vector<DirEntry>& entries, const FolderEntryVisitor& visit) {
    // The first code other than kOk from visit ends the walk and becomes the result, so a visitor
    // can stop early.
    for (const DirEntry& entry : entries)
      if (const ErrorCode e = visit(Data(entry)); e != kOk) return e;
    return kOk;
  }

  static FolderEntryData Data(const DirEntry& entry) {
    FolderEntryData data;
    data.name = entry.name;
    // isFolder decides, and the directory bit is forced to agree with it, so the two cannot
    // contradict each other in the result.
    data.attributes = entry.isFolder ? (entry.attributes | kAttributeDirectory) : (entry.attributes & ~kAttributeDirectory);
    data.size = entry.isFolder ? 0 : entry.size;
    data.location = entry.location;
    data.error = entry.error;
    return data;
  }

  std::function<clVolumeReader*()> reader_;
  std::u16string accessRoot_;
};

}  // namespace

std::unique_ptr<clFolderEnumerator> CreateVolumeFolderEnumerator(std::function<clVolumeReader*()> reader,
                                                                 std::u16string accessRoot) {
  // The nothrow form makes a failed allocation of the object come back as a null pointer, which
  // the caller has to check.
  return std::unique_ptr<clFolderEnumerator>(
      new (std::nothrow) clVolumeFolderEnumerator(std::move(reader), std::move(accessRoot)));
}

}  // namespace d2
