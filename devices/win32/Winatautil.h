// The Windows ATA interfaces: the ATA pass-through of the storage port,
// the SMART driver requests and the SCSI miniport's SMART requests.
// Windows builds only.
#pragma once
#include <windows.h>

#include <string>

#include "devices/Atautil.h"

namespace d2 {

class clNtAta : public clAta {
 public:
  // `path` is the disk's device path without its "\\.\" prefix. Without raw
  // device access (the system volume cannot be opened for writing) no
  // handle is ever obtained and every command fails.
  explicit clNtAta(std::string path);
  ~clNtAta() override;
  bool IsClass(std::string_view name) const override { return name == "clNtAta" || clAta::IsClass(name); }
  void Open() override;
  void Close() override;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 protected:
  // Opens when needed; INVALID_HANDLE_VALUE when that fails.
  HANDLE Handle();

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool noRawAccess_ = false;
};

class clWinPassThroughAta : public clNtAta {
 public:
  using clNtAta::clNtAta;
  bool IsClass(std::string_view name) const override {
    return name == "clWinPassThroughAta" || clNtAta::IsClass(name);
  }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
  bool DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) override;
};

class clWinSmartAta : public clWinPassThroughAta {
 public:
  using clWinPassThroughAta::clWinPassThroughAta;
  bool IsClass(std::string_view name) const override {
    // Its base in the family is clNtAta; the pass-through is borrowed.
    return name == "clWinSmartAta" || clNtAta::IsClass(name);
  }
  bool Identify(uint8_t* buffer512) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer512) override;
  bool SmartReadData(uint8_t* buffer512) override;
  bool SmartExecuteOffline(uint8_t subCommand) override;

 private:
  bool Receive(const AtaTaskFile& tf, uint8_t* buffer512);
  bool Send(const AtaTaskFile& tf, AtaTaskFile* out);
};

class clNtScsiAta : public clNtAta {
 public:
  using clNtAta::clNtAta;
  bool IsClass(std::string_view name) const override { return name == "clNtScsiAta" || clNtAta::IsClass(name); }
  // The target id of the disk's SCSI address names the drive to the miniport.
  bool ReadScsiAddress();
  bool Identify(uint8_t* buffer512) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer512) override;
  bool SmartReadData(uint8_t* buffer512) override;
  bool SmartExecuteOffline(uint8_t subCommand) override;

 private:
  bool Request(uint32_t controlCode, const AtaTaskFile& tf, uint8_t* data, uint32_t dataLength);
  uint8_t drive_ = 0;
};

}  // namespace d2
