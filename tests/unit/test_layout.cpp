// Partition tables: reading MBR chains and GPTs, mapping partitions onto a
// target (scaling, placement, tables, identifiers) and writing the tables
// back, judged where possible by sfdisk and sgdisk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Crc32fun.h"
#include "engine/Endianfun.h"
#include "engine/Clonediskutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Layoututil.h"
#include "engine/Tablewriterutil.h"
#include "engine/Targetmaputil.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Testsupport.h"

namespace d2 {
namespace {

using d2test::MemoryDisk;

// 131072 sectors of 512 bytes are 64 MiB, the size that "truncate -s 64M" gives, so an image made
// by a tool fits a memory disk of this size exactly.
constexpr uint64_t kDisk64M = 131072;  // sectors of 512 bytes

// An entry reduced to what the tests compare. The status byte and the CHS bytes are left out, so a
// boot flag has to be checked on the raw bytes. Starts are absolute sectors when they come from a
// LayoutRecord.
struct Part {
  uint8_t type;
  uint64_t start;
  uint64_t count;
  bool operator==(const Part& o) const { return type == o.type && start == o.start && count == o.count; }
};

// The googletest printer finds this operator when a comparison fails. The cast to int matters
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{type " << int(p.type) << ", start " << p.start << ", count " << p.count << "}";
}

// Writes the status at byte 0, the type at 4, the start at 8 and the count at 12. The CHS bytes at
// 1 to 3 and 5 to 7 keep what they held.
void PutEntry(uint8_t* entry, uint8_t status, uint8_t type, uint32_t start, uint32_t count) {
  entry[0] = status;
  entry[4] = type;
  PutLe32(entry + 8, start);
  PutLe32(entry + 12, count);
}

// Entries stand at 446 plus 16 per slot. Each call also writes the 55 AA signature, so a case that
// wants a damaged signature has to break it after its last call to this function.
void PutMbrEntry(uint8_t* sector, int slot, uint8_t status, uint8_t type, uint32_t start, uint32_t count) {
  PutEntry(sector + 446 + 16 * slot, status, type, start, count);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// An entry counts as used when its sector count is not zero; type and status are not asked. The
// result keeps table order, and bytes at the end that make no whole entry are ignored.
std::vector<Part> UsedEntries(const LayoutRecord& record) {
  std::vector<Part> parts;
  for (size_t at = 0; at + 16 <= record.table.size(); at += 16) {
    const uint8_t* e = record.table.data() + at;
    if (GetLe32(e + 12) != 0) parts.push_back({e[4], GetLe32(e + 8), GetLe32(e + 12)});
  }
  return parts;
}

// GUID text (as sgdisk prints it) and back, Windows byte layout.
std::vector<uint8_t> ParseGuid(const std::string& text) {
  // Without the dashes 32 hex digits are left, two for each byte.
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  // The first three fields are stored little-endian and the last eight bytes in text order:
  // C12A7328-F81F-11D2 becomes 28 73 2A C1 1F F8 D2 11.
  return {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

// The reverse of ParseGuid: reading the first three fields little-endian undoes the byte swap. The
// 36 characters and their terminator fit into 40, and upper case is needed because the result is
// searched for in sgdisk's output.
std::string FormatGuid(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", GetLe32(g), GetLe16(g + 4),
                GetLe16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// sgdisk shows these three types as EF00, 0C01 and 0700, the codes that SgdiskFindsNoProblems
// looks for.
const char* kEfiType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* kMsrType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
const char* kBasicType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// The last sector is inclusive, unlike the count in Part: 2048 to 4095 is 2048 sectors.
struct GptPart {
  uint64_t first;
  uint64_t last;
  const char* type;
  std::u16string name;
};

// The header CRC is computed with its own field set to zero, over the length that the header gives
// at byte 12. It has to be the last change to a header; a case that wants a bad CRC changes the
// header and leaves this out.
void SealGptHeader(uint8_t* header) {
  PutLe32(header + 16, 0);
  // Never past the 512-byte buffer, whatever size field a case wrote.
  PutLe32(header + 16, Crc32(header, std::min<uint32_t>(GetLe32(header + 12), 512)));
}

// A GPT table buffer as a disk of `t` sectors would hold it.
LayoutRecord MakeGptRecord(uint64_t t, const std::vector<GptPart>& parts) {
  // The buffer holds the primary header at 0, the backup header at 512 and one entry array from
  // 1024: 128 entries of 128 bytes, which is 16384 bytes or 32 sectors.
  LayoutRecord record;
  record.style = PartitionStyle::Gpt;
  // Not the number of partitions: the loader tests expect 4 for a GPT too, and the number of slots
  // in the array stands in the header at byte 80.
  record.entryCount = 4;
  record.table.assign(1024 + 16384, 0);
  uint8_t* h = record.table.data();
  std::memcpy(h, "EFI PART", 8);
  PutLe32(h + 8, 0x00010000);
  PutLe32(h + 12, 92);
  PutLe64(h + 24, 1);
  PutLe64(h + 32, t - 1);
  // The array fills sectors 2 to 33, so 34 is the first usable sector. The backup array starts at
  // t - 33, so t - 34 is the last one.
  PutLe64(h + 40, 34);
  PutLe64(h + 48, t - 34);
  for (int i = 0; i < 16; ++i) h[56 + i] = uint8_t(0x40 + i);
  PutLe64(h + 72, 2);
  PutLe32(h + 80, 128);
  PutLe32(h + 84, 128);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t* e = h + 1024 + 128 * i;
    const std::vector<uint8_t> type = ParseGuid(parts[i].type);
    std::memcpy(e, type.data(), 16);
    // Each partition gets its own run of bytes as unique GUID, 90 to 9F for the first and A0 to AF
    // for the second, so a mixed-up entry shows.
    for (int b = 0; b < 16; ++b) e[16 + b] = uint8_t(0x90 + 16 * i + b);
    PutLe64(e + 32, parts[i].first);
    PutLe64(e + 40, parts[i].last);
    for (size_t c = 0; c < parts[i].name.size(); ++c) PutLe16(e + 56 + 2 * c, parts[i].name[c]);
  }
  // The CRC of the array lies inside the header, so it must be in place before the header is
  // sealed.
  PutLe32(h + 88, Crc32(h + 1024, 16384));
  SealGptHeader(h);
  // The backup starts as a copy of the sealed primary. Then its own position, the position of the
  // other header and the position of its entry array are changed, which makes a second sealing
  // necessary.
  std::memcpy(h + 512, h, 92);
  PutLe64(h + 512 + 24, t - 1);
  PutLe64(h + 512 + 32, 1);
  PutLe64(h + 512 + 72, t - 33);
  SealGptHeader(h + 512);
  return record;
}

// The target start is preset to the source start, which lets a test see whether a mapping moved
// the partition. The minimum is given in sectors and stored in bytes; a minimum of 0 marks a
// partition whose size is fixed. entryIndex is the slot in the source table, not the position in
// the vector.
MapPartition MakePartition(uint32_t entryIndex, FsKind kind, uint64_t start, uint64_t size, uint64_t minSectors) {
  MapPartition p;
  p.entryIndex = entryIndex;
  p.fsKind = kind;
  p.sourceStart = start;
  p.targetStart = start;
  p.targetSize = size;
  p.minBytes = minSectors * 512;
  return p;
}

// An MBR source record: group 0 holds three primaries and an extended
// container, every further group one logical partition and a link.
LayoutRecord MbrSourceRecord(const std::vector<Part>& partitions, uint64_t diskSectors) {
  LayoutRecord record;
  record.style = PartitionStyle::Mbr;
  // Each partition after the third needs a group of four entries: five partitions have two logical
  // ones and so 4 + 8 = 12 entries.
  const size_t logicals = partitions.size() > 3 ? partitions.size() - 3 : 0;
  record.entryCount = uint32_t(4 + 4 * logicals);
  record.table.assign(record.entryCount * 16, 0);
  for (size_t i = 0; i < partitions.size(); ++i) {
    const Part& p = partitions[i];
    // The first three take slots 0 to 2. The fourth goes to slot 4, the fifth to slot 8, each the
    // first slot of its own group.
    const size_t slot = i < 3 ? i : 4 + 4 * (i - 3);
    PutEntry(record.table.data() + 16 * slot, 0, p.type, uint32_t(p.start), uint32_t(p.count));
    if (i >= 3) {
      // The fourth partition is reached through the container in slot 3. A later one is reached
      // through the second slot of the group before it: slot 8 has its link in slot 5.
      uint8_t* link = record.table.data() + 16 * (i == 3 ? 3 : slot - 3);
      // The extended boot record is taken to stand 63 sectors before its partition, so a logical
      // partition in a test must start at 63 or later. The link runs from there to the end of the
      // disk.
      PutEntry(link, 0, i == 3 ? 0x0F : 0x05, uint32_t(p.start - 63), uint32_t(diskSectors - (p.start - 63)));
    }
  }
  return record;
}

#ifndef _WIN32
// The tool's error output is joined to its normal output, so a failed check can print both. The
// status is the raw value of pclose, which callers compare with 0, or -1 when the pipe could not
// be opened.
std::string RunTool(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// The partitions of `sfdisk -d` in the order it lists them.
std::vector<Part> SfdiskParts(const std::string& dump) {
  std::vector<Part> parts;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines without this text are the header of the dump.
    if (line.find(" : start=") == std::string::npos) continue;
    // stoull skips the padding after the equals sign and stops at the comma, so no cutting is
    // needed. A field that is not there reads as 0. The type is read in base 16, start and size in
    // base 10.
    auto field = [&](const char* name, int base) {
      const size_t at = line.find(name);
      return at == std::string::npos ? 0ull : std::stoull(line.substr(at + std::strlen(name)), nullptr, base);
    };
    parts.push_back({uint8_t(field("type=", 16)), field("start=", 10), field("size=", 10)});
  }
  return parts;
}
#endif

// ---------------------------------------------------------------------------
// Validity rules

TEST(LayoutRules, MbrEntry) {
  struct Case {
    uint8_t status, type;
    uint32_t start, count;
    bool valid;
  };
  // An entry is valid when it is wholly empty or has a type, a start and a count, with a status of
  // 0 or 0x80. One of the three without the others fails, and so does an empty entry with a status
  // byte set.
  const Case cases[] = {
      {0x80, 0x07, 2048, 100, true},  {0x00, 0x0C, 63, 1, true},    {0x00, 0x00, 0, 0, true},
      {0x80, 0x00, 0, 0, false},      {0x01, 0x07, 2048, 100, false}, {0x00, 0x07, 0, 100, false},
      {0x00, 0x07, 2048, 0, false},   {0x00, 0x00, 2048, 100, false}, {0x7F, 0x00, 0, 0, false},
  };
  for (const Case& c : cases) {
    uint8_t entry[16] = {};
    PutEntry(entry, c.status, c.type, c.start, c.count);
    EXPECT_EQ(IsValidMbrEntry(entry), c.valid) << int(c.status) << " " << int(c.type) << " " << c.start;
  }
}

TEST(LayoutRules, MbrSectorAndProtective) {
  uint8_t sector[512] = {};
  PutMbrEntry(sector, 0, 0, 0xEE, 1, 0xFFFFFFFF);
  EXPECT_TRUE(IsValidMbrSector(sector, 512));
  EXPECT_TRUE(IsProtectiveMbr(sector, 512));
  EXPECT_FALSE(IsValidMbrSector(sector, 511));

  uint8_t hybrid[512];
  std::memcpy(hybrid, sector, 512);
  // A second used entry next to the 0xEE one leaves the sector a valid MBR but no longer a
  // protective one.
  PutMbrEntry(hybrid, 2, 0, 0x0C, 2048, 100);
  EXPECT_TRUE(IsValidMbrSector(hybrid, 512));
  EXPECT_FALSE(IsProtectiveMbr(hybrid, 512));

  uint8_t late[512];
  std::memcpy(late, sector, 512);
  // The protective entry has to start at sector 1; starting at 2 is enough to refuse it.
  PutLe32(late + 446 + 8, 2);
  EXPECT_FALSE(IsProtectiveMbr(late, 512));

  sector[511] = 0;
  EXPECT_FALSE(IsValidMbrSector(sector, 512));
  // The signature is put back first, so that the next check can fail through the boot flag alone.
  sector[511] = 0xAA;
  sector[446 + 16] = 0x80;  // an empty entry with a boot flag
  EXPECT_FALSE(IsValidMbrSector(sector, 512));
}

TEST(LayoutRules, GptHeader) {
  const LayoutRecord good = MakeGptRecord(kDisk64M, {{2048, 4095, kBasicType, u"a"}});
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> change;
    bool reseal;
    bool valid;
  };
  // A changed field is resealed so that the CRC is right and the field's own check has to refuse
  // it. The two CRC cases are left unsealed. Header sizes from 92 to 512 pass for a sector of 512
  // bytes; 91 and 513 are the first values outside.
  const Case cases[] = {
      {"intact", [](uint8_t*) {}, false, true},
      {"header size 512", [](uint8_t* h) { PutLe32(h + 12, 512); }, true, true},
      {"signature", [](uint8_t* h) { h[0] = 'e'; }, true, false},
      {"reserved field", [](uint8_t* h) { h[20] = 1; }, true, false},
      {"header size 91", [](uint8_t* h) { PutLe32(h + 12, 91); }, true, false},
      {"header size 513", [](uint8_t* h) { PutLe32(h + 12, 513); }, true, false},
      {"crc", [](uint8_t* h) { h[16] ^= 1; }, false, false},
      {"field changed after the crc", [](uint8_t* h) { h[40] ^= 1; }, false, false},
  };
  for (const Case& c : cases) {
    uint8_t header[512];
    // Each case changes a fresh copy, so the changes don't add up.
    std::memcpy(header, good.table.data(), 512);
    c.change(header);
    if (c.reseal) SealGptHeader(header);
    EXPECT_EQ(IsValidGptHeader(header, 512), c.valid) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Reading the MBR chain

// Sector 0: two primaries and an extended container at 20480; three
// extended boot records at 20480, 28672 and 36864.
void BuildChain(MemoryDisk& disk) {
  // A logical start counts from its own record, but a link counts from the container at 20480. The
  // link 16384 in record 28672 therefore leads to 36864, not to 45056, and the start 63 in the
  // same record means sector 28735. DamagedChainsWriteBack and the replay test build on these
  // numbers.
  PutLe32(disk.Sector(0) + 440, 0xA1B2C3D4);
  PutMbrEntry(disk.Sector(0), 0, 0x80, 0x07, 2048, 8192);
  PutMbrEntry(disk.Sector(0), 1, 0x00, 0x0C, 10240, 4096);
  PutMbrEntry(disk.Sector(0), 2, 0x00, 0x0F, 20480, 60000);
  PutMbrEntry(disk.Sector(20480), 0, 0, 0x07, 2048, 4096);
  PutMbrEntry(disk.Sector(20480), 1, 0, 0x05, 8192, 10000);
  PutMbrEntry(disk.Sector(28672), 0, 0, 0x0B, 63, 1000);
  PutMbrEntry(disk.Sector(28672), 1, 0, 0x05, 16384, 4000);
  PutMbrEntry(disk.Sector(36864), 0, 0, 0x07, 2048, 2048);
}

TEST(LayoutLoadMbr, Chains) {
  // The loader turns relative starts into absolute ones, so these lists hold disk sectors: 20480 +
  // 2048 = 22528 for the first logical partition and 20480 + 8192 = 28672 for the first link.
  const std::vector<Part> sector0 = {{0x07, 2048, 8192}, {0x0C, 10240, 4096}, {0x0F, 20480, 60000}};
  const std::vector<Part> ebr1 = {{0x07, 22528, 4096}, {0x05, 28672, 10000}};
  const std::vector<Part> ebr2 = {{0x0B, 28735, 1000}, {0x05, 36864, 4000}};
  const std::vector<Part> ebr3 = {{0x07, 38912, 2048}};
  // A chain that ends early loses the link into the bad part, so the
  // record is a chain that a table writer can write back.
  const std::vector<Part> ebr1Unlinked = {{0x07, 22528, 4096}};
  auto join = [](std::initializer_list<std::vector<Part>> groups) {
    std::vector<Part> all;
    for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    return all;
  };
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> build;
    uint32_t entryCount;
    std::vector<Part> used;
    LayoutNote note;
  };
  // entryCount is four for each table that was taken in. A record that can't be used adds no group
  // and its link is cleared, which leaves 8 entries when the second record is bad. When the second
  // record is good but its link is not, its group stays, which gives 12.
  const Case cases[] = {
      {"primaries only",
       [](MemoryDisk& d) {
         PutLe32(d.Sector(0) + 440, 0xA1B2C3D4);
         PutMbrEntry(d.Sector(0), 0, 0x80, 0x07, 2048, 8192);
         PutMbrEntry(d.Sector(0), 3, 0x00, 0x83, 40000, 500);
       },
       4,
       {{0x07, 2048, 8192}, {0x83, 40000, 500}},
       LayoutNote::Clean},
      {"three logical partitions", BuildChain, 16, join({sector0, ebr1, ebr2, ebr3}), LayoutNote::Clean},
      {"bad boot signature ends the chain",
       [](MemoryDisk& d) {
         BuildChain(d);
         // This comes after BuildChain because PutMbrEntry would write the signature again.
         d.Sector(28672)[510] = 0;
       },
       8, join({sector0, ebr1Unlinked}), LayoutNote::ChainBroken},
      {"invalid entry ends the chain",
       [](MemoryDisk& d) {
         BuildChain(d);
         // The status byte of the third entry, which is otherwise empty. An empty entry with a
         // boot flag makes the whole record invalid.
         d.Sector(28672)[446 + 32] = 0x80;
       },
       8, join({sector0, ebr1Unlinked}), LayoutNote::ChainBroken},
      {"link to itself: its logical partition stays, the link goes",
       [](MemoryDisk& d) {
         BuildChain(d);
         // Byte 8 of the second entry is the link's start. Counted from the container, 8192 gives
         // 28672, the record that the link stands in.
         PutLe32(d.Sector(28672) + 446 + 16 + 8, 8192);
       },
       12, join({sector0, ebr1, {{0x0B, 28735, 1000}}}), LayoutNote::ChainLoops},
      {"link back to an earlier record: its logical partition stays, the link goes",
       [](MemoryDisk& d) {
         BuildChain(d);
         // The last record had no link, so removing this one leaves the same entries as the
         // undamaged chain; the note alone tells them apart.
         PutMbrEntry(d.Sector(36864), 1, 0, 0x05, 8192, 100);
       },
       16, join({sector0, ebr1, ebr2, ebr3}), LayoutNote::ChainLoops},
      {"link past the disk end",
       [](MemoryDisk& d) {
         BuildChain(d);
         PutLe32(d.Sector(20480) + 446 + 16 + 8, 500000);
       },
       8, join({sector0, ebr1Unlinked}), LayoutNote::ChainBroken},
      {"link past 32 bits drops that table",
       [](MemoryDisk& d) {
         BuildChain(d);
         // 20480 + 0xFFFFF000 is more than 32 bits can hold. If the sum wrapped, the link would
         // seem to lead to a low sector of the disk.
         PutLe32(d.Sector(28672) + 446 + 16 + 8, 0xFFFFF000u);
       },
       12, join({sector0, ebr1, {{0x0B, 28735, 1000}}}), LayoutNote::ChainBroken},
  };
  for (const Case& c : cases) {
    // The container claims 60000 sectors from 20480 and so runs past this disk of 41000, yet the
    // undamaged chain is still noted as clean. The logical partitions themselves end at 40960.
    MemoryDisk disk(41000);
    c.build(disk);
    LayoutNote note = LayoutNote::Clean;
    EXPECT_TRUE(LoadLayout(disk, &note)) << c.name;
    EXPECT_EQ(note, c.note) << c.name;
    EXPECT_EQ(disk.GetSignature(), 0xA1B2C3D4u) << c.name;
    EXPECT_EQ(disk.layout.style, PartitionStyle::Mbr) << c.name;
    EXPECT_EQ(disk.layout.entryCount, c.entryCount) << c.name;
    EXPECT_EQ(disk.layout.table.size(), c.entryCount * 16u) << c.name;
    EXPECT_EQ(UsedEntries(disk.layout), c.used) << c.name;
  }
}

// What was read from a damaged chain goes back onto a disk as a chain that
// sfdisk accepts and that reads back the same, without the damage.
#ifndef _WIN32
TEST(LayoutLoadMbr, DamagedChainsWriteBack) {
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> damage;
  };
  // The first two cases loop. The third leads to 20480 + 12000 = 32480, a sector of zeros without
  // a signature.
  const Case cases[] = {
      {"link to itself", [](MemoryDisk& d) { PutLe32(d.Sector(28672) + 446 + 16 + 8, 8192); }},
      {"link back to an earlier record", [](MemoryDisk& d) { PutMbrEntry(d.Sector(36864), 1, 0, 0x05, 8192, 100); }},
      {"link to a sector that is no record", [](MemoryDisk& d) { PutLe32(d.Sector(28672) + 446 + 16 + 8, 12000); }},
  };
  for (const Case& c : cases) {
    // At this size the container, which ends at 80480, lies inside the disk. On the smaller disk
    // of the Chains test it would not, and sfdisk judges the written image here.
    MemoryDisk source(kDisk64M);
    BuildChain(source);
    c.damage(source);
    LayoutNote note = LayoutNote::Clean;
    ASSERT_TRUE(LoadLayout(source, &note)) << c.name;
    EXPECT_NE(note, LayoutNote::Clean) << c.name;
    // The copy starts empty, so nothing of the damaged chain can be on it except what the writer
    // puts there.
    MemoryDisk copy(kDisk64M);
    copy.SetSignature(0x600DD15C);
    ASSERT_EQ(WriteMbrLayoutSectors(copy, source.layout.table.data(), source.layout.entryCount), kOk) << c.name;
    d2test::TempFolder folder;
    const std::string image = folder.str() + "/chain.img";
    ASSERT_TRUE(copy.SaveTo(image));
    int status = 0;
    const std::string verify = RunTool("sfdisk -V " + image, &status);
    EXPECT_EQ(status, 0) << c.name << "\n" << verify;
    // Preset to a value that the test doesn't expect, so Clean has to come from the load.
    LayoutNote again = LayoutNote::ChainLoops;
    ASSERT_TRUE(LoadLayout(copy, &again)) << c.name;
    EXPECT_EQ(again, LayoutNote::Clean) << c.name;
    EXPECT_EQ(UsedEntries(copy.layout), UsedEntries(source.layout)) << c.name;
  }
}
#endif

TEST(LayoutLoadMbr, LongChainIsBounded) {
  MemoryDisk disk(40000);
  PutMbrEntry(disk.Sector(0), 0, 0, 0x0F, 2048, 30000);
  // 200 records stand 100 sectors apart from 2048, each with one logical partition and a link to
  // the next. Links count from the container, so they grow by 100 with each record.
  for (uint32_t i = 0; i < 200; ++i) {
    uint8_t* record = disk.Sector(2048 + 100 * i);
    PutMbrEntry(record, 0, 0, 0x07, 10, 50);
    PutMbrEntry(record, 1, 0, 0x05, 100 * (i + 1), 100);
  }
  LayoutNote note = LayoutNote::Clean;
  ASSERT_TRUE(LoadLayout(disk, &note));
  EXPECT_EQ(note, LayoutNote::ChainTooLong);
  // The cut comes after a whole table, four entries each. Unlike in a broken chain the last link
  // is kept, as the check at the end shows.
  EXPECT_EQ(disk.layout.entryCount, 4 * kMaxMbrTables);
  const std::vector<Part> used = UsedEntries(disk.layout);
  ASSERT_GE(used.size(), 3u);
  // The first used entry is the container in sector 0; the next is the first logical partition at
  // 2048 + 10 = 2058.
  EXPECT_EQ(used[1], (Part{0x07, 2058, 50}));
  // Sector 0 and 127 records were read; the last one links to record 127.
  EXPECT_EQ(used.back(), (Part{0x05, 2048 + 100 * (kMaxMbrTables - 1), 100}));
}

// ---------------------------------------------------------------------------
// Reading a GPT

// Sector 1 of a GPT disk rewritten and resealed by `change`.
std::function<void(MemoryDisk&)> Reseal(uint64_t lba, std::function<void(uint8_t*)> change) {
  // lba and change are captured by value because the returned function is run after this call has
  // ended. Resealing keeps the CRC right, so the loader has to notice the changed field itself.
  return [lba, change](MemoryDisk& d) {
    change(d.Sector(lba));
    SealGptHeader(d.Sector(lba));
  };
}

TEST(LayoutLoadGpt, ValidAndDamaged) {
  const std::vector<GptPart> parts = {{2048, 34815, kEfiType, u"EFI system partition"},
                                      {34816, 43007, kMsrType, u"Microsoft reserved partition"},
                                      {43008, 65000, kBasicType, u"Basic data partition"}};
  constexpr uint64_t t = 65536;
  constexpr uint64_t last = t - 1;
  enum class From { Primary, Backup, Neither };
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> damage;
    From from;
  };
  // Joins two kinds of damage. Both are captured by value, so temporaries may be passed.
  const auto both = [](std::function<void(MemoryDisk&)> a, std::function<void(MemoryDisk&)> b) {
    return [a, b](MemoryDisk& d) {
      a(d);
      b(d);
    };
  };
  const auto breakBackup = [](MemoryDisk& d) { d.Sector(last)[16] ^= 0x01; };
  // A sound primary copy is taken whatever the backup looks like. A primary that fails its header,
  // geometry or array CRC gives way to the backup, which has to pass the same kind of checks for
  // its own place. When both fail, the protective MBR is what remains.
  const Case cases[] = {
      {"intact", [](MemoryDisk&) {}, From::Primary},
      {"backup header damaged, primary taken", breakBackup, From::Primary},
      {"primary header crc", [](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; }, From::Backup},
      {"primary header zeroed", [](MemoryDisk& d) { std::memset(d.Sector(1), 0, 512); }, From::Backup},
      {"primary entry array byte", [](MemoryDisk& d) { d.Sector(2)[200] ^= 0x01; }, From::Backup},
      {"alternate past the end", Reseal(1, [](uint8_t* h) {
         // With the alternate header at t + 1 the last usable sector is moved along to t - 32, the
         // same distance of 33 as in a sound header. The range then agrees with the alternate, and
         // its position past the disk end is the fault.
         PutLe64(h + 32, t + 1);
         PutLe64(h + 48, t - 32);
       }),
       From::Backup},
      {"first usable off by one", Reseal(1, [](uint8_t* h) { PutLe64(h + 40, 35); }), From::Backup},
      {"entries not at sector 2", Reseal(1, [](uint8_t* h) { PutLe64(h + 72, 3); }), From::Backup},
      {"primary entries of 64 bytes", Reseal(1, [](uint8_t* h) { PutLe32(h + 84, 64); }), From::Backup},
      {"both headers damaged", both([](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; }, breakBackup), From::Neither},
      {"primary damaged, backup entries damaged",
       both([](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; }, [](MemoryDisk& d) { d.Sector(t - 33)[40] ^= 0x01; }),
       From::Neither},
      {"primary damaged, backup not at the last sector",
       both([](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; },
            Reseal(last, [](uint8_t* h) { PutLe64(h + 24, last - 1); })),
       From::Neither},
      {"primary damaged, backup entries of 64 bytes",
       both([](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; }, Reseal(last, [](uint8_t* h) { PutLe32(h + 84, 64); })),
       From::Neither},
      {"primary damaged, backup entries in the wrong place",
       both([](MemoryDisk& d) { d.Sector(1)[16] ^= 0x01; }, Reseal(last, [](uint8_t* h) { PutLe64(h + 72, t - 40); })),
       From::Neither},
  };
  for (const Case& c : cases) {
    MemoryDisk disk(t);
    const LayoutRecord record = MakeGptRecord(t, parts);
    uint8_t diskGuid[16];
    std::memcpy(diskGuid, record.table.data() + 56, 16);
    std::vector<MapPartition> none;
    // With no partitions passed, the entries go onto the disk as the record has them. This is the
    // undamaged state that each case then changes.
    ASSERT_EQ(WriteGptSectors(disk, record, diskGuid, none), kOk);
    c.damage(disk);
    // Kept after the damage, because the record has to hold the backup header as it stood on the
    // disk at the time of the load.
    std::vector<uint8_t> backupSector(disk.Sector(last), disk.Sector(last) + 512);
    // Starts at a value that no case expects, so a load that doesn't set the note fails.
    LayoutNote note = LayoutNote::ChainLoops;
    ASSERT_TRUE(LoadLayout(disk, &note)) << c.name;
    // Each source has one note: the primary is clean, the backup says so, and neither means that
    // the GPT could not be read.
    const LayoutNote want = c.from == From::Primary  ? LayoutNote::Clean
                            : c.from == From::Backup ? LayoutNote::GptFromBackup
                                                     : LayoutNote::GptUnreadable;
    EXPECT_EQ(note, want) << c.name;
    if (c.from == From::Neither) {
      // The protective entry stays; the note says why nothing else is there.
      ASSERT_EQ(disk.layout.style, PartitionStyle::Mbr) << c.name;
      // LoadLayout still answers true, with the four entries of sector 0 and type 0xEE in the
      // first.
      EXPECT_EQ(disk.layout.entryCount, 4u) << c.name;
      EXPECT_EQ(disk.layout.table[4], 0xEE) << c.name;
      continue;
    }
    ASSERT_EQ(disk.layout.style, PartitionStyle::Gpt) << c.name;
    EXPECT_EQ(disk.layout.entryCount, 4u) << c.name;
    ASSERT_EQ(disk.layout.table.size(), 1024u + 16384u) << c.name;
    const uint8_t* h = disk.layout.table.data();
    if (c.from == From::Primary) {
      // A primary header is handed on byte for byte.
      EXPECT_EQ(0, std::memcmp(h, disk.Sector(1), 512)) << c.name;
    } else {
      // A primary header rebuilt from the backup, as the rest of the
      // engine expects one.
      EXPECT_TRUE(IsValidGptHeader(h, 512)) << c.name;
      EXPECT_EQ(CheckGptGeometry(h, 512, 512, t, GptCopy::Primary).fault, GptFault::None) << c.name;
      // The backup describes itself, so three fields have to be turned round to make a primary:
      // its own sector, the other header's sector and the place of the array. The usable range,
      // the array's size and its CRC are the same for both copies and must come over unchanged.
      EXPECT_EQ(GetLe64(h + 24), 1u) << c.name;
      EXPECT_EQ(GetLe64(h + 32), last) << c.name;
      EXPECT_EQ(GetLe64(h + 72), 2u) << c.name;
      EXPECT_EQ(0, std::memcmp(h + 40, disk.Sector(last) + 40, 16)) << c.name;  // usable range
      EXPECT_EQ(0, std::memcmp(h + 80, disk.Sector(last) + 80, 12)) << c.name;  // entry count, size, CRC
    }
    // The second half of the header area holds the last sector as it was read, also when that
    // header is damaged and the primary was used.
    EXPECT_EQ(0, std::memcmp(h + 512, backupSector.data(), 512)) << c.name;
    EXPECT_EQ(0, std::memcmp(h + 1024, record.table.data() + 1024, 16384)) << c.name;
    EXPECT_EQ(0, std::memcmp(h + 56, diskGuid, 16)) << c.name;
  }
}

// The header geometry, one field at a time, for both copies.
TEST(LayoutRules, GptGeometry) {
  constexpr uint64_t t = 65536;
  const LayoutRecord good = MakeGptRecord(t, {});
  struct Case {
    const char* name;
    GptCopy copy;
    std::function<void(uint8_t*)> change;
    GptFault fault;
  };
  // Each case breaks one rule and expects the fault that names it. An alternate past the end also
  // no longer agrees with the usable range, but is reported as AlternateOutside, so that check has
  // to come before the range check.
  const Case cases[] = {
      {"primary", GptCopy::Primary, [](uint8_t*) {}, GptFault::None},
      {"backup", GptCopy::Backup, [](uint8_t*) {}, GptFault::None},
      {"primary read as backup", GptCopy::Backup, [](uint8_t* h) { PutLe64(h + 24, 1); }, GptFault::WrongPlace},
      {"primary MyLBA 2", GptCopy::Primary, [](uint8_t* h) { PutLe64(h + 24, 2); }, GptFault::WrongPlace},
      {"primary alternate past the end", GptCopy::Primary, [](uint8_t* h) { PutLe64(h + 32, t + 1); },
       GptFault::AlternateOutside},
      {"backup alternate not 1", GptCopy::Backup, [](uint8_t* h) { PutLe64(h + 32, 2); }, GptFault::AlternateOutside},
      {"primary entries at 3", GptCopy::Primary, [](uint8_t* h) { PutLe64(h + 72, 3); }, GptFault::EntriesElsewhere},
      {"backup entries before the usable end", GptCopy::Backup, [](uint8_t* h) { PutLe64(h + 72, t - 34); },
       GptFault::EntriesElsewhere},
      {"entry size 64", GptCopy::Primary,
       [](uint8_t* h) {
         // 256 entries of 64 bytes are again 16384 bytes, so the array's size and place stay right
         // and the entry size is the fault.
         PutLe32(h + 80, 256);
         PutLe32(h + 84, 64);
       },
       GptFault::EntrySize},
      {"entry array over 512 KiB", GptCopy::Primary, [](uint8_t* h) { PutLe32(h + 80, 4097); },
       GptFault::EntryArraySize},
      {"entry array not whole sectors", GptCopy::Primary, [](uint8_t* h) { PutLe32(h + 80, 127); },
       GptFault::EntryArraySize},
      {"first usable 35", GptCopy::Primary, [](uint8_t* h) { PutLe64(h + 40, 35); }, GptFault::UsableRange},
      {"last usable off by one", GptCopy::Backup, [](uint8_t* h) { PutLe64(h + 48, t - 35); }, GptFault::UsableRange},
      {"alternate below the entry array", GptCopy::Primary, [](uint8_t* h) { PutLe64(h + 32, 20); },
       GptFault::UsableRange},
      {"not a header", GptCopy::Primary, [](uint8_t* h) { h[0] = 'X'; }, GptFault::NotAHeader},
  };
  for (const Case& c : cases) {
    uint8_t header[512];
    // The record holds both copies, the backup header 512 bytes in.
    std::memcpy(header, good.table.data() + (c.copy == GptCopy::Primary ? 0 : 512), 512);
    c.change(header);
    // Sealed for every case, so none of them fails through the CRC.
    SealGptHeader(header);
    const GptGeometry g = CheckGptGeometry(header, 512, 512, t, c.copy);
    EXPECT_EQ(g.fault, c.fault) << c.name;
    // With a fault the other results are not checked here, so nothing is promised about them.
    if (c.fault != GptFault::None) continue;
    EXPECT_EQ(g.entryLba, c.copy == GptCopy::Primary ? 2u : t - 33) << c.name;
    EXPECT_EQ(g.entrySectors, 32u) << c.name;
    EXPECT_EQ(g.entryBytes, 16384u) << c.name;
    EXPECT_EQ(g.alternateLba, c.copy == GptCopy::Primary ? t - 1 : 1u) << c.name;
  }
  // 4096-byte sectors: the same 16 KiB array is 4 sectors.
  uint8_t header[4096] = {};
  // With larger sectors the array takes sectors 2 to 5, so the first usable one is 6 instead of
  // 34. At the other end it takes t - 5 to t - 2, which makes t - 6 the last usable one. The
  // entries start at sector 2 as before.
  std::memcpy(header, good.table.data(), 512);
  PutLe64(header + 40, 6);
  PutLe64(header + 48, t - 6);
  SealGptHeader(header);
  const GptGeometry g = CheckGptGeometry(header, sizeof header, 4096, t, GptCopy::Primary);
  EXPECT_EQ(g.fault, GptFault::None);
  EXPECT_EQ(g.entrySectors, 4u);
}

// ---------------------------------------------------------------------------
// The replay of the table reads for a details file

std::vector<uint8_t> BootSector(const char* oemAt3, const char* textAt82, bool codeOverEntries);

// A memory disk that lists every read asked of it, in order.
class ReadListDisk : public MemoryDisk {
 public:
  using MemoryDisk::MemoryDisk;
  // The request is noted before it is carried out, so a read that fails is in the list too. The
  // replay test relies on this to compare failed reads as well.
  ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count) override {
    reads.push_back({lba, count});
    return MemoryDisk::ReadSectors(buffer, lba, count);
  }
  std::vector<std::pair<uint64_t, uint32_t>> reads;
};

// Keeps the reads reported to the clone interface, in order.
class ReportedReads : public clCustomCloneInterface {
 public:
  bool Init() override { return true; }
  // Only place and length are kept; the data of a read is not compared.
  void SectorsRead(const void*, uint64_t lba, uint32_t count) override { reads.push_back({lba, count}); }
  std::vector<std::pair<uint64_t, uint32_t>> reads;
};

// The replay has to ask for the same sectors in the same order as the load did. Two differences
// are allowed: the load's first read, which fetches the signature, is not repeated, and the replay
// may add the reads listed in replayOnly, at the end.
TEST(LayoutReplay, ReadsWhatTheLoadReads) {
  constexpr uint64_t t = 65536;
  const auto gpt = [](MemoryDisk& d) {
    const LayoutRecord record = MakeGptRecord(t, {{2048, 4095, kBasicType, u"a"}, {4096, 9000, kBasicType, u"b"}});
    uint8_t guid[16] = {1, 2, 3};
    ASSERT_EQ(WriteGptSectors(d, record, guid, {}), kOk);
  };
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> build;
    LayoutNote note;
    // Read by the replay only: the backup entry array, which the load reads
    // only when the primary copy fails.
    std::vector<std::pair<uint64_t, uint32_t>> replayOnly;
  };
  // The cases follow the ways a load can go: a chain, a volume without a table, a blank disk, a
  // chain that ends early, and a GPT taken from the first copy, from the second or from neither.
  const Case cases[] = {
      {"MBR chain", BuildChain, LayoutNote::Clean, {}},
      {"no table: FAT32 over the whole disk",
       [](MemoryDisk& d) {
         const std::vector<uint8_t> boot = BootSector("mkfs.fat", "FAT32   ", false);
         std::memcpy(d.Sector(0), boot.data(), 512);
       },
       LayoutNote::Clean, {}},
      {"no table and no file system", [](MemoryDisk&) {}, LayoutNote::Clean, {}},
      {"link to itself",
       [](MemoryDisk& d) {
         BuildChain(d);
         PutLe32(d.Sector(28672) + 446 + 16 + 8, 8192);
       },
       LayoutNote::ChainLoops, {}},
      {"link past 32 bits",
       [](MemoryDisk& d) {
         BuildChain(d);
         PutLe32(d.Sector(20480) + 446 + 16 + 8, 0xFFFFF000u);
       },
       LayoutNote::ChainBroken, {}},
      {"GPT", gpt, LayoutNote::Clean, {{t - 33, 32}}},
      {"GPT with entries of 64 bytes",
       [&gpt](MemoryDisk& d) {
         gpt(d);
         // Both headers are changed and resealed. They are well formed, but 64-byte entries are
         // refused, so neither copy can be used.
         for (uint64_t lba : {uint64_t(1), t - 1}) {
           PutLe32(d.Sector(lba) + 80, 256);
           PutLe32(d.Sector(lba) + 84, 64);
           SealGptHeader(d.Sector(lba));
         }
       },
       LayoutNote::GptUnreadable, {}},
      {"GPT whose primary header is damaged",
       [&gpt](MemoryDisk& d) {
         gpt(d);
         d.Sector(1)[16] ^= 1;
       },
       LayoutNote::GptFromBackup, {}},
  };
  for (const Case& c : cases) {
    ReadListDisk disk(t);
    c.build(disk);
    // Reads made while the disk was being built don't belong to the load.
    disk.reads.clear();
    LayoutNote note = LayoutNote::Clean;
    LoadLayout(disk, &note);
    EXPECT_EQ(note, c.note) << c.name;
    // The first read is the signature's.
    ASSERT_FALSE(disk.reads.empty()) << c.name;
    EXPECT_EQ(disk.reads.front(), std::make_pair(uint64_t(0), 1u)) << c.name;
    // What is left after the signature read is what the replay has to repeat.
    std::vector<std::pair<uint64_t, uint32_t>> expected(disk.reads.begin() + 1, disk.reads.end());
    expected.insert(expected.end(), c.replayOnly.begin(), c.replayOnly.end());

    disk.reads.clear();
    auto* reported = new ReportedReads();
    // The interface has to be set before the replay, which reports its reads through it. reported
    // is looked at below, so DestroyCloneInterface comes last in the case.
    SetCloneInterface(reported);
    {
      // The block ends the process object before the interface is taken down.
      clDiskCloneProcess process;
      process.source.reset(clCloneSourceDisk::Create(&disk));
      ASSERT_TRUE(process.source) << c.name;
      process.ReplayMetadataReads();
    }
    EXPECT_EQ(disk.reads, expected) << c.name;
    // Every read that worked reaches the details file.
    std::vector<std::pair<uint64_t, uint32_t>> worked;
    // A read that ends past the last sector fails; it was asked for but has no data to report. The
    // wanted list is therefore cut down to the reads that lie wholly on the disk.
    for (const auto& r : disk.reads)
      if (r.first + r.second <= t) worked.push_back(r);
    EXPECT_EQ(reported->reads, worked) << c.name;
    DestroyCloneInterface();
  }
}

// ---------------------------------------------------------------------------
// No partition table

std::vector<uint8_t> BootSector(const char* oemAt3, const char* textAt82, bool codeOverEntries) {
  // The result looks like a FAT boot sector: a jump, the name at 3, 512 bytes per sector, 8
  // sectors per cluster, 32 reserved sectors and 2 FATs. Both texts need at least 8 characters; a
  // null textAt82 leaves zeros. With codeOverEntries bytes 90 to 509 hold 0x31 to 0x55, so no
  // entry has a status of 0 or 0x80 and none is well formed.
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x58;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, oemAt3, 8);
  PutLe16(s.data() + 11, 512);
  s[13] = 8;
  PutLe16(s.data() + 14, 32);
  s[16] = 2;
  if (textAt82 != nullptr) std::memcpy(s.data() + 82, textAt82, 8);
  // Boot code that runs over the entry area, as Windows' FAT32 loader does.
  if (codeOverEntries)
    for (size_t i = 90; i < 510; ++i) s[i] = uint8_t(0x31 + i % 37);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(LayoutLoadNoTable, FileSystemAtSectorZero) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sector0;
    uint64_t totalSectors;
    PartitionStyle style;
    uint32_t entryCount;
    uint8_t kind;
    uint32_t count;
  };
  // A volume over the whole disk gives a record of one entry. A disk of 0x100001000 sectors gives
  // a count of 0x1000, as the field has 32 bits. The last case has the signature and four empty
  // entries but a name that is not recognised, so it is read as an MBR with nothing in it.
  const Case cases[] = {
      {"FAT32, code over the entries", BootSector("MSDOS5.0", "FAT32   ", true), 20000, PartitionStyle::None, 1,
       FsFat32, 20000},
      {"FAT32 as mkfs.fat leaves it", BootSector("mkfs.fat", "FAT32   ", false), 20000, PartitionStyle::None, 1,
       FsFat32, 20000},
      {"NTFS", BootSector("NTFS    ", nullptr, true), 20000, PartitionStyle::None, 1, FsNtfs, 20000},
      {"count keeps the low 32 bits", BootSector("MSDOS5.0", "FAT32   ", true), 0x100001000ull,
       PartitionStyle::None, 1, FsFat32, 0x1000},
      {"unknown boot sector with empty entries is an empty MBR", BootSector("SOMEOS  ", nullptr, false), 20000,
       PartitionStyle::Mbr, 4, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryDisk disk(20000);
    // This changes the reported size but not the stored bytes, so a case can claim more than 2^32
    // sectors without needing the memory.
    disk.totalSectors = c.totalSectors;
    std::memcpy(disk.Sector(0), c.sector0.data(), 512);
    EXPECT_TRUE(LoadLayout(disk)) << c.name;
    EXPECT_EQ(disk.layout.style, c.style) << c.name;
    EXPECT_EQ(disk.layout.entryCount, c.entryCount) << c.name;
    ASSERT_EQ(disk.layout.table.size(), c.entryCount * 16u) << c.name;
    if (c.style == PartitionStyle::None) {
      const uint8_t* e = disk.layout.table.data();
      EXPECT_EQ(e[0], 0) << c.name;
      // For a volume without a table the type byte holds the file system kind, not a partition
      // type from a table.
      EXPECT_EQ(e[4], c.kind) << c.name;
      EXPECT_EQ(GetLe32(e + 8), 0u) << c.name;
      EXPECT_EQ(GetLe32(e + 12), c.count) << c.name;
    } else {
      EXPECT_TRUE(UsedEntries(disk.layout).empty()) << c.name;
    }
  }
}

// A sector 0 whose entries are partly damaged keeps the good ones and says
// which were left out; a volume boot sector or entries that cannot be a
// disk's layout are not read as such a table.
TEST(LayoutLoadMbr, DamagedEntriesOfSectorZero) {
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> fill;
    bool found;
    std::vector<Part> kept;
    uint8_t damaged;
  };
  // Bit 0 of the damage mask stands for entry 1, so 0x0A means entries 2 and 4. Good entries are
  // trusted beside bad ones if they fit the disk and each other; otherwise there is no table, and
  // the mask is 0.
  const Case cases[] = {
      {"bad status byte in entry 2",
       [](uint8_t* s) {
         PutMbrEntry(s, 0, 0x80, 0x07, 2048, 4096);
         PutMbrEntry(s, 1, 0x13, 0x0C, 8192, 4096);
       },
       true, {{0x07, 2048, 4096}}, 0x02},
      {"entries 2 and 4: type without a start, size without a type",
       [](uint8_t* s) {
         PutMbrEntry(s, 0, 0x00, 0x0C, 2048, 4096);
         PutMbrEntry(s, 1, 0x00, 0x07, 0, 4096);
         PutMbrEntry(s, 2, 0x00, 0x83, 8192, 4096);
         PutMbrEntry(s, 3, 0x00, 0x00, 20000, 100);
       },
       true, {{0x0C, 2048, 4096}, {0x83, 8192, 4096}}, 0x0A},
      {"no well-formed used entry is no table",
       [](uint8_t* s) { PutMbrEntry(s, 0, 0x13, 0x07, 2048, 4096); }, false, {}, 0},
      {"good entries that overlap are no table",
       [](uint8_t* s) {
         // The first entry ends at 2048 + 4096 = 6144, past the start of the second at 4096. The
         // third is damaged, which brings the sector to this stricter test.
         PutMbrEntry(s, 0, 0x00, 0x07, 2048, 4096);
         PutMbrEntry(s, 1, 0x00, 0x07, 4096, 4096);
         PutMbrEntry(s, 2, 0x55, 0x07, 9000, 10);
       },
       false, {}, 0},
      {"a good entry past the disk is no table",
       [](uint8_t* s) {
         // 2048 + 40000 lies beyond the 20000 sectors of the disk.
         PutMbrEntry(s, 0, 0x00, 0x07, 2048, 40000);
         PutMbrEntry(s, 1, 0x13, 0x07, 9000, 10);
       },
       false, {}, 0},
  };
  for (const Case& c : cases) {
    MemoryDisk disk(20000);
    c.fill(disk.Sector(0));
    // Both results start at values that no case expects, so the load has to set them also when it
    // finds nothing.
    LayoutNote note = LayoutNote::ChainLoops;
    uint8_t damaged = 0xFF;
    EXPECT_EQ(LoadLayout(disk, &note, &damaged), c.found) << c.name;
    // Left-out entries don't show in the note; the caller learns of them through the mask.
    EXPECT_EQ(note, LayoutNote::Clean) << c.name;
    EXPECT_EQ(damaged, c.damaged) << c.name;
    EXPECT_EQ(UsedEntries(disk.layout), c.kept) << c.name;
  }
  // The text counts entries from one and uses the singular for one bit. An empty mask gives an
  // empty text.
  EXPECT_EQ(DamagedEntriesText(0x02), "Partition table entry 2 damaged, left out");
  EXPECT_EQ(DamagedEntriesText(0x0A), "Partition table entries 2, 4 damaged, left out");
  EXPECT_EQ(DamagedEntriesText(0), "");

  // A FAT boot sector whose code happens to hold a well-formed entry next
  // to garbage stays a volume.
  MemoryDisk fat(20000);
  const std::vector<uint8_t> boot = BootSector("MSDOS5.0", "FAT32   ", true);
  std::memcpy(fat.Sector(0), boot.data(), 512);
  // The first entry is well formed and inside the disk, which alone would be enough to keep a
  // table. The recognised file system has to be weighed before the entries are. The null note in
  // the call below shows that the note may be left out.
  PutEntry(fat.Sector(0) + 446, 0x00, 0x07, 2048, 4096);
  PutEntry(fat.Sector(0) + 462, 0x13, 0x07, 9000, 10);
  uint8_t damaged = 0xFF;
  EXPECT_TRUE(LoadLayout(fat, nullptr, &damaged));
  EXPECT_EQ(fat.layout.style, PartitionStyle::None);
  EXPECT_EQ(damaged, 0);
}

TEST(LayoutLoadNoTable, NothingRecognised) {
  MemoryDisk blank(100);
  blank.layout.entryCount = 7;  // a stale record must not survive
  blank.layout.table.assign(112, 1);
  // Sector 0 holds zeros and no signature, so nothing is found and the old record must be emptied.
  EXPECT_FALSE(LoadLayout(blank));
  EXPECT_EQ(blank.layout.entryCount, 0u);
  EXPECT_TRUE(blank.layout.table.empty());

  MemoryDisk unreadable(100);
  // A failed read ends the same way as an empty disk: false and an empty table.
  unreadable.canRead = false;
  EXPECT_FALSE(LoadLayout(unreadable));
  EXPECT_TRUE(unreadable.layout.table.empty());
}

// ---------------------------------------------------------------------------
// Mapping

TEST(LayoutMapMbr, FourPrimariesBecomeThreePrimariesAndALogical) {
  constexpr uint64_t t = 1000000;
  LayoutRecord source;
  source.style = PartitionStyle::Mbr;
  source.entryCount = 4;
  source.table.assign(64, 0);
  // The fourth primary can't stay one, because its slot in sector 0 is needed for the container.
  // The mapper writes each logical partition behind a record of its own, also when the source had
  // none.
  PutEntry(source.table.data(), 0x80, 0x0C, 2048, 100000);
  PutEntry(source.table.data() + 16, 0, 0x07, 102400, 100000);
  PutEntry(source.table.data() + 32, 0, 0x07, 202752, 100000);
  PutEntry(source.table.data() + 48, 0, 0x17, 303104, 100000);
  std::vector<MapPartition> parts = {
      MakePartition(0, FsFat32, 2048, 100000, 30000), MakePartition(1, FsNtfs, 102400, 100000, 30000),
      MakePartition(2, FsNtfs, 202752, 100000, 30000), MakePartition(3, FsNtfs, 303104, 100000, 30000)};
  MapResult result;
  ASSERT_TRUE(MapPartitions(source, false, t, parts, &result));
  EXPECT_FALSE(result.targetIsGpt);
  EXPECT_FALSE(result.copySourceLayout);
  ASSERT_EQ(result.layout.style, PartitionStyle::Mbr);
  ASSERT_EQ(result.layout.entryCount, 8u);
  ASSERT_EQ(result.layout.table.size(), 128u);
  const uint8_t* e = result.layout.table.data();
  // The record stands 2048 sectors before its partition. The container starts at that sector and
  // runs to the end of the target.
  const uint64_t ebr = parts[3].targetStart - 2048;
  const std::vector<Part> expected = {{0x0C, parts[0].targetStart, parts[0].targetSize},
                                      {0x07, parts[1].targetStart, parts[1].targetSize},
                                      {0x07, parts[2].targetStart, parts[2].targetSize},
                                      {0x0F, ebr, t - ebr},
                                      {0x17, parts[3].targetStart, parts[3].targetSize}};
  EXPECT_EQ(UsedEntries(result.layout), expected);
  EXPECT_EQ(e[0], 0x80);  // the status byte comes from the source entry
  // The logical partition is the last, so the rest of its group holds no further link.
  for (int slot = 5; slot < 8; ++slot) EXPECT_EQ(GetLe32(e + 16 * slot + 12), 0u) << slot;
}

TEST(LayoutMapMbr, TargetOf2To32SectorsOrMore) {
  // MBR fields have 32 bits, so this target can't be used in full with one. With Windows the
  // mapping stays MBR and treats the size as 0xFFFFFFFF sectors; without Windows it changes to a
  // GPT and uses the whole disk.
  constexpr uint64_t t = (uint64_t(1) << 32) + 5000000;
  const LayoutRecord source = MbrSourceRecord({{0x07, 2048, 1000000}, {0x07, 1002048, 3000000}}, 4002048);
  for (const bool windows : {true, false}) {
    std::vector<MapPartition> parts = {MakePartition(0, FsNtfs, 2048, 1000000, 100000),
                                       MakePartition(1, FsNtfs, 1002048, 3000000, 100000)};
    MapResult result;
    ASSERT_TRUE(MapPartitions(source, windows, t, parts, &result)) << windows;
    EXPECT_FALSE(result.copySourceLayout);
    const uint64_t end = parts[1].targetStart + parts[1].targetSize;
    if (windows) {
      EXPECT_FALSE(result.targetIsGpt);
      ASSERT_EQ(result.layout.style, PartitionStyle::Mbr);
      EXPECT_LE(end, 0xFFFFFFFFull);
      // Both partitions have minimums above zero and so are scaled; the lower bound shows that
      // they did grow into the target.
      EXPECT_GT(end, 0xFFFFFFFFull - 20000);  // grown to the capped size, less gaps and rounding
      continue;
    }
    EXPECT_TRUE(result.targetIsGpt);
    ASSERT_EQ(result.layout.style, PartitionStyle::Gpt);
    ASSERT_EQ(result.layout.table.size(), 17408u);
    EXPECT_EQ(parts[0].targetStart, 2048u);
    // end is the sector behind the last partition, and the mapper keeps it at or below t - 34, the
    // last usable sector.
    EXPECT_LE(end, t - 34);
    EXPECT_GT(end, t - 34 - 20000);
    const uint8_t* h = result.layout.table.data();
    const uint8_t* b = h + 512;
    EXPECT_EQ(0, std::memcmp(h, "EFI PART", 8));
    // The new headers have to agree with what MakeGptRecord builds and CheckGptGeometry accepts:
    // primary at 1 with its array at 2, backup at t - 1 with its array at t - 33, and the same
    // disk GUID in both.
    EXPECT_EQ(GetLe32(h + 8), 0x00010000u);
    EXPECT_EQ(GetLe32(h + 12), 92u);
    EXPECT_EQ(GetLe64(h + 24), 1u);
    EXPECT_EQ(GetLe64(h + 32), t - 1);
    EXPECT_EQ(GetLe64(h + 40), 34u);
    EXPECT_EQ(GetLe64(h + 48), t - 34);
    EXPECT_EQ(GetLe64(h + 72), 2u);
    EXPECT_EQ(GetLe32(h + 80), 128u);
    EXPECT_EQ(GetLe32(h + 84), 128u);
    EXPECT_EQ(GetLe64(b + 24), t - 1);
    EXPECT_EQ(GetLe64(b + 32), 1u);
    EXPECT_EQ(GetLe64(b + 72), t - 33);
    EXPECT_EQ(0, std::memcmp(h + 56, b + 56, 16));
    const std::vector<uint8_t> basic = ParseGuid(kBasicType);
    const std::u16string name = u"Basic data partition";
    std::set<std::string> guids;
    for (size_t i = 0; i < 2; ++i) {
      const uint8_t* e = h + 1024 + 128 * i;
      EXPECT_EQ(0, std::memcmp(e, basic.data(), 16)) << i;
      EXPECT_EQ(GetLe64(e + 32), parts[i].targetStart) << i;
      // GPT stores the last sector inclusively, hence the minus one.
      EXPECT_EQ(GetLe64(e + 40), parts[i].targetStart + parts[i].targetSize - 1) << i;
      EXPECT_EQ(GetLe64(e + 48), 0u) << i;
      std::u16string read;
      // The name field holds 36 UTF-16 units and ends early at a zero, so the loop needs both
      // conditions.
      for (size_t c = 0; c < 36 && GetLe16(e + 56 + 2 * c) != 0; ++c) read += char16_t(GetLe16(e + 56 + 2 * c));
      EXPECT_EQ(read, name) << i;
      guids.insert(FormatGuid(e + 16));
    }
    guids.insert(FormatGuid(h + 56));
    // The zero GUID is added on purpose: the set has four members only if the two partitions and
    // the disk have different GUIDs and none of them is zero.
    guids.insert("00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(guids.size(), 4u);  // three fresh, distinct, non-zero GUIDs
    // The 126 unused entries have to be zero, since a used entry is told by its bytes.
    for (size_t at = 1024 + 2 * 128; at < 17408; ++at) ASSERT_EQ(h[at], 0) << at;
  }
}

// Every placed start sits on a 1 MiB boundary; MBR keeps room for an
// extended boot record in front of each partition, GPT packs from 2048.
TEST(LayoutMapPlacement, AlignedOnBothPaths) {
  // Starts and sizes are off the mebibyte boundaries on purpose, and two sizes are below one
  // mebibyte, so alignment can't come from the input.
  const std::vector<Part> shape = {{0x0C, 63, 1001}, {0x07, 1100, 77777}, {0x07, 80000, 3},
                                   {0x07, 90000, 50001}, {0x83, 150000, 12345}, {0x07, 170000, 999}};
  // A minimum of 0 makes the third and fifth partition fixed in size, while the rest may be
  // scaled.
  const uint64_t mins[] = {500, 7000, 0, 20000, 0, 3};
  struct Case {
    const char* name;
    PartitionStyle source;
    uint64_t t;
    bool mbrTarget;
  };
  const Case cases[] = {
      {"MBR", PartitionStyle::Mbr, 400000, true},
      {"MBR, smaller target", PartitionStyle::Mbr, 160000, true},
      {"GPT", PartitionStyle::Gpt, 400000, false},
      {"GPT, smaller target", PartitionStyle::Gpt, 160000, false},
      {"MBR onto a new GPT", PartitionStyle::Mbr, (uint64_t(1) << 32) + 12345, false},
  };
  for (const Case& c : cases) {
    LayoutRecord source;
    if (c.source == PartitionStyle::Mbr) {
      source = MbrSourceRecord(shape, 200000);
    } else {
      std::vector<GptPart> gpt;
      // The GPT form stores the last sector, so the count is turned into start + count - 1.
      for (const Part& p : shape) gpt.push_back({p.start, p.start + p.count - 1, kBasicType, u"x"});
      source = MakeGptRecord(200000, gpt);
    }
    std::vector<MapPartition> parts;
    for (uint32_t i = 0; i < shape.size(); ++i) {
      // For an MBR the index follows the groups of MbrSourceRecord, 0 to 2 and then 4, 8, 12; in a
      // GPT it is simply the position.
      const uint32_t index = c.source == PartitionStyle::Mbr ? (i < 3 ? i : 4 + 4 * (i - 3)) : i;
      parts.push_back(MakePartition(index, FsNtfs, shape[i].start, shape[i].count, mins[i]));
    }
    MapResult result;
    ASSERT_TRUE(MapPartitions(source, false, c.t, parts, &result)) << c.name;
    EXPECT_EQ(result.targetIsGpt, !c.mbrTarget) << c.name;
    // The first mebibyte is kept free on both paths. For an MBR the room for a record comes on
    // top, so its first partition starts at 4096, while a GPT starts at 2048.
    uint64_t end = 2048;
    for (size_t i = 0; i < parts.size(); ++i) {
      const MapPartition& p = parts[i];
      EXPECT_EQ(p.targetStart % 2048, 0u) << c.name << " " << i;
      if (c.mbrTarget) {
        // At least 2048 sectors lie before each partition, and rounding up to the boundary adds
        // less than 2048 more. The upper bound catches gaps that are larger than needed.
        EXPECT_GE(p.targetStart, end + 2048) << c.name << " " << i;
        EXPECT_LT(p.targetStart, end + 4096) << c.name << " " << i;
      } else {
        if (i == 0) {
          EXPECT_EQ(p.targetStart, 2048u) << c.name;
        }
        EXPECT_GE(p.targetStart, end) << c.name << " " << i;
        EXPECT_LT(p.targetStart, end + 2048) << c.name << " " << i;
      }
      EXPECT_GE(p.targetSize * 512, p.minBytes) << c.name << " " << i;
      if (p.minBytes == 0) {
        EXPECT_EQ(p.targetSize, shape[i].count) << c.name << " " << i;
      }
      end = p.targetStart + p.targetSize;
    }
    // A GPT needs its last sectors for the backup copy, so its limit is lower than that of an MBR.
    EXPECT_LE(end, c.mbrTarget ? c.t : c.t - 34) << c.name;
  }
}

TEST(LayoutMapScale, MinimumsSlackAndUnknownKinds) {
  struct P {
    FsKind kind;
    uint64_t start, size, minBytes;
  };
  struct Case {
    const char* name;
    std::vector<P> parts;
    uint64_t avail;
    std::vector<uint64_t> sizes;
  };
  // The ratio is avail divided by the sizes of the partitions with a minimum; fixed ones are not
  // counted, as 800 next to 500 shows with 500 available. In the "spread" case 950 + 300 + 350 =
  // 1600 is more than the 1500 available: minimums win over the space, and whether the result fits
  // is left to PartitionsFit.
  const Case cases[] = {
      // ratio 0.5: the first is lifted to its minimum, the excess comes off
      // the second (same slack as the third, earlier wins).
      {"minimum and equal slack",
       {{FsNtfs, 2048, 1000, 900 * 512}, {FsNtfs, 4096, 1000, 100 * 512}, {FsNtfs, 8192, 1000, 100 * 512}},
       1500,
       {900, 100, 500}},
      {"larger slack goes first",
       {{FsNtfs, 2048, 1000, 900 * 512}, {FsNtfs, 4096, 1000, 200 * 512}, {FsNtfs, 8192, 1000, 100 * 512}},
       1500,
       {900, 500, 100}},
      {"excess spread over several",
       {{FsNtfs, 2048, 1000, 950 * 512}, {FsNtfs, 4096, 1000, 300 * 512}, {FsNtfs, 8192, 1000, 350 * 512}},
       1500,
       {950, 300, 350}},
      {"unknown kind keeps its size and is not cut",
       {{FsUnknown, 2048, 1000, 100 * 512}, {FsNtfs, 4096, 1000, 100 * 512}},
       1000,
       {1000, 100}},
      {"fixed partition is not scaled", {{FsFat32, 2048, 800, 0}, {FsNtfs, 4096, 1000, 100 * 512}}, 500, {800, 500}},
      {"growth", {{FsNtfs, 2048, 10240, 512}, {FsFat32, 14336, 30720, 512}}, 81920, {20480, 61440}},
      {"minimum rounds up to whole sectors", {{FsNtfs, 2048, 1000, 100 * 512 + 1}}, 10, {101}},
      {"partition at sector 0 stays", {{FsFat32, 0, 1000, 512}}, 100, {1000}},
  };
  for (const Case& c : cases) {
    std::vector<MapPartition> parts;
    for (const P& p : c.parts) {
      MapPartition m = MakePartition(0, p.kind, p.start, p.size, 0);
      m.minBytes = p.minBytes;
      parts.push_back(m);
    }
    // Just the sizes are worked out here. Starts are not checked, since ScalePartitions knows the
    // space available but not the target.
    ScalePartitions(parts, c.avail);
    std::vector<uint64_t> sizes;
    for (const MapPartition& p : parts) sizes.push_back(p.targetSize);
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

// Scaled sizes go down to whole mebibytes (2048 sectors) unless that
// would cut into the minimum; then up to the next one if the room freed
// elsewhere holds it, else they stay as scaled.
TEST(LayoutMapScale, SizesRoundedToMebibytes) {
  struct P {
    FsKind kind;
    uint64_t start, size, minSectors;
  };
  struct Case {
    const char* name;
    std::vector<P> parts;
    uint64_t avail;
    std::vector<uint64_t> sizes;
  };
  // In the third case the ratio 1.25 gives 10000 and 50000. The second goes down to 49152 and
  // frees 848; the first can't go down to 8192, below its 8500, and takes 240 of that to reach
  // 10240. After the slack cut 952 are free, but 9000 would need 1240, so it stays.
  const Case cases[] = {
      {"down to the multiple below", {{FsNtfs, 2048, 100000, 1000}}, 150000, {149504}},
      {"down onto the minimum", {{FsNtfs, 2048, 8000, 4096}}, 5000, {4096}},
      {"minimum above the multiple below, room from the others",
       {{FsNtfs, 2048, 8000, 8500}, {FsFat32, 20480, 40000, 100}},
       60000,
       {10240, 49152}},
      {"minimum above the multiple below, no room", {{FsNtfs, 2048, 8000, 8500}}, 10000, {10000}},
      {"after the slack cut", {{FsNtfs, 2048, 10000, 9000}, {FsNtfs, 20480, 10000, 100}}, 12000, {9000, 2048}},
      {"unknown and fixed partitions keep their sizes",
       {{FsUnknown, 2048, 10000, 100}, {FsNtfs, 20480, 7777, 0}, {FsNtfs, 40960, 40000, 100}},
       60000,
       {10000, 7777, 47104}},
      {"below one mebibyte with no room", {{FsNtfs, 2048, 1000, 100}}, 1500, {1500}},
  };
  for (const Case& c : cases) {
    std::vector<MapPartition> parts;
    for (const P& p : c.parts) parts.push_back(MakePartition(0, p.kind, p.start, p.size, p.minSectors));
    ScalePartitions(parts, c.avail);
    std::vector<uint64_t> sizes;
    for (const MapPartition& p : parts) sizes.push_back(p.targetSize);
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

// On the MBR path every scaled partition starts and ends on a mebibyte, so
// sgdisk finds nothing to warn about; minimums still hold.
TEST(LayoutMapPlacement, MbrPartitionsEndOnMebibytes) {
  // The second minimum, 700001, is just off a multiple of 2048. The partition can't end below 342
  // mebibytes, 700416 sectors, so the smaller targets test rounding upwards.
  const std::vector<Part> shape = {{0x0C, 63, 200001}, {0x07, 200064, 777777}, {0x07, 980000, 3333},
                                   {0x07, 990000, 500001}, {0x83, 1500000, 12345}};
  const FsKind kinds[] = {FsFat32, FsNtfs, FsNtfs, FsNtfs, FsUnknown};
  const uint64_t mins[] = {1000, 700001, 0, 20000, 12345};
  const LayoutRecord source = MbrSourceRecord(shape, 1600000);
  // The source disk has 1600000 sectors, so the first target lets the partitions grow and the
  // other two make them shrink.
  for (const uint64_t t : {uint64_t(3000000), uint64_t(1550000), uint64_t(1300000)}) {
    std::vector<MapPartition> parts;
    for (uint32_t i = 0; i < shape.size(); ++i) {
      const uint32_t index = i < 3 ? i : 4 + 4 * (i - 3);
      parts.push_back(MakePartition(index, kinds[i], shape[i].start, shape[i].count, mins[i]));
    }
    MapResult result;
    ASSERT_TRUE(MapPartitions(source, false, t, parts, &result)) << t;
    ASSERT_FALSE(result.targetIsGpt) << t;
    for (size_t i = 0; i < parts.size(); ++i) {
      const MapPartition& p = parts[i];
      EXPECT_EQ(p.targetStart % 2048, 0u) << t << " " << i;
      EXPECT_GE(p.targetSize * 512, p.minBytes) << t << " " << i;
      // Fixed partitions and those of unknown kind keep their odd sizes; their ends need not be on
      // a boundary, but the start of the next one is.
      if (p.minBytes == 0 || p.fsKind == FsUnknown) {
        EXPECT_EQ(p.targetSize, shape[i].count) << t << " " << i;
      } else {
        EXPECT_EQ(p.targetSize % 2048, 0u) << t << " " << i << " size " << p.targetSize;
      }
    }
    EXPECT_LE(parts.back().targetStart + parts.back().targetSize, t);
  }
}

TEST(LayoutMapFits, Check) {
  struct Case {
    const char* name;
    uint64_t start, size, minBytes;
    bool fits;
  };
  // A partition fits if it starts before the limit, ends at or before it and holds its minimum.
  // One of size 0 at the limit fails although it ends there, and one byte over the size in bytes
  // is enough to fail the last case.
  const Case cases[] = {
      {"inside", 2048, 1000, 1000 * 512, true},       {"ends at the limit", 9000, 1000, 0, true},
      {"ends past the limit", 9001, 1000, 0, false},  {"starts at the limit", 10000, 0, 0, false},
      {"below its minimum", 2048, 1000, 1000 * 512 + 1, false},
  };
  for (const Case& c : cases) {
    // The first partition passes in every case, so a check that stopped after it would be noticed.
    std::vector<MapPartition> parts = {MakePartition(0, FsNtfs, 2048, 100, 0), MakePartition(1, FsNtfs, 0, 0, 0)};
    parts[1].targetStart = c.start;
    parts[1].targetSize = c.size;
    parts[1].minBytes = c.minBytes;
    EXPECT_EQ(PartitionsFit(parts, 10000), c.fits) << c.name;
  }
}

TEST(LayoutMapFits, MappingFailsWhenMinimumsDoNotFit) {
  const LayoutRecord mbr = MbrSourceRecord({{0x07, 2048, 60000}, {0x07, 62048, 60000}}, 130000);
  const LayoutRecord gpt = MakeGptRecord(130000, {{2048, 62047, kBasicType, u"a"}, {62048, 122047, kBasicType, u"b"}});
  struct Case {
    const char* name;
    const LayoutRecord* source;
    uint64_t t;
    bool ok;
  };
  // The minimums decide. On the GPT path the second partition can start at 53248 at the earliest
  // and needs 50000, which ends at 103248, over the 101966 of the smaller target. On the MBR path
  // a record comes between: 4096 + 50000, room for it and rounding give 57344, and the end at
  // 107344 is over 106000.
  const Case cases[] = {
      {"MBR fits", &mbr, 112000, true},  {"MBR too small", &mbr, 106000, false},
      {"GPT fits", &gpt, 106000, true},  {"GPT too small", &gpt, 102000, false},
  };
  for (const Case& c : cases) {
    std::vector<MapPartition> parts = {MakePartition(0, FsNtfs, 2048, 60000, 50000),
                                       MakePartition(1, FsNtfs, 62048, 60000, 50000)};
    MapResult result;
    EXPECT_EQ(MapPartitions(*c.source, false, c.t, parts, &result), c.ok) << c.name;
  }
}

// A partition is never dropped to make a table fit: the mapping fails and
// says how many there were.
TEST(LayoutMapLimits, PartitionsAreNeverDropped) {
  // n partitions of 2048 sectors, 4096 apart; the fourth on are logical.
  const auto many = [](uint32_t n, std::vector<MapPartition>* parts) {
    // Builds the record and the matching partitions together, because each entryIndex has to point
    // at the slot that MbrSourceRecord uses for the partition.
    std::vector<Part> shape;
    for (uint32_t i = 0; i < n; ++i) {
      shape.push_back({0x07, 2048 + 4096ull * i, 2048});
      parts->push_back(MakePartition(i < 3 ? i : 4 + 4 * (i - 3), FsNtfs, shape.back().start, 2048, 100));
    }
    return MbrSourceRecord(shape, 2048 + 4096ull * n);
  };
  // The chain of LongChainIsBounded: more records than the reader takes.
  MemoryDisk longChain(40000);
  PutMbrEntry(longChain.Sector(0), 0, 0, 0x0F, 2048, 30000);
  for (uint32_t i = 0; i < 200; ++i) {
    PutMbrEntry(longChain.Sector(2048 + 100 * i), 0, 0, 0x07, 10, 50);
    PutMbrEntry(longChain.Sector(2048 + 100 * i), 1, 0, 0x05, 100 * (i + 1), 100);
  }
  // The load succeeds although the chain is cut. The mapper has to find that out from the record,
  // since the note of this load is not passed on to it.
  ASSERT_TRUE(LoadLayout(longChain));
  // Links are not partitions, so extended types are left out and the index of each real entry is
  // kept. The first parameter is unused; it is there so that all sources can be called alike.
  const auto loaded = [&longChain](uint32_t, std::vector<MapPartition>* parts) {
    const LayoutRecord& r = longChain.layout;
    for (uint32_t i = 0; i < r.entryCount; ++i) {
      const uint8_t* e = r.table.data() + 16 * i;
      if (GetLe32(e + 12) != 0 && !IsExtendedType(e[4]))
        parts->push_back(MakePartition(i, FsNtfs, GetLe32(e + 8), GetLe32(e + 12), 10));
    }
    return r;
  };
  // A lone 0xEE entry means that a GPT should be there but could not be read. Mapping it as an
  // ordinary partition would lose what the GPT described.
  const auto protectiveOnly = [](uint32_t, std::vector<MapPartition>* parts) {
    LayoutRecord r = MbrSourceRecord({{0xEE, 1, 999999}}, 1000000);
    parts->push_back(MakePartition(0, FsUnknown, 1, 999999, 0));
    return r;
  };
  constexpr uint64_t kBig = (uint64_t(1) << 32) + 100000;  // MBR source, no Windows: a new GPT
  struct Case {
    const char* name;
    std::function<LayoutRecord(uint32_t, std::vector<MapPartition>*)> source;
    uint32_t n;
    uint64_t t;
    MapFailure failure;
    uint64_t count, limit;
  };
  // Sector 0 holds three partitions beside the container, and the 127 further tables hold one
  // each, which makes 130. A new GPT has 128 slots. A cut source chain fails on both kinds of
  // target, because partitions are already absent from the record.
  const Case cases[] = {
      {"MBR target, 130 partitions", many, 130, 1000000, MapFailure::None, 0, 0},
      {"MBR target, 131 partitions", many, 131, 1000000, MapFailure::TooManyPartitions, 131, 130},
      {"new GPT, 128 partitions", many, 128, kBig, MapFailure::None, 0, 0},
      {"new GPT, 129 partitions", many, 129, kBig, MapFailure::TooManyPartitions, 129, 128},
      {"source chain cut by the reader", loaded, 0, 1000000, MapFailure::SourceChainCut, kMaxMbrTables,
       kMaxMbrTables},
      {"source chain cut by the reader, onto a new GPT", loaded, 0, kBig, MapFailure::SourceChainCut,
       kMaxMbrTables, kMaxMbrTables},
      {"protective MBR without its GPT", protectiveOnly, 0, 2000000, MapFailure::GptUnreadable, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<MapPartition> parts;
    const LayoutRecord source = c.source(c.n, &parts);
    MapResult result;
    const bool ok = MapPartitions(source, false, c.t, parts, &result);
    EXPECT_EQ(ok, c.failure == MapFailure::None) << c.name;
    EXPECT_EQ(result.failure, c.failure) << c.name;
    if (c.failure == MapFailure::None) {
      const bool gpt = c.t > 0xFFFFFFFFu;
      EXPECT_EQ(result.targetIsGpt, gpt) << c.name;
      // Every partition has its place in the table.
      if (gpt) {
        uint32_t placed = 0;
        // A used entry has a first sector other than zero, so adding up the comparisons counts the
        // entries.
        for (uint32_t i = 0; i < 128; ++i) placed += GetLe64(result.layout.table.data() + 1024 + 128 * i + 32) != 0;
        EXPECT_EQ(placed, c.n) << c.name;
      } else {
        // One table for sector 0 and one for each of the n - 3 logical partitions make n - 2, so
        // 130 partitions fill 128 tables.
        EXPECT_EQ(result.layout.entryCount / 4, c.n - 2) << c.name;
        EXPECT_LE(result.layout.entryCount / 4, kMaxMbrTables) << c.name;
        // Each logical partition has one entry that leads to it, so n partitions come with n - 3
        // links: 257 used entries for 130.
        EXPECT_EQ(UsedEntries(result.layout).size(), 2 * c.n - 3) << c.name;  // partitions and links
      }
      continue;
    }
    EXPECT_EQ(result.count, c.count) << c.name;
    // The limit is compared for this failure alone; for the others the count is what the caller
    // gets.
    if (c.failure == MapFailure::TooManyPartitions) {
      EXPECT_EQ(result.limit, c.limit) << c.name;
    }
    EXPECT_FALSE(MapFailureText(result).empty()) << c.name;
  }
  MapResult tooMany;
  tooMany.failure = MapFailure::TooManyPartitions;
  tooMany.count = 131;
  tooMany.limit = 130;
  EXPECT_EQ(MapFailureText(tooMany), "Too many partitions for the target table: 131, at most 130");
}

TEST(LayoutMapGpt, EfiKeepsItsSizeAndEntriesAreCompacted) {
  const LayoutRecord source = MakeGptRecord(300000, {{2048, 206847, kEfiType, u"EFI system partition"},
                                                     {206848, 239615, kMsrType, u"Microsoft reserved partition"},
                                                     {239616, 240000, kBasicType, u"excluded"},
                                                     {245760, 290000, kBasicType, u"Basic data partition"}});
  // The third entry's volume was excluded by the filter.
  std::vector<MapPartition> parts = {MakePartition(0, FsFat32, 2048, 204800, 0),
                                     MakePartition(1, FsNone, 206848, 32768, 0),
                                     MakePartition(3, FsNtfs, 245760, 44241, 20000)};
  constexpr uint64_t t = 280000;
  MapResult result;
  ASSERT_TRUE(MapPartitions(source, true, t, parts, &result));
  EXPECT_TRUE(result.targetIsGpt);
  EXPECT_FALSE(result.copySourceLayout);
  EXPECT_EQ(parts[0].targetStart, 2048u);
  EXPECT_EQ(parts[0].targetSize, 204800u);
  EXPECT_EQ(parts[1].targetStart, 206848u);
  EXPECT_EQ(parts[1].targetSize, 32768u);
  // The first two are fixed in size and end at 239616. The last one moves up to there, into the
  // room of the excluded partition.
  EXPECT_EQ(parts[2].targetStart, 239616u);
  EXPECT_LT(parts[2].targetSize, 44241u);  // the target is smaller, only this one can give
  EXPECT_LE(parts[2].targetStart + parts[2].targetSize, t - 34);

  ASSERT_EQ(result.layout.table.size(), source.table.size());
  // The mapping leaves both headers as the source had them, although the entries and the disk size
  // are different. Positions and CRCs become right when the table is written.
  EXPECT_EQ(0, std::memcmp(result.layout.table.data(), source.table.data(), 1024));
  const uint32_t fromIndex[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* e = result.layout.table.data() + 1024 + 128 * i;
    const uint8_t* s = source.table.data() + 1024 + 128 * fromIndex[i];
    // Each entry is taken over from its source slot apart from the two sector fields, so type,
    // GUID, attributes and name go with the partition to its new slot.
    EXPECT_EQ(0, std::memcmp(e, s, 32)) << i;            // type and unique GUID
    EXPECT_EQ(0, std::memcmp(e + 48, s + 48, 80)) << i;  // attributes and name
    EXPECT_EQ(GetLe64(e + 32), parts[i].targetStart) << i;
    EXPECT_EQ(GetLe64(e + 40), parts[i].targetStart + parts[i].targetSize - 1) << i;
  }
  // The source's fourth slot was in use, so the slots behind the moved entries have to be cleared,
  // or the last partition would be listed twice.
  for (size_t at = 1024 + 3 * 128; at < result.layout.table.size(); ++at) ASSERT_EQ(result.layout.table[at], 0) << at;
}

TEST(LayoutMapGpt, SameSizeTargetPacksAndGrows) {
  constexpr uint64_t t = 400000;
  const LayoutRecord source =
      MakeGptRecord(t, {{4096, 104095, kBasicType, u"a"}, {150000, 249999, kBasicType, u"b"}});
  std::vector<MapPartition> parts = {MakePartition(0, FsNtfs, 4096, 100000, 50000),
                                     MakePartition(1, FsNtfs, 150000, 100000, 50000)};
  MapResult result;
  ASSERT_TRUE(MapPartitions(source, false, t, parts, &result));
  // Even on a target of the same size the gaps are closed: the first partition moves from 4096 to
  // 2048, and the space won goes to both.
  EXPECT_EQ(parts[0].targetStart, 2048u);
  EXPECT_GT(parts[0].targetSize, 100000u);
  EXPECT_GT(parts[1].targetSize, 100000u);
  // The second starts at the end of the first, rounded up to a multiple of 2048.
  EXPECT_EQ(parts[1].targetStart, (2048 + parts[0].targetSize + 2047) / 2048 * 2048);
  EXPECT_LE(parts[1].targetStart + parts[1].targetSize, t - 34);
}

TEST(LayoutMapCopy, NothingResizableKeepsTheSourceLayout) {
  const LayoutRecord mbr = MbrSourceRecord({{0x07, 2048, 50000}, {0x27, 60000, 2000}}, 100000);
  const LayoutRecord gpt =
      MakeGptRecord(100000, {{2048, 52047, kBasicType, u"a"}, {60000, 61999, kBasicType, u"b"}});
  LayoutRecord none;
  none.style = PartitionStyle::None;
  none.entryCount = 1;
  none.table.assign(16, 0);
  // The entry is written with a count of 0, and the next line sets the real one.
  PutEntry(none.table.data(), 0, FsFat32, 0, 0);
  PutLe32(none.table.data() + 12, 90000);
  struct Case {
    const char* name;
    const LayoutRecord* source;
    std::vector<MapPartition> parts;
    uint64_t t;
    bool ok;
  };
  // When no partition can be resized the table is kept as it is, so the target must reach the end
  // of the last partition: 60000 + 2000 = 62000 for an MBR, and 34 sectors more for the GPT's
  // backup copy. A volume without a table is kept too, although it has a minimum, and needs its
  // full 90000.
  const Case cases[] = {
      {"MBR", &mbr, {MakePartition(0, FsNtfs, 2048, 50000, 0), MakePartition(1, FsNtfs, 60000, 2000, 0)}, 70000, true},
      {"MBR too small", &mbr, {MakePartition(0, FsNtfs, 2048, 50000, 0), MakePartition(1, FsNtfs, 60000, 2000, 0)},
       61999, false},
      {"GPT", &gpt, {MakePartition(0, FsNtfs, 2048, 50000, 0), MakePartition(1, FsNtfs, 60000, 2000, 0)}, 62034, true},
      {"GPT too small", &gpt, {MakePartition(0, FsNtfs, 2048, 50000, 0), MakePartition(1, FsNtfs, 60000, 2000, 0)},
       62033, false},
      {"no table", &none, {MakePartition(0, FsFat32, 0, 90000, 1000)}, 200000, true},
      {"no table, target too small", &none, {MakePartition(0, FsFat32, 0, 90000, 1000)}, 89999, false},
  };
  for (const Case& c : cases) {
    std::vector<MapPartition> parts = c.parts;
    MapResult result;
    ASSERT_EQ(MapPartitions(*c.source, true, c.t, parts, &result), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_TRUE(result.copySourceLayout) << c.name;
    EXPECT_EQ(result.targetIsGpt, c.source->style == PartitionStyle::Gpt) << c.name;
    EXPECT_EQ(result.layout.style, c.source->style) << c.name;
    EXPECT_EQ(result.layout.table, c.source->table) << c.name;
    // Starts and sizes have to stay as they were, so that the partitions agree with the copied
    // table.
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].targetStart, c.parts[i].targetStart) << c.name;
      EXPECT_EQ(parts[i].targetSize, c.parts[i].targetSize) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Identifier rules

TEST(LayoutIdentifiers, KeepOrRenew) {
  const LayoutRecord gpt = MakeGptRecord(100000, {{2048, 10000, kBasicType, u"a"}, {12288, 20000, kBasicType, u"b"}});
  const LayoutRecord mbr = MbrSourceRecord({{0x07, 2048, 7953}, {0x07, 12288, 7713}}, 100000);
  LayoutRecord none = mbr;
  none.style = PartitionStyle::None;
  // What an identifier on the target is made from: the GUID of the source, a new GUID, or a
  // number. The number is the signature for the disk and the byte offset for a partition.
  enum class Want { SourceGuid, Fresh, Offset };
  struct Case {
    const char* name;
    const LayoutRecord* source;
    bool windows, targetGpt;
    bool keepSignature;
    Want disk, partition;
  };
  // The old signature is kept when Windows is cloned from a GPT disk or from one without a table.
  // An MBR source gives a new signature with Windows too. A GPT target that doesn't keep the
  // source's GUIDs gets new ones.
  const Case cases[] = {
      {"GPT->GPT with Windows", &gpt, true, true, true, Want::SourceGuid, Want::SourceGuid},
      {"GPT->GPT without Windows", &gpt, false, true, false, Want::Fresh, Want::Fresh},
      {"MBR->MBR with Windows", &mbr, true, false, false, Want::Offset, Want::Offset},
      {"MBR->MBR without Windows", &mbr, false, false, false, Want::Offset, Want::Offset},
      {"no table with Windows", &none, true, false, true, Want::Offset, Want::Offset},
      {"MBR->GPT", &mbr, false, true, false, Want::Fresh, Want::Fresh},
  };
  constexpr uint32_t kOld = 0x11223344;
  constexpr uint32_t kNew = 0x55667788;
  for (const Case& c : cases) {
    int made = 0;
    // Each GUID made has a running number in its first byte and 0xF0 in the rest. The number tells
    // them apart, and the other bytes show that they came from this maker.
    const GuidMaker maker = [&made](uint8_t* out) {
      std::memset(out, 0xF0, 16);
      out[0] = uint8_t(++made);
    };
    std::vector<MapPartition> parts = {MakePartition(0, FsNtfs, 2048, 7953, 100),
                                       MakePartition(1, FsNtfs, 12288, 7713, 100)};
    // The target starts differ from the source starts, so an identifier made from the wrong offset
    // is noticed.
    parts[0].targetStart = 4096;
    parts[1].targetStart = 14336;
    const IdentifierChoice choice = ApplyIdentifierRules(*c.source, kOld, c.windows, c.targetGpt, kNew, parts, maker);
    const uint32_t signature = c.keepSignature ? kOld : kNew;
    EXPECT_EQ(choice.source.signature, kOld) << c.name;
    EXPECT_EQ(choice.target.signature, signature) << c.name;
    uint8_t expected[16] = {};
    if (c.source->style == PartitionStyle::Gpt) {
      EXPECT_EQ(0, std::memcmp(choice.source.guid, c.source->table.data() + 56, 16)) << c.name;
    } else {
      // Without a GPT the disk identifier is the signature in the first four bytes, little-endian,
      // with twelve zeros behind it.
      PutLe32(expected, kOld);
      EXPECT_EQ(0, std::memcmp(choice.source.guid, expected, 16)) << c.name;
    }
    switch (c.disk) {
      case Want::SourceGuid: EXPECT_EQ(0, std::memcmp(choice.target.guid, choice.source.guid, 16)) << c.name; break;
      case Want::Fresh: EXPECT_EQ(choice.target.guid[1], 0xF0) << c.name; break;
      case Want::Offset:
        std::memset(expected, 0, 16);
        PutLe32(expected, signature);
        EXPECT_EQ(0, std::memcmp(choice.target.guid, expected, 16)) << c.name;
        break;
    }
    std::set<uint8_t> fresh;
    if (c.disk == Want::Fresh) fresh.insert(choice.target.guid[0]);
    for (size_t i = 0; i < parts.size(); ++i) {
      const MapPartition& p = parts[i];
      if (c.source->style == PartitionStyle::Gpt) {
        EXPECT_EQ(0, std::memcmp(p.sourceGuid, c.source->table.data() + 1024 + 128 * i + 16, 16)) << c.name;
      } else {
        // expected is used again for each partition; OffsetIdentifier works on the byte offset, so
        // the sector is multiplied by 512.
        OffsetIdentifier(p.sourceStart * 512, expected);
        EXPECT_EQ(0, std::memcmp(p.sourceGuid, expected, 16)) << c.name;
      }
      switch (c.partition) {
        case Want::SourceGuid: EXPECT_EQ(0, std::memcmp(p.targetGuid, p.sourceGuid, 16)) << c.name; break;
        case Want::Fresh:
          EXPECT_EQ(p.targetGuid[15], 0xF0) << c.name;
          fresh.insert(p.targetGuid[0]);
          break;
        case Want::Offset:
          OffsetIdentifier(p.targetStart * 512, expected);
          EXPECT_EQ(0, std::memcmp(p.targetGuid, expected, 16)) << c.name;
          break;
      }
    }
    // With fresh GUIDs three are made, one for the disk and two for the partitions. In the other
    // cases the set is empty, so the maker must not have been called at all.
    EXPECT_EQ(fresh.size(), size_t(made)) << c.name;  // every fresh GUID used once
  }
}

// ---------------------------------------------------------------------------
// Writing tables

struct MappedMbr {
  bool ok = false;
  LayoutRecord source;
  std::vector<MapPartition> parts;
  MapResult result;
};

// Five partitions (three primaries, two logicals) mapped onto a 64 MiB disk.
MappedMbr MapFiveOnto64M() {
  MappedMbr m;
  // A source of 100000 sectors goes onto 131072, so the partitions with a minimum can grow. The
  // result has three tables: sector 0 and one record for each of the two logical partitions.
  m.source = MbrSourceRecord(
      {{0x0C, 2048, 10000}, {0x07, 14000, 10000}, {0x83, 26000, 7000}, {0x07, 40000, 10000}, {0x0B, 60000, 9000}},
      100000);
  // Marks the first entry as bootable; the status byte has to reach the target's sector 0.
  m.source.table[0] = 0x80;
  // Indexes 4 and 8 are the first slots of the second and third group, where MbrSourceRecord puts
  // the logical partitions. The unknown one has its own size as minimum and keeps it.
  m.parts = {MakePartition(0, FsFat32, 2048, 10000, 3000), MakePartition(1, FsNtfs, 14000, 10000, 3000),
             MakePartition(2, FsUnknown, 26000, 7000, 7000), MakePartition(4, FsNtfs, 40000, 10000, 3000),
             MakePartition(8, FsFat32, 60000, 9000, 3000)};
  m.ok = MapPartitions(m.source, false, kDisk64M, m.parts, &m.result);
  return m;
}

TEST(LayoutWriteMbr, ExtendedBootRecordBytes) {
  MappedMbr m = MapFiveOnto64M();
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m.result.layout.entryCount, 12u);
  MemoryDisk disk(kDisk64M);
  // Gives the boot code area known bytes, which the table writer has to leave alone. The signature
  // is set afterwards, behind these 440 bytes.
  for (int i = 0; i < 440; ++i) disk.Sector(0)[i] = uint8_t(i * 7 + 1);
  std::vector<uint8_t> bootCode(disk.Sector(0), disk.Sector(0) + 440);
  disk.SetSignature(0x0BADF00D);
  ASSERT_EQ(WriteMbrLayoutSectors(disk, m.result.layout.table.data(), m.result.layout.entryCount), kOk);

  const uint8_t* s0 = disk.Sector(0);
  EXPECT_EQ(0, std::memcmp(s0, bootCode.data(), 440));
  EXPECT_EQ(GetLe32(s0 + 440), 0x0BADF00Du);
  EXPECT_EQ(GetLe16(s0 + 444), 0u);
  EXPECT_EQ(s0[510], 0x55);
  EXPECT_EQ(s0[511], 0xAA);
  EXPECT_EQ(s0[446], 0x80);
  // The container begins at the first record, 2048 sectors before the first logical partition.
  const uint64_t container = m.parts[3].targetStart - 2048;
  EXPECT_EQ(s0[446 + 48 + 4], 0x0F);
  EXPECT_EQ(GetLe32(s0 + 446 + 48 + 8), container);
  EXPECT_EQ(GetLe32(s0 + 446 + 48 + 12), kDisk64M - container);
  // CHS of LBA 4096 with 255 heads and 63 sectors: cylinder 0, head 65, sector 2.
  ASSERT_EQ(m.parts[0].targetStart, 4096u);
  EXPECT_EQ(s0[447], 65);
  EXPECT_EQ(s0[448], 2);
  EXPECT_EQ(s0[449], 0);

  struct Record {
    uint64_t lba;
    const MapPartition* logical;
    const MapPartition* next;
  };
  // The last record has no next one, and its null pointer selects the check for an empty rest.
  const Record records[] = {{container, &m.parts[3], &m.parts[4]}, {m.parts[4].targetStart - 2048, &m.parts[4], nullptr}};
  for (const Record& r : records) {
    const uint8_t* s = disk.Sector(r.lba);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    // A new record has no boot code, so everything before its entries is zero.
    for (int i = 0; i < 446; ++i) ASSERT_EQ(s[i], 0) << r.lba;
    EXPECT_EQ(GetLe32(s + 446 + 8), 2048u) << r.lba;  // relative to its own record
    EXPECT_EQ(GetLe32(s + 446 + 12), r.logical->targetSize) << r.lba;
    if (r.next != nullptr) {
      EXPECT_EQ(s[446 + 16 + 4], 0x05);
      // The two entries of a record count from different sectors: the logical partition from the
      // record, the link from the container. Mixing them up would go unnoticed in the first
      // record, where both are the same sector.
      EXPECT_EQ(GetLe32(s + 446 + 16 + 8), r.next->targetStart - 2048 - container);  // relative to the container
      EXPECT_EQ(GetLe32(s + 446 + 16 + 12), kDisk64M - (r.next->targetStart - 2048));
    } else {
      for (int i = 446 + 16; i < 510; ++i) ASSERT_EQ(s[i], 0) << r.lba;
    }
  }
  EXPECT_EQ(disk.Sector(records[0].lba)[446 + 4], 0x07);
  EXPECT_EQ(disk.Sector(records[1].lba)[446 + 4], 0x0B);

  // Read back, the same table comes out (CHS bytes aside).
  MemoryDisk reread(kDisk64M);
  // A second disk object with the same bytes, so the layout and signature it shows can come from
  // nowhere but the sectors.
  reread.bytes = disk.bytes;
  ASSERT_TRUE(LoadLayout(reread));
  EXPECT_EQ(reread.GetSignature(), 0x0BADF00Du);
  EXPECT_EQ(reread.layout.entryCount, m.result.layout.entryCount);
  EXPECT_EQ(UsedEntries(reread.layout), UsedEntries(m.result.layout));
}

TEST(LayoutWriteMbr, RejectsTablesWithoutLinks) {
  MemoryDisk disk(1000);
  std::vector<uint8_t> table(128, 0);
  PutEntry(table.data(), 0, 0x07, 100, 100);
  // Slot 4 opens a second group, but nothing in the first group leads to it, so its record would
  // have no place.
  PutEntry(table.data() + 64, 0, 0x07, 400, 100);  // a logical with no container in front
  EXPECT_EQ(WriteMbrLayoutSectors(disk, table.data(), 8), kErrorInvalidData);
  // A count has to be a multiple of four, as each table on the disk has four entries.
  EXPECT_EQ(WriteMbrLayoutSectors(disk, table.data(), 6), kErrorInvalidData);
  // A container at 450 can't hold a logical partition at 400, whose record would have to lie
  // before it.
  PutEntry(table.data() + 48, 0, 0x0F, 450, 500);  // container behind its logical
  EXPECT_EQ(WriteMbrLayoutSectors(disk, table.data(), 8), kErrorInvalidData);
}

#ifndef _WIN32
TEST(LayoutWriteMbr, SfdiskReadsTheTable) {
  MappedMbr m = MapFiveOnto64M();
  ASSERT_TRUE(m.ok);
  MemoryDisk disk(kDisk64M);
  disk.SetSignature(0x1234ABCD);
  ASSERT_EQ(WriteMbrLayoutSectors(disk, m.result.layout.table.data(), m.result.layout.entryCount), kOk);
  d2test::TempFolder folder;
  const std::string image = folder.str() + "/mbr.img";
  ASSERT_TRUE(disk.SaveTo(image));
  int status = 0;
  const std::string dump = RunTool("sfdisk -d " + image, &status);
  ASSERT_EQ(status, 0) << dump;
  EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
  EXPECT_NE(dump.find("label-id: 0x1234abcd"), std::string::npos) << dump;
  const uint64_t container = m.parts[3].targetStart - 2048;
  // sfdisk lists the container and the logical partitions but not the links between records, so
  // the expected list has six parts while the table has seven used entries.
  std::vector<Part> expected;
  const uint8_t types[] = {0x0C, 0x07, 0x83};
  for (int i = 0; i < 3; ++i) expected.push_back({types[i], m.parts[i].targetStart, m.parts[i].targetSize});
  expected.push_back({0x0F, container, kDisk64M - container});
  expected.push_back({0x07, m.parts[3].targetStart, m.parts[3].targetSize});
  expected.push_back({0x0B, m.parts[4].targetStart, m.parts[4].targetSize});
  EXPECT_EQ(SfdiskParts(dump), expected) << dump;
  EXPECT_NE(dump.find("bootable"), std::string::npos) << dump;

  const std::string verify = RunTool("sfdisk -V " + image, &status);
  EXPECT_EQ(status, 0) << verify;
}

// A chain that sfdisk made (logical partitions right behind their records)
// reads back with the starts that sfdisk reports.
TEST(LayoutLoadMbr, ReadsWhatSfdiskWrites) {
  d2test::TempFolder folder;
  const std::string image = folder.str() + "/chain.img";
  int status = 0;
  std::string out = RunTool("truncate -s 64M " + image, &status);
  ASSERT_EQ(status, 0) << out;
  // The script gives absolute starts and leaves the placing of the records to sfdisk. One primary,
  // a container at 10240 and three logical partitions make four tables, which is why 16 entries
  // are expected.
  out = RunTool("printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=2048,size=8192,type=c,bootable\\n"
            "start=10240,size=60000,type=5\\nstart=12288,size=4096,type=7\\nstart=18432,size=3000,type=83\\n"
            "start=30720,size=1000,type=b\\n' | sfdisk -q " + image,
            &status);
  ASSERT_EQ(status, 0) << out;
  const std::string dump = RunTool("sfdisk -d " + image, &status);
  ASSERT_EQ(status, 0) << dump;
  MemoryDisk disk(kDisk64M);
  ASSERT_TRUE(disk.LoadFrom(image));
  ASSERT_TRUE(LoadLayout(disk));
  EXPECT_EQ(disk.GetSignature(), 0x5eed1234u);
  ASSERT_EQ(disk.layout.style, PartitionStyle::Mbr);
  EXPECT_EQ(disk.layout.entryCount, 16u);
  std::vector<Part> read;
  // The container here has type 0x05, the same as a link, so the type alone can't separate them;
  // the container is known by its start at 10240.
  for (const Part& p : UsedEntries(disk.layout))
    if (p.type != 0x05 || p.start == 10240) read.push_back(p);  // sfdisk lists no links
  EXPECT_EQ(read, SfdiskParts(dump)) << dump;
}

TEST(LayoutLoadGpt, ReadsWhatSgdiskWrites) {
  d2test::TempFolder folder;
  const std::string image = folder.str() + "/gpt.img";
  int status = 0;
  std::string out = RunTool("truncate -s 64M " + image, &status);
  ASSERT_EQ(status, 0) << out;
  // The second partition starts at the next free place, and the third takes what is left, so their
  // sectors are sgdisk's choice and are compared with its own listing.
  out = RunTool("sgdisk -n 1:2048:+10M -t 1:ef00 -n 2:0:+16M -t 2:0700 -n 3:0:0 -t 3:8300 " + image, &status);
  ASSERT_EQ(status, 0) << out;
  MemoryDisk disk(kDisk64M);
  ASSERT_TRUE(disk.LoadFrom(image));
  ASSERT_TRUE(LoadLayout(disk));
  ASSERT_EQ(disk.layout.style, PartitionStyle::Gpt);
  const std::string print = RunTool("sgdisk -p " + image, &status);
  ASSERT_EQ(status, 0) << print;
  const uint8_t* t = disk.layout.table.data();
  EXPECT_NE(print.find("Disk identifier (GUID): " + FormatGuid(t + 56)), std::string::npos) << print;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* e = t + 1024 + 128 * i;
    char line[80];
    // The widths follow the columns of "sgdisk -p", so number, first and last sector have to match
    // as one piece of the line.
    std::snprintf(line, sizeof line, "%4d %15llu %15llu", i + 1, (unsigned long long)GetLe64(e + 32),
                  (unsigned long long)GetLe64(e + 40));
    EXPECT_NE(print.find(line), std::string::npos) << line << "\n" << print;
  }
  // The fourth slot is empty: the loader brings in no more than sgdisk wrote.
  EXPECT_EQ(GetLe64(t + 1024 + 3 * 128 + 32), 0u);
}

TEST(LayoutWriteGpt, SgdiskFindsNoProblems) {
  const LayoutRecord source = MakeGptRecord(300000, {{2048, 206847, kEfiType, u"EFI system partition"},
                                                     {206848, 239615, kMsrType, u"Microsoft reserved partition"},
                                                     {239616, 299966, kBasicType, u"Basic data partition"}});
  // The first two are fixed and end at 239616, so of the 262144 target sectors the third has at
  // most 22494 left and must shrink from 60351, though not below 20000.
  std::vector<MapPartition> parts = {MakePartition(0, FsFat32, 2048, 204800, 0),
                                     MakePartition(1, FsNone, 206848, 32768, 0),
                                     MakePartition(2, FsNtfs, 239616, 60351, 20000)};
  MapResult result;
  ASSERT_TRUE(MapPartitions(source, false, kDisk64M * 2, parts, &result));
  int made = 0;
  // The GUIDs are made before the table is written, because the writer takes the disk's from ids
  // and each partition's from parts. The maker gives each call its own 16 bytes, so the listing
  // shows which GUID went where.
  const IdentifierChoice ids = ApplyIdentifierRules(source, 0x01020304, false, true, 0x0A0B0C0D, parts,
                                                    [&made](uint8_t* out) {
                                                      for (int i = 0; i < 16; ++i) out[i] = uint8_t(0x10 * made + i);
                                                      ++made;
                                                    });
  MemoryDisk disk(kDisk64M * 2);
  disk.SetSignature(ids.target.signature);
  ASSERT_EQ(WriteGptSectors(disk, result.layout, ids.target.guid, parts), kOk);

  d2test::TempFolder folder;
  const std::string image = folder.str() + "/gpt.img";
  ASSERT_TRUE(disk.SaveTo(image));
  int status = 0;
  const std::string verify = RunTool("sgdisk -v " + image, &status);
  EXPECT_EQ(status, 0) << verify;
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  // The missing first letter lets the search find the word with a capital or a small one.
  EXPECT_EQ(verify.find("roblem:"), std::string::npos) << verify;
  EXPECT_EQ(verify.find("Warning"), std::string::npos) << verify;

  const std::string print = RunTool("sgdisk -p " + image, &status);
  ASSERT_EQ(status, 0) << print;
  EXPECT_NE(print.find("Disk identifier (GUID): " + FormatGuid(ids.target.guid)), std::string::npos) << print;
  const char* codes[] = {"EF00", "0C01", "0700"};
  const char* names[] = {"EFI system partition", "Microsoft reserved partition", "Basic data partition"};
  for (int i = 0; i < 3; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%4d %15llu %15llu", i + 1, (unsigned long long)parts[i].targetStart,
                  (unsigned long long)(parts[i].targetStart + parts[i].targetSize - 1));
    const size_t at = print.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << print;
    // Cuts out the rest of this partition's line, so a type code found in another line can't pass.
    const std::string rest = print.substr(at, print.find('\n', at) - at);
    EXPECT_NE(rest.find(codes[i]), std::string::npos) << rest;
    const std::string info = RunTool("sgdisk -i " + std::to_string(i + 1) + " " + image, &status);
    EXPECT_NE(info.find("Partition name: '" + std::string(names[i]) + "'"), std::string::npos) << info;
    EXPECT_NE(info.find("Partition unique GUID: " + FormatGuid(parts[i].targetGuid)), std::string::npos) << info;
  }

  // Our reader takes it too, and the backup copies are in place.
  ASSERT_TRUE(LoadLayout(disk));
  ASSERT_EQ(disk.layout.style, PartitionStyle::Gpt);
  const uint64_t t = disk.totalSectors;
  EXPECT_TRUE(IsValidGptHeader(disk.Sector(t - 1), 512));
  EXPECT_EQ(GetLe64(disk.Sector(t - 1) + 24), t - 1);
  EXPECT_EQ(GetLe64(disk.Sector(t - 1) + 72), t - 33);
  // Both arrays have to be the same 32 sectors, since the two headers carry one CRC for them.
  EXPECT_EQ(0, std::memcmp(disk.Sector(2), disk.Sector(t - 33), 32 * 512));
  EXPECT_EQ(disk.Sector(0)[446 + 4], 0xEE);
  // The protective entry starts at sector 1, so it covers t - 1 sectors.
  EXPECT_EQ(GetLe32(disk.Sector(0) + 446 + 12), t - 1);
  EXPECT_EQ(GetLe32(disk.Sector(0) + 440), 0x0A0B0C0Du);
}
#endif  // _WIN32

TEST(LayoutWriteGpt, RefusesBrokenRecords) {
  MemoryDisk disk(1000);
  const uint8_t guid[16] = {};
  LayoutRecord mbr = MbrSourceRecord({{0x07, 2048, 100}}, 1000);
  EXPECT_EQ(WriteGptSectors(disk, mbr, guid, {}), kErrorInvalidData);
  // The headers are right, but 2048 bytes can't hold them and an array of 16384 bytes.
  LayoutRecord shortTable = MakeGptRecord(1000, {});
  shortTable.table.resize(2048);
  EXPECT_EQ(WriteGptSectors(disk, shortTable, guid, {}), kErrorInvalidData);
  // Sector 0, two headers and two arrays of 32 sectors need 67 sectors, more than the 60 here.
  MemoryDisk tiny(60);
  EXPECT_EQ(WriteGptSectors(tiny, MakeGptRecord(60, {}), guid, {}), kErrorInvalidData);
}

TEST(LayoutDelete, ClearsEntriesAndBothGptAreas) {
  constexpr uint64_t t = 4096;
  MemoryDisk disk(t);
  // The pattern runs from 1 to 251 and has no zero, so a cleared byte can be told from an
  // untouched one.
  for (size_t i = 0; i < disk.bytes.size(); ++i) disk.bytes[i] = uint8_t(i % 251 + 1);
  ASSERT_EQ(DeleteLayoutSectors(disk), kOk);
  const uint8_t* s0 = disk.Sector(0);
  for (int i = 0; i < 446; ++i) ASSERT_EQ(s0[i], uint8_t(i % 251 + 1)) << i;  // boot code and signature stay
  // The 55 AA at the end is cleared along with the entries, so the sector no longer passes as an
  // MBR when it is loaded below.
  for (int i = 446; i < 512; ++i) ASSERT_EQ(s0[i], 0) << i;
  for (uint64_t lba = 1; lba < t; ++lba) {
    // One header and 32 array sectors are cleared at each end: 1 to 33 and 4063 to 4095.
    const bool cleared = lba <= 33 || lba >= t - 33;
    const uint8_t* s = disk.Sector(lba);
    EXPECT_EQ(s[0] == 0 && s[511] == 0, cleared) << lba;
  }
  EXPECT_FALSE(LoadLayout(disk));
}

TEST(LayoutLoader, ByTargetStyle) {
  struct Case {
    const char* name;
    PartitionStyle style;
    uint32_t firstStart;
    uint64_t copied;  // sectors handed to the copier, 0 for none
  };
  // For an MBR the track in front of the first partition is copied, at most 63 sectors and not
  // into the partition: a start at 40 gives 40. With a start at 2 nothing is copied. The other two
  // styles don't use the copier.
  const Case cases[] = {
      {"MBR, first partition at 63", PartitionStyle::Mbr, 63, 63},
      {"MBR, first partition at 2048", PartitionStyle::Mbr, 2048, 63},
      {"MBR, first partition at 40", PartitionStyle::Mbr, 40, 40},
      {"MBR, first partition at 2", PartitionStyle::Mbr, 2, 0},
      {"GPT", PartitionStyle::Gpt, 1, 0},
      {"none", PartitionStyle::None, 2048, 0},
  };
  for (const Case& c : cases) {
    MemoryDisk source(100);
    for (int i = 0; i < 512; ++i) source.Sector(0)[i] = uint8_t(i + 3);
    PutMbrEntry(source.Sector(0), 0, 0, c.style == PartitionStyle::Gpt ? 0xEE : 0x07, c.firstStart, 50);
    MemoryDisk target(100);
    // A known filling, so that bytes the function leaves alone can be recognised afterwards.
    for (size_t i = 0; i < 512; ++i) target.bytes[i] = 0x77;
    target.SetSignature(0xCAFE0001);
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // Loader sectors keep their place, so both positions have to be equal. The copier just notes
    // the call, which leaves the target's bytes as the function itself wrote them.
    const SectorCopier copier = [&](uint64_t from, uint64_t to, uint64_t count) {
      EXPECT_EQ(from, to);
      calls.push_back({from, count});
      return kOk;
    };
    ASSERT_EQ(UpdateLoaderSectors(source, target, c.style, copier), kOk) << c.name;
    if (c.copied != 0) {
      ASSERT_EQ(calls.size(), 1u) << c.name;
      EXPECT_EQ(calls[0], std::make_pair(uint64_t(0), c.copied)) << c.name;
    } else {
      EXPECT_TRUE(calls.empty()) << c.name;
    }
    const uint8_t* s = target.Sector(0);
    if (c.style == PartitionStyle::Gpt) {
      // For a GPT the boot code is taken from the source, but the target keeps its own signature
      // and the entry area is cleared. The source's entry is left behind because it describes
      // another disk.
      EXPECT_EQ(0, std::memcmp(s, source.Sector(0), 440)) << c.name;
      EXPECT_EQ(GetLe32(s + 440), 0xCAFE0001u) << c.name;
      for (int i = 446; i < 510; ++i) ASSERT_EQ(s[i], 0) << c.name << " " << i;
      EXPECT_EQ(s[510], 0x55) << c.name;
      EXPECT_EQ(s[511], 0xAA) << c.name;
    } else if (c.style == PartitionStyle::None) {
      // Cleared, but every sector-0 write carries the disk's signature.
      for (int i = 0; i < 512; ++i) {
        if (i < 440 || i >= 444) {
          ASSERT_EQ(s[i], 0) << c.name << " " << i;
        }
      }
      EXPECT_EQ(GetLe32(s + 440), 0xCAFE0001u) << c.name;
    } else {
      for (int i = 0; i < 512; ++i) ASSERT_EQ(s[i], 0x77) << c.name << " " << i;  // only the copier writes
    }
  }
  MemoryDisk unreadable(10), target(10);
  unreadable.canRead = false;
  // The source can't be read, so the error comes back before the copier is needed; that is why
  // null can be passed here.
  EXPECT_EQ(UpdateLoaderSectors(unreadable, target, PartitionStyle::Mbr, nullptr), kErrorNotAvailable);
}

}  // namespace
}  // namespace d2
