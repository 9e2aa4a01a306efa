/*
 * Checks how boot files are chosen by path and how their contents are rewritten after a disk
 * clone, so that they name the target disk and partitions instead of the source ones. CloneSet
 * builds the disks, the partition processes and their identifiers. A test takes one process from
 * it as the copier, hands it to a modifier with a byte buffer, and compares both the buffer and
 * the returned changed flag with the expected result. The modifiers find a partition through the
 * copier's owner, so the processes must be linked to it before a modifier runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Diskcloneprocessutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Bootdatamodifierutil.h"

using namespace d2;

namespace {

using Guid = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

// Fills byte i with seed + 7 * i, cut to 8 bits. Different seeds give different first bytes, so
// identifiers made from different seeds can't be equal.
Guid MakeGuid(uint8_t seed) {
  Guid g;
  for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(seed + i * 7);
  return g;
}

// Identifier of a partition on an MBR disk: the byte offset in the first eight bytes,
// little-endian, then zeros. Sector 63 gives 63 * 512 = 32256 = 0x7E00, stored as 00 7E followed
// by fourteen zeros.
Guid OffsetId(uint64_t byteOffset) {
  Guid g{};
  PutLe64(g.data(), byteOffset);
  return g;
}

// Disk counterpart of OffsetId: 0x11223344 is stored as 44 33 22 11, followed by twelve zeros.
Guid SignatureId(uint32_t signature) {
  Guid g{};
  PutLe32(g.data(), signature);
  return g;
}

// Prints as "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}".
constexpr Guid kTargetDiskGuid = {0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60,
                                  0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
constexpr uint32_t kSourceSignature = 0x11223344;
constexpr uint32_t kTargetSignature = 0xAABBCCDD;

struct Move {
  uint64_t sourceStart;  // sectors of 512 bytes
  uint64_t targetStart;
};

// One disk clone process with its partition clone processes, source and
// target disks carrying the identifiers the mapping would have chosen.
class CloneSet {
 public:
  // The processes keep pointers to the disks and the owner inside this object, so a CloneSet must
  // stay where it was built. The tests pass it on by pointer for that reason.
  CloneSet(PartitionStyle style, const std::vector<Move>& moves) {
    sourceDisk.layout.style = style;
    targetDisk.layout.style = style;
    sourceDisk.SetSignature(kSourceSignature);
    targetDisk.SetSignature(kTargetSignature);
    if (style == PartitionStyle::Gpt) {
      const Guid source = MakeGuid(0xD0);
      sourceDisk.SetGuid(source.data());
      targetDisk.SetGuid(kTargetDiskGuid.data());
    } else {
      // Derives the disk identifiers from the signatures, so it has to follow the SetSignature
      // calls above. Style None takes this branch too and gets the same identifiers as an MBR set.
      sourceDisk.GuidFromSignature();
      targetDisk.GuidFromSignature();
    }
    // GPT source partitions get seeds 0x10, 0x20, 0x30 and 0x40, and their targets 0x50 to 0x80.
    // No target identifier can then be mistaken for a source one, nor for the source disk, which
    // uses 0xD0.
    uint8_t seed = 0x10;
    for (const Move& m : moves) {
      std::unique_ptr<clDriveCloneProcess> p(clDriveCloneProcess::Create());
      p->owner = &owner;
      p->source->disk = &sourceDisk;
      p->target->disk = &targetDisk;
      // Both sides need the sector size, because start sectors are turned into byte offsets with
      // it. It must agree with the 512 used for the offset identifiers below.
      p->source->geometry.bytesPerSector = p->target->geometry.bytesPerSector = 512;
      p->source->startSector = m.sourceStart;
      p->target->startSector = m.targetStart;
      if (style == PartitionStyle::Gpt) {
        sourceIds.push_back(MakeGuid(seed));
        targetIds.push_back(MakeGuid(uint8_t(seed + 0x40)));
        seed = uint8_t(seed + 0x10);
      } else {
        sourceIds.push_back(OffsetId(m.sourceStart * 512));
        targetIds.push_back(OffsetId(m.targetStart * 512));
      }
      p->source->SetGuid(sourceIds.back().data());
      p->target->SetGuid(targetIds.back().data());
      // Moving p empties it, so this comes last. Processes and identifiers are added in step,
      // which keeps index i the same partition in all three vectors.
      owner.processes.push_back(std::move(p));
    }
  }
  // The process that copies the boot file: any of the set.
  clCustomDriveCloneProcess* Copier() { return owner.processes.front().get(); }
  Guid SourceDiskId() const {
    Guid g;
    sourceDisk.GetGuid(g.data());
    return g;
  }
  Guid TargetDiskId() const {
    Guid g;
    targetDisk.GetGuid(g.data());
    return g;
  }

  // Declared before owner so that they are destroyed after it: the processes held there still
  // point to these disks.
  clCustomDiskObject sourceDisk, targetDisk;
  clCustomDiskCloneProcess owner;
  std::vector<Guid> sourceIds, targetIds;
};

// ESP unmoved, Windows moved, recovery moved far (a longer offset number),
// a data partition moved near the front (a shorter one).
const std::vector<Move> kGptMoves = {{2048, 2048}, {206848, 1050624}, {1026048, 20000000}, {40000000, 4096}};
// An old-style system partition at 63, Windows behind it.
const std::vector<Move> kMbrMoves = {{63, 4096}, {1026048, 2000000}};

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// --- Which files are rewritten ---------------------------------------------------------

TEST(BootDataSelect, PathsArmTheirModifier) {
  // A null modifier means the file is copied as it is. The match ignores case and allows one drive
  // prefix, but the rest of the path must fit from the root to the end: "\Sub\Boot\BCD" and
  // "\Boot\BCD.LOG" both fail.
  struct Case {
    const char16_t* path;
    FileModifier want;
  };
  const Case cases[] = {
      {u"C:\\Boot\\BCD", BcdModifier},
      {u"\\Boot\\BCD", BcdModifier},
      {u"\\BOOT\\bcd", BcdModifier},
      {u"\\EFI\\Microsoft\\Boot\\BCD", BcdModifier},
      {u"S:\\efi\\microsoft\\boot\\bcd", BcdModifier},
      {u"\\Boot\\BCD.LOG", nullptr},
      {u"\\Boot\\BCD\\", nullptr},
      {u"\\Sub\\Boot\\BCD", nullptr},
      {u"\\EFI\\Boot\\BCD", nullptr},
      {u"C:\\Windows\\System32\\Recovery\\ReAgent.xml", ReAgentXmlModifier},
      {u"\\Recovery\\WindowsRE\\reagent.XML", ReAgentXmlModifier},
      {u"\\Recovery\\ReAgent.xml", nullptr},
      {u"C:\\Windows\\System32\\config\\SYSTEM", SystemHiveModifier},
      {u"\\Windows\\System32\\Config\\System.LOG1", nullptr},
      {u"\\Windows\\System32\\Config\\Software", nullptr},
      {u"Boot\\BCD", nullptr},  // neither a drive prefix nor a leading backslash
      {u"CX\\Boot\\BCD", nullptr},
      {u"C:", nullptr},
      {u"\\", nullptr},
      {u"", nullptr},
  };
  clDriveCloneProcess process;
  for (const Case& c : cases) {
    const std::u16string path = c.path;
    EXPECT_EQ(BootFileModifierFor(path), c.want) << std::string(path.begin(), path.end());
    // Each call starts disarmed: a plain file after a boot file arms nothing.
    process.fileModifier = ReAgentXmlModifier;
    EXPECT_EQ(process.SelectFileModifier(path), c.want != nullptr);
    EXPECT_EQ(process.fileModifier, c.want);
  }
}

TEST(BootDataSelect, LookupsFindTheSourcePartitionOfTheSameClone) {
  CloneSet set(PartitionStyle::Gpt, kGptMoves);
  clCustomDriveCloneProcess* copier = set.Copier();
  // Offsets are given in bytes and compared with source starts, so sector 206848 is looked up as
  // 105906176.
  for (size_t i = 0; i < kGptMoves.size(); ++i) {
    EXPECT_EQ(copier->FindDriveByOffset(kGptMoves[i].sourceStart * 512), set.owner.processes[i].get()) << i;
    EXPECT_EQ(copier->FindDriveByGuid(set.sourceIds[i].data()), set.owner.processes[i].get()) << i;
    // Target identifiers name nothing.
    EXPECT_EQ(copier->FindDriveByGuid(set.targetIds[i].data()), nullptr) << i;
  }
  // Uses partition 1 because it moved. Partition 0 starts at sector 2048 on both disks, so its
  // target offset would be found as a source offset.
  EXPECT_EQ(copier->FindDriveByOffset(kGptMoves[1].targetStart * 512), nullptr);
  EXPECT_EQ(copier->FindDriveByOffset(0), nullptr);

  clDriveCloneProcess lone;  // belongs to no disk clone
  EXPECT_EQ(lone.FindDriveByOffset(kGptMoves[0].sourceStart * 512), nullptr);
  EXPECT_EQ(lone.FindDriveByGuid(set.sourceIds[0].data()), nullptr);
}

TEST(BootDataSelect, GuidTextIsLowerCase) {
  // The first three fields are stored little-endian and the last two in byte order: the bytes 3d
  // 2c 1b 0a print as 0a1b2c3d, while 82 93 stay 8293.
  EXPECT_EQ(BootGuidText(kTargetDiskGuid.data()), "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  const Guid zero{};
  EXPECT_EQ(BootGuidText(zero.data()), "{00000000-0000-0000-0000-000000000000}");
}

// --- ReAgent.xml -----------------------------------------------------------------------

TEST(BootDataReAgent, LocationTagsNameTheTargetPartition) {
  // Text form of kTargetDiskGuid. The guid attribute names the disk, not the partition, so every
  // moved GPT partition gets this same value.
  const std::string newGuid = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
  // Matches no identifier in the set. Tags holding it are still rewritten, which shows that the
  // offset alone picks the partition.
  const std::string oldGuid = "{11111111-2222-3333-4444-555555555555}";
  const std::string header = "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">";
  struct Case {
    const char* what;
    PartitionStyle style;
    std::string in, want;  // want == in: unchanged
  };
  // Ends inside the open offset attribute, so each case goes on with the digits and the closing
  // quote.
  const std::string winre = "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"";
  // Offsets are start sectors times 512: 1026048 gives 525336576, which becomes 20000000 * 512 =
  // 10240000000, two digits longer, so the buffer has to grow. The number beyond 64 bits is 2^64
  // written out and followed by 525336576. Reduced modulo 2^64 it would be exactly that
  // partition's offset, so a parser that wraps around would rewrite a tag that must stay
  // unchanged.
  const Case cases[] = {
      {"a moved partition, the number longer", PartitionStyle::Gpt,
       header + winre + "525336576\" guid=\"" + oldGuid + "\"/></WindowsRE>",
       header + winre + "10240000000\" guid=\"" + newGuid + "\"/></WindowsRE>"},
      {"a moved partition, the number shorter", PartitionStyle::Gpt,
       winre + "20480000000\" guid=\"" + oldGuid + "\"/>", winre + "2097152\" guid=\"" + newGuid + "\"/>"},
      {"guid before offset", PartitionStyle::Gpt,
       "<ImageLocation path=\"\\x\" guid=\"" + oldGuid + "\" offset=\"105906176\" id=\"1\"/>",
       "<ImageLocation path=\"\\x\" guid=\"" + newGuid + "\" offset=\"537919488\" id=\"1\"/>"},
      {"every location tag of the file", PartitionStyle::Gpt,
       header + "<WinreBCD id=\"{aaaa}\"/>" + winre + "525336576\" guid=\"" + oldGuid +
           "\"/><ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>"
           "<PBRImageLocation path=\"\\R\" id=\"0\" offset=\"105906176\" guid=\"" + oldGuid +
           "\" index=\"1\"/>\r\n</WindowsRE>\r\n",
       header + "<WinreBCD id=\"{aaaa}\"/>" + winre + "10240000000\" guid=\"" + newGuid +
           "\"/><ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>"
           "<PBRImageLocation path=\"\\R\" id=\"0\" offset=\"537919488\" guid=\"" + newGuid +
           "\" index=\"1\"/>\r\n</WindowsRE>\r\n"},
      {"a tag left open at the end", PartitionStyle::Gpt, winre + "525336576\" guid=\"" + oldGuid + "\"",
       winre + "10240000000\" guid=\"" + newGuid + "\""},
      {"an MBR disk: the guid is the new signature", PartitionStyle::Mbr,
       "<DownlevelWinreLocation path=\"\\Recovery\" id=\"0\" offset=\"32256\" guid=\"{11223344-0000-0000-0000-000000000000}\"/>",
       "<DownlevelWinreLocation path=\"\\Recovery\" id=\"0\" offset=\"2097152\" guid=\"{aabbccdd-0000-0000-0000-000000000000}\"/>"},
      {"a partition that did not move, on a disk with a new GUID", PartitionStyle::Gpt,
       winre + "1048576\" guid=\"" + oldGuid + "\"/>", winre + "1048576\" guid=\"" + oldGuid + "\"/>"},
      {"an offset of no partition of this clone", PartitionStyle::Gpt, winre + "999424\" guid=\"" + oldGuid + "\"/>",
       winre + "999424\" guid=\"" + oldGuid + "\"/>"},
      {"offset 0", PartitionStyle::Gpt, winre + "0\" guid=\"" + oldGuid + "\"/>",
       winre + "0\" guid=\"" + oldGuid + "\"/>"},
      {"an offset beyond 64 bits", PartitionStyle::Gpt, winre + "18446744073709551616525336576\" guid=\"x\"/>",
       winre + "18446744073709551616525336576\" guid=\"x\"/>"},
      {"no guid attribute", PartitionStyle::Gpt, winre + "525336576\"/>", winre + "525336576\"/>"},
      {"a guid value without its closing quote", PartitionStyle::Gpt, winre + "525336576\" guid=\"{1}/>",
       winre + "525336576\" guid=\"{1}/>"},
      {"another tag with the same attributes", PartitionStyle::Gpt,
       "<WinreBCD path=\"\" offset=\"525336576\" guid=\"" + oldGuid + "\"/>",
       "<WinreBCD path=\"\" offset=\"525336576\" guid=\"" + oldGuid + "\"/>"},
      {"the tag name in the text, not in a tag", PartitionStyle::Gpt,
       "WinreLocation path offset=\"525336576\" guid=\"\"", "WinreLocation path offset=\"525336576\" guid=\"\""},
      {"an empty file", PartitionStyle::Gpt, "", ""},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, with the moves that belong to its partition style.
    CloneSet set(c.style, c.style == PartitionStyle::Gpt ? kGptMoves : kMbrMoves);
    Bytes data = FromText(c.in);
    // The modifier's return value must say whether the text changed, so it is checked against the
    // case as well as the text itself.
    EXPECT_EQ(ReAgentXmlModifier(set.Copier(), data), c.want != c.in) << c.what;
    EXPECT_EQ(ToText(data), c.want) << c.what;
  }
}

// --- BCD -------------------------------------------------------------------------------

namespace {

// A 40-byte device group: partition identifier, 8 bytes between, disk identifier.
void PutWindow(Bytes& data, size_t at, const Guid& partition, const Guid& disk) {
  // Writes 40 bytes without a bounds check, so at + 40 must not exceed the buffer size. The case
  // that ends at the file's end uses 44 + 40 = 84.
  std::memcpy(&data[at], partition.data(), 16);
  // The filler goes into the expected buffer too, so a modifier that touches the bytes between the
  // two identifiers fails the comparison.
  std::memset(&data[at + 16], 0x77, 8);
  std::memcpy(&data[at + 24], disk.data(), 16);
}

// For a group that must stay as it is, the wanted pair repeats the source pair.
struct WindowCase {
  size_t at;
  Guid partition, disk;          // as the source file has them
  Guid wantPartition, wantDisk;  // as the target file must have them
};

}  // namespace

TEST(BootDataBcd, DeviceGroupsNameTheTargetDiskAndPartition) {
  CloneSet gpt(PartitionStyle::Gpt, kGptMoves);
  CloneSet mbr(PartitionStyle::Mbr, kMbrMoves);
  const Guid foreign = MakeGuid(0x99);
  const Guid gptSrc = gpt.SourceDiskId(), gptDst = gpt.TargetDiskId();
  const Guid mbrSrc = mbr.SourceDiskId(), mbrDst = mbr.TargetDiskId();
  // The MBR windows below rely on this form of the disk identifier, so the test stops here if
  // GuidFromSignature yields anything else.
  ASSERT_EQ(mbrSrc, SignatureId(kSourceSignature));
  ASSERT_EQ(mbrDst, SignatureId(kTargetSignature));
  // Byte 10 lies among the twelve zeros after the signature. Setting it shows that all 16 bytes
  // are compared, not just the first four.
  Guid signatureNotFollowedByZeros = mbrSrc;
  signatureNotFollowedByZeros[10] = 1;
  struct Case {
    const char* what;
    CloneSet* set;
    size_t size;
    std::vector<WindowCase> windows;
  };
  // A window counts only if it starts on a multiple of 4 and both its disk and its partition
  // belong to the source side. Windows at 8 and 48 touch, as 8 + 40 = 48, so the scan must not
  // skip past the second after rewriting the first. A 39-byte file can't hold a window and must
  // come back unchanged.
  const Case cases[] = {
      {"GPT: windows at 0 and at a later multiple of 4", &gpt, 200,
       {{0, gpt.sourceIds[0], gptSrc, gpt.targetIds[0], gptDst}, {92, gpt.sourceIds[1], gptSrc, gpt.targetIds[1], gptDst}}},
      {"GPT: two windows back to back", &gpt, 120,
       {{8, gpt.sourceIds[2], gptSrc, gpt.targetIds[2], gptDst}, {48, gpt.sourceIds[1], gptSrc, gpt.targetIds[1], gptDst}}},
      {"GPT: a window ending at the file's end", &gpt, 84, {{44, gpt.sourceIds[3], gptSrc, gpt.targetIds[3], gptDst}}},
      {"GPT: a window off the 4-byte grid", &gpt, 100, {{2, gpt.sourceIds[0], gptSrc, gpt.sourceIds[0], gptSrc}}},
      {"GPT: another disk", &gpt, 100, {{4, gpt.sourceIds[0], foreign, gpt.sourceIds[0], foreign}}},
      {"GPT: a partition outside this clone", &gpt, 100, {{4, foreign, gptSrc, foreign, gptSrc}}},
      {"GPT: a file shorter than a window", &gpt, 39, {}},
      {"MBR: offset and signature", &mbr, 160,
       {{16, OffsetId(63 * 512), mbrSrc, OffsetId(4096 * 512), mbrDst},
        {80, OffsetId(1026048ull * 512), mbrSrc, OffsetId(2000000ull * 512), mbrDst}}},
      {"MBR: the signature not followed by zeros", &mbr, 100,
       {{4, OffsetId(63 * 512), signatureNotFollowedByZeros, OffsetId(63 * 512), signatureNotFollowedByZeros}}},
      {"MBR: an offset of no partition", &mbr, 100, {{4, OffsetId(64 * 512), mbrSrc, OffsetId(64 * 512), mbrSrc}}},
  };
  for (const Case& c : cases) {
    Bytes data(c.size, 0xEE), want(c.size, 0xEE);
    for (const WindowCase& w : c.windows) {
      PutWindow(data, w.at, w.partition, w.disk);
      PutWindow(want, w.at, w.wantPartition, w.wantDisk);
    }
    // Derived from the buffers rather than listed per case: when the wanted identifiers equal the
    // source ones, the buffers match and the modifier must return false.
    const bool changes = data != want;
    EXPECT_EQ(BcdModifier(c.set->Copier(), data), changes) << c.what;
    EXPECT_EQ(data, want) << c.what;
  }
}

TEST(BootDataBcd, ChangedOnlyWhenAGroupMatched) {
  CloneSet gpt(PartitionStyle::Gpt, kGptMoves);
  Bytes data(100, 0);
  PutWindow(data, 4, gpt.sourceIds[1], gpt.SourceDiskId());
  EXPECT_TRUE(BcdModifier(gpt.Copier(), data));
  // A second pass finds the target's identifiers, which name nothing.
  EXPECT_FALSE(BcdModifier(gpt.Copier(), data));

  // Without a source disk there is nothing to compare with.
  clDriveCloneProcess lone;
  Bytes untouched = data;
  EXPECT_FALSE(BcdModifier(&lone, untouched));
  EXPECT_EQ(untouched, data);
}

// --- SYSTEM hive -----------------------------------------------------------------------

namespace {

// Twelve bytes: the signature, then the byte offset, both little-endian. Signature 0x11223344 with
// offset 32256 is stored as 44 33 22 11 00 7E and six zeros.
Bytes MbrGroup(uint32_t signature, uint64_t offset) {
  Bytes g(12);
  PutLe32(g.data(), signature);
  PutLe64(g.data() + 4, offset);
  return g;
}

// Twenty-four bytes: the eight characters of the prefix, without a terminating zero, then the
// partition identifier. No disk identifier is stored, so the partition alone decides the match.
Bytes DmioGroup(const Guid& partition) {
  Bytes g = FromText("DMIO:ID:");
  g.insert(g.end(), partition.begin(), partition.end());
  return g;
}

// Both forms have the same length, because the expected changes are made in place and the file
// size stays the same.
struct GroupCase {
  size_t at;
  Bytes in, want;
};

}  // namespace

TEST(BootDataSystemHive, MountedDevicesNameTheTargetPartitions) {
  CloneSet gpt(PartitionStyle::Gpt, kGptMoves);
  CloneSet mbr(PartitionStyle::Mbr, kMbrMoves);
  // Has the same signatures, offsets and partitions as the MBR set, so only the partition style
  // keeps its record from being rewritten.
  CloneSet none(PartitionStyle::None, kMbrMoves);
  const Guid foreign = MakeGuid(0x99);
  const uint64_t sys = 63 * 512, win = 1026048ull * 512;
  struct Case {
    const char* what;
    CloneSet* set;
    size_t size;
    std::vector<GroupCase> groups;
  };
  // The style of the disk decides which record form is searched for. The MBR record in the GPT set
  // carries the source signature and the offset of partition 0, so it would match if the style
  // were ignored. Sector 4096 in the "no partition" case is a target start, which shows that only
  // source offsets count. Groups may end exactly at the file's end: 28 + 12 = 40 and 72 + 24 = 96.
  const Case cases[] = {
      {"MBR: signature and offset", &mbr, 64,
       {{0, MbrGroup(kSourceSignature, sys), MbrGroup(kTargetSignature, 4096 * 512)},
        {20, MbrGroup(kSourceSignature, win), MbrGroup(kTargetSignature, 2000000ull * 512)}}},
      {"MBR: a group ending at the file's end", &mbr, 40,
       {{28, MbrGroup(kSourceSignature, win), MbrGroup(kTargetSignature, 2000000ull * 512)}}},
      {"MBR: another disk's signature", &mbr, 64, {{8, MbrGroup(0x55667788, sys), MbrGroup(0x55667788, sys)}}},
      {"MBR: an offset of no partition", &mbr, 64,
       {{8, MbrGroup(kSourceSignature, 4096 * 512), MbrGroup(kSourceSignature, 4096 * 512)}}},
      {"MBR: off the 4-byte grid", &mbr, 64, {{6, MbrGroup(kSourceSignature, sys), MbrGroup(kSourceSignature, sys)}}},
      {"MBR: a GPT record is not looked at", &mbr, 64, {{4, DmioGroup(gpt.sourceIds[0]), DmioGroup(gpt.sourceIds[0])}}},
      {"GPT: DMIO:ID records", &gpt, 96,
       {{0, DmioGroup(gpt.sourceIds[1]), DmioGroup(gpt.targetIds[1])},
        {24, DmioGroup(gpt.sourceIds[0]), DmioGroup(gpt.targetIds[0])},
        {72, DmioGroup(gpt.sourceIds[2]), DmioGroup(gpt.targetIds[2])}}},
      {"GPT: a partition outside this clone", &gpt, 64, {{16, DmioGroup(foreign), DmioGroup(foreign)}}},
      {"GPT: off the 4-byte grid", &gpt, 64, {{10, DmioGroup(gpt.sourceIds[1]), DmioGroup(gpt.sourceIds[1])}}},
      {"GPT: an MBR record is not looked at", &gpt, 64,
       {{8, MbrGroup(kSourceSignature, 2048 * 512), MbrGroup(kSourceSignature, 2048 * 512)}}},
      {"no table: nothing is rewritten", &none, 64,
       {{0, MbrGroup(kSourceSignature, sys), MbrGroup(kSourceSignature, sys)}}},
      {"a file shorter than a group", &mbr, 11, {}},
  };
  for (const Case& c : cases) {
    // Both buffers start with the same filler, so a stray write outside the groups also shows up
    // in the final comparison.
    Bytes data(c.size, 0xEE), want(c.size, 0xEE);
    for (const GroupCase& g : c.groups) {
      std::memcpy(&data[g.at], g.in.data(), g.in.size());
      std::memcpy(&want[g.at], g.want.data(), g.want.size());
    }
    const bool changes = data != want;
    EXPECT_EQ(SystemHiveModifier(c.set->Copier(), data), changes) << c.what;
    EXPECT_EQ(data, want) << c.what;
  }
}
