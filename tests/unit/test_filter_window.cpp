// The filter window over the headless platform and an in-memory volume:
// folders load when their node opens, a click on a check box changes the
// filter tree and the nodes follow it, the readouts, Cancel restoring the
// selection the window opened with (also during a count), OK keeping the
// new one, and drives that arrive while the window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "text/Utf8util.h"
#include "ui/Formfilterutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Tclcustombutton.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Foldertreeutil.h"
#include "windows/Fundriveutil.h"
#include "tests/unit/Memoryvolume.h"
#include "tests/unit/Testsupport.h"

namespace d2 {
namespace {

// Exclusions() returns text made here and tests compare it, so names in the volume should stay
// ASCII. Two names that differ just in characters above 127 could otherwise pass as equal.
std::string Show(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

constexpr uint64_t kGiB = 1073741824;
// Added once to the selected size, however many drives there are. The readouts and the equal-size
// case below depend on it.
constexpr uint64_t kEightMiBBytes = 8388608;

// Gives each test a headless platform, one C: drive backed by an in-memory volume and a window
// that is built but not yet shown. A test sets its steps with User() and then calls ShowFor, which
// runs them while the window is open and returns true for OK and false for Cancel.
class FilterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"IMG_BANNER", "IMG_SIGN_OK", "IMG_SIGN_WARNING", "IMG_FORMRESIZE"})
      platform->pictures[name] = {53, 53};
    for (int i = 1; i <= 8; ++i) platform->pictures["IMG_WAIT_" + std::to_string(i)] = {120, 31};
    settingsPath = (folder.path() / "Config.ini").string();
    // The tests compare captions and number formats as English text, so the language loaded here
    // has to stay the one those expectations are written in.
    ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, settingsPath, 2057));
    main.SetBorderStyle(TBorderStyle::None);
    main.SetBounds({100, 50, 800, 600});
    Application().SetMainForm(&main);
    // The default exclusions are shared by the process. Resetting them makes sure pagefile.sys is
    // left out of the root listing whatever ran before.
    ResetDefaultExclusions();

    // Entries are added out of order and with mixed case so that the sorting checks mean
    // something. Ann holds 5000 bytes directly and 700 more in docs, which the cancelled count
    // relies on.
    volume.Folder(u"Users\\Ann\\docs");
    volume.File(u"Users\\Ann\\docs\\b.txt", 700);
    volume.File(u"Users\\Ann\\a.txt", 5000);
    volume.Folder(u"Users\\Bob");
    volume.File(u"Users\\Bob\\c.txt", 300);
    volume.Folder(u"Temp");
    volume.File(u"Temp\\t.tmp", 40);
    volume.File(u"zeta.txt", 10);
    volume.File(u"pagefile.sys", 4096);
    volume.File(u"Alpha.txt", 20);
    volume.Folder(u"apps");

    // The drive list outlives a single test. Emptying it first makes C: the first root the window
    // shows.
    SourceDrives().clear();
    drive = AddDrive('C', FsNtfs, 10 * kGiB, &volume);
    // 20 GiB in sectors of 512 bytes is 41,943,040 sectors, enough for the 10 GiB drive, so the
    // window opens with the OK sign.
    target.diskNumber = 1;
    target.sectorSize = 512;
    target.sectorCount = 20 * kGiB / 512;
    source.diskNumber = 0;
    source.sectorSize = 512;
    source.sectorCount = 40 * kGiB / 512;
    source.model = "Source Model";

    ASSERT_TRUE(BuildFilterWindow());
    filter = FilterWindow();
    ASSERT_NE(filter, nullptr);
  }
  // Runs after the test body even if SetUp stopped early. The window goes first because its tree
  // nodes hold raw pointers to the drives' folder items. The main form is a member of this
  // fixture, so the application has to let go of it before it is destroyed.
  void TearDown() override {
    FreeFilterWindow();
    SourceDrives().clear();
    Application().SetMainForm(nullptr);
    FreeLanguageList();
  }

  // A drive whose copy size is its length (no volume to count), with a
  // filter tree over the volume given.
  clFunDrive* AddDrive(char letter, FsKind kind, uint64_t length, clFolderEnumerator* source) {
    // The second argument grows with the number of drives so that they do not share a value: the
    // first drive of 10 GiB passes 10 GiB, and a second one of 1 GiB passes 2 GiB.
    clFunDrive* added = SourceDrives().add(nullptr, length * (SourceDrives().drives().size() + 1), length);
    if (added == nullptr) return nullptr;
    added->driveLetter = letter;
    added->fileSystem = kind;
    added->fileLevelAllowed = false;
    added->folderRoot = newDriveRoot(char16_t(letter), u"", source);
    // The root needs its way back to the drive, and the test sets it by hand because newDriveRoot
    // is not given the drive.
    added->folderRoot->drive = added;
    added->folderRoot->displayText = std::u16string(1, char16_t(letter)) + u": Local Disk";
    return added;
  }

  // Stores the steps for the next ShowFor and replaces earlier ones. The step is copied since it
  // runs later. A step should end by clicking OK or Cancel or by asking the form to close, and
  // shown counts how often a window opened.
  void User(std::function<void(TForm&)> step) {
    platform->modalUser = [this, step](TForm& form) {
      ++shown;
      form.Activated();
      step(form);
    };
  }

  // Looks at direct children and needs the exact text, so a node whose text carries a running byte
  // count is not found by its plain name. The pointer is borrowed and dies when the parent node is
  // collapsed.
  static TTreeNode* Child(TTreeNode& node, const std::u16string& text) {
    for (const auto& child : node.Children())
      if (child->Text() == text) return child.get();
    return nullptr;
  }

  static std::vector<std::u16string> Texts(const TTreeNode& node) {
    std::vector<std::u16string> texts;
    for (const auto& child : node.Children()) texts.push_back(child->Text());
    return texts;
  }

  // Gives null past the last root, so a test can assert on it before going on.
  TTreeNode* RootNode(size_t index = 0) {
    const auto& roots = filter->Tree()->Roots();
    return index < roots.size() ? roots[index].get() : nullptr;
  }

  // Opens C: and C:\Users in the view, as the user would.
  TTreeNode* OpenUsers() {
    // The root has to open first, because the node for Users does not exist until then. A null
    // result means that one of the steps failed.
    TTreeNode* root = RootNode();
    if (root == nullptr || !filter->Tree()->UserExpanding(*root)) return nullptr;
    TTreeNode* users = Child(*root, u"Users");
    if (users == nullptr || !filter->Tree()->UserExpanding(*users)) return nullptr;
    return users;
  }

  // Reads the folder items rather than the tree nodes, so a test sees whether a click really
  // changed the selection and not just the check boxes.
  std::vector<std::string> Exclusions() const {
    std::vector<std::string> out;
    const PathList list = exclusionList(*drive->folderRoot);
    for (size_t i = 0; i < list.Count(); ++i) out.push_back(Show(std::u16string(list.At(i))));
    return out;
  }

  // Finds the running timer that belongs to the window's wait animation. Zero means that none is
  // running, which tests use to check that a wait has ended.
  uintptr_t WaitTimerId() const {
    for (const auto& [id, timer] : platform->timers)
      if (timer.first == filter->WaitTimer()) return id;
    return 0;
  }

  // Members are built in this order and destroyed in reverse, so the platform is there before the
  // main form and outlasts it.
  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  std::string settingsPath;
  TForm main;
  MemoryVolume volume{u"\\\\?\\C:"};
  // Borrowed from SourceDrives() and no longer valid once that list is cleared.
  clFunDrive* drive = nullptr;
  clFunDisk source;
  clFunDisk target;
  clFormFilter* filter = nullptr;
  int shown = 0;
};

TEST(FilterWindowRules, SiblingOrderAndCountingText) {
  // Makes a lone item without parent or children, since the comparison is tested on name and kind
  // alone.
  auto item = [](std::u16string name, bool isFolder) {
    auto made = std::make_unique<FolderItem>();
    made->name = std::move(name);
    made->isFolder = isFolder;
    return made;
  };
  const auto folderB = item(u"beta", true);
  const auto fileA = item(u"alpha", false);
  const auto folderFullWidth = item(u"\uFF21pps", true);  // full-width A
  const auto folderA = item(u"Apps", true);
  const auto folderLower = item(u"apps", true);
  EXPECT_LT(CompareFolderItems(*folderB, *fileA), 0) << "folders before files";
  EXPECT_GT(CompareFolderItems(*fileA, *folderB), 0);
  // The full-width A has a code unit far above that of b, so a plain comparison would put this
  // name after beta.
  EXPECT_LT(CompareFolderItems(*folderFullWidth, *folderB), 0) << "full-width A sorts as A";
  EXPECT_EQ(CompareFolderItems(*folderA, *folderLower), 0) << "case is ignored";
  // The same folding makes the two names equal at first, but the order must tell them apart. Names
  // that differ just in ASCII case, as in the check before, do compare as equal.
  EXPECT_NE(CompareFolderItems(*folderFullWidth, *folderA), 0) << "ties break on the code units";

  // A count of zero leaves the name alone, without brackets. Larger counts get a comma after every
  // three digits from the right.
  EXPECT_EQ(CountingText(u"Users", 0), u"Users");
  EXPECT_EQ(CountingText(u"Users", 1234567), u"Users (1,234,567 Bytes)");
  EXPECT_EQ(CountingText(u"Users", 999), u"Users (999 Bytes)");
}

TEST(FilterWindowRules, AClickExcludesIncludedAndPartialItemsAndIncludesExcludedOnes) {
  using S = SelectionState;
  // before is the state of the item, shown the state the check box reports after the click. If
  // both say the same there is nothing to do.
  struct Case {
    S before;
    TCheckState shown;
    bool changes;
    S wanted;
  };
  // A partly included item becomes excluded whether the box reports checked or unchecked, so the
  // click leads to one known state.
  const Case cases[] = {
      {S::Excluded, TCheckState::Checked, true, S::Included},
      {S::Included, TCheckState::Unchecked, true, S::Excluded},
      {S::Partial, TCheckState::Checked, true, S::Excluded},
      {S::Partial, TCheckState::Unchecked, true, S::Excluded},
      {S::Included, TCheckState::Partial, true, S::Excluded},
      {S::Partial, TCheckState::Partial, false, S::Partial},
      {S::Included, TCheckState::Checked, false, S::Included},
      {S::Excluded, TCheckState::Unchecked, false, S::Excluded},
  };
  for (const Case& c : cases) {
    // Both states go into one number, the item's in the tens and the box's in the units, so that a
    // failure points to its row.
    SCOPED_TRACE(int(c.before) * 10 + int(c.shown));
    S wanted = c.before;
    EXPECT_EQ(ClickedState(c.before, c.shown, &wanted), c.changes);
    // The wanted state is compared just for rows that report a change. For the others the return
    // value is what counts.
    if (c.changes) {
      EXPECT_EQ(wanted, c.wanted);
    }
  }
}

// The icon a node shows, from the item's own path first, then the
// fallbacks: a root the first fixed drive other than the system drive (else
// the system drive), a folder the Windows folder, a file none.
TEST(FilterWindowRules, NodeIconsComeFromThePathThenTheFallbacks) {
  enum class Kind { LetterRoot, VolumeRoot, Folder, File };
  // icons maps a path to the index the platform answers with, and a path not in it has no icon.
  // asked lists the exact queries in order, so an extra query fails the row even if the index is
  // right.
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::u16string> fixed;
    std::map<std::u16string, int> icons;
    int index;
    std::vector<std::u16string> asked;
  };
  const std::u16string folderPath = u"\\\\?\\D:\\Data";
  const std::u16string filePath = u"\\\\?\\D:\\Data\\notes.txt";
  // C: is the system drive here because the Windows folder lies on it, so E: is the first fallback
  // for a root. If E: has no icon the search ends with -1 and C: is not tried.
  const std::vector<std::u16string> fixedCEF = {u"C:\\", u"E:\\", u"F:\\"};
  const Case cases[] = {
      {"root with its own icon", Kind::LetterRoot, fixedCEF, {{u"D:\\", 5}, {u"E:\\", 7}}, 5, {u"D:\\"}},
      {"root takes the first fixed drive not the system's", Kind::LetterRoot, fixedCEF,
       {{u"C:\\", 3}, {u"E:\\", 7}, {u"F:\\", 8}}, 7, {u"D:\\", u"E:\\"}},
      {"root takes the system drive when no other is fixed", Kind::LetterRoot, {u"C:\\"}, {{u"C:\\", 3}}, 3,
       {u"D:\\", u"C:\\"}},
      {"root takes the system drive when none is fixed", Kind::LetterRoot, {}, {{u"C:\\", 3}}, 3,
       {u"D:\\", u"C:\\"}},
      {"root whose fallback has no icon either", Kind::LetterRoot, fixedCEF, {{u"C:\\", 3}}, -1,
       {u"D:\\", u"E:\\"}},
      {"root without a letter asks its volume path", Kind::VolumeRoot, fixedCEF,
       {{u"\\\\?\\Volume{1}\\", 9}}, 9, {u"\\\\?\\Volume{1}\\"}},
      {"root without a letter and no icon", Kind::VolumeRoot, fixedCEF, {{u"E:\\", 7}}, 7,
       {u"\\\\?\\Volume{1}\\", u"E:\\"}},
      {"folder with its own icon", Kind::Folder, fixedCEF, {{folderPath, 4}, {u"c:\\Windows", 2}}, 4, {folderPath}},
      {"folder takes the Windows folder's", Kind::Folder, fixedCEF, {{u"c:\\Windows", 2}}, 2,
       {folderPath, u"c:\\Windows"}},
      {"file with its own icon", Kind::File, fixedCEF, {{filePath, 11}}, 11, {filePath}},
      {"file without one has none", Kind::File, fixedCEF, {{u"c:\\Windows", 2}, {u"E:\\", 7}}, -1, {filePath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each row, so that iconQueries starts empty and holds just what this row
    // asked.
    d2test::ScopedHeadlessPlatform platform;
    platform->windowsFolder = u"c:\\Windows";  // the letter compares without case
    platform->fixedDrives = c.fixed;
    platform->icons = c.icons;
    const bool volume = c.kind == Kind::VolumeRoot;
    std::unique_ptr<DriveRootItem> root = newDriveRoot(volume ? 0 : u'D', volume ? u"\\\\?\\Volume{1}" : u"", nullptr);
    ASSERT_NE(root, nullptr);
    auto* data = new FolderItem;
    data->name = u"Data";
    data->isFolder = true;
    // The links both ways matter: the item stores its bare name, and the full path
    // \\?\D:\Data\notes.txt has to be put together by following the parents up to the root.
    data->parent = root.get();
    root->firstChild = data;
    auto* notes = new FolderItem;
    // isFolder is left at its default here, which makes this the file of the three items.
    notes->name = u"notes.txt";
    notes->parent = data;
    data->firstChild = notes;
    const FolderItem& item = c.kind == Kind::Folder ? *data : c.kind == Kind::File ? *notes : *root;
    EXPECT_EQ(FolderItemIcon(item, *platform), c.index);
    EXPECT_EQ(platform->iconQueries, c.asked);
  }
}

TEST_F(FilterWindowTest, NodesAskForTheirIconOnceWhenFirstDrawn) {
  platform->icons = {{u"C:\\", 1}, {u"\\\\?\\C:\\Users", 2}, {u"\\\\?\\C:\\zeta.txt", 3}};
  platform->windowsFolder = u"C:\\Windows";
  EXPECT_TRUE(filter->Tree()->SystemImages());
  User([&](TForm& form) {
    TTreeNode* root = RootNode();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(filter->Tree()->UserExpanding(*root));
    // Opening a folder creates its nodes but must not fetch icons for them, which keeps large
    // folders quick to open.
    for (const auto& child : root->Children()) EXPECT_FALSE(child->ImageResolved());
    EXPECT_FALSE(root->ImageResolved());
    EXPECT_TRUE(platform->iconQueries.empty()) << "no icon is fetched before a node is drawn";

    EXPECT_EQ(filter->Tree()->NodeImage(*root), 1);
    EXPECT_EQ(filter->Tree()->NodeImage(*root), 1);
    TTreeNode* users = Child(*root, u"Users");
    TTreeNode* zeta = Child(*root, u"zeta.txt");
    TTreeNode* temp = Child(*root, u"Temp");
    ASSERT_TRUE(users != nullptr && zeta != nullptr && temp != nullptr);
    EXPECT_EQ(filter->Tree()->NodeImage(*users), 2);
    EXPECT_EQ(filter->Tree()->NodeImage(*zeta), 3);
    EXPECT_EQ(filter->Tree()->NodeImage(*users), 2);
    EXPECT_EQ(platform->iconQueries,
              (std::vector<std::u16string>{u"C:\\", u"\\\\?\\C:\\Users", u"\\\\?\\C:\\zeta.txt"}));
    EXPECT_FALSE(temp->ImageResolved()) << "a node not drawn is not asked";
    // A folder without an icon of its own shows the Windows folder's; the
    // answer is kept, not asked again.
    platform->icons[u"C:\\Windows"] = 6;
    EXPECT_EQ(filter->Tree()->NodeImage(*temp), 6);
    platform->icons.erase(u"C:\\Windows");
    EXPECT_EQ(filter->Tree()->NodeImage(*temp), 6);
    // Three queries came from the root, Users and zeta.txt. Temp added two, its own path and then
    // the Windows folder. Asking again after the icon was removed added none and still gave 6.
    EXPECT_EQ(platform->iconQueries.size(), 5u);
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));
}

TEST_F(FilterWindowTest, OpeningShowsOneRootPerDriveAndExpandingLoadsTheFolder) {
  MemoryVolume other{u"\\\\?\\E:"};
  // A file system of unknown kind gets a root node but no expand button, although a volume stands
  // behind it.
  clFunDrive* foreign = AddDrive('E', FsUnknown, kGiB, &other);
  ASSERT_NE(foreign, nullptr);
  User([&](TForm& form) {
    EXPECT_TRUE(filter->Showing());
    ASSERT_EQ(filter->Tree()->Roots().size(), 2u);
    TTreeNode* root = RootNode(0);
    EXPECT_EQ(root->Text(), u"C: Local Disk");
    EXPECT_TRUE(root->HasChildren());
    EXPECT_EQ(root->State(), TCheckState::Checked);
    EXPECT_FALSE(RootNode(1)->HasChildren()) << "no folder tree for a file system the program cannot read";
    EXPECT_TRUE(volume.lists.empty()) << "nothing is listed before a folder opens";

    ASSERT_TRUE(filter->Tree()->UserExpanding(*root));
    // lists counts the listings made of each path. Reading with [] adds a missing key, which is
    // why the check that Users was not listed uses count() instead.
    EXPECT_EQ(volume.lists[u"\\\\?\\C:"], 1);
    // Folders first, names without case; the page file is never offered.
    EXPECT_EQ(Texts(*root), (std::vector<std::u16string>{u"apps", u"Temp", u"Users", u"Alpha.txt", u"zeta.txt"}));
    TTreeNode* users = Child(*root, u"Users");
    ASSERT_NE(users, nullptr);
    EXPECT_TRUE(users->HasChildren()) << "a folder not yet listed shows an expand button";
    EXPECT_EQ(volume.lists.count(u"\\\\?\\C:\\Users"), 0u);
    EXPECT_FALSE(Child(*root, u"zeta.txt")->HasChildren());

    // An empty folder loses its button and stays closed.
    TTreeNode* apps = Child(*root, u"apps");
    // The folder shows a button until it has been listed. Opening it finds nothing, so the call
    // reports false and the button goes.
    EXPECT_FALSE(filter->Tree()->UserExpanding(*apps));
    EXPECT_FALSE(apps->HasChildren());
    // A file does not open.
    EXPECT_FALSE(filter->Tree()->UserExpanding(*Child(*root, u"zeta.txt")));

    ASSERT_TRUE(filter->Tree()->UserExpanding(*users));
    EXPECT_EQ(Texts(*users), (std::vector<std::u16string>{u"Ann", u"Bob"}));
    // Opened a second time, nothing is listed again and no node doubles.
    ASSERT_TRUE(filter->Tree()->UserExpanding(*root));
    EXPECT_EQ(volume.lists[u"\\\\?\\C:"], 1);
    EXPECT_EQ(root->Children().size(), 5u);
    // The wait picture and the locked tree belong to the loading. Both must be back to normal
    // before the user can go on.
    EXPECT_FALSE(filter->WaitImage()->Visible());
    EXPECT_TRUE(filter->Tree()->Enabled());
    d2test::ClickButton(form, *filter->OkButton());
  });
  // The steps above run inside this call. What follows checks the state after closing.
  EXPECT_TRUE(filter->ShowFor(source, &target));
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(filter->Showing());
  EXPECT_TRUE(filter->Tree()->Roots().empty());
  // The nodes are gone once the window closes, so the items must not keep pointing to them.
  EXPECT_EQ(drive->folderRoot->treeNode, nullptr);
  EXPECT_EQ(drive->folderRoot->events, nullptr) << "the window stops listening when it closes";
}

TEST_F(FilterWindowTest, CollapsingFreesTheChildNodesAndOpeningAgainMakesThemFromTheItems) {
  User([&](TForm& form) {
    TTreeNode* users = OpenUsers();
    ASSERT_NE(users, nullptr);
    // Changing one folder first gives a mix of checked, unchecked and partial states, so that the
    // later comparison can show they are really restored.
    filter->Tree()->UserChecked(*Child(*users, u"Ann"), TCheckState::Unchecked);
    TTreeNode* root = RootNode();
    FolderItem* rootItem = drive->folderRoot.get();
    const std::vector<std::u16string> rootTexts = Texts(*root);
    std::vector<FolderItem*> items;  // the root's children and Users'
    for (FolderItem* child = rootItem->firstChild; child != nullptr; child = child->next) {
      items.push_back(child);
      for (FolderItem* grand = child->firstChild; grand != nullptr; grand = grand->next) items.push_back(grand);
    }
    // Five children of the root plus Ann and Bob. The page file has no item here, or there would
    // be eight.
    ASSERT_EQ(items.size(), 7u);
    for (FolderItem* item : items) EXPECT_NE(item->treeNode, nullptr) << Show(item->name);

    // Collapsing destroys the child nodes, so users is no longer valid from here until it is
    // looked up again. The items collected before remain and can still be read.
    filter->Tree()->UserCollapsed(*root);
    EXPECT_TRUE(root->Children().empty());
    EXPECT_TRUE(root->HasChildren()) << "the node keeps its expand button";
    EXPECT_FALSE(root->Expanded());
    EXPECT_EQ(rootItem->treeNode, root);
    for (FolderItem* item : items) EXPECT_EQ(item->treeNode, nullptr) << Show(item->name);
    EXPECT_EQ(rootItem->firstChild, items[0]) << "the items stay";
    EXPECT_FALSE(filter->WaitImage()->Visible());
    EXPECT_TRUE(filter->Tree()->Enabled());
    EXPECT_EQ(WaitTimerId(), 0u);

    // Opened again: the same children from the items, nothing listed anew,
    // the states as they were.
    ASSERT_TRUE(filter->Tree()->UserExpanding(*root));
    // Still one listing: the nodes are made anew from the items kept in memory.
    EXPECT_EQ(volume.lists[u"\\\\?\\C:"], 1);
    EXPECT_EQ(Texts(*root), rootTexts);
    users = Child(*root, u"Users");
    ASSERT_NE(users, nullptr);
    EXPECT_TRUE(users->HasChildren());
    // The states of the check boxes come back from the items, but an inner folder that was open
    // comes back closed and must be opened again.
    EXPECT_FALSE(users->Expanded());
    EXPECT_EQ(users->State(), TCheckState::Partial);
    EXPECT_EQ(root->State(), TCheckState::Partial);
    ASSERT_TRUE(filter->Tree()->UserExpanding(*users));
    EXPECT_EQ(volume.lists[u"\\\\?\\C:\\Users"], 1);
    EXPECT_EQ(Texts(*users), (std::vector<std::u16string>{u"Ann", u"Bob"}));
    EXPECT_EQ(Child(*users, u"Ann")->State(), TCheckState::Unchecked);
    EXPECT_EQ(Child(*users, u"Bob")->State(), TCheckState::Checked);
    for (const auto& node : users->Children()) {
      // This form of any_cast gives null if the node holds some other type. The two checks then
      // make sure that node and item point to each other after the rebuild.
      auto* const* item = std::any_cast<FolderItem*>(&node->data);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ((*item)->treeNode, node.get());
    }
    // A closed inner branch goes the same way; the root stays open.
    filter->Tree()->UserCollapsed(*users);
    EXPECT_TRUE(users->Children().empty());
    EXPECT_EQ(Texts(*root), rootTexts);
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));
  EXPECT_EQ(shown, 1);
}

TEST_F(FilterWindowTest, UncheckingAFolderExcludesItAndMarksItsParentsPartial) {
  User([&](TForm& form) {
    TTreeNode* users = OpenUsers();
    ASSERT_NE(users, nullptr);
    TTreeNode* ann = Child(*users, u"Ann");
    filter->Tree()->UserChecked(*ann, TCheckState::Unchecked);
    EXPECT_EQ(ann->State(), TCheckState::Unchecked);
    EXPECT_EQ(users->State(), TCheckState::Partial);
    EXPECT_EQ(RootNode()->State(), TCheckState::Partial);
    // An excluded folder is listed once, with its trailing backslash, and not with every entry
    // below it.
    EXPECT_EQ(Exclusions(), (std::vector<std::string>{"C:\\Users\\Ann\\"}));
    EXPECT_EQ(ann->Text(), u"Ann") << "the count leaves the name once done";
    EXPECT_TRUE(filter->OkButton()->GetVisible());
    EXPECT_FALSE(filter->Busy());

    // Excluding the only other child turns the parent excluded as well.
    filter->Tree()->UserChecked(*Child(*users, u"Bob"), TCheckState::Unchecked);
    // Both children of Users are now excluded, so the parent turns from partial to unchecked and
    // one entry for Users replaces the entries for Ann and Bob.
    EXPECT_EQ(users->State(), TCheckState::Unchecked);
    EXPECT_EQ(Exclusions(), (std::vector<std::string>{"C:\\Users\\"}));

    // A click on the partly included root excludes all of it, down to the
    // open nodes.
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Checked);
    // The click reports Checked, yet the root was partial, so it ends up unchecked. Temp was not
    // clicked itself and shows that the change reaches the open nodes.
    EXPECT_EQ(RootNode()->State(), TCheckState::Unchecked);
    EXPECT_EQ(Child(*RootNode(), u"Temp")->State(), TCheckState::Unchecked);
    // And a click on it again includes everything.
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Checked);
    // users is still valid here because nothing was collapsed, just the states changed. Ann was
    // excluded on its own earlier and must be included again with the rest.
    EXPECT_EQ(Child(*users, u"Ann")->State(), TCheckState::Checked);
    EXPECT_TRUE(Exclusions().empty());
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));
}

TEST_F(FilterWindowTest, ReadoutsFollowTheSelection) {
  User([&](TForm& form) {
    // 10 GiB selected (plus 8 MiB) against a 20 GiB target.
    EXPECT_EQ(filter->SelectedValue()->Caption(), u"=  10.01 GB");
    EXPECT_EQ(filter->TargetValue()->Caption(), u"=  20.00 GB");
    EXPECT_EQ(filter->Sign()->PictureName(), "IMG_SIGN_OK");
    EXPECT_EQ(filter->SelectedCaption()->Caption(), u"Source selected");
    EXPECT_EQ(filter->TargetCaption()->Caption(), u"Target size");
    // Both values start at the same place: the captions' left edge of 77, the wider of the two
    // captions and a gap of 16. A longer translation therefore moves both.
    const int valueLeft =
        77 + std::max(filter->SelectedCaption()->Width(), filter->TargetCaption()->Width()) + 16;
    EXPECT_EQ(filter->SelectedValue()->Left(), valueLeft);
    EXPECT_EQ(filter->TargetValue()->Left(), valueLeft);

    // Nothing selected: a warning, however large the target.
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Unchecked);
    // With nothing selected the extra 8 MiB is left out too, so the readout is a plain zero.
    EXPECT_EQ(filter->SelectedValue()->Caption(), u"=  0 Byte");
    EXPECT_EQ(filter->Sign()->PictureName(), "IMG_SIGN_WARNING");
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Checked);
    EXPECT_EQ(filter->Sign()->PictureName(), "IMG_SIGN_OK");
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));

  // Selected size equal to the target's: a warning too.
  target.sectorCount = (10 * kGiB + kEightMiBBytes) / 512;
  std::string sign;
  User([&](TForm& form) {
    // The sign is copied while the window is open and checked after it has closed, so the result
    // belongs to this second showing with the smaller target.
    sign = filter->Sign()->PictureName();
    d2test::ClickButton(form, *filter->CancelButton());
  });
  EXPECT_FALSE(filter->ShowFor(source, &target));
  EXPECT_EQ(sign, "IMG_SIGN_WARNING");
  // Outside the window the readouts stay as they were.
  const std::u16string before = filter->SelectedValue()->Caption();
  // The call is made with the window closed and must not touch the captions.
  filter->RefreshReadouts();
  EXPECT_EQ(filter->SelectedValue()->Caption(), before);
}

TEST_F(FilterWindowTest, CancelRestoresTheSelectionTheWindowOpenedWith) {
  // A selection made before: C:\Temp\ left out.
  FolderItem* temp = findOrCreate(*drive->folderRoot, u"C:\\Temp");
  // The selection is made directly on the folder items before the window has been shown, as one
  // left over from an earlier visit.
  ASSERT_NE(temp, nullptr);
  ASSERT_EQ(setState(*temp, SelectionState::Excluded), kOk);
  const std::vector<std::string> opened = Exclusions();
  ASSERT_EQ(opened, (std::vector<std::string>{"C:\\Temp\\"}));

  User([&](TForm& form) {
    TTreeNode* users = OpenUsers();
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(RootNode()->State(), TCheckState::Partial);
    EXPECT_EQ(Child(*RootNode(), u"Temp")->State(), TCheckState::Unchecked);
    filter->Tree()->UserChecked(*Child(*users, u"Ann"), TCheckState::Unchecked);
    filter->Tree()->UserChecked(*Child(*RootNode(), u"Temp"), TCheckState::Checked);
    filter->Tree()->UserChecked(*Child(*RootNode(), u"zeta.txt"), TCheckState::Unchecked);
    // Ann and zeta.txt were excluded and Temp was taken back in, so its entry is gone. Entries
    // directly in the root come before those deeper down.
    EXPECT_EQ(Exclusions(), (std::vector<std::string>{"C:\\zeta.txt", "C:\\Users\\Ann\\"}));
    d2test::ClickButton(form, *filter->CancelButton());
  });
  EXPECT_FALSE(filter->ShowFor(source, &target));
  // All three clicks are undone, including the one on Temp, which had removed an exclusion rather
  // than added one.
  EXPECT_EQ(Exclusions(), opened);
  EXPECT_FALSE(drive->folderRoot->includeMode);
  // The saved copy serves to undo the changes and must be gone once the window has closed.
  EXPECT_FALSE(drive->folderRoot->hasSavedList);

  // A whole drive left out and then taken back in is left out again.
  ASSERT_EQ(setState(*drive->folderRoot, SelectionState::Excluded), kOk);
  User([&](TForm& form) {
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Checked);
    EXPECT_FALSE(drive->folderRoot->includeMode);
    d2test::ClickButton(form, *filter->CancelButton());
  });
  EXPECT_FALSE(filter->ShowFor(source, &target));
  // includeMode is true while the whole drive is left out. The click turned it off, and Cancel has
  // to restore the flag as well as the list of entries.
  EXPECT_TRUE(drive->folderRoot->includeMode);
  EXPECT_TRUE(drive->isWholeDriveExcluded());
}

TEST_F(FilterWindowTest, OkKeepsTheNewSelection) {
  User([&](TForm& form) {
    TTreeNode* users = OpenUsers();
    ASSERT_NE(users, nullptr);
    filter->Tree()->UserChecked(*Child(*users, u"Bob"), TCheckState::Unchecked);
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{"C:\\Users\\Bob\\"}));
  // OK drops the saved copy too, so a later Cancel goes back to this selection and not to an older
  // one.
  EXPECT_FALSE(drive->folderRoot->hasSavedList);
  // Closing the window another way counts as Cancel.
  User([&](TForm& form) {
    filter->Tree()->UserChecked(*RootNode(), TCheckState::Checked);  // partial root: all out
    form.CloseRequested();
  });
  // Closing by request undoes the click that excluded the whole drive, and the list is back to
  // Bob, which the earlier OK had kept.
  EXPECT_FALSE(filter->ShowFor(source, &target));
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{"C:\\Users\\Bob\\"}));
}

TEST_F(FilterWindowTest, CancelDuringACountKeepsTheFolderAndTheWindow) {
  // These values are taken in the middle of the count and checked at the end. The flags start with
  // the opposite of what is expected, so the test also fails if the hook below does not run.
  std::u16string countText;
  std::string waitPicture;
  bool okVisibleWhileBusy = true;
  bool treeEnabledWhileBusy = true;
  bool stillOpen = false;
  User([&](TForm& form) {
    TTreeNode* users = OpenUsers();
    ASSERT_NE(users, nullptr);
    TTreeNode* ann = Child(*users, u"Ann");
    // The count lists folders as it walks through them, and this hook runs inside that walk.
    // Waiting for docs puts the tick and the Cancel at a known point, after a.txt has been
    // counted.
    volume.onList = [&](const std::u16string& path) {
      if (path != u"\\\\?\\C:\\Users\\Ann\\docs") return;
      // A wait tick while the count runs, then the user's Cancel.
      const uintptr_t id = WaitTimerId();
      ASSERT_NE(id, 0u);
      EXPECT_EQ(platform->TimerInterval(id), 100u);
      // One tick is enough to write the running count into the node's text and move the animation
      // from its first picture to the second.
      platform->FireTimer(id);
      countText = ann->Text();
      waitPicture = filter->WaitImage()->PictureName();
      okVisibleWhileBusy = filter->OkButton()->GetVisible();
      treeEnabledWhileBusy = filter->Tree()->Enabled();
      EXPECT_TRUE(filter->Busy());
      // During a count Cancel stops the count and leaves the window open. The button stays
      // disabled until the count has really ended.
      filter->Cancel();
      EXPECT_FALSE(filter->CancelButton()->GetEnabled());
    };
    filter->Tree()->UserChecked(*ann, TCheckState::Unchecked);
    // The hook refers to local variables of this step, so it is removed before anything else can
    // list a folder.
    volume.onList = nullptr;
    stillOpen = form.Visible();
    // A stopped count must leave no trace: the box is checked again, the text is the plain name
    // and no entry has been added.
    EXPECT_EQ(ann->State(), TCheckState::Checked);
    EXPECT_EQ(ann->Text(), u"Ann");
    EXPECT_TRUE(Exclusions().empty());
    EXPECT_TRUE(filter->OkButton()->GetVisible());
    EXPECT_TRUE(filter->CancelButton()->GetEnabled());
    EXPECT_FALSE(filter->Busy());
    EXPECT_EQ(WaitTimerId(), 0u) << "the wait stops with the count";
    d2test::ClickButton(form, *filter->OkButton());
  });
  EXPECT_TRUE(filter->ShowFor(source, &target));
  EXPECT_TRUE(stillOpen);
  // One for Ann, the 5000 bytes of a.txt, then docs is being listed.
  EXPECT_EQ(countText, u"Ann (5,001 Bytes)");
  EXPECT_EQ(waitPicture, "IMG_WAIT_2");
  EXPECT_FALSE(okVisibleWhileBusy);
  EXPECT_FALSE(treeEnabledWhileBusy);
  EXPECT_TRUE(Exclusions().empty());
}

TEST_F(FilterWindowTest, ADriveArrivingAddsItsRootOnlyWhileTheWindowShows) {
  MemoryVolume second{u"\\\\?\\F:"};
  second.File(u"f.txt", 1);
  // Declared outside the step because the drive is created while the window is open but checked
  // again after it has closed.
  clFunDrive* late = nullptr;
  User([&](TForm& form) {
    late = AddDrive('F', FsFat32, kGiB, &second);
    ASSERT_NE(late, nullptr);
    filter->DriveArrived(*late);
    ASSERT_EQ(filter->Tree()->Roots().size(), 2u);
    EXPECT_EQ(RootNode(1)->Text(), u"F: Local Disk");
    EXPECT_TRUE(RootNode(1)->HasChildren());
    // Told twice, it is still one root.
    filter->DriveArrived(*late);
    EXPECT_EQ(filter->Tree()->Roots().size(), 2u);
    // 10 GiB, 1 GiB and 8 MiB make about 11.008, shown as 11.01. If the 8 MiB were added for each
    // drive, the readout would be 11.02.
    EXPECT_EQ(filter->SelectedValue()->Caption(), u"=  11.01 GB");
    // Its changes are undone by Cancel like the others.
    filter->Tree()->UserChecked(*RootNode(1), TCheckState::Unchecked);
    d2test::ClickButton(form, *filter->CancelButton());
  });
  EXPECT_FALSE(filter->ShowFor(source, &target));
  ASSERT_NE(late, nullptr);
  // The drive was not there when the window opened, so its selection has to be saved on arrival
  // for Cancel to restore it.
  EXPECT_FALSE(late->isWholeDriveExcluded());

  MemoryVolume third{u"\\\\?\\G:"};
  clFunDrive* closed = AddDrive('G', FsNtfs, kGiB, &third);
  ASSERT_NE(closed, nullptr);
  // With the window closed the call must neither add a root nor hook the drive up to the window.
  // The next showing picks up the drives from the list.
  filter->DriveArrived(*closed);
  EXPECT_TRUE(filter->Tree()->Roots().empty());
  EXPECT_EQ(closed->folderRoot->treeNode, nullptr);
  EXPECT_EQ(closed->folderRoot->events, nullptr);
}

TEST_F(FilterWindowTest, LayoutAndTexts) {
  TForm* form = filter->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ClientWidth(), 750);
  EXPECT_EQ(form->ClientHeight(), 500);
  EXPECT_EQ(form->MinWidth(), 600);
  EXPECT_EQ(form->MinHeight(), 480);
  EXPECT_EQ(form->Caption(), u"Filter");
  // The rectangle is left, top, width and height: 1 plus 748 leaves one pixel free on each side of
  // the 750 wide client area.
  EXPECT_EQ(filter->Tree()->BoundsRect(), (TRect{1, 110, 748, 330}));
  EXPECT_EQ(filter->Tree()->Anchors(), kAnchorsAll);
  EXPECT_EQ(filter->OkButton()->GetLeft(), 518);
  EXPECT_EQ(filter->CancelButton()->GetLeft(), 634);
  ASSERT_NE(filter->Resizer()->Grip(7), nullptr);
  // The grip sits in the bottom right corner: 729 plus 21 is the client width of 750, and 479 plus
  // 21 the height of 500.
  EXPECT_EQ(filter->Resizer()->Grip(7)->BoundsRect(), (TRect{729, 479, 21, 21}));
  User([&](TForm& shownForm) {
    EXPECT_EQ(filter->TitleLabel()->Caption(), u"Filter");
    EXPECT_EQ(filter->SourceButton()->CaptionLabel()->Caption(), u"Source");
    // Built from the source disk's number, its size of 40 GiB and its model name, all set in
    // SetUp.
    EXPECT_EQ(filter->SourceText()->Caption(), u"Disk 0 - 40.00 GB / Source Model");
    EXPECT_EQ(filter->OkButton()->CaptionLabel()->Caption(), u"OK");
    EXPECT_EQ(filter->CancelButton()->CaptionLabel()->Caption(), u"Cancel");
    d2test::ClickButton(shownForm, *filter->CancelButton());
  });
  // The target may be null, and the window still opens and closes normally. False comes from the
  // click on Cancel.
  EXPECT_FALSE(filter->ShowFor(source, nullptr));
}

// Root names are in the user's language ("Hidden Partition" and the shell's
// drive names): the tree takes the language's face, at its own height.
TEST_F(FilterWindowTest, TheTreeTakesTheLanguagesFace) {
  // The window was built in SetUp under the first language. Loading another one now shows that the
  // font is chosen when the window is shown and not when it is built.
  FreeLanguageList();
  ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, settingsPath, 1041));
  ASSERT_NE(LanguageList(), nullptr);
  const std::string face = Utf16ToUtf8(std::u16string(LanguageList()->CurrentFontName()));
  ASSERT_FALSE(face.empty());
  User([&](TForm& shownForm) {
    EXPECT_EQ(Utf16ToUtf8(filter->Tree()->Font().name), face);
    EXPECT_EQ(filter->Tree()->Font().charset, LanguageList()->CurrentCharset());
    // Just the face and the character set follow the language. The height must stay as it is.
    EXPECT_EQ(filter->Tree()->Font().height, 16);
    d2test::ClickButton(shownForm, *filter->CancelButton());
  });
  EXPECT_FALSE(filter->ShowFor(source, nullptr));
}

}  // namespace
}  // namespace d2
