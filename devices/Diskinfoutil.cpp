/*
 * Collects what can be learned of one disk into a DeviceInfo, starting with the facts the platform
 * knows without asking the drive. If commands can reach the drive, ATA is tried first and NVMe
 * only when ATA gives no identity; SCSI follows in either case, fills identity fields still empty
 * and looks for a USB bridge. A query path that is unset or yields no interface counts as no
 * answer. Unanswered queries are listed in unsupported, while the fields they would have filled
 * keep their empty or unknown values.
 */
#include "devices/Diskinfoutil.h"

#include <cstdio>

#include "devices/Atautil.h"
#include "devices/Nvmeutil.h"
#include "devices/Scsiqueryutil.h"
#include "devices/Scsiutil.h"

namespace d2 {
namespace {

// Drive strings are untrusted bytes: stop at a zero, show anything that is
// not printable ASCII as '?', drop the blanks around.
std::string PrintableText(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length && data[i] != 0; ++i)
    text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '?');
  size_t first = text.find_first_not_of(' ');
  // Text of nothing but blanks becomes empty, so callers can test empty() for "no value". For "
  // AB C  " first is 2 and last is 5, which keeps the four characters "AB C".
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Hex4(uint32_t value) {
  char text[16];
  // Pads to at least four digits, so 0x1F prints as 0x001F. Even a full 32-bit value needs only 10
  // characters and the terminator, which fits the buffer.
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

void AskScsi(clPathDisk& disk, DeviceInfo& info, const DeviceQueryPaths& paths) {
  std::unique_ptr<clScsi> scsi = paths.scsi ? paths.scsi(disk) : nullptr;
  if (!scsi) {
    info.unsupported.push_back("SCSI commands (no way to send them)");
    return;
  }
  uint8_t inquiry[96] = {};
  uint32_t length = sizeof inquiry;
  // length goes in as the buffer size and is then tested as the reply's length. The revision field
  // ends at byte 36, so a shorter reply would leave some of the text fields below without data
  // from the drive.
  if (!ScsiInquiry(*scsi, inquiry, &length) || length < 36) {
    info.unsupported.push_back("SCSI INQUIRY");
  } else {
    // Standard INQUIRY data: vendor 8-15, product 16-31, revision 32-35.
    if (info.vendor.empty()) info.vendor = PrintableText(inquiry + 8, 8);
    // Model and firmware from ATA or NVMe are kept, since a bridge may answer INQUIRY with a name
    // of its own. For the same reason carriedBy becomes "SCSI" only when neither of those
    // answered.
    if (info.model.empty()) info.model = PrintableText(inquiry + 16, 16);
    if (info.firmware.empty()) info.firmware = PrintableText(inquiry + 32, 4);
    if (info.carriedBy.empty()) info.carriedBy = "SCSI";
  }
  ScsiCapacityAnswer capacity;
  if (ScsiCapacity(*scsi, capacity)) {
    info.details.push_back("SCSI capacity: " + std::to_string(capacity.blockCount) + " blocks of " +
                           std::to_string(capacity.blockLength) + " bytes");
  } else {
    info.unsupported.push_back("SCSI READ CAPACITY");
  }
  if (disk.IsUsb()) {
    // The chip is stored on the disk object, so a value identified earlier is reused and the drive
    // is asked only while it is 0.
    if (!disk.bridgeChip) disk.bridgeChip = IdentifyBridgeChip(*scsi);
    UsbBridgeAnswer bridge = IdentifyUsbBridge(*scsi);
    if (bridge.found) {
      info.bridge = "USB vendor " + Hex4(bridge.vendorId) + ", product " + Hex4(bridge.productId);
      info.bridge += bridge.kind == kBridgeNvme ? " (NVMe bridge)" : bridge.kind == kBridgeSata ? " (SATA bridge)" : "";
    }
    // The chip can be known without the USB ids, and then the text starts with "chip "; otherwise
    // it is appended after a comma.
    if (disk.bridgeChip) info.bridge += (info.bridge.empty() ? "chip " : ", chip ") + Hex4(disk.bridgeChip);
  }
  scsi->Close();
}

// SMART health: the drive's own verdict when the path carries output
// registers, else the attributes against their thresholds.
std::string AtaHealth(clAta& ata) {
  switch (ata.SmartReturnStatus()) {
    case kSmartStatusGood: return "SMART: no threshold exceeded";
    case kSmartStatusExceeded: return "SMART: a threshold is exceeded (the drive expects to fail)";
    default: break;
  }
  SmartBlock data{}, thresholds{};
  // The empty result makes AskAta list SMART READ DATA as unsupported.
  if (!ata.SmartReadData(data.data())) return {};
  std::string failing;
  int counted = 0;
  if (ata.SmartReadThresholds(thresholds.data())) {
    for (const SmartAttribute& attribute : SmartAttributes(data)) {
      const std::optional<uint8_t> limit = SmartThresholdOf(thresholds, attribute.id);
      // An attribute with no threshold, or with a threshold of 0, cannot be judged and is left out
      // of counted. Of the others, one at its limit already fails: with a limit of 36, a current
      // value of 36 is listed and 37 is not.
      if (!limit || *limit == 0) continue;
      ++counted;
      if (attribute.current <= *limit) failing += (failing.empty() ? "" : ", ") + std::to_string(attribute.id);
    }
  }
  ata.Close();
  // Also reached when the thresholds could not be read at all, because counted then stays 0.
  if (counted == 0) return "SMART: attributes read, no thresholds to judge them";
  if (!failing.empty()) return "SMART: attributes at or below their threshold: " + failing;
  return "SMART: " + std::to_string(counted) + " attributes above their thresholds";
}

bool AskAta(clPathDisk& disk, DeviceInfo& info, const DeviceQueryPaths& paths) {
  std::unique_ptr<clAta> ata = paths.ata ? paths.ata(disk) : nullptr;
  const IdentifyBlock* id = ata ? IdentifyData(*ata) : nullptr;
  // Returns before info is touched, so the NVMe attempt that follows starts from clean fields.
  if (!id) return false;
  info.carriedBy = "ATA";
  info.model = AtaTrimmed(IdentifyModel(*id));
  info.serial = AtaTrimmed(IdentifySerial(*id));
  info.firmware = AtaTrimmed(IdentifyFirmware(*id));
  const uint16_t rotation = IdentifyRotationRate(*id);
  // IsSolidState decides first. Failing that, a rate from 2 to 0xFFFE is taken as rpm, so 7200
  // gives 0 (spinning); 0, 1 and 0xFFFF leave -1, which GatherDeviceInfo may still settle from the
  // system's flag.
  info.solidState = IsSolidState(*id) ? 1 : rotation > 1 && rotation != 0xFFFF ? 0 : -1;
  if (info.solidState == 1) info.solidStateBasis = rotation == 1 ? "IDENTIFY: no rotation" : "IDENTIFY: model name";
  if (info.solidState == 0) info.solidStateBasis = "IDENTIFY: " + std::to_string(rotation) + " rpm";
  info.details.push_back("ATA sectors: " + std::to_string(IdentifySectorCount(*id)) + " of " +
                         std::to_string(IdentifyLogicalSectorSize(*id)) + " bytes");
  if (const char* version = AtaMajorVersionName(IdentifyMajorVersion(*id))) info.details.push_back(std::string("ATA standard: ") + version);
  if (IdentifyIsSata(*id)) info.details.push_back(std::string("SATA link: ") + SataSpeedName(IdentifySataCurrentSpeed(*id)));
  info.health = AtaHealth(*ata);
  if (info.health.empty()) info.unsupported.push_back("SMART READ DATA");
  return true;
}

std::string NvmeHealth(const NvmeHealthInfo& h) {
  std::string text = "NVMe: ";
  if (h.criticalWarning == 0) {
    text += "no critical warning";
  } else {
    char warning[48];
    std::snprintf(warning, sizeof warning, "critical warning 0x%02X", h.criticalWarning);
    text += warning;
  }
  // Whole degrees: 310 K prints as 37 C. A reading below 273 is left out of the line instead of
  // being shown as negative.
  if (h.temperatureKelvin >= 273) text += ", " + std::to_string(int(h.temperatureKelvin) - 273) + " C";
  text += ", spare " + std::to_string(h.availableSpare) + " %";
  text += ", " + std::to_string(h.percentageUsed) + " % used";
  text += ", " + NvmeU128Text(h.powerOnHours) + " power-on hours";
  text += ", " + NvmeU128Text(h.mediaErrors) + " media errors";
  return text;
}

bool AskNvme(clPathDisk& disk, DeviceInfo& info, const DeviceQueryPaths& paths) {
  std::unique_ptr<clNvme> nvme = paths.nvme ? paths.nvme(disk) : nullptr;
  const NvmeBlock* data = nvme ? ControllerData(*nvme) : nullptr;
  NvmeControllerInfo controller;
  // Both the controller data and its decoding must succeed before info is written, so false means
  // that nothing was changed.
  if (!data || !DecodeNvmeController(data->data(), data->size(), controller)) return false;
  info.carriedBy = "NVMe";
  info.model = controller.modelNumber;
  info.serial = controller.serialNumber;
  info.firmware = controller.firmwareRevision;
  info.solidState = 1;
  info.solidStateBasis = "an NVMe drive";
  if (controller.version != 0)
    info.details.push_back("NVMe version: " + std::to_string(controller.VersionMajor()) + "." +
                           std::to_string(controller.VersionMinor()));
  // From here on a failure costs only its own line of the report: the drive has identified itself,
  // and the function still returns true.
  NvmeNamespaceInfo space;
  if (NamespaceData(*nvme, 1) && nvme->HeldNamespaceData() &&
      DecodeNvmeNamespace(nvme->HeldNamespaceData()->data(), nvme->HeldNamespaceData()->size(), space))
    info.details.push_back("NVMe namespace 1: " + std::to_string(space.size) + " blocks of " +
                           std::to_string(space.sectorSize) + " bytes");
  else
    info.unsupported.push_back("NVMe IDENTIFY NAMESPACE");
  uint8_t log[512] = {};
  NvmeHealthInfo health;
  // The count field is zero-based: 128 dwords.
  if (nvme->GetLogPage(kNvmeLogHealth, sizeof log / 4 - 1, log, sizeof log) &&
      DecodeNvmeHealth(log, sizeof log, health))
    info.health = NvmeHealth(health);
  else
    info.unsupported.push_back("NVMe health log");
  nvme->Close();
  return true;
}

}  // namespace

DeviceQueryPaths PlatformQueryPaths() {
  DeviceQueryPaths paths;
  paths.scsi = [](clDisk& disk) { return CreateScsiInterface(disk); };
  paths.ata = [](clDisk& disk) { return CreateAtaInterface(disk); };
  paths.nvme = [](clDisk& disk) { return CreateNvmeInterface(disk); };
  return paths;
}

DeviceInfo GatherDeviceInfo(clPathDisk& disk, const DeviceQueryPaths& paths) {
  DeviceInfo info;
  info.bytes = disk.DiskLength();
  info.logicalSectorSize = disk.SectorSize();
  info.physicalSectorSize = disk.PhysicalSectorSize();
  info.busType = disk.BusType();
  info.access = disk.AccessProblem();
  // With an access problem no query is sent and unsupported stays empty, so the report gives the
  // one reason instead of a list of failures.
  if (info.access.empty()) {
    // A drive speaks ATA or NVMe; only when neither answers are both named.
    if (!AskAta(disk, info, paths) && !AskNvme(disk, info, paths)) {
      info.unsupported.push_back("ATA IDENTIFY");
      info.unsupported.push_back("NVMe IDENTIFY");
    }
    AskScsi(disk, info, paths);
  }
  // Fallback for a drive that did not settle the question itself; it also applies when access was
  // refused. The two scales run opposite ways: Rotational() 0 means solidState 1, and -1 leaves it
  // unknown.
  if (info.solidState < 0 && disk.Rotational() >= 0) {
    info.solidState = disk.Rotational() == 0 ? 1 : 0;
    info.solidStateBasis = "the system's rotational flag";
  }
  return info;
}

}  // namespace d2
