// NVMe commands on Windows: the storage protocol requests of Windows 10 and
// the miniport pass-through of Intel's NVMe and Rapid Storage drivers; USB
// disks go through the bridge classes of devices/Usbnvmeutil.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "devices/Deviceutil.h"
#include "devices/Nvmeutil.h"
#include "devices/Nvmewinrecordutil.h"
#include "devices/Scsiutil.h"
#include "devices/Usbnvmeutil.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Windeviceutil.h"
#include "devices/win32/Winusbqueryutil.h"

namespace d2 {

namespace {
// Zeroed, page-aligned memory, as the miniport drivers want their buffers.
class PageBuffer {
 public:
  // VirtualAlloc supplies both the zeroing and the alignment. data_ is declared before size_, so
  // the size can be derived from it: after a failed allocation data() is null and size() is 0, and
  // users test data() before building a request.
  explicit PageBuffer(size_t size)
      : data_(static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
        size_(data_ ? size : 0) {}
  // A copy would release the same pages twice.
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() {
    // MEM_RELEASE demands a size of 0 and frees the whole reservation.
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
  }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

// Returns null instead of throwing when memory runs out, so callers must test it. Unlike those of
// PageBuffer, the bytes start out uninitialized.
std::unique_ptr<uint8_t[]> NewBytes(size_t size) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]); }
}  // namespace

// The common base of the Windows drivers' paths. The three public transfers differ only in
// direction and buffer and all go to Run, which a derived class overrides with its own request.
// The device is opened at the first request and stays open until Close or destruction.
class clWinNvme : public clNvme {
 public:
  explicit clWinNvme(std::string path) : path_(std::move(path)) {}
  ~clWinNvme() override { Close(); }
  bool IsClass(std::string_view name) const override { return name == "clWinNvme" || clNvme::IsClass(name); }
  void Open() override {
    // An open handle is kept, so repeated calls do not leak one; after a failed open the next
    // request tries again.
    if (handle_ == INVALID_HANDLE_VALUE) handle_ = OpenDevice(path_);
  }
  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  bool NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) override {
    return Run(queue, command, NvmeTransfer::None, nullptr, nullptr, 0, completion);
  }
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion* completion) override {
    return Run(queue, command, NvmeTransfer::In, buffer, nullptr, length, completion);
  }
  bool DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
               NvmeCompletion* completion) override {
    return Run(queue, command, NvmeTransfer::Out, nullptr, buffer, length, completion);
  }

 protected:
  // Each driver's way of carrying one command; none by default.
  virtual bool Run(NvmeQueue /*queue*/, const NvmeCommand& /*command*/, NvmeTransfer /*transfer*/,
                   uint8_t* /*in*/, const uint8_t* /*out*/, uint32_t /*length*/, NvmeCompletion* /*completion*/) {
    return false;
  }
  HANDLE Ready() {
    Open();
    return handle_;
  }
  // One request whose buffer serves as input and output.
  bool Request(DWORD code, uint8_t* buffer, size_t size, DWORD* returned) {
    // DeviceRequest takes 32-bit lengths, so a larger size is refused before the casts below could
    // cut it short.
    HANDLE handle = Ready();
    if (handle == INVALID_HANDLE_VALUE || size > MAXDWORD) return false;
    *returned = 0;
    return DeviceRequest(handle, code, buffer, DWORD(size), buffer, DWORD(size), returned) == kOk;
  }

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Identify and log pages are read through storage property queries, while commands passed to the
// base class transfers go through Run as protocol commands.
class clW10Nvme : public clWinNvme {
 public:
  using clWinNvme::clWinNvme;
  bool IsClass(std::string_view name) const override { return name == "clW10Nvme" || clWinNvme::IsClass(name); }

  bool Identify(uint32_t nsid, uint8_t cns, uint8_t* buffer4096) override {
    NvmePropertyRequest request;
    // The controller's data is asked of the adapter; other identify structures, such as a
    // namespace's, are asked of the device.
    request.propertyId = cns == kNvmeCnsController ? kPropertyAdapterProtocolSpecific : kPropertyDeviceProtocolSpecific;
    request.dataType = kNvmeDataTypeIdentify;
    request.requestValue = cns;
    request.requestSubValue = nsid;
    request.dataLength = kNvmeIdentifySize;
    return Query(request, buffer4096);
  }
  bool GetLogPage(uint8_t logId, uint32_t /*dwordCount*/, uint8_t* buffer, uint32_t length) override {
    NvmePropertyRequest request;
    request.propertyId = kPropertyDeviceProtocolSpecific;
    request.dataType = kNvmeDataTypeLogPage;
    request.requestValue = logId;
    request.requestSubValue = 0;
    request.dataLength = length;
    return Query(request, buffer);
  }

 private:
  bool Query(const NvmePropertyRequest& request, uint8_t* out) {
    // Checked by subtraction, so that header plus data cannot exceed the 32-bit request size.
    if (!out || request.dataLength > MAXDWORD - kPropertyQueryHeader) return false;
    size_t size = size_t(kPropertyQueryHeader) + request.dataLength;
    auto buffer = NewBytes(size);
    if (!buffer || !BuildNvmePropertyQuery(buffer.get(), size, request)) return false;
    DWORD returned = 0;
    if (!Request(IOCTL_STORAGE_QUERY_PROPERTY, buffer.get(), size, &returned)) return false;
    // The answer is checked against the returned byte count before its data reaches the caller's
    // buffer.
    return ReadNvmePropertyAnswer(buffer.get(), size, returned, request.dataLength, out);
  }

  bool Run(NvmeQueue queue, const NvmeCommand& command, NvmeTransfer transfer, uint8_t* in, const uint8_t* out,
           uint32_t length, NvmeCompletion* completion) override {
    // A command without data carries no data area, whatever length was passed.
    if (transfer == NvmeTransfer::None) length = 0;
    if ((transfer == NvmeTransfer::In && !in) || length > MAXDWORD - kSpcData) return false;
    size_t size = size_t(kSpcData) + length;
    auto buffer = NewBytes(size);
    if (!buffer || !BuildStorageProtocolCommand(buffer.get(), size, queue, command, transfer, length, out)) return false;
    DWORD returned = 0;
    // A request that succeeds but returns no bytes is treated as a failure, since the buffer then
    // holds no answer to copy.
    if (!Request(IOCTL_STORAGE_PROTOCOL_COMMAND, buffer.get(), size, &returned) || returned == 0) return false;
    if (transfer == NvmeTransfer::In && length) std::memcpy(in, buffer.get() + kSpcData, length);
    // This request does not hand back the completion entry.
    if (completion) *completion = NvmeCompletion{};
    return true;
  }
};

namespace {
// Port 2 gives "Scsi2:". The longest name, "Scsi255:", needs 9 bytes with its terminator.
std::string ScsiPortPath(uint8_t port) {
  char path[16];
  std::snprintf(path, sizeof path, "Scsi%u:", unsigned(port));
  return path;
}
}  // namespace

class clWinNvmeIntel : public clWinNvme {
 public:
  explicit clWinNvmeIntel(uint8_t port) : clWinNvme(ScsiPortPath(port)) {}
  bool IsClass(std::string_view name) const override {
    return name == "clWinNvmeIntel" || clWinNvme::IsClass(name);
  }
  // The array type admits exactly 8 characters and the terminator, so a signature of another
  // length does not compile.
  void SetSignature(const char (&signature)[9]) { std::memcpy(signature_, signature, sizeof signature_); }


 private:
  bool Run(NvmeQueue queue, const NvmeCommand& command, NvmeTransfer transfer, uint8_t* in, const uint8_t* out,
           uint32_t length, NvmeCompletion* completion) override {
    // The driver passes admin commands only.
    if (queue != kNvmeAdminQueue) return false;
    if (transfer == NvmeTransfer::In && !in) return false;
    // A size of 0 means the transfer and length cannot be put into a request.
    uint32_t size = IntelNvmeBufferSize(transfer, length);
    if (size == 0) return false;
    PageBuffer buffer(size);
    if (!buffer.data() || !BuildIntelNvmePassThrough(buffer.data(), size, signature_, command, transfer, length, out))
      return false;
    DWORD returned = 0;
    if (!Request(IOCTL_SCSI_MINIPORT, buffer.data(), size, &returned)) return false;
    if (transfer == NvmeTransfer::In && length) std::memcpy(in, buffer.data() + kImData, length);
    if (completion) *completion = ReadMiniportCompletion(buffer.data(), size, kImCompletion);
    return true;
  }

  char signature_[9] = "NvmeMini";
};

// Reads only. DataIn is overridden directly and Run is left at the base's refusal, as the record
// has a fixed size and this class sends neither data nor commands without data.
class clWinNvmeIrst : public clWinNvme {
 public:
  clWinNvmeIrst(const ScsiAddress& address) : clWinNvme(ScsiPortPath(address.port)), address_(address) {}
  bool IsClass(std::string_view name) const override { return name == "clWinNvmeIrst" || clWinNvme::IsClass(name); }

  bool NonData(NvmeQueue, const NvmeCommand&, NvmeCompletion*) override { return false; }
  bool DataOut(NvmeQueue, const NvmeCommand&, const uint8_t*, uint32_t, NvmeCompletion*) override { return false; }
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion* completion) override {
    // The record's data area holds 4096 bytes; a larger request cannot fit.
    if (queue != kNvmeAdminQueue || (!buffer && length) || length > kIrDataSize) return false;
    // The whole record is allocated and sent even for short reads; only the requested length is
    // copied out at the end.
    PageBuffer request(kIrBufferSize);
    if (!request.data() ||
        !BuildIrstPassThrough(request.data(), request.size(), address_.pathId, address_.targetId, address_.lun,
                              command))
      return false;
    DWORD returned = 0;
    if (!Request(IOCTL_SCSI_MINIPORT, request.data(), request.size(), &returned)) return false;
    if (length) std::memcpy(buffer, request.data() + kIrData, length);
    if (completion) *completion = ReadMiniportCompletion(request.data(), request.size(), kIrCompletion);
    return true;
  }

 private:
  ScsiAddress address_;
};

namespace {
// Opens the disk just long enough to ask for its address; the miniport classes then open the port,
// not the disk.
bool DiskScsiAddress(clDisk& disk, ScsiAddress& address) {
  HANDLE handle = OpenDevice(disk.DevicePath());
  if (handle == INVALID_HANDLE_VALUE) return false;
  const ErrorCode error = DiskGetScsiAddress(handle, address);
  CloseHandle(handle);
  return error == kOk;
}

// Identify Controller serves as the probe: a candidate is taken if it succeeds, and the block then
// holds the controller's data.
template <typename Candidate>
bool Answers(Candidate& candidate, NvmeBlock& block) {
  return candidate.Identify(0, kNvmeCnsController, block.data());
}

// Hands the data read by the probe to the chosen candidate, which becomes the block's owner.
std::unique_ptr<clNvme> Keep(std::unique_ptr<clWinNvme> candidate, std::unique_ptr<NvmeBlock> block) {
  candidate->AdoptControllerData(std::move(block));
  return candidate;
}

// Probes from the general to the specific: the Windows 10 requests where the version has them,
// then the two miniport forms, which need the disk's SCSI address. One block serves all probes,
// each overwriting the last, and is given away only on success. Null means that nothing answered
// or memory ran out.
std::unique_ptr<clNvme> WindowsPath(clDisk& disk) {
  std::unique_ptr<NvmeBlock> block(new (std::nothrow) NvmeBlock{});
  if (!block) return nullptr;
  if (WindowsHasNvmeStorageRequests(WindowsVersionCode())) {
    std::unique_ptr<clW10Nvme> w10(new (std::nothrow) clW10Nvme(disk.DevicePath()));
    if (w10 && Answers(*w10, *block)) return Keep(std::move(w10), std::move(block));
  }
  ScsiAddress address;
  if (!DiskScsiAddress(disk, address)) return nullptr;
  std::unique_ptr<clWinNvmeIrst> irst(new (std::nothrow) clWinNvmeIrst(address));
  if (irst && Answers(*irst, *block)) return Keep(std::move(irst), std::move(block));
  // Closes this candidate's handle before the next one opens the same port.
  irst.reset();
  std::unique_ptr<clWinNvmeIntel> intel(new (std::nothrow) clWinNvmeIntel(address.port));
  if (!intel) return nullptr;
  if (Answers(*intel, *block)) return Keep(std::move(intel), std::move(block));
  // The same object and its open handle are tried again; only the signature in the request
  // changes.
  intel->SetSignature("NvmeRAID");
  if (Answers(*intel, *block)) return Keep(std::move(intel), std::move(block));
  return nullptr;
}

std::unique_ptr<clNvme> UsbPath(clDisk& disk) {
  std::unique_ptr<clScsi> scsi = CreateScsiInterface(disk);
  if (!scsi) return nullptr;
  // The Realtek bridge is known only by the ids of the USB device carrying
  // the disk; a disk without a device node (opened by path) has none.
  uint16_t vendor = 0, product = 0;
  // A failed lookup may have filled one of the ids, so both are set back to 0, which stands for
  // unknown.
  if (!UsbIdsAbove(uint32_t(disk.InstanceKey()), vendor, product)) vendor = product = 0;
  return CreateUsbNvmeInterface(disk, std::move(scsi), vendor, product);
}
}  // namespace

// A disk that says it is USB is tried through the bridges first, before the NT check, so that path
// does not depend on the Windows family. If no bridge answers, the bus type decides: RAID and NVMe
// go to the Windows drivers, and other types get null.
std::unique_ptr<clNvme> CreateNvmeInterface(clDisk& disk) {
  bool usbTried = false;
  if (disk.IsUsb()) {
    usbTried = true;
    if (auto nvme = UsbPath(disk)) return nvme;
  }
  if (!IsNtFamily(WindowsVersionCode())) return nullptr;
  switch (disk.BusType()) {
    case kBusUsb:
      // The same commands again would get the same answers.
      return usbTried ? nullptr : UsbPath(disk);
    case kBusRaid:
    case kBusNvme:
      return WindowsPath(disk);
    default:
      return nullptr;
  }
}

}  // namespace d2
