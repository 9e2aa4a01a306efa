// Whether two disk paths share storage, decided from their leaves.
#include <gtest/gtest.h>

#include "engine/Rawdiskutil.h"

namespace d2 {
namespace {

StorageLeaf Range(uint64_t device, uint64_t first, uint64_t end, bool within = false) {
  StorageLeaf leaf;
  leaf.device = device;
  leaf.first = first;
  leaf.end = end;
  leaf.within = within;
  leaf.name = "disk" + std::to_string(device);
  return leaf;
}

StorageLeaf File(uint64_t device, uint64_t inode) {
  StorageLeaf leaf;
  leaf.kind = StorageLeaf::Kind::File;
  leaf.device = device;
  leaf.inode = inode;
  leaf.name = "file" + std::to_string(inode);
  return leaf;
}

TEST(StorageOverlap, LeavesMeetOnlyWhereBytesCanBeShared) {
  const StorageLeaf wholeDisk = Range(8, 0, 1000);
  const StorageLeaf part1 = Range(8, 48, 500);
  const StorageLeaf part2 = Range(8, 500, 1000);
  const StorageLeaf otherDisk = Range(9, 0, 1000);
  const StorageLeaf imageOnPart2 = Range(8, 500, 1000, true);
  const StorageLeaf otherImageOnPart2 = Range(8, 500, 1000, true);
  struct Case {
    const char* what;
    std::vector<StorageLeaf> a, b;
    bool overlap;
  } cases[] = {
      {"a disk and its partition", {wholeDisk}, {part1}, true},
      {"two partitions of one disk", {part1}, {part2}, false},
      {"two disks", {wholeDisk}, {otherDisk}, false},
      {"a file and the partition it lies on", {File(1, 5), imageOnPart2}, {part2}, true},
      {"a file and the whole disk", {File(1, 5), imageOnPart2}, {wholeDisk}, true},
      {"a file and another partition", {File(1, 5), imageOnPart2}, {part1}, false},
      {"two files on one partition", {File(1, 5), imageOnPart2}, {File(1, 6), otherImageOnPart2}, false},
      {"one file under two names", {File(1, 5), imageOnPart2}, {File(1, 5), otherImageOnPart2}, true},
      {"same inode on another file system", {File(1, 5)}, {File(2, 5)}, false},
      {"a stacked device over both partitions", {part1, part2}, {wholeDisk}, true},
      {"nothing known", {}, {wholeDisk}, false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(LeavesOverlap(c.a, c.b, &why), c.overlap) << c.what;
    EXPECT_EQ(LeavesOverlap(c.b, c.a, nullptr), c.overlap) << c.what << " (turned round)";
    if (c.overlap) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace d2
