#include "engine/Rawdiskutil.h"

namespace d2 {

namespace {

bool Meet(const StorageLeaf& x, const StorageLeaf& y) {
  if (x.kind == StorageLeaf::Kind::File && y.kind == StorageLeaf::Kind::File)
    return x.device == y.device && x.inode == y.inode;
  if (x.kind != StorageLeaf::Kind::Sectors || y.kind != StorageLeaf::Kind::Sectors) return false;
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

}  // namespace d2
