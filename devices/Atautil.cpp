/*
 * Fills ATA register blocks, sends them through clAta's virtual NonData and DataIn, and decodes
 * the 512-byte blocks that come back. The base transport calls just return false, so a derived
 * class has to override them before a command can succeed. IdentifyData is the gate for IDENTIFY:
 * it reads the block, checks it, caches it in the interface and hands out a pointer into that
 * cache. The readers below it are pure functions over a block, and many first ask for the major
 * version to learn whether a word has a meaning.
 */
#include "devices/Atautil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

// These are word indexes, so byte offsets are twice as large: the serial number fills bytes 20 to
// 39, the firmware 46 to 53 and the model 54 to 93.
constexpr unsigned kSerialWord = 10, kSerialWords = 10;
constexpr unsigned kFirmwareWord = 23, kFirmwareWords = 4;
constexpr unsigned kModelWord = 27, kModelWords = 20;

// Text fields must start with a non-zero word and hold only zeros and
// printable characters up to 'z'; anything else is a bridge answering
// garbage, not a drive.
bool FieldValid(const IdentifyBlock& id, unsigned firstWord, unsigned wordCount) {
  if (IdentifyWord(id, firstWord) == 0) return false;
  // Each byte is judged alone, so the swapped character order within a word does not matter here.
  for (unsigned i = firstWord * 2; i < (firstWord + wordCount) * 2; ++i) {
    uint8_t c = id[i];
    if (c != 0 && (c < 0x20 || c > 0x7A)) return false;
  }
  return true;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// A drive accepts a SMART command only with 0x4F and 0xC2 in the LBA mid and high registers. count
// and lbaLow stay 0 for callers that need them to set.
AtaTaskFile SmartTaskFile(uint8_t features, uint8_t device) {
  AtaTaskFile tf;
  tf.features = features;
  tf.lbaMid = kSmartMid;
  tf.lbaHigh = kSmartHigh;
  tf.device = device;
  tf.command = kAtaSmart;
  return tf;
}

bool clAta::Identify(uint8_t* buffer512) {
  if (!buffer512) return false;
  AtaTaskFile tf;
  tf.device = deviceByte;
  tf.command = kAtaIdentifyDevice;
  return DataIn(tf, buffer512, kAtaBlockSize);
}

// The verdict comes back in the registers, not as data. Mid 0x4F and high 0xC2 give 0x4FC2,
// kSmartStatusGood; 0xF4 and 0x2C give 0xF42C, kSmartStatusExceeded. The failure value 0 equals
// neither.
uint16_t clAta::SmartReturnStatus() {
  AtaTaskFile out;
  if (!NonData(SmartTaskFile(kSmartReturnStatus, deviceByte), &out)) return 0;
  return uint16_t(out.lbaMid << 8 | out.lbaHigh);
}

bool clAta::SmartReadThresholds(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadThresholds, deviceByte), buffer512, kAtaBlockSize);
}

bool clAta::SmartReadData(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadData, deviceByte), buffer512, kAtaBlockSize);
}

bool clAta::SmartExecuteOffline(uint8_t subCommand) {
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, deviceByte);
  // The LBA low register selects which offline routine or self-test the drive runs.
  tf.lbaLow = subCommand;
  return NonData(tf, nullptr);
}

bool clAta::SmartReadLog(uint8_t* buffer512, uint8_t logAddress) {
  if (!buffer512) return false;
  AtaTaskFile tf = SmartTaskFile(kSmartReadLog, deviceByte);
  // One sector is requested, which matches the 512 bytes the caller's buffer must hold.
  tf.count = 1;
  tf.lbaLow = logAddress;
  return DataIn(tf, buffer512, kAtaBlockSize);
}

// The returned pointer belongs to ata and stays good only as long as its identifyCache is kept. A
// failed read or an invalid block is not cached, so the next call asks the drive again.
const IdentifyBlock* IdentifyData(clAta& ata) {
  if (!ata.identifyCache) {
    std::unique_ptr<IdentifyBlock> block(new (std::nothrow) IdentifyBlock{});
    if (!block) return nullptr;
    bool read = ata.Identify(block->data());
    // Closing comes before the result is tested, so a failed read leaves the interface closed too.
    ata.Close();
    if (!read || !IdentifyValid(*block)) return nullptr;
    ata.identifyCache = std::move(block);
  }
  return ata.identifyCache.get();
}

// On failure, model keeps its former value.
bool AtaModelName(clAta& ata, std::string& model) {
  const IdentifyBlock* id = IdentifyData(ata);
  if (!id) return false;
  model = IdentifyModel(*id);
  return true;
}

// Words are little-endian: bytes 0x34 0x12 read as 0x1234. An index above 255 answers 0, which the
// readers treat like a field that is not reported.
uint16_t IdentifyWord(const IdentifyBlock& id, unsigned word) {
  if (word >= kAtaBlockSize / 2) return 0;
  return GetLe16(id.data() + word * 2);
}

// A block without version bits in word 80 is refused, as is one with a missing or unprintable
// serial number, model or firmware.
bool IdentifyValid(const IdentifyBlock& id) {
  return IdentifyWord(id, 80) != 0 && FieldValid(id, kSerialWord, kSerialWords) &&
         FieldValid(id, kModelWord, kModelWords) && FieldValid(id, kFirmwareWord, kFirmwareWords);
}

// The bytes 'T' 'S' in the block form the word 0x5354, whose high byte comes first, giving "ST".
// Padding blanks are kept; AtaTrimmed removes them.
std::string IdentifyString(const IdentifyBlock& id, unsigned firstWord, unsigned wordCount) {
  std::string text;
  for (unsigned w = firstWord; w < firstWord + wordCount && w < kAtaBlockSize / 2; ++w) {
    uint16_t v = IdentifyWord(id, w);
    char pair[2] = {char(v >> 8), char(v & 0xFF)};
    for (char c : pair) {
      if (c == 0) return text;
      text.push_back(c);
    }
  }
  return text;
}

std::string IdentifyModel(const IdentifyBlock& id) { return IdentifyString(id, kModelWord, kModelWords); }
std::string IdentifySerial(const IdentifyBlock& id) { return IdentifyString(id, kSerialWord, kSerialWords); }
std::string IdentifyFirmware(const IdentifyBlock& id) { return IdentifyString(id, kFirmwareWord, kFirmwareWords); }

std::string AtaTrimmed(std::string_view text) {
  // end stops at 0, so a text of blanks alone becomes an empty string.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(0, end));
}

// Bit 8 of word 84 announces the name, which lies in words 108 to 111. It is stored high byte
// first, so a word of 0x5000 gives the bytes 0x50, 0x00.
std::optional<std::array<uint8_t, 8>> IdentifyWorldWideName(const IdentifyBlock& id) {
  if (IdentifyMajorVersion(id) < 7 || !(IdentifyWord(id, 84) & 0x0100)) return std::nullopt;
  std::array<uint8_t, 8> wwn{};
  for (unsigned i = 0; i < 4; ++i) {
    uint16_t v = IdentifyWord(id, 108 + i);
    wwn[i * 2] = uint8_t(v >> 8);
    wwn[i * 2 + 1] = uint8_t(v);
  }
  return wwn;
}

// Word 80 has one bit per supported version, and the highest one from 14 down to 2 wins: 0x01F0
// has bits 4 to 8 set and gives 8. Both 0 and 0xFFFF mean not reported and give 0, which fails
// every minimum-version test in the readers.
unsigned IdentifyMajorVersion(const IdentifyBlock& id) {
  uint16_t w = IdentifyWord(id, 80);
  if (w == 0 || w == 0xFFFF) return 0;
  for (unsigned bit = 14; bit >= 2; --bit)
    if (w & (1u << bit)) return bit;
  return 0;
}

// Answers nullptr for a version without a name, including the 0 of IdentifyMajorVersion, so
// callers must test the result before using it as text.
const char* AtaMajorVersionName(unsigned major) {
  switch (major) {
    case 3: return "ATA/ATAPI-3";
    case 4: return "ATA/ATAPI-4";
    case 5: return "ATA/ATAPI-5";
    case 6: return "ATA/ATAPI-6";
    case 7: return "ATA/ATAPI-7";
    case 8: return "ATA8-ACS";
    case 9: return "ACS-2";
    case 10: return "ACS-3";
    default: return nullptr;
  }
}

const char* AtaMinorVersionName(uint16_t word81) {
  struct Entry {
    uint16_t value;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {0x0013, "ATA/ATAPI-5 T13 1321D version 3"},
      {0x0015, "ATA/ATAPI-5 T13 1321D version 1"},
      {0x0016, "ATA/ATAPI-5 published, ANSI INCITS 340-2000"},
      {0x0018, "ATA/ATAPI-6 T13 1410D version 0"},
      {0x0019, "ATA/ATAPI-6 T13 1410D version 3a"},
      {0x001A, "ATA/ATAPI-7 T13 1532D version 1"},
      {0x001B, "ATA/ATAPI-6 T13 1410D version 2"},
      {0x001C, "ATA/ATAPI-6 T13 1410D version 1"},
      {0x001D, "ATA/ATAPI-7 published ANSI INCITS 397-2005."},
      {0x001E, "ATA/ATAPI-7 T13 1532D version 0"},
      {0x001F, "ACS-3 version 3b"},
      {0x0021, "ATA/ATAPI-7 T13 1532D version 4a"},
      {0x0022, "ATA/ATAPI-6 published, ANSI INCITS 361-2002"},
      {0x0027, "ATA8-ACS version 3c"},
      {0x0028, "ATA8-ACS version 6"},
      {0x0029, "ATA8-ACS version 4"},
      {0x0031, "ASC-2 Revision 2"},
      {0x0033, "ATA8-ACS version 3e"},
      {0x0039, "ATA8-ACS version 4c"},
      {0x0042, "ATA8-ACS version 3f"},
      {0x0052, "ATA8-ACS version 3b"},
      {0x006D, "ACS-3 Revision 5"},
      {0x0082, "ACS-2 published, ANSI INCITS 482-2012"},
      {0x0107, "ATA8-ACS version 2d"},
      {0x0110, "ACS-2 Revision 3"},
      {0x011B, "ACS-3 Revision 4"},
  };
  // The whole value must match, so the order of the rows has no effect; an unlisted value gives
  // nullptr.
  for (const Entry& e : kNames)
    if (e.value == word81) return e.name;
  return nullptr;
}

// The low byte of word 88 flags the supported modes. The count runs from bit 0 to the first gap,
// so 0x203F has six set bits and gives mode 5. Bit 0 is required up front, which keeps n at 1 or
// more and n - 1 from wrapping.
uint8_t IdentifyUdmaHighest(const IdentifyBlock& id) {
  uint16_t w = IdentifyWord(id, 88);
  if (w == 0 || w == 0xFFFF || !(w & 1)) return kUdmaNone;
  uint8_t n = 0;
  while (n < 8 && (w & (1u << n))) ++n;
  return uint8_t(n - 1);
}

// The high byte flags the mode in use: in 0x203F that is 0x2000, or 0x100 shifted by 5, so the
// answer is 5. With no flag set the drive is not running in an Ultra DMA mode.
uint8_t IdentifyUdmaSelected(const IdentifyBlock& id) {
  uint16_t w = IdentifyWord(id, 88);
  if (w == 0 || w == 0xFFFF) return kUdmaNone;
  for (uint8_t bit = 0; bit < 8; ++bit)
    if (w & (0x100u << bit)) return bit;
  return kUdmaNone;
}

// Takes a bit mask, not the mode number that IdentifyUdmaHighest and IdentifyUdmaSelected return.
// The highest named bit wins: 0x3F gives "UDMA/100". Bit 7 has no name, so 0x80 alone gives
// "PIO/DMA".
const char* UdmaModeName(uint8_t mask) {
  static constexpr const char* kNames[] = {"UDMA/16", "UDMA/25", "UDMA/33", "UDMA/44",
                                           "UDMA/66", "UDMA/100", "UDMA/133"};
  for (int bit = 6; bit >= 0; --bit)
    if (mask & (1u << bit)) return kNames[bit];
  return "PIO/DMA";
}

// Word 93 holds the hardware reset result of a parallel drive; serial drives report 0 there.
bool IdentifyIsSata(const IdentifyBlock& id) { return IdentifyWord(id, 93) == 0; }

uint8_t IdentifySataHighestSpeed(const IdentifyBlock& id) {
  if (!IdentifyIsSata(id)) return kSataSpeedNotSata;
  // Word 76 has one flag per speed, tested from the fastest down: 0x000E gives 3. The answer 0
  // means a serial drive that sets none of the three flags.
  uint16_t w = IdentifyWord(id, 76);
  if (w & 0x08) return 3;
  if (w & 0x04) return 2;
  if (w & 0x02) return 1;
  return 0;
}

uint8_t IdentifySataCurrentSpeed(const IdentifyBlock& id) {
  // Unlike word 76, bits 1 to 3 of word 77 hold a number: 0x0006 shifted right by one gives 3.
  // Values 4 to 7 are answered as 0, unknown.
  uint8_t speed = uint8_t((IdentifyWord(id, 77) >> 1) & 0x07);
  return speed >= 1 && speed <= 3 ? speed : 0;
}

const char* SataSpeedName(uint8_t speed) {
  switch (speed) {
    case 1: return "SATA 1.5 Gb/s";
    case 2: return "SATA 3.0 Gb/s";
    case 3: return "SATA 6.0 Gb/s";
    default: return "SATA";
  }
}

// Bit 10 must be set in word 83 (supported) and in word 86 (enabled). 0xFFFF would have that bit
// set as well, so it is ruled out separately.
bool IdentifyLba48(const IdentifyBlock& id) {
  uint16_t w83 = IdentifyWord(id, 83), w86 = IdentifyWord(id, 86);
  return IdentifyMajorVersion(id) >= 6 && w83 != 0xFFFF && (w83 & 0x0400) && w86 != 0xFFFF && (w86 & 0x0400);
}

uint64_t IdentifyLogicalSectorSize(const IdentifyBlock& id) {
  if (IdentifyMajorVersion(id) >= 7 && (IdentifyWord(id, 106) & 0x1000)) {
    // Words 117 and 118 give the size in 16-bit words, so 2048 means 4096 bytes. A zero size falls
    // back to 512.
    uint32_t words = GetLe32(id.data() + 117 * 2);
    if (words != 0) return uint64_t(words) * 2;
  }
  return kAtaBlockSize;
}

// With 48-bit addressing the count is in words 100 to 103, otherwise in words 60 and 61. It counts
// logical sectors, so capacity in bytes needs IdentifyLogicalSectorSize as the factor.
uint64_t IdentifySectorCount(const IdentifyBlock& id) {
  if (IdentifyLba48(id)) return GetLe64(id.data() + 100 * 2);
  return GetLe32(id.data() + 60 * 2);
}

uint16_t IdentifyRotationRate(const IdentifyBlock& id) { return IdentifyWord(id, 217); }

bool IsSolidState(const IdentifyBlock& id) {
  // A rate of 1 is the standard's value for a non-rotating medium. From version 8 on this alone
  // decides; the model name is a fallback for older or unreported versions, and its comparison is
  // case-sensitive.
  if (IdentifyMajorVersion(id) >= 8) return IdentifyRotationRate(id) == 1;
  const std::string model = IdentifyModel(id);
  for (std::string_view prefix : {"OCZ", "SPCC", "PATRIOT", "PHOTOFAST", "STT_FTM", "Super Talent"})
    if (StartsWith(model, prefix)) return true;
  for (std::string_view part : {"Solid", "SSD", "SiliconHardDisk"})
    if (model.find(part) != std::string::npos) return true;
  return false;
}

uint8_t IdentifyChecksum(const IdentifyBlock& id) {
  uint8_t sum = 0;
  for (uint8_t b : id) sum = uint8_t(sum + b);
  return sum;
}

namespace {
// Attribute and threshold blocks share this layout: entry 0 starts at byte 2, entry 1 at byte 14,
// and the 30 entries end at byte 362.
constexpr unsigned kSmartTableOffset = 2;
constexpr unsigned kSmartEntrySize = 12;
static_assert(kSmartTableOffset + kSmartEntries * kSmartEntrySize <= kAtaBlockSize);
}  // namespace

std::vector<SmartAttribute> SmartAttributes(const SmartBlock& data) {
  std::vector<SmartAttribute> list;
  for (unsigned i = 0; i < kSmartEntries; ++i) {
    const uint8_t* e = data.data() + kSmartTableOffset + i * kSmartEntrySize;
    // Unused slots may lie between used ones, so the loop skips them instead of stopping.
    if (e[0] == 0) continue;
    SmartAttribute a;
    a.id = e[0];
    a.flags = GetLe16(e + 1);
    a.current = e[3];
    a.worst = e[4];
    // The counter has six bytes, low part first: 01 00 00 00 02 00 gives 0x200000001. The upper
    // half is widened before the shift, because shifting a 32-bit int by 32 is undefined.
    a.raw = GetLe32(e + 5) | uint64_t(GetLe16(e + 9)) << 32;
    list.push_back(a);
  }
  return list;
}

std::vector<SmartThreshold> SmartThresholds(const SmartBlock& thresholds) {
  std::vector<SmartThreshold> list;
  for (unsigned i = 0; i < kSmartEntries; ++i) {
    const uint8_t* e = thresholds.data() + kSmartTableOffset + i * kSmartEntrySize;
    if (e[0] != 0) list.push_back({e[0], e[1]});
  }
  return list;
}

// Id 0 marks an unused slot and can never be looked up. If an id is listed twice, the first entry
// counts.
std::optional<uint8_t> SmartThresholdOf(const SmartBlock& thresholds, uint8_t id) {
  if (id == 0) return std::nullopt;
  for (const SmartThreshold& t : SmartThresholds(thresholds))
    if (t.id == id) return t.threshold;
  return std::nullopt;
}

}  // namespace d2
