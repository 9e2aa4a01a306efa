// What the device layer's command paths tell of one disk, for the report:
// the USB bridge, SCSI INQUIRY and READ CAPACITY, ATA IDENTIFY and the NVMe
// identify blocks. Shared by every platform's report machine.
#pragma once
#include "devices/Deviceutil.h"
#include "report/Reportmachineutil.h"

namespace d2 {

// Fills d.bridge (for a USB disk), d.scsi, d.identify and d.nvme from
// whatever the platform's interfaces to `disk` answer.
void AddDriveAnswers(clDisk& disk, ReportDisk& d);

}  // namespace d2
