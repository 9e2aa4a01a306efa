// ATA answers from a drive or bridge that says anything: the IDENTIFY and
// SMART readings over the first block, then every bridge class and the USB
// path over a SCSI transport that answers from the input's bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "devices/Atautil.h"
#include "devices/Deviceutil.h"
#include "devices/Usbatautil.h"

namespace {

using namespace d2;

// Each command takes its status, a reported length and its data from the
// next input bytes; the reported length may claim anything.
class ReplyScsi : public clScsi {
 public:
  ReplyScsi(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool NonData(const uint8_t*, uint32_t, uint8_t* status) override {
    uint8_t head = Next();
    if (head == 0xFF) return false;
    if (status) *status = head & 0x03;
    return true;
  }
  bool DataIn(const uint8_t*, uint32_t, uint8_t* buffer, uint32_t* length, uint8_t* status) override {
    uint8_t head = Next();
    if (head == 0xFF || !length) return false;
    if (status) *status = head & 0x03;
    uint32_t asked = *length;
    uint32_t n = std::min<uint32_t>(asked, uint32_t(size_ - pos_));
    if (buffer && n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    // Some transports report what they were told, not what came.
    *length = (head & 0x04) ? asked : (head & 0x08) ? asked + Next() : n;
    return true;
  }
  bool DataOut(const uint8_t*, uint32_t, const uint8_t*, uint32_t* length, uint8_t* status) override {
    uint8_t head = Next();
    if (head == 0xFF || !length) return false;
    if (status) *status = head & 0x03;
    if (head & 0x08) *length = Next();
    return true;
  }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0xFF; }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FuzzDisk : public clDisk {
 public:
  uint32_t BusType() override { return kBusUsb; }
};

void Exercise(clAta& ata) {
  uint8_t block[512];
  AtaTaskFile out;
  (void)ata.Identify(block);
  (void)ata.SmartReturnStatus();
  (void)ata.SmartReadData(block);
  (void)ata.SmartReadThresholds(block);
  (void)ata.SmartReadLog(block, 1);
  (void)ata.NonData(SmartTaskFile(kSmartReturnStatus, ata.deviceByte), &out);
  (void)ata.ReadSectorsExt(7, block, 1);
  (void)ata.WriteSectorsExt(7, block, 1);
  (void)ata.DataOut(AtaTaskFile{}, block, 512);
  std::string model;
  (void)AtaModelName(ata, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IdentifyBlock id{};
  std::memcpy(id.data(), data, std::min(size, id.size()));
  (void)IdentifyValid(id);
  (void)AtaTrimmed(IdentifyModel(id));
  (void)IdentifySerial(id);
  (void)IdentifyFirmware(id);
  (void)IdentifyWorldWideName(id);
  (void)AtaMajorVersionName(IdentifyMajorVersion(id));
  (void)AtaMinorVersionName(IdentifyWord(id, 81));
  (void)IdentifyUdmaHighest(id);
  (void)IdentifyUdmaSelected(id);
  (void)UdmaModeName(uint8_t(IdentifyWord(id, 88)));
  (void)SataSpeedName(IdentifySataHighestSpeed(id));
  (void)IdentifySataCurrentSpeed(id);
  (void)IdentifyLogicalSectorSize(id);
  (void)IdentifySectorCount(id);
  (void)IsSolidState(id);
  (void)IdentifyChecksum(id);
  (void)SmartAttributes(id);
  (void)SmartThresholdOf(id, data && size ? data[0] : 0);

  const uint32_t chips[] = {0x2335, 0x2352, 0x2339, 0x0C05, 0x2105, 0x2507, 0x2571};
  for (uint32_t chip : chips) {
    if (auto ata = CreateBridgeAta(chip, std::make_unique<ReplyScsi>(data, size))) Exercise(*ata);
  }
  clSatUsbAta sat(std::make_unique<ReplyScsi>(data, size));
  Exercise(sat);
  FuzzDisk disk;
  if (auto ata = CreateUsbAtaInterface(disk, std::make_unique<ReplyScsi>(data, size))) Exercise(*ata);
  return 0;
}
