// What the device information report asks of the machine. Each query answers
// a record or fails with its error code (ReportAnswer); a section the system
// does not have at all (no setup classes or registry on Linux) answers none
// and is left out of the report. Raw bytes from drives and firmware are
// handed over as they came, so the report reads them with the same decoders
// as the rest of the program.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/Atautil.h"
#include "devices/Nvmeutil.h"
#include "engine/Errorcodes.h"

namespace d2 {

template <class T>
struct ReportAnswer {
  ErrorCode error = kErrorNotSupported;
  T value{};
  bool Ok() const { return error == kOk; }
  static ReportAnswer Of(T v) { return ReportAnswer{kOk, std::move(v)}; }
  static ReportAnswer Failed(ErrorCode e) { return ReportAnswer{e, T{}}; }
};

struct ReportOsFacts {
  uint32_t platformId = 0;
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t productType = 0;  // of GetProductInfo; 0: none
  std::string productName;   // the edition's name; empty when unknown
  uint32_t versionCode = 0;  // devices/Versionfun.h
  uint32_t architecture = 0;
  bool server = false, winPe = false, admin = false;
};

struct ReportCpuFacts {
  std::string vendor, brand;
};

struct ReportMemoryFacts {
  uint64_t availableBytes = 0, totalBytes = 0;
};

struct ReportApp {
  std::u16string name;
  std::u16string version;  // empty without "DisplayVersion"
};

struct ReportIpAddress {
  std::string address, mask;
  uint32_t context = 0;
};

struct ReportAdapter {
  uint32_t index = 0;
  std::string adapterName, description;
  std::vector<uint8_t> mac;
  bool dhcpEnabled = false;
  uint32_t type = 0;  // 6 Ethernet, 71 802.11
  std::vector<ReportIpAddress> current, addresses, gateways, dhcpServers;
  bool haveWins = false;
  std::vector<ReportIpAddress> primaryWins, secondaryWins;
};

struct ReportInterface {
  uint32_t index = 0;
  std::u16string name;
};

// One device node of a setup class.
struct ReportDeviceNode {
  uint32_t instance = 0;
  std::u16string friendlyName, description, instanceId, driverKey;
  std::vector<uint32_t> ancestors;  // parent first, up to the root
  std::vector<std::u16string> upperFilters, lowerFilters;
};

struct ReportFilters {
  std::vector<std::u16string> upper, lower;
};

struct ReportDeviceClass {
  ReportAnswer<std::vector<ReportDeviceNode>> nodes;
  ReportAnswer<ReportFilters> filters;  // the class key's values
};

enum class UsbEntryKind { HostController, Hub, Device, Unknown };
enum class UsbEntryFailure { None, OpenParentHub, PortInformation, PortNumber };
struct ReportUsbEntry {
  UsbEntryKind kind = UsbEntryKind::Unknown;
  uint32_t instance = 0;
  UsbEntryFailure failure = UsbEntryFailure::None;
  uint32_t portCount = 0, portNumber = 0;
  uint16_t usbVersion = 0, vendorId = 0, productId = 0;
  std::string manufacturer, product, serialNumber;
};

struct ReportDeviceNumber {
  uint32_t deviceType = 0;
  uint32_t deviceNumber = 0;
  uint32_t partitionNumber = 0;
};

struct ReportGeometry {
  uint32_t mediaType = 0;  // 11 removable, 12 fixed
  int64_t cylinders = 0;
  uint32_t tracksPerCylinder = 0, sectorsPerTrack = 0, bytesPerSector = 0;
};

struct ReportHotplug {
  bool mediaRemovable = false, mediaHotplug = false, deviceHotplug = false, writeCacheEnableOverride = false;
};

struct ReportScsiAddress {
  uint32_t port = 0, adapter = 0, target = 0, lun = 0;
};

struct ReportPartitionEntry {
  bool empty = false;
  uint64_t start = 0, length = 0;
  uint32_t number = 0;
  uint8_t mbrType = 0;  // MBR
  bool bootable = false;
  std::array<uint8_t, 16> typeGuid{}, uniqueGuid{};  // GPT
  uint64_t attributes = 0;
  std::u16string name;
};

enum class LayoutStyle { Mbr, Gpt, Unknown };
struct ReportDriveLayout {
  LayoutStyle style = LayoutStyle::Unknown;
  uint32_t signature = 0;                 // MBR
  std::array<uint8_t, 16> diskId{};       // GPT
  uint64_t startingUsableOffset = 0, usableLength = 0;
  uint32_t maxPartitionCount = 0;
  std::vector<ReportPartitionEntry> entries;
};

// STORAGE_ADAPTER_DESCRIPTOR, the fields shown.
struct ReportAdapterFacts {
  uint32_t maximumTransferLength = 0, maximumPhysicalPages = 0, alignmentMask = 0;
  bool adapterUsesPio = false, adapterScansDown = false, commandQueueing = false, acceleratedTransfer = false;
  uint8_t busType = 0;
  uint16_t busMajorVersion = 0, busMinorVersion = 0;
};

struct ReportTemperature {
  uint32_t index = 0;
  int16_t temperature = 0, overThreshold = 0, underThreshold = 0;
};

// What one disk's SCSI interface answered.
struct ReportScsiFacts {
  std::vector<uint8_t> inquiry;
  bool capacity10 = false, capacity16 = false;
  uint32_t blockSize10 = 0, maxBlock10 = 0;
  uint32_t blockSize16 = 0;
  uint64_t maxBlock16 = 0;
};

struct ReportPciSpeed {
  uint32_t maxGeneration = 0, maxWidth = 0;
  uint32_t currentGeneration = 0, currentWidth = 0;
};

struct ReportNvmeFacts {
  std::optional<ReportPciSpeed> slotSpeed;
  ReportAnswer<NvmeBlock> controller;
  // Per namespace id: its IDENTIFY NAMESPACE block or the failure.
  std::vector<std::pair<uint32_t, ReportAnswer<NvmeBlock>>> namespaces;
};

struct ReportUsbBridge {
  uint16_t vendorId = 0;
  std::optional<uint16_t> productId;
};

struct ReportDisk {
  int number = 0;
  bool systemDisk = false;
  std::string driveLetters;  // "C:, D:"
  std::optional<ReportDeviceNode> node;
  ErrorCode openError = kOk;  // the storage block below needs the opened disk
  ReportAnswer<std::vector<uint8_t>> deviceDescriptor;  // STORAGE_DEVICE_DESCRIPTOR bytes
  ReportAnswer<ReportAdapterFacts> adapter;
  ReportAnswer<bool> trimEnabled;
  ReportAnswer<std::vector<ReportTemperature>> temperatures;
  ReportAnswer<ReportDeviceNumber> deviceNumber;
  ReportAnswer<ReportGeometry> geometry;
  ReportAnswer<ReportHotplug> hotplug;
  ReportAnswer<ReportScsiAddress> scsiAddress;
  ReportAnswer<uint64_t> length;
  ReportAnswer<bool> writable;
  ReportAnswer<ReportDriveLayout> layout;
  bool usb = false;
  bool removableMedia = false;
  std::optional<ReportUsbBridge> bridge;
  uint32_t busType = 0;
  bool sdMmc = false;  // for bus type 12: MMC rather than SD
  std::optional<ReportScsiFacts> scsi;        // none: "ScsiDiskCreate fail"
  std::optional<IdentifyBlock> identify;      // none: "ATA Identify read fail"
  std::optional<ReportNvmeFacts> nvme;        // none: no NVMe block
};

struct ReportPartitionInfo {
  LayoutStyle style = LayoutStyle::Unknown;
  ReportPartitionEntry entry;
};

struct ReportExtent {
  uint32_t disk = 0;
  uint64_t start = 0, length = 0;
};

// What an opened removable, fixed or CD-ROM volume (or its letter) answers.
struct ReportVolumeStorage {
  ReportAnswer<std::u16string> deviceName;  // IOCTL_MOUNTDEV_QUERY_DEVICE_NAME
  ReportAnswer<ReportDeviceNumber> deviceNumber;
  ReportAnswer<ReportGeometry> geometry;  // the CD-ROM geometry on a CD-ROM volume
  ReportAnswer<ReportHotplug> hotplug;
  ReportAnswer<ReportPartitionInfo> partition;
  std::optional<ReportAnswer<std::vector<ReportExtent>>> extents;  // none on a CD-ROM volume
};

struct ReportVolumeInfo {
  uint32_t driveType = 0;  // DRIVE_* numbers
  ReportAnswer<std::u16string> label;  // with fileSystem and serial below
  std::u16string fileSystem;
  uint32_t serial = 0;
  ReportAnswer<std::pair<uint64_t, uint64_t>> space;  // total, free
  ReportAnswer<std::u16string> volumeName;
};

struct ReportVolume {
  std::u16string name;
  std::optional<ReportDeviceNode> node;
  // None where volumes have no root path (Linux partitions).
  std::optional<ReportAnswer<std::u16string>> root;  // failure: VolumeGetRootNameW
  std::optional<ReportVolumeInfo> info;
  // The volume's first sector, for the file-system block; none when not
  // asked. kErrorOutOfMemory: no buffer for it.
  std::optional<ReportAnswer<std::vector<uint8_t>>> bootSector;
  uint64_t bytes = 0;  // the partition's size, 0 when unknown
  std::optional<ReportVolumeStorage> storage;  // none where it is not asked
  ErrorCode openError = kOk;  // the volume itself could not be opened
};

struct ReportDriveLetter {
  char letter = 'C';
  std::u16string volumeName;  // the root itself when the root has none
  ReportVolumeInfo info;
  std::optional<std::u16string> connectionName;  // network drives
  // The opened letter (not for network drives): its error, and its first
  // sector for the file-system block.
  ErrorCode openError = kOk;
  std::optional<ReportAnswer<std::vector<uint8_t>>> bootSector;
  std::optional<ReportVolumeStorage> storage;
};

struct ReportOptical {
  int number = 0;
  ErrorCode openError = kOk;
  ReportAnswer<ReportDeviceNumber> deviceNumber;
};

class clReportMachine {
 public:
  virtual ~clReportMachine() = default;

  virtual ReportAnswer<ReportOsFacts> OsFacts() { return {}; }
  virtual ReportAnswer<ReportCpuFacts> CpuFacts() { return {}; }
  // The registry value "SMBiosData": 8 bytes of header (calling method,
  // major, minor, DMI revision, 32-bit length) and the table.
  virtual ReportAnswer<std::vector<uint8_t>> SmbiosData() { return {}; }
  virtual ReportAnswer<ReportMemoryFacts> Memory() { return {}; }
  virtual ReportAnswer<uint32_t> UiLanguage() { return {}; }
  // Texts of the management query; none when it answers none.
  virtual std::optional<std::u16string> OsCaption() { return std::nullopt; }
  virtual std::optional<std::u16string> TimeZoneCaption() { return std::nullopt; }

  // None: no such section on this system.
  virtual std::optional<ReportAnswer<std::u16string>> DnsHostname() { return std::nullopt; }
  virtual std::optional<ReportAnswer<std::u16string>> NetBiosName() { return std::nullopt; }
  virtual std::optional<ReportAnswer<std::u16string>> UserName() { return std::nullopt; }
  // One answer per registry view read.
  virtual std::optional<std::vector<ReportAnswer<std::vector<ReportApp>>>> InstalledApps() { return std::nullopt; }
  virtual std::optional<ReportAnswer<std::vector<ReportInterface>>> NetInterfaces() { return std::nullopt; }
  virtual std::optional<ReportAnswer<std::vector<ReportAdapter>>> NetAdapters() { return std::nullopt; }
  // classGuid as "{4D36E96A-...}"; onlyPresent false for the USB class.
  virtual std::optional<ReportDeviceClass> DeviceClass(const std::string& /*classGuid*/, bool /*onlyPresent*/) {
    return std::nullopt;
  }
  virtual std::optional<std::vector<ReportUsbEntry>> UsbList() { return std::nullopt; }
  virtual std::vector<ReportDisk> Disks() { return {}; }
  virtual std::optional<std::vector<ReportOptical>> Opticals() { return std::nullopt; }
  virtual std::optional<std::vector<ReportVolume>> Volumes() { return std::nullopt; }
  virtual std::optional<std::vector<ReportDriveLetter>> DriveLetters() { return std::nullopt; }
};

// This system's machine; none where the report has no machine yet.
std::unique_ptr<clReportMachine> PlatformReportMachine();

}  // namespace d2
