/*
 * Wraps NVMe commands in vendor SCSI blocks for three families of USB bridge and picks the one
 * that fits a disk. CreateUsbNvmeInterface probes the bridge and lends the SCSI interface to one
 * candidate at a time; a candidate stays only if its IDENTIFY CONTROLLER answers, and otherwise
 * gives the interface back. General commands on ASMedia and JMicron run as a series of exchanges:
 * command, data, completion. Realtek has just identify and the health log. True from a general
 * command means it was carried; the drive's own verdict is in the completion.
 */
#include "devices/Usbnvmeutil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/Deviceutil.h"
#include "devices/Scsiqueryutil.h"
#include "engine/Endianfun.h"

namespace d2 {

namespace {
constexpr uint16_t kAsmediaNvmeProducts[] = {0x2360, 0x2362};
constexpr uint16_t kJmicronNvmeProducts[] = {0x0583, 0x0586};

// One data-in phase: carried with GOOD status and no more than asked moved.
bool ScsiIn(clScsi& scsi, const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t length,
            uint32_t* moved) {
  // Goes in as the room in the buffer and comes back as the bytes moved.
  uint32_t got = length;
  // Starts as a value other than GOOD, so a transport that reports success without writing a
  // status still fails the check.
  uint8_t status = 0xFF;
  if (!scsi.DataIn(cdb, cdbLength, buffer, &got, &status) || status != kScsiStatusGood) return false;
  // Callers take the count as valid bytes inside their buffer, so a larger one is refused, and
  // *moved is written only on success.
  if (got > length) return false;
  *moved = got;
  return true;
}

bool ScsiOut(clScsi& scsi, const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t length) {
  uint32_t sent = length;
  uint8_t status = 0xFF;
  return scsi.DataOut(cdb, cdbLength, buffer, &sent, &status) && status == kScsiStatusGood;
}

bool ScsiNone(clScsi& scsi, const uint8_t* cdb, uint32_t cdbLength) {
  uint8_t status = 0xFF;
  return scsi.NonData(cdb, cdbLength, &status) && status == kScsiStatusGood;
}

// Bridges that do not compare the moved length still must not leave stale
// bytes behind a short answer.
void ClearTail(uint8_t* buffer, uint32_t length, uint32_t moved) {
  // With 500 of 512 bytes moved, the last 12 are zeroed; a full answer is left alone.
  if (moved < length) std::memset(buffer + moved, 0, length - moved);
}
}  // namespace

void clUsbNvme::Open() {
  if (scsi_) scsi_->Open();
}

void clUsbNvme::Close() {
  if (scsi_) scsi_->Close();
}

// The bridge classes start their commands here, so callers need not call Open first. Null is the
// sign that there is no interface, as after ReleaseScsi.
clScsi* clUsbNvme::Ready() {
  Open();
  return scsi_.get();
}

// ---- ASMedia: vendor commands E6 (identify, log page), EA/EB (general).

bool clAsmUsbNvme::Identify(uint32_t /*nsid*/, uint8_t cns, uint8_t* buffer4096) {
  clScsi* scsi = Ready();
  if (!scsi || !buffer4096) return false;
  // Identify takes a single E6 exchange instead of the phases in Run. The namespace number has no
  // place in this block, so only cns selects the answer.
  uint8_t cdb[16] = {0xE6, kNvmeOpIdentify, 0x00, cns};
  uint32_t moved = 0;
  if (!ScsiIn(*scsi, cdb, sizeof cdb, buffer4096, kNvmeIdentifySize, &moved)) return false;
  ClearTail(buffer4096, kNvmeIdentifySize, moved);
  return true;
}

bool clAsmUsbNvme::GetLogPage(uint8_t logId, uint32_t dwordCount, uint8_t* buffer, uint32_t length) {
  clScsi* scsi = Ready();
  if (!scsi || (!buffer && length)) return false;
  uint8_t cdb[16] = {0xE6, kNvmeOpGetLogPage, 0x00, logId};
  // The count is in dwords, high byte first: a 512-byte log is 128 dwords, stored as 00 80. The
  // byte length goes to the transport separately.
  PutBe16(cdb + 6, uint16_t(dwordCount));
  uint32_t moved = 0;
  if (!ScsiIn(*scsi, cdb, sizeof cdb, buffer, length, &moved)) return false;
  ClearTail(buffer, length, moved);
  return true;
}

// Sends one command in three phases: 0x80 carries the NVMe command, 0x81 the data, 0x82 fetches
// the completion. A failed phase ends the call at once. The completion's status is handed on, not
// judged here.
bool clAsmUsbNvme::Run(NvmeQueue queue, const NvmeCommand& command, Direction direction, uint8_t* in,
                       const uint8_t* out, uint32_t length, NvmeCompletion* completion) {
  clScsi* scsi = Ready();
  if (!scsi) return false;
  if (direction != Direction::None && !in && !out) return false;
  // Clears the whole block first because one cdb serves all three phases. The array reference
  // keeps sizeof at 16. Byte 4 holds the direction of the command, not of the phase, and bytes 10
  // to 13 the transfer size, so 512 becomes 00 00 02 00.
  auto block = [&](uint8_t op, uint8_t phase, uint32_t transfer, uint8_t (&cdb)[16]) {
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = op;
    cdb[1] = 0x5A;
    cdb[2] = phase;
    cdb[3] = queue == kNvmeAdminQueue ? 0 : 1;
    cdb[4] = uint8_t(direction);
    PutBe32(cdb + 10, transfer);
  };
  uint8_t cdb[16];
  block(0xEA, 0x80, kNvmeCommandSize, cdb);
  if (!ScsiOut(*scsi, cdb, sizeof cdb, command.bytes.data(), kNvmeCommandSize)) return false;

  switch (direction) {
    case Direction::In: {
      block(0xEB, 0x81, length, cdb);
      uint32_t moved = 0;
      if (!ScsiIn(*scsi, cdb, sizeof cdb, in, length, &moved)) return false;
      ClearTail(in, length, moved);
      break;
    }
    case Direction::Out:
      block(0xEA, 0x81, length, cdb);
      if (!ScsiOut(*scsi, cdb, sizeof cdb, out, length)) return false;
      break;
    // A command without data still goes through phase 0x81, with a transfer of zero, before its
    // completion is fetched.
    case Direction::None:
      block(0xEB, 0x81, 0, cdb);
      if (!ScsiNone(*scsi, cdb, sizeof cdb)) return false;
      break;
  }

  // The completion is fetched even when the caller passes null, and a failure here fails the
  // command. The local copy leaves the caller's completion untouched until the read has succeeded.
  block(0xEB, 0x82, kNvmeCompletionSize, cdb);
  NvmeCompletion answer;
  uint32_t moved = 0;
  if (!ScsiIn(*scsi, cdb, sizeof cdb, answer.bytes.data(), kNvmeCompletionSize, &moved)) return false;
  if (completion) *completion = answer;
  return true;
}

bool clAsmUsbNvme::NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) {
  return Run(queue, command, Direction::None, nullptr, nullptr, 0, completion);
}

bool clAsmUsbNvme::DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
                          NvmeCompletion* completion) {
  return Run(queue, command, Direction::In, buffer, nullptr, length, completion);
}

bool clAsmUsbNvme::DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
                           NvmeCompletion* completion) {
  return Run(queue, command, Direction::Out, nullptr, buffer, length, completion);
}

// ---- JMicron: vendor command A1 in three phases, a 512-byte "NVME" packet
// around the command and the completion.

namespace {
constexpr uint32_t kJmPacketSize = 512;
constexpr uint32_t kJmMaxTransfer = 0xFFFFFF;  // three bytes in the block
// The mark fills bytes 0 to 3 of a packet, and the command or completion starts at byte 8.
constexpr size_t kJmPacketPayload = 8;
enum JmPhase : uint8_t { kJmSend = 0x00, kJmNone = 0x01, kJmIn = 0x02, kJmOut = 0x03, kJmCompletion = 0x0F };

// Byte 1 joins phase and queue: data-in is 0x82 on the admin queue and 0x02 on the other. The size
// takes bytes 3 to 5, high byte first, so 4096 becomes 00 10 00.
void JmBlock(uint8_t (&cdb)[12], NvmeQueue queue, uint8_t phase, uint32_t transfer) {
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = 0xA1;
  cdb[1] = uint8_t(phase + (queue == kNvmeAdminQueue ? 0x80 : 0));
  cdb[3] = uint8_t(transfer >> 16);
  cdb[4] = uint8_t(transfer >> 8);
  cdb[5] = uint8_t(transfer);
}

bool HasNvmeMark(const uint8_t* packet) { return std::memcmp(packet, "NVME", 4) == 0; }
}  // namespace

bool clJmUsbNvme::SendCommand(clScsi& scsi, NvmeQueue queue, const NvmeCommand& command) {
  uint8_t packet[kJmPacketSize] = {'N', 'V', 'M', 'E'};
  std::memcpy(packet + kJmPacketPayload, command.bytes.data(), kNvmeCommandSize);
  uint8_t cdb[12];
  JmBlock(cdb, queue, kJmSend, kJmPacketSize);
  return ScsiOut(scsi, cdb, sizeof cdb, packet, kJmPacketSize);
}

// A completion that cannot be read or lacks the mark stays all zero, and the command still counts
// as carried. With a null completion this phase is not sent at all.
void clJmUsbNvme::ReadCompletion(clScsi& scsi, NvmeQueue queue, NvmeCompletion* completion) {
  if (!completion) return;
  *completion = NvmeCompletion{};
  uint8_t packet[kJmPacketSize] = {};
  uint8_t cdb[12];
  JmBlock(cdb, queue, kJmCompletion, kJmPacketSize);
  uint32_t moved = 0;
  if (!ScsiIn(scsi, cdb, sizeof cdb, packet, kJmPacketSize, &moved)) return;
  // The packet must reach past the whole completion before it is copied; a shorter one would pass
  // off the buffer's zeros as an answer.
  if (moved < kJmPacketPayload + kNvmeCompletionSize || !HasNvmeMark(packet)) return;
  std::memcpy(completion->bytes.data(), packet + kJmPacketPayload, kNvmeCompletionSize);
}

bool clJmUsbNvme::NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) {
  clScsi* scsi = Ready();
  if (!scsi || !SendCommand(*scsi, queue, command)) return false;
  uint8_t cdb[12];
  JmBlock(cdb, queue, kJmNone, 0);
  // This exchange moves no data but must succeed before the completion is read.
  if (!ScsiNone(*scsi, cdb, sizeof cdb)) return false;
  ReadCompletion(*scsi, queue, completion);
  return true;
}

bool clJmUsbNvme::DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
                         NvmeCompletion* completion) {
  clScsi* scsi = Ready();
  // Tested before the command is sent, so a length that does not fit the three size bytes reaches
  // neither bridge nor drive.
  if (!scsi || (!buffer && length) || length > kJmMaxTransfer) return false;
  if (!SendCommand(*scsi, queue, command)) return false;
  uint8_t cdb[12];
  JmBlock(cdb, queue, kJmIn, length);
  uint32_t moved = 0;
  // A short answer is a failure here, unlike on ASMedia, where the rest is filled with zeros.
  if (!ScsiIn(*scsi, cdb, sizeof cdb, buffer, length, &moved) || moved != length) return false;
  ReadCompletion(*scsi, queue, completion);
  return true;
}

bool clJmUsbNvme::DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
                          NvmeCompletion* completion) {
  clScsi* scsi = Ready();
  if (!scsi || (!buffer && length) || length > kJmMaxTransfer) return false;
  if (!SendCommand(*scsi, queue, command)) return false;
  uint8_t cdb[12];
  JmBlock(cdb, queue, kJmOut, length);
  if (!ScsiOut(*scsi, cdb, sizeof cdb, buffer, length)) return false;
  ReadCompletion(*scsi, queue, completion);
  return true;
}

// ---- Realtek: vendor command E4, the transfer length low byte first.

bool clRealtekUsbNvme::Identify(uint32_t /*nsid*/, uint8_t cns, uint8_t* buffer4096) {
  clScsi* scsi = Ready();
  if (!scsi || !buffer4096) return false;
  uint8_t cdb[16] = {0xE4};
  // Low byte first: 4096 is 0x1000 and goes out as 00 10.
  PutLe16(cdb + 1, uint16_t(kNvmeIdentifySize));
  cdb[3] = kNvmeOpIdentify;
  cdb[4] = cns;
  // Cleared beforehand so that the test for zeros below sees only what the bridge delivered, not
  // the caller's old bytes.
  std::memset(buffer4096, 0, kNvmeIdentifySize);
  uint32_t moved = 0;
  if (!ScsiIn(*scsi, cdb, sizeof cdb, buffer4096, kNvmeIdentifySize, &moved)) return false;
  // The bridge answers zeros when it did not reach a drive.
  return std::any_of(buffer4096, buffer4096 + kNvmeIdentifySize, [](uint8_t b) { return b != 0; });
}

bool clRealtekUsbNvme::GetLogPage(uint8_t logId, uint32_t /*dwordCount*/, uint8_t* buffer, uint32_t length) {
  clScsi* scsi = Ready();
  // The block has no log identifier: the bridge answers the health log only.
  if (!scsi || logId != kNvmeLogHealth || !buffer || length > 0xFFFF) return false;
  uint8_t cdb[16] = {0xE4};
  PutLe16(cdb + 1, uint16_t(length));
  cdb[3] = kNvmeOpGetLogPage;
  uint32_t moved = 0;
  if (!ScsiIn(*scsi, cdb, sizeof cdb, buffer, length, &moved)) return false;
  ClearTail(buffer, length, moved);
  return true;
}

// ---- Choosing the bridge.

bool IsAsmediaNvmeInquiry(const uint8_t* data, uint32_t length) {
  // Bytes 36 and 37 read low byte first give 0x2360, one of the listed products.
  return data && length >= 38 && data[36] == 0x60 && data[37] == 0x23;
}

bool IsJmicronNvmeInquiry(const uint8_t* data, uint32_t length) {
  // The marks are three characters at offset 37, so bytes 37 to 39 must be present.
  if (!data || length < 40) return false;
  for (const char* mark : {"583", "CFE", "822"})
    if (std::memcmp(data + 37, mark, 3) == 0) return true;
  return false;
}

namespace {
// The product number decides first; INQUIRY data is asked for only when that number is not listed.
bool IsAsmediaNvmeBridge(clScsi& scsi) {
  uint16_t product = AsmediaBridgeProduct(scsi);
  if (std::find(std::begin(kAsmediaNvmeProducts), std::end(kAsmediaNvmeProducts), product) !=
      std::end(kAsmediaNvmeProducts))
    return true;
  uint8_t inquiry[38] = {};
  uint32_t length = sizeof inquiry;
  return ScsiInquiry(scsi, inquiry, &length) && IsAsmediaNvmeInquiry(inquiry, std::min<uint32_t>(length, 38));
}

bool IsJmicronNvmeBridge(clScsi& scsi) {
  uint16_t product = JmicronBridgeProduct(scsi);
  if (std::find(std::begin(kJmicronNvmeProducts), std::end(kJmicronNvmeProducts), product) !=
      std::end(kJmicronNvmeProducts))
    return true;
  uint8_t inquiry[64] = {};
  uint32_t length = sizeof inquiry;
  // The reported length may exceed the buffer, so it is capped at the 64 bytes held.
  return ScsiInquiry(scsi, inquiry, &length) && IsJmicronNvmeInquiry(inquiry, std::min<uint32_t>(length, 64));
}

// Keeps the candidate when its IDENTIFY CONTROLLER answers; otherwise the
// SCSI interface comes back for the next one.
template <typename Bridge>
std::unique_ptr<clNvme> TryBridge(std::unique_ptr<clScsi>& scsi, std::unique_ptr<NvmeBlock>& block) {
  // The candidate owns the interface from here on, and scsi is empty until it is handed back.
  auto candidate = std::unique_ptr<Bridge>(new (std::nothrow) Bridge(std::move(scsi)));
  if (!candidate) return nullptr;
  if (candidate->Identify(0, kNvmeCnsController, block->data())) {
    // The block moves only on success, so a rejected candidate leaves it for the next, which
    // overwrites it.
    candidate->AdoptControllerData(std::move(block));
    return candidate;
  }
  scsi = candidate->ReleaseScsi();
  return nullptr;
}
}  // namespace

std::unique_ptr<clNvme> CreateUsbNvmeInterface(clDisk& disk, std::unique_ptr<clScsi> scsi, uint16_t usbVendor,
                                               uint16_t usbProduct) {
  if (disk.IsRemovable() || !scsi) return nullptr;
  std::unique_ptr<NvmeBlock> block(new (std::nothrow) NvmeBlock{});
  if (!block) return nullptr;
  if (IsAsmediaNvmeBridge(*scsi))
    if (auto kept = TryBridge<clAsmUsbNvme>(scsi, block)) return kept;
  if (scsi && IsJmicronNvmeBridge(*scsi))
    if (auto kept = TryBridge<clJmUsbNvme>(scsi, block)) return kept;
  // Realtek is recognised by its USB identifiers alone; with both unknown (0) it is not tried.
  if (scsi && usbVendor == kRealtekUsbVendor && usbProduct == kRealtekNvmeBridgeProduct)
    if (auto kept = TryBridge<clRealtekUsbNvme>(scsi, block)) return kept;
  return nullptr;
}

}  // namespace d2
