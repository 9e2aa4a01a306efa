// The filter tree loading and counting a mutated FAT or NTFS volume through
// the read-only readers, as ls --sizes, plan --exclude and the filter window
// do: every walk must end, whatever the folders point at, and the damage
// books must match the tree.
#include <cstring>
#include <memory>
#include <vector>

#include "filesystems/Volumereaderutil.h"
#include "tests/fuzz/Fuzzsupport.h"
#include "windows/Foldertreesourcefun.h"
#include "windows/Foldertreeutil.h"

namespace {

using namespace d2;

const char16_t kAccessRoot[] = u"\\\\.\\FuzzVolume";

// Each folder location is in the root's map at most once and points at its item.
void CheckBooks(DriveRootItem& root) {
  uint64_t located = 0;
  for (FolderItem* node = &root; node != nullptr;) {
    if (node->isFolder && node->location != kNoFolderLocation) {
      ++located;
      auto it = root.folderAt.find(node->location);
      if (it == root.folderAt.end() || it->second != node) __builtin_trap();
    }
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent;
    if (node != nullptr) node = node->next;
  }
  if (located != root.folderAt.size()) __builtin_trap();
  const DamageCount count = damageBelow(root);
  if (count.entries != root.damagedEntries || count.folders != root.unreadableFolders) __builtin_trap();
  if (hasDamage(root) != (count.first != nullptr)) __builtin_trap();
  if (hasDamage(root) && (root.damageText.empty() || describeDamage(*count.first).empty())) __builtin_trap();
}

FolderItem* FirstFolder(FolderItem& folder) {
  for (FolderItem* child = folder.firstChild; child != nullptr; child = child->next)
    if (child->isFolder) return child;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (8u << 20)) return 0;
  const std::vector<uint8_t> image = d2fuzz::Sectors(data, size, 1);
  const PartitionReader read = [&image](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
    if (offset > image.size() || length > image.size() - offset) return kErrorSectorNotFound;
    std::memcpy(buffer, image.data() + offset, length);
    return kOk;
  };
  std::unique_ptr<clVolumeReader> reader = OpenVolumeReader(read, image.size());
  if (!reader) return 0;
  std::unique_ptr<clFolderEnumerator> source =
      CreateVolumeFolderEnumerator([&reader] { return reader.get(); }, kAccessRoot);
  std::unique_ptr<DriveRootItem> root = newDriveRoot(0, kAccessRoot, source.get());
  if (!source || !root) return 0;

  // ls --sizes: everything loaded and counted.
  contentBytes(*root);
  CheckBooks(*root);

  // plan --exclude on a fresh tree: one folder's subtree loaded and counted out,
  // then the same selection rebuilt from its exclusion list.
  std::unique_ptr<DriveRootItem> fresh = newDriveRoot(0, kAccessRoot, source.get());
  if (!fresh || loadChildren(*fresh) != kOk) return 0;
  if (FolderItem* folder = FirstFolder(*fresh)) {
    if (setState(*folder, SelectionState::Excluded) != kOk) __builtin_trap();
    const PathList list = exclusionList(*fresh);
    std::unique_ptr<DriveRootItem> again = newDriveRoot(0, kAccessRoot, source.get());
    if (!again) return 0;
    applyExclusionList(*again, list);
    refreshSelections(*again);
    CheckBooks(*again);
    // The root out and the folder in again: the included sum.
    if (setState(*fresh, SelectionState::Excluded) != kOk) __builtin_trap();
    if (setState(*folder, SelectionState::Included) != kOk) __builtin_trap();
  }
  CheckBooks(*fresh);
  return 0;
}
