#include "devices/Diskinfoutil.h"

#include <cstdio>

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
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

void AskScsi(clPathDisk& disk, DeviceInfo& info) {
  std::unique_ptr<clScsi> scsi = CreateScsiInterface(disk);
  if (!scsi) {
    info.unsupported.push_back("SCSI commands (no way to send them)");
    return;
  }
  uint8_t inquiry[96] = {};
  uint32_t length = sizeof inquiry;
  if (!ScsiInquiry(*scsi, inquiry, &length) || length < 36) {
    info.unsupported.push_back("SCSI INQUIRY");
  } else {
    // Standard INQUIRY data: vendor 8-15, product 16-31, revision 32-35.
    if (info.vendor.empty()) info.vendor = PrintableText(inquiry + 8, 8);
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
    if (!disk.bridgeChip) disk.bridgeChip = IdentifyBridgeChip(*scsi);
    UsbBridgeAnswer bridge = IdentifyUsbBridge(*scsi);
    if (bridge.found) {
      info.bridge = "USB vendor " + Hex4(bridge.vendorId) + ", product " + Hex4(bridge.productId);
      info.bridge += bridge.kind == kBridgeNvme ? " (NVMe bridge)" : bridge.kind == kBridgeSata ? " (SATA bridge)" : "";
    }
    if (disk.bridgeChip) info.bridge += (info.bridge.empty() ? "chip " : ", chip ") + Hex4(disk.bridgeChip);
  }
  scsi->Close();
}

}  // namespace

DeviceInfo GatherDeviceInfo(clPathDisk& disk) {
  DeviceInfo info;
  info.bytes = disk.DiskLength();
  info.logicalSectorSize = disk.SectorSize();
  info.physicalSectorSize = disk.PhysicalSectorSize();
  info.busType = disk.BusType();
  info.access = disk.AccessProblem();
  if (info.access.empty()) AskScsi(disk, info);
  if (info.solidState < 0 && disk.Rotational() >= 0) {
    info.solidState = disk.Rotational() == 0 ? 1 : 0;
    info.solidStateBasis = "the system's rotational flag";
  }
  return info;
}

}  // namespace d2
