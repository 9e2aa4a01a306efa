// The ATA family: IDENTIFY and SMART readings, the command blocks each
// bridge sends and the answers it accepts, the USB path's choice, and the
// Windows request records in both word sizes. Drive answers are built here
// from the ATA and SCSI byte layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/Atautil.h"
#include "devices/Atawinrecordutil.h"
#include "devices/Deviceutil.h"
#include "devices/Usbatautil.h"
#include "tests/unit/Fakescsi.h"

using namespace d2;
using d2::test::FakeScsi;
using d2::test::ScsiCall;
using d2::test::ScsiDirection;
using d2::test::ScsiReply;
using Bytes = std::vector<uint8_t>;

namespace {

// Stores a word low byte first, the order in which the block keeps them: word 80 = 0x01F0 puts
// 0xF0 at byte 160 and 0x01 at byte 161.
void SetWord(IdentifyBlock& id, unsigned word, uint16_t value) {
  id[word * 2] = uint8_t(value);
  id[word * 2 + 1] = uint8_t(value >> 8);
}

// ATA strings: first character in the high byte, blank padded.
void SetString(IdentifyBlock& id, unsigned firstWord, unsigned words, const std::string& text) {
  // The loop runs to the width of the field, not of the text, so short text is filled up with
  // blanks and longer text is cut.
  for (unsigned i = 0; i < words * 2; ++i) {
    uint8_t c = i < text.size() ? uint8_t(text[i]) : ' ';
    // `i ^ 1` swaps the two bytes of each word. For a field at word 27 the first character goes to
    // byte 55 and the second to byte 54.
    id[firstWord * 2 + (i ^ 1)] = c;
  }
}

// The defaults make a block that IdentifyValid accepts, so a test can break one thing at a time.
// The default word 80 has bit 8 as its highest bit and reads as major version 8.
IdentifyBlock MakeIdentify(const std::string& model = "WDC WD10EZEX-00BN5A0", const std::string& serial = "WD-WCC3F1234567",
                           const std::string& firmware = "01.01A01", uint16_t word80 = 0x01F0) {
  // Words that are not set stay 0, so an optional feature reads as absent until a test sets its
  // words.
  IdentifyBlock id{};
  SetString(id, 27, 20, model);
  SetString(id, 10, 10, serial);
  SetString(id, 23, 4, firmware);
  SetWord(id, 80, word80);
  return id;
}

Bytes ToBytes(const IdentifyBlock& id) { return Bytes(id.begin(), id.end()); }

// ---- IDENTIFY readings ----

TEST(AtaIdentify, StringsAreByteSwappedAndEndAtZero) {
  IdentifyBlock id = MakeIdentify("ST2000DM008-2FR102", "ZFL1ABCD", "0001");
  // The plain reading keeps the padding: 18 characters and 22 blanks make up the 40 bytes of words
  // 27 to 46. Only AtaTrimmed removes it.
  EXPECT_EQ(IdentifyModel(id), "ST2000DM008-2FR102                      ");
  EXPECT_EQ(AtaTrimmed(IdentifyModel(id)), "ST2000DM008-2FR102");
  EXPECT_EQ(AtaTrimmed(IdentifySerial(id)), "ZFL1ABCD");
  EXPECT_EQ(IdentifyFirmware(id), "0001    ");
  // An odd-length text ends in the high byte of a word: the zero low byte stops it.
  id[27 * 2 + 1] = 'A';
  // Byte 54 is the second character. The rest of the old model still follows it, so "A" shows that
  // reading stops at the zero and does not skip over it.
  id[27 * 2] = 0;
  EXPECT_EQ(IdentifyModel(id), "A");
  EXPECT_EQ(AtaTrimmed("name \t \t"), "name");
}

TEST(AtaIdentify, Validity) {
  struct Case {
    const char* what;
    // Changes one spot of a block that is valid before the change, so the outcome of a row comes
    // from that spot alone.
    std::function<void(IdentifyBlock&)> change;
    bool valid;
  };
  // Byte 27 * 2 + 5 is the fifth character of the model. 'z' (0x7A) is accepted there and '{'
  // (0x7B), the next code, is not. Zero bytes inside the model are allowed, while a first word of
  // zero is refused for model, serial and firmware alike. Byte 19 * 2 holds the last character of
  // the serial, so the check has to reach the end of the field.
  const Case cases[] = {
      {"as made", [](IdentifyBlock&) {}, true},
      {"word 80 zero", [](IdentifyBlock& id) { SetWord(id, 80, 0); }, false},
      {"model with '{'", [](IdentifyBlock& id) { id[27 * 2 + 5] = '{'; }, false},
      {"model with 'z'", [](IdentifyBlock& id) { id[27 * 2 + 5] = 'z'; }, true},
      {"model with zero bytes", [](IdentifyBlock& id) { id[27 * 2 + 8] = 0; }, true},
      {"model first word zero", [](IdentifyBlock& id) { SetWord(id, 27, 0); }, false},
      {"serial first word zero", [](IdentifyBlock& id) { SetWord(id, 10, 0); }, false},
      {"serial with a control byte", [](IdentifyBlock& id) { id[19 * 2] = 0x1F; }, false},
      {"firmware first word zero", [](IdentifyBlock& id) { SetWord(id, 23, 0); }, false},
      {"firmware with 0x80", [](IdentifyBlock& id) { id[26 * 2 + 1] = 0x80; }, false},
      {"byte after the firmware is free", [](IdentifyBlock& id) { id[27 * 2 - 1 + 0] = 'A'; }, true},
  };
  for (const Case& c : cases) {
    // A new block for each row, so that changes do not add up.
    IdentifyBlock id = MakeIdentify();
    c.change(id);
    EXPECT_EQ(IdentifyValid(id), c.valid) << c.what;
  }
}

TEST(AtaIdentify, MajorAndMinorVersions) {
  struct Case {
    uint16_t word80;
    unsigned major;
    const char* name;
  };
  // The version is the number of the highest bit that counts in word 80: 0x007E has bit 6 on top
  // and gives 6. Bit 15 does not count, so 0x8004 gives 2, and bits 0 and 1 alone give 0. All
  // zeros and all ones both mean that nothing is reported. A version can be valid and still have
  // no name, as 2, 11 and 14 do.
  const Case cases[] = {{0x0000, 0, nullptr},        {0xFFFF, 0, nullptr},    {0x0003, 0, nullptr},
                        {0x0008, 3, "ATA/ATAPI-3"},   {0x007E, 6, "ATA/ATAPI-6"}, {0x00F0, 7, "ATA/ATAPI-7"},
                        {0x01F0, 8, "ATA8-ACS"},      {0x03F0, 9, "ACS-2"},    {0x07F0, 10, "ACS-3"},
                        {0x0FF0, 11, nullptr},        {0x4000, 14, nullptr},   {0x8004, 2, nullptr}};
  for (const Case& c : cases) {
    // One-letter strings are enough, since the version is read from word 80 alone.
    IdentifyBlock id = MakeIdentify("M", "S", "F", c.word80);
    EXPECT_EQ(IdentifyMajorVersion(id), c.major) << std::hex << c.word80;
    const char* name = AtaMajorVersionName(c.major);
    if (c.name)
      EXPECT_STREQ(name, c.name);
    else
      EXPECT_EQ(name, nullptr) << c.major;
  }
  EXPECT_STREQ(AtaMinorVersionName(0x0013), "ATA/ATAPI-5 T13 1321D version 3");
  EXPECT_STREQ(AtaMinorVersionName(0x001D), "ATA/ATAPI-7 published ANSI INCITS 397-2005.");
  EXPECT_STREQ(AtaMinorVersionName(0x0031), "ASC-2 Revision 2");
  EXPECT_STREQ(AtaMinorVersionName(0x011B), "ACS-3 Revision 4");
  EXPECT_EQ(AtaMinorVersionName(0x0000), nullptr);
  // The minor version codes have gaps: 0x0013 has a name and 0x0014 has none, so callers must be
  // ready for a null name.
  EXPECT_EQ(AtaMinorVersionName(0x0014), nullptr);
}

TEST(AtaIdentify, UdmaModes) {
  struct Case {
    uint16_t word88;
    uint8_t highest, selected;
  };
  // The low byte of word 88 lists the supported modes and the high byte the selected one. The
  // highest mode is the end of the unbroken run of ones from bit 0: 0x0B is 1011 in binary, the
  // run ends at bit 1, and the result is 1. 0x7E lacks bit 0 and gives none. For the selected mode
  // the lowest set bit is taken, so 0x03 in the high byte gives 0.
  const Case cases[] = {{0x0000, kUdmaNone, kUdmaNone}, {0xFFFF, kUdmaNone, kUdmaNone}, {0x007F, 6, kUdmaNone},
                        {0x407F, 6, 6},                 {0x203F, 5, 5},                 {0x0101, 0, 0},
                        {0x007E, kUdmaNone, kUdmaNone}, {0x000B, 1, kUdmaNone},         {0x80FF, 7, 7},
                        {0x0300, kUdmaNone, 0}};
  for (const Case& c : cases) {
    IdentifyBlock id = MakeIdentify();
    SetWord(id, 88, c.word88);
    EXPECT_EQ(IdentifyUdmaHighest(id), c.highest) << std::hex << c.word88;
    EXPECT_EQ(IdentifyUdmaSelected(id), c.selected) << std::hex << c.word88;
  }
  // The name goes by the highest set bit of a mode mask and needs no unbroken run: 0x05 has no bit
  // 1 and is still named after bit 2, UDMA/33.
  EXPECT_STREQ(UdmaModeName(0x7F), "UDMA/133");
  EXPECT_STREQ(UdmaModeName(0x20), "UDMA/100");
  EXPECT_STREQ(UdmaModeName(0x1F), "UDMA/66");
  EXPECT_STREQ(UdmaModeName(0x08), "UDMA/44");
  EXPECT_STREQ(UdmaModeName(0x05), "UDMA/33");
  EXPECT_STREQ(UdmaModeName(0x02), "UDMA/25");
  EXPECT_STREQ(UdmaModeName(0x01), "UDMA/16");
  EXPECT_STREQ(UdmaModeName(0x00), "PIO/DMA");
}

TEST(AtaIdentify, SataSpeeds) {
  struct Case {
    uint16_t word93, word76, word77;
    bool sata;
    uint8_t highest, current;
  };
  // Word 93 at 0 marks a SATA drive. Word 76 is a bit mask of speeds, so 0x000E, with bits 1 to 3
  // set, gives 3. Word 77 holds a number above bit 0: 0x0006 gives 3 and 0x0004 gives 2, while
  // 0x0008 would be 4, which is no known speed, and gives 0. The last row shows that only the
  // highest speed depends on word 93; the current speed is still read as 3.
  const Case cases[] = {{0, 0x000E, 0x0006, true, 3, 3},    {0, 0x0006, 0x0004, true, 2, 2},
                        {0, 0x0002, 0x0002, true, 1, 1},    {0, 0x0000, 0x0000, true, 0, 0},
                        {0, 0x0000, 0x0008, true, 0, 0},    {0x4000, 0x000E, 0x0006, false, kSataSpeedNotSata, 3}};
  for (const Case& c : cases) {
    IdentifyBlock id = MakeIdentify();
    SetWord(id, 93, c.word93);
    SetWord(id, 76, c.word76);
    SetWord(id, 77, c.word77);
    EXPECT_EQ(IdentifyIsSata(id), c.sata);
    EXPECT_EQ(IdentifySataHighestSpeed(id), c.highest) << std::hex << c.word76;
    EXPECT_EQ(IdentifySataCurrentSpeed(id), c.current) << std::hex << c.word77;
  }
  EXPECT_STREQ(SataSpeedName(1), "SATA 1.5 Gb/s");
  EXPECT_STREQ(SataSpeedName(2), "SATA 3.0 Gb/s");
  EXPECT_STREQ(SataSpeedName(3), "SATA 6.0 Gb/s");
  EXPECT_STREQ(SataSpeedName(0), "SATA");
  // A speed outside 1 to 3 falls back to the plain name and not to null, unlike the version names
  // above.
  EXPECT_STREQ(SataSpeedName(255), "SATA");
}

// A modern drive: 48-bit addressing, 4096-byte logical sectors, a WWN.
IdentifyBlock Lba48Identify(uint16_t word80) {
  // The version is a parameter because the readings below depend on it: the same words count or
  // are ignored according to word 80.
  IdentifyBlock id = MakeIdentify("M", "S", "F", word80);
  // Bit 10 of words 83 and 86 stands for 48-bit addressing, as supported and as enabled.
  SetWord(id, 83, 0x0400);
  SetWord(id, 86, 0x0400);
  // Words 60 and 61 give the 28-bit sector count, low word first. At 0x0FFFFFFF it differs from
  // the 48-bit count below, so a test can tell which one was read.
  SetWord(id, 60, 0xFFFF);
  SetWord(id, 61, 0x0FFF);
  // Words 100 to 103 are the 48-bit sector count, low word first: 0x3210, 0x7654 and 0x0001 make
  // 0x000176543210.
  SetWord(id, 100, 0x3210);
  SetWord(id, 101, 0x7654);
  SetWord(id, 102, 0x0001);
  SetWord(id, 103, 0x0000);
  // Bit 14 set and bit 15 clear mark word 106 as valid; bit 12 says that words 117 and 118 hold
  // the logical sector size.
  SetWord(id, 106, 0x5000);
  // The size is counted in 16-bit words: 0x0800 is 2048 words, or 4096 bytes.
  SetWord(id, 117, 0x0800);
  SetWord(id, 118, 0x0000);
  // Bit 8 announces the world wide name in words 108 to 111.
  SetWord(id, 84, 0x0100);
  SetWord(id, 108, 0x5000);
  SetWord(id, 109, 0xC500);
  SetWord(id, 110, 0x1234);
  SetWord(id, 111, 0xABCD);
  return id;
}

TEST(AtaIdentify, CapacityOfAModernDrive) {
  IdentifyBlock id = Lba48Identify(0x01F0);
  EXPECT_TRUE(IdentifyLba48(id));
  EXPECT_EQ(IdentifySectorCount(id), 0x000176543210ull);
  EXPECT_EQ(IdentifyLogicalSectorSize(id), 4096u);
  auto wwn = IdentifyWorldWideName(id);
  ASSERT_TRUE(wwn.has_value());
  // The name is read high byte first within each word, so 0xC500 comes out as C5 00, although the
  // block stores the low byte first.
  EXPECT_EQ(Bytes(wwn->begin(), wwn->end()), (Bytes{0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0xAB, 0xCD}));

  // Words 117-118 at 0 mean the usual 512.
  SetWord(id, 117, 0);
  EXPECT_EQ(IdentifyLogicalSectorSize(id), 512u);
  // A huge word count does not wrap.
  SetWord(id, 117, 0xFFFF);
  SetWord(id, 118, 0xFFFF);
  // 0xFFFFFFFF words times 2 needs 33 bits, so the product has to be formed in 64 bits.
  EXPECT_EQ(IdentifyLogicalSectorSize(id), 0x1FFFFFFFEull);
  // 0xFFFF in word 86 means the word is not reported.
  SetWord(id, 86, 0xFFFF);
  // Bit 10 is set in 0xFFFF too, and word 83 still announces the feature, so the reading must test
  // for the whole value first. Without 48-bit addressing the count comes from words 60 and 61.
  EXPECT_FALSE(IdentifyLba48(id));
  EXPECT_EQ(IdentifySectorCount(id), 0x0FFFFFFFu);
}

TEST(AtaIdentify, Word80AllOnesIsNoVersion) {
  // The block carries all the feature words of a modern drive. Only word 80 withholds them, which
  // shows that each reading checks the version before its own words.
  IdentifyBlock id = Lba48Identify(0xFFFF);
  EXPECT_EQ(IdentifyMajorVersion(id), 0u);
  EXPECT_FALSE(IdentifyLba48(id));
  EXPECT_EQ(IdentifySectorCount(id), 0x0FFFFFFFu);
  EXPECT_EQ(IdentifyLogicalSectorSize(id), 512u);
  EXPECT_FALSE(IdentifyWorldWideName(id).has_value());
  // Below version 6 no LBA48, below 7 no WWN or sector size.
  id = Lba48Identify(0x0070);
  // 0x0070 has bit 6 on top. Version 6 is enough for 48-bit addressing but not for the sector size
  // or the world wide name, which need 7.
  EXPECT_EQ(IdentifyMajorVersion(id), 6u);
  EXPECT_TRUE(IdentifyLba48(id));
  EXPECT_EQ(IdentifyLogicalSectorSize(id), 512u);
  EXPECT_FALSE(IdentifyWorldWideName(id).has_value());
  id = Lba48Identify(0x0030);
  // 0x0030 is version 5, so the bits set in words 83 and 86 are ignored.
  EXPECT_FALSE(IdentifyLba48(id));
}

TEST(AtaIdentify, SolidState) {
  struct Case {
    const char* model;
    uint16_t word80, rotation;
    bool solid;
  };
  // From version 8 on, word 217 decides and the model is ignored: 0x0001 means no rotation, and
  // 0x1C20 is 7200 turns a minute. Below version 8 only the model counts, so the Maxtor row is not
  // solid state in spite of its 0x0001. "Solid" is found inside a name, as in "xSolid", while
  // "OCZ" must stand at the start, as "A OCZ" shows.
  const Case cases[] = {
      {"Samsung SSD 860 EVO", 0x03F0, 0x1C20, false},  // the rate decides from version 8 on
      {"WDC WD10EZEX", 0x03F0, 0x0001, true},
      {"WDC WD10EZEX", 0x01F0, 0x0000, false},
      {"Samsung SSD 840", 0x00F0, 0x0000, true},
      {"OCZ-VERTEX2", 0x00F0, 0x0000, true},
      {"SPCC Solid State Disk", 0x007E, 0x0000, true},
      {"PATRIOT Pyro", 0x00F0, 0, true},
      {"PHOTOFAST G-Monster", 0x00F0, 0, true},
      {"STT_FTM28GX25H", 0x00F0, 0, true},
      {"Super Talent DX1", 0x00F0, 0, true},
      {"SiliconHardDisk", 0x00F0, 0, true},
      {"xSolid", 0x00F0, 0, true},
      {"Kingston ssd", 0x00F0, 0, false},  // case as written
      {"A OCZ", 0x00F0, 0, false},
      {"Maxtor 6Y080L0", 0x00F0, 0x0001, false},
  };
  for (const Case& c : cases) {
    IdentifyBlock id = MakeIdentify(c.model, "S", "F", c.word80);
    SetWord(id, 217, c.rotation);
    EXPECT_EQ(IsSolidState(id), c.solid) << c.model;
    // The rate is returned as stored at any version. Only IsSolidState weighs it against word 80.
    EXPECT_EQ(IdentifyRotationRate(id), c.rotation);
  }
}

TEST(AtaIdentify, Checksum) {
  IdentifyBlock id = MakeIdentify();
  uint8_t sum = 0;
  // Sums bytes 0 to 510. Byte 510 is still 0 here, so its later value has to be added when the
  // last byte is worked out.
  for (unsigned i = 0; i < 511; ++i) sum = uint8_t(sum + id[i]);
  id[510] = 0xA5;
  // The last byte brings the sum of all 512 bytes to 0 modulo 256. With a sum of 0x10, adding 0xA5
  // gives 0xB5, and the byte becomes 0x4B.
  id[511] = uint8_t(0 - uint8_t(sum + 0xA5));
  EXPECT_EQ(IdentifyChecksum(id), 0);
  // Flipping the lowest bit changes the sum by exactly one, so it can no longer be 0.
  id[100] ^= 1;
  EXPECT_NE(IdentifyChecksum(id), 0);
}

// ---- SMART readings ----

TEST(AtaSmart, AttributesAndThresholds) {
  SmartBlock data{}, thresholds{};
  data[0] = 0x10;  // revision
  auto put = [&](unsigned slot, uint8_t id, uint16_t flags, uint8_t current, uint8_t worst, uint64_t raw) {
    // The table starts after the two revision bytes and has 12 bytes for each slot, so slot 29
    // begins at byte 2 + 348 = 350.
    uint8_t* e = data.data() + 2 + slot * 12;
    e[0] = id;
    e[1] = uint8_t(flags);
    e[2] = uint8_t(flags >> 8);
    e[3] = current;
    e[4] = worst;
    // The raw value has 48 bits, low byte first: 0x123456789ABC is stored as BC 9A 78 56 34 12.
    for (int i = 0; i < 6; ++i) e[5 + i] = uint8_t(raw >> (8 * i));
    e[11] = 0xEE;  // reserved, not part of the raw value
  };
  put(0, 0x05, 0x0033, 100, 99, 0x000000000012);
  // The gap at slot 1 shows that an empty slot is skipped and does not end the table. The result
  // holds no gaps, so this entry becomes list[1].
  put(2, 0xC2, 0x0022, 36, 45, 0xBBAA00000024);  // slot 1 empty
  // Slot 29 is the last one of the table. Losing it would show a loop that stops too early.
  put(29, 0x09, 0x0032, 97, 97, 0x123456789ABC);
  auto list = SmartAttributes(data);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 0x05);
  EXPECT_EQ(list[0].flags, 0x0033);
  EXPECT_EQ(list[0].current, 100);
  EXPECT_EQ(list[0].worst, 99);
  EXPECT_EQ(list[0].raw, 0x12u);
  EXPECT_EQ(list[1].id, 0xC2);
  EXPECT_EQ(list[1].raw, 0xBBAA00000024ull);
  EXPECT_EQ(list[2].id, 0x09);
  EXPECT_EQ(list[2].raw, 0x123456789ABCull);

  // The threshold table uses the same 12-byte slots: the attribute id first, then its threshold.
  thresholds[2 + 0 * 12] = 0x05;
  thresholds[2 + 0 * 12 + 1] = 36;
  thresholds[2 + 29 * 12] = 0x09;
  // A threshold of 0 is a real entry and must stay distinct from an attribute that has none, which
  // is why SmartThresholdOf returns an optional.
  thresholds[2 + 29 * 12 + 1] = 0;
  auto t = SmartThresholds(thresholds);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(SmartThresholdOf(thresholds, 0x05), std::optional<uint8_t>(36));
  EXPECT_EQ(SmartThresholdOf(thresholds, 0x09), std::optional<uint8_t>(0));
  EXPECT_FALSE(SmartThresholdOf(thresholds, 0xC2).has_value());
  // Id 0 marks an empty slot. A plain search for 0 would match the first empty slot and return its
  // zero as a threshold.
  EXPECT_FALSE(SmartThresholdOf(thresholds, 0).has_value());
}

// ---- the clAta base ----

// Records the register blocks the base operations build.
class RecordingAta : public clAta {
 public:
  // NonData and DataIn both append to `sent`, which keeps the order of all commands. Only this
  // method fills `wantedOut` and only DataIn fills `lengths`, so a test can tell by which way a
  // command went.
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override {
    sent.push_back(in);
    wantedOut.push_back(out != nullptr);
    // The answer is filled in even when `succeed` is false, so a caller that ignores the result
    // would read believable registers.
    if (out) *out = answer;
    return succeed;
  }
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override {
    sent.push_back(in);
    lengths.push_back(length);
    // Copies no more than the caller asked for and no more than the block holds.
    if (succeed && buffer) std::memcpy(buffer, block.data(), std::min<size_t>(length, block.size()));
    return succeed;
  }
  void Close() override { ++closes; }
  std::vector<AtaTaskFile> sent;
  std::vector<bool> wantedOut;
  std::vector<uint32_t> lengths;
  AtaTaskFile answer;
  IdentifyBlock block = MakeIdentify();
  bool succeed = true;
  int closes = 0;
};

// Lists the registers in the order of AtaTaskFile, so that a whole block can be compared at once
// and a failure prints all of it.
Bytes TaskBytes(const AtaTaskFile& tf) {
  return {tf.features, tf.count, tf.lbaLow, tf.lbaMid, tf.lbaHigh, tf.device, tf.command, tf.reserved};
}

TEST(AtaBase, OperationsBuildTheirRegisterBlocks) {
  RecordingAta ata;
  // The base operations must put this byte into the device register of every block they build.
  ata.deviceByte = 0xB0;
  uint8_t buffer[512];
  ASSERT_TRUE(ata.Identify(buffer));
  ASSERT_TRUE(ata.SmartReadThresholds(buffer));
  ASSERT_TRUE(ata.SmartReadData(buffer));
  ASSERT_TRUE(ata.SmartExecuteOffline(0x7F));
  ASSERT_TRUE(ata.SmartReadLog(buffer, 0xE0));
  // 0x4F and 0xC2 in the middle and high LBA registers are the SMART signature, without which a
  // drive refuses command 0xB0. The features register holds the subcommand. The low LBA register
  // carries the argument: the test number 0x7F for the offline test and the log address 0xE0 for
  // the log, which also sets a count of 1.
  const Bytes expected[] = {
      {0x00, 0, 0, 0x00, 0x00, 0xB0, 0xEC, 0}, {0xD1, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0, 0},
      {0xD0, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0, 0}, {0xD4, 0, 0x7F, 0x4F, 0xC2, 0xB0, 0xB0, 0},
      {0xD5, 1, 0xE0, 0x4F, 0xC2, 0xB0, 0xB0, 0}};
  ASSERT_EQ(ata.sent.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(TaskBytes(ata.sent[i]), expected[i]) << i;
  // Four of the five operations read 512 bytes. The offline test moves no data and is the single
  // entry in `wantedOut`.
  EXPECT_EQ(ata.lengths, (std::vector<uint32_t>{512, 512, 512, 512}));
  ASSERT_EQ(ata.wantedOut.size(), 1u);
  EXPECT_FALSE(ata.wantedOut[0]);

  // A drive reports an exceeded threshold by changing the signature from 4F C2 to F4 2C, so the
  // result lies in the returned registers and they must be asked for.
  ata.answer.lbaMid = 0xF4;
  ata.answer.lbaHigh = 0x2C;
  EXPECT_EQ(ata.SmartReturnStatus(), kSmartStatusExceeded);
  EXPECT_EQ(TaskBytes(ata.sent.back()), (Bytes{0xDA, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0, 0}));
  EXPECT_TRUE(ata.wantedOut.back());
  ata.succeed = false;
  // 0 stands for "no answer", even though the registers still hold F4 and 2C. Callers must not
  // take it for a healthy drive.
  EXPECT_EQ(ata.SmartReturnStatus(), 0);

  // A null buffer is refused before a block is built, so the number of sent commands stays the
  // same.
  size_t before = ata.sent.size();
  EXPECT_FALSE(ata.Identify(nullptr));
  EXPECT_FALSE(ata.SmartReadData(nullptr));
  EXPECT_FALSE(ata.SmartReadLog(nullptr, 0));
  EXPECT_EQ(ata.sent.size(), before);

  // The base class has no transport: its operations fail without harm until a derived class
  // overrides them. IsClass matches the class itself and its bases, not the classes derived from
  // it.
  clAta bare;
  EXPECT_FALSE(bare.Identify(buffer));
  EXPECT_EQ(bare.SmartReturnStatus(), 0);
  EXPECT_FALSE(bare.ReadSectorsExt(0, buffer, 1));
  EXPECT_TRUE(bare.IsClass("clAta"));
  EXPECT_FALSE(bare.IsClass("clUsbAta"));
}

TEST(AtaBase, IdentifyDataIsCachedOnlyWhenValid) {
  RecordingAta ata;
  ata.block = MakeIdentify("BAD{MODEL");
  EXPECT_EQ(IdentifyData(ata), nullptr);
  // Every failed attempt closes the interface, whether the block is invalid as here or the command
  // itself fails as below.
  EXPECT_EQ(ata.closes, 1);
  ata.succeed = false;
  ata.block = MakeIdentify();
  EXPECT_EQ(IdentifyData(ata), nullptr);
  EXPECT_EQ(ata.closes, 2);
  ata.succeed = true;
  // A failure is not remembered: the third call sends IDENTIFY again and succeeds.
  const IdentifyBlock* id = IdentifyData(ata);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(AtaTrimmed(IdentifyModel(*id)), "WDC WD10EZEX-00BN5A0");
  EXPECT_EQ(ata.sent.size(), 3u);
  // Cached: no further command, the same block.
  std::string model;
  EXPECT_TRUE(AtaModelName(ata, model));
  // The same address comes back, so the pointer is to the cached block and not to a copy made for
  // each call.
  EXPECT_EQ(IdentifyData(ata), id);
  EXPECT_EQ(ata.sent.size(), 3u);
  EXPECT_EQ(AtaTrimmed(model), "WDC WD10EZEX-00BN5A0");

  RecordingAta none;
  none.succeed = false;
  EXPECT_FALSE(AtaModelName(none, model));
}

// ---- bridges: the bytes sent ----

// A drive behind a bridge that answers every data-in in full with a fixed
// pattern and good status.
ScsiReply FullAnswer(const ScsiCall& call) {
  // By default the reply is carried, has good status and is complete; the tests spoil one of these
  // at a time.
  ScsiReply reply;
  if (call.direction == ScsiDirection::In) {
    reply.data.resize(call.asked);
    // The pattern starts at 1 so that the first register bytes are not zero. kSmartStatus takes a
    // status of 0 as failure and would otherwise fail on an all-zero answer.
    for (uint32_t i = 0; i < call.asked; ++i) reply.data[i] = uint8_t(0x01 + i);
  }
  return reply;
}

using MakeAta = std::function<std::unique_ptr<clAta>(std::unique_ptr<clScsi>)>;

// Makes the interface through its constructor and not through Create, so the chip queries that
// Create may send do not show up among the recorded commands.
template <typename T>
MakeAta Plain(uint8_t device = kAtaDeviceMaster) {
  // The device byte is captured by value because the factory is stored in a table and called long
  // after Plain has returned.
  return [device](std::unique_ptr<clScsi> scsi) {
    auto ata = std::make_unique<T>(std::move(scsi));
    ata->deviceByte = device;
    return std::unique_ptr<clAta>(std::move(ata));
  };
}

// Each register has its own value, so two registers swapped in a command block show up at once.
// The device register, 0x40, also differs from the 0xA0 and 0xB0 of the interfaces.
const AtaTaskFile kCallerBlock = {0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF, 0};

// One call on an interface, reduced to success or failure, so that every bridge can be put through
// the same operations.
struct Operation {
  const char* name;
  std::function<bool(clAta&)> run;
};
// The data read are thrown away; the tests look at the result and at the bytes sent.
const Operation kIdentify{"Identify", [](clAta& a) {
                            uint8_t b[512];
                            return a.Identify(b);
                          }};
const Operation kSmartData{"SmartReadData", [](clAta& a) {
                             uint8_t b[512];
                             return a.SmartReadData(b);
                           }};
const Operation kSmartThresholds{"SmartReadThresholds", [](clAta& a) {
                                   uint8_t b[512];
                                   return a.SmartReadThresholds(b);
                                 }};
// SmartReturnStatus reports failure as 0, which this turns into the true or false of the other
// operations.
const Operation kSmartStatus{"SmartReturnStatus", [](clAta& a) { return a.SmartReturnStatus() != 0; }};
const Operation kNonData{"NonData", [](clAta& a) { return a.NonData(kCallerBlock, nullptr); }};
// Asking for the registers back is an operation of its own, since some bridges refuse it without
// sending a command.
const Operation kNonDataOut{"NonData+out", [](clAta& a) {
                              AtaTaskFile out;
                              return a.NonData(kCallerBlock, &out);
                            }};
const Operation kDataIn{"DataIn", [](clAta& a) {
                          uint8_t b[512];
                          return a.DataIn(kCallerBlock, b, 512);
                        }};
const Operation kDataOut{"DataOut", [](clAta& a) {
                           uint8_t b[512] = {};
                           return a.DataOut(kCallerBlock, b, 512);
                         }};
// Each byte of the sector number is different, which fixes the place of each one in the 16-byte
// command.
const Operation kReadExt{"ReadSectorsExt", [](clAta& a) {
                           std::vector<uint8_t> b(2 * 512);
                           return a.ReadSectorsExt(0x123456789ABCull, b.data(), 2);
                         }};
// The count 0x0102 has two different bytes, so leaving out its high byte or swapping the two would
// be seen. The buffer holds all 258 sectors.
const Operation kWriteExt{"WriteSectorsExt", [](clAta& a) {
                            std::vector<uint8_t> b(0x0102 * 512);
                            return a.WriteSectorsExt(0xA1B2C3D4E5F6ull, b.data(), 0x0102);
                          }};

struct BridgeCase {
  const char* bridge;
  MakeAta make;
  // Must point at one of the constants above: the failure test compares this address to recognise
  // kNonData.
  const Operation* op;
  std::vector<Bytes> cdbs;  // empty: answered without a command
  // What the operation returns when the bridge answers in full with good status.
  bool result;
  // How the answer rules apply: a bad status fails the command, a short
  // data-in fails it.
  bool statusMatters;
};

// These three are the commands that fetch the registers. Such bridges run SMART RETURN STATUS
// first and hand over the result only when asked with a second command.
const Bytes kPl2571Regs = {0xD7, 0x01, 0, 0, 0x06, 0x7B};
const Bytes kPlx507Regs = {0xDE, 0x01, 0x06, 0x7B, 0, 0};
const Bytes kSunplusRegs = {0xF8, 0x00, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The table serves three tests: the bytes sent, the handling of spoilt answers, and the behaviour
// without a transport. A new row is therefore checked in all three.
std::vector<BridgeCase> BridgeCases() {
  auto sat = Plain<clSatUsbAta>();
  // Two JMicron factories with different device bytes show that the value set on the interface
  // reaches byte 10 of the command and is not fixed.
  auto jmA0 = Plain<clJmUsbAta>(0xA0);
  auto jmB0 = Plain<clJmUsbAta>(0xB0);
  auto asm_ = Plain<clAsmUsbAta>();
  auto pl2571 = Plain<clPl2571Ata>();
  auto plxB0 = Plain<clPlx507Ata>(0xB0);
  auto sunplus = Plain<clSunplusAta>();
  // In the SAT ReadSectorsExt row, sector 0x123456789ABC is sent as 56 BC 34 9A 12 78: each
  // high-order byte stands before the low-order byte of the same register. The JMicron rows carry
  // the length 512 low byte first as 00 02. The ASMedia rows carry the count 0x22 near the end of
  // the block, apart from the other registers.
  return {
      {"SAT", sat, &kIdentify, {{0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0}}, true, true},
      {"SAT", sat, &kSmartData, {{0xA1, 0x08, 0x0E, 0xD0, 1, 0, 0x4F, 0xC2, 0xE0, 0xB0, 0, 0}}, true, true},
      {"SAT", sat, &kSmartThresholds, {{0xA1, 0x08, 0x0E, 0xD1, 1, 0, 0x4F, 0xC2, 0xE0, 0xB0, 0, 0}}, true, true},
      {"SAT", sat, &kSmartStatus, {}, false, true},
      {"SAT", sat, &kNonData, {{0xA1, 0x06, 0x0E, 0x11, 0, 0x33, 0x44, 0x55, 0x40, 0xEF, 0, 0}}, true, true},
      {"SAT", sat, &kNonDataOut, {}, false, true},
      {"SAT", sat, &kDataIn, {{0xA1, 0x08, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF, 0, 0}}, true, true},
      {"SAT", sat, &kDataOut, {{0xA1, 0x0A, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF, 0, 0}}, true, true},
      {"SAT", sat, &kReadExt,
       {{0x85, 0x09, 0x0E, 0, 0, 0x00, 0x02, 0x56, 0xBC, 0x34, 0x9A, 0x12, 0x78, 0xE0, 0x24, 0}}, true, true},
      {"SAT", sat, &kWriteExt,
       {{0x85, 0x0B, 0x06, 0, 0, 0x01, 0x02, 0xC3, 0xF6, 0xB2, 0xE5, 0xA1, 0xD4, 0xE0, 0x34, 0}}, true, true},

      {"JMicron", jmB0, &kIdentify, {{0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xB0, 0xEC}}, true, true},
      {"JMicron", jmA0, &kSmartData, {{0xDF, 0x10, 0, 0x02, 0, 0xD0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}}, true, true},
      {"JMicron", jmB0, &kSmartThresholds, {{0xDF, 0x10, 0, 0x02, 0, 0xD1, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0}}, true, true},
      {"JMicron", jmB0, &kSmartStatus, {{0xDF, 0x10, 0, 0, 0x01, 0xDA, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0}}, true, true},
      // NonData keeps the caller's device register; the data commands take the interface's.
      {"JMicron", jmB0, &kNonData, {{0xDF, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF}}, true, true},
      {"JMicron", jmB0, &kNonDataOut, {}, false, true},
      {"JMicron", jmB0, &kDataIn, {{0xDF, 0x10, 0, 0x02, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xB0, 0xEF}}, true, true},
      {"JMicron", jmB0, &kDataOut, {{0xDF, 0, 0, 0x02, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xB0, 0xEF}}, true, false},
      {"JMicron", jmB0, &kReadExt, {}, false, true},

      {"ASMedia", asm_, &kIdentify,
       {{0xE6, 0, 0, 0, 0xEC, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0}}, true, true},
      {"ASMedia", asm_, &kSmartData,
       {{0xE6, 0, 0, 0, 0xB0, 0xD0, 0, 0x4F, 0xC2, 0xA0, 0, 0, 0, 0, 0, 0}}, true, true},
      {"ASMedia", asm_, &kSmartStatus,
       {{0xE6, 0, 0, 0, 0xB0, 0xDA, 0, 0x4F, 0xC2, 0xA0, 0, 0, 0, 0, 0, 0}, {0xE7, 0, 0, 0, 0, 0}}, true, true},
      {"ASMedia", asm_, &kNonData,
       {{0xE6, 0, 0, 0, 0xEF, 0x11, 0x33, 0x44, 0x55, 0x40, 0, 0, 0, 0, 0x22, 0}}, true, true},
      {"ASMedia", asm_, &kDataIn,
       {{0xE6, 0, 0, 0, 0xEF, 0x11, 0x33, 0x44, 0x55, 0x40, 0, 0, 0, 0, 0x22, 0}}, true, true},
      {"ASMedia", asm_, &kDataOut, {}, false, true},

      {"PL2571", pl2571, &kIdentify,
       {{0xD8, 0x15, 0, 0, 0x06, 0x7B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC}}, true, false},
      {"PL2571", pl2571, &kSmartData,
       {{0xD8, 0x15, 0, 0xD0, 0x06, 0x7B, 0, 0x02, 0, 0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}}, true, false},
      {"PL2571", pl2571, &kSmartThresholds,
       {{0xD8, 0x15, 0, 0xD1, 0x06, 0x7B, 0, 0x02, 0, 0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}}, true, false},
      {"PL2571", pl2571, &kSmartStatus,
       {{0xD8, 0x15, 0, 0xDA, 0x06, 0x7B, 0, 0, 0, 0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}, kPl2571Regs}, true, false},
      {"PL2571", pl2571, &kNonData,
       {{0xD8, 0x15, 0, 0x11, 0x06, 0x7B, 0, 0, 0, 0, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF}}, true, false},
      {"PL2571", pl2571, &kDataOut, {}, false, false},

      {"PLX507", plxB0, &kIdentify, {{0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xB0, 0xEC}}, true, false},
      {"PLX507", plxB0, &kSmartData, {{0xDF, 0x10, 0, 0x02, 0, 0xD0, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0}}, true, false},
      {"PLX507", plxB0, &kSmartThresholds,
       {{0xDF, 0x10, 0, 0x02, 0, 0xD1, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0}}, true, false},
      {"PLX507", plxB0, &kSmartStatus,
       {{0xDF, 0x10, 0, 0, 0, 0xDA, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0}, kPlx507Regs}, true, false},
      {"PLX507", plxB0, &kDataIn, {{0xDF, 0x10, 0, 0x02, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF}}, true, false},

      {"Sunplus", sunplus, &kIdentify, {{0xF8, 0, 0x22, 0x10, 0x01, 0, 0, 0, 0, 0, 0xA0, 0xEC}}, true, false},
      {"Sunplus", sunplus, &kSmartData, {{0xF8, 0, 0x22, 0x10, 0x01, 0xD0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}}, true, false},
      {"Sunplus", sunplus, &kSmartThresholds,
       {{0xF8, 0, 0x22, 0x10, 0x01, 0xD1, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0}}, true, false},
      {"Sunplus", sunplus, &kSmartStatus,
       {{0xF8, 0, 0x22, 0, 0, 0xDA, 0, 0, 0x4F, 0xC2, 0xE0, 0xB0}, kSunplusRegs}, true, false},
      {"Sunplus", sunplus, &kNonData, {{0xF8, 0, 0x22, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0xEF}}, true, false},
  };
}

// Names the row in a failure message, for example "SAT Identify".
std::string CaseName(const BridgeCase& c) {
  std::string name = c.bridge;
  name += ' ';
  name += c.op->name;
  return name;
}

TEST(AtaBridge, BytesSentForEachCommand) {
  for (const BridgeCase& c : BridgeCases()) {
    auto fake = std::make_unique<FakeScsi>(FullAnswer);
    // The fake moves into the interface, so this plain pointer is the way to its records. It may
    // be used only while `ata` is alive.
    FakeScsi* scsi = fake.get();
    auto ata = c.make(std::move(fake));
    EXPECT_EQ(c.op->run(*ata), c.result) << CaseName(c);
    std::vector<Bytes> sent;
    for (const ScsiCall& call : scsi->calls) sent.push_back(call.cdb);
    // Compares the whole sequence, so an extra command or a wrong order fails as well as a wrong
    // byte. For an empty list it proves that the refusal came before anything was sent.
    EXPECT_EQ(sent, c.cdbs) << CaseName(c);
    // The transport has to be opened before a command goes out. A refused operation may leave it
    // closed.
    if (!c.cdbs.empty()) {
      EXPECT_GE(scsi->opens, 1) << CaseName(c);
    }
  }
}

TEST(AtaBridge, FailedShortOrBadStatusAnswers) {
  for (const BridgeCase& c : BridgeCases()) {
    // Rows that fail even with a good answer would tell nothing here.
    if (!c.result) continue;
    // Kind 0 is a command that was not carried, kind 1 a bad status and kind 2 a transfer one byte
    // short. Kind 0 must fail on every bridge.
    for (int kind = 0; kind < 3; ++kind) {
      auto fake = std::make_unique<FakeScsi>([kind](const ScsiCall& call) {
        ScsiReply reply = FullAnswer(call);
        if (kind == 0) reply.carried = false;
        if (kind == 1) reply.status = 2;  // CHECK CONDITION
        // One byte less than asked, for example 511 of 512, is the smallest shortfall; a check
        // that accepts any data at all would miss it.
        if (kind == 2 && call.direction != ScsiDirection::None) reply.moved = call.asked - 1;
        return reply;
      });
      auto ata = c.make(std::move(fake));
      bool expected = false;
      // Bridges whose status is not examined must still report success here, so adding a status
      // check to one of them breaks this test.
      if (kind == 1 && !c.statusMatters) expected = true;
      // A short answer only matters where data move.
      bool movesData = c.op != &kNonData;
      if (kind == 2 && !movesData) expected = true;
      EXPECT_EQ(c.op->run(*ata), expected) << CaseName(c) << " answer kind " << kind;
    }
  }
}

TEST(AtaBridge, NoScsiInterfaceMeansFailure) {
  for (const BridgeCase& c : BridgeCases()) {
    // Each operation must check for a missing transport itself, as the constructor accepts null.
    auto ata = c.make(nullptr);
    EXPECT_FALSE(c.op->run(*ata)) << CaseName(c);
  }
}

TEST(AtaBridge, LengthsTheBlocksCannotCarryAreRefused) {
  struct Case {
    const char* what;
    MakeAta make;
    uint32_t length;
  };
  // 100 bytes are not a whole number of 512-byte sectors. 65536 is a whole number of them but
  // needs 17 bits, one more than the two length bytes of the JMicron block hold.
  const Case cases[] = {{"JMicron 100", Plain<clJmUsbAta>(), 100},   {"JMicron 64K", Plain<clJmUsbAta>(), 65536},
                        {"PL2571 1024", Plain<clPl2571Ata>(), 1024}, {"PLX507 256", Plain<clPlx507Ata>(), 256},
                        {"Sunplus 1024", Plain<clSunplusAta>(), 1024}};
  for (const Case& c : cases) {
    auto fake = std::make_unique<FakeScsi>(FullAnswer);
    FakeScsi* scsi = fake.get();
    auto ata = c.make(std::move(fake));
    std::vector<uint8_t> buffer(c.length);
    EXPECT_FALSE(ata->DataIn(kCallerBlock, buffer.data(), c.length)) << c.what;
    // The refusal has to come before sending; a command with a cut-off length would make drive and
    // caller disagree about the transfer.
    EXPECT_TRUE(scsi->calls.empty()) << c.what;
  }
  // The sector commands refuse what 48 bits and a 16-bit count cannot say.
  auto fake = std::make_unique<FakeScsi>(FullAnswer);
  FakeScsi* scsi = fake.get();
  clSatUsbAta sat(std::move(fake));
  uint8_t buffer[512];
  EXPECT_FALSE(sat.ReadSectorsExt(0, buffer, 0));
  // Sector 2^48 is the first number that no longer fits.
  EXPECT_FALSE(sat.ReadSectorsExt(uint64_t(1) << 48, buffer, 1));
  // The start still fits but the second sector would be number 2^48, so start and count must be
  // checked together. The buffer holds one sector only, which is harmless because the call is
  // refused before reading it.
  EXPECT_FALSE(sat.WriteSectorsExt((uint64_t(1) << 48) - 1, buffer, 2));
  EXPECT_TRUE(scsi->calls.empty());
  // The last sector that can be addressed must still work, which fixes the limit exactly and
  // catches a check that is off by one.
  EXPECT_TRUE(sat.ReadSectorsExt((uint64_t(1) << 48) - 1, buffer, 1));
}

TEST(AtaBridge, WritesSendTheCallersData) {
  auto fake = std::make_unique<FakeScsi>(FullAnswer);
  FakeScsi* scsi = fake.get();
  clSatUsbAta sat(std::move(fake));
  std::vector<uint8_t> data(1024);
  // Neighbouring bytes differ by 7 modulo 256, so data sent from a shifted position would not
  // compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  ASSERT_TRUE(sat.WriteSectorsExt(5, data.data(), 2));
  ASSERT_EQ(scsi->calls.size(), 1u);
  EXPECT_EQ(scsi->calls[0].direction, ScsiDirection::Out);
  EXPECT_EQ(scsi->calls[0].sent, data);
}

// ---- bridges: output registers ----

TEST(AtaBridge, OutputRegistersOfEachBridge) {
  struct Case {
    const char* bridge;
    MakeAta make;
    Bytes answer;  // the register read's answer
    Bytes expected;  // error, count, low, mid, high, device, status, reserved
  };
  // Each bridge returns the registers in its own order, and all of them must come out as the same
  // block. The 0xEE bytes stand in places that no register is read from; if one appears in the
  // result, an offset is wrong. The expected block has the error in the features place and the
  // status in the command place.
  const Case cases[] = {
      // status, error, low, mid, high, device, ..., count at 10
      {"ASMedia", Plain<clAsmUsbAta>(), {0x50, 0x04, 0x03, 0xF4, 0x2C, 0xA0, 0, 0, 0, 0, 0x09, 0},
       {0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50, 0}},
      // status, error, count, -, low, mid, high, ..., device at 10
      {"PL2571", Plain<clPl2571Ata>(), {0x50, 0x04, 0x09, 0xEE, 0x03, 0xF4, 0x2C, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0},
       {0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50, 0}},
      {"PLX507", Plain<clPlx507Ata>(), {0xEE, 0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50, 0, 0, 0, 0},
       {0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50, 0}},
      {"Sunplus", Plain<clSunplusAta>(), {0xEE, 0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50},
       {0x04, 0x09, 0x03, 0xF4, 0x2C, 0xA0, 0x50, 0}},
  };
  for (const Case& c : cases) {
    // The lambda copies this, so the fake owns its answer.
    Bytes answer = c.answer;
    auto ata = c.make(std::make_unique<FakeScsi>([answer](const ScsiCall& call) {
      ScsiReply reply;
      // Only the register read gets data. The command before it moves none and is answered with
      // plain success.
      if (call.direction == ScsiDirection::In) reply.data = answer;
      return reply;
    }));
    AtaTaskFile out;
    ASSERT_TRUE(ata->NonData(kCallerBlock, &out)) << c.bridge;
    EXPECT_EQ(TaskBytes(out), c.expected) << c.bridge;
    // The same F4 and 2C in the answer must also reach the SMART status through the second
    // command.
    EXPECT_EQ(ata->SmartReturnStatus(), kSmartStatusExceeded) << c.bridge;
  }
}

TEST(AtaBridge, JmicronStatusAnswer) {
  struct Case {
    uint8_t first;
    uint16_t status;
  };
  // The bridge reports one byte, from which the full signature is rebuilt: 0xC2 becomes 0x4FC2 and
  // 0x2C becomes 0xF42C. Any other value passes unchanged, as 0x55 gives 0x0055, and matches
  // neither signature.
  for (const Case& c : {Case{0xC2, 0x4FC2}, Case{0x2C, 0xF42C}, Case{0x55, 0x0055}}) {
    clJmUsbAta jm(std::make_unique<FakeScsi>([c](const ScsiCall&) {
      ScsiReply reply;
      reply.data = {c.first, 0x00};
      return reply;
    }));
    EXPECT_EQ(jm.SmartReturnStatus(), c.status) << int(c.first);
  }
  // One byte is too short an answer and counts as a failure, although that byte alone would have
  // been enough to choose the signature.
  clJmUsbAta shortAnswer(std::make_unique<FakeScsi>([](const ScsiCall&) { return ScsiReply{true, 0, {0xC2}, -1}; }));
  EXPECT_EQ(shortAnswer.SmartReturnStatus(), 0);
}

// ---- device byte decisions at creation ----

struct JmBridge {
  // When false, the register read ends with a bad status but still delivers its data.
  bool registerReads = true;
  // Bits 2 and 6 of the first byte tell the 2335 which device byte to use; the second byte does
  // not matter.
  Bytes reg720F = {0x04, 0};
  // Decides whether the vendor query is sent at all.
  bool infoMarked = false;
  // The letters "JM" at the start make the answer count; the fourth byte is the port.
  Bytes vendorAnswer = {'J', 'M', 0, 1};
};

FakeScsi::Answer JmBridgeAnswer(const JmBridge& bridge) {
  return [bridge](const ScsiCall& call) {
    ScsiReply reply;
    const Bytes reg = {0xDF, 0x10, 0, 0, 2, 0, 0x72, 0x0F, 0, 0, 0, 0xFD};
    const Bytes info = {0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes vendor = {0xFF, 0x04, 0x37, 0x04, 0, 0, 0, 0, 0, 0, 0, 0};
    // Whole commands are compared, so a single changed byte in a query ends in the bad status of
    // the last branch and changes the outcome of the rows below.
    if (call.cdb == reg) {
      if (!bridge.registerReads) reply.status = 2;
      reply.data = bridge.reg720F;
    } else if (call.cdb == info) {
      reply.data.assign(16, 0);
      reply.data[0] = 0xF4;
      reply.data[1] = 0xE7;
      // The mark is an 'X' in the last of the 16 bytes; 'Y' stands for any other value.
      reply.data[15] = bridge.infoMarked ? 'X' : 'Y';
    } else if (call.cdb == vendor) {
      reply.data = bridge.vendorAnswer;
    } else {
      reply.status = 2;
    }
    return reply;
  };
}

TEST(AtaBridge, JmicronDeviceByteByChip) {
  struct Case {
    const char* what;
    uint32_t chip;
    JmBridge bridge;
    int device;  // -1: no interface
    // Commands sent during creation. It shows that a chip gets only the queries it needs.
    size_t commands;
  };
  // For the 2335, bit 2 wins when both bits are set: 0x44 gives 0xA0. 0xBB has every bit but these
  // two, so there is no port and no interface. The 2352 and 2551 never fail this way: a missing
  // mark, a wrong or a short answer all fall back to 0xA0. Without the mark the vendor query is
  // left out, hence one command and not two.
  const Case cases[] = {
      {"2335 bit 2", 0x2335, {true, {0x04, 0}}, 0xA0, 1},
      {"2335 bit 6", 0x2335, {true, {0x40, 0}}, 0xB0, 1},
      {"2335 both bits", 0x2335, {true, {0x44, 0}}, 0xA0, 1},
      {"2335 neither bit", 0x2335, {true, {0xBB, 0xFF}}, -1, 1},
      {"2335 failed read", 0x2335, {false, {0x04, 0}}, -1, 1},
      {"2335 short read", 0x2335, {true, {0x04}}, -1, 1},
      {"2352 marked, JM port 1", 0x2352, {true, {}, true, {'J', 'M', 0, 1}}, 0xB0, 2},
      {"2551 marked, JM port 1", 0x2551, {true, {}, true, {'J', 'M', 0x55, 1}}, 0xB0, 2},
      {"2352 marked, port 0", 0x2352, {true, {}, true, {'J', 'M', 0, 0}}, 0xA0, 2},
      {"2352 marked, not JM", 0x2352, {true, {}, true, {'J', 'X', 0, 1}}, 0xA0, 2},
      {"2352 marked, short answer", 0x2352, {true, {}, true, {'J', 'M', 0}}, 0xA0, 2},
      {"2352 not marked", 0x2352, {true, {}, false, {'J', 'M', 0, 1}}, 0xA0, 1},
      {"2339", 0x2339, {}, 0xA0, 0},
  };
  for (const Case& c : cases) {
    auto fake = std::make_unique<FakeScsi>(JmBridgeAnswer(c.bridge));
    FakeScsi* scsi = fake.get();
    size_t commands = 0;
    auto jm = clJmUsbAta::Create(std::move(fake), c.chip);
    if (c.device < 0) {
      EXPECT_EQ(jm, nullptr) << c.what;
      continue;  // the transport went with the refused interface
    }
    // Read straight after creation, so that only the queries of Create are counted.
    commands = scsi->calls.size();
    ASSERT_NE(jm, nullptr) << c.what;
    EXPECT_EQ(jm->deviceByte, c.device) << c.what;
    EXPECT_EQ(commands, c.commands) << c.what;
  }
}

TEST(AtaBridge, Plx507PortQuery) {
  struct Case {
    Bytes answer;
    int device;
  };
  // Bytes 0 and 3 decide: 1 and 1 give 0xA0, 0 and 1 give 0xB0, and 2 and 2 give no interface. The
  // last row repeats the first with 7 bytes in place of 8 and is refused for its length.
  const Case cases[] = {{{1, 0, 0, 1, 0, 0, 0, 0}, 0xA0},
                        {{0, 0, 0, 1, 0, 0, 0, 0}, 0xB0},
                        {{2, 0, 0, 2, 0, 0, 0, 0}, -1},
                        {{1, 0, 0, 1, 0, 0, 0}, -1}};
  for (const Case& c : cases) {
    Bytes answer = c.answer;
    auto fake = std::make_unique<FakeScsi>([answer](const ScsiCall& call) {
      // Checked inside the fake, so the query is verified for the refused answers too, where no
      // interface is left to inspect.
      EXPECT_EQ(call.cdb, (Bytes{0xD8, 0x00, 0x06, 0x7B, 0x00, 0x08}));
      EXPECT_EQ(call.asked, 8u);
      ScsiReply reply;
      reply.status = 2;  // not examined by these bridges
      reply.data = answer;
      return reply;
    });
    auto plx = clPlx507Ata::Create(std::move(fake));
    if (c.device < 0) {
      EXPECT_EQ(plx, nullptr);
    } else {
      ASSERT_NE(plx, nullptr);
      EXPECT_EQ(plx->deviceByte, c.device);
    }
  }
}

TEST(AtaBridge, ClassByChip) {
  struct Case {
    uint32_t chip;
    BridgeAtaKind kind;
    const char* name;
  };
  // The kind follows from the chip number alone. 0x2336 has none although 0x2335 and 0x2339 are
  // JMicron chips, so the numbers are listed one by one and not taken as a range.
  const Case cases[] = {{0x0539, BridgeAtaKind::Jmicron, "clJmUsbAta"}, {0x2551, BridgeAtaKind::Jmicron, "clJmUsbAta"},
                        {0x2336, BridgeAtaKind::None, nullptr},         {0x0C05, BridgeAtaKind::Sunplus, "clSunplusAta"},
                        {0x2105, BridgeAtaKind::Asmedia, "clAsmUsbAta"}, {0x3507, BridgeAtaKind::Plx507, "clPlx507Ata"},
                        {0x2771, BridgeAtaKind::Pl2571, "clPl2571Ata"},  {0x0000, BridgeAtaKind::None, nullptr},
                        {0x0750, BridgeAtaKind::None, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(BridgeAtaKindOf(c.chip), c.kind) << std::hex << c.chip;
    // Answers good for the port query of the PLX bridges.
    auto ata = CreateBridgeAta(c.chip, std::make_unique<FakeScsi>([](const ScsiCall& call) {
      ScsiReply reply;
      // With every byte 1, bytes 0 and 3 fit the first accepted answer of the PLX507 port query.
      // An all-zero answer would not do, as byte 3 must be 1.
      reply.data.assign(call.asked, 1);
      return reply;
    }));
    if (!c.name) {
      EXPECT_EQ(ata, nullptr) << std::hex << c.chip;
    } else {
      ASSERT_NE(ata, nullptr) << std::hex << c.chip;
      EXPECT_TRUE(ata->IsClass(c.name)) << std::hex << c.chip;
      EXPECT_TRUE(ata->IsClass("clUsbAta"));
      EXPECT_TRUE(ata->IsClass("clAta"));
      // The vendor classes stand beside the SAT class and do not derive from it, so a caller can
      // tell from the class name which path was taken.
      EXPECT_FALSE(ata->IsClass("clSatUsbAta"));
    }
  }
}

// ---- the USB path ----

class TestDisk : public clDisk {
 public:
  uint32_t BusType() override { return kBusUsb; }
  // The bus is fixed to USB; being removable is the one property the tests vary, since it rules
  // out the whole path.
  bool IsRemovable() override { return removable; }
  bool removable = false;
};

// A USB enclosure: INQUIRY names the chip, the SAT and JMicron commands
// reach the drive only when the bridge speaks them.
struct Enclosure {
  // The default is read as chip 0x2339 and "j335" as 0x2335, so this text decides which vendor
  // class is tried.
  std::string chipName = "j339";  // product revision field at byte 36
  bool speaksSat = true;
  bool speaksJmicron = true;
  IdentifyBlock identify = MakeIdentify();
  // A pointer, because the enclosure is copied into the answer function; the count must reach the
  // variable of the test, which has to outlive the interface.
  int* commands = nullptr;
};

FakeScsi::Answer EnclosureAnswer(Enclosure e) {
  return [e](const ScsiCall& call) {
    if (e.commands) ++*e.commands;
    ScsiReply reply;
    // Comes before the first access to the command bytes, which would be invalid for an empty
    // block.
    if (call.cdb.empty()) return ScsiReply{false, 0, {}, -1};
    uint8_t op = call.cdb[0];
    // 0x12 is INQUIRY. Vendor and product names fill the 24 bytes from byte 8 on, and everything
    // not set is blank.
    if (op == 0x12) {
      reply.data.assign(64, ' ');
      reply.data[0] = 0;
      std::memcpy(&reply.data[8], "JMicron Generic         ", 24);
      std::memcpy(&reply.data[36], e.chipName.data(), std::min<size_t>(4, e.chipName.size()));
    } else if (op == 0xA1 && e.speaksSat && call.cdb[9] == 0xEC) {
      reply.data = ToBytes(e.identify);
    } else if (op == 0xDF && e.speaksJmicron && call.cdb[11] == 0xEC) {
      reply.data = ToBytes(e.identify);
    } else {
      reply.status = 2;
    }
    return reply;
  };
}

TEST(AtaUsbPath, TranslationFirst) {
  TestDisk disk;
  auto ata = CreateUsbAtaInterface(disk, std::make_unique<FakeScsi>(EnclosureAnswer({})));
  ASSERT_NE(ata, nullptr);
  EXPECT_TRUE(ata->IsClass("clSatUsbAta"));
  // The chip number is stored on the disk even though the SAT class was chosen and no vendor class
  // was needed.
  EXPECT_EQ(disk.bridgeChip, 0x2339u);
  // The path proves the interface with an IDENTIFY before returning it, so the block is already
  // cached and the first reading costs no command.
  ASSERT_NE(ata->identifyCache, nullptr);
  EXPECT_EQ(AtaTrimmed(IdentifyModel(*ata->identifyCache)), "WDC WD10EZEX-00BN5A0");
}

TEST(AtaUsbPath, VendorClassWhenTheTranslationFails) {
  TestDisk disk;
  Enclosure e;
  e.speaksSat = false;
  auto ata = CreateUsbAtaInterface(disk, std::make_unique<FakeScsi>(EnclosureAnswer(e)));
  ASSERT_NE(ata, nullptr);
  EXPECT_TRUE(ata->IsClass("clJmUsbAta"));
  EXPECT_NE(IdentifyData(*ata), nullptr);

  // A known chip is not asked again.
  TestDisk known;
  known.bridgeChip = 0x2339;
  int commands = 0;
  // This name would lead to no vendor class. Success therefore shows that the stored chip number
  // was used.
  e.chipName = "none";
  e.commands = &commands;
  auto ata2 = CreateUsbAtaInterface(known, std::make_unique<FakeScsi>(EnclosureAnswer(e)));
  ASSERT_NE(ata2, nullptr);
  EXPECT_TRUE(ata2->IsClass("clJmUsbAta"));
  // An INQUIRY would have made it three.
  EXPECT_EQ(commands, 2);  // SAT IDENTIFY, JMicron IDENTIFY
}

TEST(AtaUsbPath, NoInterface) {
  struct Case {
    const char* what;
    Enclosure enclosure;
    bool removable;
  };
  Enclosure curly;
  // The command succeeds on both the SAT and the JMicron way, but the block is not valid, so
  // neither interface may be returned.
  curly.identify = MakeIdentify("WDC{WD10EZEX");
  Enclosure zeroSerial;
  SetWord(zeroSerial.identify, 10, 0);
  Enclosure unknownChip;
  unknownChip.chipName = "abcd";
  unknownChip.speaksSat = false;
  Enclosure silent;
  silent.speaksSat = false;
  silent.speaksJmicron = false;
  // The enclosure answers only IDENTIFY over JMicron commands. The port register read gets a bad
  // status, and creation for the 2335 gives up.
  Enclosure jm2335;  // the register read is not answered as asked
  jm2335.chipName = "j335";
  jm2335.speaksSat = false;
  const Case cases[] = {{"model with '{'", curly, false},         {"serial starting with a zero word", zeroSerial, false},
                        {"unknown chip", unknownChip, false},      {"neither answers", silent, false},
                        {"removable media", Enclosure{}, true},    {"2335 without a port", jm2335, false}};
  for (const Case& c : cases) {
    // A new disk for each row, because the path stores the chip number on it and a later row would
    // skip its INQUIRY.
    TestDisk disk;
    disk.removable = c.removable;
    int commands = 0;
    Enclosure e = c.enclosure;
    e.commands = &commands;
    EXPECT_EQ(CreateUsbAtaInterface(disk, std::make_unique<FakeScsi>(EnclosureAnswer(e))), nullptr) << c.what;
    if (c.removable) {
      // Removable media are turned away before anything is sent to the device.
      EXPECT_EQ(commands, 0) << c.what;
    }
  }
  TestDisk disk;
  // A missing transport gives no interface on an otherwise suitable disk.
  EXPECT_EQ(CreateUsbAtaInterface(disk, nullptr), nullptr);
}

// ---- Windows request records ----

TEST(AtaWinRecords, AtaPassThroughInBothWordSizes) {
  const AtaTaskFile tf = {0xD0, 0x01, 0x02, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  // 32-bit: offset field at 20 (4 bytes), registers at 24 and 32, 40 bytes.
  Bytes b32(40 + 512, 0xCC);
  ASSERT_TRUE(BuildAtaPassThrough(b32, 4, AtaTransfer::In, tf, 512));
  // Length 40 at byte 0, flags 3 at byte 2 for a read, data length 0x0200 at byte 8, time limit
  // 0x03E8 = 1000 at byte 12, and data offset 40 at byte 20. The registers fill the last 8 bytes.
  const Bytes expected32 = {40, 0, 3, 0, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                            40, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0xD0, 0x01, 0x02, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  EXPECT_EQ(Bytes(b32.begin(), b32.begin() + 40), expected32);
  EXPECT_EQ(b32[40], 0xCC);  // the data area is left to the caller
  // 64-bit: the pointer-sized offset is aligned to 8, 48 bytes.
  Bytes b64(48, 0xCC);
  // For a command without data, the given length of 512 is ignored: data length and offset are
  // written as 0, and a buffer of just the record is enough.
  ASSERT_TRUE(BuildAtaPassThrough(b64, 8, AtaTransfer::None, tf, 512));
  const Bytes expected64 = {48, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,
                            0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0xD0, 0x01, 0x02, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  EXPECT_EQ(b64, expected64);
  Bytes out64(48 + 512, 0);
  ASSERT_TRUE(BuildAtaPassThrough(out64, 8, AtaTransfer::Out, tf, 512));
  // Flags are 5 for a write, 3 for a read and 1 for no data. Byte 24 holds the data offset 48, and
  // byte 9 the high byte of the length 0x0200.
  EXPECT_EQ(out64[2], 5);
  EXPECT_EQ(out64[24], 48);
  EXPECT_EQ(out64[9], 2);

  // Too small for record and data, or an unknown word size.
  Bytes small(40 + 511);
  EXPECT_FALSE(BuildAtaPassThrough(small, 4, AtaTransfer::In, tf, 512));
  EXPECT_FALSE(BuildAtaPassThrough(b64, 6, AtaTransfer::None, tf, 0));
  // In 32 bits, 48 + 0xFFFFFFFF would wrap to 47 and seem to fit the 48 bytes, so the size check
  // must not overflow.
  EXPECT_FALSE(BuildAtaPassThrough(b64, 8, AtaTransfer::In, tf, 0xFFFFFFFF));

  AtaTaskFile out;
  // The driver writes the answer over the registers of the request, from byte 40 on in the 64-bit
  // record. Bytes not changed here keep the request's values and appear in the expected block.
  b64[40] = 0x00;
  b64[43] = 0xF4;
  b64[44] = 0x2C;
  b64[46] = 0x50;
  ASSERT_TRUE(AtaPassThroughRegisters(b64, 8, out));
  EXPECT_EQ(TaskBytes(out), (Bytes{0x00, 0x01, 0x02, 0xF4, 0x2C, 0xA0, 0x50, 0}));
  EXPECT_FALSE(AtaPassThroughRegisters(std::span<const uint8_t>(b64.data(), 47), 8, out));
}

TEST(AtaWinRecords, SmartDriverRecords) {
  const AtaTaskFile tf = SmartTaskFile(0xDA, 0xA0);
  Bytes in(32, 0xCC);
  ASSERT_TRUE(BuildSendCmdIn(in, tf, 3));
  // The registers follow the 4-byte size, the drive number 3 is at byte 12, and all the rest must
  // be cleared of the 0xCC filling.
  const Bytes expected = {32, 0, 0, 0, 0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0, 3, 0, 0, 0,
                          0,  0, 0, 0, 0,    0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0};
  EXPECT_EQ(in, expected);
  Bytes small(31);
  EXPECT_FALSE(BuildSendCmdIn(small, tf, 0));

  Bytes answer(24, 0);
  // In the answer the registers start at byte 16, after the size and the driver's own status, so
  // the middle and high LBA values are at bytes 19 and 20.
  answer[16 + 3] = 0x4F;
  answer[16 + 4] = 0xC2;
  AtaTaskFile out;
  ASSERT_TRUE(SendCmdOutRegisters(answer, out));
  EXPECT_EQ(out.lbaMid, 0x4F);
  EXPECT_EQ(out.lbaHigh, 0xC2);
  // 23 bytes cut off the last register byte, and the whole answer is refused.
  EXPECT_FALSE(SendCmdOutRegisters(std::span<const uint8_t>(answer.data(), 23), out));
}

TEST(AtaWinRecords, MiniportRequests) {
  AtaTaskFile identify;
  identify.command = 0xEC;
  // The request is a 28-byte header, 16 bytes of command and then the data.
  EXPECT_EQ(MiniportRequestSize(512), 28u + 16 + 512);
  // The part after the header is at least 32 bytes long: 16 + 8 would be 24, so 8 bytes of data
  // still give 28 + 32.
  EXPECT_EQ(MiniportRequestSize(8), 28u + 32);
  Bytes request(MiniportRequestSize(512), 0xCC);
  ASSERT_TRUE(BuildMiniportSmart(request, kMiniportIdentify, identify, 2, 512));
  // Header length 28, the signature "SCSIDISK", the time limit 1000, the control code and, at byte
  // 24, the length of what follows: 0x0210 = 16 + 512.
  const Bytes header = {28, 0, 0, 0, 'S', 'C', 'S', 'I', 'D', 'I', 'S', 'K', 0xE8, 0x03, 0, 0,
                        0x01, 0x05, 0x1B, 0, 0, 0, 0, 0, 0x10, 0x02, 0, 0};
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 28), header);
  const Bytes command = {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 2, 0, 0, 0};
  EXPECT_EQ(Bytes(request.begin() + 28, request.begin() + 44), command);
  // Unlike the pass-through record, this request has its data area cleared.
  EXPECT_EQ(request.back(), 0);

  Bytes status(MiniportRequestSize(8), 0xCC);
  ASSERT_TRUE(BuildMiniportSmart(status, kMiniportReturnStatus, SmartTaskFile(0xDA, 0xA0), 0, 8));
  // The length field states the minimum of 32 and not 16 + 8, in line with MiniportRequestSize.
  EXPECT_EQ(status[24], 32);
  EXPECT_EQ(status[16], 0x06);
  // The data begin after the header and the 16 command bytes: 28 + 16.
  EXPECT_EQ(kMiniportDataOffset, 44u);

  Bytes tooSmall(MiniportRequestSize(512) - 1);
  EXPECT_FALSE(BuildMiniportSmart(tooSmall, kMiniportIdentify, identify, 0, 512));
  Bytes large(MiniportRequestSize(1024));
  // The buffer is large enough here, so it is the data length of 1024 itself that is refused.
  EXPECT_FALSE(BuildMiniportSmart(large, kMiniportIdentify, identify, 0, 1024));
}

}  // namespace
