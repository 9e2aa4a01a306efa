/*
 * Sends ATA commands to a Windows disk over three driver interfaces and picks the one that answers
 * for a given disk. The interface classes share one device handle kept by their base, opened on
 * first use, and build a raw request, send it through DeviceCall and copy the payload out after
 * the returned length has been checked. CreateAtaInterface chooses the candidates by bus type and
 * tries them in order; a candidate wins when it opens and delivers identify data. USB disks go
 * through a SCSI interface instead, with an ATA layer created on top of it.
 */
#include "devices/win32/Winatautil.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "devices/Atawinrecordutil.h"
#include "devices/Deviceutil.h"
#include "devices/Usbatautil.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Windeviceutil.h"

namespace d2 {

namespace {

constexpr unsigned kPointerSize = sizeof(void*);
// The record holds a pointer-sized field, so its size follows the bitness of this build. Payload
// bytes start right after it in the request.
constexpr size_t kPassThroughRecord = ataptx::RecordSize(kPointerSize);
// No caller moves more than a few blocks; the cap keeps the record sizes
// far from the 32-bit limit of the request lengths.
constexpr uint32_t kMaxTransfer = 16u << 20;

// Page-aligned request memory, as the storage drivers prefer for DMA.
class PageBuffer {
 public:
  explicit PageBuffer(size_t size) : size_(size) {
    data_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  // MEM_RELEASE requires a size of 0 and frees the whole reservation. Copying is deleted because
  // two owners would release the same address twice.
  ~PageBuffer() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> span() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Strips either form of prefix, so "\\.\PhysicalDrive0" becomes "PhysicalDrive0". A path shorter
// than four characters cannot match and comes back unchanged.
std::string WithoutDevicePrefix(std::string_view path) {
  const std::string_view prefix = path.substr(0, 4);
  if (prefix == "\\\\.\\" || prefix == "\\\\?\\") path.remove_prefix(4);
  return std::string(path);
}

// One request whose answer must cover `needed` bytes; a driver that says it
// succeeded but returned less has not answered.
bool DeviceCall(HANDLE handle, DWORD code, const void* in, size_t inLength, void* out, size_t outLength,
             size_t needed) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  if (DeviceRequest(handle, code, in, DWORD(inLength), out, DWORD(outLength), &returned) != kOk) return false;
  // With `needed` at 0 a successful request is enough, however little came back.
  return returned >= needed;
}

bool PassThrough(HANDLE handle, AtaTransfer transfer, const AtaTaskFile& in, AtaTaskFile* out, uint8_t* data,
                 const uint8_t* sent, uint32_t length) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A data transfer needs a length from 1 to kMaxTransfer and a buffer on one side. Commands
  // without data skip the test, since their length is ignored.
  if (transfer != AtaTransfer::None && (length == 0 || length > kMaxTransfer || (!data && !sent))) return false;
  const size_t carried = transfer == AtaTransfer::None ? 0 : length;
  PageBuffer request(kPassThroughRecord + carried);
  if (!request.data()) return false;
  if (!BuildAtaPassThrough(request.span(), kPointerSize, transfer, in, length)) return false;
  // Copied after the record is built, so nothing the builder writes into the span can overwrite
  // the payload.
  if (transfer == AtaTransfer::Out) std::memcpy(request.data() + kPassThroughRecord, sent, length);
  // The payload counts in one direction only. Reading 512 bytes sends the bare record and expects
  // record + 512 back; writing 512 bytes sends record + 512 and expects the bare record.
  const size_t inLength = transfer == AtaTransfer::Out ? request.size() : kPassThroughRecord;
  const size_t outLength = transfer == AtaTransfer::In ? request.size() : kPassThroughRecord;
  if (!DeviceCall(handle, IOCTL_ATA_PASS_THROUGH, request.data(), inLength, request.data(), outLength, outLength))
    return false;
  if (transfer == AtaTransfer::In) std::memcpy(data, request.data() + kPassThroughRecord, length);
  // The registers are decoded from the returned record only when the caller asked for them, and
  // then a failed decode fails the command.
  if (out) return AtaPassThroughRegisters(std::span<const uint8_t>(request.data(), kPassThroughRecord), kPointerSize, *out);
  return true;
}

// Packs the two registers with the middle one on top: lbaMid 0x4F and lbaHigh 0xC2 give 0x4FC2.
uint16_t StatusOf(const AtaTaskFile& out) { return uint16_t(out.lbaMid << 8 | out.lbaHigh); }

AtaTaskFile IdentifyOnly() {
  AtaTaskFile tf;
  tf.command = kAtaIdentifyDevice;
  return tf;
}

}  // namespace

// ---- clNtAta ----

clNtAta::clNtAta(std::string path) : path_(WithoutDevicePrefix(path)), noRawAccess_(!CanOpenSystemVolume()) {}

// The qualified call names this class's Close, as the derived parts are already gone at this
// point.
clNtAta::~clNtAta() { clNtAta::Close(); }

void clNtAta::Open() {
  // Calling this on an open handle does nothing, so the handle is not leaked by a second open.
  if (handle_ != INVALID_HANDLE_VALUE || noRawAccess_ || path_.empty()) return;
  handle_ = OpenDevice(path_);
}

void clNtAta::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  // Nothing to recover from a failed close: the handle is given up either way.
  CloseHandle(handle_);
  // Resetting the handle prevents a second CloseHandle and lets a later command open the device
  // again through Handle().
  handle_ = INVALID_HANDLE_VALUE;
}

HANDLE clNtAta::Handle() {
  Open();
  return handle_;
}

// ---- clWinPassThroughAta ----

bool clWinPassThroughAta::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  return PassThrough(Handle(), AtaTransfer::None, in, out, nullptr, nullptr, 0);
}

bool clWinPassThroughAta::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  if (!buffer) return false;
  return PassThrough(Handle(), AtaTransfer::In, in, nullptr, buffer, nullptr, length);
}

bool clWinPassThroughAta::DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) {
  if (!buffer) return false;
  return PassThrough(Handle(), AtaTransfer::Out, in, nullptr, nullptr, buffer, length);
}

// ---- clWinSmartAta ----

bool clWinSmartAta::Receive(const AtaTaskFile& tf, uint8_t* buffer512) {
  if (!buffer512) return false;
  uint8_t in[kSendCmdInSize];
  if (!BuildSendCmdIn(in, tf, 0)) return false;
  // The answer is a header followed by one block. DeviceCall must see the full size returned,
  // otherwise the copy below would deliver zeros as if the drive had sent them.
  std::vector<uint8_t> out(kSendCmdOutHeader + kAtaBlockSize, 0);
  if (!DeviceCall(Handle(), SMART_RCV_DRIVE_DATA, in, sizeof in, out.data(), out.size(), out.size())) return false;
  std::memcpy(buffer512, out.data() + kSendCmdOutHeader, kAtaBlockSize);
  return true;
}

bool clWinSmartAta::Send(const AtaTaskFile& tf, AtaTaskFile* registers) {
  uint8_t in[kSendCmdInSize];
  if (!BuildSendCmdIn(in, tf, 0)) return false;
  uint8_t out[kSmartStatusAnswerSize] = {};
  // Without a register request the driver may return nothing and still succeed; with one, the
  // complete status answer is required.
  const size_t needed = registers ? sizeof out : 0;
  if (!DeviceCall(Handle(), SMART_SEND_DRIVE_COMMAND, in, sizeof in, out, sizeof out, needed)) return false;
  return !registers || SendCmdOutRegisters(out, *registers);
}

bool clWinSmartAta::Identify(uint8_t* buffer512) { return Receive(IdentifyOnly(), buffer512); }

uint16_t clWinSmartAta::SmartReturnStatus() {
  AtaTaskFile out;
  // A failed command reads as 0, so callers cannot tell it from two registers that are both zero.
  if (!Send(SmartTaskFile(kSmartReturnStatus, kAtaDeviceMaster), &out)) return 0;
  return StatusOf(out);
}

bool clWinSmartAta::SmartReadThresholds(uint8_t* buffer512) {
  return Receive(SmartTaskFile(kSmartReadThresholds, kAtaDeviceMaster), buffer512);
}

bool clWinSmartAta::SmartReadData(uint8_t* buffer512) {
  return Receive(SmartTaskFile(kSmartReadData, kAtaDeviceMaster), buffer512);
}

bool clWinSmartAta::SmartExecuteOffline(uint8_t subCommand) {
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, kAtaDeviceMaster);
  tf.lbaLow = subCommand;
  return Send(tf, nullptr);
}

// ---- clNtScsiAta ----

bool clNtScsiAta::ReadScsiAddress() {
  ScsiAddress address;
  if (DiskGetScsiAddress(Handle(), address) != kOk) return false;
  // The requests below address the drive by this value, so this must run before the first of them;
  // until then drive_ is 0.
  drive_ = address.targetId;
  return true;
}

bool clNtScsiAta::Request(uint32_t controlCode, const AtaTaskFile& tf, uint8_t* data, uint32_t dataLength) {
  if (dataLength > kMiniportMaxData) return false;
  PageBuffer request(MiniportRequestSize(dataLength));
  if (!request.data()) return false;
  if (!BuildMiniportSmart(request.span(), controlCode, tf, drive_, dataLength)) return false;
  // With a data buffer the answer must reach past the payload's end. Without one, the leading
  // control header alone is enough.
  const size_t needed = data ? kMiniportDataOffset + dataLength : srbio::kSize;
  if (!DeviceCall(Handle(), IOCTL_SCSI_MINIPORT, request.data(), request.size(), request.data(), request.size(),
                   needed))
    return false;
  if (data) std::memcpy(data, request.data() + kMiniportDataOffset, dataLength);
  return true;
}

bool clNtScsiAta::Identify(uint8_t* buffer512) {
  if (!buffer512) return false;
  return Request(kMiniportIdentify, IdentifyOnly(), buffer512, kAtaBlockSize);
}

uint16_t clNtScsiAta::SmartReturnStatus() {
  // The registers come back as payload here, one byte per register. Bytes 3 and 4 are taken as the
  // middle and high LBA, which gives the same packing as the other interfaces.
  uint8_t registers[sizeof(AtaTaskFile)] = {};
  if (!Request(kMiniportReturnStatus, SmartTaskFile(kSmartReturnStatus, kAtaDeviceMaster), registers,
               sizeof registers))
    return 0;
  AtaTaskFile out;
  out.lbaMid = registers[3];
  out.lbaHigh = registers[4];
  return StatusOf(out);
}

bool clNtScsiAta::SmartReadThresholds(uint8_t* buffer512) {
  if (!buffer512) return false;
  return Request(kMiniportReadSmartThresholds, SmartTaskFile(kSmartReadThresholds, kAtaDeviceMaster), buffer512,
                 kAtaBlockSize);
}

bool clNtScsiAta::SmartReadData(uint8_t* buffer512) {
  if (!buffer512) return false;
  return Request(kMiniportReadSmartAttribs, SmartTaskFile(kSmartReadData, kAtaDeviceMaster), buffer512,
                 kAtaBlockSize);
}

bool clNtScsiAta::SmartExecuteOffline(uint8_t subCommand) {
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, kAtaDeviceMaster);
  tf.lbaLow = subCommand;
  return Request(kMiniportExecuteOfflineDiags, tf, nullptr, 0);
}

// ---- choosing the interface ----

namespace {

enum class Candidate { Smart, PassThrough, NtScsi };

// Returns a working interface or null. On an early return the candidate is destroyed, and its
// destructor closes the handle before the next one is tried.
std::unique_ptr<clAta> TryCandidate(Candidate kind, const std::string& path) {
  std::unique_ptr<clNtAta> ata;
  switch (kind) {
    case Candidate::Smart: ata = std::make_unique<clWinSmartAta>(path); break;
    case Candidate::PassThrough: ata = std::make_unique<clWinPassThroughAta>(path); break;
    case Candidate::NtScsi: ata = std::make_unique<clNtScsiAta>(path); break;
  }
  ata->Open();
  if (!ata->IsOpen()) return nullptr;
  // The address comes first because the identify request below already carries the target id.
  if (kind == Candidate::NtScsi && !static_cast<clNtScsiAta&>(*ata).ReadScsiAddress()) return nullptr;
  if (!IdentifyData(*ata)) return nullptr;
  return ata;
}

// The order of `kinds` is the order of preference, and the search stops at the first that answers.
std::unique_ptr<clAta> FirstCandidate(clDisk& disk, std::initializer_list<Candidate> kinds) {
  const std::string path = disk.DevicePath();
  for (Candidate kind : kinds)
    if (auto ata = TryCandidate(kind, path)) return ata;
  return nullptr;
}

std::unique_ptr<clAta> UsbPath(clDisk& disk) {
  if (disk.IsRemovable()) return nullptr;
  // The SCSI interface is handed over to the USB layer by move, so this function keeps no claim on
  // it.
  std::unique_ptr<clScsi> scsi = CreateScsiInterface(disk);
  if (!scsi) return nullptr;
  return CreateUsbAtaInterface(disk, std::move(scsi));
}

}  // namespace

std::unique_ptr<clAta> CreateAtaInterface(clDisk& disk) {
  const bool usb = disk.IsUsb();
  // Tried ahead of the reported bus type. If it fails, a USB disk that reports another bus still
  // gets that bus's candidates.
  if (usb) {
    if (auto ata = UsbPath(disk)) return ata;
  }
  switch (disk.BusType()) {
    case kBusScsi:
    case kBusIscsi:
      return FirstCandidate(disk, {Candidate::NtScsi});
    case kBusAta:
    case kBusSata:
      return FirstCandidate(disk, {Candidate::Smart, Candidate::PassThrough, Candidate::NtScsi});
    case kBusUsb:
      // When `usb` is set the same path has just failed above, so it is not run twice.
      return usb ? nullptr : UsbPath(disk);
    case kBusRaid:
      return FirstCandidate(disk, {Candidate::PassThrough, Candidate::NtScsi});
    default:
      return nullptr;
  }
}

}  // namespace d2
