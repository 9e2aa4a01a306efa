// The filter tree of one drive: its folders and files, loaded as they are
// needed, each Excluded, Included or Partial; the bytes the selection
// removes or keeps; and the exclusion list the folder-level engines follow.
// No view here: a view follows the tree through clFolderTreeEvents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/Pathlistutil.h"
#include "engine/Errorcodes.h"
#include "windows/Foldertreesourcefun.h"

namespace d2 {

class clFunDrive;

enum class SelectionState : uint8_t { Excluded = 1, Included = 2, Partial = 3 };

// Access and filter paths longer than this give no path.
constexpr size_t kMaxTreePath = 32768;

// An entry a folder's listing named that the tree leaves out as damage.
enum class DamageKind : uint8_t {
  // A folder whose location is a folder already in the tree: one it is
  // inside (the folders loop) or one seen elsewhere. Loaded, it would never end.
  FolderSeenBefore = 1,
  // Its own record cannot be read; the name is all there is.
  UnreadableEntry = 2,
};

struct DamagedEntry {
  std::u16string name;
  DamageKind kind = DamageKind::UnreadableEntry;
  uint64_t location = kNoFolderLocation;  // the folder's (or record's) location
  ErrorCode error = kOk;                  // UnreadableEntry: why
};

struct FolderItem {
  FolderItem() = default;
  FolderItem(const FolderItem&) = delete;
  FolderItem& operator=(const FolderItem&) = delete;
  // Frees every item below, without recursion: a volume may nest folders
  // deeper than a thread's stack would allow.
  virtual ~FolderItem();

  FolderItem* parent = nullptr;
  FolderItem* firstChild = nullptr;
  FolderItem* next = nullptr;
  FolderItem* prev = nullptr;
  std::u16string name;
  // Reached as "Sysnative" instead of its name (a 32-bit program's view of
  // the 64-bit system folder). A flag, not a second name: a volume may hold
  // millions of items.
  bool sysnativeAccess = false;
  bool isFolder = false;
  bool isDriveRoot = false;
  uint64_t size = 0;
  uint32_t attributes = 0;
  SelectionState state = SelectionState::Included;
  bool childrenLoaded = false;
  void* treeNode = nullptr;  // the view's node, not owned
  uint64_t location = kNoFolderLocation;  // a folder's place on the volume
  ErrorCode loadError = kOk;  // why the last load failed; kOk once loaded
  std::vector<DamagedEntry> damaged;  // entries of this folder left out
};

// What a view (and the window's busy loop) hears from the tree.
class clFolderTreeEvents {
 public:
  virtual ~clFolderTreeEvents() = default;
  virtual void StateChanged(FolderItem& /*item*/) {}
  virtual void ChildAdded(FolderItem& /*parent*/, FolderItem& /*child*/) {}
  // Before an item and everything below it are freed.
  virtual void Removing(FolderItem& /*item*/) {}
  // Between entries of long loads; false when the user cancelled. Only the
  // subtree load of setState stops for it.
  virtual bool Pump() { return true; }
  // While setState loads a folder's subtree: one per folder plus the size
  // of each file so far.
  virtual void LoadProgress(FolderItem& /*folder*/, uint64_t /*count*/) {}
};

struct DriveRootItem : FolderItem {
  clFunDrive* drive = nullptr;  // not owned; null for a tree of its own
  std::u16string displayText;   // the drive's name as the filter window shows it
  bool includeMode = false;
  uint64_t excludedBytes = 0;
  uint64_t includedBytes = 0;
  bool hasSavedList = false;
  PathList savedList;
  bool savedIncludeMode = false;

  // How the tree reaches its volume, fixed when the root is made.
  char16_t driveLetter = 0;    // 0 for a drive without a letter
  std::u16string volumePath;   // access root of a drive without a letter
  clFolderEnumerator* enumerator = nullptr;  // not owned
  clFolderTreeEvents* events = nullptr;      // not owned
  SysnativeRule sysnative;

  // Damage met while loading, so that counts short of it are not taken for
  // whole ones: entries left out (DamagedEntry) and folders whose listing
  // failed. damageText tells of the first, for a view or a log.
  uint64_t damagedEntries = 0;
  uint64_t unreadableFolders = 0;
  std::u16string damageText;
  // The folders in the tree by location: one met again is left out.
  std::unordered_map<uint64_t, FolderItem*> folderAt;
};

// An empty tree: the root alone, Included, counting nothing.
std::unique_ptr<DriveRootItem> newDriveRoot(char16_t driveLetter, const std::u16string& volumePath,
                                            clFolderEnumerator* enumerator);

DriveRootItem& RootOf(FolderItem& item);
// Damage recorded so far (entries left out, folders not listed).
bool hasDamage(const DriveRootItem& root);
// A folder's damage in words: its first entry left out, else why it could
// not be listed ("\A\B\LOOP\ is the folder \A\ again"); empty when none.
std::u16string describeDamage(FolderItem& folder);
// The damage recorded in folder and every folder loaded below it.
struct DamageCount {
  uint64_t entries = 0;  // entries left out
  uint64_t folders = 0;  // folders not listed
  FolderItem* first = nullptr;  // the first damaged folder, in tree order
};
DamageCount damageBelow(FolderItem& folder);
// Why an entry was left out: "the folder \A\ again", or the error's words
// and code ("The data is invalid. (13)").
std::u16string damageReason(DriveRootItem& root, const DamagedEntry& entry);

// The name an access path uses for the item.
std::u16string_view accessName(const FolderItem& item);
// "\\?\C:\Users\Ann" (names replaced by accessName); false past kMaxTreePath.
bool accessPath(const FolderItem& item, std::u16string* path);
// "C:\Users\Ann\notes.txt", "C:\Users\" for a folder, "C:\" or "\" for the
// root; false past kMaxTreePath.
bool filterPath(const FolderItem& item, std::u16string* path);

// Enumerates a folder once: 0 when already loaded, 2 for a file, the
// enumeration error otherwise (the folder then stays not loaded). A source
// that lists by location is asked by the folder's location, not its path.
ErrorCode loadChildren(FolderItem& folder);
// Adds or updates one enumerated entry below parent; child (may be null)
// gets the item, or null when the default rules leave the entry out.
ErrorCode addEntry(FolderItem& parent, const std::u16string& parentFilterPath, const FolderEntryData& data,
                   FolderItem** child = nullptr);

// The loaded item at a filter path ("C:\Users\", "\Users\Ann\notes.txt"),
// or null. Names compare without case.
FolderItem* find(DriveRootItem& root, const std::u16string& path);
// As find, loading folders and asking the volume on the way; null when the
// entry does not exist or the default rules leave it out.
FolderItem* findOrCreate(DriveRootItem& root, const std::u16string& path);

// The user's change: loads a folder's whole subtree first (cancellable
// through events, 1223, changing nothing), then sets the state, spreads it
// down and up, and recounts the drive.
ErrorCode setState(FolderItem& item, SelectionState state);
void propagateDown(FolderItem& item);
void propagateUp(FolderItem* folder);
// Recomputes excludedBytes or includedBytes, whichever includeMode uses.
void refreshSelections(DriveRootItem& root);

// Sum of file sizes below folder, loading as it goes (a file gives its size).
uint64_t contentBytes(FolderItem& item);

// Filter paths of the topmost Excluded items; the root path alone for a
// wholly excluded drive.
PathList exclusionList(const DriveRootItem& root);
// Everything Included, then each listed path Excluded. Paths that no longer
// exist are skipped.
void applyExclusionList(DriveRootItem& root, const PathList& list);
bool isWholeDriveExcluded(const DriveRootItem& root);

// The filter window's Cancel: save on opening, restore on Cancel, drop on OK.
void saveSelection(DriveRootItem& root);
void restoreSelection(DriveRootItem& root);
void discardSavedSelection(DriveRootItem& root);

}  // namespace d2
