/*
 * Sends SCSI commands to a Windows device through its pass-through control code and reads storage
 * property descriptors. The three command methods only choose a direction and hand over to Carry,
 * which opens the handle when needed, builds one buffer that serves as request and reply, and
 * leaves the outcome in lastError_ and sense_. CreateScsiInterface returns an object that is
 * already open and, where the system tells it, addressed. StorageProperty and DeviceDescriptor
 * keep no state and work on a handle the caller owns.
 */
#include "devices/win32/Winscsiutil.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "devices/Deviceutil.h"
#include "devices/Winhelperfun.h"
#include "devices/win32/Devicehandleutil.h"
#include "devices/win32/Windeviceutil.h"

namespace d2 {

// The byte layouts of devices/Scsirecordutil.h and Storagequeryutil.h are
// the system's own.
static_assert(sizeof(SCSI_PASS_THROUGH) == 44 || sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == kSptTransferLength);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == kSptTimeout);
// DataBufferOffset and SenseInfoOffset are pointer-sized. In a 64-bit build the first is aligned
// up from 20 to 24, which puts the second at 32 and the command block at 36; in a 32-bit build
// they follow each other at 20, 24 and 28.
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == (sizeof(void*) == 8 ? 36 : 28));
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(sizeof(SCSI_ADDRESS) == kScsiAddressSize && offsetof(SCSI_ADDRESS, Lun) == 7);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);

namespace {

// Twelve minus the own size swaps the two possible sizes: 12 - 4 = 8 and 12 - 8 = 4.
uint32_t RecordPointerSize(bool otherLayout) {
  const uint32_t own = uint32_t(sizeof(void*));
  return otherLayout ? 12 - own : own;
}

bool HasPrefix(const std::string& path) {
  return path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') &&
         path[3] == '\\';
}

}  // namespace

clNtScsi::~clNtScsi() { Close(); }

void clNtScsi::Open() {
  // A handle that is already open is kept, so Carry can call this before each command. After a
  // failed open handle_ stays invalid, and the next command tries again.
  if (handle_ != INVALID_HANDLE_VALUE || path_.empty() || !CanOpenSystemVolume()) return;
  std::string name;
  if (!HasPrefix(path_)) name = "\\\\.\\";
  name += path_;
  const std::u16string wide = WinWidenUtf8(name);
  // The pass-through control code demands both read and write access, even for commands that only
  // read.
  handle_ = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void clNtScsi::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);  // nothing to do about a failure on a query handle
  // Marking the handle invalid keeps the destructor from closing it twice and lets a later Open
  // start afresh.
  handle_ = INVALID_HANDLE_VALUE;
}

// On entry *length is the size of the caller's buffer, on success the number of bytes moved. A
// false return has its reason in lastError_ and leaves *status unwritten.
bool clNtScsi::Carry(const uint8_t* cdb, uint32_t cdbLength, ScsiDataDirection direction, const uint8_t* out,
                     uint8_t* in, uint32_t* length, uint8_t* status) {
  Open();
  if (handle_ == INVALID_HANDLE_VALUE) {
    lastError_ = kErrorNoDevice;
    return false;
  }
  const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(RecordPointerSize(otherLayout_));
  ScsiRequest request;
  request.pathId = pathId;
  request.targetId = targetId;
  request.lun = lun;
  request.cdb = cdb;
  request.cdbLength = cdbLength;
  request.direction = direction;
  // Without a direction or a length there is no data phase, whatever the buffer pointers are.
  request.dataLength = direction == kScsiDataNone || length == nullptr ? 0 : *length;
  request.dataOut = out;
  std::vector<uint8_t> buffer;
  if (!BuildScsiPassThrough(layout, request, buffer)) {
    lastError_ = kErrorBufferTooSmall;
    return false;
  }
  const DWORD size = DWORD(buffer.size());
  DWORD returned = 0;
  // The record carries offsets rather than pointers to sense and data, so both travel inside this
  // one buffer and the reply overwrites the request.
  lastError_ = DeviceRequest(handle_, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(), size, &returned);
  if (lastError_ != kOk) return false;
  ScsiPassThroughResult result;
  if (!ReadScsiPassThrough(layout, buffer.data(), buffer.size(), result)) {
    lastError_ = kErrorInvalidData;
    return false;
  }
  // Sense is saved before the data is copied, so it is available even when that copy fails.
  std::memcpy(sense_, result.sense, sizeof sense_);
  if (direction == kScsiDataIn) {
    lastError_ = CopyScsiDataIn(layout, buffer.data(), buffer.size(), result.moved, in, length);
    if (lastError_ != kOk) return false;
  } else if (length != nullptr) {
    // A device claiming to have taken more than it was given answers nonsense.
    if (result.moved > request.dataLength) {
      // For example, 512 bytes offered and 520 reported as moved ends here, with *length still
      // 512.
      lastError_ = kErrorNotEnoughMemory;
      return false;
    }
    *length = result.moved;
  }
  if (status) *status = result.status;
  // True means the command was delivered and answered. The SCSI status is passed on unjudged, so a
  // caller has to look at *status to learn whether the device accepted the command.
  return true;
}

bool clNtScsi::NonData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* status) {
  return Carry(cdb, cdbLength, kScsiDataNone, nullptr, nullptr, nullptr, status);
}

bool clNtScsi::DataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* length, uint8_t* status) {
  return Carry(cdb, cdbLength, kScsiDataIn, nullptr, buffer, length, status);
}

bool clNtScsi::DataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t* length,
                       uint8_t* status) {
  return Carry(cdb, cdbLength, kScsiDataOut, buffer, nullptr, length, status);
}

std::unique_ptr<clScsi> CreateScsiInterface(clDisk& disk) {
  if (!WindowsVersion().ntFamily || disk.DevicePath().empty()) return nullptr;
  std::unique_ptr<clNtScsi> scsi(new (std::nothrow) clNtScsi(disk.DevicePath()));
  if (!scsi) return nullptr;
  scsi->Open();
  // Opening here rather than at the first command lets the caller get null for a device that
  // cannot be opened.
  if (scsi->Handle() == INVALID_HANDLE_VALUE) return nullptr;
  // Without an address the interface still works with path, target and
  // LUN 0, which is what a single disk behind its own port has.
  ScsiAddress address;
  if (DiskGetScsiAddress(scsi->Handle(), address) == kOk) {
    // The port is only recorded; Carry puts path, target and LUN into its requests.
    scsi->portNumber = address.port;
    scsi->pathId = address.pathId;
    scsi->targetId = address.targetId;
    scsi->lun = address.lun;
  }
  return scsi;
}

std::optional<std::vector<uint8_t>> StorageProperty(HANDLE handle, uint32_t propertyId, uint32_t queryType) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = STORAGE_PROPERTY_ID(propertyId);
  query.QueryType = STORAGE_QUERY_TYPE(queryType);
  uint8_t header[kStorageHeaderSize] = {};
  DWORD returned = 0;
  if (DeviceRequest(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, header, sizeof header, &returned) !=
      kOk)
    return std::nullopt;
  const uint32_t size = StorageDescriptorSize(header, returned);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> descriptor;
  // The size comes from the driver's reply, so a failed allocation counts as no descriptor instead
  // of ending the program.
  try {
    descriptor.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  returned = 0;
  if (DeviceRequest(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor.data(), size,
                    &returned) != kOk)
    return std::nullopt;
  // The second reply may be shorter than announced: with 1024 announced and 600 returned, 600
  // bytes remain. Decoders can thus take size() as the number of bytes really received.
  descriptor.resize(std::min<size_t>(returned, size));
  return descriptor;
}

bool DeviceDescriptor(HANDLE handle, StorageDeviceFacts& facts) {
  // Clearing first means a failed query leaves no values from an earlier device.
  facts = {};
  const auto descriptor = StorageProperty(handle, 0, 0);
  return descriptor && DecodeDeviceDescriptor(descriptor->data(), descriptor->size(), facts);
}

}  // namespace d2
