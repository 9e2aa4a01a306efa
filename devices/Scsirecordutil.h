// The SCSI pass-through request as bytes: one buffer holding the
// SCSI_PASS_THROUGH record, the 32-byte sense area and the data, used as
// input and output of IOCTL_SCSI_PASS_THROUGH. Built and read here, apart
// from Windows, so both word sizes' layouts can be tested anywhere: a
// 32-bit program may meet a 64-bit system through a handle it did not open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/Scsiutil.h"
#include "engine/Errorcodes.h"

namespace d2 {

// ERROR_NOT_ENOUGH_MEMORY: a device moved more than the caller can take.

// Byte offsets of one word size's record; the data-buffer offset field is
// pointer-sized, which is what shifts everything after it.
struct ScsiPassThroughLayout {
  uint32_t recordSize;        // the record's Length field
  uint32_t dataOffsetField;   // where the data-buffer offset is written
  uint32_t dataOffsetWidth;   // 4 or 8 bytes
  uint32_t senseOffsetField;
  uint32_t cdbField;
  uint32_t senseAt;           // recordSize rounded up to 8
  uint32_t dataAt;            // senseAt + 32
};

// Fixed fields, the same in both layouts.
constexpr uint32_t kSptLength = 0;          // 16-bit
constexpr uint32_t kSptScsiStatus = 2;
constexpr uint32_t kSptPathId = 3;
constexpr uint32_t kSptTargetId = 4;
constexpr uint32_t kSptLun = 5;
constexpr uint32_t kSptCdbLength = 6;
constexpr uint32_t kSptSenseLength = 7;
constexpr uint32_t kSptDataIn = 8;
constexpr uint32_t kSptTransferLength = 12;  // 32-bit, in and out (moved)
constexpr uint32_t kSptTimeout = 16;         // seconds

constexpr uint32_t kScsiTimeoutSeconds = 10;

// pointerSize 4 or 8; anything else is taken as 8.
ScsiPassThroughLayout ScsiPassThroughLayoutFor(uint32_t pointerSize);

enum ScsiDataDirection : uint8_t { kScsiDataOut = 0, kScsiDataIn = 1, kScsiDataNone = 2 };

struct ScsiRequest {
  uint8_t pathId = 0;
  uint8_t targetId = 0;
  uint8_t lun = 0;
  const uint8_t* cdb = nullptr;
  uint32_t cdbLength = 0;          // 1..16
  ScsiDataDirection direction = kScsiDataNone;
  uint32_t dataLength = 0;         // ignored for kScsiDataNone
  const uint8_t* dataOut = nullptr;  // kScsiDataOut: dataLength bytes to send
};

// Fills `buffer` (resized to dataAt + data length). Fails on a command block
// of 0 or more than 16 bytes, a data-out without data, a size that does not
// fit the request's 32-bit length, or a buffer that cannot be allocated.
bool BuildScsiPassThrough(const ScsiPassThroughLayout& layout, const ScsiRequest& request,
                          std::vector<uint8_t>& buffer);

struct ScsiPassThroughResult {
  uint8_t status = 0;
  uint32_t moved = 0;
  uint8_t sense[kScsiSenseLength] = {};
};

// Reads status, moved length and sense back from a completed request's
// buffer; false when the buffer is too short to hold the record and sense.
bool ReadScsiPassThrough(const ScsiPassThroughLayout& layout, const uint8_t* buffer, size_t size,
                         ScsiPassThroughResult& result);

// The data-in bytes of a completed request into the caller's buffer:
// kErrorNotEnoughMemory, copying nothing, when more was moved than the
// caller offered or than the request's buffer holds; *length becomes the
// bytes moved.
ErrorCode CopyScsiDataIn(const ScsiPassThroughLayout& layout, const uint8_t* buffer, size_t size,
                         uint32_t moved, uint8_t* out, uint32_t* length);

// SCSI_ADDRESS: length, port number, path id, target id, LUN.
struct ScsiAddress {
  uint8_t port = 0, pathId = 0, targetId = 0, lun = 0;
};
constexpr uint32_t kScsiAddressSize = 8;
bool DecodeScsiAddress(const uint8_t* data, size_t size, ScsiAddress& address);

}  // namespace d2
