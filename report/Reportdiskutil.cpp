#include "report/Reportdiskutil.h"

#include <algorithm>

#include "devices/Diskinfoutil.h"
#include "devices/Scsiqueryutil.h"

namespace d2 {

void AddDriveAnswers(clDisk& disk, ReportDisk& d) {
  const DeviceQueryPaths paths = PlatformQueryPaths();
  if (d.usb && paths.scsi) {
    if (std::unique_ptr<clScsi> scsi = paths.scsi(disk)) {
      const UsbBridgeAnswer bridge = IdentifyUsbBridge(*scsi);
      if (bridge.found && bridge.vendorId != 0) {
        ReportUsbBridge b;
        b.vendorId = bridge.vendorId;
        if (bridge.productId != 0) b.productId = bridge.productId;
        d.bridge = b;
      }
    }
  }
  if (paths.scsi) {
    if (std::unique_ptr<ScsiDiskInfo> info = CreateScsiDiskInfo(paths.scsi(disk))) {
      ReportScsiFacts s;
      s.inquiry = info->inquiry;
      s.capacity10 = info->capacity10;
      s.capacity16 = info->capacity16;
      s.blockSize10 = s.blockSize16 = info->blockLength;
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
        const uint32_t count =
            DecodeNvmeController(block->data(), block->size(), c) ? std::min<uint32_t>(c.namespaceCount, 16) : 0;
        for (uint32_t nsid = 1; nsid <= count; ++nsid) {
          if (NamespaceData(*nvme, nsid) && nvme->HeldNamespaceData() != nullptr)
            n.namespaces.emplace_back(nsid, ReportAnswer<NvmeBlock>::Of(*nvme->HeldNamespaceData()));
          else
            n.namespaces.emplace_back(nsid, ReportAnswer<NvmeBlock>::Failed(kErrorIoDevice));
        }
      } else {
        n.controller.error = kErrorIoDevice;
      }
      d.nvme = std::move(n);
    }
  }
}

}  // namespace d2
