// NVMe admin commands to one drive: IDENTIFY, GET LOG PAGE and the security
// commands. `clNvme` builds the commands and keeps the IDENTIFY blocks; a
// subclass per path (Windows storage requests, Intel drivers, USB bridges)
// carries them. The decoders below read the blocks as pure functions over
// bytes, so the report, the disk model and the tests share one reading.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace d2 {

constexpr uint32_t kNvmeCommandSize = 64;
constexpr uint32_t kNvmeCompletionSize = 16;
constexpr uint32_t kNvmeIdentifySize = 4096;
constexpr uint32_t kNvmeHealthLogSize = 512;

enum NvmeQueue : uint8_t { kNvmeIoQueue = 0, kNvmeAdminQueue = 1 };

enum NvmeOpcode : uint8_t {
  kNvmeOpGetLogPage = 0x02,
  kNvmeOpIdentify = 0x06,
  kNvmeOpSecuritySend = 0x81,
  kNvmeOpSecurityReceive = 0x82,
};

enum NvmeCns : uint8_t { kNvmeCnsNamespace = 0, kNvmeCnsController = 1 };
constexpr uint8_t kNvmeLogHealth = 0x02;
constexpr uint32_t kNvmeAllNamespaces = 0xFFFFFFFF;

// The 64-byte submission queue entry; dword n sits at byte 4 * n.
struct NvmeCommand {
  static constexpr size_t kOpcode = 0;
  static constexpr size_t kNsid = 4;
  std::array<uint8_t, kNvmeCommandSize> bytes{};

  uint8_t Opcode() const { return bytes[kOpcode]; }
  uint32_t Dword(unsigned index) const;  // index 0..15
  void SetDword(unsigned index, uint32_t value);
  uint32_t Nsid() const { return Dword(kNsid / 4); }
};
static_assert(sizeof(NvmeCommand) == kNvmeCommandSize);

// Opcode, namespace id, CDW10 and CDW11; every other field 0.
NvmeCommand MakeNvmeCommand(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw11 = 0);

// The 16-byte completion queue entry.
struct NvmeCompletion {
  static constexpr size_t kResult = 0;      // command specific, dword 0
  static constexpr size_t kSqHead = 8;
  static constexpr size_t kSqId = 10;
  static constexpr size_t kCommandId = 12;
  static constexpr size_t kStatus = 14;     // bit 0 phase tag, bits 1-15 status field
  std::array<uint8_t, kNvmeCompletionSize> bytes{};

  uint32_t Result() const;
  uint16_t StatusField() const;  // without the phase tag
};
static_assert(sizeof(NvmeCompletion) == kNvmeCompletionSize);

using NvmeBlock = std::array<uint8_t, kNvmeIdentifySize>;

class clNvme {
 public:
  clNvme() = default;
  clNvme(const clNvme&) = delete;
  clNvme& operator=(const clNvme&) = delete;
  virtual ~clNvme() = default;

  virtual bool IsClass(std::string_view name) const { return name == "clNvme"; }
  virtual void Open() {}
  virtual void Close() {}
  // The completion, when asked for, is filled only by paths that return one.
  virtual bool NonData(NvmeQueue /*queue*/, const NvmeCommand& /*command*/, NvmeCompletion* /*completion*/) {
    return false;
  }
  virtual bool DataIn(NvmeQueue /*queue*/, const NvmeCommand& /*command*/, uint8_t* /*buffer*/, uint32_t /*length*/,
                      NvmeCompletion* /*completion*/) {
    return false;
  }
  virtual bool DataOut(NvmeQueue /*queue*/, const NvmeCommand& /*command*/, const uint8_t* /*buffer*/,
                       uint32_t /*length*/, NvmeCompletion* /*completion*/) {
    return false;
  }
  virtual bool Identify(uint32_t nsid, uint8_t cns, uint8_t* buffer4096);
  // dwordCount: the count field as the caller gives it; its low 12 bits go
  // into CDW10 bits 16-27.
  virtual bool GetLogPage(uint8_t logId, uint32_t dwordCount, uint8_t* buffer, uint32_t length);
  virtual bool SecurityReceive(uint8_t protocol, uint16_t specific, uint8_t* buffer, uint32_t length);
  virtual bool SecuritySend(uint8_t protocol, uint16_t specific, const uint8_t* buffer, uint32_t length);

  // The IDENTIFY blocks held; none until read.
  const NvmeBlock* HeldControllerData() const { return controllerData_.get(); }
  void AdoptControllerData(std::unique_ptr<NvmeBlock> block) { controllerData_ = std::move(block); }
  uint32_t NamespaceId() const { return namespaceId_; }
  const NvmeBlock* HeldNamespaceData() const { return namespaceId_ ? namespaceData_.get() : nullptr; }

 private:
  friend bool NamespaceData(clNvme& nvme, uint32_t nsid);
  bool SecurityAllowed();

  std::unique_ptr<NvmeBlock> controllerData_;
  uint32_t namespaceId_ = 0;
  std::unique_ptr<NvmeBlock> namespaceData_;
};

// The IDENTIFY CONTROLLER block, read once (and the interface closed after
// the read); none when it cannot be had.
const NvmeBlock* ControllerData(clNvme& nvme);
// The model number field (40 bytes) and a zero byte; trailing blanks kept.
bool NvmeModelName(clNvme& nvme, char (&out)[41]);
// Reads IDENTIFY NAMESPACE unless that namespace's block is already held.
bool NamespaceData(clNvme& nvme, uint32_t nsid);

// The disk's NVMe interface, or none. Each platform's device layer provides
// this; a kept interface already holds its controller data.
class clDisk;
std::unique_ptr<clNvme> CreateNvmeInterface(clDisk& disk);

// ---- Decoders over the blocks, at the offsets the NVMe standard gives them.

struct NvmeU128 {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const NvmeU128&) const = default;
};
NvmeU128 GetNvmeU128(const uint8_t* p);
// Decimal digits of the full 128-bit value.
std::string NvmeU128Text(NvmeU128 value);

struct NvmeControllerInfo {
  uint16_t vendorId = 0;           // PCI vendor (VID)
  uint16_t subsystemVendorId = 0;  // SSVID
  std::string serialNumber;        // trailing blanks and zeros removed
  std::string modelNumber;
  std::string firmwareRevision;
  uint8_t recommendedArbitrationBurst = 0;
  uint32_t ieeeOui = 0;            // 24 bits, as stored (least significant byte first)
  uint8_t cmic = 0;
  uint8_t mdts = 0;
  uint16_t controllerId = 0;       // CNTLID
  uint32_t version = 0;            // VER; 0 for controllers before 1.2
  uint16_t oacs = 0;
  uint8_t abortCommandLimit = 0;
  uint8_t asyncEventRequestLimit = 0;
  uint8_t frmw = 0;
  uint8_t logPageAttributes = 0;
  uint8_t errorLogEntries = 0;
  uint8_t powerStates = 0;         // NPSS, zero-based
  uint16_t warningTemperature = 0;   // WCTEMP, kelvin
  uint16_t criticalTemperature = 0;  // CCTEMP, kelvin
  NvmeU128 totalCapacity;          // TNVMCAP, bytes
  NvmeU128 unallocatedCapacity;    // UNVMCAP
  uint32_t sanicap = 0;
  uint8_t sqes = 0;
  uint8_t cqes = 0;
  uint32_t namespaceCount = 0;     // NN
  uint16_t oncs = 0;
  uint8_t volatileWriteCache = 0;  // VWC

  uint32_t VersionMajor() const { return version >> 16; }
  uint32_t VersionMinor() const { return (version >> 8) & 0xFF; }
  uint32_t VersionTertiary() const { return version & 0xFF; }
  bool SecuritySupported() const { return oacs & 1; }
};
// False when fewer than 4096 bytes are given.
bool DecodeNvmeController(const uint8_t* data, size_t length, NvmeControllerInfo& info);

struct NvmeLbaFormat {
  uint16_t metadataSize = 0;
  uint8_t dataSizeShift = 0;       // LBADS: the sector is 2^LBADS bytes
  uint8_t relativePerformance = 0;
};

struct NvmeNamespaceInfo {
  uint64_t size = 0;               // NSZE, logical blocks
  uint64_t capacity = 0;           // NCAP
  uint64_t utilization = 0;        // NUSE
  uint8_t features = 0;            // NSFEAT
  uint8_t formatCount = 0;         // NLBAF + 1, at most 16
  uint8_t formattedIndex = 0;      // FLBAS bits 0-3
  std::array<NvmeLbaFormat, 16> formats{};
  std::array<uint8_t, 16> nguid{};
  std::array<uint8_t, 8> eui64{};
  // The sector size of the format in use; 0 when FLBAS names no listed
  // format or its LBADS is below 9 or above 31.
  uint32_t sectorSize = 0;
};
bool DecodeNvmeNamespace(const uint8_t* data, size_t length, NvmeNamespaceInfo& info);

struct NvmeHealthInfo {
  uint8_t criticalWarning = 0;
  uint16_t temperatureKelvin = 0;  // composite temperature
  uint8_t availableSpare = 0;      // percent
  uint8_t availableSpareThreshold = 0;
  uint8_t percentageUsed = 0;
  NvmeU128 dataUnitsRead;          // thousands of 512-byte units
  NvmeU128 dataUnitsWritten;
  NvmeU128 hostReadCommands;
  NvmeU128 hostWriteCommands;
  NvmeU128 controllerBusyTime;     // minutes
  NvmeU128 powerCycles;
  NvmeU128 powerOnHours;
  NvmeU128 unsafeShutdowns;
  NvmeU128 mediaErrors;
  NvmeU128 errorLogEntries;
  uint32_t warningTemperatureMinutes = 0;
  uint32_t criticalTemperatureMinutes = 0;
  std::array<uint16_t, 8> sensorKelvin{};  // 0: sensor not reported
};
// False when fewer than 512 bytes are given.
bool DecodeNvmeHealth(const uint8_t* data, size_t length, NvmeHealthInfo& info);

// A fixed-width ASCII field without its trailing blanks and zeros.
std::string NvmeTrimmedText(const uint8_t* data, size_t length);

}  // namespace d2
