// The Windows request records of the ATA family as plain bytes: the ATA
// pass-through record, the SMART driver's command and answer records and
// the SCSI miniport's SMART request. Built here rather than from the SDK
// structs so both word sizes are tested on any host; `pointerSize` is 4 for
// a 32-bit process and 8 for a 64-bit one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/Atautil.h"

namespace d2 {

// ATA_PASS_THROUGH_EX: Length(2) AtaFlags(2) PathId TargetId Lun reserved
// DataTransferLength(4) TimeOutValue(4) reserved(4), then DataBufferOffset,
// pointer-sized and aligned to it, then the previous and current registers.
namespace ataptx {
constexpr size_t kLength = 0, kFlags = 2, kPathId = 4, kTargetId = 5, kLun = 6;
constexpr size_t kTransferLength = 8, kTimeout = 12;
constexpr size_t DataOffsetField(unsigned pointerSize) { return pointerSize == 8 ? 24 : 20; }
constexpr size_t PreviousTaskFile(unsigned pointerSize) { return DataOffsetField(pointerSize) + pointerSize; }
constexpr size_t CurrentTaskFile(unsigned pointerSize) { return PreviousTaskFile(pointerSize) + 8; }
constexpr size_t RecordSize(unsigned pointerSize) { return CurrentTaskFile(pointerSize) + 8; }
}  // namespace ataptx
static_assert(ataptx::RecordSize(4) == 40 && ataptx::RecordSize(8) == 48);

constexpr uint16_t kAtaFlagsDrdyRequired = 1;
constexpr uint16_t kAtaFlagsDataIn = 2;
constexpr uint16_t kAtaFlagsDataOut = 4;
constexpr uint32_t kAtaPassThroughTimeout = 1000;  // seconds

enum class AtaTransfer { None, In, Out };

// Fills the record at the start of `buffer`; the data, when any, go right
// behind it. False when the buffer cannot hold record and data.
bool BuildAtaPassThrough(std::span<uint8_t> buffer, unsigned pointerSize, AtaTransfer transfer,
                         const AtaTaskFile& registers, uint32_t dataLength);
// The current registers of an answered record; false when too short.
bool AtaPassThroughRegisters(std::span<const uint8_t> buffer, unsigned pointerSize, AtaTaskFile& out);

// SENDCMDINPARAMS: buffer size(4), the registers(8), drive number, three
// reserved bytes, sixteen reserved bytes; 32 bytes before its data.
constexpr size_t kSendCmdInSize = 32;
constexpr size_t kSendCmdRegisters = 4;
constexpr size_t kSendCmdDrive = 12;
// SENDCMDOUTPARAMS: buffer size(4), the driver status(12), then the data or
// the output registers.
constexpr size_t kSendCmdOutHeader = 16;
constexpr size_t kSmartStatusAnswerSize = kSendCmdOutHeader + sizeof(AtaTaskFile);
bool BuildSendCmdIn(std::span<uint8_t> buffer, const AtaTaskFile& registers, uint8_t drive);
// The output registers of a SMART_SEND_DRIVE_COMMAND answer.
bool SendCmdOutRegisters(std::span<const uint8_t> buffer, AtaTaskFile& out);

// SRB_IO_CONTROL: header length(4), signature(8), timeout(4), control
// code(4), return code(4), length of what follows(4).
namespace srbio {
constexpr size_t kHeaderLength = 0, kSignature = 4, kTimeout = 12, kControlCode = 16, kReturnCode = 20,
                 kLength = 24;
constexpr size_t kSize = 28;
}  // namespace srbio
constexpr uint32_t kMiniportIdentify = 0x1B0501;
constexpr uint32_t kMiniportReadSmartAttribs = 0x1B0502;
constexpr uint32_t kMiniportReadSmartThresholds = 0x1B0503;
constexpr uint32_t kMiniportReturnStatus = 0x1B0506;
constexpr uint32_t kMiniportExecuteOfflineDiags = 0x1B0509;
// Where data and output registers start in the miniport's answer.
constexpr size_t kMiniportDataOffset = srbio::kSize + kSendCmdOutHeader;
// The miniport requests carry one block at most.
constexpr uint32_t kMiniportMaxData = kAtaBlockSize;

// The whole request size for `dataLength` answer bytes (at most
// kMiniportMaxData): the header and at least the command record behind it.
size_t MiniportRequestSize(uint32_t dataLength);
bool BuildMiniportSmart(std::span<uint8_t> buffer, uint32_t controlCode, const AtaTaskFile& registers,
                        uint8_t drive, uint32_t dataLength);

}  // namespace d2
