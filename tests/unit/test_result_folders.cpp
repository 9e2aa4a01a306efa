// Result folders of runs that start within the same minute.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/Cloneinterfaceutil.h"
#include "tests/unit/Testsupport.h"
#include "windows/Logfileutil.h"

using namespace d2;

namespace {

// Runs two logs in turn; true when both got folders of one minute's name.
bool TwoRunsInOneMinute(std::string* first, std::string* second) {
  if (!createLog()) return false;
  *first = resultFolder();
  closeLog();
  if (!createLog()) return false;
  *second = resultFolder();
  closeLog();
  return second->rfind(*first, 0) == 0;
}

}  // namespace

TEST(ResultFolders, ALaterRunOfTheSameMinuteGetsItsOwnFolder) {
  d2test::TempFolder parent;
  d2test::ScopedCloneInterface scoped;
  SetResultsParent(parent.str());
  std::string first, second;
  // A minute may turn between the two runs; then try once more.
  bool sameMinute = TwoRunsInOneMinute(&first, &second);
  if (!sameMinute) {
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
    sameMinute = TwoRunsInOneMinute(&first, &second);
  }
  ASSERT_TRUE(sameMinute) << first << " / " << second;
  EXPECT_EQ(second, first + " (2)");
  // The clean second run removes its own folder only; the first run's log stays.
  removeResults();
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(first) / "Log.TXT"));
  SetResultsParent("");
}

TEST(ResultFolders, AFileWhereTheFolderBelongsIsPassedOver) {
  d2test::TempFolder parent;
  d2test::ScopedCloneInterface scoped;
  SetResultsParent(parent.str());
  ASSERT_TRUE(createLog());
  const std::string taken = resultFolder();
  closeLog();
  std::filesystem::remove_all(taken);
  { std::FILE* f = std::fopen(taken.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ASSERT_TRUE(createLog());
  const std::string folder = resultFolder();
  closeLog();
  // Either the minute turned or the numbered name was taken; never the file.
  EXPECT_NE(folder, taken);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  SetResultsParent("");
}
