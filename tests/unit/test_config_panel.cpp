// The configuration panel over the headless platform and a disk list made
// here: the status line and Start per readiness case, the target taken and
// dropped as disks come and go, the start-up source, the lock around a
// clone, and the disk texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "engine/Clonejobutil.h"
#include "text/Utf8util.h"
#include "ui/Formdiskselectorutil.h"
#include "ui/Panelconfigutil.h"
#include "ui/Stdbuttonutil.h"
#include "windows/Duplikatorsetupiniutil.h"
#include "windows/Readinessutil.h"
#include "tests/unit/Testsupport.h"

using namespace d2;

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Path and key follow from the number, so disk 3 is "disk3" with the key "key3"; the tests below
// rely on both forms. The size is kept as whole 512-byte sectors, with any remainder dropped. The
// result is handed to list.Add, which returns a reference to the listed disk.
std::unique_ptr<clFunDisk> MakeDisk(uint8_t number, uint64_t bytes, const std::string& model, bool ssd = false,
                                    bool usb = false) {
  auto disk = std::make_unique<clFunDisk>();
  disk->diskNumber = number;
  disk->path = "disk" + std::to_string(number);
  disk->model = model;
  disk->sectorSize = 512;
  disk->sectorCount = bytes / 512;
  disk->isSsd = ssd;
  disk->isUsb = usb;
  disk->diskKey = "key" + std::to_string(number);
  return disk;
}

// English catalogs, the tile pictures, a main form and a panel whose disk
// questions the test answers: disk 0 holds the running system.
class ConfigPanel : public ::testing::Test {
 protected:
  // Pictures, catalogs and hooks are all in place before Build runs. The hooks capture the fixture
  // and read `list`, `selected` and `letters` at the moment of the call, so a test changes the
  // panel's answers just by assigning to those members. `opened` and `closes` log how often, and
  // for which disk, the source was opened or closed.
  void SetUp() override {
    for (const char* name : {"IMG_NODISK", "IMG_HDD", "IMG_SSD", "IMG_USB", "IMG_SIGN_OK", "IMG_SIGN_ERROR",
                             "IMG_BIG_BTN_NORMAL", "IMG_BIG_BTN_HOT", "IMG_SMALL_BTN_NORMAL", "IMG_SMALL_BTN_HOT"})
      platform->pictures[name] = {40, 40};
    settingsPath = (folder.path() / "Config.ini").string();
    ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, settingsPath, 2057));
    main.SetBounds({0, 0, 750, 550});
    panel.settingsPath = settingsPath;
    panel.disks = [this] { return &list; };
    panel.isSystemDisk = [](const clFunDisk& disk) { return disk.diskNumber == 0; };
    panel.openSource = [this](const clFunDisk& disk) {
      opened.push_back(disk.diskNumber);
      return kOk;
    };
    panel.closeSource = [this] { ++closes; };
    panel.selectedBytes = [this] { return selected; };
    panel.sourceLetters = [this] { return letters; };
    ASSERT_TRUE(panel.Build(main));
  }
  // The clone group and the language list are reached through free functions and outlive the
  // fixture. Without this clean-up a chosen target or a changed language would carry over into the
  // next test.
  void TearDown() override {
    CloneGroup().ClearTargets();
    FreeLanguageList();
  }

  std::u16string Status() const { return panel.StatusText()->Caption(); }
  bool StartEnabled() const { return panel.StartButton()->GetEnabled(); }
  std::string Sign() const { return panel.StatusSign()->PictureName(); }

  // The order of these members matters, because they are destroyed from the bottom up: the panel
  // goes before the list whose disks it points to and before the form it was built on, and the
  // platform goes last.
  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  std::string settingsPath;
  TForm main;
  clFunDiskList list;
  clPanelConfig panel;
  uint64_t selected = 10 * kGiB;
  // One bit per drive letter, starting with A in bit 0, so 0x4 is bit 2.
  uint32_t letters = 0x4;  // C:
  std::vector<int> opened;
  int closes = 0;
};

TEST_F(ConfigPanel, StatusLineAndStartFollowTheReadinessRule) {
  struct Case {
    const char* name;
    bool source;
    bool target;
    uint64_t selected;
    uint64_t targetBytes;
    uint32_t message;
  };
  // The rows also fix the order of the checks: source, then target, then an empty selection, then
  // the size. The data must be strictly smaller than the target, so 100 GiB onto 100 GiB is
  // refused and one byte less is accepted.
  const Case cases[] = {
      {"no source", false, true, 10 * kGiB, 100 * kGiB, kMsgSourceNotFound},
      {"no target", true, false, 10 * kGiB, 0, kMsgTargetNotFound},
      {"nothing selected, no target: the target first", true, false, 0, 0, kMsgTargetNotFound},
      {"nothing selected", true, true, 0, 100 * kGiB, kMsgNoDataSelected},
      {"selected equals the target", true, true, 100 * kGiB, 100 * kGiB, kMsgDataTooBig},
      {"selected bigger", true, true, 200 * kGiB, 100 * kGiB, kMsgDataTooBig},
      {"one byte less", true, true, 100 * kGiB - 1, 100 * kGiB, kMsgReady},
  };
  int starts = 0;
  panel.onStart = [&] { ++starts; };
  panel.ShowIdleControls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panel lets go of the disks before they go, as the model's removal
    // notice makes it do.
    panel.ClearTarget();
    panel.ClearSource();
    list.Clear();
    selected = c.selected;
    if (c.source) panel.ChooseSource(&list.Add(MakeDisk(0, 500 * kGiB, "System")));
    if (c.target) panel.ChooseTarget(&list.Add(MakeDisk(1, c.targetBytes, "Spare")));
    panel.RefreshStatus();
    EXPECT_EQ(panel.StatusNumber(), c.message);
    const bool ready = c.message == kMsgReady;
    EXPECT_EQ(Status(), ready ? u"Ready to clone." : Utf8ToUtf16(ReadinessText(c.message)));
    EXPECT_EQ(StartEnabled(), ready);
    EXPECT_EQ(Sign(), ready ? "IMG_SIGN_OK" : "IMG_SIGN_ERROR");
    // StartClicked is called directly, past the disabled button, to show that the handler checks
    // readiness itself: the counter may rise by one in the ready case and must stay put in the
    // others.
    const int before = starts;
    panel.StartClicked();
    EXPECT_EQ(starts, before + (ready ? 1 : 0));
  }
}

TEST_F(ConfigPanel, StatusWaitsForTheEndOfStartUpAndRetextsItsNumber) {
  panel.ChooseSource(&list.Add(MakeDisk(0, 500 * kGiB, "System")));
  EXPECT_EQ(panel.StatusNumber(), kMsgSourceNotFound);  // not refreshed yet
  EXPECT_FALSE(panel.StatusText()->Visible());
  EXPECT_FALSE(panel.StartButton()->Visible());
  panel.ShowIdleControls();
  EXPECT_TRUE(panel.StatusText()->Visible());
  EXPECT_TRUE(panel.StartButton()->Visible());
  EXPECT_EQ(Status(), u"Target disk not found.");
  // The expected text comes from the catalog now loaded, so the first comparison would also pass
  // if the language had not changed. The second one, against the English text, rules that out.
  ASSERT_TRUE(ChooseLanguageByCode(u"DEU"));
  panel.Retext();
  EXPECT_EQ(Status(), std::u16string(MsgText(kMsgTargetNotFound)));
  EXPECT_NE(Status(), u"Target disk not found.");
  EXPECT_EQ(panel.StartButton()->CaptionLabel()->Caption(), std::u16string(MsgText(20026)));
}

// The test sends the arrival and removal notices by hand, after the disk has been put in the list.
// It runs as one sequence, so each block starts from the target the block before it left behind.
TEST_F(ConfigPanel, TargetTakenOnArrivalAndDroppedOnRemoval) {
  clFunDisk& system = list.Add(MakeDisk(0, 500 * kGiB, "System"));
  panel.ShowIdleControls();
  panel.PreselectSource();
  ASSERT_EQ(panel.Source(), &system);
  EXPECT_EQ(panel.Target(), nullptr);
  EXPECT_EQ(panel.StatusNumber(), kMsgTargetNotFound);

  // The system disk arriving again is never a target.
  panel.DiskAdded(system);
  EXPECT_EQ(panel.Target(), nullptr);

  clFunDisk& usb = list.Add(MakeDisk(2, 1000 * kGiB, "Portable", false, true));
  panel.DiskAdded(usb);
  EXPECT_EQ(panel.Target(), &usb);
  EXPECT_EQ(CloneGroup().TargetPath(0), "disk2");
  EXPECT_TRUE(panel.UsbBadge()->Visible());
  // The connection and the kind of disk are shown separately: a USB hard disk has the ordinary
  // hard disk picture and the badge beside it.
  EXPECT_EQ(panel.TargetPicture()->PictureName(), "IMG_HDD");
  EXPECT_EQ(panel.StatusNumber(), kMsgReady);

  // A second disk leaves the chosen target alone.
  clFunDisk& other = list.Add(MakeDisk(3, 1000 * kGiB, "Other", true));
  panel.DiskAdded(other);
  EXPECT_EQ(panel.Target(), &usb);

  // Disk 3 is still listed at this point, yet the target stays empty: a removal picks no
  // replacement, and a target is taken again only when an arrival is announced below.
  panel.DiskRemoved(usb);
  EXPECT_EQ(panel.Target(), nullptr);
  EXPECT_EQ(CloneGroup().SelectedTarget(), -1);
  EXPECT_FALSE(panel.UsbBadge()->Visible());
  EXPECT_EQ(panel.TargetText()->Caption(), u"");
  EXPECT_FALSE(panel.TargetText()->ShowHint());
  EXPECT_EQ(panel.TargetPicture()->PictureName(), "IMG_NODISK");
  EXPECT_EQ(Status(), u"Target disk not found.");

  // While a clone runs, arrivals and removals change nothing.
  panel.Lock();
  panel.DiskAdded(other);
  EXPECT_EQ(panel.Target(), nullptr);
  panel.Unlock();
  panel.DiskAdded(other);
  EXPECT_EQ(panel.Target(), &other);
  EXPECT_EQ(panel.TargetPicture()->PictureName(), "IMG_SSD");
  panel.Lock();
  panel.DiskRemoved(other);
  EXPECT_EQ(panel.Target(), &other);
  panel.Unlock();

  // Losing the source clears it and its data text.
  panel.DiskRemoved(system);
  EXPECT_EQ(panel.Source(), nullptr);
  // A count of one also shows that none of the earlier target changes closed the source. The
  // target is still disk 3 here, but the status names the source because that is checked first.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(panel.SourceText()->Caption(), u"");
  EXPECT_EQ(panel.DataText()->Caption(), u"");
  EXPECT_EQ(panel.SourcePicture()->PictureName(), "IMG_NODISK");
  EXPECT_EQ(Status(), u"Source not found.");
}

TEST_F(ConfigPanel, StartUpSourceIsTheRememberedDiskElseTheSystemDisk) {
  struct Case {
    const char* name;
    const char* remembered;  // null: no setup file
    int source;              // -1: none
  };
  // "key9" belongs to none of the disks listed below, so the choice falls back to the system disk,
  // just as it does without a setup file.
  const Case cases[] = {
      {"remembered and listed", "key3", 3},
      {"remembered but gone", "key9", 0},
      {"no setup file", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The file of the previous case has to go, or the row without a setup file would still find
    // "key9" in it.
    std::filesystem::remove(settingsPath, ec);
    if (c.remembered != nullptr) {
      ASSERT_EQ(WriteSetupValue(settingsPath, u"Config", u"Source", Utf8ToUtf16(c.remembered)), kOk);
    }
    // Taken after the test's own write, so that a difference at the end of the loop could only
    // come from the pre-selection.
    const auto before = d2test::ReadFileBytes(settingsPath);
    panel.ClearTarget();
    panel.ClearSource();
    list.Clear();
    list.Add(MakeDisk(0, 500 * kGiB, "System"));
    list.Add(MakeDisk(3, 500 * kGiB, "Data"));
    list.Add(MakeDisk(4, 500 * kGiB, "Spare"));
    panel.PreselectSource();
    ASSERT_NE(panel.Source(), nullptr);
    EXPECT_EQ(int(panel.Source()->diskNumber), c.source);
    EXPECT_EQ(opened.back(), c.source);
    // The first candidate that is not the source becomes the target.
    ASSERT_NE(panel.Target(), nullptr);
    // Candidates are tried in list order, and disk 0 is passed over as the system disk. With disk
    // 0 as source the first one left is disk 3; with disk 3 as source it is disk 4.
    EXPECT_EQ(int(panel.Target()->diskNumber), c.source == 3 ? 4 : 3);
    // Pre-selection does not write the setup file.
    EXPECT_EQ(d2test::ReadFileBytes(settingsPath), before);
  }
  // Without the system disk listed and nothing remembered there is none.
  std::error_code ec;
  std::filesystem::remove(settingsPath, ec);
  panel.ClearTarget();
  panel.ClearSource();
  list.Clear();
  list.Add(MakeDisk(5, 500 * kGiB, "Data"));
  // Disk 5 is the only one listed, but it is neither remembered nor the system disk, and the
  // fallback does not simply take the first disk.
  panel.PreselectSource();
  EXPECT_EQ(panel.Source(), nullptr);
}

TEST_F(ConfigPanel, ChosenSourceIsRememberedAndTakesTheTargetsPlace) {
  list.Add(MakeDisk(0, 500 * kGiB, "System"));
  clFunDisk& a = list.Add(MakeDisk(1, 500 * kGiB, "A"));
  clFunDisk& b = list.Add(MakeDisk(2, 500 * kGiB, "B"));
  panel.ShowIdleControls();
  panel.PreselectSource();
  ASSERT_EQ(panel.Target(), &a);

  // Choosing the target as source moves the target to the next candidate.
  panel.ChooseSource(&a);
  EXPECT_EQ(panel.Source(), &a);
  EXPECT_EQ(panel.Target(), &b);
  EXPECT_EQ(panel.RememberError(), kOk);
  // The key is read back from the file through a separate object, which proves that it was written
  // and not merely kept by the panel.
  clSetupIni ini(settingsPath);
  ini.Load();
  EXPECT_EQ(ini.RememberedSource(), "key1");

  // The same source again opens nothing.
  const size_t opens = opened.size();
  panel.ChooseSource(&a);
  EXPECT_EQ(opened.size(), opens);

  // With no other candidate the target is left empty.
  panel.ChooseSource(&b);
  // Disk A stopped being the source in the same call, so it is a candidate again and takes over
  // from B.
  EXPECT_EQ(panel.Target(), &a);
  panel.ClearSource();
  panel.ClearTarget();
  list.Clear();
  clFunDisk& only = list.Add(MakeDisk(7, 500 * kGiB, "Only"));
  // The single disk is first the target and then the source. It cannot be both, so the source wins
  // and the status asks for a target.
  panel.ChooseTarget(&only);
  panel.ChooseSource(&only);
  EXPECT_EQ(panel.Target(), nullptr);
  EXPECT_EQ(panel.StatusNumber(), kMsgTargetNotFound);
}

TEST_F(ConfigPanel, SourceThatCannotBeOpenedIsNoSource) {
  // The hook refuses every disk. A source that fails to open must not be remembered either, or the
  // next start would try the same disk again; the missing setup file at the end shows that nothing
  // was written.
  panel.openSource = [](const clFunDisk&) { return kErrorNoDevice; };
  panel.ShowIdleControls();
  panel.ChooseSource(&list.Add(MakeDisk(3, 500 * kGiB, "Broken")));
  EXPECT_EQ(panel.Source(), nullptr);
  EXPECT_EQ(Status(), u"Source not found.");
  EXPECT_FALSE(std::filesystem::exists(settingsPath));
}

TEST_F(ConfigPanel, LockHidesTheControlsAndSwallowsTileClicks) {
  int asked = 0;
  int wrapped = 0;
  panel.runSubWindow = [&](std::function<int()> show) {
    ++wrapped;
    return show();
  };
  // Stands in for the disk selector: a request for a source gets the second disk of the list, and
  // a request for a target gets null, which means the user cancelled.
  panel.chooseDisk = [&](bool forSource, clFunDiskList&, clFunDisk*) -> clFunDisk* {
    ++asked;
    return forSource ? list.Disks()[1].get() : nullptr;
  };
  list.Add(MakeDisk(0, 500 * kGiB, "System"));
  list.Add(MakeDisk(1, 500 * kGiB, "Data"));
  panel.ShowIdleControls();
  main.Show();

  const TRect picture = panel.SourcePicture()->BoundsRect();
  // The click goes through the form's mouse dispatch instead of the panel's handler, so it takes
  // the same way as a real one and can be stopped by the lock.
  auto clickPicture = [&] {
    const int x = picture.left + 20;
    const int y = picture.top + 20;
    main.DispatchMouseMove(false, x, y);
    main.DispatchMouseDown(TMouseButton::Left, x, y);
    main.DispatchMouseUp(TMouseButton::Left, x, y);
  };

  panel.Lock();
  EXPECT_TRUE(panel.BlockingImage()->Visible());
  for (TControl* c : std::vector<TControl*>{panel.StartButton(), panel.FilterButton(), panel.StatusSign(),
                                            panel.StatusText()})
    EXPECT_FALSE(c->Visible());
  clickPicture();
  EXPECT_EQ(asked, 0);

  panel.Unlock();
  EXPECT_FALSE(panel.BlockingImage()->Visible());
  for (TControl* c : std::vector<TControl*>{panel.StartButton(), panel.FilterButton(), panel.StatusSign(),
                                            panel.StatusText()})
    EXPECT_TRUE(c->Visible());
  clickPicture();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(wrapped, 1);
  ASSERT_NE(panel.Source(), nullptr);
  EXPECT_EQ(panel.Source()->diskNumber, 1);

  // Cancel in the target selector keeps the target.
  clFunDisk* target = panel.Target();
  panel.TargetClicked();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(panel.Target(), target);
}

TEST_F(ConfigPanel, TileClicksOpenTheDiskSelectorWrappedByTheMainWindow) {
  platform->pictures["IMG_TITLE"] = {134, 18};
  Application().SetMainForm(&main);
  ASSERT_TRUE(BuildDiskSelector());
  DiskSelector()->isTargetCandidate = [](const clFunDisk& disk) { return disk.diskNumber != 0; };
  int wrapped = 0;
  panel.runSubWindow = [&](std::function<int()> show) {
    ++wrapped;
    return show();
  };
  list.Add(MakeDisk(0, 500 * kGiB, "System"));
  clFunDisk& one = list.Add(MakeDisk(1, 500 * kGiB, "One"));
  clFunDisk& two = list.Add(MakeDisk(2, 500 * kGiB, "Two"));
  panel.ShowIdleControls();
  panel.PreselectSource();
  ASSERT_EQ(panel.Target(), &one);

  // The user picks the line of disk `wanted`; the lines are kept.
  std::vector<std::u16string> lines;
  // Sets up the answer for the next modal form. `wanted` is captured by value because the stored
  // function runs after pick has returned, when the parameter is gone; the other captures are
  // locals of the test and still alive.
  auto pick = [&](uint8_t wanted) {
    platform->modalUser = [&, wanted](TForm& form) {
      form.Activated();
      lines.clear();
      int line = -1;
      for (const TListItem& item : DiskSelector()->List()->Items()) {
        // The match is on the start of the line, and the space after the number keeps "Disk 1 "
        // from matching a line for disk 10.
        if (item.text.rfind(Utf8ToUtf16("Disk " + std::to_string(wanted) + " "), 0) == 0) line = int(lines.size());
        lines.push_back(item.text);
      }
      ASSERT_GE(line, 0);
      DiskSelector()->List()->UserSelected(line);
      DiskSelector()->Confirm();
    };
  };

  pick(2);
  panel.TargetClicked();
  EXPECT_EQ(panel.Target(), &two);
  EXPECT_EQ(lines.size(), 2u);  // the system disk is no target

  pick(2);
  panel.SourceClicked();
  EXPECT_EQ(panel.Source(), &two);
  // The source list holds all three disks: the system disk may be a source, and so may the current
  // target.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(panel.Target(), &one);  // moved off the new source

  pick(1);
  panel.TargetClicked();
  ASSERT_EQ(lines.size(), 1u);  // the source is left out
  EXPECT_EQ(lines[0].rfind(u"Disk 1 ", 0), 0u);
  EXPECT_EQ(wrapped, 3);
  // The selector and the main form are registered globally, while `main` dies with the fixture, so
  // both have to be withdrawn before the test ends.
  FreeDiskSelector();
  Application().SetMainForm(nullptr);
}

TEST_F(ConfigPanel, FilterRunsWrappedThenRefreshesTheStatus) {
  bool shown = false;
  panel.runSubWindow = [&](std::function<int()> show) { return show(); };
  panel.showFilter = [&](clFunDisk& source, clFunDisk* target) {
    shown = true;
    EXPECT_EQ(&source, panel.Source());
    EXPECT_EQ(target, panel.Target());
    // The panel can learn of this only by asking selectedBytes again once the filter has closed,
    // so the change from ready to nothing selected proves the refresh.
    selected = 0;  // the user deselected everything
    return true;
  };
  list.Add(MakeDisk(0, 500 * kGiB, "System"));
  list.Add(MakeDisk(1, 500 * kGiB, "Data"));
  panel.ShowIdleControls();
  panel.PreselectSource();
  ASSERT_EQ(panel.StatusNumber(), kMsgReady);
  panel.FilterClicked();
  EXPECT_TRUE(shown);
  EXPECT_EQ(panel.StatusNumber(), kMsgNoDataSelected);
}

TEST_F(ConfigPanel, LongDiskTextEndsInDotsWithTheWholeTextAsHint) {
  panel.ShowIdleControls();
  const std::string model(60, 'M');
  panel.ChooseSource(&list.Add(MakeDisk(0, 500 * kGiB, model, true)));
  const std::u16string full = Utf8ToUtf16(DiskCaption(*panel.Source()));
  const std::u16string shown = panel.SourceText()->Caption();
  ASSERT_LT(shown.size(), full.size());
  EXPECT_EQ(shown.substr(shown.size() - 3), u"...");
  EXPECT_EQ(shown.substr(0, shown.size() - 3), full.substr(0, shown.size() - 3));
  EXPECT_EQ(panel.SourceText()->Hint(), full);
  EXPECT_TRUE(panel.SourceText()->ShowHint());
  EXPECT_EQ(panel.SourcePicture()->PictureName(), "IMG_SSD");

  // The rule itself: the longest cut that fits.
  auto measure = [](const std::u16string& t) { return int(t.size()) * 10; };
  EXPECT_EQ(ShortenToWidth(u"abcdef", 60, measure), u"abcdef");
  EXPECT_EQ(ShortenToWidth(u"abcdefg", 60, measure), u"abc...");
  EXPECT_EQ(ShortenToWidth(u"abcdefg", 30, measure), u"...");
}

TEST(ConfigPanelText, DataText) {
  struct Case {
    bool source;
    uint64_t selected;
    uint32_t letters;
    const char* text;
  };
  // 0xC sets bits 2 and 3, hence C: and D:. Without letters the part after the slash is dropped. A
  // selection of 0 gives an empty text only if there are no letters either; without a source the
  // text is empty whatever the rest says.
  const Case cases[] = {
      {false, 10 * kGiB, 0x4, ""},
      {true, 10 * kGiB, 0x4, "Data - 10.00 GB / C:"},
      {true, 10 * kGiB, 0xC, "Data - 10.00 GB / C:, D:"},
      {true, 10 * kGiB, 0, "Data - 10.00 GB"},
      {true, 0, 0, ""},
      {true, 0, 0x4, "Data - 0 Byte / C:"},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceDataText(c.source, c.selected, c.letters), c.text);
}

}  // namespace
