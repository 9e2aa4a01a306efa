/*
 * Asks one disk's SCSI, ATA and NVMe interfaces for what the report shows, leaving an optional
 * field of the ReportDisk unset when its interface is missing or gives no answer. The USB bridge
 * is tried only when the caller has already set d.usb. The decoders below work on raw
 * little-endian descriptor bytes instead, and DescriptorBytes limits how far each may read.
 */
#include "report/Reportdiskutil.h"

#include <algorithm>

#include "devices/Diskinfoutil.h"
#include "devices/Scsiqueryutil.h"
#include "engine/Endianfun.h"

namespace d2 {

void AddDriveAnswers(clDisk& disk, ReportDisk& d) {
  const DeviceQueryPaths paths = PlatformQueryPaths();
  if (d.usb && paths.scsi) {
    if (std::unique_ptr<clScsi> scsi = paths.scsi(disk)) {
      const UsbBridgeAnswer bridge = IdentifyUsbBridge(*scsi);
      if (bridge.found && bridge.vendorId != 0) {
        ReportUsbBridge b;
        b.vendorId = bridge.vendorId;
        // A product id of 0 leaves the field unset, so the report can tell an unknown product from
        // a real number.
        if (bridge.productId != 0) b.productId = bridge.productId;
        d.bridge = b;
      }
    }
  }
  if (paths.scsi) {
    // The SCSI path is asked again here: the interface used for the bridge ended with its own
    // block, and this one is handed over to CreateScsiDiskInfo.
    if (std::unique_ptr<ScsiDiskInfo> info = CreateScsiDiskInfo(paths.scsi(disk))) {
      ReportScsiFacts s;
      s.inquiry = info->inquiry;
      s.capacity10 = info->capacity10;
      s.capacity16 = info->capacity16;
      s.blockSize10 = s.blockSize16 = info->blockLength;
      // The 10-byte command has a 32-bit block number, so a larger disk is shown as 0xFFFFFFFF,
      // which is also what READ CAPACITY (10) itself returns then.
      s.maxBlock10 = uint32_t(std::min<uint64_t>(info->lastBlock, UINT32_MAX));
      s.maxBlock16 = info->lastBlock;
      d.scsi = s;
    }
  }
  if (paths.ata) {
    if (std::unique_ptr<clAta> ata = paths.ata(disk)) {
      if (const IdentifyBlock* id = IdentifyData(*ata)) d.identify = *id;
    }
  }
  if (paths.nvme) {
    if (std::unique_ptr<clNvme> nvme = paths.nvme(disk)) {
      ReportNvmeFacts n;
      if (const NvmeBlock* block = ControllerData(*nvme)) {
        n.controller = ReportAnswer<NvmeBlock>::Of(*block);
        NvmeControllerInfo c;
        // Namespace ids start at 1 and at most 16 are queried, so a controller reporting 32 gets
        // ids 1 to 16. A block that can't be decoded is still kept, with no namespaces.
        const uint32_t count =
            DecodeNvmeController(block->data(), block->size(), c) ? std::min<uint32_t>(c.namespaceCount, 16) : 0;
        for (uint32_t nsid = 1; nsid <= count; ++nsid) {
          if (NamespaceData(*nvme, nsid) && nvme->HeldNamespaceData() != nullptr)
            n.namespaces.emplace_back(nsid, ReportAnswer<NvmeBlock>::Of(*nvme->HeldNamespaceData()));
          else
            n.namespaces.emplace_back(nsid, ReportAnswer<NvmeBlock>::Failed(kErrorIoDevice));
        }
      } else {
        // d.nvme is set even so: an interface that failed to identify differs from a disk without
        // one.
        n.controller.error = kErrorIoDevice;
      }
      d.nvme = std::move(n);
    }
  }
}

namespace {

// The bytes a descriptor may be read in: what came, cut to its Size field.
size_t DescriptorBytes(const uint8_t* data, size_t size) {
  // The Size field is at offset 4, so 8 bytes must be there before it can be read. With 40 bytes
  // given, a Size of 32 yields 32 and a Size of 64 yields 40.
  if (data == nullptr || size < 8) return 0;
  return std::min<size_t>(size, GetLe32(data + 4));
}

}  // namespace

bool DecodeAdapterDescriptor(const uint8_t* data, size_t size, ReportAdapterFacts& facts) {
  const size_t n = DescriptorBytes(data, size);
  // The last field read is the 16-bit one at offset 28, which ends at byte 30.
  if (n < 30) return false;
  facts.maximumTransferLength = GetLe32(data + 8);
  facts.maximumPhysicalPages = GetLe32(data + 12);
  facts.alignmentMask = GetLe32(data + 16);
  facts.adapterUsesPio = data[20] != 0;
  facts.adapterScansDown = data[21] != 0;
  facts.commandQueueing = data[22] != 0;
  facts.acceleratedTransfer = data[23] != 0;
  facts.busType = data[24];
  facts.busMajorVersion = GetLe16(data + 26);
  facts.busMinorVersion = GetLe16(data + 28);
  return true;
}

bool DecodeTrimDescriptor(const uint8_t* data, size_t size, bool& trimEnabled) {
  if (DescriptorBytes(data, size) < 9) return false;
  trimEnabled = data[8] != 0;
  return true;
}

bool DecodeTemperatureDescriptor(const uint8_t* data, size_t size, std::vector<ReportTemperature>& entries) {
  constexpr size_t kHeader = 24, kEntry = 16;
  const size_t n = DescriptorBytes(data, size);
  if (n < kHeader) return false;
  // With 56 usable bytes and a count of 4, (56 - 24) / 16 leaves 2 entries.
  const size_t count = std::min<size_t>(GetLe16(data + 12), (n - kHeader) / kEntry);
  entries.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = data + kHeader + i * kEntry;
    ReportTemperature t;
    t.index = GetLe16(e);
    // Temperatures are signed: 0xFFFB reads as -5.
    t.temperature = int16_t(GetLe16(e + 2));
    t.overThreshold = int16_t(GetLe16(e + 4));
    t.underThreshold = int16_t(GetLe16(e + 6));
    entries.push_back(t);
  }
  return true;
}

}  // namespace d2
