/*
 * Lays out a SCSI pass-through request in a single buffer and reads the results back from it.
 * ScsiPassThroughLayoutFor picks the offsets for a word size, and that same layout must then be
 * given to BuildScsiPassThrough, ReadScsiPassThrough and CopyScsiDataIn, or they will look in the
 * wrong places. The moved count from ReadScsiPassThrough is what CopyScsiDataIn expects as its
 * input.
 */
#include "devices/Scsirecordutil.h"

#include <cstring>
#include <new>

#include "devices/Scsiutil.h"
#include "engine/Endianfun.h"

namespace d2 {

ScsiPassThroughLayout ScsiPassThroughLayoutFor(uint32_t pointerSize) {
  // After the 32-bit timeout at 16 the pointer-sized data offset is aligned
  // to its own size, then come the 32-bit sense offset and the 16-byte block;
  // the record's size is rounded to its strictest alignment.
  ScsiPassThroughLayout layout{};
  if (pointerSize == 4) {
    layout.dataOffsetField = 20;
    layout.dataOffsetWidth = 4;
    layout.senseOffsetField = 24;
    layout.cdbField = 28;
    layout.recordSize = 44;
  } else {
    layout.dataOffsetField = 24;
    layout.dataOffsetWidth = 8;
    layout.senseOffsetField = 32;
    layout.cdbField = 36;
    layout.recordSize = 56;
  }
  // Rounds up to a multiple of 8: 44 becomes 48, putting the data at 80, while 56 stays 56 with
  // the data at 88.
  layout.senseAt = (layout.recordSize + 7) & ~7u;
  layout.dataAt = layout.senseAt + kScsiSenseLength;
  return layout;
}

bool BuildScsiPassThrough(const ScsiPassThroughLayout& layout, const ScsiRequest& request,
                          std::vector<uint8_t>& buffer) {
  if (request.cdb == nullptr || request.cdbLength == 0 || request.cdbLength > kScsiMaxCommandLength) return false;
  // A request without data counts as length 0 whatever dataLength says, so it neither enlarges the
  // buffer nor reaches the transfer length field.
  const uint32_t dataLength = request.direction == kScsiDataNone ? 0 : request.dataLength;
  if (request.direction == kScsiDataOut && dataLength != 0 && request.dataOut == nullptr) return false;
  // The whole buffer's length travels as a 32-bit DeviceIoControl length.
  if (dataLength > UINT32_MAX - layout.dataAt) return false;
  try {
    // Zeroing also wipes an earlier request when the caller reuses the vector, including its sense
    // bytes and status.
    buffer.assign(size_t(layout.dataAt) + dataLength, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* p = buffer.data();
  PutLe16(p + kSptLength, uint16_t(layout.recordSize));
  p[kSptPathId] = request.pathId;
  p[kSptTargetId] = request.targetId;
  p[kSptLun] = request.lun;
  p[kSptCdbLength] = uint8_t(request.cdbLength);
  p[kSptSenseLength] = uint8_t(kScsiSenseLength);
  p[kSptDataIn] = request.direction;
  PutLe32(p + kSptTransferLength, dataLength);
  PutLe32(p + kSptTimeout, kScsiTimeoutSeconds);
  if (layout.dataOffsetWidth == 8)
    PutLe64(p + layout.dataOffsetField, layout.dataAt);
  else
    PutLe32(p + layout.dataOffsetField, layout.dataAt);
  PutLe32(p + layout.senseOffsetField, layout.senseAt);
  std::memcpy(p + layout.cdbField, request.cdb, request.cdbLength);
  if (request.direction == kScsiDataOut && dataLength != 0)
    std::memcpy(p + layout.dataAt, request.dataOut, dataLength);
  return true;
}

bool ReadScsiPassThrough(const ScsiPassThroughLayout& layout, const uint8_t* buffer, size_t size,
                         ScsiPassThroughResult& result) {
  // The sense area lies behind the fixed fields, so this one check covers the status and transfer
  // length reads as well.
  if (buffer == nullptr || !InBounds(size, layout.senseAt, kScsiSenseLength)) return false;
  result.status = buffer[kSptScsiStatus];
  result.moved = GetLe32(buffer + kSptTransferLength);
  std::memcpy(result.sense, buffer + layout.senseAt, kScsiSenseLength);
  return true;
}

ErrorCode CopyScsiDataIn(const ScsiPassThroughLayout& layout, const uint8_t* buffer, size_t size,
                         uint32_t moved, uint8_t* out, uint32_t* length) {
  const uint32_t offered = length ? *length : 0;
  // Without a length pointer nothing is offered, so only a transfer of 0 bytes passes. On failure
  // *length keeps the caller's value.
  if (moved > offered || !InBounds(size, layout.dataAt, moved)) return kErrorNotEnoughMemory;
  if (moved != 0) {
    if (out == nullptr) return kErrorNotEnoughMemory;
    std::memcpy(out, buffer + layout.dataAt, moved);
  }
  if (length) *length = moved;
  return kOk;
}

bool DecodeScsiAddress(const uint8_t* data, size_t size, ScsiAddress& address) {
  if (data == nullptr || size < kScsiAddressSize) return false;
  address.port = data[4];
  address.pathId = data[5];
  address.targetId = data[6];
  address.lun = data[7];
  return true;
}

}  // namespace d2
