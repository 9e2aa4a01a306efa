/*
 * Lays out Windows ATA request records byte by byte in buffers the caller owns, and reads the
 * registers back out of the answers; sending them is left to the caller. Each builder checks the
 * buffer size before it writes, clears its record and then fills in the fields. The miniport
 * request is a header with the same command record behind it that BuildSendCmdIn makes on its own.
 */
#include "devices/Atawinrecordutil.h"

#include <algorithm>
#include <cstring>

#include "engine/Endianfun.h"

namespace d2 {

namespace {

// The byte order is that of the Windows register array; p must have room for 8 bytes.
void PutTaskFile(uint8_t* p, const AtaTaskFile& tf) {
  const uint8_t bytes[8] = {tf.features, tf.count,  tf.lbaLow,  tf.lbaMid,
                            tf.lbaHigh,  tf.device, tf.command, tf.reserved};
  std::memcpy(p, bytes, sizeof bytes);
}

AtaTaskFile GetTaskFile(const uint8_t* p) {
  AtaTaskFile tf;
  tf.features = p[0];
  tf.count = p[1];
  tf.lbaLow = p[2];
  tf.lbaMid = p[3];
  tf.lbaHigh = p[4];
  tf.device = p[5];
  tf.command = p[6];
  tf.reserved = p[7];
  return tf;
}

bool PointerSizeKnown(unsigned pointerSize) { return pointerSize == 4 || pointerSize == 8; }

}  // namespace

// For a 64-bit process reading 512 bytes, the record takes 48 bytes, the registers start at byte
// 40, the offset field at byte 24 holds 48, and the buffer needs at least 560 bytes.
bool BuildAtaPassThrough(std::span<uint8_t> buffer, unsigned pointerSize, AtaTransfer transfer,
                         const AtaTaskFile& registers, uint32_t dataLength) {
  if (!PointerSizeKnown(pointerSize)) return false;
  const size_t record = ataptx::RecordSize(pointerSize);
  // A command without data ignores dataLength and gets zero for both length and offset.
  const uint32_t carried = transfer == AtaTransfer::None ? 0 : dataLength;
  if (!InBounds(buffer.size(), record, carried)) return false;
  // Just the record is cleared, so outgoing data already placed behind it survives.
  std::fill(buffer.begin(), buffer.begin() + record, uint8_t(0));
  uint8_t* p = buffer.data();
  PutLe16(p + ataptx::kLength, uint16_t(record));
  uint16_t flags = kAtaFlagsDrdyRequired;
  if (transfer == AtaTransfer::In) flags |= kAtaFlagsDataIn;
  if (transfer == AtaTransfer::Out) flags |= kAtaFlagsDataOut;
  PutLe16(p + ataptx::kFlags, flags);
  PutLe32(p + ataptx::kTransferLength, carried);
  PutLe32(p + ataptx::kTimeout, kAtaPassThroughTimeout);
  const uint64_t dataOffset = transfer == AtaTransfer::None ? 0 : record;
  // The offset field is as wide as a pointer: 8 bytes at byte 24, or 4 bytes at byte 20.
  if (pointerSize == 8)
    PutLe64(p + ataptx::DataOffsetField(8), dataOffset);
  else
    PutLe32(p + ataptx::DataOffsetField(4), uint32_t(dataOffset));
  PutTaskFile(p + ataptx::CurrentTaskFile(pointerSize), registers);
  return true;
}

// pointerSize must be the one the record was built with, since it decides where the registers lie.
// out is left alone on failure.
bool AtaPassThroughRegisters(std::span<const uint8_t> buffer, unsigned pointerSize, AtaTaskFile& out) {
  if (!PointerSizeKnown(pointerSize) || buffer.size() < ataptx::RecordSize(pointerSize)) return false;
  out = GetTaskFile(buffer.data() + ataptx::CurrentTaskFile(pointerSize));
  return true;
}

bool BuildSendCmdIn(std::span<uint8_t> buffer, const AtaTaskFile& registers, uint8_t drive) {
  if (buffer.size() < kSendCmdInSize) return false;
  std::fill(buffer.begin(), buffer.begin() + kSendCmdInSize, uint8_t(0));
  PutLe32(buffer.data(), uint32_t(kSendCmdInSize));
  PutTaskFile(buffer.data() + kSendCmdRegisters, registers);
  buffer[kSendCmdDrive] = drive;
  return true;
}

// The registers follow the 16-byte answer header, so at least 24 bytes are needed.
bool SendCmdOutRegisters(std::span<const uint8_t> buffer, AtaTaskFile& out) {
  if (buffer.size() < kSmartStatusAnswerSize) return false;
  out = GetTaskFile(buffer.data() + kSendCmdOutHeader);
  return true;
}

// Request and answer share one buffer, so the larger of the two counts: no data gives 28 + 32 = 60
// bytes, 512 bytes give 28 + 528 = 556.
size_t MiniportRequestSize(uint32_t dataLength) {
  return srbio::kSize + std::max<size_t>(kSendCmdInSize, kSendCmdOutHeader + size_t(dataLength));
}

bool BuildMiniportSmart(std::span<uint8_t> buffer, uint32_t controlCode, const AtaTaskFile& registers,
                        uint8_t drive, uint32_t dataLength) {
  // Checked first, so the sizes computed below stay small and fit their 32-bit fields.
  if (dataLength > kMiniportMaxData) return false;
  const size_t size = MiniportRequestSize(dataLength);
  if (buffer.size() < size) return false;
  std::fill(buffer.begin(), buffer.begin() + size, uint8_t(0));
  uint8_t* p = buffer.data();
  PutLe32(p + srbio::kHeaderLength, uint32_t(srbio::kSize));
  // The signature is exactly 8 characters, without a terminating zero.
  std::memcpy(p + srbio::kSignature, "SCSIDISK", 8);
  PutLe32(p + srbio::kTimeout, kAtaPassThroughTimeout);
  PutLe32(p + srbio::kControlCode, controlCode);
  // The length excludes the header itself: 528 for a request with 512 data bytes.
  PutLe32(p + srbio::kLength, uint32_t(size - srbio::kSize));
  return BuildSendCmdIn(buffer.subspan(srbio::kSize), registers, drive);
}

}  // namespace d2
