// The read-only FAT volume reader: folder listings, long and short names,
// path look-up, space accounting and damaged structures, on volumes built
// by hand in memory and (on Linux) on volumes made by mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/Endianfun.h"
#include "filesystems/Volumereaderutil.h"
#include "Testsupport.h"

namespace d2 {
namespace {

// Builds small FAT16 volumes byte by byte in memory and checks what the volume reader answers for
// them, then repeats the main checks on images written by external tools. HandFat owns the image;
// ShortEntry, LongEntry and LongEntries write directory entries into it, and its Reader() hands
// the bytes to OpenFatReader as a partition. FatReaderHand fills one volume with ordinary and
// damaged entries for several tests, while the other tests build their own. Opening reads the boot
// sector and the FAT, so a test sets up the FAT before it opens a reader and opens a new one after
// changing it. Listings are turned into Listed values, so that they can be sorted, compared and
// printed.
constexpr uint32_t kEndOfChain = 0xFFFF;

// A FAT16 volume in memory: 512-byte sectors, one reserved sector, one FAT,
// a root region of 32 entries (two sectors), then the data clusters.
class HandFat {
 public:
  // The image starts as zeros, so any directory entry or FAT entry not written later reads as
  // free. With 200 sectors, one sector per cluster and one FAT sector, the data begins at sector 1
  // + 1 + 2 = 4 and holds 196 clusters, numbered 2 to 197.
  HandFat(uint32_t totalSectors, uint8_t sectorsPerCluster, uint16_t fatSectors)
      : spc_(sectorsPerCluster), fatSectors_(fatSectors), image_(size_t(totalSectors) * 512, 0) {
    uint8_t* b = image_.data();
    b[0] = 0xEB;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    PutLe16(b + 11, 512);
    b[13] = sectorsPerCluster;
    PutLe16(b + 14, 1);
    b[16] = 1;
    PutLe16(b + 17, 32);
    // The sector count at offset 19 has only 16 bits. A larger volume leaves it zero and stores
    // the count in the 32-bit field at offset 32.
    if (totalSectors < 0x10000)
      PutLe16(b + 19, uint16_t(totalSectors));
    else
      PutLe32(b + 32, totalSectors);
    b[21] = 0xF8;
    PutLe16(b + 22, fatSectors);
    // The open depends on this text: a test below overwrites its first letter and expects the
    // volume to be refused.
    std::memcpy(b + 54, "FAT16   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    // FAT entries 0 and 1 are reserved and belong to no data cluster, which is why cluster numbers
    // start at 2 and ClusterEntry subtracts 2.
    SetFat(0, 0xFFF8);
    SetFat(1, 0xFFFF);
  }

  // Writes a raw 16-bit FAT entry with no bounds check. One FAT sector holds entries 0 to 255; a
  // higher number would land in the root region.
  void SetFat(uint32_t cluster, uint32_t value) { PutLe16(image_.data() + 512 + cluster * 2, uint16_t(value)); }
  // Links the clusters in the order given and ends the last one: {5, 9, 6} stores 9 in entry 5, 6
  // in entry 9 and the end mark in entry 6. A single cluster just gets the end mark.
  void Chain(std::initializer_list<uint32_t> clusters) {
    const uint32_t* c = clusters.begin();
    for (size_t i = 0; i < clusters.size(); ++i) SetFat(c[i], i + 1 < clusters.size() ? c[i + 1] : kEndOfChain);
  }

  // The index must stay below 32, because entry 32 would already be the first bytes of cluster 2.
  uint8_t* RootEntry(size_t index) { return image_.data() + (1 + fatSectors_) * 512 + index * 32; }
  // Gives the address of a 32-byte slot inside a data cluster. With index 0 it is also the start
  // of the cluster's data, which the file data test uses to store contents.
  uint8_t* ClusterEntry(uint32_t cluster, size_t index) {
    const size_t dataStart = (1 + fatSectors_ + 2) * 512;
    return image_.data() + dataStart + size_t(cluster - 2) * spc_ * 512 + index * 32;
  }

  // The returned function keeps a pointer to this object, so the HandFat must outlive any reader
  // opened on it. It reads the live image, so later changes show up in later reads.
  PartitionReader Reader(uint64_t* reads = nullptr) {
    return [this, reads](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
      // Counted before the checks, so a request that is then refused still shows up in the count.
      if (reads != nullptr) ++*reads;
      // Only whole sectors are served. A reader that asked for an unaligned offset or length would
      // get an error here instead of data.
      if (offset % 512 != 0 || length % 512 != 0) return kErrorEmptyRequest;
      if (!InBounds(image_.size(), offset, length)) return kErrorSectorNotFound;
      std::memcpy(buffer, image_.data() + offset, length);
      return kOk;
    };
  }
  uint64_t Bytes() const { return image_.size(); }
  std::vector<uint8_t>& image() { return image_; }

 private:
  uint8_t spc_;
  uint16_t fatSectors_;
  std::vector<uint8_t> image_;
};

// The checksum that ties long-name entries to their short entry: rotate the sum right by one bit,
// then add the next of the 11 raw name bytes. A sum of 0x01 rotates to 0x80, so the order of the
// characters matters.
uint8_t Checksum(const char* shortName) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(shortName[i]));
  return sum;
}

// The name must be exactly 11 bytes, 8 for the base and 3 for the extension, padded with blanks
// and without a dot. Bytes not set here keep their old value, so the times stay zero in a fresh
// image.
void ShortEntry(uint8_t* e, const char* name11, uint8_t attributes, uint16_t cluster, uint32_t size,
                uint8_t caseFlags = 0) {
  std::memcpy(e, name11, 11);
  e[11] = attributes;
  // Bit 0x08 shows the base name in lower case and bit 0x10 the extension, so "LOWER   TXT" with
  // 0x08 is listed as lower.TXT.
  e[12] = caseFlags;
  PutLe16(e + 26, cluster);
  PutLe32(e + 28, size);
}

// One long-name entry: part `sequence` (1-based) of `name`.
void LongEntry(uint8_t* e, const std::u16string& name, unsigned sequence, bool last, uint8_t checksum) {
  // The 13 UTF-16 units are not contiguous: they go around the attribute, type and checksum bytes
  // at 11 to 13 and the cluster field at 26.
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::memset(e, 0, 32);
  // The part with the highest number stands first on disk and carries the 0x40 mark, so a
  // three-part name begins with 0x43.
  e[0] = uint8_t(sequence | (last ? 0x40 : 0));
  e[11] = 0x0F;
  e[13] = checksum;
  for (int i = 0; i < 13; ++i) {
    const size_t at = (sequence - 1) * 13 + i;
    // A name that does not fill its last part gets one zero unit and then 0xFFFF. "Orphan" fills
    // units 0 to 5, unit 6 is the terminator and units 7 to 12 are padding.
    const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0x0000 : 0xFFFF;
    PutLe16(e + kOffsets[i], unit);
  }
}

// Writes the long-name entries of `name` in front of the short entry at
// `first` + count, highest sequence first; returns the count.
size_t LongEntries(HandFat& v, size_t first, const std::u16string& name, const char* shortName,
                   uint8_t checksumDelta = 0) {
  // Rounds up to whole parts of 13: 13 characters need one entry, 25 characters need (25 + 12) /
  // 13 = 2.
  const size_t count = (name.size() + 12) / 13;
  for (size_t i = 0; i < count; ++i) {
    const unsigned sequence = unsigned(count - i);
    // A non-zero checksumDelta makes the stored checksum disagree with the short name, so that a
    // test can check that the long name is then ignored.
    LongEntry(v.RootEntry(first + i), name, sequence, i == 0, uint8_t(Checksum(shortName) + checksumDelta));
  }
  return count;
}

struct Listed {
  std::u16string name;
  bool isFolder;
  uint64_t size;
  uint32_t attributes;
  bool operator==(const Listed&) const = default;
  // Attributes take part in equality but not in the order. Two entries that differ only there
  // still sort to the same place, and the comparison then reports the difference.
  bool operator<(const Listed& o) const { return std::tie(name, isFolder, size) < std::tie(o.name, o.isFolder, o.size); }
};

// Makes a comparison independent of the order in which the reader delivers entries; a test that
// cares about disk order checks it separately.
std::vector<Listed> Sorted(const std::vector<DirEntry>& entries) {
  std::vector<Listed> out;
  for (const DirEntry& e : entries) out.push_back({e.name, e.isFolder, e.size, e.attributes});
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest finds this function by its name and uses it to print a Listed when a comparison
// fails. Characters outside ASCII appear as question marks.
void PrintTo(const Listed& l, std::ostream* os) {
  std::string narrow;
  for (char16_t c : l.name) narrow += c < 0x80 ? char(c) : '?';
  *os << "{" << narrow << (l.isFolder ? "/" : "") << " " << l.size << " attr " << l.attributes << "}";
}

// A volume with every kind of entry the reader must tell apart.
class FatReaderHand : public testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test, so a test may change v_ without affecting the
  // others.
  FatReaderHand() : v_(200, 1, 1) {
    // Attribute 0x08 marks the volume label, which must appear neither in a listing nor in a
    // look-up.
    ShortEntry(v_.RootEntry(0), "HANDMADE   ", 0x08, 0, 0);
    // First byte 0xE5 marks a deleted entry. The literal is split because the E that follows would
    // otherwise be read as another digit of the hex escape.
    ShortEntry(v_.RootEntry(1), "\xE5" "ELETED TXT", 0x20, 0, 9);
    // Exactly 13 characters: no terminator, no padding.
    LongEntries(v_, 2, u"Long name.txt", "LONGNA~1TXT");
    ShortEntry(v_.RootEntry(3), "LONGNA~1TXT", 0x20, 3, 700);
    // 700 bytes need two clusters of 512.
    v_.Chain({3, 4});
    LongEntries(v_, 4, u"Wrong sum.txt", "WRONGS~1TXT", 1);
    ShortEntry(v_.RootEntry(5), "WRONGS~1TXT", 0x20, 0, 1);
    // Three parts with the middle one missing.
    LongEntry(v_.RootEntry(6), u"A name of three parts, middle lost.txt", 3, true, Checksum("GAP~1   TXT"));
    LongEntry(v_.RootEntry(7), u"A name of three parts, middle lost.txt", 1, false, Checksum("GAP~1   TXT"));
    ShortEntry(v_.RootEntry(8), "GAP~1   TXT", 0x20, 0, 2);
    ShortEntry(v_.RootEntry(9), "LOWER   TXT", 0x20, 0, 3, 0x08);
    ShortEntry(v_.RootEntry(10), "MIXED   TXT", 0x20, 0, 4, 0x10);
    ShortEntry(v_.RootEntry(11), "BOTH    TXT", 0x20, 0, 5, 0x18);
    ShortEntry(v_.RootEntry(12), "NOEXT      ", 0x20, 0, 6);
    // The value 0x05 stands in for a real first character 0xE5, which could not be stored directly
    // without marking the entry as deleted.
    ShortEntry(v_.RootEntry(13), "\x05" "ABC    TXT", 0x20, 0, 7);  // a first byte 0xE5 (sigma)
    ShortEntry(v_.RootEntry(14), "\x8E" "PFEL   TXT", 0x20, 0, 8);  // code page 437 A-umlaut
    ShortEntry(v_.RootEntry(15), "HIDDEN  SYS", 0x27, 5, 10);
    v_.Chain({5});
    // A long name cut off from its short entry by a deleted one.
    LongEntries(v_, 16, u"Orphan", "ORPHAN  TXT");
    // The checksum of the orphaned long entry still matches the short entry after this one, so
    // only the deleted entry in between tells the reader to drop the long name.
    ShortEntry(v_.RootEntry(17), "\xE5" "RPHAN  TXT", 0x20, 0, 0);
    ShortEntry(v_.RootEntry(18), "ORPHAN  TXT", 0x20, 0, 11);
    LongEntries(v_, 19, u"Sub Folder", "SUBFOL~1   ");
    ShortEntry(v_.RootEntry(20), "SUBFOL~1   ", 0x10, 6, 999);  // a folder's size field means nothing
    v_.Chain({6, 7});
    ShortEntry(v_.RootEntry(21), "LOOP       ", 0x10, 8, 0);
    // The chain points back to its own cluster and never ends.
    v_.SetFat(8, 8);
    ShortEntry(v_.RootEntry(22), "BROKEN     ", 0x10, 9, 0);
    // 1 is no data cluster, so the chain leads nowhere valid after its first cluster.
    v_.SetFat(9, 1);
    // Entry 23 stays free (0x00); the entries behind it still count.
    ShortEntry(v_.RootEntry(24), "AFTER   TXT", 0x20, 0, 12);
    LongEntries(v_, 25, u"A rather longer name.text", "ARATHE~1TEX");
    ShortEntry(v_.RootEntry(27), "ARATHE~1TEX", 0x21, 0, 13);
    // A subfolder with first cluster 0 has no chain to follow. The entry is listed, but listing
    // its contents is expected to fail.
    ShortEntry(v_.RootEntry(28), "DIRZERO    ", 0x10, 0, 0);
    ShortEntry(v_.RootEntry(29), "           ", 0x20, 0, 14);  // blanks only: no name

    // "Sub Folder": two clusters, a long name straddling the boundary.
    ShortEntry(v_.ClusterEntry(6, 0), ".          ", 0x10, 6, 0);
    ShortEntry(v_.ClusterEntry(6, 1), "..         ", 0x10, 0, 0);
    ShortEntry(v_.ClusterEntry(6, 2), "INNER   TXT", 0x20, 10, 42);
    v_.Chain({10});
    const std::u16string spanning = u"Spanning the boundary.txt";
    // A 512-byte cluster holds 16 entries, so slot 15 is the last of cluster 6 and the name
    // continues in slot 0 of cluster 7. The reader has to keep the collected parts while it moves
    // along the chain.
    LongEntry(v_.ClusterEntry(6, 15), spanning, 2, true, Checksum("SPANNI~1TXT"));
    LongEntry(v_.ClusterEntry(7, 0), spanning, 1, false, Checksum("SPANNI~1TXT"));
    ShortEntry(v_.ClusterEntry(7, 1), "SPANNI~1TXT", 0x20, 0, 12345);
    v_.SetFat(150, kEndOfChain);  // a lost cluster still counts as used
  }

  // Changes to the FAT must be made before this call, since the FAT is read when the volume is
  // opened.
  std::unique_ptr<clVolumeReader> Open() { return OpenFatReader(v_.Reader(), v_.Bytes()); }

  HandFat v_;
};

TEST_F(FatReaderHand, ListsRootWithLongShortAndCaseFlaggedNames) {
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind(), FsFat16);
  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\", &entries), kOk);
  // Kept in disk order for the name check at the end of the test. The label, the two deleted
  // entries and the blank name are absent, and the three entries with unusable long names appear
  // under their short ones.
  const std::vector<Listed> expected = {
      {u"Long name.txt", false, 700, 0x20},
      {u"WRONGS~1.TXT", false, 1, 0x20},
      {u"GAP~1.TXT", false, 2, 0x20},
      {u"lower.TXT", false, 3, 0x20},
      {u"MIXED.txt", false, 4, 0x20},
      {u"both.txt", false, 5, 0x20},
      {u"NOEXT", false, 6, 0x20},
      {u"\u03C3ABC.TXT", false, 7, 0x20},
      {u"\u00C4PFEL.TXT", false, 8, 0x20},
      {u"HIDDEN.SYS", false, 10, kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive},
      {u"ORPHAN.TXT", false, 11, 0x20},
      {u"Sub Folder", true, 0, kAttributeDirectory},
      {u"LOOP", true, 0, kAttributeDirectory},
      {u"BROKEN", true, 0, kAttributeDirectory},
      {u"AFTER.TXT", false, 12, 0x20},
      {u"A rather longer name.text", false, 13, 0x21},
      {u"DIRZERO", true, 0, kAttributeDirectory},
  };
  std::vector<Listed> sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(Sorted(entries), sortedExpected);
  // Listed in the order they stand on disk.
  ASSERT_EQ(entries.size(), expected.size());
  // The size check before this is an ASSERT because the loop indexes entries by the length of
  // expected.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(entries[i].name, expected[i].name) << i;
}

TEST_F(FatReaderHand, ListsSubfolderAcrossClusters) {
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\Sub Folder", &entries), kOk);
  // The dot entries of the subfolder are left out, and the list is already in sorted order.
  const std::vector<Listed> expected = {
      {u"INNER.TXT", false, 42, 0x20},
      {u"Spanning the boundary.txt", false, 12345, 0x20},
  };
  EXPECT_EQ(Sorted(entries), expected);
  // The same folder by other spellings.
  for (const char16_t* path : {u"/sub folder/", u"\\SUBFOL~1", u"SUB FOLDER", u"\\\\Sub Folder\\\\"}) {
    // The same vector is passed again each time, so ListFolder has to replace its contents;
    // appending would fail the comparison.
    ASSERT_EQ(reader->ListFolder(path, &entries), kOk);
    EXPECT_EQ(Sorted(entries), expected);
  }
}

TEST_F(FatReaderHand, StatFindsEntriesAndAnswersMissingPaths) {
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  DirEntry entry;
  ASSERT_EQ(reader->Stat(u"\\Sub Folder\\Spanning the boundary.txt", &entry), kOk);
  EXPECT_EQ(entry.size, 12345u);
  EXPECT_FALSE(entry.isFolder);
  ASSERT_EQ(reader->Stat(u"/SUB FOLDER/inner.txt", &entry), kOk);
  EXPECT_EQ(entry.name, u"INNER.TXT");
  ASSERT_EQ(reader->Stat(u"\\longna~1.txt", &entry), kOk);  // by the short alias
  EXPECT_EQ(entry.name, u"Long name.txt");
  ASSERT_EQ(reader->Stat(u"\\Sub Folder", &entry), kOk);
  EXPECT_TRUE(entry.isFolder);
  EXPECT_EQ(entry.size, 0u);
  // The FAT16 root has no directory entry of its own, so the reader must supply the folder flag
  // and attributes itself.
  ASSERT_EQ(reader->Stat(u"\\", &entry), kOk);
  EXPECT_TRUE(entry.isFolder);
  EXPECT_EQ(entry.attributes, kAttributeDirectory);

  // Two kinds of "not found" are kept apart: a missing last component gives kErrorNoDevice, while
  // a missing folder on the way, or a file used as one, gives kErrorPathNotFound. For damaged
  // folders Stat succeeds, because it needs only the entry in the parent, and the error appears
  // once the folder's own chain must be read.
  const struct {
    const char16_t* path;
    ErrorCode stat;
    ErrorCode list;
  } cases[] = {
      {u"\\nope", kErrorNoDevice, kErrorNoDevice},
      {u"\\nope\\deeper", kErrorPathNotFound, kErrorPathNotFound},
      {u"\\Long name.txt\\x", kErrorPathNotFound, kErrorPathNotFound},
      {u"\\Long name.txt", kOk, kErrorPathNotFound},  // a file cannot be listed
      {u"\\HANDMADE", kErrorNoDevice, kErrorNoDevice},  // the label is no entry
      {u"\\DELETED.TXT", kErrorNoDevice, kErrorNoDevice},
      {u"\\Sub Folder\\..", kErrorNoDevice, kErrorNoDevice},
      {u"\\LOOP", kOk, kErrorInconsistent},
      {u"\\LOOP\\x", kErrorInconsistent, kErrorInconsistent},
      {u"\\BROKEN", kOk, kErrorInconsistent},
      {u"\\DIRZERO", kOk, kErrorInconsistent},
  };
  for (const auto& c : cases) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(reader->Stat(c.path, &entry), c.stat) << testing::PrintToString(std::u16string(c.path));
    EXPECT_EQ(reader->ListFolder(c.path, &entries), c.list) << testing::PrintToString(std::u16string(c.path));
  }
}

TEST_F(FatReaderHand, UsageCountsTheVolumesClusters) {
  // Clusters beyond the volume's count do not take part.
  v_.SetFat(197, 0xFFFF);  // the last cluster on the volume
  v_.SetFat(198, 0xFFFF);  // the FAT goes on, the volume does not
  v_.SetFat(255, 0xFFFF);
  auto reader = Open();
  ASSERT_NE(reader, nullptr);
  uint64_t total = 0, free = 0;
  ASSERT_EQ(reader->Usage(&total, &free), kOk);
  // 200 sectors - boot - FAT - 2 root = 196 clusters of 512 bytes; in use:
  // 3 4 5 6 7 8 9 10 150 197.
  EXPECT_EQ(total, 196u * 512);
  // Cluster 9 counts as used although its value 1 is no valid link, because anything but zero is
  // in use. That leaves 186 free clusters, 95,232 bytes.
  EXPECT_EQ(free, (196u - 10) * 512);
}

TEST_F(FatReaderHand, ReadsStayInsideThePartition) {
  uint64_t reads = 0;
  // The partition ends after the FAT: the root region lies outside it.
  auto reader = OpenFatReader(v_.Reader(&reads), 1024);
  ASSERT_NE(reader, nullptr);
  const uint64_t afterOpen = reads;
  EXPECT_EQ(afterOpen, 2u);  // boot sector and FAT, nothing else
  std::vector<DirEntry> entries;
  EXPECT_EQ(reader->ListFolder(u"\\", &entries), kErrorSectorNotFound);
  // The image itself is larger than the 1024 bytes announced and would have served the read. The
  // unchanged count shows that the reader refused the request before calling the partition.
  EXPECT_EQ(reads, afterOpen);
}

TEST_F(FatReaderHand, OpenRefusesWhatIsNoUsableFat) {
  EXPECT_EQ(OpenFatReader(v_.Reader(), 511), nullptr);
  // 512 bytes hold the boot sector, but the FAT starts right behind it.
  EXPECT_EQ(OpenFatReader(v_.Reader(), 512), nullptr);  // the FAT lies beyond
  EXPECT_EQ(OpenFatReader(PartitionReader(), v_.Bytes()), nullptr);
  EXPECT_EQ(OpenFatReader([](void*, uint64_t, uint32_t) { return kErrorIoDevice; }, v_.Bytes()), nullptr);

  // Each case lists the bytes to overwrite in an otherwise valid volume. The sector size 512 is
  // 0x0200, so both of its bytes are cleared to make it zero.
  const std::vector<std::pair<size_t, uint8_t>> spoilers[] = {
      {{11, 0}, {12, 0}},  // bytes per sector 0
      {{13, 0}},           // sectors per cluster 0
      {{22, 0}},           // no FAT
      {{510, 0}},          // no boot signature
      {{54, 'X'}},         // no FAT text
  };
  for (const auto& spoil : spoilers) {
    // A new volume for each case keeps one damaged field from hiding the effect of the next.
    HandFat v(200, 1, 1);
    for (const auto& [offset, value] : spoil) v.image()[offset] = value;
    EXPECT_EQ(OpenFatReader(v.Reader(), v.Bytes()), nullptr) << spoil.front().first;
    EXPECT_EQ(OpenVolumeReader(v.Reader(), v.Bytes()), nullptr) << spoil.front().first;
  }
  // The counterpart to the failures above: the undamaged volume opens through the same function,
  // so the refusals come from the changed bytes.
  auto reader = OpenVolumeReader(v_.Reader(), v_.Bytes());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind(), FsFat16);
}

// FAT folders hold at most 65,536 entries: 2 MiB.
TEST(FatReaderLimits, FolderOfMoreThan65536EntriesIsAnError) {
  HandFat v(1 + 1 + 2 + 130 * 64, 64, 1);  // 130 clusters of 32 KiB
  ShortEntry(v.RootEntry(0), "FULL       ", 0x10, 2, 0);
  ShortEntry(v.RootEntry(1), "TOOBIG     ", 0x10, 2 + 64, 0);
  // Links clusters 2 to 130 in one run, which the next two lines cut into two folders. FULL gets
  // clusters 2 to 65, 64 * 1024 = 65,536 entries, and TOOBIG gets 66 to 130, one cluster more.
  for (uint32_t c = 2; c < 2 + 64 + 65; ++c) v.SetFat(c, c + 1);
  v.SetFat(2 + 63, kEndOfChain);
  v.SetFat(2 + 64 + 64, kEndOfChain);
  // Placed in the very last permitted slot, so the listing finds it only if the reader goes all
  // the way to the limit.
  ShortEntry(v.ClusterEntry(2 + 63, 1023), "LAST    TXT", 0x20, 0, 5);  // entry 65,535
  auto reader = OpenFatReader(v.Reader(), v.Bytes());
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\FULL", &entries), kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"LAST.TXT");
  EXPECT_EQ(reader->ListFolder(u"\\TOOBIG", &entries), kErrorInvalidData);
  DirEntry entry;
  // A look-up inside the oversized folder must report the damage too, rather than say that the
  // name was not found.
  EXPECT_EQ(reader->Stat(u"\\TOOBIG\\x", &entry), kErrorInvalidData);
}

TEST(FatReaderLimits, ChainThatRunsThroughTheWholeFatThenLoops) {
  // Every cluster of the volume chained in a ring: longer than the volume.
  HandFat v(200, 1, 1);
  ShortEntry(v.RootEntry(0), "RING       ", 0x10, 2, 0);
  // The ring covers clusters 2 to 197, all 196 of the volume. A loop guard that counts steps must
  // therefore accept 196 clusters, as the second half of the test needs, and still stop the ring.
  for (uint32_t c = 2; c < 197; ++c) v.SetFat(c, c + 1);
  v.SetFat(197, 2);
  auto reader = OpenFatReader(v.Reader(), v.Bytes());
  ASSERT_NE(reader, nullptr);
  std::vector<DirEntry> entries;
  EXPECT_EQ(reader->ListFolder(u"\\RING", &entries), kErrorInconsistent);
  // Cut the ring at the last cluster: the same chain is now a valid folder.
  v.SetFat(197, kEndOfChain);
  // The FAT was changed after the first open, so a new reader is needed to see it.
  reader = OpenFatReader(v.Reader(), v.Bytes());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->ListFolder(u"\\RING", &entries), kOk);
}

// A folder whose first cluster leads back to itself, its parent or the
// root: a caller walking the tree (the filter tree's sizes) would never
// get out, so the path through it is refused as damage.
TEST(FatReaderLimits, FoldersThatLeadBackAreRefused) {
  HandFat v(200, 1, 1);
  ShortEntry(v.RootEntry(0), "A          ", 0x10, 2, 0);
  v.Chain({2});
  ShortEntry(v.ClusterEntry(2, 0), ".          ", 0x10, 2, 0);
  ShortEntry(v.ClusterEntry(2, 1), "..         ", 0x10, 0, 0);
  ShortEntry(v.ClusterEntry(2, 2), "B          ", 0x10, 3, 0);
  // SELF starts at cluster 2, the folder it stands in. In B below, UP leads back to A, and ROOT
  // has cluster 0, which in a dot-dot entry means the root.
  ShortEntry(v.ClusterEntry(2, 3), "SELF       ", 0x10, 2, 0);
  v.Chain({3});
  ShortEntry(v.ClusterEntry(3, 0), ".          ", 0x10, 3, 0);
  ShortEntry(v.ClusterEntry(3, 1), "..         ", 0x10, 2, 0);
  ShortEntry(v.ClusterEntry(3, 2), "UP         ", 0x10, 2, 0);
  ShortEntry(v.ClusterEntry(3, 3), "ROOT       ", 0x10, 0, 0);
  ShortEntry(v.ClusterEntry(3, 4), "FILE    TXT", 0x20, 0, 0);
  auto reader = OpenFatReader(v.Reader(), v.Bytes());
  ASSERT_NE(reader, nullptr);
  const struct {
    const char16_t* path;
    ErrorCode list;
  } cases[] = {
      {u"\\A", kOk},
      {u"\\A\\B", kOk},
      {u"\\A\\SELF", kErrorInconsistent},
      {u"\\A\\B\\UP", kErrorInconsistent},
      {u"\\A\\B\\ROOT", kErrorInconsistent},
      {u"\\A\\B\\UP\\B", kErrorInconsistent},
  };
  for (const auto& c : cases) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(reader->ListFolder(c.path, &entries), c.list) << testing::PrintToString(std::u16string(c.path));
  }
  DirEntry entry;
  // The path fails at UP, before the file is looked for, although a file of that name does exist
  // in B.
  EXPECT_EQ(reader->Stat(u"\\A\\B\\UP\\B\\FILE.TXT", &entry), kErrorInconsistent);
  ASSERT_EQ(reader->Stat(u"\\A\\B\\FILE.TXT", &entry), kOk);
  // The looping entries are still listed where they stand.
  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\A\\B", &entries), kOk);
  // UP, ROOT and FILE.TXT; the dot entries are not counted.
  EXPECT_EQ(entries.size(), 3u);
}

#ifndef _WIN32

// ---- volumes made by mkfs.fat and filled by mtools ----

std::string Capture(const std::string& command) {
  // Returns what the command printed, or an empty string if it could not be started. The exit
  // status is not reported, so a caller has to check the text.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Makes one shell word of any string. A quote inside closes the word, adds an escaped quote and
// opens it again: a'b becomes 'a'\''b'. This also allows a script that already contains quoted
// words to be quoted once more.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads an image file through stdio, as a partition of its whole size.
PartitionReader FileReader(const std::string& path) {
  // The returned function can be copied, so its copies share one file handle, which closes with
  // the last of them. The deleter tests for null because shared_ptr calls it even when fopen
  // failed.
  std::shared_ptr<FILE> file(std::fopen(path.c_str(), "rb"), [](FILE* f) {
    if (f != nullptr) std::fclose(f);
  });
  return [file](void* buffer, uint64_t offset, uint32_t length) -> ErrorCode {
    // A file that could not be opened is reported here, on the first read, not when the reader is
    // made.
    if (!file || fseeko(file.get(), off_t(offset), SEEK_SET) != 0) return kErrorIoDevice;
    // A short read counts as an error, so a request beyond the end of the image fails.
    return std::fread(buffer, 1, length, file.get()) == length ? kOk : kErrorIoDevice;
  };
}

void WriteFile(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(char('a' + i % 26));
}

// Widens byte by byte, which is right only for ASCII; a multi-byte UTF-8 character would fall
// apart into several units.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The number in front of `label` (which starts with its blank).
uint64_t NumberBefore(const std::string& text, const std::string& label) {
  // In "  2048 bytes per cluster" the label is found at 6 and the last blank before the number at
  // 1, so the digits are taken from 2 up to 6. If the label is missing, the result is the largest
  // 64-bit value, which makes the caller's comparison fail.
  const size_t at = text.find(label);
  if (at == std::string::npos || at == 0) return ~uint64_t(0);
  size_t start = text.find_last_of(" \n", at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return std::stoull(text.substr(start, at - start));
}

std::vector<uint8_t> ReadHead(const std::string& path, size_t bytes) {
  std::vector<uint8_t> head(bytes);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(bytes));
  // An image can be shorter than the requested head, so the vector is cut to what was really read.
  head.resize(size_t(in.gcount()));
  return head;
}

// One volume to create: the FAT width, further mkfs.fat options and the size in KiB.
struct MtoolsCase {
  int width;
  const char* options;
  int kib;
};

void PrintTo(const MtoolsCase& c, std::ostream* os) {
  *os << "mkfs.fat -F " << c.width << " " << c.options << " (" << c.kib << " KiB)";
}

class FatReaderMtools : public testing::TestWithParam<MtoolsCase> {};

TEST_P(FatReaderMtools, ReadsWhatMtoolsWrote) {
  // A missing tool fails the test instead of skipping it, so the coverage cannot disappear
  // unnoticed.
  for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib"})
    ASSERT_EQ(std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()), 0)
        << tool << " is missing: install the project's test dependencies (dosfstools, mtools)";
  const MtoolsCase& c = GetParam();
  d2test::TempFolder temp;
  const std::string image = (temp.path() / "v.img").string();
  const std::filesystem::path src = temp.path() / "src";
  std::filesystem::create_directories(src / "many");
  std::filesystem::create_directories(src / "docs");
  WriteFile(src / "lower.txt", 3);
  WriteFile(src / "Long File Name.txt", 5000);
  WriteFile(src / "EMPTY.TXT", 0);
  WriteFile(src / "hidden.txt", 17);
  WriteFile(src / u8"\u00DCn\u00EFc\u00F6d\u00E9 na\u00EFve.txt", 7);
  WriteFile(src / "docs" / "readme", 100);
  WriteFile(src / "System", 8192 + 17);
  // Each 36-character name takes three long entries and one short one, so 150 files need 600
  // entries or 19,200 bytes. Even with 4096-byte clusters the folder spans five of them.
  constexpr int kMany = 150;
  for (int i = 0; i < kMany; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "File number %03d with a long name.txt", i);
    // Sizes run from 0 to 149 * 37 = 5513 bytes, so the set includes an empty file and files of
    // several clusters.
    WriteFile(src / "many" / name, size_t(i) * 37);
  }

  // The UTF-8 locale lets mtools decode the accented file name, and MTOOLS_SKIP_CHECK turns off
  // its own plausibility checks on the volume.
  const std::string mt = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
  const std::string i = " -i " + Quote(image) + " ";
  const std::string s = src.string();
  // "set -e" ends the script at the first failing command, so that system() returns an error. The
  // cd must precede the copies, which use relative names and wildcards; one wildcard picks up the
  // accented name without spelling it in the script.
  const std::string script =
      "set -e; mkfs.fat -C -F " + std::to_string(c.width) + " " + c.options + " " + Quote(image) + " " +
      std::to_string(c.kib) + " >/dev/null; cd " + Quote(s) + "; " + mt + "mcopy" + i +
      "lower.txt 'Long File Name.txt' EMPTY.TXT hidden.txt *na*ve.txt ::/; " + mt + "mattrib" + i +
      "+h +s +r ::/hidden.txt; " + mt + "mmd" + i + "::/docs ::/Windows ::/Windows/System32 ::/Windows/System32/Config " +
      "'::/Folder With Many Files'; " + mt + "mcopy" + i + "docs/readme ::/docs/; " + mt + "mcopy" + i +
      "System ::/Windows/System32/Config/; " + mt + "mcopy" + i + "many/* '::/Folder With Many Files/'";
  ASSERT_EQ(std::system(("sh -c " + Quote(script)).c_str()), 0) << script;

  auto reader = OpenVolumeReader(FileReader(image), std::filesystem::file_size(image));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind(), c.width == 12 ? FsFat12 : c.width == 16 ? FsFat16 : FsFat32);

  std::vector<DirEntry> entries;
  ASSERT_EQ(reader->ListFolder(u"\\", &entries), kOk);
  std::vector<Listed> expected = {
      {u"lower.txt", false, 3, kAttributeArchive},
      {u"Long File Name.txt", false, 5000, kAttributeArchive},
      {u"EMPTY.TXT", false, 0, kAttributeArchive},
      {u"hidden.txt", false, 17, kAttributeArchive | kAttributeHidden | kAttributeSystem | kAttributeReadOnly},
      {u"\u00DCn\u00EFc\u00F6d\u00E9 na\u00EFve.txt", false, 7, kAttributeArchive},
      {u"docs", true, 0, kAttributeDirectory},
      {u"Windows", true, 0, kAttributeDirectory},
      {u"Folder With Many Files", true, 0, kAttributeDirectory},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sorted(entries), expected);

  ASSERT_EQ(reader->ListFolder(u"\\docs", &entries), kOk);
  EXPECT_EQ(Sorted(entries), (std::vector<Listed>{{u"readme", false, 100, kAttributeArchive}}));

  ASSERT_EQ(reader->ListFolder(u"\\Folder With Many Files", &entries), kOk);
  std::vector<Listed> many;
  // The zero-padded numbers make this list sorted as built, so it needs no sort before the
  // comparison.
  for (int n = 0; n < kMany; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "File number %03d with a long name.txt", n);
    many.push_back({Utf16(name), false, uint64_t(n) * 37, kAttributeArchive});
  }
  EXPECT_EQ(Sorted(entries), many);

  DirEntry entry;
  ASSERT_EQ(reader->Stat(u"\\Windows\\System32\\Config\\System", &entry), kOk);
  EXPECT_FALSE(entry.isFolder);
  EXPECT_EQ(entry.size, 8192u + 17);
  EXPECT_EQ(reader->Stat(u"/WINDOWS/system32/config/SYSTEM", &entry), kOk);
  // SAM is missing from an existing folder, while on the next line a folder in the middle of the
  // path is missing, hence the two different errors.
  EXPECT_EQ(reader->Stat(u"\\Windows\\System32\\Config\\SAM", &entry), kErrorNoDevice);
  EXPECT_EQ(reader->Stat(u"\\Windows\\System64\\Config\\System", &entry), kErrorPathNotFound);

  // mtools keeps "lower.txt" and "docs" as short names with case flags,
  // so the listing above went through the flags, not a long name. Both
  // entries sit in the root's first cluster, near the front of the image.
  const std::vector<uint8_t> bytes = ReadHead(image, 8u << 20);
  for (const auto& [shortName, flags] : {std::pair{"LOWER   TXT", 0x18}, std::pair{"DOCS       ", 0x08}}) {
    // Searches for the raw 11-byte short name, so the match is the start of the directory entry.
    const auto at = std::search(bytes.begin(), bytes.end(), shortName, shortName + 11);
    ASSERT_NE(at, bytes.end()) << shortName;
    EXPECT_EQ(at[12], flags) << shortName;
    // Looks at the attribute byte of the entry just before, where a long name would have left
    // 0x0F.
    EXPECT_NE(at[-32 + 11], 0x0F) << shortName << " has a long name";
  }

  // Space as fsck.fat counts it: "N files, used/total clusters".
  const std::string fsck = Capture("fsck.fat -n -v " + Quote(image) + " 2>&1");
  // The volume's own cluster size converts the cluster counts into the bytes that Usage reports.
  const uint64_t clusterSize = NumberBefore(fsck, " bytes per cluster");
  const size_t filesAt = fsck.rfind("files, ");
  ASSERT_NE(filesAt, std::string::npos) << fsck;
  size_t slash = 0;
  // stoull stops at the slash and stores how many digits it read. For "files, 310/2021 clusters"
  // that is 3, so the total is read from 7 + 3 + 1 characters behind the match.
  const uint64_t usedClusters = std::stoull(fsck.substr(filesAt + 7), &slash);
  const uint64_t totalClusters = std::stoull(fsck.substr(filesAt + 7 + slash + 1));
  uint64_t total = 0, free = 0;
  ASSERT_EQ(reader->Usage(&total, &free), kOk);
  EXPECT_EQ(total, totalClusters * clusterSize);
  EXPECT_EQ(free, (totalClusters - usedClusters) * clusterSize);
  // Guards against a comparison that holds only because both sides saw a nearly empty volume: 149
  // of the numbered files have contents and take at least one cluster each.
  EXPECT_GT(usedClusters, uint64_t(kMany));  // the files above took their clusters
}

INSTANTIATE_TEST_SUITE_P(Widths, FatReaderMtools,
                         testing::Values(MtoolsCase{12, "", 4096}, MtoolsCase{12, "-S 4096", 8192},
                                         MtoolsCase{16, "-s 2", 32768}, MtoolsCase{16, "-S 4096 -s 1 -f 1", 40000},
                                         MtoolsCase{32, "-s 1", 70000}, MtoolsCase{32, "-S 4096 -s 1", 300000}),
                         [](const testing::TestParamInfo<MtoolsCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // options are left out and the index keeps the names distinct, as in
                           // Fat12_0 and Fat12_1.
                           return "Fat" + std::to_string(info.param.width) + "_" + std::to_string(info.index);
                         });

TEST(FatReaderMtoolsNtfs, VolumeReaderDispatchesNtfs) {
  ASSERT_EQ(std::system("command -v mkntfs >/dev/null"), 0) << "mkntfs is missing";
  d2test::TempFolder temp;
  const std::string image = (temp.path() / "n.img").string();
  // truncate makes an empty 16 MiB file, and -F lets mkntfs format it although it is not a block
  // device.
  ASSERT_EQ(std::system(("truncate -s 16M " + Quote(image) + " && mkntfs -F -f -q " + Quote(image) +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  auto reader = OpenVolumeReader(FileReader(image), std::filesystem::file_size(image));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind(), FsNtfs);
}

#endif  // _WIN32


// A file read piece by piece follows its chain, out of cluster order, and
// stops at its size; a chain shorter than the size is damage, not a short
// file. The times come from the short entry as stored.
TEST(FatReaderFileData, ReadsAFragmentedFileInPieces) {
  HandFat v(200, 1, 1);
  uint8_t* frag = v.RootEntry(0);
  ShortEntry(frag, "FRAG    BIN", 0x20, 5, 1300);
  // Byte 13 holds the fine part of the creation time. The reader is expected to put it below the
  // 32-bit time and date, as (value << 8) | 7.
  frag[13] = 7;
  PutLe32(frag + 14, 0x5A8B1234);
  PutLe32(frag + 22, 0x5A8C4321);
  v.Chain({5, 9, 6});
  std::vector<uint8_t> expected(1300);
  // The term i / 256 makes the sectors differ: they begin with 0, 2 and 4. Without it the pattern
  // would repeat every 256 bytes, and clusters read in the wrong order would go unnoticed.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 7 + i / 256);
  const uint32_t order[3] = {5, 9, 6};
  for (size_t k = 0; k < 3; ++k) {
    // The last piece is 1300 - 1024 = 276 bytes.
    const size_t n = std::min<size_t>(512, expected.size() - k * 512);
    std::memcpy(v.ClusterEntry(order[k], 0), expected.data() + k * 512, n);
  }
  // 2000 bytes need four clusters, but the chain has only one.
  ShortEntry(v.RootEntry(1), "SHORT   BIN", 0x20, 20, 2000);
  v.Chain({20});
  ShortEntry(v.RootEntry(2), "DIR        ", 0x10, 30, 0);
  v.Chain({30});

  auto reader = OpenFatReader(v.Reader(), v.Bytes());
  ASSERT_NE(reader, nullptr);
  DirEntry entry;
  ASSERT_EQ(reader->Stat(u"\\FRAG.BIN", &entry), kOk);
  EXPECT_EQ(entry.creationTime, (uint64_t(0x5A8B1234) << 8) | 7);
  EXPECT_EQ(entry.writeTime, 0x5A8C4321u);

  std::vector<uint8_t> got(4096, 0xEE);
  uint32_t n = 0;
  ASSERT_EQ(reader->ReadFileAt(u"\\FRAG.BIN", 0, got.data(), 4096, &n), kOk);
  ASSERT_EQ(n, 1300u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
  std::vector<uint8_t> pieces;
  // The reads return 512, 512, 276 and then 0 bytes. A read that starts beyond the end, here at
  // 1536, is a success with no data, and that ends the loop.
  for (uint64_t at = 0;; at += 512) {
    ASSERT_EQ(reader->ReadFileAt(u"\\FRAG.BIN", at, got.data(), 512, &n), kOk);
    if (n == 0) break;
    pieces.insert(pieces.end(), got.begin(), got.begin() + n);
  }
  EXPECT_EQ(pieces, expected);

  // Refused although the 512 bytes asked for lie within the one cluster that exists.
  EXPECT_EQ(reader->ReadFileAt(u"\\SHORT.BIN", 0, got.data(), 512, &n), kErrorInconsistent);
  EXPECT_EQ(reader->ReadFileAt(u"\\DIR", 0, got.data(), 512, &n), kErrorNotAvailable);
  EXPECT_EQ(reader->ReadFileAt(u"\\NONE.BIN", 0, got.data(), 512, &n), kErrorNoDevice);
  // The file read before stays readable after the failures.
  ASSERT_EQ(reader->ReadFileAt(u"\\FRAG.BIN", 1024, got.data(), 512, &n), kOk);
  // Starting at 1024 in a file of 1300 bytes leaves 276, taken from cluster 6, the third in the
  // chain.
  ASSERT_EQ(n, 276u);
  EXPECT_TRUE(std::equal(expected.begin() + 1024, expected.end(), got.begin()));
}

}  // namespace
}  // namespace d2
