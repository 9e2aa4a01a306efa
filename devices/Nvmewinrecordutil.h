// The Windows request records that carry NVMe commands, built and read as
// bytes so the layouts are tested on every platform: the storage property
// query for protocol-specific data, STORAGE_PROTOCOL_COMMAND, and the
// IOCTL_SCSI_MINIPORT buffers of Intel's NVMe ("NvmeMini"/"NvmeRAID") and
// Rapid Storage ("IntelNvm") drivers. None of them holds a pointer-sized
// field, so one layout serves 32-bit and 64-bit builds alike.
#pragma once
#include <cstddef>
#include <cstdint>

#include "devices/Nvmeutil.h"

namespace d2 {

// Whether the storage protocol requests (property query and
// IOCTL_STORAGE_PROTOCOL_COMMAND) carry NVMe commands on this Windows
// version code: the Windows 10 family only.
bool WindowsHasNvmeStorageRequests(uint32_t versionCode);

// ---- IOCTL_STORAGE_QUERY_PROPERTY with STORAGE_PROTOCOL_SPECIFIC_DATA.
// In: PropertyId 0, QueryType 4, then the protocol data at 8.
// Out: STORAGE_PROTOCOL_DATA_DESCRIPTOR: Version 0, Size 4, protocol data 8.
// Protocol data fields (relative): ProtocolType 0, DataType 4, request
// value 8, request sub-value 12, data offset 16, data length 20; the data
// offset counts from the start of the protocol data.
constexpr uint32_t kPropertyQueryHeader = 52;
constexpr size_t kPqPropertyId = 0;
constexpr size_t kPqQueryType = 4;
constexpr size_t kPqProtocolData = 8;
constexpr size_t kPdProtocolType = 0;
constexpr size_t kPdDataType = 4;
constexpr size_t kPdRequestValue = 8;
constexpr size_t kPdRequestSubValue = 12;
constexpr size_t kPdDataOffset = 16;
constexpr size_t kPdDataLength = 20;
constexpr uint32_t kProtocolDataSize = 40;      // sizeof STORAGE_PROTOCOL_SPECIFIC_DATA
constexpr uint32_t kProtocolDescriptorSize = 48;  // version and size of the answer

constexpr uint32_t kPropertyAdapterProtocolSpecific = 49;
constexpr uint32_t kPropertyDeviceProtocolSpecific = 50;
constexpr uint32_t kStorageProtocolNvme = 3;
constexpr uint32_t kNvmeDataTypeIdentify = 1;
constexpr uint32_t kNvmeDataTypeLogPage = 2;

struct NvmePropertyRequest {
  uint32_t propertyId = kPropertyDeviceProtocolSpecific;
  uint32_t dataType = kNvmeDataTypeIdentify;
  uint32_t requestValue = 0;
  uint32_t requestSubValue = 0;
  uint32_t dataLength = 0;
};
// The buffer must hold kPropertyQueryHeader + dataLength bytes; it is
// cleared first. False when it does not.
bool BuildNvmePropertyQuery(uint8_t* buffer, size_t size, const NvmePropertyRequest& request);
// Copies `requested` bytes of the answer's data to `out` when the answer is
// sound: bytes came back, version and size 48, data offset at least 40,
// returned length not above `requested`, and the data inside the buffer.
bool ReadNvmePropertyAnswer(const uint8_t* buffer, size_t size, uint32_t returned, uint32_t requested,
                            uint8_t* out);

// ---- IOCTL_STORAGE_PROTOCOL_COMMAND: an 84-byte STORAGE_PROTOCOL_COMMAND,
// the 64-byte command at 80, the data at 144.
constexpr size_t kSpcVersion = 0;
constexpr size_t kSpcLength = 4;
constexpr size_t kSpcProtocolType = 8;
constexpr size_t kSpcFlags = 12;
constexpr size_t kSpcReturnStatus = 16;
constexpr size_t kSpcErrorCode = 20;
constexpr size_t kSpcCommandLength = 24;
constexpr size_t kSpcErrorInfoLength = 28;
constexpr size_t kSpcToDeviceLength = 32;
constexpr size_t kSpcFromDeviceLength = 36;
constexpr size_t kSpcTimeout = 40;
constexpr size_t kSpcErrorInfoOffset = 44;
constexpr size_t kSpcToDeviceOffset = 48;
constexpr size_t kSpcFromDeviceOffset = 52;
constexpr size_t kSpcCommandSpecific = 56;
constexpr size_t kSpcCommand = 80;
constexpr uint32_t kSpcRecordSize = 84;
constexpr uint32_t kSpcData = kSpcCommand + kNvmeCommandSize;  // 144
constexpr uint32_t kSpcAdapterRequest = 0x80000000;

enum class NvmeTransfer : uint8_t { None, In, Out };
// The buffer holds kSpcData + length bytes; `out` is the data to send for a
// data-out. The buffer is cleared first.
bool BuildStorageProtocolCommand(uint8_t* buffer, size_t size, NvmeQueue queue, const NvmeCommand& command,
                                 NvmeTransfer transfer, uint32_t length, const uint8_t* out);

// ---- IOCTL_SCSI_MINIPORT: SRB_IO_CONTROL header, then the driver's record.
constexpr size_t kSrbHeaderLength = 0;
constexpr size_t kSrbSignature = 4;  // 8 characters, not terminated
constexpr size_t kSrbTimeout = 12;
constexpr size_t kSrbControlCode = 16;
constexpr size_t kSrbReturnCode = 20;
constexpr size_t kSrbLength = 24;
constexpr uint32_t kSrbHeaderSize = 28;

// Intel NVMe driver pass-through ("NvmeMini", "NvmeRAID").
constexpr size_t kImCommand = 52;
constexpr size_t kImCompletion = 116;
constexpr size_t kImDirection = 132;
constexpr size_t kImQueueId = 136;
constexpr size_t kImDataLength = 140;
constexpr size_t kImMetaDataLength = 144;
constexpr size_t kImReturnBufferLength = 148;
constexpr uint32_t kImData = 152;
constexpr uint32_t kImControlCode = 0xE0002000;
constexpr uint32_t kImTimeout = 40;
// The buffer size for a transfer: the record and the data, and one byte
// more than the record alone when there are no data.
uint32_t IntelNvmeBufferSize(NvmeTransfer transfer, uint32_t length);
bool BuildIntelNvmePassThrough(uint8_t* buffer, size_t size, const char (&signature)[9], const NvmeCommand& command,
                               NvmeTransfer transfer, uint32_t length, const uint8_t* out);

// Intel Rapid Storage driver pass-through ("IntelNvm"): a fixed 4260 bytes.
constexpr size_t kIrFlag = 28;
constexpr size_t kIrPathId = 29;
constexpr size_t kIrTargetId = 30;
constexpr size_t kIrLun = 31;
constexpr size_t kIrCommand = 32;
constexpr size_t kIrCompletion = 96;
constexpr size_t kIrDataOffsetField = 116;
constexpr size_t kIrDataLengthField = 120;
constexpr uint32_t kIrData = 164;
constexpr uint32_t kIrDataSize = 4096;
constexpr uint32_t kIrBufferSize = kIrData + kIrDataSize;  // 4260
constexpr uint32_t kIrControlCode = 0xF0002808;
constexpr uint32_t kIrTimeout = 10;
bool BuildIrstPassThrough(uint8_t* buffer, size_t size, uint8_t pathId, uint8_t targetId, uint8_t lun,
                          const NvmeCommand& command);

// The returned completion of either miniport record.
NvmeCompletion ReadMiniportCompletion(const uint8_t* buffer, size_t size, size_t offset);


}  // namespace d2
