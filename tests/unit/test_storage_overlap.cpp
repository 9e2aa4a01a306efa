// Whether two disk paths share storage, decided from their leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Endianfun.h"
#include "engine/Rawdiskutil.h"

namespace d2 {
namespace {

// Tests two decisions about storage: whether two lists of leaves overlap, and which backing files
// a storage dependency record names. For the first, hand-made leaves go through LeavesOverlap in
// both orders, so the answer has to be symmetric. For the second, DependencyRecord builds the raw
// bytes, the tests fill in texts and pointers, and StorageDependencyFiles reads them back. All
// input is made in memory, so the results don't depend on the disks of the machine running the
// tests.
StorageLeaf Range(uint64_t device, uint64_t first, uint64_t end, bool within = false) {
  StorageLeaf leaf;
  leaf.device = device;
  leaf.first = first;
  leaf.end = end;
  leaf.within = within;
  leaf.name = "disk" + std::to_string(device);
  return leaf;
}

// A file is identified by device and inode together: inode 5 on device 1 and inode 5 on device 2
// are different files, as one of the rows below expects. The name plays no part in the expected
// results.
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
  // Ranges are half open. This one ends at 500, where part2 begins, and the two must not count as
  // overlapping.
  const StorageLeaf part1 = Range(8, 48, 500);
  const StorageLeaf part2 = Range(8, 500, 1000);
  const StorageLeaf otherDisk = Range(9, 0, 1000);
  // Same numbers as part2, but marked as lying within that range rather than filling it. Two such
  // leaves don't meet by range alone, so two images on one partition stay apart, while either of
  // them still meets the partition itself.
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
    // The reason is optional, so the reversed call passes no string for it.
    EXPECT_EQ(LeavesOverlap(c.b, c.a, nullptr), c.overlap) << c.what << " (turned round)";
    // An overlap must come with a reason; nothing is demanded of the string when there is none.
    if (c.overlap) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

// A storage dependency record as Windows lays it out: entries of 32 bytes
// plus four text pointers, the texts packed behind them, the pointers
// holding addresses inside the record as it sat at `base`.
struct DependencyRecord {
  std::vector<uint8_t> bytes;
  // Needs more than 32 bits, so a record with 4-byte pointers must set another base before its
  // first AddText.
  uint64_t base = 0x7FF6A0010000ull;
  uint32_t pointerSize;
  explicit DependencyRecord(uint32_t pointer, uint32_t count = 1) : pointerSize(pointer) {
    // Header and entries only; texts are appended later. Two entries with 8-byte pointers take 8 +
    // 2 * 64 = 136 bytes, so the first text starts at base + 136.
    bytes.assign(8 + count * (32 + 4 * pointer), 0);
    PutLe32(bytes.data(), 2);
    PutLe32(bytes.data() + 4, count);
  }
  // Appends the text as little-endian UTF-16 and returns its address relative to the current base.
  // A base changed afterwards would leave earlier pointers wrong.
  uint64_t AddText(const std::u16string& text, bool terminated = true) {
    const uint64_t at = bytes.size();
    for (char16_t c : text) bytes.push_back(uint8_t(c)), bytes.push_back(uint8_t(c >> 8));
    if (terminated) bytes.push_back(0), bytes.push_back(0);
    return base + at;
  }
  void SetPointer(uint32_t entry, int n, uint64_t value) {
    // Worked out afresh on each call because AddText can move the buffer. Entry 1, pointer 3, with
    // 8-byte pointers: 8 + 64 + 32 + 24 = 128, the last slot before the texts.
    uint8_t* p = bytes.data() + 8 + entry * (32 + 4 * pointerSize) + 32 + n * pointerSize;
    if (pointerSize == 8) PutLe64(p, value); else PutLe32(p, uint32_t(value));
  }
  std::vector<std::u16string> Files() const {
    return StorageDependencyFiles(bytes.data(), bytes.size(), base, pointerSize);
  }
};

TEST(StorageDependency, BackingFilesOfAVirtualDisk) {
  for (uint32_t pointer : {8u, 4u}) {
    DependencyRecord r(pointer, 2);
    if (pointer == 4) r.base = 0x00A10000;
    r.SetPointer(0, 1, r.AddText(u"\\\\?\\Volume{1b2c}\\"));
    // Pointer 1 holds the volume and pointer 3 the path on it. This path has no leading backslash
    // and the parent's has one, yet both must be joined to the volume with exactly one.
    r.SetPointer(0, 3, r.AddText(u"vhds\\child.vhdx"));
    r.SetPointer(1, 1, r.AddText(u"\\\\?\\Volume{1b2c}\\"));
    r.SetPointer(1, 3, r.AddText(u"\\vhds\\parent.vhdx"));
    const std::vector<std::u16string> expected = {u"\\\\?\\Volume{1b2c}\\vhds\\child.vhdx",
                                                  u"\\\\?\\Volume{1b2c}\\vhds\\parent.vhdx"};
    EXPECT_EQ(r.Files(), expected) << pointer;
  }
}

TEST(StorageDependency, HostileRecordsGiveNoPaths) {
  DependencyRecord outside(8);
  // Two bytes before the record: following this pointer would read outside the buffer.
  outside.SetPointer(0, 1, outside.base - 2);
  outside.SetPointer(0, 3, outside.AddText(u"a.vhd"));
  EXPECT_TRUE(outside.Files().empty());

  DependencyRecord unterminated(8);
  unterminated.SetPointer(0, 1, unterminated.AddText(u"C:\\"));
  // The last text runs up to the end of the record with no terminator, so a reader looking for one
  // must stop at the size.
  unterminated.SetPointer(0, 3, unterminated.AddText(u"a.vhd", false));
  EXPECT_TRUE(unterminated.Files().empty());

  DependencyRecord version1(8);
  version1.SetPointer(0, 1, version1.AddText(u"C:\\"));
  version1.SetPointer(0, 3, version1.AddText(u"a.vhd"));
  // The record is good as version 2, which shows that the version number alone empties the result
  // below.
  EXPECT_EQ(version1.Files().size(), 1u);
  PutLe32(version1.bytes.data(), 1);
  EXPECT_TRUE(version1.Files().empty());

  // More entries claimed than the record holds: only whole ones are read.
  DependencyRecord counted(8);
  // No backslash at the end here and none at the start of the file name, so the join has to add
  // one.
  counted.SetPointer(0, 1, counted.AddText(u"C:"));
  counted.SetPointer(0, 3, counted.AddText(u"a.vhd"));
  // The record has 8 + 64 + 6 + 12 = 90 bytes, room for one whole entry. Multiplying the claimed
  // count by the entry size would overflow 32 bits.
  PutLe32(counted.bytes.data() + 4, 0xFFFFFFFF);
  EXPECT_EQ(counted.Files(), std::vector<std::u16string>{u"C:\\a.vhd"});
}

}  // namespace
}  // namespace d2
