#include "windows/Foldertreeutil.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "devices/Systemfun.h"
#include "devices/Textfun.h"
#include "windows/Filterdefaultsutil.h"

namespace d2 {

namespace {

bool IsFolderData(const FolderEntryData& data) { return (data.attributes & kFileAttributeDirectory) != 0; }

// Walks that change many items find their root once: RootOf climbs the
// whole depth, which a deep tree cannot afford per item.
void SetAndNotify(clFolderTreeEvents* events, FolderItem& item, SelectionState state) {
  if (item.state == state) return;
  item.state = state;
  if (events != nullptr) events->StateChanged(item);
}

void SetAndNotify(FolderItem& item, SelectionState state) { SetAndNotify(RootOf(item).events, item, state); }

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

// The parent path handed to the default rules: the filter path without its
// trailing backslash ("C:" and "" for the roots).
bool FolderBase(const FolderItem& folder, std::u16string* base) {
  if (!filterPath(folder, base)) return false;
  if (!base->empty() && base->back() == u'\\') base->pop_back();
  return true;
}

// "The data is invalid. (13)".
void AppendError(std::u16string* text, ErrorCode error) {
  std::u16string words = SystemErrorText(error);
  while (!words.empty() && (words.back() == u'\n' || words.back() == u'\r' || words.back() == u' ')) words.pop_back();
  *text += words;
  if (!words.empty()) *text += u' ';
  *text += u'(';
  for (char c : std::to_string(error)) *text += char16_t(c);
  *text += u')';
}

std::u16string EntryDamageReason(DriveRootItem& root, const DamagedEntry& entry) {
  std::u16string text;
  if (entry.kind == DamageKind::FolderSeenBefore) {
    text = u"the folder ";
    auto seen = root.folderAt.find(entry.location);
    std::u16string before;
    if (seen == root.folderAt.end() || !filterPath(*seen->second, &before)) before = u"?";
    text += before;
    text += u" again";
  } else {
    AppendError(&text, entry.error);
  }
  return text;
}

// A folder's damage in words: where it is and what is wrong.
std::u16string DamageText(DriveRootItem& root, FolderItem& folder) {
  if (folder.damaged.empty() && folder.loadError == kOk) return std::u16string();
  std::u16string text;
  if (!filterPath(folder, &text)) text = folder.name;
  if (folder.damaged.empty()) {
    text += u" cannot be listed: ";
    AppendError(&text, folder.loadError);
    return text;
  }
  const DamagedEntry& entry = folder.damaged.front();
  text += entry.name;
  text += entry.kind == DamageKind::FolderSeenBefore ? u"\\ is " : u" cannot be read: ";
  text += EntryDamageReason(root, entry);
  return text;
}

void NoteFirstDamage(DriveRootItem& root, FolderItem& folder) {
  if (!root.damageText.empty()) return;
  try {
    root.damageText = DamageText(root, folder);
  } catch (const std::bad_alloc&) {
    // Only the words are lost; the counts and the entries stand.
  }
}

ErrorCode RecordDamage(DriveRootItem& root, FolderItem& folder, const FolderEntryData& data, DamageKind kind) {
  try {
    folder.damaged.push_back({data.name, kind, data.location, data.error});
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }
  root.damagedEntries += 1;
  NoteFirstDamage(root, folder);
  return kOk;
}

void SetLoadError(DriveRootItem& root, FolderItem& folder, ErrorCode error) {
  if (error == folder.loadError) return;
  if (folder.loadError == kOk) root.unreadableFolders += 1;
  else if (error == kOk) root.unreadableFolders -= 1;
  folder.loadError = error;
  if (error != kOk) NoteFirstDamage(root, folder);
}

// Takes the damage and the locations of an item's subtree out of the
// root's books before the subtree is freed.
void ForgetSubtree(DriveRootItem& root, FolderItem& top) {
  for (FolderItem* node = &top; node != nullptr; node = NextInSubtree(node, &top, true)) {
    if (node->location != kNoFolderLocation) {
      auto it = root.folderAt.find(node->location);
      if (it != root.folderAt.end() && it->second == node) root.folderAt.erase(it);
    }
    root.damagedEntries -= node->damaged.size();
    if (node->loadError != kOk) root.unreadableFolders -= 1;
  }
}

void RemoveChild(DriveRootItem& root, FolderItem& parent, FolderItem* child, ChildIndex* index) {
  if (root.events != nullptr) root.events->Removing(*child);
  ForgetSubtree(root, *child);
  if (index != nullptr) index->erase(UpperKey(child->name));
  if (child->prev != nullptr) child->prev->next = child->next;
  else parent.firstChild = child->next;
  if (child->next != nullptr) child->next->prev = child->prev;
  child->parent = child->next = child->prev = nullptr;
  delete child;
}

ErrorCode AddEntryIndexed(DriveRootItem& root, FolderItem& parent, const std::u16string& parentFilterPath,
                          const FolderEntryData& data, ChildIndex* index, FolderItem** added) {
  *added = nullptr;
  if (data.error != kOk) return RecordDamage(root, parent, data, DamageKind::UnreadableEntry);
  if (isDefaultExcluded(parentFilterPath, data.name, data.attributes)) return kOk;
  const bool isFolder = IsFolderData(data);
  const uint64_t location = isFolder ? data.location : kNoFolderLocation;
  if (FolderItem* existing = FindChild(parent, data.name, index)) {
    // A folder of a known place stays what it is; one that moved is
    // another folder now and is checked as new.
    if (existing->isFolder == isFolder && (location == kNoFolderLocation || existing->location == location)) {
      if (!isFolder) {
        existing->size = data.size;
        existing->attributes = data.attributes;
      }
      *added = existing;
      return kOk;
    }
    // A file became a folder or the other way round since the last load.
    RemoveChild(root, parent, existing, index);
  }
  if (location != kNoFolderLocation && root.folderAt.count(location) != 0)
    return RecordDamage(root, parent, data, DamageKind::FolderSeenBefore);
  FolderItem* child = new (std::nothrow) FolderItem();
  if (child == nullptr) return kErrorOutOfMemory;
  try {
    child->name = data.name;
    if (isFolder && root.sysnative.active && data.name.size() == 8 && EqualNoCase16(data.name, u"system32") &&
        EqualNoCase16(parentFilterPath, root.sysnative.windowsFolder))
      child->sysnativeAccess = true;
    if (index != nullptr) index->emplace(UpperKey(data.name), child);
    if (location != kNoFolderLocation) root.folderAt.emplace(location, child);
  } catch (const std::bad_alloc&) {
    if (index != nullptr) index->erase(UpperKey(data.name));
    delete child;
    return kErrorOutOfMemory;
  }
  child->isFolder = isFolder;
  child->location = location;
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

// The filter path (without its trailing backslash, as the default rules
// take it) and the access path of the folder a walk stands on, kept up to
// date step by step: a deep tree would cost the square of its depth if each
// folder's paths were built from the root.
// Out of memory, it stands nowhere and each folder builds its own paths.
class clWalkPaths {
 public:
  // Starts at top, whose paths are built from the root once.
  explicit clWalkPaths(const FolderItem& top) {
    try {
      const bool ok = FolderBase(top, &base_) && accessPath(top, &access_);
      if (!ok) base_.assign(kMaxTreePath + 1, u' ');  // too long: no folder below loads either
      levels_.push_back({&top, base_.size(), access_.size()});
    } catch (const std::bad_alloc&) {
      levels_.clear();
    }
  }

  // Stands on folder, the next folder of a pre-order walk below top.
  void Enter(const FolderItem& folder) {
    if (levels_.empty() || &folder == levels_.front().item) return;
    while (levels_.size() > 1 && levels_.back().item != folder.parent) levels_.pop_back();
    if (levels_.back().item != folder.parent) return;  // not below top: Current() tells
    base_.resize(levels_.back().baseLength);
    access_.resize(levels_.back().accessLength);
    try {
      if (base_.size() <= kMaxTreePath) {
        base_ += u'\\';
        base_ += folder.name;
        access_ += u'\\';
        access_ += accessName(folder);
      }
      levels_.push_back({&folder, base_.size(), access_.size()});
    } catch (const std::bad_alloc&) {
      levels_.clear();
    }
  }

  const FolderItem* Current() const { return levels_.empty() ? nullptr : levels_.back().item; }
  const std::u16string& Base() const { return base_; }
  const std::u16string& Access() const { return access_; }

 private:
  struct Level {
    const FolderItem* item;
    size_t baseLength;
    size_t accessLength;
  };
  std::vector<Level> levels_;
  std::u16string base_;
  std::u16string access_;
};

// Fills in the root's location the first time the root is listed.
void LearnRootLocation(DriveRootItem& root) {
  if (root.location != kNoFolderLocation || !root.enumerator->ListsByLocation()) return;
  const uint64_t location = root.enumerator->RootLocation();
  // A folder listed before the root had a location cannot hold the root's.
  if (location == kNoFolderLocation || !root.folderAt.emplace(location, &root).second) return;
  root.location = location;
}

// paths, when given, stands on folder.
ErrorCode LoadFolder(DriveRootItem& root, FolderItem& folder, bool cancellable, const clWalkPaths* paths) {
  if (!folder.isFolder) return kErrorNoDevice;
  if (folder.childrenLoaded) return kOk;
  if (root.enumerator == nullptr) return kErrorNotAvailable;
  ErrorCode error = kOk;
  try {
    if (&folder == &root) LearnRootLocation(root);
    std::u16string ownBase, ownAccess;
    const std::u16string* base = &ownBase;
    const std::u16string* access = &ownAccess;
    if (paths != nullptr && paths->Current() == &folder) {
      base = &paths->Base();
      access = &paths->Access();
    } else if (!FolderBase(folder, &ownBase)) {
      ownBase.assign(kMaxTreePath + 1, u' ');
    }
    const bool byLocation = folder.location != kNoFolderLocation && root.enumerator->ListsByLocation();
    if (!byLocation && access == &ownAccess && !accessPath(folder, &ownAccess)) ownAccess.assign(kMaxTreePath + 1, u' ');
    // The base must fit for the folder's own filter path (with its
    // backslash); the access path only matters when it is used.
    if (base->size() + 1 > kMaxTreePath || (!byLocation && access->size() > kMaxTreePath)) {
      error = kErrorBufferTooSmall;
    } else {
      // A retry starts the folder's damage afresh.
      root.damagedEntries -= folder.damaged.size();
      folder.damaged.clear();
      ChildIndex index;
      for (FolderItem* child = folder.firstChild; child != nullptr; child = child->next)
        index.emplace(UpperKey(child->name), child);
      const FolderEntryVisitor visit = [&](const FolderEntryData& data) -> ErrorCode {
        FolderItem* added = nullptr;
        if (const ErrorCode e = AddEntryIndexed(root, folder, *base, data, &index, &added); e != kOk) return e;
        const bool goOn = root.events == nullptr || root.events->Pump();
        return cancellable && !goOn ? kErrorCancelled : kOk;
      };
      error = byLocation ? root.enumerator->ListAt(folder.location, visit) : root.enumerator->List(*access, visit);
    }
  } catch (const std::bad_alloc&) {
    error = kErrorOutOfMemory;
  }
  if (error == kOk) folder.childrenLoaded = true;
  if (error != kErrorCancelled) SetLoadError(root, folder, error);
  return error;
}

// Loads every folder below (and including) top, counting one per folder
// and each file's size. Folders that fail to load are left for later; only
// a cancel stops the walk.
ErrorCode LoadSubtree(FolderItem& top) {
  DriveRootItem& root = RootOf(top);
  clFolderTreeEvents* events = root.events;
  clWalkPaths paths(top);
  uint64_t count = 0;
  for (FolderItem* node = &top; node != nullptr; node = NextInSubtree(node, &top, node->isFolder)) {
    if (node->isFolder) {
      paths.Enter(*node);
      if (LoadFolder(root, *node, true, &paths) == kErrorCancelled) return kErrorCancelled;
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
uint64_t SumExcluded(DriveRootItem& root) {
  clWalkPaths paths(root);
  uint64_t sum = 0;
  for (FolderItem* node = &root; node != nullptr;) {
    bool descend = false;
    if (node->state == SelectionState::Excluded || node->state == SelectionState::Partial) {
      if (node->isFolder) {
        paths.Enter(*node);
        LoadFolder(root, *node, false, &paths);
        descend = true;
      } else if (node->state == SelectionState::Excluded) {
        sum += node->size;
      }
    }
    node = NextInSubtree(node, &root, descend);
  }
  return sum;
}

// Bytes of everything that is not Excluded.
uint64_t SumNotExcluded(DriveRootItem& root) {
  clWalkPaths paths(root);
  uint64_t sum = 0;
  for (FolderItem* node = &root; node != nullptr;) {
    bool descend = false;
    if (node->state != SelectionState::Excluded) {
      if (node->isFolder) {
        paths.Enter(*node);
        LoadFolder(root, *node, false, &paths);
        descend = true;
      } else {
        sum += node->size;
      }
    }
    node = NextInSubtree(node, &root, descend);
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

std::u16string_view accessName(const FolderItem& item) {
  return item.sysnativeAccess ? std::u16string_view(u"Sysnative") : std::u16string_view(item.name);
}

bool accessPath(const FolderItem& item, std::u16string* path) {
  const FolderItem* top = nullptr;
  const std::vector<const FolderItem*> levels = Levels(item, &top);
  const auto& root = static_cast<const DriveRootItem&>(*top);
  std::u16string out;
  if (root.driveLetter != 0) out = std::u16string(u"\\\\?\\") + root.driveLetter + u':';
  else out = root.volumePath;
  for (const FolderItem* level : levels) {
    out += u'\\';
    out += accessName(*level);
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

bool hasDamage(const DriveRootItem& root) { return root.damagedEntries != 0 || root.unreadableFolders != 0; }

std::u16string describeDamage(FolderItem& folder) { return DamageText(RootOf(folder), folder); }

std::u16string damageReason(DriveRootItem& root, const DamagedEntry& entry) { return EntryDamageReason(root, entry); }

DamageCount damageBelow(FolderItem& folder) {
  DamageCount count;
  for (FolderItem* node = &folder; node != nullptr; node = NextInSubtree(node, &folder, true)) {
    if (node->damaged.empty() && node->loadError == kOk) continue;
    count.entries += node->damaged.size();
    count.folders += node->loadError != kOk ? 1 : 0;
    if (count.first == nullptr) count.first = node;
  }
  return count;
}

ErrorCode loadChildren(FolderItem& folder) { return LoadFolder(RootOf(folder), folder, false, nullptr); }

ErrorCode addEntry(FolderItem& parent, const std::u16string& parentFilterPath, const FolderEntryData& data,
                   FolderItem** child) {
  FolderItem* added = nullptr;
  const ErrorCode error = AddEntryIndexed(RootOf(parent), parent, parentFilterPath, data, nullptr, &added);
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
  clWalkPaths paths(root);
  for (const std::u16string& name : names) {
    if (!node->isFolder) return nullptr;
    paths.Enter(*node);
    // A failed load still lets the single entry be asked for below.
    LoadFolder(root, *node, false, &paths);
    FolderItem* child = FindChild(*node, name, nullptr);
    if (child == nullptr) {
      // Left out as damage: asking the volume again would only find it again.
      for (const DamagedEntry& damaged : node->damaged)
        if (EqualNoCase16(damaged.name, name)) return nullptr;
      if (paths.Base().size() + 1 > kMaxTreePath || paths.Access().size() > kMaxTreePath) return nullptr;
      std::u16string access = paths.Access();
      access += u'\\';
      access += name;
      FolderEntryData data;
      if (root.enumerator->Find(access, &data) != kOk) return nullptr;
      if (AddEntryIndexed(root, *node, paths.Base(), data, nullptr, &child) != kOk || child == nullptr) return nullptr;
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
  SetAndNotify(root.events, item, state);
  propagateDown(item);
  propagateUp(item.parent);
  refreshSelections(root);
  return kOk;
}

void propagateDown(FolderItem& item) {
  // The root is looked up at the first change only: a lone item has none.
  clFolderTreeEvents* events = nullptr;
  bool haveEvents = false;
  // A child that already has its parent's state keeps its subtree: a
  // folder that is not Partial has only descendants of its own state.
  for (FolderItem* node = item.firstChild; node != nullptr;) {
    const bool changes = node->state != node->parent->state;
    if (changes) {
      if (!haveEvents) events = RootOf(item).events;
      haveEvents = true;
      SetAndNotify(events, *node, node->parent->state);
    }
    node = NextInSubtree(node, &item, changes);
  }
}

void propagateUp(FolderItem* folder) {
  clFolderTreeEvents* events = nullptr;
  bool haveEvents = false;
  while (folder != nullptr && folder->firstChild != nullptr) {
    SelectionState common = folder->firstChild->state;
    for (FolderItem* child = folder->firstChild; child != nullptr; child = child->next)
      if (child->state == SelectionState::Partial || child->state != common) common = SelectionState::Partial;
    // Entries left out as damage cannot be chosen and stay in: with them
    // the folder is not all out, so the list names the excluded items and
    // the clone still meets (and reports) the damage.
    if (common == SelectionState::Excluded && !folder->damaged.empty()) common = SelectionState::Partial;
    if (common == folder->state) return;
    if (!haveEvents) events = RootOf(*folder).events;
    haveEvents = true;
    SetAndNotify(events, *folder, common);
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
  DriveRootItem& root = RootOf(item);
  clWalkPaths paths(item);
  uint64_t sum = 0;
  for (FolderItem* node = &item; node != nullptr; node = NextInSubtree(node, &item, node->isFolder)) {
    if (node->isFolder) {
      paths.Enter(*node);
      LoadFolder(root, *node, false, &paths);
    } else {
      sum += node->size;
    }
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
  SetAndNotify(root.events, root, SelectionState::Included);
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
