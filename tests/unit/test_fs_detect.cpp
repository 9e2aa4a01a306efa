// File-system classification, boot-sector geometry, NTFS record sizes and
// FAT chain walks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/Endianfun.h"
#include "filesystems/Fsdetectutil.h"
#include "Memorydisk.h"
#include "Testsupport.h"
#include "windows/Fundriveutil.h"

namespace d2 {
namespace {

using Sector = std::vector<uint8_t>;

// A 512-byte sector of zeros, with the 55 AA signature in its last two bytes unless the caller
// declines it. The boot-sector builders start from this, so a field they don't set reads as zero.
Sector BlankSector(bool signature = true) {
  Sector s(512, 0);
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// Copies the characters without the terminating NUL, so an eight-character name fills its field
// exactly and a shorter one leaves the zeros of the blank sector behind it. There is no bounds
// check: offset plus length must stay inside the sector.
void PutText(Sector& s, size_t offset, const char* text) { std::memcpy(s.data() + offset, text, std::strlen(text)); }

struct DetectCase {
  const char* what;
  std::vector<std::pair<size_t, const char*>> texts;
  bool signature;
  FsKind expected;
};

// FsNone means the signature is missing, whatever names are present; FsUnknown means the signature
// is there but no name matched. Rows with two texts pin the precedence: a sector naming NTFS at
// offset 3 and FAT16 at offset 54 must come out as FAT16, and the BitLocker mark overrides a FAT32
// name. Names must match in all eight bytes, blanks included, so "NTFS" followed by zeros stays
// unknown.
TEST(FsDetectKind, RulesInOrder) {
  const DetectCase cases[] = {
      {"blank, no signature", {}, false, FsNone},
      {"signature only", {}, true, FsUnknown},
      {"FAT16 text but no signature", {{54, "FAT16   "}}, false, FsNone},
      {"FAT16", {{54, "FAT16   "}}, true, FsFat16},
      {"FAT12", {{54, "FAT12   "}}, true, FsFat12},
      {"FAT32", {{82, "FAT32   "}}, true, FsFat32},
      {"BitLocker over FAT32", {{3, "-FVE-FS-"}, {82, "FAT32   "}}, true, FsUnknown},
      {"BitLocker alone", {{3, "-FVE-FS-"}}, true, FsUnknown},
      {"FAT16 beats NTFS", {{3, "NTFS    "}, {54, "FAT16   "}}, true, FsFat16},
      {"FAT12 beats FAT32", {{54, "FAT12   "}, {82, "FAT32   "}}, true, FsFat12},
      {"FAT32 beats NTFS", {{3, "NTFS    "}, {82, "FAT32   "}}, true, FsFat32},
      {"NTFS", {{3, "NTFS    "}}, true, FsNtfs},
      {"ntfs in lower case", {{3, "ntfs    "}}, true, FsUnknown},
      {"NTFS without padding", {{3, "NTFS"}}, true, FsUnknown},
      {"NTFS padded with NUL after a blank", {{3, "NTFS "}}, true, FsUnknown},
      {"exFAT", {{3, "EXFAT   "}}, true, FsExFat},
      {"FAT16 without padding", {{54, "FAT16"}}, true, FsUnknown},
      {"FAT32 text at the FAT12/16 offset", {{54, "FAT32   "}}, true, FsUnknown},
  };
  for (const DetectCase& c : cases) {
    Sector s = BlankSector(c.signature);
    for (const auto& [offset, text] : c.texts) PutText(s, offset, text);
    EXPECT_EQ(DetectFileSystem(s.data(), s.size()), c.expected) << c.what;
  }
}

// The near misses are a wrong second byte, a wrong first byte and the two swapped. The sector
// carries a valid NTFS name, so FsNone can come only from the signature check.
TEST(FsDetectKind, SignatureMustBeExact) {
  for (auto [b510, b511] : {std::pair{0x55, 0xAB}, std::pair{0x54, 0xAA}, std::pair{0xAA, 0x55}}) {
    Sector s = BlankSector();
    PutText(s, 3, "NTFS    ");
    s[510] = uint8_t(b510);
    s[511] = uint8_t(b511);
    EXPECT_EQ(DetectFileSystem(s.data(), s.size()), FsNone) << b510 << " " << b511;
  }
}

TEST(FsDetectKind, ShortBufferHasNoSignature) {
  Sector s = BlankSector();
  PutText(s, 54, "FAT16   ");
  // The vector still holds 512 bytes with a good signature, so the stated length alone has to
  // cause the refusal. The next line does the reverse: a full length with a null pointer, which
  // must not be read.
  EXPECT_EQ(DetectFileSystem(s.data(), 511), FsNone);
  EXPECT_EQ(DetectFileSystem(nullptr, 512), FsNone);
}

// A FAT16 boot sector with round numbers: 512-byte sectors, 4 sectors per
// cluster, 4 reserved, 2 FATs of 128 sectors, 512 root entries, 65,000
// sectors in the 16-bit field: data from sector 292, 16,177 clusters.
Sector Fat16Boot() {
  Sector s = BlankSector();
  PutText(s, 3, "MSWIN4.1");
  PutLe16(s.data() + 11, 512);
  s[13] = 4;
  PutLe16(s.data() + 14, 4);
  s[16] = 2;
  // 512 entries of 32 bytes fill 32 sectors, so the data starts at 4 + 2 × 128 + 32 = 292, and
  // (65,000 − 292) / 4 gives the 16,177 clusters.
  PutLe16(s.data() + 17, 512);
  // The 32-bit total at offset 32 stays zero here. Tests that need a larger volume write that
  // field instead.
  PutLe16(s.data() + 19, 65000);
  PutLe16(s.data() + 22, 128);
  PutText(s, 54, "FAT16   ");
  return s;
}

// A 1.44 MB floppy: 1 reserved sector, 2 FATs of 9 sectors, 224 root
// entries, 2,880 sectors of one cluster each: data from sector 33.
Sector Fat12Boot() {
  Sector s = BlankSector();
  PutLe16(s.data() + 11, 512);
  s[13] = 1;
  PutLe16(s.data() + 14, 1);
  s[16] = 2;
  // 224 entries of 32 bytes are 7,168 bytes or 14 sectors, which gives 1 + 2 × 9 + 14 = 33 for the
  // first data sector.
  PutLe16(s.data() + 17, 224);
  PutLe16(s.data() + 19, 2880);
  PutLe16(s.data() + 22, 9);
  PutText(s, 54, "FAT12   ");
  return s;
}

// FAT32: 4096-byte sectors, 8 sectors per cluster, 32 reserved, 2 FATs of
// 100 sectors, root at cluster 2, 600,000 sectors: 74,971 clusters.
Sector Fat32Boot() {
  Sector s = BlankSector();
  PutLe16(s.data() + 11, 4096);
  s[13] = 8;
  PutLe16(s.data() + 14, 32);
  s[16] = 2;
  // The 16-bit total at 19, the root entry count at 17 and the 16-bit FAT size at 22 all stay
  // zero; this builder uses the 32-bit fields. The data starts at 32 + 2 × 100 = 232, and (600,000
  // − 232) / 8 = 74,971.
  PutLe32(s.data() + 32, 600000);
  PutLe32(s.data() + 36, 100);
  PutLe32(s.data() + 44, 2);
  PutText(s, 82, "FAT32   ");
  return s;
}

// NTFS of 2^20 sectors (256 clusters even at 2 MiB), $MFT at cluster 4,
// $MFTMirr at cluster 2.
constexpr uint64_t kNtfsSectors = uint64_t(1) << 20;

// The four parameters go into the sector unchecked, so the same builder makes both valid and
// spoiled sectors. The sectors-per-cluster byte and the two record sizes are stored raw: a plain
// count, or a negative power-of-two exponent in two's complement.
Sector NtfsBoot(uint16_t bps, uint8_t spc, uint8_t fileRecord, uint8_t indexRecord) {
  Sector s = BlankSector();
  PutText(s, 3, "NTFS    ");
  PutLe16(s.data() + 11, bps);
  s[13] = spc;
  PutLe64(s.data() + 40, kNtfsSectors);
  // Both table positions stay inside the volume even when it has just 256 clusters, so a test of
  // another field isn't refused because of them.
  PutLe64(s.data() + 48, 4);
  PutLe64(s.data() + 56, 2);
  s[64] = fileRecord;
  s[68] = indexRecord;
  return s;
}

TEST(FsDetectGeometry, Fat16FieldsByHand) {
  const Sector s = Fat16Boot();
  VolumeGeometry g;
  // It is also larger than the 65,000 sectors the boot sector claims; a partition shorter than the
  // volume is refused.
  g.totalSectors = 123456;  // the partition's, left alone
  uint32_t highest = 0;
  ASSERT_TRUE(ReadFat1216Geometry(s.data(), s.size(), FsFat16, &g, &highest));
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.totalSectors, 123456u);
  EXPECT_EQ(g.clusterSize, 2048u);
  EXPECT_EQ(g.reservedSectors, 4u);
  EXPECT_EQ(g.rootRegionBytes, 512u * 32);
  EXPECT_EQ(g.fatBytes, 128u * 512);
  // The areas follow one another: first FAT behind the 4 reserved sectors, second at 4 + 128 =
  // 132, root at 132 + 128 = 260, data 32 sectors later.
  EXPECT_EQ(g.fat1Sector, 4u);
  EXPECT_EQ(g.fat2Sector, 132u);
  EXPECT_EQ(g.rootRegionSector, 260u);
  EXPECT_EQ(g.dataSector, 260u + 32);
  EXPECT_EQ(g.firstDataCluster, 2u);
  // A FAT of 65,536 bytes holds 32,768 two-byte entries, so the highest index is 32,767. This is
  // the capacity of the FAT, not the volume's own cluster count of 16,177.
  EXPECT_EQ(highest, 128u * 512 / 2 - 1);
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), (65000u - 292) / 4);

  // FAT12: every three bytes hold two entries.
  const Sector floppy = Fat12Boot();
  // The geometry is used again as it stands: its total of 123,456 sectors still covers the 2,880
  // of the floppy.
  ASSERT_TRUE(ReadFat1216Geometry(floppy.data(), floppy.size(), FsFat12, &g, &highest));
  // 9 × 512 = 4,608 bytes hold 3,072 entries of 12 bits, so the highest index is 3,071.
  EXPECT_EQ(highest, 9u * 512 * 2 / 3 - 1);
  EXPECT_EQ(g.rootRegionSector, 19u);
  EXPECT_EQ(g.dataSector, 33u);
  EXPECT_EQ(FatClusterCountFromBoot(floppy.data(), floppy.size(), FsFat12), 2880u - 33);
}

TEST(FsDetectGeometry, Fat1216LayoutVariants) {
  {
    Sector s = Fat16Boot();
    // The root then starts at 4 + 128 = 132, where the second FAT would have been, and a
    // fat2Sector of 0 means there is none.
    s[16] = 1;  // one FAT: no second copy, root right behind the first
    VolumeGeometry g;
    ASSERT_TRUE(ReadFat1216Geometry(s.data(), s.size(), FsFat16, &g, nullptr));
    EXPECT_EQ(g.fat2Sector, 0u);
    EXPECT_EQ(g.rootRegionSector, 132u);
  }
  {
    Sector s = Fat16Boot();
    // The root start must use the real FAT count: 4 + 3 × 128 = 388. fat2Sector still points at
    // the second copy, not the last.
    s[16] = 3;  // the root lies behind the last of three FATs
    VolumeGeometry g;
    ASSERT_TRUE(ReadFat1216Geometry(s.data(), s.size(), FsFat16, &g, nullptr));
    EXPECT_EQ(g.fat2Sector, 132u);
    EXPECT_EQ(g.rootRegionSector, 388u);
  }
  {
    Sector s = Fat16Boot();
    // 20 entries × 32 bytes = 640. The byte size is kept exact, while the sector count is rounded
    // up, so that the data doesn't start inside the root directory.
    PutLe16(s.data() + 17, 20);  // 640 bytes of root occupy two whole sectors
    VolumeGeometry g;
    ASSERT_TRUE(ReadFat1216Geometry(s.data(), s.size(), FsFat16, &g, nullptr));
    EXPECT_EQ(g.rootRegionBytes, 640u);
    EXPECT_EQ(g.dataSector, 260u + 2);
  }
}

TEST(FsDetectGeometry, Fat32FieldsByHand) {
  Sector s = Fat32Boot();
  VolumeGeometry g;
  uint32_t highest = 0;
  // Starts at a value the boot sector doesn't hold, so the check for 2 below proves that the
  // reader wrote the output.
  uint32_t root = 99;
  ASSERT_TRUE(ReadFat32Geometry(s.data(), s.size(), &g, &highest, &root));
  EXPECT_EQ(g.bytesPerSector, 4096u);
  EXPECT_EQ(g.clusterSize, 32768u);
  EXPECT_EQ(g.reservedSectors, 32u);
  // A FAT32 root directory is an ordinary cluster chain, so there is no fixed root region and the
  // data follows the FATs directly. The root's place is returned as a cluster number instead.
  EXPECT_EQ(g.rootRegionBytes, 0u);
  EXPECT_EQ(g.rootRegionSector, 0u);
  EXPECT_EQ(g.fatBytes, 100u * 4096);
  EXPECT_EQ(g.fat1Sector, 32u);
  EXPECT_EQ(g.fat2Sector, 132u);
  EXPECT_EQ(g.dataSector, 232u);
  EXPECT_EQ(g.firstDataCluster, 2u);
  // 409,600 bytes of FAT hold 102,400 four-byte entries, which makes 102,399 the highest index.
  EXPECT_EQ(highest, 100u * 4096 / 4 - 1);
  EXPECT_EQ(root, 2u);
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat32), (600000u - 232) / 8);

}

// One field spoiled at a time; each must be refused, never divided by.
struct RejectCase {
  const char* what;
  size_t offset;
  // A width of 0 makes Poke write nothing; FatReadersAgreeOnRefusals uses that for its intact row.
  int width;  // 1, 2 or 4 bytes
  uint32_t value;
};

// Writes one field in little-endian order, cutting the value to the field's width. A width other
// than 1, 2 or 4 leaves the sector as it was.
void Poke(Sector& s, const RejectCase& c) {
  if (c.width == 1) s[c.offset] = uint8_t(c.value);
  if (c.width == 2) PutLe16(s.data() + c.offset, uint16_t(c.value));
  if (c.width == 4) PutLe32(s.data() + c.offset, c.value);
}

TEST(FsDetectGeometry, FatRejectsBadFields) {
  // FAT12/16 and FAT32 keep these fields at the same offsets, so one table can spoil both
  // fixtures. Sector sizes of 256 and 8192 are powers of two and are refused for their range,
  // whereas 513 fails for its shape.
  const RejectCase common[] = {
      {"bytes per sector 0", 11, 2, 0},     {"bytes per sector 513", 11, 2, 513},
      {"bytes per sector 256", 11, 2, 256}, {"bytes per sector 8192", 11, 2, 8192},
      {"sectors per cluster 0", 13, 1, 0},  {"sectors per cluster 3", 13, 1, 3},
      {"sectors per cluster 96", 13, 1, 96}, {"no reserved sectors", 14, 2, 0},
      {"no FATs", 16, 1, 0},
  };
  for (const RejectCase& c : common) {
    Sector s16 = Fat16Boot();
    Poke(s16, c);
    VolumeGeometry g;
    uint32_t highest = 0;
    EXPECT_FALSE(ReadFat1216Geometry(s16.data(), s16.size(), FsFat16, &g, &highest)) << c.what;
    Sector s32 = Fat32Boot();
    Poke(s32, c);
    EXPECT_FALSE(ReadFat32Geometry(s32.data(), s32.size(), &g, &highest, nullptr)) << c.what;
  }
  // These go to the FAT16 fixture alone, because the intact FAT32 fixture already has zeros at
  // offsets 17 and 22. In the last row the root would start at 65,520 + 2 × 128 = 65,776, past the
  // 65,535 that 16 bits can hold.
  const RejectCase fat16Only[] = {
      {"no root entries", 17, 2, 0},
      {"sectors per FAT 0", 22, 2, 0},
      {"root start beyond 16 bits", 14, 2, 0xFFF0},
  };
  for (const RejectCase& c : fat16Only) {
    Sector s = Fat16Boot();
    Poke(s, c);
    VolumeGeometry g;
    EXPECT_FALSE(ReadFat1216Geometry(s.data(), s.size(), FsFat16, &g, nullptr)) << c.what;
  }
  {
    Sector s = Fat32Boot();
    PutLe32(s.data() + 36, 0);
    VolumeGeometry g;
    EXPECT_FALSE(ReadFat32Geometry(s.data(), s.size(), &g, nullptr, nullptr));
    // One FAT of this size still ends within 32 bits, but two need 0x120000000 sectors. The sum
    // has to be checked in a wider type, or it would wrap to a small, plausible start of data.
    PutLe32(s.data() + 36, 0x90000000u);  // two such FATs end beyond 32-bit sectors
    EXPECT_FALSE(ReadFat32Geometry(s.data(), s.size(), &g, nullptr, nullptr));
  }
  const Sector s = Fat16Boot();
  VolumeGeometry g;
  // The sector is intact, so these three refusals depend on the arguments alone: two kinds this
  // reader does not handle, and a length one byte short.
  EXPECT_FALSE(ReadFat1216Geometry(s.data(), s.size(), FsFat32, &g, nullptr));
  EXPECT_FALSE(ReadFat1216Geometry(s.data(), s.size(), FsNtfs, &g, nullptr));
  EXPECT_FALSE(ReadFat1216Geometry(s.data(), 511, FsFat16, &g, nullptr));
}

TEST(FsDetectGeometry, NtfsFields) {
  struct Case {
    uint16_t bps;
    uint8_t spc;
    uint8_t fileRecord, indexRecord;
    uint32_t clusterSize, fileBytes, indexBytes;
  };
  // A positive record byte counts clusters, a negative one is an exponent: 0xF6 is −10 and gives
  // 2^10 = 1,024 bytes, 0xF4 is −12 and gives 4,096. So 0x08 with 512-byte clusters and 0x01 with
  // 4,096-byte clusters both mean 4,096 bytes.
  const Case cases[] = {
      {512, 8, 0xF6, 0x01, 4096, 1024, 4096},
      {512, 1, 0x02, 0x08, 512, 1024, 4096},
      {4096, 1, 0x01, 0x01, 4096, 4096, 4096},
      {512, 128, 0xF6, 0xF4, 65536, 1024, 4096},
      {512, 0xF4, 0xF6, 0xF4, 2u << 20, 1024, 4096},  // 2^12 sectors per cluster
  };
  for (const Case& c : cases) {
    const Sector s = NtfsBoot(c.bps, c.spc, c.fileRecord, c.indexRecord);
    VolumeGeometry g;
    g.totalSectors = kNtfsSectors + 1;  // the partition's: the backup boot sector lies behind the volume
    g.bytesPerSector = c.bps;
    ASSERT_TRUE(ReadNtfsGeometry(s.data(), s.size(), &g)) << int(c.spc);
    EXPECT_EQ(g.bytesPerSector, c.bps);
    EXPECT_EQ(g.clusterSize, c.clusterSize);
    EXPECT_EQ(g.fileRecordBytes, c.fileBytes);
    EXPECT_EQ(g.indexRecordBytes, c.indexBytes);
    // NTFS numbers its clusters from 0 at the start of the volume. With no offset for the first
    // cluster and no data start, ClusterToSector becomes a plain multiplication.
    EXPECT_EQ(g.firstDataCluster, 0u);
    EXPECT_EQ(g.fatBytes, 0u);
    EXPECT_EQ(g.dataSector, 0u);
    EXPECT_EQ(g.totalSectors, kNtfsSectors + 1);
  }
  // Each sector has one bad field. As an exponent 0x80 is −128, and 2^128 bytes can't be
  // represented; 0x03 asks for three clusters, 12,288 bytes, which is no power of two.
  const Sector bad[] = {
      NtfsBoot(0, 8, 0xF6, 0x01),    NtfsBoot(500, 8, 0xF6, 0x01),  NtfsBoot(512, 0, 0xF6, 0x01),
      NtfsBoot(512, 6, 0xF6, 0x01),  NtfsBoot(512, 0xF0, 0xF6, 0x01),  // 2^16 sectors: too large
      NtfsBoot(512, 8, 0x00, 0x01),  // a one-byte record
      NtfsBoot(512, 8, 0x80, 0x01),  NtfsBoot(512, 8, 0xF6, 0x00),  NtfsBoot(512, 8, 0xF6, 0x03),
  };
  for (const Sector& s : bad) {
    VolumeGeometry g;
    EXPECT_FALSE(ReadNtfsGeometry(s.data(), s.size(), &g))
        << GetLe16(s.data() + 11) << " " << int(s[13]) << " " << int(s[64]) << " " << int(s[68]);
  }
}

// The cluster size the drive model shows for a first sector, read through
// a disk as the model reads it.
// Only the first sector is ever read, so the partition may claim more
// bytes than the disk holds.
struct DriveModelView {
  // These are copies of what the drive reported. The drive and its disk are local to DriveModelOf
  // and gone when it returns, so the volume view is reduced to a flag instead of a pointer.
  BootProblem problem;
  uint32_t clusterSize;
  bool hasVolume;
};

DriveModelView DriveModelOf(const Sector& boot, uint64_t partitionBytes = uint64_t(1) << 40) {
  // The disk gets 4096-byte sectors only if the boot sector says so, and 512 otherwise. A spoiled
  // value such as 513 or 0 therefore still leads to a working disk, and the refusal comes from the
  // drive model.
  d2test::MemoryDisk disk(64, GetLe16(boot.data() + 11) == 4096 ? 4096 : 512);
  std::memcpy(disk.bytes.data(), boot.data(), boot.size());
  // The boot sector must be on the disk before open() is called, since the results are read from
  // the drive right afterwards. The default partition of 2^40 bytes is larger than any volume the
  // fixtures claim, so PastPartition needs an explicit size.
  clFunDrive drive(&disk, 0, partitionBytes);
  drive.open();
  return {drive.bootProblem, drive.clusterSize, drive.volume() != nullptr};
}

// Gives 0 when the drive model refuses the boot sector, which lets callers compare it directly
// with an expected size of 0.
uint32_t DriveModelClusterSize(const Sector& boot) { return DriveModelOf(boot).clusterSize; }

// Above 0x80 the sectors-per-cluster byte is a negative exponent: every
// reader of the boot sector must decode it alike (the drive model once
// multiplied the raw byte).
TEST(FsDetectBootFields, NtfsClusterSizeFromTheExponent) {
  // The code 0x80 is still a plain count: 128 sectors, 64 KiB. From there up it is negative: 0xF8
  // is −8, so 2^8 sectors of 512 bytes make 128 KiB. The limit is 2 MiB in bytes, not in sectors:
  // 0xF4 reaches it with 512-byte sectors, 0xF7 with 4096-byte ones, and one step further, 0xF3 or
  // 0xF6, is refused at 4 MiB.
  const struct {
    uint16_t bps;
    uint8_t code;
    uint32_t clusterSize;  // 0: refused
  } cases[] = {
      {512, 8, 4096},         {512, 0x80, 65536},        {512, 0xF8, 128u << 10}, {512, 0xF5, 1u << 20},
      {512, 0xF4, 2u << 20},  {4096, 0xF8, 1u << 20},    {4096, 0xF7, 2u << 20},  {512, 0xFF, 1024},
      {4096, 0xF6, 0},        {512, 0xF3, 0},            {512, 0x81, 0},          {512, 0, 0},
      {512, 6, 0},            {1000, 8, 0},
  };
  for (const auto& c : cases) {
    // With the record sizes valid in each row, a refusal can only come from the sector size or the
    // cluster code.
    const Sector s = NtfsBoot(c.bps, c.code, 0xF6, 0xF4);  // records of 1 KiB and 4 KiB at any cluster size
    SCOPED_TRACE(std::to_string(c.bps) + " bytes per sector, code " + std::to_string(c.code));
    NtfsBootFields f;
    // A partition size of 0 means unknown and turns off the check against its end. The fields are
    // compared below only after an accepted read.
    EXPECT_EQ(ReadNtfsBoot(s.data(), s.size(), 0, &f) == BootProblem::None, c.clusterSize != 0);
    if (c.clusterSize != 0) {
      EXPECT_EQ(f.clusterSize, c.clusterSize);
    }
    // This call has no separate status: 0 is its refusal, which is why the table uses 0 for
    // refused rows.
    EXPECT_EQ(BootClusterSize(s.data(), s.size(), FsNtfs, 0), c.clusterSize);
    VolumeGeometry g;
    EXPECT_EQ(ReadNtfsGeometry(s.data(), s.size(), &g), c.clusterSize != 0);
    if (c.clusterSize != 0) {
      EXPECT_EQ(g.clusterSize, c.clusterSize);
    }
    EXPECT_EQ(DriveModelClusterSize(s), c.clusterSize);
  }
}

// A FAT boot sector the geometry readers refuse has no cluster size and no
// cluster count either: the device report and the drive model once
// computed both from fields the engines would not trust.
TEST(FsDetectBootFields, FatReadersAgreeOnRefusals) {
  // The intact row is the control: without it, readers that refused everything would pass. Its
  // width of 0 leaves the fixture untouched.
  const RejectCase cases[] = {
      {"bytes per sector 513", 11, 2, 513}, {"bytes per sector 256", 11, 2, 256},
      {"sectors per cluster 3", 13, 1, 3},  {"sectors per cluster 96", 13, 1, 96},
      {"no reserved sectors", 14, 2, 0},    {"no FATs", 16, 1, 0},
      {"intact", 0, 0, 0},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool intact = c.width == 0;
    for (FsKind kind : {FsFat16, FsFat32}) {
      Sector s = kind == FsFat16 ? Fat16Boot() : Fat32Boot();
      Poke(s, c);
      VolumeGeometry g;
      uint32_t highest = 0;
      const bool geometry = kind == FsFat16 ? ReadFat1216Geometry(s.data(), s.size(), kind, &g, &highest)
                                            : ReadFat32Geometry(s.data(), s.size(), &g, &highest, nullptr);
      EXPECT_EQ(geometry, intact);
      EXPECT_EQ(CheckBootSector(s.data(), s.size(), kind, 0) == BootProblem::None, intact);
      EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), kind) != 0, intact);
      // g.clusterSize is looked at only in the intact case, after a successful read; a refused
      // geometry isn't used as a result.
      EXPECT_EQ(BootClusterSize(s.data(), s.size(), kind, 0), intact ? g.clusterSize : 0u);
      // The drive model is not told the kind. It gets just the disk and has to recognise FAT16 or
      // FAT32 from the sector before it can agree with the others.
      EXPECT_EQ(DriveModelClusterSize(s), intact ? g.clusterSize : 0u);
    }
  }
}

// Poke several fields at once: offset, width, value.
struct Field {
  size_t offset;
  int width;
  uint64_t value;
};

// Applies the fields in the given order, so a later one wins where two overlap. Values are cut to
// their width, and offset plus width must stay within the sector.
void PokeAll(Sector& s, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    if (f.width == 1) s[f.offset] = uint8_t(f.value);
    if (f.width == 2) PutLe16(s.data() + f.offset, uint16_t(f.value));
    if (f.width == 4) PutLe32(s.data() + f.offset, uint32_t(f.value));
    if (f.width == 8) PutLe64(s.data() + f.offset, f.value);
  }
}

// Kinds other than FAT32 and FAT12 fall through to the FAT16 sector.
Sector FixtureOf(FsKind kind) {
  return kind == FsFat32 ? Fat32Boot() : kind == FsFat12 ? Fat12Boot() : Fat16Boot();
}

struct DamageCase {
  const char* what;
  // The builder for the sector and the kind it is read as are separate, so that a FAT16 volume can
  // be handed to the FAT12 rules.
  FsKind fixture;
  FsKind readAs;
  std::vector<Field> fields;
  uint64_t partitionSectors;  // 0: unknown
  BootProblem expected;
};

// Values no formatter writes and no volume can hold: the one reading calls
// them damaged with a reason, and every user of the boot sector (geometry
// readers, drive model) refuses them alike.
TEST(FsDetectBootCheck, ImpossibleValuesHaveAReason) {
  // Partition lengths equal to the fixtures' own totals: the volume just fits, and one sector less
  // must give PastPartition.
  constexpr uint64_t k16 = 65000, k12 = 2880, k32 = 600000;
  // The limits behind the less obvious rows: 295 sectors leave 3 behind data start 292, short of
  // one cluster, and 296 leave exactly 4. A FAT of 8 sectors has 2,048 entries for over 16,000
  // clusters. Two FATs of 40,000 sectors end beyond 65,535. The 74,971 FAT32 clusters are numbered
  // from 2, so 74,972 is the last valid root and 74,973 is past it.
  const DamageCase cases[] = {
      {"FAT16 intact", FsFat16, FsFat16, {}, k16, BootProblem::None},
      {"FAT16 partition larger than the volume", FsFat16, FsFat16, {}, k16 + 5000, BootProblem::None},
      {"FAT16 255 FATs", FsFat16, FsFat16, {{16, 1, 255}}, k16, BootProblem::FatCount},
      {"FAT16 5 FATs", FsFat16, FsFat16, {{16, 1, 5}}, k16, BootProblem::FatCount},
      {"FAT16 4 FATs", FsFat16, FsFat16, {{16, 1, 4}}, k16, BootProblem::None},
      {"FAT16 no FATs", FsFat16, FsFat16, {{16, 1, 0}}, k16, BootProblem::FatCount},
      {"FAT16 0 bytes per sector", FsFat16, FsFat16, {{11, 2, 0}}, k16, BootProblem::BytesPerSector},
      {"FAT16 1000 bytes per sector", FsFat16, FsFat16, {{11, 2, 1000}}, k16, BootProblem::BytesPerSector},
      {"FAT16 0 sectors per cluster", FsFat16, FsFat16, {{13, 1, 0}}, k16, BootProblem::SectorsPerCluster},
      {"FAT16 6 sectors per cluster", FsFat16, FsFat16, {{13, 1, 6}}, k16, BootProblem::SectorsPerCluster},
      {"FAT16 FAT size 0", FsFat16, FsFat16, {{22, 2, 0}}, k16, BootProblem::NoFatSectors},
      {"FAT16 no root entries", FsFat16, FsFat16, {{17, 2, 0}}, k16, BootProblem::NoRootEntries},
      {"FAT16 no total sectors", FsFat16, FsFat16, {{19, 2, 0}}, k16, BootProblem::NoTotalSectors},
      {"FAT16 one sector past the partition", FsFat16, FsFat16, {}, k16 - 1, BootProblem::PastPartition},
      {"FAT16 32-bit total past the partition", FsFat16, FsFat16, {{19, 2, 0}, {32, 4, 70000}}, k16, BootProblem::PastPartition},
      {"FAT16 FATs beyond 16-bit sectors", FsFat16, FsFat16, {{22, 2, 40000}}, 0, BootProblem::AreasTooLarge},
      {"FAT16 data starts at the end", FsFat16, FsFat16, {{19, 2, 292}}, k16, BootProblem::NoDataArea},
      {"FAT16 less than a cluster of data", FsFat16, FsFat16, {{19, 2, 295}}, k16, BootProblem::NoDataArea},
      {"FAT16 one cluster of data", FsFat16, FsFat16, {{19, 2, 296}}, k16, BootProblem::None},
      {"FAT16 FAT shorter than the clusters", FsFat16, FsFat16, {{22, 2, 8}}, k16, BootProblem::FatTooSmall},
      {"FAT16 past 65524 clusters", FsFat16, FsFat16, {{19, 2, 0}, {32, 4, 4000000}, {22, 2, 256}}, 0,
       BootProblem::TooManyClusters},
      {"FAT16 volume read as FAT12", FsFat16, FsFat12, {}, k16, BootProblem::TooManyClusters},
      {"FAT12 intact", FsFat12, FsFat12, {}, k12, BootProblem::None},
      {"FAT12 FAT shorter than the clusters", FsFat12, FsFat12, {{22, 2, 4}}, k12, BootProblem::FatTooSmall},
      {"FAT32 intact", FsFat32, FsFat32, {}, k32, BootProblem::None},
      {"FAT32 past the partition", FsFat32, FsFat32, {}, k32 - 1, BootProblem::PastPartition},
      {"FAT32 root cluster 0", FsFat32, FsFat32, {{44, 4, 0}}, k32, BootProblem::RootCluster},
      {"FAT32 root cluster 1", FsFat32, FsFat32, {{44, 4, 1}}, k32, BootProblem::RootCluster},
      {"FAT32 root in the last cluster", FsFat32, FsFat32, {{44, 4, 74972}}, k32, BootProblem::None},
      {"FAT32 root past the last cluster", FsFat32, FsFat32, {{44, 4, 74973}}, k32, BootProblem::RootCluster},
      {"FAT32 FAT shorter than the clusters", FsFat32, FsFat32, {{36, 4, 10}}, k32, BootProblem::FatTooSmall},
      {"FAT32 more clusters than 28 bits", FsFat32, FsFat32, {{11, 2, 512}, {13, 1, 1}, {32, 4, 0xFFFFFFF0u}}, 0,
       BootProblem::TooManyClusters},
  };
  // One reason is reported per sector, so the order of the checks matters where several apply. In
  // "FAT16 past 65524 clusters" the FAT has 65,536 entries for about 999,000 clusters and is too
  // small as well, yet TooManyClusters must win.
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sector s = FixtureOf(c.fixture);
    PokeAll(s, c.fields);
    // A row that sets bytes per sector to 0 would otherwise give a partition of 0 bytes, which
    // means unknown, and a geometry with a zero sector size.
    const uint32_t bps = GetLe16(s.data() + 11) != 0 ? GetLe16(s.data() + 11) : 512;
    const uint64_t partitionBytes = c.partitionSectors * bps;
    FatBootFields f;
    const BootProblem problem = ReadFatBoot(s.data(), s.size(), c.readAs, partitionBytes, &f);
    EXPECT_EQ(problem, c.expected) << BootProblemText(problem);
    EXPECT_EQ(CheckBootSector(s.data(), s.size(), c.readAs, partitionBytes), c.expected);
    // The text is empty exactly when there is no problem, so callers can use it to tell whether
    // there is something to report.
    EXPECT_EQ(std::string(BootProblemText(problem)).empty(), problem == BootProblem::None);

    // The engines' geometry readers take the partition from the geometry.
    VolumeGeometry g;
    // Both values must be set before the read, as they are inputs here. The geometry readers
    // return only success or failure, so the reason itself is checked through ReadFatBoot above.
    g.bytesPerSector = bps;
    g.totalSectors = c.partitionSectors;
    const bool read = c.readAs == FsFat32 ? ReadFat32Geometry(s.data(), s.size(), &g, nullptr, nullptr)
                                          : ReadFat1216Geometry(s.data(), s.size(), c.readAs, &g, nullptr);
    EXPECT_EQ(read, c.expected == BootProblem::None);
  }
}

TEST(FsDetectBootCheck, ImpossibleNtfsValuesHaveAReason) {
  // With 8 sectors per cluster the volume has 2^20 / 8 = 131,072 clusters, so $MFT may start at
  // 131,071 and not at 131,072. The all-ones position would overflow 64 bits if it were multiplied
  // into sectors before the comparison. Records may reach 64 KiB: 0xF0 is 2^16 bytes and passes,
  // 0xEF is 2^17 and fails, and so does one cluster of 256 × 512 bytes.
  const struct {
    const char* what;
    uint8_t spc, fileRecord, indexRecord;
    std::vector<Field> fields;
    uint64_t partitionSectors;
    BootProblem expected;
  } cases[] = {
      {"intact", 8, 0xF6, 0x01, {}, kNtfsSectors + 1, BootProblem::None},
      {"partition unknown", 8, 0xF6, 0x01, {}, 0, BootProblem::None},
      {"past the partition", 8, 0xF6, 0x01, {}, kNtfsSectors - 1, BootProblem::PastPartition},
      {"no total sectors", 8, 0xF6, 0x01, {{40, 8, 0}}, 0, BootProblem::NoTotalSectors},
      {"$MFT in the last cluster", 8, 0xF6, 0x01, {{48, 8, kNtfsSectors / 8 - 1}}, 0, BootProblem::None},
      {"$MFT past the volume", 8, 0xF6, 0x01, {{48, 8, kNtfsSectors / 8}}, 0, BootProblem::MftPastVolume},
      {"$MFT at all ones", 8, 0xF6, 0x01, {{48, 8, ~uint64_t(0)}}, 0, BootProblem::MftPastVolume},
      {"$MFTMirr past the volume", 8, 0xF6, 0x01, {{56, 8, kNtfsSectors}}, 0, BootProblem::MftPastVolume},
      {"$MFT past 256 clusters of 2 MiB", 0xF4, 0xF6, 0xF4, {{48, 8, 256}}, 0, BootProblem::MftPastVolume},
      {"256-byte file records", 8, 0xF8, 0x01, {}, 0, BootProblem::RecordSize},
      {"64 KiB index records", 8, 0xF6, 0xF0, {}, 0, BootProblem::None},
      {"128 KiB index records", 8, 0xF6, 0xEF, {}, 0, BootProblem::RecordSize},
      {"one-cluster records of 128 KiB", 0xF8, 0x01, 0xF4, {}, 0, BootProblem::RecordSize},
      {"4 MiB clusters", 0xF3, 0xF6, 0xF4, {}, 0, BootProblem::ClusterTooLarge},
      {"0 bytes per sector", 8, 0xF6, 0x01, {{11, 2, 0}}, 0, BootProblem::BytesPerSector},
      {"3 sectors per cluster", 3, 0xF6, 0x01, {}, 0, BootProblem::SectorsPerCluster},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sector s = NtfsBoot(512, c.spc, c.fileRecord, c.indexRecord);
    PokeAll(s, c.fields);
    NtfsBootFields f;
    // An unknown partition stays unknown through the multiplication, since 0 × 512 is still 0.
    const BootProblem problem = ReadNtfsBoot(s.data(), s.size(), c.partitionSectors * 512, &f);
    EXPECT_EQ(problem, c.expected) << BootProblemText(problem);
    EXPECT_EQ(std::string(BootProblemText(problem)).empty(), problem == BootProblem::None);
    VolumeGeometry g;
    g.totalSectors = c.partitionSectors;
    EXPECT_EQ(ReadNtfsGeometry(s.data(), s.size(), &g), c.expected == BootProblem::None);
  }
}

// The drive model keeps the reason, shows no cluster size and opens no
// volume view for a damaged boot sector: the partition is counted whole.
TEST(FsDetectBootCheck, DriveModelKeepsTheReason) {
  // The name and signature remain intact, so the sector is still recognised as FAT16 and the FAT
  // count is what gets it refused.
  Sector fat = Fat16Boot();
  fat[16] = 255;
  const DriveModelView damaged = DriveModelOf(fat);
  EXPECT_EQ(damaged.problem, BootProblem::FatCount);
  EXPECT_EQ(damaged.clusterSize, 0u);
  EXPECT_FALSE(damaged.hasVolume);

  // One sector short of the 65,000 the volume claims. The boot sector itself is good, so the
  // reason can come only from the partition size given to the drive.
  const DriveModelView shortPartition = DriveModelOf(Fat16Boot(), 64999 * 512);
  EXPECT_EQ(shortPartition.problem, BootProblem::PastPartition);
  EXPECT_FALSE(shortPartition.hasVolume);

  const DriveModelView intact = DriveModelOf(Fat16Boot(), 65000 * 512);
  EXPECT_EQ(intact.problem, BootProblem::None);
  EXPECT_EQ(intact.clusterSize, 2048u);

  Sector ntfs = NtfsBoot(512, 8, 0xF6, 0x01);
  // The volume has 131,072 clusters, so a start at cluster 2^20 lies well outside it.
  PutLe64(ntfs.data() + 48, kNtfsSectors);
  EXPECT_EQ(DriveModelOf(ntfs).problem, BootProblem::MftPastVolume);
}

// Each row must hold in both directions. The encoder writes a cluster count when the record is a
// whole number of clusters and the count fits the signed byte, and the exponent otherwise: 1,024
// bytes are 0x02 with 512-byte clusters, but 0xF6 with 4,096-byte ones.
TEST(FsDetectRecordSize, DecodeAndEncode) {
  const struct {
    int8_t stored;
    uint32_t clusterSize;
    uint32_t bytes;
  } cases[] = {
      {int8_t(0xF6), 4096, 1024},  {0x01, 4096, 4096},    {0x02, 4096, 8192},          {0x08, 512, 4096},
      {int8_t(0xF6), 65536, 1024}, {0x02, 512, 1024},     {int8_t(0xF4), 2u << 20, 4096},
      {int8_t(0xF0), 256, 65536},  // 256 clusters do not fit the byte: the exponent form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeNtfsRecordSize(c.stored, c.clusterSize), c.bytes) << int(c.stored) << " " << c.clusterSize;
    EXPECT_EQ(EncodeNtfsRecordSize(c.bytes, c.clusterSize), c.stored) << c.bytes << " " << c.clusterSize;
  }
  // This holds for decoding alone, so it can't be a table row: for 4,096 bytes and 512-byte
  // clusters the encoder returns the count 8.
  EXPECT_EQ(DecodeNtfsRecordSize(int8_t(0xF4), 512), 4096u);  // the exponent form is read at any cluster size
  EXPECT_EQ(DecodeNtfsRecordSize(int8_t(0x80), 4096), 0u);     // 2^128 does not fit
  EXPECT_EQ(DecodeNtfsRecordSize(127, 0x04000000), 0u);        // nor 127 clusters of 64 MiB
  // 0 is the encoder's answer for sizes it can't express, including a cluster size of 0, which
  // must not be divided by.
  EXPECT_EQ(EncodeNtfsRecordSize(0, 4096), 0);
  EXPECT_EQ(EncodeNtfsRecordSize(4096, 0), 0);
  EXPECT_EQ(EncodeNtfsRecordSize(1000, 4096), 0);  // no power of two

  // Runs through the powers of two on both sides of the switch between the two forms. For example,
  // 65,536 bytes in 512-byte clusters are 128 clusters, one more than a signed byte can hold, so
  // that pair must go through the exponent.
  for (uint32_t cluster = 256; cluster <= (2u << 20); cluster *= 2)
    for (uint32_t bytes = 256; bytes <= 65536; bytes *= 2)
      EXPECT_EQ(DecodeNtfsRecordSize(EncodeNtfsRecordSize(bytes, cluster), cluster), bytes) << bytes << " " << cluster;
}

// The buffer has to hold the largest single area, not their sum. The steps below let the reserved
// sectors, root region, FAT and cluster size win in turn.
TEST(FsDetectGeometry, BufferNeedTakesTheLargest) {
  VolumeGeometry g;
  g.bytesPerSector = 512;
  g.reservedSectors = 32;  // 16 KiB
  g.rootRegionBytes = 8192;
  g.fatBytes = 4096;
  g.clusterSize = 2048;
  EXPECT_EQ(BufferNeed(g), 16384u);
  g.rootRegionBytes = 20000;
  EXPECT_EQ(BufferNeed(g), 20000u);
  // The low 32 bits of this size are all zero, so a result cut to 32 bits would be obvious.
  g.fatBytes = uint64_t(5) << 32;
  EXPECT_EQ(BufferNeed(g), uint64_t(5) << 32);
  g.fatBytes = 0;
  g.clusterSize = 65536;
  EXPECT_EQ(BufferNeed(g), 65536u);
}

TEST(FsDetectGeometry, ClusterToSector) {
  VolumeGeometry fat;
  fat.bytesPerSector = 512;
  fat.clusterSize = 4096;
  fat.dataSector = 1000;
  fat.firstDataCluster = 2;
  EXPECT_EQ(ClusterToSector(fat, 2), 1000u);
  // Cluster numbers start at firstDataCluster: (5 − 2) × 8 sectors + 1000 = 1024.
  EXPECT_EQ(ClusterToSector(fat, 5), 1024u);
  EXPECT_EQ(ClusterToSector(fat, 0x0FFFFFF6), (uint64_t(0x0FFFFFF6) - 2) * 8 + 1000);  // beyond 32 bits

  VolumeGeometry ntfs;
  ntfs.bytesPerSector = 4096;
  ntfs.clusterSize = 65536;
  ntfs.firstDataCluster = 0;
  EXPECT_EQ(ClusterToSector(ntfs, 0), 0u);
  // 65,536 / 4,096 = 16 sectors per cluster, so cluster 3 starts at sector 48. Without a
  // first-cluster offset, cluster 0 is the start of the volume.
  EXPECT_EQ(ClusterToSector(ntfs, 3), 48u);
}

TEST(FsDetectGeometry, ClusterCountFromBoot) {
  Sector s = Fat16Boot();
  // The 16-bit total still says 65,000 here, so both are set and the result shows which one
  // counts.
  PutLe32(s.data() + 32, 100100);  // the 32-bit total wins when it is set
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), (100100u - 292) / 4);
  // The subtracted 261 is 4 reserved + 2 × 128 FAT + 1 root sector.
  PutLe16(s.data() + 17, 20);  // 640 root bytes count as one sector here (division truncates)
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), (100100u - 261) / 4);
  // An unsigned subtraction would wrap to a huge count at this point; the answer must be 0.
  PutLe32(s.data() + 32, 50);  // smaller than the areas in front of the data
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), 0u);
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsNtfs), 0u);
  s = Fat16Boot();
  // Sectors per cluster and, below, bytes per sector are divisors in this calculation. Each is
  // zeroed in a fresh sector, so one zero can't hide behind the other.
  s[13] = 0;
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), 0u);
  s = Fat16Boot();
  PutLe16(s.data() + 11, 0);
  EXPECT_EQ(FatClusterCountFromBoot(s.data(), s.size(), FsFat16), 0u);
}

#ifndef _WIN32

// Runs the command through the shell and returns its standard output; callers add 2>&1 if they
// want the error stream too. A pipe that can't be opened gives an empty string, and the exit
// status is not passed on, so a failed tool shows up as missing labels.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// The number in front of `label` on the line that holds it.
uint64_t NumberBefore(const std::string& text, const std::string& label) {
  // Takes the first occurrence of the label, so the label must be specific enough not to match an
  // earlier line.
  const size_t at = text.find(label);
  // A missing label yields all ones instead of an exception, so it turns up as a mismatch where a
  // field is compared for equality.
  if (at == std::string::npos) return ~uint64_t(0);
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  // std::stoull skips leading blanks and stops at the first character that is no digit, so "
  // 2048 " gives 2048. A line without a number in front of the label would throw.
  return std::stoull(text.substr(start, at - start));
}

// The number that follows `label`.
uint64_t NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return ~uint64_t(0);
  // Parsing stops behind the digits, so trailing text such as a sector number in brackets does no
  // harm.
  return std::stoull(text.substr(at + label.size()));
}

// Returns up to 512 bytes: fewer for a shorter file, none if it can't be opened. Callers must
// check the size before they pass a length of 512 to the readers.
std::vector<uint8_t> FirstSector(const std::string& path) {
  std::vector<uint8_t> sector(512);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  sector.resize(std::fread(sector.data(), 1, sector.size(), f));
  std::fclose(f);
  return sector;
}

// The assertion ends this helper, not the test that called it: the test is marked as failed and
// goes on. "command -v" is the shell's own lookup, so nothing is run to find the tool.
void RequireTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    ASSERT_EQ(std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()), 0)
        << tool << " is missing: install the project's test dependencies";
}

// Boot sectors made by mkfs.fat, judged by what fsck.fat reads from them.
TEST(FsDetectGeometry, MatchesFsckOnMkfsVolumes) {
  RequireTools({"mkfs.fat", "fsck.fat"});
  struct Case {
    int width;
    const char* options;
    int kib;
  };
  // The options vary what moves the areas: -S the sector size, -s the sectors per cluster, -f the
  // number of FATs, -r the root entries and -R the reserved sectors. The last column is the image
  // size in KiB.
  const Case cases[] = {
      {12, "", 1440},           {12, "-S 4096", 8192},   {12, "-f 1 -r 64", 2000}, {16, "", 32768},
      {16, "-s 8 -R 6", 65536}, {16, "-f 1", 20000},     {16, "-S 2048", 65536},   {32, "", 65536},
      {32, "-S 4096 -s 1", 300000}, {32, "-f 1 -s 2", 100000},
  };
  d2test::TempFolder temp;
  for (const Case& c : cases) {
    const std::string image = (temp.path() / "v.img").string();
    // mkfs.fat -C creates the image itself and wants a name that doesn't exist yet, so the image
    // from the round before has to go first.
    std::remove(image.c_str());
    const std::string make = "mkfs.fat -C -F " + std::to_string(c.width) + " " + c.options + " " + image + " " +
                             std::to_string(c.kib) + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // -n keeps fsck.fat from changing the image, so the sector read next is still the one mkfs.fat
    // wrote. -v makes it print the figures that are compared below.
    const std::string fsck = Capture("fsck.fat -n -v " + image + " 2>&1");
    const std::vector<uint8_t> bytes = FirstSector(image);
    ASSERT_GE(bytes.size(), 512u);
    SCOPED_TRACE(make);

    const FsKind kind = c.width == 12 ? FsFat12 : c.width == 16 ? FsFat16 : FsFat32;
    EXPECT_EQ(DetectFileSystem(bytes.data(), 512), kind);
    VolumeGeometry g;
    uint32_t highest = 0;
    uint32_t root = 0;
    if (c.width == 32)
      ASSERT_TRUE(ReadFat32Geometry(bytes.data(), 512, &g, &highest, &root));
    else
      ASSERT_TRUE(ReadFat1216Geometry(bytes.data(), 512, kind, &g, &highest));

    EXPECT_EQ(g.bytesPerSector, NumberBefore(fsck, "bytes per logical sector"));
    EXPECT_EQ(g.clusterSize, NumberBefore(fsck, "bytes per cluster"));
    EXPECT_EQ(g.reservedSectors, NumberBefore(fsck, "reserved sector"));
    // fsck.fat gives positions in bytes while the geometry counts sectors, hence the divisions.
    EXPECT_EQ(g.fat1Sector, NumberAfter(fsck, "First FAT starts at byte ") / g.bytesPerSector);
    EXPECT_EQ(g.fatBytes, NumberBefore(fsck, "bytes per FAT"));
    const uint64_t fats = NumberBefore(fsck, "FATs, ");
    // With one FAT the geometry reports 0 for the second copy; otherwise it lies one FAT length
    // behind the first.
    EXPECT_EQ(g.fat2Sector, fats > 1 ? g.fat1Sector + g.fatBytes / g.bytesPerSector : 0);
    EXPECT_EQ(g.dataSector, NumberAfter(fsck, "Data area starts at byte ") / g.bytesPerSector);
    const uint64_t clusters = NumberBefore(fsck, "data clusters");
    EXPECT_EQ(FatClusterCountFromBoot(bytes.data(), 512, kind), clusters);
    // Clusters are numbered from 2, so the last of n clusters has index n + 1.
    EXPECT_GE(uint64_t(highest), clusters + 1);  // the FAT covers every cluster
    if (c.width == 32) {
      EXPECT_EQ(root, NumberAfter(fsck, "Root directory start at cluster "));
      EXPECT_EQ(g.rootRegionBytes, 0u);
    } else {
      // Widened before the multiplication, so the byte position can't wrap in a narrower type.
      EXPECT_EQ(uint64_t(g.rootRegionSector) * g.bytesPerSector, NumberAfter(fsck, "Root directory starts at byte "));
      EXPECT_EQ(g.rootRegionBytes, NumberBefore(fsck, "root directory entries") * 32);
    }
  }
}

// Boot sectors made by mkntfs, judged by ntfsinfo.
TEST(FsDetectGeometry, MatchesNtfsinfoOnMkntfsVolumes) {
  RequireTools({"mkntfs", "ntfsinfo"});
  // Pairs of sector size and cluster size in bytes, from one sector per cluster up to 128.
  const std::pair<int, int> cases[] = {{512, 512}, {512, 4096}, {512, 65536}, {4096, 4096}, {2048, 8192}};
  d2test::TempFolder temp;
  for (const auto& [sector, cluster] : cases) {
    const std::string image = (temp.path() / "n.img").string();
    std::remove(image.c_str());
    // truncate creates the 24 MiB image that mkntfs then formats, and since the old file was
    // removed it starts out as zeros. -F is needed because the target is a regular file, not a
    // block device.
    const std::string make = "truncate -s 24M " + image + " && mkntfs -F -f -q -s " + std::to_string(sector) +
                             " -c " + std::to_string(cluster) + " " + image + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The error stream is dropped, so warnings can't get between the labels and their numbers.
    const std::string info = Capture("ntfsinfo -m " + image + " 2>/dev/null");
    const std::vector<uint8_t> bytes = FirstSector(image);
    ASSERT_GE(bytes.size(), 512u);
    SCOPED_TRACE(make);
    EXPECT_EQ(DetectFileSystem(bytes.data(), 512), FsNtfs);
    VolumeGeometry g;
    ASSERT_TRUE(ReadNtfsGeometry(bytes.data(), 512, &g));
    EXPECT_EQ(g.bytesPerSector, NumberAfter(info, "Sector Size: "));
    EXPECT_EQ(g.clusterSize, NumberAfter(info, "Cluster Size: "));
    EXPECT_EQ(g.fileRecordBytes, NumberAfter(info, "MFT Record Size: "));
    EXPECT_EQ(g.indexRecordBytes, NumberAfter(info, "Index Block Size: "));
  }
}

#endif  // _WIN32

// ---- chain walks ----

constexpr uint32_t kEnd = 0xFFFFFFFF;  // stands for the width's end-of-chain value
// MakeFat replaces both placeholders when it writes an entry, because the real values depend on
// the FAT width and the number of entries. That lets one table of chains serve the three widths.
constexpr uint32_t kPastEnd = 0xFFFFFFFE;  // stands for highest index + 1

// The highest end-of-chain value of the width. Kinds other than FAT12 and FAT16 get the 28-bit
// FAT32 value.
uint32_t EndValue(FsKind width) { return width == FsFat12 ? 0xFFF : width == FsFat16 ? 0xFFFF : 0x0FFFFFFF; }

// A FAT image of `entries` entries, media entries set, the rest from `links`.
std::vector<uint8_t> MakeFat(FsKind width, uint32_t entries, const std::map<uint32_t, uint32_t>& links) {
  // FAT12 packs two entries into three bytes, and an odd count is rounded up: 40 entries take 60
  // bytes, 15 take 23.
  const size_t bytes = width == FsFat12 ? (entries * 3 + 1) / 2 : entries * (width == FsFat16 ? 2 : 4);
  std::vector<uint8_t> fat(bytes, 0);
  auto set = [&](uint32_t cluster, uint32_t value) {
    if (value == kEnd) value = EndValue(width);
    if (value == kPastEnd) value = entries;
    if (width == FsFat12) {
      // The entry begins at one and a half times the cluster number: cluster 5 at byte 7.
      // Neighbours share a byte, so both branches keep the half that belongs to the other entry.
      // Writing 0x123 to cluster 5 puts 3 in the high half of byte 7 and 0x12 in byte 8.
      uint8_t* p = fat.data() + cluster + cluster / 2;
      if (cluster & 1) {
        p[0] = uint8_t((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = uint8_t(value >> 4);
      } else {
        p[0] = uint8_t(value);
        p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
      }
    } else if (width == FsFat16) {
      PutLe16(fat.data() + cluster * 2, uint16_t(value));
    } else {
      PutLe32(fat.data() + cluster * 4, value);
    }
  };
  set(0, EndValue(width) - 7);
  set(1, kEnd);
  // The links are written after entries 0 and 1, so a link for one of those would replace the
  // standard value. Cluster numbers aren't checked and must be below the entry count.
  for (const auto& [cluster, value] : links) set(cluster, value);
  return fat;
}

TEST(FsDetectChain, Fat12EntriesArePacked) {
  // Entries FF0 FFF 003 004 FFF 123, two to every three bytes.
  const uint8_t fat[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x3F, 0x12};
  // Entry 3 is odd and starts at byte 4: 40 00 reads as 0x0040, and dropping the low half leaves
  // 4. Entry 4 starts at byte 6: FF 3F reads as 0x3FFF, of which the low 12 bits count.
  const uint32_t expected[] = {0xFF0, 0xFFF, 0x003, 0x004, 0xFFF, 0x123};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(FatEntry(FsFat12, fat, sizeof fat, i), expected[i]) << i;
  EXPECT_EQ(FatEntry(FsFat12, fat, sizeof fat, 6), 0u);  // would need a tenth byte
  // Entry 5 needs bytes 7 and 8, and a length of 8 ends before the second. Entry 4 ends with byte
  // 7 and can still be read, so the limit applies to the whole entry, not just its first byte.
  EXPECT_EQ(FatEntry(FsFat12, fat, 8, 5), 0u);
  EXPECT_EQ(FatEntry(FsFat12, fat, 8, 4), 0xFFFu);

  const uint8_t wide[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
  EXPECT_EQ(FatEntry(FsFat16, wide, sizeof wide, 1), 0x5678u);
  // Index 4 would start right behind the 8 bytes. Reads outside the FAT give 0, which a chain walk
  // takes as a broken link, not as an end.
  EXPECT_EQ(FatEntry(FsFat16, wide, sizeof wide, 4), 0u);
  EXPECT_EQ(FatEntry(FsFat32, wide, sizeof wide, 1), 0xDEF09ABCu);  // all 32 bits
  EXPECT_EQ(FatEntry(FsFat32, wide, sizeof wide, 2), 0u);
  EXPECT_EQ(FatEntry(FsNtfs, wide, sizeof wide, 1), 0u);
}

using Extents = std::vector<std::pair<uint64_t, uint64_t>>;  // (count, start)

struct ChainCase {
  const char* what;
  // Maps a cluster to the value stored in its FAT entry. Clusters that aren't listed hold 0, and
  // kEnd and kPastEnd are allowed as values.
  std::map<uint32_t, uint32_t> links;
  uint32_t start;
  Extents expected;  // empty: no list
};

TEST(FsDetectChain, WalksForEveryWidth) {
  constexpr uint32_t kEntries = 40;
  // Clusters join one extent only when the next number is exactly one higher, so 2, 3, 7, 8, 4
  // gives three extents and 6, 5 gives two. A broken or looping chain gives no list at all, even
  // if it started well. The loop 10, 11, 10 never returns to the start cluster, so comparing with
  // the start would not be enough to find it.
  const ChainCase cases[] = {
      {"one cluster", {{5, kEnd}}, 5, {{1, 5}}},
      {"contiguous", {{2, 3}, {3, 4}, {4, kEnd}}, 2, {{3, 2}}},
      {"fragmented", {{2, 3}, {3, 7}, {7, 8}, {8, 4}, {4, kEnd}}, 2, {{2, 2}, {2, 7}, {1, 4}}},
      {"backwards neighbours stay apart", {{6, 5}, {5, kEnd}}, 6, {{1, 6}, {1, 5}}},
      {"last index", {{38, 39}, {39, kEnd}}, 38, {{2, 38}}},
      {"every cluster once", {}, 2, {{38, 2}}},  // filled below
      {"start cluster 0", {}, 0, {}},
      {"start cluster 1", {}, 1, {}},
      {"start past the end", {}, kEntries, {}},
      {"into cluster 0", {{2, 3}, {3, 0}}, 2, {}},
      {"into cluster 1", {{2, 1}}, 2, {}},
      {"past the end", {{2, kPastEnd}}, 2, {}},
      {"loop back to the start", {{2, 3}, {3, 4}, {4, 2}}, 2, {}},
      {"loop onto itself", {{9, 9}}, 9, {}},
      {"loop in the middle", {{2, 10}, {10, 11}, {11, 10}}, 2, {}},
  };
  for (FsKind width : {FsFat12, FsFat16, FsFat32}) {
    for (const ChainCase& c : cases) {
      std::map<uint32_t, uint32_t> links = c.links;
      if (std::string(c.what) == "every cluster once") {
        // Links 2 to 3 and so on up to 39: 38 clusters in one extent. This is the longest chain
        // without a loop in 40 entries, so a loop guard that limits the number of steps must still
        // let it through.
        for (uint32_t i = 2; i + 1 < kEntries; ++i) links[i] = i + 1;
        links[kEntries - 1] = kEnd;
      }
      const std::vector<uint8_t> fat = MakeFat(width, kEntries, links);
      ClusterList list;
      list.clusterCount = 99;  // must not survive
      // The parameter is the highest valid index, not the number of entries, hence 39 for a FAT of
      // 40.
      const bool ok = FatChainToClusterList(width, fat.data(), fat.size(), kEntries - 1, c.start, 512, &list);
      SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(int(width)));
      EXPECT_EQ(ok, !c.expected.empty());
      Extents got;
      for (const ClusterExtent& e : list.extents) got.emplace_back(e.clusterCount, e.startCluster);
      EXPECT_EQ(got, c.expected);
      // For rows without a list the sum is 0, so the totals are also checked to be cleared after a
      // failure.
      uint64_t clusters = 0;
      for (const auto& e : c.expected) clusters += e.first;
      EXPECT_EQ(list.clusterCount, clusters);
      EXPECT_EQ(list.byteLength, clusters * 512);
    }
  }
}

TEST(FsDetectChain, EndValues) {
  // Everything above the threshold ends a chain; FAT32 compares all 32 bits.
  const std::pair<FsKind, std::vector<uint32_t>> ends[] = {
      {FsFat12, {0xFF8, 0xFFF}},
      {FsFat16, {0xFFF8, 0xFFFF}},
      {FsFat32, {0x0FFFFFF8, 0x0FFFFFFF, 0xFFFFFFFF, 0x10000003}},
  };
  // The last FAT32 value shows why the comparison uses the full width: cut to 28 bits, 0x10000003
  // would be a link to cluster 3, which is the entry holding it, and the chain would loop.
  for (const auto& [width, values] : ends) {
    for (uint32_t value : values) {
      const std::vector<uint8_t> fat = MakeFat(width, 16, {{2, 3}, {3, value}});
      ClusterList list;
      ASSERT_TRUE(FatChainToClusterList(width, fat.data(), fat.size(), 15, 2, 1024, &list)) << value;
      // The end value sits in the entry of the last cluster, so clusters 2 and 3 both count.
      EXPECT_EQ(list.clusterCount, 2u) << value;
    }
  }
  // The bad-cluster value is no end: past a small FAT it breaks the chain.
  const std::pair<FsKind, uint32_t> bad[] = {{FsFat12, 0xFF7}, {FsFat16, 0xFFF7}, {FsFat32, 0x0FFFFFF7}};
  for (const auto& [width, value] : bad) {
    const std::vector<uint8_t> fat = MakeFat(width, 16, {{2, value}});
    ClusterList list;
    // 0xFF7 is 4,087 as a cluster number, far above the highest index of 15, so the link is out of
    // range. The wider values fail in the same way.
    EXPECT_FALSE(FatChainToClusterList(width, fat.data(), fat.size(), 15, 2, 1024, &list)) << value;
  }
  // A start cluster that is itself an end value is no list.
  const std::vector<uint8_t> fat = MakeFat(FsFat16, 16, {});
  ClusterList list;
  EXPECT_FALSE(FatChainToClusterList(FsFat16, fat.data(), fat.size(), 15, 0xFFFF, 1024, &list));
  // A kind without a FAT is refused outright, whatever the bytes hold.
  EXPECT_FALSE(FatChainToClusterList(FsNtfs, fat.data(), fat.size(), 15, 2, 1024, &list));
}

TEST(FsDetectChain, HighestIndexBeyondTheImageBreaksTheChain) {
  // A caller's highest index larger than the image: entries past it read 0.
  const std::vector<uint8_t> fat = MakeFat(FsFat16, 8, {{2, 3}, {3, 7}, {7, 8}});
  ClusterList list;
  // The walk goes 2, 3, 7, 8. Index 8 is allowed by the stated limit of 100, but the image ends
  // after entry 7, so it reads as 0 and the link to cluster 0 breaks the chain. The clusters
  // gathered up to then are dropped.
  EXPECT_FALSE(FatChainToClusterList(FsFat16, fat.data(), fat.size(), 100, 2, 512, &list));
  EXPECT_TRUE(list.extents.empty());
}

TEST(FsDetectChain, FileListAgainstSize) {
  // A 3-cluster chain of 1 KiB clusters.
  const std::vector<uint8_t> fat = MakeFat(FsFat16, 32, {{4, 5}, {5, 9}, {9, kEnd}});
  const struct {
    // The chain holds 3 × 1,024 = 3,072 bytes. A size up to that is accepted, 0 included; one byte
    // more needs a fourth cluster and is refused.
    uint64_t size;
    bool ok;
  } cases[] = {
      {0, true}, {1, true}, {1024, true}, {2049, true}, {3072, true}, {3073, false}, {100000, false},
  };
  for (const auto& c : cases) {
    ClusterList list;
    const bool ok = FileClusterList(FsFat16, fat.data(), fat.size(), 31, 4, c.size, 1024, &list);
    EXPECT_EQ(ok, c.ok) << c.size;
    if (c.ok) {
      // Here byteLength is the size of the file, whereas FatChainToClusterList sets it to the full
      // length of the clusters.
      EXPECT_EQ(list.byteLength, c.size);
      EXPECT_EQ(list.clusterCount, 3u);  // a chain longer than the size is kept whole
      // Clusters 4 and 5 form one extent and 9 the next. The assertion also protects the index on
      // the line below.
      ASSERT_EQ(list.extents.size(), 2u);
      EXPECT_EQ(list.extents[1].startCluster, 9u);
    } else {
      EXPECT_TRUE(list.extents.empty());
      EXPECT_EQ(list.clusterCount, 0u);
    }
  }
  ClusterList list;
  EXPECT_FALSE(FileClusterList(FsFat16, fat.data(), fat.size(), 31, 0, 10, 1024, &list));
  EXPECT_FALSE(FileClusterList(FsFat16, fat.data(), fat.size(), 31, 4, 10, 0, &list));
  const std::vector<uint8_t> broken = MakeFat(FsFat16, 32, {{4, 5}, {5, 1}});
  // Ten bytes would fit into the first cluster, but the whole chain has to be valid: the link from
  // 5 to cluster 1 spoils the list.
  EXPECT_FALSE(FileClusterList(FsFat16, broken.data(), broken.size(), 31, 4, 10, 1024, &list));
}

TEST(FsDetectChain, RunAtSector) {
  ClusterList list;
  // With 8 sectors per cluster the extents cover file sectors 0 to 15, 16 to 23 and 24 to 47. The
  // sparse extent has no place on the disk, yet it takes up its share of the file's sectors.
  list.extents = {{2, 10}, {1, kSparseStart}, {3, 40}};
  list.clusterCount = 6;
  const struct {
    uint64_t sector;
    uint64_t length;
    uint64_t start;
    bool sparse;
  } cases[] = {
      {0, 16, 80, false}, {5, 11, 85, false}, {15, 1, 95, false}, {16, 8, 0, true},
      {23, 1, 0, true},   {24, 24, 320, false}, {47, 1, 343, false}, {48, 0, 0, false}, {1000, 0, 0, false},
  };
  for (const auto& c : cases) {
    // A run reaches from the requested sector to the end of its extent. Sector 5 lies in the
    // extent at cluster 10, so it starts at 10 × 8 + 5 = 85 and has 16 − 5 = 11 sectors left.
    // Sector 48 is just past the list and gives length 0.
    const SectorRun run = RunAtSector(list, 4096, 512, c.sector);
    EXPECT_EQ(run.length, c.length) << c.sector;
    EXPECT_EQ(run.sparse, c.sparse) << c.sector;
    // A sparse or empty run has no meaningful start, so startSector is not checked for those.
    if (!c.sparse && c.length != 0) {
      EXPECT_EQ(run.startSector, c.start) << c.sector;
    }
  }
  // Sectors per cluster would come out as 0 here, and the next line has a sector size of 0. Both
  // give an empty run instead of a division by zero.
  EXPECT_EQ(RunAtSector(list, 512, 4096, 0).length, 0u);  // a cluster smaller than a sector
  EXPECT_EQ(RunAtSector(list, 4096, 0, 0).length, 0u);
  EXPECT_EQ(RunAtSector(ClusterList(), 4096, 512, 0).length, 0u);
}

}  // namespace
}  // namespace d2
