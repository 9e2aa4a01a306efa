/*
 * Lays out and reads the byte records that carry NVMe commands through Windows storage requests
 * and Intel miniport drivers. Each builder checks the buffer's size first, clears it, and fills
 * the fields at named offsets, so a refused call leaves the buffer as it was. Nothing here talks
 * to a device: the caller sends the record, then takes data out with ReadNvmePropertyAnswer or a
 * completion with ReadMiniportCompletion.
 */
#include "devices/Nvmewinrecordutil.h"

#include <cstring>

#include "devices/Versionfun.h"
#include "engine/Endianfun.h"

namespace d2 {

// Tests for equality and not for order, so a code other than these two gives false even when it is
// higher.
bool WindowsHasNvmeStorageRequests(uint32_t versionCode) {
  return versionCode == kWin10 || versionCode == kWinServer10;
}

bool BuildNvmePropertyQuery(uint8_t* buffer, size_t size, const NvmePropertyRequest& request) {
  if (!buffer || !InBounds(size, kPropertyQueryHeader, request.dataLength)) return false;
  // Clears the whole buffer, not just the header, so the fields not set below and the answer area
  // hold no old bytes.
  std::memset(buffer, 0, size);
  PutLe32(buffer + kPqPropertyId, request.propertyId);
  PutLe32(buffer + kPqQueryType, 0);  // standard query
  uint8_t* data = buffer + kPqProtocolData;
  PutLe32(data + kPdProtocolType, kStorageProtocolNvme);
  PutLe32(data + kPdDataType, request.dataType);
  PutLe32(data + kPdRequestValue, request.requestValue);
  PutLe32(data + kPdRequestSubValue, request.requestSubValue);
  // The offset counts from the start of the protocol data, not of the buffer, so the answer is
  // asked for directly behind that structure.
  PutLe32(data + kPdDataOffset, kProtocolDataSize);
  PutLe32(data + kPdDataLength, request.dataLength);
  return true;
}

bool ReadNvmePropertyAnswer(const uint8_t* buffer, size_t size, uint32_t returned, uint32_t requested,
                            uint8_t* out) {
  if (!buffer || returned == 0 || size < kProtocolDescriptorSize) return false;
  // The answer's first two fields, version and size, must both equal the descriptor's size before
  // the fields behind them are read.
  if (GetLe32(buffer) != kProtocolDescriptorSize || GetLe32(buffer + 4) != kProtocolDescriptorSize) return false;
  const uint8_t* data = buffer + kPqProtocolData;
  uint32_t offset = GetLe32(data + kPdDataOffset);
  uint32_t length = GetLe32(data + kPdDataLength);
  // A smaller offset would point into the protocol structure itself, and a longer answer than
  // requested is refused.
  if (offset < kProtocolDataSize || length > requested) return false;
  // The driver's offset is not trusted to stay inside the buffer.
  if (!InBounds(size, uint64_t(kPqProtocolData) + offset, requested)) return false;
  // Copies the requested count, which is why the bounds were tested with it and not with the
  // driver's length. The caller's out must hold that many bytes.
  if (requested) std::memcpy(out, data + offset, requested);
  return true;
}

bool BuildStorageProtocolCommand(uint8_t* buffer, size_t size, NvmeQueue queue, const NvmeCommand& command,
                                 NvmeTransfer transfer, uint32_t length, const uint8_t* out) {
  // Without a transfer a stray length must neither fail the size test nor reach the record.
  if (transfer == NvmeTransfer::None) length = 0;
  if (!buffer || !InBounds(size, kSpcData, length)) return false;
  // A null source is accepted when there is nothing to copy.
  if (transfer == NvmeTransfer::Out && length && !out) return false;
  std::memset(buffer, 0, size);
  PutLe32(buffer + kSpcVersion, 1);
  PutLe32(buffer + kSpcLength, kSpcRecordSize);
  PutLe32(buffer + kSpcProtocolType, kStorageProtocolNvme);
  PutLe32(buffer + kSpcFlags, kSpcAdapterRequest);
  PutLe32(buffer + kSpcCommandLength, kNvmeCommandSize);
  PutLe32(buffer + kSpcTimeout, 10);
  PutLe32(buffer + kSpcCommandSpecific, queue == kNvmeAdminQueue ? 1 : 2);
  // Only the fields of the chosen direction are written; the other direction's length and offset
  // stay 0 from the clearing.
  if (transfer == NvmeTransfer::In) {
    PutLe32(buffer + kSpcFromDeviceLength, length);
    PutLe32(buffer + kSpcFromDeviceOffset, kSpcData);
  } else if (transfer == NvmeTransfer::Out) {
    PutLe32(buffer + kSpcToDeviceLength, length);
    PutLe32(buffer + kSpcToDeviceOffset, kSpcData);
    if (length) std::memcpy(buffer + kSpcData, out, length);
  }
  std::memcpy(buffer + kSpcCommand, command.bytes.data(), kNvmeCommandSize);
  return true;
}

uint32_t IntelNvmeBufferSize(NvmeTransfer transfer, uint32_t length) {
  // Even without data the buffer reaches one byte past the data offset.
  if (transfer == NvmeTransfer::None) return kImData + 1;
  // Compared before adding, since the sum could wrap to a small size. The builder takes the 0 as a
  // failure.
  if (length > UINT32_MAX - kImData) return 0;
  return kImData + length;
}

bool BuildIntelNvmePassThrough(uint8_t* buffer, size_t size, const char (&signature)[9], const NvmeCommand& command,
                               NvmeTransfer transfer, uint32_t length, const uint8_t* out) {
  if (transfer == NvmeTransfer::None) length = 0;
  uint32_t needed = IntelNvmeBufferSize(transfer, length);
  // The size must match exactly, so the buffer has to be allocated with IntelNvmeBufferSize for
  // the same transfer and length.
  if (!buffer || needed == 0 || size != needed) return false;
  if (transfer == NvmeTransfer::Out && length && !out) return false;
  std::memset(buffer, 0, size);
  PutLe32(buffer + kSrbHeaderLength, kSrbHeaderSize);
  // The signature field takes 8 characters; the ninth, the string's terminator, is left out.
  std::memcpy(buffer + kSrbSignature, signature, 8);
  PutLe32(buffer + kSrbTimeout, kImTimeout);
  PutLe32(buffer + kSrbControlCode, kImControlCode);
  // Counts what follows the SRB header, while the return buffer length below counts the whole
  // buffer.
  PutLe32(buffer + kSrbLength, needed - kSrbHeaderSize);
  std::memcpy(buffer + kImCommand, command.bytes.data(), kNvmeCommandSize);
  // The driver counts the direction from the host's side: 2 reads, 1 writes.
  uint32_t direction = transfer == NvmeTransfer::In ? 2 : transfer == NvmeTransfer::Out ? 1 : 0;
  PutLe32(buffer + kImDirection, direction);
  PutLe32(buffer + kImQueueId, 0);
  PutLe32(buffer + kImDataLength, length);
  PutLe32(buffer + kImMetaDataLength, 0);
  PutLe32(buffer + kImReturnBufferLength, needed);
  if (transfer == NvmeTransfer::Out && length) std::memcpy(buffer + kImData, out, length);
  return true;
}

bool BuildIrstPassThrough(uint8_t* buffer, size_t size, uint8_t pathId, uint8_t targetId, uint8_t lun,
                          const NvmeCommand& command) {
  // The buffer has one fixed size, and the data offset and length below are constants too, so the
  // command must suit that data area.
  if (!buffer || size != kIrBufferSize) return false;
  std::memset(buffer, 0, size);
  PutLe32(buffer + kSrbHeaderLength, kSrbHeaderSize);
  std::memcpy(buffer + kSrbSignature, "IntelNvm", 8);
  PutLe32(buffer + kSrbTimeout, kIrTimeout);
  PutLe32(buffer + kSrbControlCode, kIrControlCode);
  PutLe32(buffer + kSrbLength, kIrBufferSize - kSrbHeaderSize);
  buffer[kIrFlag] = 1;
  buffer[kIrPathId] = pathId;
  buffer[kIrTargetId] = targetId;
  buffer[kIrLun] = lun;
  std::memcpy(buffer + kIrCommand, command.bytes.data(), kNvmeCommandSize);
  PutLe32(buffer + kIrDataOffsetField, kIrData);
  PutLe32(buffer + kIrDataLengthField, kIrDataSize);
  return true;
}

NvmeCompletion ReadMiniportCompletion(const uint8_t* buffer, size_t size, size_t offset) {
  NvmeCompletion completion;
  // When the record does not fit, the completion stays all zero. Its StatusField is then 0, which
  // is also the success status, so the value alone does not show that an answer came.
  if (buffer && InBounds(size, offset, kNvmeCompletionSize))
    std::memcpy(completion.bytes.data(), buffer + offset, kNvmeCompletionSize);
  return completion;
}


}  // namespace d2
