// The ATA command interfaces: one abstract class for sending ATA commands
// (IDENTIFY DEVICE, SMART, sector reads) to a disk, whatever carries them,
// and the readings of the IDENTIFY and SMART blocks as pure functions.
// Every block comes from a drive or a bridge and is untrusted; the readers
// take fixed-size arrays so no offset can leave the block.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d2 {

// The ATA registers of one command, in the order the Windows and bridge
// records carry them. After a command the same bytes hold error (features)
// and status (command).
struct AtaTaskFile {
  uint8_t features = 0;
  uint8_t count = 0;
  uint8_t lbaLow = 0;
  uint8_t lbaMid = 0;
  uint8_t lbaHigh = 0;
  uint8_t device = 0;
  uint8_t command = 0;
  uint8_t reserved = 0;
};
static_assert(sizeof(AtaTaskFile) == 8);

constexpr uint32_t kAtaBlockSize = 512;
using IdentifyBlock = std::array<uint8_t, kAtaBlockSize>;
using SmartBlock = std::array<uint8_t, kAtaBlockSize>;

constexpr uint8_t kAtaDeviceMaster = 0xA0;
constexpr uint8_t kAtaDeviceSlave = 0xB0;
constexpr uint8_t kAtaDeviceLba = 0xE0;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kAtaReadSectorsExt = 0x24;
constexpr uint8_t kAtaWriteSectorsExt = 0x34;
constexpr uint8_t kSmartReadData = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartExecuteOffline = 0xD4;
constexpr uint8_t kSmartReadLog = 0xD5;
constexpr uint8_t kSmartReturnStatus = 0xDA;
constexpr uint8_t kSmartMid = 0x4F;
constexpr uint8_t kSmartHigh = 0xC2;
constexpr uint16_t kSmartStatusGood = 0x4FC2;
constexpr uint16_t kSmartStatusExceeded = 0xF42C;

// The SMART command blocks, with the given device byte.
AtaTaskFile SmartTaskFile(uint8_t features, uint8_t device);

class clAta {
 public:
  clAta() = default;
  clAta(const clAta&) = delete;
  clAta& operator=(const clAta&) = delete;
  virtual ~clAta() = default;

  virtual bool IsClass(std::string_view name) const { return name == "clAta"; }
  virtual void Open() {}
  virtual void Close() {}
  virtual bool NonData(const AtaTaskFile& /*in*/, AtaTaskFile* /*out*/) { return false; }
  virtual bool DataIn(const AtaTaskFile& /*in*/, uint8_t* /*buffer*/, uint32_t /*length*/) { return false; }
  virtual bool DataOut(const AtaTaskFile& /*in*/, const uint8_t* /*buffer*/, uint32_t /*length*/) { return false; }
  virtual bool Identify(uint8_t* buffer512);
  // LBA mid × 256 + LBA high of the answer; 0 when the command fails.
  virtual uint16_t SmartReturnStatus();
  virtual bool SmartReadThresholds(uint8_t* buffer512);
  virtual bool SmartReadData(uint8_t* buffer512);
  virtual bool SmartExecuteOffline(uint8_t subCommand);
  virtual bool SmartReadLog(uint8_t* buffer512, uint8_t logAddress);
  virtual bool ReadSectorsExt(uint64_t /*lba*/, uint8_t* /*buffer*/, uint16_t /*count*/) { return false; }
  virtual bool WriteSectorsExt(uint64_t /*lba*/, const uint8_t* /*buffer*/, uint16_t /*count*/) { return false; }

  uint8_t deviceByte = kAtaDeviceMaster;
  // The first valid IDENTIFY block; see IdentifyData.
  std::unique_ptr<IdentifyBlock> identifyCache;
};

// The disk's ATA interface, or none; each platform's device layer provides
// it (Windows: by bus type and the USB bridges; Linux: its own path).
class clDisk;
std::unique_ptr<clAta> CreateAtaInterface(clDisk& disk);

// The cached IDENTIFY block, read once when valid; the interface is closed
// after each read so creation leaves no handle open.
const IdentifyBlock* IdentifyData(clAta& ata);
// The model string of IdentifyData, untrimmed; false when there is none.
bool AtaModelName(clAta& ata, std::string& model);

// ---- IDENTIFY DEVICE readings ----
uint16_t IdentifyWord(const IdentifyBlock& id, unsigned word);
bool IdentifyValid(const IdentifyBlock& id);
// ATA strings put the first character in the high byte of each word; the
// text ends at the first zero byte.
std::string IdentifyString(const IdentifyBlock& id, unsigned firstWord, unsigned wordCount);
std::string IdentifyModel(const IdentifyBlock& id);
std::string IdentifySerial(const IdentifyBlock& id);
std::string IdentifyFirmware(const IdentifyBlock& id);
// Without trailing blanks and tabs, the padding of ATA strings.
std::string AtaTrimmed(std::string_view text);
std::optional<std::array<uint8_t, 8>> IdentifyWorldWideName(const IdentifyBlock& id);
unsigned IdentifyMajorVersion(const IdentifyBlock& id);
const char* AtaMajorVersionName(unsigned major);
const char* AtaMinorVersionName(uint16_t word81);
constexpr uint8_t kUdmaNone = 255;
uint8_t IdentifyUdmaHighest(const IdentifyBlock& id);
uint8_t IdentifyUdmaSelected(const IdentifyBlock& id);
const char* UdmaModeName(uint8_t mask);
bool IdentifyIsSata(const IdentifyBlock& id);
constexpr uint8_t kSataSpeedNotSata = 255;
uint8_t IdentifySataHighestSpeed(const IdentifyBlock& id);
uint8_t IdentifySataCurrentSpeed(const IdentifyBlock& id);
const char* SataSpeedName(uint8_t speed);
bool IdentifyLba48(const IdentifyBlock& id);
uint64_t IdentifyLogicalSectorSize(const IdentifyBlock& id);
uint64_t IdentifySectorCount(const IdentifyBlock& id);
uint16_t IdentifyRotationRate(const IdentifyBlock& id);
bool IsSolidState(const IdentifyBlock& id);
// The 8-bit sum of all bytes: 0 for a block whose integrity word is right.
uint8_t IdentifyChecksum(const IdentifyBlock& id);

// ---- SMART READ DATA and READ THRESHOLDS readings ----
struct SmartAttribute {
  uint8_t id = 0;
  uint16_t flags = 0;
  uint8_t current = 0;
  uint8_t worst = 0;
  uint64_t raw = 0;  // 48 bits
};
struct SmartThreshold {
  uint8_t id = 0;
  uint8_t threshold = 0;
};
constexpr unsigned kSmartEntries = 30;
// The used entries (id not 0), in block order.
std::vector<SmartAttribute> SmartAttributes(const SmartBlock& data);
std::vector<SmartThreshold> SmartThresholds(const SmartBlock& thresholds);
// The threshold of one attribute id; none when the block lists none.
std::optional<uint8_t> SmartThresholdOf(const SmartBlock& thresholds, uint8_t id);

}  // namespace d2
