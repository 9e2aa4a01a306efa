// The standard SCSI queries (INQUIRY, READ CAPACITY) and the identification
// of USB bridge chips from their INQUIRY data and vendor information blocks.
// Every answer is untrusted: a bridge may return any bytes, so each test
// first checks that enough of them came.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Scsiutil.h"

namespace d2 {

// Bridge kinds, numbered as the storage bus types SATA and NVMe.
enum BridgeKind : uint32_t { kBridgeUnknown = 0, kBridgeSata = 11, kBridgeNvme = 17 };

// INQUIRY with the low byte of *length as allocation length; *length comes
// back as the bytes moved.
bool ScsiInquiry(clScsi& scsi, uint8_t* buffer, uint32_t* length);
bool ReadCapacity10(clScsi& scsi, uint8_t* buffer8);
bool ReadCapacity16(clScsi& scsi, uint8_t* buffer32);

struct ScsiCapacityAnswer {
  uint64_t blockCount = 0;
  uint32_t blockLength = 0;
};
// READ CAPACITY (16) first, then (10); false when neither answers.
bool ScsiCapacity(clScsi& scsi, ScsiCapacityAnswer& answer);
uint64_t ScsiCapacityBytes(clScsi& scsi);

struct ScsiDiskInfo {
  std::unique_ptr<clScsi> scsi;
  std::vector<uint8_t> inquiry;  // at most 128 bytes
  bool capacity10 = false;
  bool capacity16 = false;
  uint64_t lastBlock = 0;
  uint32_t blockLength = 0;
};
// Takes the interface; none when no block length or no INQUIRY came.
std::unique_ptr<ScsiDiskInfo> CreateScsiDiskInfo(std::unique_ptr<clScsi> scsi);

// Pure tests over INQUIRY data, as IdentifyBridgeChip applies them.
uint32_t BridgeChipFromInquiry64(const uint8_t* data, uint32_t length);
uint32_t BridgeChipFromInquiry38(const uint8_t* data, uint32_t length);
uint32_t IdentifyBridgeChip(clScsi& scsi);

// Vendor information blocks; 0 when the bridge does not answer as that
// vendor's chip.
uint16_t AsmediaBridgeProduct(clScsi& scsi);
uint16_t JmicronBridgeProduct(clScsi& scsi);
bool JmicronInfoMarked(clScsi& scsi);
uint32_t AsmediaProductKind(uint16_t product);
uint32_t JmicronProductKind(uint16_t product);

struct UsbBridgeAnswer {
  bool found = false;
  uint32_t kind = kBridgeUnknown;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};
UsbBridgeAnswer IdentifyUsbBridge(clScsi& scsi);

const char* BusTypeName(uint32_t busType);

}  // namespace d2
