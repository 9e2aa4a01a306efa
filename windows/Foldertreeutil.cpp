#include "windows/Foldertreeutil.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "devices/Textfun.h"
#include "windows/Filterdefaultsutil.h"

namespace d2 {

namespace {

bool IsFolderData(const FolderEntryData& data) { return (data.attributes & kFileAttributeDirectory) != 0; }

void Notify(FolderItem& item) {
  if (clFolderTreeEvents* events = RootOf(item).events) events->StateChanged(item);
}

void SetAndNotify(FolderItem& item, SelectionState state) {
  if (item.state == state) return;
  item.state = state;
  Notify(item);
}

// Pre-order step inside the subtree of top; descend says whether node's
// children are visited. Null after the last item.
FolderItem* NextInSubtree(FolderItem* node, const FolderItem* top, bool descend) {
  if (descend && node->firstChild != nullptr) return node->firstChild;
  while (node != top) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
  }
  return nullptr;
}

std::u16string UpperKey(const std::u16string& name) {
  std::u16string key(name);
  for (char16_t& c : key) c = UpperCase16(c);
  return key;
}

// Children of one folder by upper-cased name, so that loading a folder of
// many entries does not compare each new entry with all the others.
using ChildIndex = std::unordered_map<std::u16string, FolderItem*>;

FolderItem* FindChild(FolderItem& parent, const std::u16string& name, const ChildIndex* index) {
  if (index != nullptr) {
    auto it = index->find(UpperKey(name));
    return it == index->end() ? nullptr : it->second;
  }
  for (FolderItem* child = parent.firstChild; child != nullptr; child = child->next)
    if (EqualNoCase16(child->name, name)) return child;
  return nullptr;
}

void RemoveChild(FolderItem& parent, FolderItem* child, ChildIndex* index) {
  if (clFolderTreeEvents* events = RootOf(parent).events) events->Removing(*child);
  if (index != nullptr) index->erase(UpperKey(child->name));
  if (child->prev != nullptr) child->prev->next = child->next;
  else parent.firstChild = child->next;
  if (child->next != nullptr) child->next->prev = child->prev;
  child->parent = child->next = child->prev = nullptr;
  delete child;
}

// The parent path handed to the default rules: the filter path without its
// trailing backslash ("C:" and "" for the roots).
bool FolderBase(const FolderItem& folder, std::u16string* base) {
  if (!filterPath(folder, base)) return false;
  if (!base->empty() && base->back() == u'\\') base->pop_back();
  return true;
}

ErrorCode AddEntryIndexed(FolderItem& parent, const std::u16string& parentFilterPath, const FolderEntryData& data,
                          ChildIndex* index, FolderItem** added) {
  *added = nullptr;
  if (isDefaultExcluded(parentFilterPath, data.name, data.attributes)) return kOk;
  const bool isFolder = IsFolderData(data);
  if (FolderItem* existing = FindChild(parent, data.name, index)) {
    if (existing->isFolder == isFolder) {
      if (!isFolder) {
        existing->size = data.size;
        existing->attributes = data.attributes;
      }
      *added = existing;
      return kOk;
    }
    // A file became a folder or the other way round since the last load.
    RemoveChild(parent, existing, index);
  }
  DriveRootItem& root = RootOf(parent);
  FolderItem* child = new (std::nothrow) FolderItem();
  if (child == nullptr) return kErrorOutOfMemory;
  try {
    child->name = data.name;
    if (isFolder && root.sysnative.active && data.name.size() == 8 && EqualNoCase16(data.name, u"system32") &&
        EqualNoCase16(parentFilterPath, root.sysnative.windowsFolder))
      child->accessName = u"Sysnative";
    if (index != nullptr) index->emplace(UpperKey(data.name), child);
  } catch (const std::bad_alloc&) {
    delete child;
    return kErrorOutOfMemory;
  }
  child->isFolder = isFolder;
  if (!isFolder) {
    child->size = data.size;
    child->attributes = data.attributes;
  }
  child->state = parent.state == SelectionState::Excluded ? SelectionState::Excluded : SelectionState::Included;
  child->parent = &parent;
  child->next = parent.firstChild;
  if (parent.firstChild != nullptr) parent.firstChild->prev = child;
  parent.firstChild = child;
  if (root.events != nullptr) root.events->ChildAdded(parent, *child);
  *added = child;
  return kOk;
}

ErrorCode LoadFolder(FolderItem& folder, bool cancellable) {
  if (!folder.isFolder) return kErrorNoDevice;
  if (folder.childrenLoaded) return kOk;
  DriveRootItem& root = RootOf(folder);
  if (root.enumerator == nullptr) return kErrorNotAvailable;
  std::u16string access, base;
  if (!accessPath(folder, &access) || !FolderBase(folder, &base)) return kErrorBufferTooSmall;
  ErrorCode error = kOk;
  try {
    ChildIndex index;
    for (FolderItem* child = folder.firstChild; child != nullptr; child = child->next)
      index.emplace(UpperKey(child->name), child);
    error = root.enumerator->List(access, [&](const FolderEntryData& data) -> ErrorCode {
      FolderItem* added = nullptr;
      if (const ErrorCode e = AddEntryIndexed(folder, base, data, &index, &added); e != kOk) return e;
      const bool goOn = root.events == nullptr || root.events->Pump();
      return cancellable && !goOn ? kErrorCancelled : kOk;
    });
  } catch (const std::bad_alloc&) {
    error = kErrorOutOfMemory;
  }
  if (error == kOk) folder.childrenLoaded = true;
  return error;
}

// Loads every folder below (and including) top, counting one per folder
// and each file's size. Folders that fail to load are left for later; only
// a cancel stops the walk.
ErrorCode LoadSubtree(FolderItem& top) {
  clFolderTreeEvents* events = RootOf(top).events;
  uint64_t count = 0;
  for (FolderItem* node = &top; node != nullptr; node = NextInSubtree(node, &top, node->isFolder)) {
    if (node->isFolder) {
      if (LoadFolder(*node, true) == kErrorCancelled) return kErrorCancelled;
      count += 1;
    } else {
      count += node->size;
    }
    if (events != nullptr) events->LoadProgress(top, count);
  }
  return kOk;
}

// Bytes of Excluded content: Excluded files count, Excluded and Partial
// folders are entered.
uint64_t SumExcluded(FolderItem& top) {
  uint64_t sum = 0;
  for (FolderItem* node = &top; node != nullptr;) {
    bool descend = false;
    if (node->state == SelectionState::Excluded || node->state == SelectionState::Partial) {
      if (node->isFolder) {
        loadChildren(*node);
        descend = true;
      } else if (node->state == SelectionState::Excluded) {
        sum += node->size;
      }
    }
    node = NextInSubtree(node, &top, descend);
  }
  return sum;
}

// Bytes of everything that is not Excluded.
uint64_t SumNotExcluded(FolderItem& top) {
  uint64_t sum = 0;
  for (FolderItem* node = &top; node != nullptr;) {
    bool descend = false;
    if (node->state != SelectionState::Excluded) {
      if (node->isFolder) {
        loadChildren(*node);
        descend = true;
      } else {
        sum += node->size;
      }
    }
    node = NextInSubtree(node, &top, descend);
  }
  return sum;
}

// "\" and "X:\": the forms of a root's filter path.
bool IsRootFilterPath(std::u16string_view path) {
  return path == u"\\" || (path.size() == 3 && path[1] == u':' && path[2] == u'\\');
}

// The names of a filter path below the root, and whether it ended with a
// backslash. False when the path does not start at a root or holds an
// empty name.
bool SplitFilterPath(const std::u16string& path, std::vector<std::u16string>* names, bool* folderForm) {
  size_t at;
  if (!path.empty() && path[0] == u'\\') at = 1;
  else if (path.size() >= 3 && path[2] == u'\\') at = 3;
  else return false;
  names->clear();
  *folderForm = false;
  while (at < path.size()) {
    const size_t end = path.find(u'\\', at);
    if (end == at) return false;
    if (end == std::u16string::npos) {
      names->push_back(path.substr(at));
      return true;
    }
    names->push_back(path.substr(at, end - at));
    at = end + 1;
    *folderForm = at == path.size();
  }
  return true;
}

}  // namespace

FolderItem::~FolderItem() {
  FolderItem* node = firstChild;
  while (node != nullptr && node != this) {
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    FolderItem* up = node->parent;
    up->firstChild = node->next;
    if (node->next != nullptr) node->next->prev = nullptr;
    node->parent = node->next = nullptr;
    delete node;
    node = up->firstChild != nullptr ? up->firstChild : up;
  }
}

std::unique_ptr<DriveRootItem> newDriveRoot(char16_t driveLetter, const std::u16string& volumePath,
                                            clFolderEnumerator* enumerator) {
  std::unique_ptr<DriveRootItem> root(new (std::nothrow) DriveRootItem());
  if (!root) return root;
  root->isFolder = true;
  root->isDriveRoot = true;
  root->driveLetter = driveLetter;
  root->volumePath = volumePath;
  root->enumerator = enumerator;
  return root;
}

DriveRootItem& RootOf(FolderItem& item) {
  FolderItem* node = &item;
  while (node->parent != nullptr) node = node->parent;
  return static_cast<DriveRootItem&>(*node);
}

namespace {

// The levels from below the root down to item.
std::vector<const FolderItem*> Levels(const FolderItem& item, const FolderItem** root) {
  std::vector<const FolderItem*> levels;
  const FolderItem* node = &item;
  for (; node->parent != nullptr; node = node->parent) levels.push_back(node);
  *root = node;
  return {levels.rbegin(), levels.rend()};
}

}  // namespace

bool accessPath(const FolderItem& item, std::u16string* path) {
  const FolderItem* top = nullptr;
  const std::vector<const FolderItem*> levels = Levels(item, &top);
  const auto& root = static_cast<const DriveRootItem&>(*top);
  std::u16string out;
  if (root.driveLetter != 0) out = std::u16string(u"\\\\?\\") + root.driveLetter + u':';
  else out = root.volumePath;
  for (const FolderItem* level : levels) {
    out += u'\\';
    out += level->accessName.empty() ? level->name : level->accessName;
    if (out.size() > kMaxTreePath) return false;
  }
  if (out.size() > kMaxTreePath) return false;
  *path = std::move(out);
  return true;
}

bool filterPath(const FolderItem& item, std::u16string* path) {
  const FolderItem* top = nullptr;
  const std::vector<const FolderItem*> levels = Levels(item, &top);
  const auto& root = static_cast<const DriveRootItem&>(*top);
  std::u16string out;
  if (root.driveLetter != 0) out = std::u16string(1, root.driveLetter) + u':';
  for (const FolderItem* level : levels) {
    out += u'\\';
    out += level->name;
    if (out.size() > kMaxTreePath) return false;
  }
  if (item.isFolder) out += u'\\';
  if (out.size() > kMaxTreePath) return false;
  *path = std::move(out);
  return true;
}

ErrorCode loadChildren(FolderItem& folder) { return LoadFolder(folder, false); }

ErrorCode addEntry(FolderItem& parent, const std::u16string& parentFilterPath, const FolderEntryData& data,
                   FolderItem** child) {
  FolderItem* added = nullptr;
  const ErrorCode error = AddEntryIndexed(parent, parentFilterPath, data, nullptr, &added);
  if (child != nullptr) *child = added;
  return error;
}

FolderItem* find(DriveRootItem& root, const std::u16string& path) {
  std::vector<std::u16string> names;
  bool folderForm = false;
  if (!SplitFilterPath(path, &names, &folderForm)) return nullptr;
  FolderItem* node = &root;
  for (const std::u16string& name : names) {
    node = FindChild(*node, name, nullptr);
    if (node == nullptr) return nullptr;
  }
  return folderForm && !node->isFolder ? nullptr : node;
}

FolderItem* findOrCreate(DriveRootItem& root, const std::u16string& path) {
  std::vector<std::u16string> names;
  bool folderForm = false;
  if (!SplitFilterPath(path, &names, &folderForm) || root.enumerator == nullptr) return nullptr;
  FolderItem* node = &root;
  for (const std::u16string& name : names) {
    if (!node->isFolder) return nullptr;
    // A failed load still lets the single entry be asked for below.
    loadChildren(*node);
    FolderItem* child = FindChild(*node, name, nullptr);
    if (child == nullptr) {
      std::u16string access, base;
      if (!accessPath(*node, &access) || !FolderBase(*node, &base)) return nullptr;
      FolderEntryData data;
      if (root.enumerator->Find(access + u'\\' + name, &data) != kOk) return nullptr;
      if (addEntry(*node, base, data, &child) != kOk || child == nullptr) return nullptr;
    }
    node = child;
  }
  return folderForm && !node->isFolder ? nullptr : node;
}

ErrorCode setState(FolderItem& item, SelectionState state) {
  DriveRootItem& root = RootOf(item);
  if (item.isFolder && !item.isDriveRoot) {
    // Nothing has changed yet, so a cancel leaves the old state as it was.
    if (LoadSubtree(item) == kErrorCancelled) return kErrorCancelled;
  }
  if (item.isDriveRoot) {
    root.includeMode = state == SelectionState::Excluded;
    root.excludedBytes = 0;
    root.includedBytes = 0;
  }
  SetAndNotify(item, state);
  propagateDown(item);
  propagateUp(item.parent);
  refreshSelections(root);
  return kOk;
}

void propagateDown(FolderItem& item) {
  // A child that already has its parent's state keeps its subtree: a
  // folder that is not Partial has only descendants of its own state.
  for (FolderItem* node = item.firstChild; node != nullptr;) {
    const bool changes = node->state != node->parent->state;
    if (changes) SetAndNotify(*node, node->parent->state);
    node = NextInSubtree(node, &item, changes);
  }
}

void propagateUp(FolderItem* folder) {
  while (folder != nullptr && folder->firstChild != nullptr) {
    SelectionState common = folder->firstChild->state;
    for (FolderItem* child = folder->firstChild; child != nullptr; child = child->next)
      if (child->state == SelectionState::Partial || child->state != common) common = SelectionState::Partial;
    if (common == folder->state) return;
    SetAndNotify(*folder, common);
    folder = folder->parent;
  }
}

void refreshSelections(DriveRootItem& root) {
  if (!root.includeMode)
    root.excludedBytes = root.state == SelectionState::Included ? 0 : SumExcluded(root);
  else
    root.includedBytes = root.state == SelectionState::Excluded ? 0 : SumNotExcluded(root);
}

uint64_t contentBytes(FolderItem& item) {
  uint64_t sum = 0;
  for (FolderItem* node = &item; node != nullptr; node = NextInSubtree(node, &item, node->isFolder)) {
    if (node->isFolder) loadChildren(*node);
    else sum += node->size;
  }
  return sum;
}

PathList exclusionList(const DriveRootItem& root) {
  PathList list;
  std::u16string path;
  if (root.state == SelectionState::Excluded) {
    if (filterPath(root, &path)) list.Append(path);
    return list;
  }
  // The walk changes nothing; the cast only lets it share the stepping.
  FolderItem& top = const_cast<DriveRootItem&>(root);
  for (FolderItem* node = &top; node != nullptr;) {
    const bool descend = node->state == SelectionState::Partial;
    if (node->state == SelectionState::Excluded && filterPath(*node, &path)) list.Append(path);
    node = NextInSubtree(node, &top, descend);
  }
  return list;
}

void applyExclusionList(DriveRootItem& root, const PathList& list) {
  SetAndNotify(root, SelectionState::Included);
  propagateDown(root);
  for (size_t i = 0; i < list.Count(); ++i) {
    const std::u16string_view entry = list.At(i);
    FolderItem* item = nullptr;
    if (IsRootFilterPath(entry)) {
      // Without its backslash a root path would name no item at all.
      item = &root;
    } else {
      std::u16string path(entry);
      if (!path.empty() && path.back() == u'\\') path.pop_back();
      item = findOrCreate(root, path);
    }
    if (item == nullptr) continue;
    SetAndNotify(*item, SelectionState::Excluded);
    propagateDown(*item);
    propagateUp(item->parent);
  }
}

bool isWholeDriveExcluded(const DriveRootItem& root) { return root.state == SelectionState::Excluded; }

void saveSelection(DriveRootItem& root) {
  root.savedIncludeMode = root.includeMode;
  root.savedList = exclusionList(root);
  root.hasSavedList = true;
}

void restoreSelection(DriveRootItem& root) {
  if (!root.hasSavedList) return;
  root.includeMode = root.savedIncludeMode;
  applyExclusionList(root, root.savedList);
  refreshSelections(root);
  discardSavedSelection(root);
}

void discardSavedSelection(DriveRootItem& root) {
  root.savedList = PathList();
  root.hasSavedList = false;
}

}  // namespace d2
