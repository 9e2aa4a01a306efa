// What the device layer's command paths tell of one disk, for the report:
// the USB bridge, SCSI INQUIRY and READ CAPACITY, ATA IDENTIFY and the NVMe
// identify blocks. Shared by every platform's report machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/Deviceutil.h"
#include "report/Reportmachineutil.h"

namespace d2 {

// Fills d.bridge (for a USB disk), d.scsi, d.identify and d.nvme from
// whatever the platform's interfaces to `disk` answer.
void AddDriveAnswers(clDisk& disk, ReportDisk& d);

// Storage property descriptors as the storage drivers answer them, read
// within both the bytes given and the descriptor's own Size field; false
// when the fields shown do not fit.
bool DecodeAdapterDescriptor(const uint8_t* data, size_t size, ReportAdapterFacts& facts);
bool DecodeTrimDescriptor(const uint8_t* data, size_t size, bool& trimEnabled);
// The entries that fit both InfoCount and the bytes.
bool DecodeTemperatureDescriptor(const uint8_t* data, size_t size, std::vector<ReportTemperature>& entries);

}  // namespace d2
