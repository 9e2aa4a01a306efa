// NVMe commands through USB-to-NVMe bridges (ASMedia, JMicron, Realtek),
// carried as vendor SCSI commands over the disk's SCSI interface. Portable:
// the platform hands in the SCSI interface and the USB identifiers.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "devices/Nvmeutil.h"
#include "devices/Scsiutil.h"

namespace d2 {

class clDisk;

class clUsbNvme : public clNvme {
 public:
  explicit clUsbNvme(std::unique_ptr<clScsi> scsi) : scsi_(std::move(scsi)) {}
  bool IsClass(std::string_view name) const override { return name == "clUsbNvme" || clNvme::IsClass(name); }
  void Open() override;
  void Close() override;

  clScsi* Scsi() { return scsi_.get(); }
  // Hands the SCSI interface back, so a rejected candidate does not take it
  // along.
  std::unique_ptr<clScsi> ReleaseScsi() { return std::move(scsi_); }

 protected:
  // Opens the interface; none when there is no SCSI interface.
  clScsi* Ready();

 private:
  std::unique_ptr<clScsi> scsi_;
};

class clAsmUsbNvme : public clUsbNvme {
 public:
  using clUsbNvme::clUsbNvme;
  bool IsClass(std::string_view name) const override { return name == "clAsmUsbNvme" || clUsbNvme::IsClass(name); }
  bool NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) override;
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion* completion) override;
  bool DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
               NvmeCompletion* completion) override;
  bool Identify(uint32_t nsid, uint8_t cns, uint8_t* buffer4096) override;
  bool GetLogPage(uint8_t logId, uint32_t dwordCount, uint8_t* buffer, uint32_t length) override;

 private:
  enum class Direction : uint8_t { None = 0, In = 1, Out = 2 };
  bool Run(NvmeQueue queue, const NvmeCommand& command, Direction direction, uint8_t* in, const uint8_t* out,
           uint32_t length, NvmeCompletion* completion);
};

class clJmUsbNvme : public clUsbNvme {
 public:
  using clUsbNvme::clUsbNvme;
  bool IsClass(std::string_view name) const override { return name == "clJmUsbNvme" || clUsbNvme::IsClass(name); }
  bool NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) override;
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion* completion) override;
  bool DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
               NvmeCompletion* completion) override;

 private:
  bool SendCommand(clScsi& scsi, NvmeQueue queue, const NvmeCommand& command);
  void ReadCompletion(clScsi& scsi, NvmeQueue queue, NvmeCompletion* completion);
};

class clRealtekUsbNvme : public clUsbNvme {
 public:
  using clUsbNvme::clUsbNvme;
  bool IsClass(std::string_view name) const override {
    return name == "clRealtekUsbNvme" || clUsbNvme::IsClass(name);
  }
  // The bridge knows only these two; the general commands answer false.
  bool Identify(uint32_t nsid, uint8_t cns, uint8_t* buffer4096) override;
  bool GetLogPage(uint8_t logId, uint32_t dwordCount, uint8_t* buffer, uint32_t length) override;
};

constexpr uint16_t kRealtekUsbVendor = 0x0BDA;
constexpr uint16_t kRealtekNvmeBridgeProduct = 0x9210;

// Pure tests over INQUIRY data for the NVMe bridges.
bool IsAsmediaNvmeInquiry(const uint8_t* data, uint32_t length);
bool IsJmicronNvmeInquiry(const uint8_t* data, uint32_t length);

// The USB path: tries the bridges this disk may sit behind; the kept one
// owns the SCSI interface and holds the controller data. The identifiers
// are those of the USB device carrying the disk, 0 when unknown.
std::unique_ptr<clNvme> CreateUsbNvmeInterface(clDisk& disk, std::unique_ptr<clScsi> scsi, uint16_t usbVendor,
                                               uint16_t usbProduct);

}  // namespace d2
