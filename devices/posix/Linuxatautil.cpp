// ATA commands on Linux: libata and the SCSI disk driver translate ATA
// PASS-THROUGH (SAT) themselves, so a SATA disk is reached the way a
// translating USB bridge is.
#include "devices/Atautil.h"
#include "devices/Deviceutil.h"
#include "devices/Scsiutil.h"
#include "devices/Usbatautil.h"

namespace d2 {

std::unique_ptr<clAta> CreateAtaInterface(clDisk& disk) {
  if (disk.IsUsb()) {
    if (disk.IsRemovable()) return nullptr;
    return CreateUsbAtaInterface(disk, CreateScsiInterface(disk));
  }
  switch (disk.BusType()) {
    case kBusAta:
    case kBusSata:
    case kBusScsi:
      break;
    default:
      return nullptr;
  }
  std::unique_ptr<clScsi> scsi = CreateScsiInterface(disk);
  if (!scsi) return nullptr;
  auto ata = std::make_unique<clSatUsbAta>(std::move(scsi));
  if (!IdentifyData(*ata)) return nullptr;
  return ata;
}

}  // namespace d2
