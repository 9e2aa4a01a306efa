/*
 * Sends INQUIRY, READ CAPACITY and vendor-specific commands through a clScsi and turns the replies
 * into sizes, chip codes and bridge kinds. The capacity and vendor queries go through GoodDataIn,
 * which insists on good status and a minimum length; ScsiInquiry leaves the status aside, so its
 * users judge the reply by its length and content. The identification functions try their tests in
 * a fixed order and return at the first match, with 0 or a cleared found flag meaning that nothing
 * was recognised.
 */
#include "devices/Scsiqueryutil.h"

#include <cstring>

#include "engine/Endianfun.h"

namespace d2 {
namespace {

// Compares the text without its terminating 0. The bounds test must stay on the left of the &&,
// because it keeps memcmp from reading beyond the bytes that came back.
bool Matches(const uint8_t* data, uint32_t length, uint32_t offset, const char* text) {
  size_t n = std::strlen(text);
  return InBounds(length, offset, n) && std::memcmp(data + offset, text, n) == 0;
}

// A data-in that needs good status and at least `least` bytes moved.
bool GoodDataIn(clScsi& scsi, const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t asked,
                uint32_t least, uint32_t* moved = nullptr) {
  uint32_t length = asked;
  // Starts as a value other than good, so a transport that reports success without filling in the
  // status is not taken for a completed command.
  uint8_t status = 0xFF;
  if (!scsi.DataIn(cdb, cdbLength, buffer, &length, &status)) return false;
  // A length above what was asked is refused too, so callers can treat the moved count as lying
  // within their buffer.
  if (status != kScsiStatusGood || length < least || length > asked) return false;
  if (moved) *moved = length;
  return true;
}

struct JmicronCode {
  uint32_t offset;
  const char* text;
  uint32_t chip;
};
// Tested in this order; the three-letter codes stand one byte later.
constexpr JmicronCode kJmicronCodes[] = {
    {36, "j335", 0x2335}, {36, "j336", 0x2336}, {36, "j337", 0x2337}, {36, "j338", 0x2338},
    {36, "j339", 0x2339}, {36, "j329", 0x2329}, {36, "j352", 0x2352}, {36, "j353", 0x2353},
    {36, "j355", 0x2355}, {36, "j356", 0x2356}, {36, "j509", 0x2509}, {36, "j519", 0x2519},
    {36, "j539", 0x0539}, {36, "j551", 0x2551}, {36, "j566", 0x0566}, {37, "567", 0x0567},
    {36, "j568", 0x0568}, {36, "j569", 0x0569}, {37, "576", 0x0576}, {37, "578", 0x0578},
};

// The command block shared by JmicronBridgeProduct and JmicronInfoMarked, which differ in how many
// bytes they ask for and which ones they test.
constexpr uint8_t kJmicronInfoBlock[12] = {0xE0, 0xF4, 0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

bool ScsiInquiry(clScsi& scsi, uint8_t* buffer, uint32_t* length) {
  if (!buffer || !length) return false;
  // The allocation length is a single byte here, so the cast keeps the low 8 bits: 128 is sent as
  // 0x80, but 256 would be sent as 0.
  const uint8_t cdb[6] = {0x12, 0, 0, 0, uint8_t(*length), 0};
  uint32_t asked = *length;
  if (!scsi.DataIn(cdb, sizeof cdb, buffer, length, nullptr)) return false;
  // A transport that claims more than the buffer holds is not believed.
  return *length <= asked;
}

bool ReadCapacity10(clScsi& scsi, uint8_t* buffer8) {
  const uint8_t cdb[10] = {0x25};
  return buffer8 && GoodDataIn(scsi, cdb, sizeof cdb, buffer8, 8, 8);
}

bool ReadCapacity16(clScsi& scsi, uint8_t* buffer32) {
  uint8_t cdb[16] = {0x9E, 0x10};
  // The allocation length is a big-endian field at bytes 10 to 13 of the command block.
  PutBe32(cdb + 10, 32);
  // The last address and the block length are the first 12 bytes.
  return buffer32 && GoodDataIn(scsi, cdb, sizeof cdb, buffer32, 32, 12);
}

bool ScsiCapacity(clScsi& scsi, ScsiCapacityAnswer& answer) {
  uint8_t reply[32] = {};
  if (ReadCapacity16(scsi, reply)) {
    uint64_t last = GetBe64(reply);
    // A last address of all ones would make last + 1 wrap to 0 blocks, so such an answer is passed
    // over and READ CAPACITY (10) is tried instead.
    if (last != UINT64_MAX) {
      answer.blockCount = last + 1;
      answer.blockLength = GetBe32(reply + 8);
      return true;
    }
  }
  if (ReadCapacity10(scsi, reply)) {
    // Widened before the addition, so a last address of 0xFFFFFFFF gives 4294967296 blocks and not
    // 0.
    answer.blockCount = uint64_t(GetBe32(reply)) + 1;
    answer.blockLength = GetBe32(reply + 4);
    return true;
  }
  return false;
}

uint64_t ScsiCapacityBytes(clScsi& scsi) {
  ScsiCapacityAnswer answer;
  if (!ScsiCapacity(scsi, answer)) return 0;
  // Dividing the limit tests for overflow without overflowing itself. The block length is tested
  // first to avoid dividing by zero; a zero length then makes the product 0, the same answer as a
  // failure.
  if (answer.blockLength && answer.blockCount > UINT64_MAX / answer.blockLength) return 0;
  return answer.blockCount * answer.blockLength;
}

std::unique_ptr<ScsiDiskInfo> CreateScsiDiskInfo(std::unique_ptr<clScsi> scsi) {
  if (!scsi) return nullptr;
  auto info = std::make_unique<ScsiDiskInfo>();
  uint8_t reply[32] = {};
  if (ReadCapacity10(*scsi, reply)) {
    info->capacity10 = true;
    info->lastBlock = GetBe32(reply);
    info->blockLength = GetBe32(reply + 4);
  }
  // 0xFFFFFFFF is how READ CAPACITY (10) says "too large for me".
  if (info->lastBlock == 0xFFFFFFFFu && ReadCapacity16(*scsi, reply)) {
    // Reached only when the 10-byte form returned its limit value. If the 16-byte command fails,
    // the values from the 10-byte form stay in place and capacity16 remains false.
    info->lastBlock = GetBe64(reply);
    info->blockLength = GetBe32(reply + 8);
    info->capacity16 = info->lastBlock != 0;
  }
  if (info->blockLength == 0) return nullptr;
  uint8_t inquiry[128] = {};
  uint32_t length = sizeof inquiry;
  if (!ScsiInquiry(*scsi, inquiry, &length)) {
    scsi->Close();
    return nullptr;
  }
  // Only the bytes that moved are kept, so the vector's size tells how much of the INQUIRY data is
  // real.
  info->inquiry.assign(inquiry, inquiry + length);
  scsi->Close();
  info->scsi = std::move(scsi);
  return info;
}

uint32_t BridgeChipFromInquiry64(const uint8_t* data, uint32_t length) {
  if (!data) return 0;
  // 40 bytes cover both shapes in the table: four characters from 36 and three characters from 37
  // each end at byte 39.
  if (length >= 40) {
    for (const JmicronCode& code : kJmicronCodes)
      if (Matches(data, length, code.offset, code.text)) return code.chip;
  }
  // A reply of 40 to 55 bytes still identifies the family as 0x0700; telling 0x0750 apart needs
  // the two characters at 54, hence 56 bytes.
  if (length >= 40 && Matches(data, length, 36, "VU3A"))
    return length >= 56 && Matches(data, length, 54, "TD") ? 0x0750 : 0x0700;
  if (length >= 36 && Matches(data, length, 8, "SYMWAVE ")) return 0x1CA1;
  if (length >= 40 && Matches(data, length, 36, "PLX")) return 0x0525;
  if (length >= 42 && Matches(data, length, 36, "SkyOTB")) return 0x1516;
  return 0;
}

uint32_t BridgeChipFromInquiry38(const uint8_t* data, uint32_t length) {
  if (!data || length < 38) return 0;
  return data[36] == 0x05 && data[37] == 0x21 ? 0x2105 : 0;
}

uint32_t IdentifyBridgeChip(clScsi& scsi) {
  uint8_t data[64] = {};
  uint32_t length = 64;
  if (ScsiInquiry(scsi, data, &length)) {
    if (uint32_t chip = BridgeChipFromInquiry64(data, length)) return chip;
  }
  // Clears what the first INQUIRY left behind before asking again with 38 bytes, the least that
  // BridgeChipFromInquiry38 accepts, as it tests bytes 36 and 37.
  std::memset(data, 0, sizeof data);
  length = 38;
  if (ScsiInquiry(scsi, data, &length)) return BridgeChipFromInquiry38(data, length);
  return 0;
}

uint16_t AsmediaBridgeProduct(clScsi& scsi) {
  const uint8_t cdb[12] = {0xE0};
  uint8_t reply[128] = {};
  if (!GoodDataIn(scsi, cdb, sizeof cdb, reply, sizeof reply, 128)) return 0;
  // The ids in this block are little-endian: bytes 0x4C, 0x17 at 116 read as 0x174C. The product
  // follows at 118, which is why the full 128 bytes are required.
  if (GetLe16(reply + 116) != 0x174C) return 0;
  return GetLe16(reply + 118);
}

uint16_t JmicronBridgeProduct(clScsi& scsi) {
  uint8_t reply[128] = {};
  if (!GoodDataIn(scsi, kJmicronInfoBlock, sizeof kJmicronInfoBlock, reply, sizeof reply, 8)) return 0;
  // Here the ids are big-endian, so 0x15, 0x2D at 2 read as 0x152D. The last byte used is at 5,
  // within the 8 that GoodDataIn guarantees.
  if (reply[0] != 0xF4 || reply[1] != 0xE7 || GetBe16(reply + 2) != 0x152D) return 0;
  return GetBe16(reply + 4);
}

bool JmicronInfoMarked(clScsi& scsi) {
  uint8_t reply[16] = {};
  // All 16 bytes must arrive, because the mark tested below is the last of them.
  if (!GoodDataIn(scsi, kJmicronInfoBlock, sizeof kJmicronInfoBlock, reply, sizeof reply, 16)) return false;
  return reply[0] == 0xF4 && reply[1] == 0xE7 && reply[15] == 'X';
}

uint32_t AsmediaProductKind(uint16_t product) {
  switch (product) {
    case 0x1356:
    case 0x2105:
      return kBridgeSata;
    case 0x2360:
    case 0x2362:
      return kBridgeNvme;
    default:
      return kBridgeUnknown;
  }
}

uint32_t JmicronProductKind(uint16_t product) {
  switch (product) {
    case 0x0569:
    case 0x0579:
    case 0x0580:
      return kBridgeSata;
    case 0x0583:
    case 0x0586:
      return kBridgeNvme;
    default:
      return kBridgeUnknown;
  }
}

// The INQUIRY texts are tried before any vendor command is sent, and a match there returns at once
// with productId left 0. For the two vendor blocks a product that the kind tables do not list
// still counts as found, with kind kBridgeUnknown.
UsbBridgeAnswer IdentifyUsbBridge(clScsi& scsi) {
  UsbBridgeAnswer answer;
  uint8_t data[64] = {};
  uint32_t length = 64;
  if (ScsiInquiry(scsi, data, &length)) {
    uint16_t vendor = 0;
    if (length >= 40 && Matches(data, length, 36, "VU3A"))
      vendor = 0x2109;
    else if (length >= 42 && Matches(data, length, 36, "SkyOTB"))
      vendor = 0x1516;
    else if (length >= 36 && Matches(data, length, 8, "SYMWAVE "))
      vendor = 0x1CA1;
    if (vendor) {
      answer.found = true;
      answer.kind = kBridgeSata;
      answer.vendorId = vendor;
      return answer;
    }
  }
  if (uint16_t product = JmicronBridgeProduct(scsi)) {
    answer = {true, JmicronProductKind(product), 0x152D, product};
    return answer;
  }
  if (uint16_t product = AsmediaBridgeProduct(scsi)) {
    answer = {true, AsmediaProductKind(product), 0x174C, product};
    return answer;
  }
  return answer;
}

const char* BusTypeName(uint32_t busType) {
  static const char* const kNames[] = {"Unknown", "SCSI", "ATAPI",   "ATA",     "1394",
                                       "SSA",     "Fibre", "USB",    "RAID",    "iSCSI",
                                       "SAS",     "SATA",  "SD",     "MMC",     "Virtual",
                                       "FileBackedVirtual", "Spaces", "NVMe"};
  // The position in the table is the bus type, so entries must keep their order: 11 gives "SATA"
  // and 17 gives "NVMe", matching the BridgeKind values. From 18 on the answer is "Unknown".
  return busType < sizeof kNames / sizeof kNames[0] ? kNames[busType] : "Unknown";
}

}  // namespace d2
