/*
 * Compares the storage under two disk paths and pulls file paths out of a storage dependency
 * record. SameDisk turns both paths into leaves and hands them to LeavesOverlap, which stops at
 * the first pair that meets. The record reader works on a raw byte block, so pointers and entries
 * are checked against its size before they are followed.
 */
#include "engine/Rawdiskutil.h"

#include "engine/Endianfun.h"

namespace d2 {

namespace {

bool Meet(const StorageLeaf& x, const StorageLeaf& y) {
  if (x.kind == StorageLeaf::Kind::File && y.kind == StorageLeaf::Kind::File)
    return x.device == y.device && x.inode == y.inode;
  // A mixed pair never meets: a file is caught against a disk through the `within` sector leaf of
  // the volume holding it.
  if (x.kind != StorageLeaf::Kind::Sectors || y.kind != StorageLeaf::Kind::Sectors) return false;
  // Ends are exclusive, so [0, 100) and [100, 200) do not meet.
  if (x.device != y.device || x.first >= y.end || y.first >= x.end) return false;
  // Two files of one volume each lie somewhere inside it, apart.
  return !(x.within && y.within);
}

}  // namespace

bool LeavesOverlap(const std::vector<StorageLeaf>& a, const std::vector<StorageLeaf>& b, std::string* why) {
  for (const StorageLeaf& x : a)
    for (const StorageLeaf& y : b)
      if (Meet(x, y)) {
        if (why != nullptr) *why = x.name == y.name ? x.name : x.name + " and " + y.name;
        return true;
      }
  return false;
}

bool SameDisk(const std::string& a, const std::string& b, std::string* why) {
  std::vector<StorageLeaf> la, lb;
  if (!StorageLeaves(a, &la) || !StorageLeaves(b, &lb)) {
    if (why != nullptr) *why = "both name " + a;
    return a == b;
  }
  return LeavesOverlap(la, lb, why);
}

namespace {

// A zero-terminated UTF-16 text at `pointer`, when all of it lies inside
// the record.
bool RecordText(const uint8_t* record, size_t size, uint64_t base, uint64_t pointer, std::u16string& text) {
  text.clear();
  // The order matters: `pointer - base` would wrap for a pointer below `base`. Odd offsets cannot
  // start a UTF-16 unit here.
  if (pointer < base || pointer - base >= size || (pointer - base) % 2 != 0) return false;
  for (size_t at = size_t(pointer - base); at + 1 < size; at += 2) {
    const char16_t unit = char16_t(record[at] | (record[at + 1] << 8));
    if (unit == 0) return true;
    text.push_back(unit);
  }
  // The record ended before a 0 unit, so the text counts as cut off.
  return false;
}

}  // namespace

std::vector<std::u16string> StorageDependencyFiles(const uint8_t* record, size_t size, uint64_t base,
                                                   uint32_t pointerSize) {
  std::vector<std::u16string> files;
  if (record == nullptr || size < 8 || (pointerSize != 4 && pointerSize != 8) || GetLe32(record) != 2) return files;
  // 48 bytes with 4-byte pointers, 64 with 8-byte ones.
  const size_t entrySize = 32 + 4 * size_t(pointerSize);
  const uint32_t count = GetLe32(record + 4);
  // `count` is the record's own claim; the bounds test ends the loop at the first entry that does
  // not fit whole.
  for (uint32_t i = 0; i < count && InBounds(size, 8 + uint64_t(i) * entrySize, entrySize); ++i) {
    const uint8_t* entry = record + 8 + size_t(i) * entrySize;
    auto pointer = [&](int n) {
      const uint8_t* p = entry + 32 + n * pointerSize;
      return pointerSize == 8 ? GetLe64(p) : uint64_t(GetLe32(p));
    };
    std::u16string host, relative;
    if (!RecordText(record, size, base, pointer(1), host) || !RecordText(record, size, base, pointer(3), relative))
      continue;
    if (host.empty() || relative.empty()) continue;
    // One separator between the two, whichever side brought it.
    const bool hostEnds = host.back() == u'\\', relativeStarts = relative.front() == u'\\';
    std::u16string file = host;
    if (!hostEnds && !relativeStarts) file.push_back(u'\\');
    // When both sides bring a backslash, the relative path's first one is skipped.
    file.append(relative, hostEnds && relativeStarts ? 1 : 0);
    files.push_back(file);
  }
  return files;
}

}  // namespace d2
