// Entries left out by default, the engines' per-partition exclusion list and
// user paths turned into filter paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/Pathlistutil.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Filterdefaultsutil.h"

namespace d2 {
namespace {

constexpr uint32_t kFolder = kFileAttributeDirectory;
constexpr uint32_t kFile = 0x20;  // FILE_ATTRIBUTE_ARCHIVE, a plain file
// Bits 0x02 (hidden) and 0x04 (system) without the directory bit, so entries built with it count
// as files just as kFile entries do.
constexpr uint32_t kHiddenSystemFile = 0x06;

std::string Show(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

// Parent and name are owned strings. Rows below pass c_str() of a temporary concatenation, which
// stays valid just long enough to be copied into these fields.
struct DefaultCase {
  std::u16string parent;
  std::u16string name;
  uint32_t attributes;
  bool excluded;
};

// The tables below that start from an untouched switch object rely on these eight values. Changing
// a default means changing the expected results there as well.
TEST(FilterDefaults, DefaultSwitches) {
  const DefaultExclusionSwitches s;
  EXPECT_FALSE(s.excludeAllFiles);
  EXPECT_FALSE(s.excludeAllFolders);
  EXPECT_TRUE(s.excludePagefile);
  EXPECT_FALSE(s.excludeHiberfil);
  EXPECT_TRUE(s.excludeRecycleBins);
  EXPECT_FALSE(s.excludeSystemVolumeInformation);
  EXPECT_TRUE(s.excludeShadowStorage);
  EXPECT_TRUE(s.excludeProfileTemp);
}

TEST(FilterDefaults, RulesWithDefaultSwitches) {
  // The GUID that ends the shadow storage file names. Rows put differing braced prefixes such as
  // {a1b2} or {0} in front of it, so the rule has to match on the ending, and one row spells it in
  // capitals.
  const std::u16string shadow = u"{3808876b-c176-4e48-b7ae-04046e6cc752}";
  // Most rules come with near misses: the right name under the wrong parent, or with the wrong
  // kind. "Temp" is excluded below Users\Ann\AppData\Local, yet shown below LocalLow, in the root
  // and when it is a file.
  const DefaultCase cases[] = {
      // page file: root only, in each root form
      {u"C:", u"pagefile.sys", kHiddenSystemFile, true},
      {u"C:\\", u"PAGEFILE.SYS", kFile, true},
      {u"\\", u"PageFile.Sys", kFile, true},
      {u"d:", u"pagefile.sys", kFile, true},
      {u"C:\\Backup", u"pagefile.sys", kFile, false},
      {u"C:", u"pagefile.sys.old", kFile, false},
      {u"C:", u"pagefile.sys", kFolder, false},  // a folder of that name is not the page file
      // hibernation file is shown by default
      {u"C:", u"hiberfil.sys", kHiddenSystemFile, false},
      // recycle bins: root folders only
      {u"C:", u"$RECYCLE.BIN", kFolder, true},
      {u"C:\\", u"$recycle.bin", kFolder, true},
      {u"\\", u"Recycler", kFolder, true},
      {u"E:", u"RECYCLED", kFolder, true},
      {u"E:", u".trashes", kFolder, true},
      {u"E:", u"._.Trashes", kFolder, true},
      {u"C:\\Users", u"$RECYCLE.BIN", kFolder, false},
      {u"C:", u"$RECYCLE.BIN", kFile, false},
      // System Volume Information itself is shown by default
      {u"C:", u"System Volume Information", kFolder, false},
      // profile temp folder
      {u"C:\\Users\\Ann\\AppData\\Local", u"Temp", kFolder, true},
      {u"C:\\Users\\Ann\\APPDATA\\local", u"TEMP", kFolder, true},
      {u"\\Users\\Ann\\AppData\\Local", u"Temp", kFolder, true},
      {u"C:", u"Temp", kFolder, false},
      {u"C:\\Windows", u"Temp", kFolder, false},
      {u"C:\\Users\\Ann\\AppData\\LocalLow", u"Temp", kFolder, false},
      {u"C:\\Users\\Ann\\AppData\\Local", u"Temp", kFile, false},
      {u"C:\\Users\\Ann\\AppData\\Local\\Temp", u"Temp", kFolder, false},
      // always-on browser caches
      {u"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default", u"Cache", kFolder, true},
      {u"\\Users\\Bo\\appdata\\local\\google\\chrome\\user data\\default", u"CACHE", kFolder, true},
      {u"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 1", u"Cache", kFolder, false},
      {u"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows", u"Temporary Internet Files", kFolder, true},
      {u"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows", u"INetCache", kFolder, false},
      // "." and ".." everywhere
      {u"C:\\Users", u".", kFolder, true},
      {u"C:", u"..", kFolder, true},
      {u"", u".", kFolder, true},
      {u"C:\\Users", u".profile", kFolder, false},
      // shadow storage files in the root's System Volume Information
      {u"C:\\System Volume Information", (u"{a1b2}" + shadow).c_str(), kFile, true},
      {u"\\SYSTEM VOLUME INFORMATION", (u"{0}" + shadow).c_str(), kFile, true},
      {u"D:\\system volume information", u"{0}{3808876B-C176-4E48-B7AE-04046E6CC752}", kFile, true},
      {u"C:\\System Volume Information", u"tracking.log", kFile, false},
      {u"C:\\Data\\System Volume Information", (u"{0}" + shadow).c_str(), kFile, false},
      {u"C:\\System Volume Information", (u"{0}" + shadow).c_str(), kFolder, false},
      // ordinary entries
      {u"C:\\Users\\Ann", u"notes.txt", kFile, false},
      {u"C:\\Users", u"Ann", kFolder, false},
  };
  const DefaultExclusionSwitches defaults;
  for (const auto& c : cases) {
    // The message prints all three inputs because the same name appears in several rows that
    // differ just in parent or attributes.
    EXPECT_EQ(isDefaultExcluded(defaults, c.parent, c.name, c.attributes), c.excluded)
        << Show(c.parent) << " | " << Show(c.name) << " | " << c.attributes;
  }
}

TEST(FilterDefaults, LetterlessRootHasEmptyParent) {
  // A letterless drive's root entries come with an empty parent; the root
  // rules hold for them as for "X:", "X:\" and "\".
  const DefaultCase cases[] = {
      {u"", u"pagefile.sys", kFile, true},
      {u"", u"hiberfil.sys", kFile, true},
      {u"", u"$RECYCLE.BIN", kFolder, true},
      {u"", u".Trashes", kFolder, true},
      {u"", u"Users", kFolder, false},
      {u"", u"notes.txt", kFile, false},
      {u"", u"..", kFolder, true},
      {u"\\System Volume Information", u"{0}{3808876b-c176-4e48-b7ae-04046e6cc752}", kFile, true},
      {u"\\Users\\Ann\\AppData\\Local", u"Temp", kFolder, true},
  };
  // The hibernation file and System Volume Information are shown by default. Their switches are
  // turned on so that both root rules can be seen working with an empty parent; the other switches
  // keep their defaults.
  DefaultExclusionSwitches all;
  all.excludeHiberfil = true;
  all.excludeSystemVolumeInformation = true;
  for (const auto& c : cases) {
    EXPECT_EQ(isDefaultExcluded(all, c.parent, c.name, c.attributes), c.excluded) << Show(c.name);
  }
  // The folder itself is asked for under both spellings of a letterless root, empty and "\", and
  // both must give the same answer.
  EXPECT_TRUE(isDefaultExcluded(all, u"", u"System Volume Information", kFolder));
  EXPECT_TRUE(isDefaultExcluded(all, u"\\", u"System Volume Information", kFolder));
}

TEST(FilterDefaults, RootDetectionNeedsALetterAndAColon) {
  const DefaultExclusionSwitches defaults;
  // Near misses of a root: a digit for the letter, no letter, no colon, a doubled backslash, two
  // letters and a real subfolder. The name, attributes and switches are ones that are excluded
  // under "C:", so a false result can come from the parent alone.
  const char16_t* notRoots[] = {u"1:", u":\\", u"C", u"C:\\\\", u"\\\\", u"CC:", u"C:\\Windows"};
  for (const char16_t* parent : notRoots) {
    EXPECT_FALSE(isDefaultExcluded(defaults, parent, u"pagefile.sys", kFile)) << Show(parent);
  }
}

TEST(FilterDefaults, SwitchesChangeTheRules) {
  // The member pointer lets one row name the switch it changes, so a single loop can cover them
  // all.
  struct SwitchCase {
    bool DefaultExclusionSwitches::*member;
    bool value;
    const char16_t* parent;
    const char16_t* name;
    uint32_t attributes;
    bool excluded;
  };
  using S = DefaultExclusionSwitches;
  // Rows check the effect and its limit. With excludeAllFiles on, notes.txt goes but the folder
  // Ann stays; with excludeHiberfil on, the file goes from the root but not from C:\Windows.
  const SwitchCase cases[] = {
      {&S::excludeAllFiles, true, u"C:\\Users\\Ann", u"notes.txt", kFile, true},
      {&S::excludeAllFiles, true, u"C:\\Users", u"Ann", kFolder, false},
      {&S::excludeAllFolders, true, u"C:\\Users", u"Ann", kFolder, true},
      {&S::excludeAllFolders, true, u"C:\\Users\\Ann", u"notes.txt", kFile, false},
      {&S::excludePagefile, false, u"C:", u"pagefile.sys", kFile, false},
      {&S::excludeHiberfil, true, u"C:", u"HIBERFIL.SYS", kFile, true},
      {&S::excludeHiberfil, true, u"C:\\Windows", u"hiberfil.sys", kFile, false},
      {&S::excludeRecycleBins, false, u"C:", u"$RECYCLE.BIN", kFolder, false},
      {&S::excludeSystemVolumeInformation, true, u"C:", u"System Volume Information", kFolder, true},
      {&S::excludeSystemVolumeInformation, true, u"C:\\Data", u"System Volume Information", kFolder, false},
      {&S::excludeShadowStorage, false, u"C:\\System Volume Information",
       u"{0}{3808876b-c176-4e48-b7ae-04046e6cc752}", kFile, false},
      {&S::excludeProfileTemp, false, u"C:\\Users\\Ann\\AppData\\Local", u"Temp", kFolder, false},
      // the browser caches have no switch
      {&S::excludeProfileTemp, false, u"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows",
       u"Temporary Internet Files", kFolder, true},
  };
  for (const auto& c : cases) {
    // Made afresh for each row, so a switch set by one row does not carry over and the result
    // depends on that single change from the defaults.
    S switches;
    switches.*c.member = c.value;
    EXPECT_EQ(isDefaultExcluded(switches, c.parent, c.name, c.attributes), c.excluded)
        << Show(c.parent) << " | " << Show(c.name);
  }
}

TEST(FilterDefaults, OnlyTheSharedFoldingApplies) {
  // Fullwidth letters fold to fullwidth capitals, never to ASCII, so these
  // look-alikes of the rule names are ordinary entries.
  const DefaultExclusionSwitches defaults;
  // The first two names look like pagefile.sys and Temp. The third case puts a Greek capital alpha
  // into the parent path instead, so the folder comparison is covered as well as the name
  // comparison.
  EXPECT_FALSE(isDefaultExcluded(defaults, u"C:", u"\uff50\uff41\uff47\uff45\uff46\uff49\uff4c\uff45.sys", kFile));
  EXPECT_FALSE(isDefaultExcluded(defaults, u"C:\\Users\\Ann\\AppData\\Local", u"\uff34emp", kFolder));
  EXPECT_FALSE(isDefaultExcluded(defaults, u"C:\\Users\\Ann\\\u0391ppData\\Local", u"Temp", kFolder));
}

// CurrentDefaultExclusions() hands out state shared by the whole process. The reset in TearDown
// runs even when an expectation fails, so changed switches do not reach later tests.
class FilterDefaultsCurrent : public testing::Test {
 protected:
  void TearDown() override { ResetDefaultExclusions(); }
};

TEST_F(FilterDefaultsCurrent, ProcessWideSetIsConsultedAndReset) {
  EXPECT_TRUE(isDefaultExcluded(u"C:", u"pagefile.sys", kFile));
  EXPECT_FALSE(isDefaultExcluded(u"C:", u"hiberfil.sys", kFile));
  // Writing through the returned reference must take effect in the overload that gets no switches:
  // after these two lines the page file is shown and the hibernation file is excluded.
  CurrentDefaultExclusions().excludePagefile = false;
  CurrentDefaultExclusions().excludeHiberfil = true;
  EXPECT_FALSE(isDefaultExcluded(u"C:", u"pagefile.sys", kFile));
  EXPECT_TRUE(isDefaultExcluded(u"C:", u"hiberfil.sys", kFile));
  // This reset is the call under test, and the two checks after it expect the first answers again.
  // The one in TearDown is just for cleaning up.
  ResetDefaultExclusions();
  EXPECT_TRUE(isDefaultExcluded(u"C:", u"pagefile.sys", kFile));
  EXPECT_FALSE(isDefaultExcluded(u"C:", u"hiberfil.sys", kFile));
}

// Copies the entries in list order, so comparing the result with a vector also checks the order
// and the number of entries.
std::vector<std::u16string> Entries(const PathList& list) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < list.Count(); ++i) out.emplace_back(list.At(i));
  return out;
}

PathList ListOf(std::initializer_list<const char16_t*> paths) {
  PathList list;
  for (const char16_t* p : paths) list.Append(p);
  return list;
}

// The order matters because the fields are filled by position. The first folder yields the two
// config logs, the second Prefetch and the third VARN\Tmp, so swapping two of them gives wrong
// expected paths.
const SystemFolders kWindowsOnC = {u"C:\\Windows\\System32", u"C:\\Windows", u"C:\\ProgramData"};

TEST(FilterExclusionList, Shapes) {
  // One call of BuildExclusionList and the exact list it must give. A letter of 0 stands for a
  // drive without one, and what names the row when it fails.
  struct ListCase {
    const char* what;
    bool wholeDrive;
    char16_t letter;
    SystemFolders system;
    const char16_t* resultFolder;
    std::vector<std::u16string> expected;
  };
  // One folder entry, marked by its trailing backslash, and one file entry. They come last and in
  // this order on the partial drives, and are dropped for a whole drive, whose root already covers
  // everything.
  const PathList own = ListOf({u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"});
  // The system entries appear when the drive letter equals the letter of the Windows folder,
  // without regard to case. An empty ProgramData folder adds no entry, and a folder that already
  // ends in a backslash does not get a second one.
  const ListCase cases[] = {
      {"whole lettered drive", true, u'D', kWindowsOnC, u"D:\\Logs\\run", {u"D:\\"}},
      {"whole letterless drive", true, 0, kWindowsOnC, u"", {u"\\"}},
      {"windows drive",
       false,
       u'C',
       kWindowsOnC,
       u"C:\\Program Files\\Duplikator2\\Result\\25-01-02",
       {u"C:\\Windows\\System32\\config\\system.log", u"C:\\Windows\\System32\\config\\software.log",
        u"C:\\Windows\\Prefetch\\", u"C:\\ProgramData\\VARN\\Tmp\\",
        u"C:\\Program Files\\Duplikator2\\Result\\25-01-02\\", u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"}},
      {"windows letter in small case, result folder with its backslash",
       false,
       u'c',
       {u"c:\\windows\\system32\\", u"c:\\windows", u""},
       u"C:\\Result\\",
       {u"c:\\windows\\system32\\config\\system.log", u"c:\\windows\\system32\\config\\software.log",
        u"c:\\windows\\Prefetch\\", u"C:\\Result\\", u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"}},
      {"other lettered drive gets the result folder it holds",
       false,
       u'D',
       kWindowsOnC,
       u"D:\\Logs\\run",
       {u"D:\\Logs\\run\\", u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"}},
      {"letterless drive: nothing of the system", false, 0, kWindowsOnC, u"C:\\Result",
       {u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"}},
      {"linux: no system folders, posix result folder", false, 0, {}, u"/tmp/result",
       {u"C:\\Users\\Ann\\Videos\\", u"C:\\big.iso"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Entries(BuildExclusionList(c.wholeDrive, c.letter, c.system, c.resultFolder, own)), c.expected)
        << c.what;
  }
}

TEST(FilterExclusionList, OwnEntriesAlreadyListedAreNotRepeated) {
  const PathList own = ListOf({u"c:\\windows\\prefetch\\", u"C:\\Temp\\"});
  // An empty result folder adds nothing, so four built-in entries and one own entry make the five
  // expected.
  const PathList list = BuildExclusionList(false, u'C', kWindowsOnC, u"", own);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"C:\\Windows\\System32\\config\\system.log",
                                                         u"C:\\Windows\\System32\\config\\software.log",
                                                         u"C:\\Windows\\Prefetch\\", u"C:\\ProgramData\\VARN\\Tmp\\",
                                                         u"C:\\Temp\\"}));
}

TEST(FilterExclusionList, IsExcludedPathIsCaseInsensitiveEquality) {
  // Holds a folder, a file and two names outside ASCII, so that equality and case folding are
  // tested on each kind.
  const PathList list = ListOf({u"C:\\Windows\\Prefetch\\", u"C:\\Users\\Ann\\notes.txt", u"\\Data\\\u03b1\\", u"\\\uff46\uff55\uff4c\uff4c.txt"});
  struct PathCase {
    const char16_t* path;
    bool excluded;
  };
  const PathCase cases[] = {
      {u"C:\\Windows\\Prefetch\\", true},
      {u"c:\\WINDOWS\\prefetch\\", true},
      {u"C:\\Windows\\Prefetch", false},               // the folder entry needs its backslash
      {u"C:\\Windows\\Prefetch\\x.pf", false},          // below it: the engine does not descend
      {u"C:\\Windows\\", false},                        // above it
      {u"C:\\USERS\\ann\\NOTES.TXT", true},
      {u"C:\\Users\\Ann\\notes.txt\\", false},
      {u"\\DATA\\\u0391\\", true},                      // Greek capital alpha folds with the small one
      {u"\\\uff26\uff35\uff2c\uff2c.TXT", true},         // so do fullwidth capitals
      {u"\\full.txt", false},                             // fullwidth is not ASCII
      {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExcludedPath(list, c.path), c.excluded) << Show(c.path);
  // An empty list excludes nothing, not even a drive root.
  EXPECT_FALSE(IsExcludedPath(PathList(), u"C:\\"));
}

TEST(FilterUserPath, CliPathsBecomeLetterlessFilterPaths) {
  // Slashes turn into backslashes, runs shrink to one and exactly one leads the path:
  // "Users//Ann///x.txt" gives \Users\Ann\x.txt. A trailing separator must survive, since it is
  // what marks a folder entry in the lists above.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"Users/Ann/", u"\\Users\\Ann\\"},
      {u"/pagefile.sys", u"\\pagefile.sys"},
      {u"pagefile.sys", u"\\pagefile.sys"},
      {u"\\Windows\\Temp\\", u"\\Windows\\Temp\\"},
      {u"Users//Ann///x.txt", u"\\Users\\Ann\\x.txt"},
      {u"/", u"\\"},
      {u"", u"\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FilterPathFromUserPath(in), out) << Show(in);
}

}  // namespace
}  // namespace d2
