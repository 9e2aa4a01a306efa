// ATA commands through USB-to-SATA bridges: the standard SCSI/ATA
// translation and the vendors' own command blocks, all carried by the
// disk's SCSI interface. Portable: the platforms hand in their transport.
#pragma once
#include <cstdint>
#include <memory>

#include "devices/Atautil.h"
#include "devices/Scsiutil.h"

namespace d2 {

class clDisk;

class clUsbAta : public clAta {
 public:
  explicit clUsbAta(std::unique_ptr<clScsi> scsi) : scsi_(std::move(scsi)) {}
  bool IsClass(std::string_view name) const override { return name == "clUsbAta" || clAta::IsClass(name); }
  void Open() override {
    if (scsi_) scsi_->Open();
  }
  void Close() override {
    if (scsi_) scsi_->Close();
  }
  // Hands the transport on to the next candidate when this one failed.
  std::unique_ptr<clScsi> ReleaseScsi() { return std::move(scsi_); }

 protected:
  // Opens and sends; the rules a bridge's answers must meet differ.
  bool SendNonData(const uint8_t* cdb, uint32_t cdbLength, bool needGood);
  bool SendDataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t length, bool needGood);
  bool SendDataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t length, bool needGood);

  std::unique_ptr<clScsi> scsi_;
};

// SCSI/ATA translation: ATA PASS-THROUGH (12) and (16).
class clSatUsbAta : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  bool IsClass(std::string_view name) const override { return name == "clSatUsbAta" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
  bool DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) override;
  bool Identify(uint8_t* buffer512) override;
  // The translation gives no output registers here.
  uint16_t SmartReturnStatus() override { return 0; }
  bool SmartReadThresholds(uint8_t* buffer512) override;
  bool SmartReadData(uint8_t* buffer512) override;
  bool ReadSectorsExt(uint64_t lba, uint8_t* buffer, uint16_t count) override;
  bool WriteSectorsExt(uint64_t lba, const uint8_t* buffer, uint16_t count) override;

 private:
  bool Read512(const AtaTaskFile& tf, uint8_t* buffer512);
};

// JMicron vendor command 0xDF.
class clJmUsbAta : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  // Decides the device byte by the chip; none when the bridge does not say.
  static std::unique_ptr<clJmUsbAta> Create(std::unique_ptr<clScsi> scsi, uint32_t chip);
  bool IsClass(std::string_view name) const override { return name == "clJmUsbAta" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
  bool DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) override;
  uint16_t SmartReturnStatus() override;
};

// ASMedia vendor commands 0xE6 (command) and 0xE7 (registers).
class clAsmUsbAta : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  bool IsClass(std::string_view name) const override { return name == "clAsmUsbAta" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
};

// The vendor bridges below carry one 512-byte data-in at most and do not
// report a SCSI status worth reading: a command is done when carried.
class clPl2571Ata : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  bool IsClass(std::string_view name) const override { return name == "clPl2571Ata" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
  bool Identify(uint8_t* buffer512) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer512) override;
  bool SmartReadData(uint8_t* buffer512) override;
};

class clPlx507Ata : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  // Asks the bridge which port the drive sits on; none when neither.
  static std::unique_ptr<clPlx507Ata> Create(std::unique_ptr<clScsi> scsi);
  bool IsClass(std::string_view name) const override { return name == "clPlx507Ata" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
};

class clSunplusAta : public clUsbAta {
 public:
  using clUsbAta::clUsbAta;
  bool IsClass(std::string_view name) const override { return name == "clSunplusAta" || clUsbAta::IsClass(name); }
  bool NonData(const AtaTaskFile& in, AtaTaskFile* out) override;
  bool DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) override;
  bool Identify(uint8_t* buffer512) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer512) override;
  bool SmartReadData(uint8_t* buffer512) override;
};

enum class BridgeAtaKind { None, Jmicron, Sunplus, Asmedia, Plx507, Pl2571 };
// The vendor class tried for a bridge chip when the translation failed.
BridgeAtaKind BridgeAtaKindOf(uint32_t chip);
// That class over the transport; none for unknown chips or a bridge that
// fails the class's creation test.
std::unique_ptr<clUsbAta> CreateBridgeAta(uint32_t chip, std::unique_ptr<clScsi> scsi);

// The USB path: none for removable media; the translation first, then the
// vendor class of the bridge chip (identified here and kept in the disk when
// not known yet). The interface that answers a valid IDENTIFY owns `scsi`.
std::unique_ptr<clAta> CreateUsbAtaInterface(clDisk& disk, std::unique_ptr<clScsi> scsi);

}  // namespace d2
