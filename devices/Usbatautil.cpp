/*
 * Sends ATA commands to drives behind USB bridges by packing the ATA registers into SCSI command
 * blocks, either the standard SAT pass-through or a block peculiar to the bridge chip. The bridge
 * classes build such a block from an AtaTaskFile and pass it to SendNonData, SendDataIn or
 * SendDataOut of clUsbAta, which open the transport and judge the outcome. The object owns that
 * transport, scsi_, and some classes also keep a deviceByte that Create picks by asking the
 * bridge. CreateUsbAtaInterface ties this together: it tries SAT first, then moves the same
 * transport into the class that fits the chip.
 */
#include "devices/Usbatautil.h"

#include <array>

#include "devices/Deviceutil.h"
#include "devices/Scsiqueryutil.h"
#include "engine/Endianfun.h"

namespace d2 {

namespace {

// Registers read back from a bridge's answer, seven bytes in block order.
AtaTaskFile RegistersInOrder(const uint8_t* p) {
  AtaTaskFile out;
  out.features = p[0];
  out.count = p[1];
  out.lbaLow = p[2];
  out.lbaMid = p[3];
  out.lbaHigh = p[4];
  out.device = p[5];
  out.command = p[6];
  return out;
}

void PutRegisters(uint8_t* p, const AtaTaskFile& tf) {
  p[0] = tf.features;
  p[1] = tf.count;
  p[2] = tf.lbaLow;
  p[3] = tf.lbaMid;
  p[4] = tf.lbaHigh;
  p[5] = tf.device;
  p[6] = tf.command;
}

// LBA mid goes into the high byte and LBA high into the low one: 0x4F and 0xC2, the ATA answer for
// a drive within its SMART thresholds, give 0x4FC2.
uint16_t StatusOf(const AtaTaskFile& out) { return uint16_t(out.lbaMid << 8 | out.lbaHigh); }

AtaTaskFile IdentifyTaskFile(uint8_t device) {
  AtaTaskFile tf;
  tf.device = device;
  tf.command = kAtaIdentifyDevice;
  return tf;
}

}  // namespace

// ---- clUsbAta ----

bool clUsbAta::SendNonData(const uint8_t* cdb, uint32_t cdbLength, bool needGood) {
  Open();
  // Checked after Open, because the transport may still be missing then.
  if (!scsi_) return false;
  // Starts at a value other than good, so a status that was not filled in does not pass as
  // success.
  uint8_t status = 0xFF;
  if (!scsi_->NonData(cdb, cdbLength, &status)) return false;
  // With needGood false, a completed transfer is enough, whatever status the device reported.
  return !needGood || status == kScsiStatusGood;
}

bool clUsbAta::SendDataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t length, bool needGood) {
  if (!buffer || length == 0) return false;
  Open();
  if (!scsi_) return false;
  uint8_t status = 0xFF;
  // Goes in as the number of bytes wanted and comes back as the number moved.
  uint32_t moved = length;
  if (!scsi_->DataIn(cdb, cdbLength, buffer, &moved, &status)) return false;
  if (needGood && status != kScsiStatusGood) return false;
  // A short transfer counts as failure: 256 bytes of 512 give false, though the buffer may already
  // hold those 256.
  return moved == length;
}

bool clUsbAta::SendDataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t length,
                           bool needGood) {
  if (!buffer || length == 0) return false;
  Open();
  if (!scsi_) return false;
  uint8_t status = 0xFF;
  uint32_t moved = length;
  if (!scsi_->DataOut(cdb, cdbLength, buffer, &moved, &status)) return false;
  if (needGood && status != kScsiStatusGood) return false;
  // As with reading, a write that moved fewer bytes than asked is reported as failed.
  return moved == length;
}

// ---- clSatUsbAta ----

namespace {
constexpr uint8_t kSatPassThrough12 = 0xA1;
constexpr uint8_t kSatPassThrough16 = 0x85;
// SAT keeps the protocol number in bits 1 to 4 of byte 1, hence the shift; bit 0 is the extend
// flag. PIO in with extend is 4 * 2 + 1 = 9.
constexpr uint8_t kSatNonData = 3 << 1;
constexpr uint8_t kSatPioIn = 4 << 1;
constexpr uint8_t kSatPioOut = 5 << 1;
constexpr uint8_t kSatExtend = 1;
// Length in blocks, taken from the sector count; 0x08 adds "from the device".
constexpr uint8_t kSatLengthIn = 0x0E;
constexpr uint8_t kSatLengthOut = 0x06;
constexpr uint64_t kLba48Limit = uint64_t(1) << 48;

std::array<uint8_t, 12> SatBlock12(uint8_t protocol, uint8_t lengthByte, const AtaTaskFile& tf, bool withCount) {
  std::array<uint8_t, 12> cdb{};
  cdb[0] = kSatPassThrough12;
  cdb[1] = protocol;
  cdb[2] = lengthByte;
  PutRegisters(&cdb[3], tf);
  // PutRegisters has put the sector count into byte 4. It is cleared for commands without data,
  // because the length byte tells the bridge to take the transfer length from there.
  if (!withCount) cdb[4] = 0;
  return cdb;
}
}  // namespace

bool clSatUsbAta::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  // The block does not ask for the registers back, so a caller that wants them is refused before
  // anything is sent.
  if (out) return false;
  auto cdb = SatBlock12(kSatNonData, kSatLengthIn, in, false);
  return SendNonData(cdb.data(), uint32_t(cdb.size()), true);
}

bool clSatUsbAta::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  // The count in the task file tells the bridge how many blocks to move, while length tells the
  // transport how many bytes. Callers must keep the two in step, such as count 1 with one block.
  auto cdb = SatBlock12(kSatPioIn, kSatLengthIn, in, true);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, true);
}

bool clSatUsbAta::DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) {
  auto cdb = SatBlock12(kSatPioOut, kSatLengthOut, in, true);
  return SendDataOut(cdb.data(), uint32_t(cdb.size()), buffer, length, true);
}

bool clSatUsbAta::Read512(const AtaTaskFile& tf, uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(tf, buffer512, kAtaBlockSize);
}

bool clSatUsbAta::Identify(uint8_t* buffer512) {
  AtaTaskFile tf = IdentifyTaskFile(kAtaDeviceMaster);
  // IDENTIFY itself needs no count, but SAT takes the transfer length from it; 0 would announce no
  // data.
  tf.count = 1;
  return Read512(tf, buffer512);
}

bool clSatUsbAta::SmartReadThresholds(uint8_t* buffer512) {
  AtaTaskFile tf = SmartTaskFile(kSmartReadThresholds, kAtaDeviceLba);
  tf.count = 1;
  return Read512(tf, buffer512);
}

bool clSatUsbAta::SmartReadData(uint8_t* buffer512) {
  AtaTaskFile tf = SmartTaskFile(kSmartReadData, kAtaDeviceLba);
  tf.count = 1;
  return Read512(tf, buffer512);
}

namespace {
// A count of 0 would mean 65536 sectors to the drive but no bytes to the
// transport, and an address beyond 48 bits would be cut: both refused.
bool SatBlock16(bool write, uint64_t lba, uint16_t count, std::array<uint8_t, 16>& cdb) {
  // Testing lba by itself first keeps the sum from wrapping. The last sector, 2^48 - 1, passes
  // with count 1 and fails with count 2.
  if (count == 0 || lba >= kLba48Limit || lba + count > kLba48Limit) return false;
  cdb = {};
  cdb[0] = kSatPassThrough16;
  cdb[1] = uint8_t((write ? kSatPioOut : kSatPioIn) | kSatExtend);
  cdb[2] = write ? kSatLengthOut : kSatLengthIn;
  cdb[5] = uint8_t(count >> 8);
  cdb[6] = uint8_t(count);
  // The 48-bit commands pair an older and a newer byte for each LBA register, so the address is
  // not stored in plain order. For lba 0x010203040506, bytes 7 to 12 become 03 06 02 05 01 04.
  cdb[7] = uint8_t(lba >> 24);
  cdb[8] = uint8_t(lba);
  cdb[9] = uint8_t(lba >> 32);
  cdb[10] = uint8_t(lba >> 8);
  cdb[11] = uint8_t(lba >> 40);
  cdb[12] = uint8_t(lba >> 16);
  cdb[13] = kAtaDeviceLba;
  cdb[14] = write ? kAtaWriteSectorsExt : kAtaReadSectorsExt;
  return true;
}
}  // namespace

bool clSatUsbAta::ReadSectorsExt(uint64_t lba, uint8_t* buffer, uint16_t count) {
  std::array<uint8_t, 16> cdb;
  if (!SatBlock16(false, lba, count, cdb)) return false;
  // The largest count, 65535, gives 33553920 bytes, which fits in 32 bits.
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, uint32_t(count) * kAtaBlockSize, true);
}

bool clSatUsbAta::WriteSectorsExt(uint64_t lba, const uint8_t* buffer, uint16_t count) {
  std::array<uint8_t, 16> cdb;
  if (!SatBlock16(true, lba, count, cdb)) return false;
  return SendDataOut(cdb.data(), uint32_t(cdb.size()), buffer, uint32_t(count) * kAtaBlockSize, true);
}

// ---- clJmUsbAta ----

namespace {
constexpr uint8_t kJmCommand = 0xDF;
constexpr uint8_t kJmDataIn = 0x10;
// Byte 3 carries the length in 256-byte units: anything else cannot be said.
constexpr uint32_t kJmMaxLength = 0xFF * 256;

// 512 becomes 2 units. A length of 600 would also be cut to 2 and then disagree with what the
// transport expects, so it is refused.
bool JmLengthFits(uint32_t length) { return length != 0 && length % 256 == 0 && length <= kJmMaxLength; }

std::array<uint8_t, 12> JmBlock(const AtaTaskFile& tf, bool dataIn, uint32_t length) {
  std::array<uint8_t, 12> cdb{};
  cdb[0] = kJmCommand;
  cdb[1] = dataIn ? kJmDataIn : 0;
  cdb[3] = uint8_t(length / 256);
  // The seven registers fill bytes 5 to 11, the end of the block.
  PutRegisters(&cdb[5], tf);
  return cdb;
}
}  // namespace

bool clJmUsbAta::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  // This block brings no registers back; SmartReturnStatus uses a command of its own for that.
  if (out) return false;
  auto cdb = JmBlock(in, false, 0);
  return SendNonData(cdb.data(), uint32_t(cdb.size()), true);
}

bool clJmUsbAta::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  if (!JmLengthFits(length)) return false;
  AtaTaskFile tf = in;
  // The drive's port is known from Create, so the caller's device byte is replaced, in a copy that
  // leaves the input unchanged.
  tf.device = deviceByte;
  auto cdb = JmBlock(tf, true, length);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, true);
}

bool clJmUsbAta::DataOut(const AtaTaskFile& in, const uint8_t* buffer, uint32_t length) {
  if (!JmLengthFits(length)) return false;
  AtaTaskFile tf = in;
  tf.device = deviceByte;
  auto cdb = JmBlock(tf, false, length);
  // Success rests here on the transport and the byte count; the SCSI status is not looked at.
  return SendDataOut(cdb.data(), uint32_t(cdb.size()), buffer, length, false);
}

uint16_t clJmUsbAta::SmartReturnStatus() {
  // Laid out by hand because JmBlock states lengths in units of 256 bytes and this answer has two
  // bytes. The registers still start at byte 5.
  const uint8_t cdb[12] = {kJmCommand, kJmDataIn, 0,         0,          1, kSmartReturnStatus, 0, 0,
                           kSmartMid,  kSmartHigh, deviceByte, kAtaSmart};
  uint8_t answer[2] = {};
  if (!SendDataIn(cdb, sizeof cdb, answer, sizeof answer, true)) return 0;
  // The first answer byte is compared with the LBA high register, which ATA changes from 0xC2 to
  // 0x2C once a threshold is exceeded. Other values are passed on as they came; 0 also stands for
  // a failed command.
  if (answer[0] == kSmartHigh) return kSmartStatusGood;
  if (answer[0] == 0x2C) return kSmartStatusExceeded;
  return answer[0];
}

// Takes the transport over for good: when nullptr comes back, the transport is gone too. Chip
// 0x2335 must name its port or creation fails, while for 0x2352 and 0x2551 a failed query just
// leaves deviceByte at its initial value.
std::unique_ptr<clJmUsbAta> clJmUsbAta::Create(std::unique_ptr<clScsi> scsi, uint32_t chip) {
  if (!scsi) return nullptr;
  auto ata = std::make_unique<clJmUsbAta>(std::move(scsi));
  if (chip == 0x2335) {
    // Bridge register 0x720F says which port of the chip holds the drive.
    const uint8_t cdb[12] = {kJmCommand, kJmDataIn, 0, 0, 2, 0, 0x72, 0x0F, 0, 0, 0, 0xFD};
    uint8_t reg[2] = {};
    if (!ata->SendDataIn(cdb, sizeof cdb, reg, sizeof reg, true)) return nullptr;
    // Bit 0x04 is tested first, so it wins when both bits are set.
    if (reg[0] & 0x04)
      ata->deviceByte = kAtaDeviceMaster;
    else if (reg[0] & 0x40)
      ata->deviceByte = kAtaDeviceSlave;
    else
      return nullptr;
  } else if (chip == 0x2352 || chip == 0x2551) {
    // JmicronInfoMarked is given the transport directly and so does not pass through the Open call
    // in SendDataIn.
    ata->Open();
    if (JmicronInfoMarked(*ata->scsi_)) {
      const uint8_t cdb[12] = {0xFF, 0x04, 0x37, 0x04};
      uint8_t answer[4] = {};
      // Both letters and the 1 in byte 3 must match before the slave device is chosen.
      if (ata->SendDataIn(cdb, sizeof cdb, answer, sizeof answer, true) && answer[0] == 'J' && answer[1] == 'M' &&
          answer[3] == 1)
        ata->deviceByte = kAtaDeviceSlave;
    }
  }
  return ata;
}

// ---- clAsmUsbAta ----

namespace {
// This block starts with the command instead of the features, and the count stands apart in byte
// 14, so PutRegisters cannot fill it.
std::array<uint8_t, 16> AsmBlock(const AtaTaskFile& tf) {
  std::array<uint8_t, 16> cdb{};
  cdb[0] = 0xE6;
  cdb[4] = tf.command;
  cdb[5] = tf.features;
  cdb[6] = tf.lbaLow;
  cdb[7] = tf.lbaMid;
  cdb[8] = tf.lbaHigh;
  cdb[9] = tf.device;
  cdb[14] = tf.count;
  return cdb;
}
}  // namespace

bool clAsmUsbAta::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  auto cdb = AsmBlock(in);
  // The command goes first; the registers it leaves are then fetched by a second one, which is
  // skipped when the caller does not want them.
  if (!SendNonData(cdb.data(), uint32_t(cdb.size()), true)) return false;
  if (!out) return true;
  const uint8_t ask[6] = {0xE7, 0, 0, 0, 0, 0};
  uint8_t regs[12] = {};
  if (!SendDataIn(ask, sizeof ask, regs, sizeof regs, true)) return false;
  *out = AtaTaskFile{};
  // The answer has the order of AsmBlock, with the count apart again, here in byte 10. out is
  // written only once both commands succeeded.
  out->command = regs[0];
  out->features = regs[1];
  out->lbaLow = regs[2];
  out->lbaMid = regs[3];
  out->lbaHigh = regs[4];
  out->device = regs[5];
  out->count = regs[10];
  return true;
}

bool clAsmUsbAta::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  auto cdb = AsmBlock(in);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, true);
}

// ---- clPl2571Ata ----

namespace {
// Bytes 10 to 15 hold the registers from the count to the command, but the features go into byte
// 3, apart from the rest.
std::array<uint8_t, 16> Pl2571Block(const AtaTaskFile& tf, bool dataIn) {
  std::array<uint8_t, 16> cdb{};
  cdb[0] = 0xD8;
  cdb[1] = 0x15;
  cdb[3] = tf.features;
  cdb[4] = 0x06;
  cdb[5] = 0x7B;
  if (dataIn) cdb[7] = 0x02;  // 512, little-endian in bytes 6 to 9
  cdb[10] = tf.count;
  cdb[11] = tf.lbaLow;
  cdb[12] = tf.lbaMid;
  cdb[13] = tf.lbaHigh;
  cdb[14] = tf.device;
  cdb[15] = tf.command;
  return cdb;
}
}  // namespace

bool clPl2571Ata::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  auto cdb = Pl2571Block(in, false);
  // A status other than good does not stop the register read that follows, so the caller can still
  // see what the drive answered.
  if (!SendNonData(cdb.data(), uint32_t(cdb.size()), false)) return false;
  if (!out) return true;
  const uint8_t ask[6] = {0xD7, 0x01, 0, 0, 0x06, 0x7B};
  uint8_t regs[16] = {};
  if (!SendDataIn(ask, sizeof ask, regs, sizeof regs, false)) return false;
  *out = AtaTaskFile{};
  // The answer leaves gaps: byte 3 and bytes 7 to 9 are not used, and the device register comes
  // from byte 10.
  out->command = regs[0];
  out->features = regs[1];
  out->count = regs[2];
  out->lbaLow = regs[4];
  out->lbaMid = regs[5];
  out->lbaHigh = regs[6];
  out->device = regs[10];
  return true;
}

bool clPl2571Ata::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  // Pl2571Block writes a fixed transfer length of 512, so another length would not match the
  // block.
  if (length != kAtaBlockSize) return false;
  auto cdb = Pl2571Block(in, true);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, false);
}

bool clPl2571Ata::Identify(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(IdentifyTaskFile(kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

uint16_t clPl2571Ata::SmartReturnStatus() {
  AtaTaskFile out;
  // The SMART verdict comes back in the LBA registers, so they are requested through out; 0 means
  // they could not be read.
  if (!NonData(SmartTaskFile(kSmartReturnStatus, kAtaDeviceMaster), &out)) return 0;
  return StatusOf(out);
}

bool clPl2571Ata::SmartReadThresholds(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadThresholds, kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

bool clPl2571Ata::SmartReadData(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadData, kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

// ---- clPlx507Ata ----

namespace {
std::array<uint8_t, 12> Plx507Block(const AtaTaskFile& tf, bool dataIn) {
  std::array<uint8_t, 12> cdb{};
  cdb[0] = 0xDF;
  cdb[1] = 0x10;
  // A fixed value that does not follow the requested length, which is why DataIn takes one block
  // only.
  if (dataIn) cdb[3] = 0x02;
  PutRegisters(&cdb[5], tf);
  return cdb;
}
}  // namespace

std::unique_ptr<clPlx507Ata> clPlx507Ata::Create(std::unique_ptr<clScsi> scsi) {
  if (!scsi) return nullptr;
  auto ata = std::make_unique<clPlx507Ata>(std::move(scsi));
  const uint8_t cdb[6] = {0xD8, 0x00, 0x06, 0x7B, 0x00, 0x08};
  uint8_t ports[8] = {};
  if (!ata->SendDataIn(cdb, sizeof cdb, ports, sizeof ports, false)) return nullptr;
  // Byte 0 is looked at first, so it wins when both bytes are 1. With neither set there is no
  // drive to address and creation fails.
  if (ports[0] == 1)
    ata->deviceByte = kAtaDeviceMaster;
  else if (ports[3] == 1)
    ata->deviceByte = kAtaDeviceSlave;
  else
    return nullptr;
  return ata;
}

bool clPlx507Ata::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  auto cdb = Plx507Block(in, false);
  if (!SendNonData(cdb.data(), uint32_t(cdb.size()), false)) return false;
  if (!out) return true;
  const uint8_t ask[6] = {0xDE, 0x01, 0x06, 0x7B, 0, 0};
  uint8_t regs[12] = {};
  // Byte 0 of the answer is skipped; bytes 1 to 7 are the registers and the last four are not
  // used.
  if (!SendDataIn(ask, sizeof ask, regs, sizeof regs, false)) return false;
  *out = RegistersInOrder(&regs[1]);
  return true;
}

bool clPlx507Ata::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  if (length != kAtaBlockSize) return false;
  auto cdb = Plx507Block(in, true);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, false);
}

// ---- clSunplusAta ----

namespace {
std::array<uint8_t, 12> SunplusBlock(const AtaTaskFile& tf, bool dataIn) {
  std::array<uint8_t, 12> cdb{};
  cdb[0] = 0xF8;
  cdb[2] = 0x22;
  // Bytes 3 and 4 stay 0 for commands without data. The values are constant, so DataIn accepts a
  // single block.
  if (dataIn) {
    cdb[3] = 0x10;
    cdb[4] = 0x01;
  }
  PutRegisters(&cdb[5], tf);
  return cdb;
}
}  // namespace

bool clSunplusAta::NonData(const AtaTaskFile& in, AtaTaskFile* out) {
  auto cdb = SunplusBlock(in, false);
  if (!SendNonData(cdb.data(), uint32_t(cdb.size()), false)) return false;
  if (!out) return true;
  // The nine bytes not listed are zero, which completes the 12-byte block.
  const uint8_t ask[12] = {0xF8, 0x00, 0x21};
  uint8_t regs[8] = {};
  if (!SendDataIn(ask, sizeof ask, regs, sizeof regs, false)) return false;
  *out = RegistersInOrder(&regs[1]);
  return true;
}

bool clSunplusAta::DataIn(const AtaTaskFile& in, uint8_t* buffer, uint32_t length) {
  if (length != kAtaBlockSize) return false;
  auto cdb = SunplusBlock(in, true);
  return SendDataIn(cdb.data(), uint32_t(cdb.size()), buffer, length, false);
}

bool clSunplusAta::Identify(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(IdentifyTaskFile(kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

uint16_t clSunplusAta::SmartReturnStatus() {
  AtaTaskFile out;
  if (!NonData(SmartTaskFile(kSmartReturnStatus, kAtaDeviceLba), &out)) return 0;
  return StatusOf(out);
}

bool clSunplusAta::SmartReadThresholds(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadThresholds, kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

bool clSunplusAta::SmartReadData(uint8_t* buffer512) {
  if (!buffer512) return false;
  return DataIn(SmartTaskFile(kSmartReadData, kAtaDeviceMaster), buffer512, kAtaBlockSize);
}

// ---- the USB path ----

BridgeAtaKind BridgeAtaKindOf(uint32_t chip) {
  switch (chip) {
    case 0x0539: case 0x2329: case 0x2335: case 0x2337: case 0x2338: case 0x2339: case 0x2352:
    case 0x2353: case 0x2355: case 0x2356: case 0x2509: case 0x2519: case 0x2551:
      return BridgeAtaKind::Jmicron;
    case 0x0C05: return BridgeAtaKind::Sunplus;
    case 0x2105: return BridgeAtaKind::Asmedia;
    case 0x2506: case 0x2507: case 0x3507: return BridgeAtaKind::Plx507;
    case 0x2571: case 0x2771: return BridgeAtaKind::Pl2571;
    default: return BridgeAtaKind::None;
  }
}

// The JMicron and Plx507 classes may query the bridge while being created and can fail there; the
// others are constructed without sending a command.
std::unique_ptr<clUsbAta> CreateBridgeAta(uint32_t chip, std::unique_ptr<clScsi> scsi) {
  if (!scsi) return nullptr;
  switch (BridgeAtaKindOf(chip)) {
    case BridgeAtaKind::Jmicron: return clJmUsbAta::Create(std::move(scsi), chip);
    case BridgeAtaKind::Sunplus: return std::make_unique<clSunplusAta>(std::move(scsi));
    case BridgeAtaKind::Asmedia: return std::make_unique<clAsmUsbAta>(std::move(scsi));
    case BridgeAtaKind::Plx507: return clPlx507Ata::Create(std::move(scsi));
    case BridgeAtaKind::Pl2571: return std::make_unique<clPl2571Ata>(std::move(scsi));
    case BridgeAtaKind::None: break;
  }
  return nullptr;
}

std::unique_ptr<clAta> CreateUsbAtaInterface(clDisk& disk, std::unique_ptr<clScsi> scsi) {
  if (disk.IsRemovable() || !scsi) return nullptr;
  // A chip number already stored on the disk is kept. Otherwise the bridge is asked now, while
  // scsi is still held here, and a found number is stored for later calls.
  if (disk.bridgeChip == 0) {
    uint32_t chip = IdentifyBridgeChip(*scsi);
    if (chip != 0) disk.bridgeChip = chip;
  }
  auto sat = std::make_unique<clSatUsbAta>(std::move(scsi));
  // SAT is tried whatever the chip is, and counts as working once the drive's identify data can be
  // read through it.
  if (IdentifyData(*sat)) return sat;
  // The transport has one owner at a time, so it is taken back from sat before the chip's class
  // gets it.
  auto bridge = CreateBridgeAta(disk.bridgeChip, sat->ReleaseScsi());
  // Creation alone proves nothing about the drive, so the chip's class must deliver identify data
  // as well.
  if (bridge && IdentifyData(*bridge)) return bridge;
  return nullptr;
}

}  // namespace d2
