// The disk selector over the headless platform: which disks each role
// offers and in what order, their lines, the pre-selection, and what OK,
// Cancel and a disk that vanished while the list was open answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Headlessplatform.h"
#include "Testsupport.h"
#include "ui/Formdiskselectorutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Tclcustombutton.h"
#include "windows/Fundriveshadowutil.h"
#include "tests/unit/Testsupport.h"

namespace d2 {
namespace {

// Drives the disk selector form with the test in the user's place. The fixture builds the form
// over a headless platform, replaces its two questions about a disk (may it be a target, which
// letters lie on it) with fixed answers, and fills a list of four disks. A fixture test first
// hands a step to User, then calls Choose; the step runs while the form is open, picks lines and
// presses buttons, and the test compares the pointer Choose returns with the disks it knows. A
// separate test checks the line text without a form.
std::unique_ptr<clFunDisk> Disk(uint8_t number, uint64_t bytes, const std::string& model) {
  auto disk = std::make_unique<clFunDisk>();
  disk->diskNumber = number;
  disk->sectorSize = 512;
  disk->sectorCount = bytes / 512;
  disk->model = model;
  disk->path = "disk" + std::to_string(number);
  return disk;
}

class DiskSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform->pictures["IMG_TITLE"] = {134, 18};
    // The settings path points into the temporary folder, at a file the fixture does not create.
    settingsPath = (folder.path() / "Config.ini").string();
    ASSERT_TRUE(LoadCatalogs(d2test::FindBuiltCatalog, settingsPath, 2057));
    main.SetBorderStyle(TBorderStyle::None);
    main.SetBounds({100, 50, 800, 600});
    Application().SetMainForm(&main);
    ASSERT_TRUE(BuildDiskSelector());
    selector = DiskSelector();
    // Stops before the lines below would use a null form.
    ASSERT_NE(selector, nullptr);
    // Disk 0 holds the running system; C: and D: lie on it, nothing on 2.
    selector->isTargetCandidate = [](const clFunDisk& disk) { return disk.diskNumber != 0; };
    // Bit n stands for the letter 'A' + n, so bits 2 and 3 are C: and D: on disk 0, and bit 4 is
    // E: on disk 1.
    selector->lettersOf = [](const clFunDisk& disk) -> uint32_t {
      return disk.diskNumber == 0 ? (1u << 2) | (1u << 3) : disk.diskNumber == 1 ? (1u << 4) : 0;
    };
    // Arrival order is not number order.
    disk2 = &disks.Add(Disk(2, 1000204886016, "Disk Two"));
    // The list takes over the disk; the fixture keeps the bare address to compare with what Choose
    // returns.
    disk0 = &disks.Add(Disk(0, 500107862016, "Samsung SSD 860"));
    // Zero bytes give zero sectors, and a disk without a size must appear in neither list.
    disk3 = &disks.Add(Disk(3, 0, "Card reader"));
    disk1 = &disks.Add(Disk(1, 256060514304, "WD Blue"));
  }
  void TearDown() override {
    FreeDiskSelector();
    // The main form is a member of this fixture and dies with it, so the application must not keep
    // its address.
    Application().SetMainForm(nullptr);
    FreeLanguageList();
  }

  // Installs what the user does once the form is open. The step is copied into the callback, but
  // the locals it captures by reference must live until Choose has returned.
  void User(std::function<void(TForm&)> step) {
    platform->modalUser = [this, step](TForm& form) {
      ++shown;
      form.Activated();
      step(form);
    };
  }

  std::vector<std::u16string> Lines() const {
    std::vector<std::u16string> lines;
    for (const TListItem& item : selector->List()->Items()) lines.push_back(item.text);
    return lines;
  }

  d2test::ScopedHeadlessPlatform platform;
  d2test::TempFolder folder;
  std::string settingsPath;
  TForm main;
  clFormDiskSelector* selector = nullptr;
  clFunDiskList disks;
  clFunDisk* disk0 = nullptr;
  clFunDisk* disk1 = nullptr;
  clFunDisk* disk2 = nullptr;
  clFunDisk* disk3 = nullptr;
  int shown = 0;
};

TEST(DiskSelectorText, WholeUnitsAndLetters) {
  clFunDisk disk;
  disk.diskNumber = 4;
  disk.sectorSize = 512;
  disk.sectorCount = 500107862016 / 512;
  disk.model = "ST500";
  // 500107862016 bytes are 465.76 units of 1024^3, rounded here to a whole 466, unlike the two
  // decimals of DiskCaption.
  EXPECT_EQ(DiskSelectorText(disk, 0), u"Disk 4 - 466 GB / ST500");
  // Bit 25 is Z, the last letter; letters are written in alphabetical order.
  EXPECT_EQ(DiskSelectorText(disk, (1u << 2) | (1u << 25)), u"Disk 4 - 466 GB / ST500 (C:, Z:)");
  disk.displayModel = "Seagate ST500";
  EXPECT_EQ(DiskSelectorText(disk, 1u << 3), u"Disk 4 - 466 GB / Seagate ST500 (D:)");
}

TEST_F(DiskSelectorTest, SourceListsEveryDiskWithASizeInNumberOrder) {
  std::vector<std::u16string> lines;
  std::u16string title;
  // -2 is neither a line number nor the -1 of an empty selection, so it betrays a step that never
  // ran.
  int selected = -2;
  User([&](TForm&) {
    lines = Lines();
    title = selector->Title()->Caption();
    selected = selector->List()->ItemIndex();
    selector->Cancel();
  });
  // Cancel answers null even though disk 2 was passed as the current source and is highlighted.
  EXPECT_EQ(selector->Choose(true, disks, disk2), nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(title, u"Select source");
  // Disk 3 is missing because its size is 0. The disks were added as 2, 0, 3, 1 and come out by
  // number; 256060514304 bytes show as 238 GB.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"Disk 0 - 466 GB / Samsung SSD 860 (C:, D:)",
                                                u"Disk 1 - 238 GB / WD Blue (E:)", u"Disk 2 - 932 GB / Disk Two"}));
  // The current source's line is highlighted.
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(selector->OkButton()->CaptionLabel()->Caption(), u"OK");
  EXPECT_EQ(selector->CancelButton()->CaptionLabel()->Caption(), u"Cancel");
  EXPECT_TRUE(selector->OkButton()->GetVisible());
}

// Disk 0 is refused by isTargetCandidate, disk 1 is passed as the source and disk 3 has no size,
// which leaves disk 2 alone.
TEST_F(DiskSelectorTest, TargetLeavesOutTheSystemDiskAndTheSource) {
  std::vector<std::u16string> lines;
  std::u16string title;
  int selected = -2;
  User([&](TForm& form) {
    lines = Lines();
    title = selector->Title()->Caption();
    selected = selector->List()->ItemIndex();
    d2test::ClickButton(form, *selector->OkButton());
  });
  // No current target: the first line is selected, and OK confirms it.
  EXPECT_EQ(selector->Choose(false, disks, nullptr, disk1), disk2);
  EXPECT_EQ(title, u"Select target");
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"Disk 2 - 932 GB / Disk Two"}));
  EXPECT_EQ(selected, 0);
}

TEST_F(DiskSelectorTest, OkAnswersTheLineTheUserPickedAndCancelAnswersNothing) {
  enum class Answer { Ok, DoubleClick, Cancel };
  struct Case {
    const char* name;
    bool forSource;
    int line;
    Answer answer;
    int expected;  // disk number, -1 for none
  };
  const Case cases[] = {
      {"source, second line, OK", true, 1, Answer::Ok, 1},
      {"source, first line, OK", true, 0, Answer::Ok, 0},
      {"target, second line, OK", false, 1, Answer::Ok, 2},
      {"source, third line double-clicked", true, 2, Answer::DoubleClick, 2},
      {"source, a line picked, Cancel", true, 2, Answer::Cancel, -1},
      {"target, a line picked, Cancel", false, 0, Answer::Cancel, -1},
  };
  // The same form serves each row in turn, so an answer left over from one row would show up in
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User([&](TForm& form) {
      selector->List()->UserSelected(c.line);
      if (c.answer == Answer::DoubleClick)
        selector->List()->UserDoubleClicked();
      else
        d2test::ClickButton(form, c.answer == Answer::Ok ? *selector->OkButton() : *selector->CancelButton());
      // The click or double click must already have closed the form, before the step returns.
      EXPECT_FALSE(form.Visible());
    });
    clFunDisk* expected = c.expected >= 0 ? disks.ByNumber(uint32_t(c.expected)) : nullptr;
    EXPECT_EQ(selector->Choose(c.forSource, disks, disk0), expected);
  }
}

TEST_F(DiskSelectorTest, AnEmptyTargetListAnswersNothingForOk) {
  clFunDiskList onlySystem;
  onlySystem.Add(Disk(0, 500107862016, "Samsung SSD 860"));
  // Starts at a value other than the expected 0, so the final check also proves that the step ran.
  size_t lines = 99;
  User([&](TForm& form) {
    lines = selector->List()->Items().size();
    EXPECT_EQ(selector->List()->ItemIndex(), -1);
    d2test::ClickButton(form, *selector->OkButton());
  });
  EXPECT_EQ(selector->Choose(false, onlySystem, nullptr), nullptr);
  EXPECT_EQ(lines, 0u);
}

TEST_F(DiskSelectorTest, ADiskRemovedWhileTheListIsOpenIsNotAnswered) {
  User([&](TForm& form) {
    selector->List()->UserSelected(1);
    // The device poll runs inside the modal loop and drops every disk.
    disks.Clear();
    d2test::ClickButton(form, *selector->OkButton());
  });
  // Choose must find the picked disk in the list again after the form closes; a pointer kept from
  // the opening would refer to a disk that has been dropped.
  EXPECT_EQ(selector->Choose(true, disks, nullptr), nullptr);
}

}  // namespace
}  // namespace d2
