// The Windows SCSI pass-through (clNtScsi) and the storage property
// queries. Windows builds only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/Scsirecordutil.h"
#include "devices/Scsiutil.h"
#include "devices/Storagequeryutil.h"

namespace d2 {

class clNtScsi : public clScsi {
 public:
  explicit clNtScsi(std::string path) : path_(std::move(path)) {}
  ~clNtScsi() override;

  bool IsClass(std::string_view name) const override { return name == "clNtScsi" || clScsi::IsClass(name); }
  // "\\.\" + path, read-write with shared read and write, and only when the
  // process has raw device access; without it every command fails.
  void Open() override;
  void Close() override;
  bool NonData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* status) override;
  bool DataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* length, uint8_t* status) override;
  bool DataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t* length,
               uint8_t* status) override;

  const std::string& Path() const { return path_; }
  HANDLE Handle() const { return handle_; }
  // The other word size's record, for a 32-bit build talking to a 64-bit
  // system through a handle it did not open itself.
  void UseOtherRecordLayout(bool other) { otherLayout_ = other; }
  // The Windows error of the last command, 0 after success.
  ErrorCode LastError() const { return lastError_; }
  // The last command's sense bytes.
  const uint8_t* Sense() const { return sense_; }

  uint8_t portNumber = 0;

 private:
  bool Carry(const uint8_t* cdb, uint32_t cdbLength, ScsiDataDirection direction, const uint8_t* out,
             uint8_t* in, uint32_t* length, uint8_t* status);

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool otherLayout_ = false;
  ErrorCode lastError_ = kOk;
  uint8_t sense_[kScsiSenseLength] = {};
};

// IOCTL_STORAGE_QUERY_PROPERTY: the header first to learn the size, then
// the whole descriptor; none when either fails or the size is not sane.
std::optional<std::vector<uint8_t>> StorageProperty(HANDLE handle, uint32_t propertyId, uint32_t queryType);
// Property 0 (the device descriptor), standard query.
bool DeviceDescriptor(HANDLE handle, StorageDeviceFacts& facts);

}  // namespace d2
