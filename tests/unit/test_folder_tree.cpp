// The filter tree: lazy loading, default exclusions while enumerating,
// three-state propagation, the byte counts, exclusion lists and their
// restoration, over an in-memory volume.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/Pathlistutil.h"
#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "filesystems/Volumereaderutil.h"
#include "tests/unit/Memoryvolume.h"
#include "tests/unit/Ntfsdamagesupport.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Foldertreesourcefun.h"
#include "windows/Foldertreeutil.h"

namespace d2 {
namespace {

using S = SelectionState;

// Characters from 128 up become '?', so two names that differ just in such characters look alike
// here. The names compared through it in these tests are plain ASCII.
std::string Show(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

// Text instead of the enum, so a failed comparison prints "Partial" and not a bare number. The "?"
// after the switch covers a value outside the three.
const char* Name(S state) {
  switch (state) {
    case S::Excluded: return "Excluded";
    case S::Included: return "Included";
    case S::Partial: return "Partial";
  }
  return "?";
}

// Records what a view would hear.
class Recorder : public clFolderTreeEvents {
 public:
  // Keeps the filter path of the item and not the item itself, so a test can compare against
  // literal paths. Being a set, it shows which items were reported, not how often or in what
  // order.
  void StateChanged(FolderItem& item) override {
    std::u16string path;
    filterPath(item, &path);
    changed.insert(path);
  }
  // The counter goes up before the comparison: with allowedPumps = 2 the first two calls return
  // true and the third returns false, which the tree takes as a cancel.
  bool Pump() override { return ++pumps <= allowedPumps; }
  void LoadProgress(FolderItem&, uint64_t count) override { lastCount = count; }

  std::set<std::u16string> changed;
  int pumps = 0;
  // High enough that a test which doesn't lower it runs without a cancel.
  int allowedPumps = 1 << 30;
  uint64_t lastCount = 0;
};

// The Part's example drive: C: with a page file in its root (never shown)
// and three top folders.
constexpr uint64_t kNotes = 100, kPhoto = 1000, kBob = 10, kKernel = 5000, kApp = 20000, kHelp = 300;
// 100 + 1000 + 10 = 1110.
constexpr uint64_t kUsers = kNotes + kPhoto + kBob;
// 1110 + 5000 + 20000 + 300 = 26410. The page file is left out because the tree doesn't show it.
constexpr uint64_t kAll = kUsers + kKernel + kApp + kHelp;

// The page file is 1 GiB, far above the 26410 bytes of all the rest, so a sum that took it in by
// mistake could not go unnoticed. The sizes are chosen so that a wrong total tells which file was
// counted or left out.
std::unique_ptr<MemoryVolume> ExampleVolume(const std::u16string& accessRoot) {
  auto v = std::make_unique<MemoryVolume>(accessRoot);
  v->File(u"pagefile.sys", 1ull << 30);
  v->File(u"Users\\Ann\\notes.txt", kNotes);
  v->File(u"Users\\Ann\\photo.jpg", kPhoto);
  v->File(u"Users\\Bob\\a.txt", kBob);
  v->File(u"Windows\\System32\\kernel.dll", kKernel);
  v->File(u"Program Files\\App\\app.exe", kApp);
  v->File(u"Program Files\\App\\help.txt", kHelp);
  return v;
}

// Volume, root and event recorder with one lifetime. The member order matters: members are built
// as declared, and root's initializer uses volume.get(), so volume has to come first. With a
// letter the access root is made from it, as in \\?\C:, and without one volumePath serves instead.
struct Tree {
  explicit Tree(char16_t letter = u'C', const std::u16string& volumePath = u"")
      : volume(ExampleVolume(letter != 0 ? std::u16string(u"\\\\?\\") + letter + u':' : volumePath)),
        root(newDriveRoot(letter, volumePath, volume.get())) {
    // Done in the body, when every member has been built; events is declared after root and does
    // not exist yet while root is being initialized.
    root->events = &events;
  }
  // Lists the folders on the way to the path but not the last one itself, and gives nullptr for a
  // path the tree doesn't show.
  FolderItem* Item(const std::u16string& path) { return findOrCreate(*root, path); }
  std::unique_ptr<MemoryVolume> volume;
  std::unique_ptr<DriveRootItem> root;
  Recorder events;
};

// Sorted because the list follows the order of children in the tree, and that depends on how they
// were added. The sort goes by byte value, so capitals come before small letters: "Lost" stands
// before "a.txt" in expected lists.
std::vector<std::string> Entries(const PathList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Count(); ++i) out.push_back(Show(std::u16string(list.At(i))));
  std::sort(out.begin(), out.end());
  return out;
}

// --- Paths -------------------------------------------------------------------------

TEST(FolderTreePaths, AccessAndFilterForms) {
  // One item with its two path forms. The access form is what the volume is asked with and ends
  // without a backslash even for a folder; the filter form goes into exclusion lists and keeps the
  // closing backslash that marks a folder.
  struct Case {
    // 0 stands for a volume without a drive letter; its filter paths then start at "\".
    char16_t letter;
    std::u16string volumePath, item;
    std::string access, filter;
  };
  const Case cases[] = {
      {u'C', u"", u"C:\\", "\\\\?\\C:", "C:\\"},
      {u'C', u"", u"C:\\Users\\Ann\\", "\\\\?\\C:\\Users\\Ann", "C:\\Users\\Ann\\"},
      {u'C', u"", u"C:\\Users\\Ann\\notes.txt", "\\\\?\\C:\\Users\\Ann\\notes.txt", "C:\\Users\\Ann\\notes.txt"},
      {0, u"\\\\.\\HarddiskVolume4", u"\\", "\\\\.\\HarddiskVolume4", "\\"},
      {0, u"\\\\.\\HarddiskVolume4", u"\\Users\\", "\\\\.\\HarddiskVolume4\\Users", "\\Users\\"},
      {0, u"\\\\.\\HarddiskVolume4", u"\\Users\\Bob\\a.txt", "\\\\.\\HarddiskVolume4\\Users\\Bob\\a.txt",
       "\\Users\\Bob\\a.txt"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, since the letter and the volume path are fixed when the root is
    // made.
    Tree t(c.letter, c.volumePath);
    FolderItem* item = t.Item(c.item);
    ASSERT_NE(item, nullptr) << Show(c.item);
    std::u16string access, filter;
    ASSERT_TRUE(accessPath(*item, &access));
    ASSERT_TRUE(filterPath(*item, &filter));
    EXPECT_EQ(Show(access), c.access);
    EXPECT_EQ(Show(filter), c.filter);
  }
}

// Each folder holds exactly one child, so following firstChild goes down the whole chain. The
// names are 255 characters, so the path grows by 256 a level and has to pass the limit before the
// file at the bottom is reached. What counts is that the tree then reports an error and does not
// cut the path short.
TEST(FolderTreePaths, TooLongGivesNoPath) {
  MemoryVolume v(u"\\\\?\\C:");
  const std::u16string longName(255, u'n');
  std::u16string path;
  for (int i = 0; i < 130; ++i) path += (i ? u"\\" : u"") + longName;  // 130 x 256 > 32768
  v.File(path, 1);
  auto root = newDriveRoot(u'C', u"", &v);
  // Walk down as far as paths allow; the deepest folders give none.
  FolderItem* node = root.get();
  std::u16string text;
  while (node->isFolder && loadChildren(*node) == kOk && node->firstChild != nullptr) node = node->firstChild;
  // The walk ended on a load that failed, so the folder is still unloaded and a second call gives
  // the error again.
  EXPECT_EQ(loadChildren(*node), kErrorBufferTooSmall);
  EXPECT_FALSE(accessPath(*node, &text));
  EXPECT_FALSE(filterPath(*node, &text));
  EXPECT_TRUE(filterPath(*node->parent->parent, &text));
  EXPECT_LE(text.size(), kMaxTreePath);
}

// --- Loading -----------------------------------------------------------------------

TEST(FolderTreeLoad, FreshTreeCountsNothingAndReadsNothing) {
  Tree t;
  // Run on a tree with nothing loaded: it has to come out with zero sums from what is in memory
  // alone, which the empty listing record at the end of the test confirms.
  refreshSelections(*t.root);
  EXPECT_FALSE(t.root->includeMode);
  EXPECT_EQ(t.root->excludedBytes, 0u);
  EXPECT_EQ(t.root->state, S::Included);
  EXPECT_TRUE(t.root->isFolder && t.root->isDriveRoot);
  EXPECT_TRUE(exclusionList(*t.root).Count() == 0);
  EXPECT_TRUE(t.volume->lists.empty());
}

// Loading is lazy and happens once per folder. The volume counts its listings by access path, so
// the test sees both a needless listing and a repeated one.
TEST(FolderTreeLoad, LoadsOnceAndOnlyWhatIsAskedFor) {
  Tree t;
  FolderItem* ann = t.Item(u"C:\\Users\\Ann\\");
  ASSERT_NE(ann, nullptr);
  // The folders on the way were listed, nothing else.
  EXPECT_EQ(t.volume->lists, (std::map<std::u16string, int>{{u"\\\\?\\C:", 1}, {u"\\\\?\\C:\\Users", 1}}));
  EXPECT_EQ(loadChildren(*ann), kOk);
  // The second call finds childrenLoaded set and returns kOk without going to the volume, which is
  // why the listing count below stays at 1.
  EXPECT_EQ(loadChildren(*ann), kOk);
  EXPECT_EQ(t.volume->lists[u"\\\\?\\C:\\Users\\Ann"], 1);
  FolderItem* notes = find(*t.root, u"C:\\Users\\Ann\\notes.txt");
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->isFolder);
  EXPECT_EQ(notes->size, kNotes);
  EXPECT_EQ(notes->attributes, 0x20u);
  // A file has no children to load; the call reports an error and not an empty folder.
  EXPECT_EQ(loadChildren(*notes), kErrorNoDevice);
}

// An error while listing must not leave the folder marked as loaded, or its contents would stay
// hidden for the life of the tree. A later load may meet children that are already there, and has
// to match them by name.
TEST(FolderTreeLoad, FailedLoadStaysUnloadedAndRetriesWithoutDuplicates) {
  Tree t;
  FolderItem* users = t.Item(u"C:\\Users\\");
  ASSERT_NE(users, nullptr);
  t.volume->failing = u"\\\\?\\C:\\Users";
  EXPECT_EQ(loadChildren(*users), 21u);
  EXPECT_FALSE(users->childrenLoaded);
  t.volume->failing.clear();
  // An entry made through findOrCreate meanwhile is kept, not doubled.
  ASSERT_NE(t.Item(u"C:\\Users\\Bob\\"), nullptr);
  // With the failure cleared the same call now succeeds, which it could not if the failed attempt
  // had been remembered as a load.
  EXPECT_EQ(loadChildren(*users), kOk);
  EXPECT_TRUE(users->childrenLoaded);
  int children = 0;
  for (FolderItem* c = users->firstChild; c != nullptr; c = c->next) ++children;
  // Ann and Bob. A third child would mean Bob had been entered twice.
  EXPECT_EQ(children, 2);
}

// Adding an entry whose name is already in the folder updates that child if it is of the same
// kind, and puts a new item in its place if a file became a folder. Callers must therefore go on
// with the returned pointer and not with one they held before.
TEST(FolderTreeLoad, AddEntryReplacesAFileByAFolderAndBack) {
  Tree t;
  FolderItem* users = t.Item(u"C:\\Users\\");
  ASSERT_NE(users, nullptr);
  ASSERT_EQ(setState(*users, S::Excluded), kOk);
  FolderEntryData data;
  data.name = u"Thing";
  data.attributes = 0x20;
  data.size = 7;
  FolderItem* file = nullptr;
  ASSERT_EQ(addEntry(*users, u"C:\\Users", data, &file), kOk);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->state, S::Excluded);  // takes the Excluded parent's state
  EXPECT_EQ(users->firstChild, file);   // new children go first
  data.size = 9;
  FolderItem* same = nullptr;
  ASSERT_EQ(addEntry(*users, u"C:\\Users", data, &same), kOk);
  // Same name and same kind: the item stays where it is and just takes the new size, so pointers
  // to it remain good.
  EXPECT_EQ(same, file);
  EXPECT_EQ(same->size, 9u);
  data.attributes = kFileAttributeDirectory;
  // Names match without regard to case, so THING takes the place of Thing and does not stand
  // beside it.
  data.name = u"THING";
  FolderItem* folder = nullptr;
  ASSERT_EQ(addEntry(*users, u"C:\\Users", data, &folder), kOk);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isFolder);
  // data.size is still 9 from the step before. A folder entry ignores it; a folder's bytes come
  // from its contents, and a size of its own would be counted on top.
  EXPECT_EQ(folder->size, 0u);
  EXPECT_EQ(find(*t.root, u"C:\\Users\\thing\\"), folder);
  // The folder-form path does not name a file.
  EXPECT_EQ(find(*t.root, u"C:\\Users\\Ann\\notes.txt\\"), nullptr);
}

// Entries covered by the default exclusions must not reach the tree at all. There are two ways in,
// asking for a path by name and listing a folder, and both have to apply the same rules. Otherwise
// an item hidden from the view could still be made by path.
TEST(FolderTreeLoad, DefaultExclusionsWhileEnumerating) {
  struct Case {
    char16_t letter;
    std::u16string path;  // below the root
    bool folder;
    // False if a default exclusion keeps the entry out of the tree.
    bool shown;
  };
  // The pairs show how far each rule reaches. pagefile.sys is hidden in the root, in any letter
  // case, but shown in Users\Ann. Temp is hidden below AppData\Local, but shown in the root and
  // below AppData\Roaming.
  const Case cases[] = {
      {u'C', u"pagefile.sys", false, false},
      {u'C', u"PageFile.SYS", false, false},
      {u'C', u"hiberfil.sys", false, true},
      {u'C', u"$RECYCLE.BIN", true, false},
      {u'C', u"Temp", true, true},
      {u'C', u"Users\\Ann\\AppData\\Local\\Temp", true, false},
      {u'C', u"Users\\Ann\\AppData\\Roaming\\Temp", true, true},
      {u'C', u"Users\\Ann\\pagefile.sys", false, true},
      {u'C', u"Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", true, false},
      {u'C', u"System Volume Information", true, true},
      {u'C', u"System Volume Information\\x{3808876b-c176-4e48-b7ae-04046e6cc752}", false, false},
      // Without a letter the root rules hold all the same.
      {0, u"pagefile.sys", false, false},
      {0, u"$RECYCLE.BIN", true, false},
      {0, u"hiberfil.sys", false, true},
      {0, u"Users\\pagefile.sys", false, true},
      {0, u"Users\\Ann\\AppData\\Local\\Temp", true, false},
  };
  // The default exclusions are shared by the whole process, so they are put back first; the table
  // holds for the built-in rules and must not depend on what ran earlier.
  ResetDefaultExclusions();
  for (const Case& c : cases) {
    const std::u16string accessRoot = c.letter ? u"\\\\?\\C:" : u"\\\\.\\HarddiskVolume2";
    MemoryVolume v(accessRoot);
    if (c.folder) v.Folder(c.path);
    else v.File(c.path, 5);
    auto root = newDriveRoot(c.letter, c.letter ? u"" : u"\\\\.\\HarddiskVolume2", &v);
    const std::u16string rootPath = c.letter ? u"C:\\" : u"\\";
    // The closing backslash tells the lookup that a folder is meant; without it the same path asks
    // for a file.
    const std::u16string path = rootPath + c.path + (c.folder ? u"\\" : u"");
    EXPECT_EQ(findOrCreate(*root, path) != nullptr, c.shown) << Show(path);
    // Loading every folder on the way lists the same.
    std::vector<FolderItem*> stack{root.get()};
    // Depth-first with an explicit stack. loadChildren returns at once for the folders that
    // findOrCreate has loaded and lists the others, so afterwards the whole volume is in the tree.
    while (!stack.empty()) {
      FolderItem* f = stack.back();
      stack.pop_back();
      loadChildren(*f);
      for (FolderItem* ch = f->firstChild; ch; ch = ch->next)
        if (ch->isFolder) stack.push_back(ch);
    }
    EXPECT_EQ(find(*root, path) != nullptr, c.shown) << Show(path);
  }
}

// When redirection is active, System32 in the Windows folder has to be listed through Sysnative.
// The volume holds both folders with a different file in each, so the name of the first child
// tells which one was listed.
TEST(FolderTreeLoad, SysnativeListsTheRealSystemFolder) {
  struct Case {
    bool active;
    std::u16string folder;  // below C:
    // True if the listing must come from Sysnative. The match takes the whole path without regard
    // to case: WINDOWS\SYSTEM32 counts, while Other\System32 and Windows\System do not.
    bool redirected;
  };
  const Case cases[] = {
      {true, u"Windows\\System32", true},
      {true, u"WINDOWS\\SYSTEM32", true},
      {true, u"Other\\System32", false},
      {true, u"Windows\\System", false},
      {false, u"Windows\\System32", false},
  };
  for (const Case& c : cases) {
    MemoryVolume v(u"\\\\?\\C:");
    v.File(c.folder + u"\\wow64.dll", 1);
    // The part before the first backslash: "Windows\System32" gives "Windows". Sysnative is put
    // beside the folder under test, so in the cases without redirection it is there too and is
    // left unused.
    const std::u16string parent = c.folder.substr(0, c.folder.find(u'\\'));
    v.File(parent + u"\\Sysnative\\real64.dll", 2);
    auto root = newDriveRoot(u'C', u"", &v);
    root->sysnative.active = c.active;
    root->sysnative.windowsFolder = u"C:\\Windows";
    FolderItem* item = findOrCreate(*root, u"C:\\" + c.folder + u"\\");
    ASSERT_NE(item, nullptr) << Show(c.folder);
    ASSERT_EQ(loadChildren(*item), kOk);
    ASSERT_NE(item->firstChild, nullptr);
    EXPECT_EQ(Show(item->firstChild->name), c.redirected ? "real64.dll" : "wow64.dll") << Show(c.folder);
    // The tree and the exclusion lists keep the name System32.
    ASSERT_EQ(setState(*item, S::Excluded), kOk);
    // The expected entry is built from the names in the tree. If Sysnative leaked into it, the
    // saved list would name a folder that is not in the tree.
    EXPECT_EQ(Entries(exclusionList(*root)), std::vector<std::string>{"C:\\" + Show(item->parent->name) + "\\" +
                                                                       Show(item->name) + "\\"});
  }
}

// --- Selection and counts ----------------------------------------------------------

struct Step {
  std::u16string path;
  S state;
};

// Steps are applied in order to a tree whose top folders are loaded; expect, includeMode, bytes
// and list describe the tree after the last of them. A case needs to list just the states that
// matter to it.
struct SelectionCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::pair<std::u16string, S>> expect;
  bool includeMode;
  uint64_t bytes;  // excludedBytes, or includedBytes in include mode
  // In the sorted order that Entries gives, or the comparison fails even when the contents agree.
  std::vector<std::string> list;
};

// Shared by the propagation test and the save and restore test. Excluding the root switches to
// include mode, where the sum counts what is in: Users taken back gives 1110. Putting every top
// folder back makes the root Included with 26410 bytes, but the mode stays; setting the root
// itself to Included leaves it. A folder wholly out is listed as one entry, a Partial one by its
// excluded parts: Users out and photo.jpg in again gives notes.txt and Bob, 100 + 10 = 110 bytes.
const std::vector<SelectionCase>& SelectionCases() {
  static const std::vector<SelectionCase> cases = {
      {"one file out", {{u"C:\\Users\\Ann\\notes.txt", S::Excluded}},
       {{u"C:\\Users\\Ann\\notes.txt", S::Excluded}, {u"C:\\Users\\Ann\\photo.jpg", S::Included},
        {u"C:\\Users\\Ann\\", S::Partial}, {u"C:\\Users\\", S::Partial}, {u"C:\\", S::Partial},
        {u"C:\\Windows\\", S::Included}},
       false, kNotes, {"C:\\Users\\Ann\\notes.txt"}},
      {"out and in again", {{u"C:\\Users\\Ann\\notes.txt", S::Excluded}, {u"C:\\Users\\Ann\\notes.txt", S::Included}},
       {{u"C:\\Users\\Ann\\", S::Included}, {u"C:\\Users\\", S::Included}, {u"C:\\", S::Included}},
       false, 0, {}},
      {"every file of a folder makes the folder Excluded",
       {{u"C:\\Users\\Ann\\notes.txt", S::Excluded}, {u"C:\\Users\\Ann\\photo.jpg", S::Excluded}},
       {{u"C:\\Users\\Ann\\", S::Excluded}, {u"C:\\Users\\", S::Partial}, {u"C:\\", S::Partial}},
       false, kNotes + kPhoto, {"C:\\Users\\Ann\\"}},
      {"a folder out, one file in again",
       {{u"C:\\Users\\", S::Excluded}, {u"C:\\Users\\Ann\\photo.jpg", S::Included}},
       {{u"C:\\Users\\Ann\\notes.txt", S::Excluded}, {u"C:\\Users\\Ann\\", S::Partial},
        {u"C:\\Users\\Bob\\", S::Excluded}, {u"C:\\Users\\", S::Partial}},
       false, kNotes + kBob, {"C:\\Users\\Ann\\notes.txt", "C:\\Users\\Bob\\"}},
      {"the root out", {{u"C:\\", S::Excluded}},
       {{u"C:\\", S::Excluded}},
       true, 0, {"C:\\"}},
      {"the root out, then Users in", {{u"C:\\", S::Excluded}, {u"C:\\Users\\", S::Included}},
       {{u"C:\\", S::Partial}, {u"C:\\Users\\", S::Included}, {u"C:\\Users\\Ann\\notes.txt", S::Included},
        {u"C:\\Windows\\", S::Excluded}, {u"C:\\Program Files\\App\\app.exe", S::Excluded}},
       true, kUsers, {"C:\\Program Files\\", "C:\\Windows\\"}},
      {"the root out, then every top folder in",
       {{u"C:\\", S::Excluded}, {u"C:\\Users\\", S::Included}, {u"C:\\Windows\\", S::Included},
        {u"C:\\Program Files\\", S::Included}},
       {{u"C:\\", S::Included}, {u"C:\\Windows\\System32\\kernel.dll", S::Included}},
       true, kAll, {}},
      {"the root out, a file deep inside in",
       {{u"C:\\", S::Excluded}, {u"C:\\Program Files\\App\\help.txt", S::Included}},
       {{u"C:\\", S::Partial}, {u"C:\\Program Files\\", S::Partial}, {u"C:\\Program Files\\App\\", S::Partial},
        {u"C:\\Program Files\\App\\app.exe", S::Excluded}},
       true, kHelp, {"C:\\Program Files\\App\\app.exe", "C:\\Users\\", "C:\\Windows\\"}},
      {"the root in again after out", {{u"C:\\", S::Excluded}, {u"C:\\", S::Included}},
       {{u"C:\\", S::Included}, {u"C:\\Users\\", S::Included}},
       false, 0, {}},
  };
  return cases;
}

// Runs each case on its own tree, then checks the states, the mode, the sum and the list together,
// since all four have to describe the same selection.
TEST(FolderTreeSelection, PropagationCountsAndLists) {
  for (const SelectionCase& c : SelectionCases()) {
    Tree t;
    // The top folders are known, as in the filter window's first view.
    ASSERT_EQ(loadChildren(*t.root), kOk);
    std::map<std::u16string, S> before;
    for (const Step& step : c.steps) {
      FolderItem* item = t.Item(step.path);
      ASSERT_NE(item, nullptr) << c.what << ": " << Show(step.path);
      ASSERT_EQ(setState(*item, step.state), kOk) << c.what;
    }
    for (const auto& [path, state] : c.expect) {
      // Loading a folder on the way gives its children the folder's state.
      FolderItem* item = t.Item(path);
      ASSERT_NE(item, nullptr) << c.what << ": " << Show(path);
      // Both sides are strings, so the text is compared and not the addresses of two literals.
      EXPECT_EQ(Name(item->state), std::string(Name(state))) << c.what << ": " << Show(path);
    }
    EXPECT_EQ(t.root->includeMode, c.includeMode) << c.what;
    // Each mode has its own sum, and just the one belonging to the current mode is checked.
    EXPECT_EQ(c.includeMode ? t.root->includedBytes : t.root->excludedBytes, c.bytes) << c.what;
    EXPECT_EQ(Entries(exclusionList(*t.root)), c.list) << c.what;
    // Partial does not count: the drive is wholly out just when the root's own state is Excluded.
    EXPECT_EQ(isWholeDriveExcluded(*t.root), t.root->state == S::Excluded) << c.what;
  }
}

// Excluding Ann reports the folder, its two files, and the folders above, which become Partial.
// Bob, Windows and Program Files keep their states, so a report for one of them would be a
// needless redraw and fails the exact comparison.
TEST(FolderTreeSelection, ViewHearsOfEveryChangedItemOnly) {
  Tree t;
  ASSERT_EQ(loadChildren(*t.root), kOk);
  ASSERT_EQ(setState(*t.Item(u"C:\\Users\\Ann\\"), S::Excluded), kOk);
  EXPECT_EQ(t.events.changed, (std::set<std::u16string>{u"C:\\Users\\Ann\\", u"C:\\Users\\Ann\\notes.txt",
                                                         u"C:\\Users\\Ann\\photo.jpg", u"C:\\Users\\", u"C:\\"}));
}

// Pushing a state down skips a child that already has it, on the rule that everything below a
// child marked Included or Excluded has that same state. The test breaks the rule by hand to make
// the skipping visible.
TEST(FolderTreeSelection, PropagateDownKeepsTheSubtreeOfASameStateChild) {
  Tree t;
  FolderItem* ann = t.Item(u"C:\\Users\\Ann\\");
  ASSERT_NE(ann, nullptr);
  ASSERT_EQ(loadChildren(*ann), kOk);
  FolderItem* users = ann->parent;
  // Users and Ann are Included already, so a Users-level push leaves the
  // (deliberately odd) Excluded file below Ann alone...
  ann->firstChild->state = S::Excluded;
  // Users and Ann are both Included here, so the push ends at Ann and never looks at her files.
  propagateDown(*users);
  EXPECT_EQ(ann->firstChild->state, S::Excluded);
  // ...while a state that differs goes all the way down.
  users->state = S::Excluded;
  // Now Users is Excluded and Ann is not, so Ann takes the state and it goes on to each of her
  // files.
  propagateDown(*users);
  for (FolderItem* f = ann->firstChild; f; f = f->next) EXPECT_EQ(f->state, S::Excluded);
  EXPECT_EQ(ann->state, S::Excluded);
}

TEST(FolderTreeSelection, PropagateUpStopsWhereNothingChanges) {
  Tree t;
  FolderItem* notes = t.Item(u"C:\\Users\\Ann\\notes.txt");
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(loadChildren(*t.root), kOk);
  // Written straight into the item, not through setState, so nothing above knows of it yet and
  // propagateUp has all of the work to do.
  notes->state = S::Excluded;
  propagateUp(notes->parent);
  // Ann now has one file out and one in, which makes her Partial. A folder with a Partial child is
  // Partial itself, and so it goes on through Users to the root.
  EXPECT_EQ(notes->parent->state, S::Partial);
  EXPECT_EQ(notes->parent->parent->state, S::Partial);
  EXPECT_EQ(t.root->state, S::Partial);
  // A folder without children keeps its state.
  FolderItem lone;
  lone.isFolder = true;
  lone.state = S::Excluded;
  // The state is worked out from the children. With none there is nothing to work it out from, and
  // a folder that is empty or not loaded yet must not lose its Excluded state.
  propagateUp(&lone);
  EXPECT_EQ(lone.state, S::Excluded);
}

// setState loads the whole subtree before it changes a state. A cancel in that phase can therefore
// return with states, sums and view untouched, and no undo is needed.
TEST(FolderTreeSelection, CancelledSubtreeLoadChangesNothing) {
  Tree t;
  ASSERT_EQ(loadChildren(*t.root), kOk);
  FolderItem* users = t.Item(u"C:\\Users\\");
  ASSERT_NE(users, nullptr);
  // Earlier loads may have pumped already. Starting from zero makes the limit of two apply to the
  // setState below alone.
  t.events.pumps = 0;
  t.events.allowedPumps = 2;
  EXPECT_EQ(setState(*users, S::Excluded), kErrorCancelled);
  EXPECT_EQ(users->state, S::Included);
  EXPECT_EQ(t.root->state, S::Included);
  EXPECT_EQ(t.root->excludedBytes, 0u);
  EXPECT_TRUE(t.events.changed.empty());
  // Uncancelled, the running count is one per folder plus the file sizes.
  t.events.allowedPumps = 1 << 30;
  EXPECT_EQ(setState(*users, S::Excluded), kOk);
  // Users, Ann and Bob are 3 folders, and 3 + 1110 = 1113. The total is the full one even if the
  // cancelled attempt had loaded some of them.
  EXPECT_EQ(t.events.lastCount, 3u + kUsers);
  EXPECT_EQ(t.root->excludedBytes, kUsers);
}

// Nothing is loaded beforehand; the sum has to fetch each folder as it reaches it. For a file the
// result is its own size.
TEST(FolderTreeSelection, ContentBytesLoadsAsItCounts) {
  Tree t;
  EXPECT_EQ(contentBytes(*t.root), kAll);  // the page file is not in the tree
  EXPECT_EQ(contentBytes(*t.Item(u"C:\\Program Files\\")), kApp + kHelp);
  EXPECT_EQ(contentBytes(*t.Item(u"C:\\Users\\Bob\\a.txt")), kBob);
}

// --- Exclusion lists ----------------------------------------------------------------

TEST(FolderTreeLists, LetterlessDrivesUseRootRelativePaths) {
  Tree t(0, u"\\\\.\\HarddiskVolume7");
  ASSERT_EQ(setState(*t.Item(u"\\Users\\Bob\\"), S::Excluded), kOk);
  ASSERT_EQ(setState(*t.Item(u"\\Program Files\\App\\help.txt"), S::Excluded), kOk);
  EXPECT_EQ(Entries(exclusionList(*t.root)), (std::vector<std::string>{"\\Program Files\\App\\help.txt", "\\Users\\Bob\\"}));
  // Bob's 10 and the 300 of help.txt make 310.
  EXPECT_EQ(t.root->excludedBytes, kBob + kHelp);
  ASSERT_EQ(setState(*t.root, S::Excluded), kOk);
  // With the root out the two entries below it are no longer named: the single "\" covers them.
  EXPECT_EQ(Entries(exclusionList(*t.root)), std::vector<std::string>{"\\"});
}

// Takes each selection through two round trips: saved and restored in the same tree, and written
// to a list that is applied to a new one. It does so with and without a drive letter, as the paths
// in the lists differ.
TEST(FolderTreeLists, ApplyExclusionListRestoresASavedSelection) {
  for (const SelectionCase& c : SelectionCases()) {
    for (char16_t letter : {u'C', char16_t(0)}) {
      // Without a letter the first two characters go: "C:\Users\" becomes "\Users\".
      auto local = [&](const std::u16string& path) { return letter ? path : path.substr(2); };
      Tree t(letter, letter ? u"" : u"\\\\.\\HarddiskVolume3");
      ASSERT_EQ(loadChildren(*t.root), kOk);
      for (const Step& step : c.steps) ASSERT_EQ(setState(*t.Item(local(step.path)), step.state), kOk) << c.what;
      const std::vector<std::string> list = Entries(exclusionList(*t.root));
      // Taken before the changes below overwrite both sums.
      const uint64_t excluded = t.root->excludedBytes, included = t.root->includedBytes;

      // The filter window opens, the user changes things, then cancels.
      saveSelection(*t.root);
      // Setting the root to Included drops include mode, and the next step leaves one file out.
      // The tree is then in a different state from that of every case in the table, so restoring
      // has to bring back the mode as well as the items.
      ASSERT_EQ(setState(*t.root, S::Included), kOk);
      ASSERT_EQ(setState(*t.Item(local(u"C:\\Windows\\System32\\kernel.dll")), S::Excluded), kOk);
      restoreSelection(*t.root);
      EXPECT_EQ(Entries(exclusionList(*t.root)), list) << c.what;
      EXPECT_EQ(t.root->includeMode, c.includeMode) << c.what;
      EXPECT_EQ(c.includeMode ? t.root->includedBytes : t.root->excludedBytes, c.includeMode ? included : excluded)
          << c.what;
      // Restoring uses up the saved list, so a second restore would change nothing.
      EXPECT_FALSE(t.root->hasSavedList);

      // A fresh tree given the same list finds its way to the same items.
      Tree fresh(letter, letter ? u"" : u"\\\\.\\HarddiskVolume3");
      PathList saved = exclusionList(*t.root);
      // The mode is not part of the list and has to be set separately. "Every top folder in" gives
      // an empty list in include mode, the same list as a tree nobody has touched.
      fresh.root->includeMode = c.includeMode;
      // Nothing is loaded in the new tree, so applying has to load the folders on the way to each
      // entry.
      applyExclusionList(*fresh.root, saved);
      refreshSelections(*fresh.root);
      EXPECT_EQ(Entries(exclusionList(*fresh.root)), list) << c.what;
    }
  }
}

// Accepting the changes means dropping the saved list, after which a restore has nothing to go
// back to. The second half feeds in a list whose entries are not all in the tree.
TEST(FolderTreeLists, OkKeepsTheChangesAndMissingEntriesAreSkipped) {
  Tree t;
  ASSERT_EQ(setState(*t.Item(u"C:\\Users\\Bob\\"), S::Excluded), kOk);
  saveSelection(*t.root);
  ASSERT_TRUE(t.root->hasSavedList);
  ASSERT_EQ(setState(*t.Item(u"C:\\Windows\\"), S::Excluded), kOk);
  discardSavedSelection(*t.root);
  restoreSelection(*t.root);  // nothing saved any more: no change
  EXPECT_EQ(Entries(exclusionList(*t.root)), (std::vector<std::string>{"C:\\Users\\Bob\\", "C:\\Windows\\"}));

  // One folder that does not exist, one file that exists but is kept out by the default
  // exclusions, and one that can be found. The first two are passed over without stopping the
  // third.
  PathList list;
  list.Append(u"C:\\Users\\Gone\\");
  list.Append(u"C:\\pagefile.sys");
  list.Append(u"C:\\Users\\Ann\\notes.txt");
  applyExclusionList(*t.root, list);
  // Bob and Windows were out before and are not in the result: applying a list replaces the
  // selection and does not add to it.
  EXPECT_EQ(Entries(exclusionList(*t.root)), std::vector<std::string>{"C:\\Users\\Ann\\notes.txt"});
}

// --- Enumerators --------------------------------------------------------------------

class FakeReader : public clVolumeReader {
 public:
  FsKind Kind() const override { return FsFat32; }
  ErrorCode Usage(uint64_t*, uint64_t*) override { return kOk; }
  // Gives the same two entries whatever path is asked, so \Docs again holds a Docs and an a.txt.
  // That is enough here because the test goes down one level.
  ErrorCode ListFolder(const std::u16string& path, std::vector<DirEntry>* entries) override {
    asked.push_back(path);
    DirEntry folder;
    folder.name = u"Docs";
    folder.isFolder = true;
    DirEntry file;
    file.name = u"a.txt";
    file.size = 42;
    file.attributes = 0x21;
    *entries = {folder, file};
    return kOk;
  }
  ErrorCode ListFolderAt(uint64_t location, std::vector<DirEntry>* entries) override {
    // Logged as "@" and a digit, so a listing by location can't be taken for one by path in the
    // log.
    asked.push_back(u"@" + std::u16string(1, char16_t(u'0' + location)));
    entries->clear();
    return kOk;
  }
  // Locations unknown: the tree lists by path.
  uint64_t RootLocation() const override { return kNoFolderLocation; }
  ErrorCode Stat(const std::u16string& path, DirEntry* entry) override {
    asked.push_back(path);
    if (path != u"\\Docs\\a.txt") return kErrorNoDevice;
    entry->name = u"a.txt";
    entry->size = 42;
    return kOk;
  }
  // Calls to ListFolder, ListFolderAt and Stat in the order they came; the test compares the whole
  // log to find extra ones.
  std::vector<std::u16string> asked;
};

// The enumerator sits between tree and reader: it takes the volume path off an access path, passes
// on the rest, and turns reader entries into tree entries.
TEST(FolderTreeSources, VolumeReaderListingThroughTheTree) {
  FakeReader reader;
  bool haveReader = true;
  // The reader is fetched through a callback, not handed over, so clearing haveReader further down
  // takes effect on an enumerator that already exists.
  auto source = CreateVolumeFolderEnumerator([&]() -> clVolumeReader* { return haveReader ? &reader : nullptr; },
                                             u"\\\\.\\HarddiskVolume9");
  ASSERT_TRUE(source);
  auto root = newDriveRoot(0, u"\\\\.\\HarddiskVolume9", source.get());
  ASSERT_EQ(loadChildren(*root), kOk);
  FolderItem* docs = find(*root, u"\\Docs\\");
  FolderItem* file = find(*root, u"\\a.txt");
  ASSERT_TRUE(docs != nullptr && file != nullptr);
  EXPECT_EQ(docs->size, 0u);
  EXPECT_EQ(file->size, 42u);
  EXPECT_EQ(file->attributes, 0x21u);
  ASSERT_NE(findOrCreate(*root, u"\\Docs\\a.txt"), nullptr);
  // Just the two folders were listed, with the volume path removed. a.txt came from the listing of
  // \Docs; a separate Stat would show up as a third entry.
  EXPECT_EQ(reader.asked, (std::vector<std::u16string>{u"\\", u"\\Docs"}));

  FolderEntryData data;
  EXPECT_EQ(source->Find(u"\\\\.\\HarddiskVolume9\\Docs\\a.txt", &data), kOk);
  EXPECT_EQ(source->Find(u"\\\\.\\HarddiskVolume9\\nope", &data), kErrorNoDevice);
  // A path on another volume does not start with this enumerator's volume path, and is refused
  // without asking the reader.
  EXPECT_EQ(source->List(u"\\\\?\\D:\\Docs", [](const FolderEntryData&) { return kOk; }), kErrorPathNotFound);
  haveReader = false;
  // With no reader to ask the error says so, and is not mixed up with a path that was not found.
  EXPECT_EQ(source->List(u"\\\\.\\HarddiskVolume9", [](const FolderEntryData&) { return kOk; }), kErrorNotAvailable);
}

// --- Over the volume readers: loops, damage and depth ------------------------------

// A FAT16 or FAT32 volume in memory with one-sector clusters, one FAT and
// folders of one cluster, built entry by entry. Reads are counted, and past
// a budget they fail, so a walk that would never end stops with errors.
class TinyFat {
 public:
  // A marker for the root folder, not a cluster number. FAT16 keeps its root in a region of its
  // own outside the clusters, FAT32 in an ordinary cluster; Entry turns the marker into the right
  // place.
  static constexpr uint32_t kRoot = 0xFFFFFFFFu;

  // Lays the image out as boot sector, FAT, root region (FAT16 alone) and clusters, and fills in
  // the boot sector to match. For FAT16 with 64 clusters that is 1 + 1 + 2 + 64 = 68 sectors.
  TinyFat(FsKind width, uint32_t clusters) : width_(width), clusters_(clusters) {
    const uint32_t entryBytes = width == FsFat32 ? 4 : 2;
    // Rounded up to whole sectors, with two entries more than there are clusters because entries 0
    // and 1 are reserved. For 604 FAT16 clusters: (606 * 2 + 511) / 512 = 3.
    fatSectors_ = ((clusters + 2) * entryBytes + 511) / 512;
    // Two sectors hold 32 entries of 32 bytes, the number written into the boot sector at offset
    // 17. The two have to change together.
    rootSectors_ = width == FsFat32 ? 0 : 2;
    dataSector_ = 1 + fatSectors_ + rootSectors_;
    image_.assign(size_t(dataSector_ + clusters) * 512, 0);
    uint8_t* b = image_.data();
    b[0] = 0xEB;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    PutLe16(b + 11, 512);
    b[13] = 1;
    PutLe16(b + 14, 1);
    b[16] = 1;
    b[21] = 0xF8;
    PutLe32(b + 32, dataSector_ + clusters);
    if (width == FsFat32) {
      PutLe32(b + 36, fatSectors_);
      // The root folder's cluster. It has to agree with what the first Allocate returns at the end
      // of the constructor, which is 2.
      PutLe32(b + 44, 2);
      std::memcpy(b + 82, "FAT32   ", 8);
    } else {
      PutLe16(b + 17, 32);
      PutLe16(b + 22, uint16_t(fatSectors_));
      std::memcpy(b + 54, "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    // The two reserved entries, given in their 32-bit form; SetFat cuts them to 16 bits for FAT16,
    // so 0x0FFFFFF8 becomes 0xFFF8.
    SetFat(0, 0x0FFFFFF8);
    SetFat(1, 0x0FFFFFFF);
    // Has to come before any other Allocate, as the boot sector already says that the root is in
    // cluster 2.
    if (width == FsFat32) rootCluster_ = Allocate();
  }

  // A new folder with its "." and ".." entries; its cluster.
  uint32_t Folder(uint32_t parent, const char* name) {
    const uint32_t cluster = Allocate();
    Entry(parent, name, 0x10, cluster, 0);
    Entry(cluster, ".", 0x10, cluster, 0);
    // A ".." that leads to the root holds 0 by FAT convention, on FAT32 too, where the root has a
    // cluster number of its own.
    Entry(cluster, "..", 0x10, parent == kRoot ? 0 : parent, 0);
    return cluster;
  }
  // An empty file owns no cluster. Any other gets exactly one, so sizes should stay within 512
  // bytes; the contents remain zero, as the tree looks at sizes alone.
  void File(uint32_t parent, const char* name, uint32_t size) {
    Entry(parent, name, 0x20, size == 0 ? 0 : Allocate(), size);
  }
  // A folder entry that points at a cluster some other entry owns.
  void Link(uint32_t parent, const char* name, uint32_t cluster) { Entry(parent, name, 0x10, cluster, 0); }
  uint32_t RootCluster() const { return rootCluster_; }

  // The returned function keeps a pointer to this object, which must outlive every reader made
  // from it. A read past the end or over the budget fails before it is counted, so bytesRead
  // covers successful reads.
  PartitionReader Reader() {
    return [this](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
      if (!InBounds(image_.size(), offset, length)) return kErrorSectorNotFound;
      if (bytesRead + length > readBudget) return kErrorIoDevice;
      bytesRead += length;
      std::memcpy(buffer, image_.data() + offset, length);
      return kOk;
    };
  }
  uint64_t Bytes() const { return image_.size(); }

  uint64_t bytesRead = 0;
  uint64_t readBudget = 1ull << 30;

 private:
  // The FAT starts at byte 512, right after the one boot sector. For FAT16 the value is cut to its
  // low 16 bits, which keeps an end mark an end mark.
  void SetFat(uint32_t cluster, uint32_t value) {
    uint8_t* fat = image_.data() + 512;
    if (width_ == FsFat32) PutLe32(fat + cluster * 4, value);
    else PutLe16(fat + cluster * 2, uint16_t(value));
  }
  // Hands out clusters in rising order and marks each as the end of its chain, so no file or
  // folder is longer than one cluster. EXPECT is used because gtest's ASSERT macros need a
  // function that returns void.
  uint32_t Allocate() {
    EXPECT_LT(next_ - 2, clusters_) << "the volume is full";
    SetFat(next_, 0x0FFFFFFF);
    return next_++;
  }
  void Entry(uint32_t folder, const char* name, uint8_t attributes, uint32_t cluster, uint32_t size) {
    // On FAT32 the marker becomes the real cluster before used_ is looked up, so entries added by
    // marker and by cluster number share one count and don't overwrite each other.
    if (folder == kRoot && width_ == FsFat32) folder = rootCluster_;
    size_t& used = used_[folder];
    // 16 entries of 32 bytes fill a sector: 32 for the FAT16 root, 16 for a folder. A subfolder
    // has two of them taken by "." and "..".
    const size_t capacity = folder == kRoot ? rootSectors_ * 16 : 16;
    ASSERT_LT(used, capacity) << "folder full";
    // Cluster numbers start at 2. With the data at sector 4, cluster 5 is in sector 4 + 3 = 7.
    const size_t sector = folder == kRoot ? 1 + fatSectors_ : dataSector_ + (folder - 2);
    uint8_t* e = image_.data() + sector * 512 + used++ * 32;
    // Short names are padded with spaces to 11 bytes. The name is copied in as it stands, so it
    // should be in capitals, have no extension and be at most 8 characters long.
    std::memset(e, ' ', 11);
    std::memcpy(e, name, std::strlen(name));
    e[11] = attributes;
    PutLe16(e + 26, uint16_t(cluster));
    // The upper half of the cluster number has a place of its own that just FAT32 uses.
    if (width_ == FsFat32) PutLe16(e + 20, uint16_t(cluster >> 16));
    PutLe32(e + 28, size);
  }

  FsKind width_;
  uint32_t clusters_;
  uint32_t fatSectors_ = 0, rootSectors_ = 0, dataSector_ = 0;
  uint32_t rootCluster_ = 0;
  uint32_t next_ = 2;
  // Entries written so far per folder, which is also the index of the next free one; a folder not
  // seen before starts at 0.
  std::map<uint32_t, size_t> used_;
  std::vector<uint8_t> image_;
};

// The filter tree of a whole volume, listed through the readers as the CLI does.
struct ReaderTree {
  ReaderTree(const PartitionReader& read, uint64_t bytes)
      : reader(OpenVolumeReader(read, bytes)),
        source(CreateVolumeFolderEnumerator([this] { return reader.get(); }, u"\\\\.\\Volume")),
        root(newDriveRoot(0, u"\\\\.\\Volume", source.get())) {}
  std::unique_ptr<clVolumeReader> reader;
  std::unique_ptr<clFolderEnumerator> source;
  std::unique_ptr<DriveRootItem> root;
};

std::vector<std::string> DamagedNames(const FolderItem& folder) {
  std::vector<std::string> names;
  for (const DamagedEntry& d : folder.damaged) names.push_back(Show(d.name));
  return names;
}

// \A\B\C with a file at each level; one more folder entry (LOOP) points at
// a folder that already has one: the folder it stands in, one above it,
// the root, or one elsewhere. Loaded, it would be a folder inside itself
// without end; the tree leaves it out, says so, and every walk ends.
TEST(FolderTreeDamage, FolderLoopsAreLeftOutAndTheWalksEnd) {
  constexpr uint64_t kF1 = 10, kF2 = 20, kF3 = 40, kF4 = 80;
  // Where and Target are used as indexes into the arrays in and to further down; their order has
  // to match.
  enum Where { kAtRoot, kAtA, kAtB, kAtC };
  enum Target { kToZero, kToRootCluster, kToA, kToB };
  struct Case {
    const char* what;
    FsKind width;
    Where where;
    Target target;
    std::u16string damagedIn;   // filter path of the folder that loses an entry
    std::string damagedName;
    // Normally 20 + 40 + 80 = 140. In the last case B is the entry left out of \A\, which leaves
    // just F2 with 20.
    uint64_t bytesOfA;          // what \A\ holds once the damage is left out
  };
  const Case cases[] = {
      {"a folder naming itself", FsFat16, kAtA, kToA, u"\\A\\", "LOOP", kF2 + kF3 + kF4},
      {"a folder naming its parent", FsFat16, kAtB, kToA, u"\\A\\B\\", "LOOP", kF2 + kF3 + kF4},
      {"a folder naming an ancestor two levels up", FsFat16, kAtC, kToA, u"\\A\\B\\C\\", "LOOP", kF2 + kF3 + kF4},
      {"a folder naming the root by cluster 0", FsFat16, kAtC, kToZero, u"\\A\\B\\C\\", "LOOP", kF2 + kF3 + kF4},
      {"FAT32: the root by cluster 0", FsFat32, kAtB, kToZero, u"\\A\\B\\", "LOOP", kF2 + kF3 + kF4},
      {"FAT32: the root by its own cluster", FsFat32, kAtC, kToRootCluster, u"\\A\\B\\C\\", "LOOP",
       kF2 + kF3 + kF4},
      {"FAT32: a folder naming its parent", FsFat32, kAtB, kToA, u"\\A\\B\\", "LOOP", kF2 + kF3 + kF4},
      // The root is listed first, so LOOP takes B's place and B is the one left out.
      {"a folder named twice", FsFat16, kAtRoot, kToB, u"\\A\\", "B", kF2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyFat v(c.width, 64);
    const uint32_t a = v.Folder(TinyFat::kRoot, "A");
    v.File(TinyFat::kRoot, "F1", kF1);
    const uint32_t b = v.Folder(a, "B");
    v.File(a, "F2", kF2);
    const uint32_t cc = v.Folder(b, "C");
    v.File(b, "F3", kF3);
    v.File(cc, "F4", kF4);
    const uint32_t in[] = {TinyFat::kRoot, a, b, cc};
    // Cluster 0 means the root by convention. RootCluster is 0 on FAT16 and a real cluster on
    // FAT32, so kToRootCluster is used with FAT32 alone.
    const uint32_t to[] = {0, v.RootCluster(), a, b};
    v.Link(in[c.where], "LOOP", to[c.target]);
    // Far more than the volume: only a walk that never ends reaches it.
    v.readBudget = 64 * v.Bytes();

    for (int walk = 0; walk < 3; ++walk) {
      ReaderTree t(v.Reader(), v.Bytes());
      ASSERT_NE(t.root, nullptr);
      DriveRootItem& root = *t.root;
      if (walk == 0) {
        // The full 150 in every case. When a folder is named twice, its files are still counted
        // once, under LOOP in place of B.
        EXPECT_EQ(contentBytes(root), kF1 + kF2 + kF3 + kF4);
      } else if (walk == 1) {
        ASSERT_EQ(setState(*findOrCreate(root, u"\\A\\"), S::Excluded), kOk);
        EXPECT_EQ(root.excludedBytes, c.bytesOfA);
        EXPECT_EQ(Entries(exclusionList(root)), std::vector<std::string>{"\\A\\"});
      } else {
        ASSERT_EQ(setState(root, S::Excluded), kOk);
        ASSERT_EQ(setState(*findOrCreate(root, u"\\A\\"), S::Included), kOk);
        EXPECT_EQ(root.includedBytes, c.bytesOfA);
      }
      // A loop is an entry left out, not a folder that failed to read; the two are counted apart.
      EXPECT_EQ(root.unreadableFolders, 0u) << Show(root.damageText);
      EXPECT_EQ(root.damagedEntries, 1u);
      EXPECT_TRUE(hasDamage(root));
      FolderItem* holder = find(root, c.damagedIn);
      ASSERT_NE(holder, nullptr);
      EXPECT_EQ(DamagedNames(*holder), std::vector<std::string>{c.damagedName});
      EXPECT_EQ(holder->damaged.at(0).kind, DamageKind::FolderSeenBefore);
      EXPECT_NE(Show(root.damageText).find(c.damagedName), std::string::npos) << Show(root.damageText);
      // Asked for by name it is not made after all, nor counted twice.
      EXPECT_EQ(findOrCreate(root, c.damagedIn + std::u16string(c.damagedName.begin(), c.damagedName.end()) + u"\\"),
                nullptr);
      EXPECT_EQ(root.damagedEntries, 1u);
    }
  }
}

// The volume reader lists a folder by where it is, and nothing on the way
// there is read again: the bytes read for a chain of folders grow with its
// depth, not with the square of it.
TEST(FolderTreeDepth, FatChainReadsGrowLinearly) {
  struct Measure {
    uint64_t counted = 0, walked = 0, excluded = 0;
  };
  auto measure = [](uint32_t depth) {
    Measure m;
    // Each level takes two clusters, one for the file and one for the folder, and four are spare.
    TinyFat v(FsFat16, 2 * depth + 4);
    uint32_t folder = TinyFat::kRoot;
    for (uint32_t level = 0; level < depth; ++level) {
      v.File(folder, "F", 1);
      folder = v.Folder(folder, "D");
    }
    {
      ReaderTree t(v.Reader(), v.Bytes());
      // Set to zero after the volume has been opened, so just the reads of the walk are measured.
      v.bytesRead = 0;
      EXPECT_EQ(contentBytes(*t.root), depth);
      m.counted = v.bytesRead;
      EXPECT_FALSE(hasDamage(*t.root)) << Show(t.root->damageText);
    }
    {
      ReaderTree t(v.Reader(), v.Bytes());
      FolderItem* top = findOrCreate(*t.root, u"\\D\\");
      EXPECT_NE(top, nullptr);
      // The EXPECT above doesn't leave the lambda, and the lines below would follow a null
      // pointer.
      if (top == nullptr) return m;
      v.bytesRead = 0;
      // The subtree load of setState, then the excluded sum.
      EXPECT_EQ(setState(*top, S::Excluded), kOk);
      m.walked = v.bytesRead;
      EXPECT_EQ(t.root->excludedBytes, depth - 1);
    }
    return m;
  };
  const Measure shallow = measure(150), deep = measure(300);
  // One cluster per folder, and the root region once.
  EXPECT_LE(shallow.counted, (150 + 2) * 512u);
  // Twice the depth may cost twice the bytes at most. If each folder were reached by reading all
  // those above it again, the cost would be nearly four times as high.
  EXPECT_LE(deep.counted, 2 * shallow.counted);
  EXPECT_LE(deep.walked, 2 * shallow.walked);
  // Zero bytes for both depths would pass the comparison above without showing anything.
  EXPECT_GT(shallow.walked, 0u);
}

// Locations stand for paths: a source that lists by location is never
// asked by path, and an entry it calls damaged stays out of the tree,
// named in its folder, once however often it is asked for.
class LocationVolume : public clFolderEnumerator {
 public:
  // Fails as well as logging the call, so a tree that fell back on paths would show it both in the
  // log and in its sums.
  ErrorCode List(const std::u16string& accessPath, const FolderEntryVisitor&) override {
    pathLists.push_back(accessPath);
    return kErrorPathNotFound;
  }
  ErrorCode Find(const std::u16string& accessPath, FolderEntryData*) override {
    finds.push_back(accessPath);
    return kErrorNoDevice;
  }
  bool ListsByLocation() override { return true; }
  ErrorCode ListAt(uint64_t location, const FolderEntryVisitor& visit) override {
    // Counted before the lookup, so attempts on a location that is not there are counted too.
    ++listsAt[location];
    auto it = folders.find(location);
    // A location without an entry in folders plays the part of a folder that can't be read; adding
    // the entry later repairs it.
    if (it == folders.end()) return kErrorInvalidData;
    for (const FolderEntryData& e : it->second)
      if (ErrorCode error = visit(e); error != kOk) return error;
    return kOk;
  }
  uint64_t RootLocation() override { return 5; }

  static FolderEntryData Folder(const std::u16string& name, uint64_t location) {
    FolderEntryData d;
    d.name = name;
    d.attributes = kFileAttributeDirectory;
    d.location = location;
    return d;
  }
  // An error other than kOk marks this one entry as damaged, while the listing that delivers it
  // still succeeds.
  static FolderEntryData File(const std::u16string& name, uint64_t size, ErrorCode error = kOk) {
    FolderEntryData d;
    d.name = name;
    d.attributes = 0x20;
    d.size = size;
    d.error = error;
    return d;
  }

  std::map<uint64_t, std::vector<FolderEntryData>> folders;
  std::map<uint64_t, int> listsAt;
  std::vector<std::u16string> pathLists, finds;
};

// Tells two kinds of damage apart: an entry that arrives with an error is left out and named in
// its folder, while a folder that can't be listed stays in the tree with a loadError and is tried
// again later.
TEST(FolderTreeDamage, UnreadableEntriesAreNamedAndTheRestIsListed) {
  LocationVolume v;
  v.folders[5] = {LocationVolume::Folder(u"Docs", 40), LocationVolume::File(u"top.txt", 3)};
  v.folders[40] = {LocationVolume::File(u"a.txt", 100), LocationVolume::File(u"broken.txt", 0, kErrorInvalidData),
                   LocationVolume::File(u"b.txt", 200), LocationVolume::Folder(u"Lost", 99)};
  auto root = newDriveRoot(u'C', u"", &v);
  // 3 + 100 + 200 = 303; the damaged entry and the folder that can't be read add nothing.
  EXPECT_EQ(contentBytes(*root), 303u);
  FolderItem* docs = find(*root, u"C:\\Docs\\");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->childrenLoaded);
  EXPECT_EQ(find(*root, u"C:\\Docs\\broken.txt"), nullptr);
  ASSERT_EQ(DamagedNames(*docs), std::vector<std::string>{"broken.txt"});
  EXPECT_EQ(docs->damaged[0].error, kErrorInvalidData);
  EXPECT_EQ(root->damagedEntries, 1u);
  // Lost names a place that cannot be listed: a folder not read, counted once per folder.
  FolderItem* lost = find(*root, u"C:\\Docs\\Lost\\");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->loadError, kErrorInvalidData);
  EXPECT_EQ(root->unreadableFolders, 1u);
  // Summing again tries Lost a second time. The failure must not be counted as another unreadable
  // folder.
  EXPECT_EQ(contentBytes(*root), 303u);
  EXPECT_EQ(root->unreadableFolders, 1u);
  // The first damage met, in words.
  const std::string text = Show(root->damageText);
  // rfind with position 0 can match at the very start alone, so this checks how the text begins.
  // Its end is checked next, where the error number stands in brackets.
  EXPECT_EQ(text.rfind("C:\\Docs\\broken.txt cannot be read: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "(13)") << text;
  EXPECT_EQ(findOrCreate(*root, u"C:\\Docs\\broken.txt"), nullptr);
  EXPECT_EQ(root->damagedEntries, 1u);
  EXPECT_TRUE(v.finds.empty());
  EXPECT_TRUE(v.pathLists.empty());
  // Folders that were read are not listed again, although the sum was taken twice.
  EXPECT_EQ(v.listsAt[5], 1);
  EXPECT_EQ(v.listsAt[40], 1);
  // Every entry that can be chosen out: the damaged one stays, so the
  // folder is only partly out and the list names the entries themselves.
  for (const char16_t* path : {u"C:\\Docs\\a.txt", u"C:\\Docs\\b.txt", u"C:\\Docs\\Lost\\"})
    ASSERT_EQ(setState(*find(*root, path), S::Excluded), kOk);
  // All that can be chosen is out, yet Docs must not become Excluded: its single list entry would
  // then cover broken.txt, which the user was never shown as a choice.
  EXPECT_EQ(Name(docs->state), std::string("Partial"));
  EXPECT_EQ(Entries(exclusionList(*root)),
            (std::vector<std::string>{"C:\\Docs\\Lost\\", "C:\\Docs\\a.txt", "C:\\Docs\\b.txt"}));
  // 100 + 200; Lost is out as well but has no known contents.
  EXPECT_EQ(root->excludedBytes, 300u);
  for (const char16_t* path : {u"C:\\Docs\\a.txt", u"C:\\Docs\\b.txt", u"C:\\Docs\\Lost\\"})
    ASSERT_EQ(setState(*find(*root, path), S::Included), kOk);
  EXPECT_EQ(Name(root->state), std::string("Included"));
  // Once Lost can be read, the folder counts as read.
  v.folders[99] = {LocationVolume::File(u"found.txt", 7)};
  // The unloaded folder is tried again and adds its 7 bytes, 303 + 7 = 310. Success also clears
  // its loadError and takes it off the count of unreadable folders.
  EXPECT_EQ(contentBytes(*root), 310u);
  EXPECT_EQ(root->unreadableFolders, 0u);
  EXPECT_EQ(lost->loadError, kOk);
}

#ifndef _WIN32
// --- The same over NTFS volumes that mkntfs and ntfs-3g made ------------------------

namespace fs = std::filesystem;

// An image file read as a partition, counting the bytes and failing past a budget.
struct CountingImage {
  explicit CountingImage(std::vector<uint8_t> data) : bytes(std::move(data)) {}
  // The function returned points back at this object, so the image must stay in place while a
  // reader is using it.
  PartitionReader Reader() {
    return [this](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
      if (!InBounds(bytes.size(), offset, length)) return kErrorSectorNotFound;
      if (bytesRead + length > readBudget) return kErrorIoDevice;
      bytesRead += length;
      std::memcpy(buffer, bytes.data() + offset, length);
      return kOk;
    };
  }
  std::vector<uint8_t> bytes;
  uint64_t bytesRead = 0;
  uint64_t readBudget = 1ull << 40;
};

// A fresh 16 MiB volume, filled by fill() through an ntfs-3g mount.
template <typename Fill>
std::vector<uint8_t> NtfsVolume(const Fill& fill) {
  d2test::RequireTools({"truncate", "mkntfs", "ntfs-3g", "umount"}, "ntfs-3g, coreutils");
  d2test::TempFolder temp;
  const fs::path image = temp.path() / "volume.img";
  std::string log;
  EXPECT_EQ(d2test::Shell("truncate -s 16M " + d2test::Quote(image) + " && mkntfs -F -Q -q -c 4096 " +
                              d2test::Quote(image),
                          &log),
            0)
      << log;
  {
    // In a scope of its own, so the mount is gone before the image is read below.
    d2test::Ntfs3gMount mount(image, temp.path() / "mnt");
    EXPECT_TRUE(mount.mounted()) << mount.log();
    if (!mount.mounted()) return {};
    fill(temp.path() / "mnt");
    // Unmounted explicitly and checked: until then ntfs-3g may not have written everything to the
    // image.
    EXPECT_TRUE(mount.Unmount()) << mount.log();
  }
  return d2test::ReadFileBytes(image);
}

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// the caller goes on.
void WriteBytes(const fs::path& path, size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'n'); }

uint64_t Inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;  // ntfs-3g's inode numbers are the file record numbers
}

// Index entries that name the folder they stand in, one above it, and the
// root: the tree leaves each out and counts what is really there.
TEST(FolderTreeDamage, NtfsIndexNamingItselfOrAnAncestor) {
  // Filled in while the volume is mounted and used after it is unmounted, to find the same folders
  // in the raw image.
  uint64_t a = 0, b = 0, c = 0;
  std::vector<uint8_t> bytes = NtfsVolume([&](const fs::path& mnt) {
    fs::create_directories(mnt / "A" / "B" / "C");
    WriteBytes(mnt / "A" / "f1", 100);
    // self, up and top start as ordinary files. Their index entries are pointed at folders
    // afterwards, and their single bytes then no longer count.
    WriteBytes(mnt / "A" / "B" / "self", 1);
    WriteBytes(mnt / "A" / "B" / "C" / "f2", 300);
    WriteBytes(mnt / "A" / "B" / "C" / "up", 1);
    WriteBytes(mnt / "A" / "B" / "C" / "top", 1);
    a = Inode(mnt / "A");
    b = Inode(mnt / "A" / "B");
    c = Inode(mnt / "A" / "B" / "C");
  });
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(d2test::RepointNtfsIndexEntry(bytes, b, u"self", d2test::NtfsReferenceOf(bytes, b)));
  ASSERT_TRUE(d2test::RepointNtfsIndexEntry(bytes, c, u"up", d2test::NtfsReferenceOf(bytes, a)));
  // Record 5 is the root folder on every NTFS volume.
  ASSERT_TRUE(d2test::RepointNtfsIndexEntry(bytes, c, u"top", d2test::NtfsReferenceOf(bytes, 5)));
  CountingImage image(std::move(bytes));
  // 256 MiB is 16 times the size of the image: ample for a walk that ends, and a stop for one that
  // does not.
  image.readBudget = 256ull << 20;
  ReaderTree t(image.Reader(), image.bytes.size());
  ASSERT_NE(t.reader, nullptr);
  // f1 with 100 and f2 with 300; the three changed entries add nothing.
  EXPECT_EQ(contentBytes(*t.root), 400u);
  EXPECT_EQ(t.root->unreadableFolders, 0u) << Show(t.root->damageText);
  EXPECT_EQ(t.root->damagedEntries, 3u);
  FolderItem* folderB = find(*t.root, u"\\A\\B\\");
  FolderItem* folderC = find(*t.root, u"\\A\\B\\C\\");
  ASSERT_TRUE(folderB != nullptr && folderC != nullptr);
  EXPECT_EQ(DamagedNames(*folderB), std::vector<std::string>{"self"});
  // Sorted, so the check does not depend on the order in which the entries were met.
  std::vector<std::string> inC = DamagedNames(*folderC);
  std::sort(inC.begin(), inC.end());
  EXPECT_EQ(inC, (std::vector<std::string>{"top", "up"}));
  ASSERT_EQ(setState(*folderB, S::Excluded), kOk);
  EXPECT_EQ(t.root->excludedBytes, 300u);
}

// A chain of nested folders, a file at each level: reading it through the
// tree costs the same per level however deep the level is.
TEST(FolderTreeDepth, NtfsChainReadsGrowLinearly) {
  auto measure = [](int depth) {
    std::vector<uint8_t> bytes = NtfsVolume([&](const fs::path& mnt) {
      fs::path folder = mnt;
      for (int level = 0; level < depth; ++level) {
        // Three bytes at each level, so a depth of 60 has to sum to 180.
        WriteBytes(folder / "f", 3);
        folder /= "d";
        fs::create_directory(folder);
      }
    });
    CountingImage image(std::move(bytes));
    ReaderTree t(image.Reader(), image.bytes.size());
    EXPECT_NE(t.reader, nullptr);
    // Written as uint64_t so that both returns of the lambda have the same type, which its deduced
    // return type requires.
    if (t.reader == nullptr) return uint64_t(0);
    image.bytesRead = 0;
    EXPECT_EQ(contentBytes(*t.root), 3u * depth);
    EXPECT_FALSE(hasDamage(*t.root)) << Show(t.root->damageText);
    return image.bytesRead;
  };
  const uint64_t shallow = measure(60), deep = measure(120);
  // A volume that could not be opened measures 0, and 0 would satisfy the comparison below.
  EXPECT_GT(shallow, 0u);
  EXPECT_LE(deep, 2 * shallow);
}
#endif  // _WIN32

#ifdef _WIN32
// FindFirstFileW on a real folder, reached the way a letterless volume is.
TEST(FolderTreeSources, MountedFolderThroughFindFirstFile) {
  d2test::TempFolder temp;
  std::filesystem::create_directories(temp.path() / "Docs" / "Deep");
  std::ofstream(temp.path() / "Docs" / "notes.txt", std::ios::binary) << std::string(1234, 'x');
  std::ofstream(temp.path() / "top.bin", std::ios::binary) << std::string(7, 'y');
  auto source = CreateMountedFolderEnumerator();
  ASSERT_TRUE(source);
  const std::wstring wide = std::filesystem::absolute(temp.path()).wstring();
  const std::u16string accessRoot = u"\\\\?\\" + std::u16string(wide.begin(), wide.end());
  auto root = newDriveRoot(0, accessRoot, source.get());
  ASSERT_EQ(loadChildren(*root), kOk);
  FolderItem* notes = findOrCreate(*root, u"\\Docs\\notes.txt");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->size, 1234u);
  ASSERT_NE(find(*root, u"\\Docs\\Deep\\"), nullptr);
  // 1234 + 7 = 1241, which also shows that Deep, being empty, adds nothing.
  EXPECT_EQ(contentBytes(*root), 1241u);
  EXPECT_EQ(findOrCreate(*root, u"\\Docs\\missing.txt"), nullptr);
  ASSERT_EQ(setState(*find(*root, u"\\Docs\\"), S::Excluded), kOk);
  EXPECT_EQ(root->excludedBytes, 1234u);
  // "." and ".." come back from FindFirstFileW but never reach the tree.
  int children = 0;
  for (FolderItem* c = root->firstChild; c; c = c->next) ++children;
  // Docs and top.bin.
  EXPECT_EQ(children, 2);
}
#endif

}  // namespace
}  // namespace d2
