/*
 * Builds NVMe admin commands, sends them through the virtual DataIn and DataOut of clNvme, and
 * decodes the blocks that come back. ControllerData and NamespaceData call Identify and keep the
 * block in the object, so repeated questions need no new command. The security commands first
 * consult the controller block and are refused when it does not report support. The decoders touch
 * no device: they check pointer and length once, then read little-endian fields at the fixed
 * offsets below.
 */
#include "devices/Nvmeutil.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Endianfun.h"

namespace d2 {

namespace {
// IDENTIFY CONTROLLER
constexpr size_t kIcVendorId = 0;
constexpr size_t kIcSubsystemVendorId = 2;
// The text fields are padded to a fixed width and carry no terminator, so each offset is paired
// with a length.
constexpr size_t kIcSerial = 4, kIcSerialLength = 20;
constexpr size_t kIcModel = 24, kIcModelLength = 40;
constexpr size_t kIcFirmware = 64, kIcFirmwareLength = 8;
constexpr size_t kIcRab = 72;
constexpr size_t kIcIeee = 73;
constexpr size_t kIcCmic = 76;
constexpr size_t kIcMdts = 77;
constexpr size_t kIcCntlid = 78;
constexpr size_t kIcVersion = 80;
constexpr size_t kIcOacs = 256;
constexpr size_t kIcAcl = 258;
constexpr size_t kIcAerl = 259;
constexpr size_t kIcFrmw = 260;
constexpr size_t kIcLpa = 261;
constexpr size_t kIcElpe = 262;
constexpr size_t kIcNpss = 263;
constexpr size_t kIcWctemp = 266;
constexpr size_t kIcCctemp = 268;
// This field and the next are 16 bytes wide and are read with GetNvmeU128.
constexpr size_t kIcTnvmcap = 280;
constexpr size_t kIcUnvmcap = 296;
constexpr size_t kIcSanicap = 328;
constexpr size_t kIcSqes = 512;
constexpr size_t kIcCqes = 513;
constexpr size_t kIcNn = 516;
constexpr size_t kIcOncs = 520;
constexpr size_t kIcVwc = 525;

// IDENTIFY NAMESPACE
constexpr size_t kInNsze = 0;
constexpr size_t kInNcap = 8;
constexpr size_t kInNuse = 16;
constexpr size_t kInNsfeat = 24;
constexpr size_t kInNlbaf = 25;
constexpr size_t kInFlbas = 26;
constexpr size_t kInNguid = 104;
constexpr size_t kInEui64 = 120;
constexpr size_t kInLbaf = 128;  // 4 bytes per format

// SMART / health information log
constexpr size_t kHlCriticalWarning = 0;
// A 16-bit value at an odd offset, so it is read through GetLe16 and not through a cast pointer,
// which would be misaligned.
constexpr size_t kHlTemperature = 1;
constexpr size_t kHlAvailableSpare = 3;
constexpr size_t kHlSpareThreshold = 4;
constexpr size_t kHlPercentageUsed = 5;
constexpr size_t kHlDataUnitsRead = 32;
constexpr size_t kHlDataUnitsWritten = 48;
constexpr size_t kHlHostReads = 64;
constexpr size_t kHlHostWrites = 80;
constexpr size_t kHlBusyTime = 96;
constexpr size_t kHlPowerCycles = 112;
constexpr size_t kHlPowerOnHours = 128;
constexpr size_t kHlUnsafeShutdowns = 144;
constexpr size_t kHlMediaErrors = 160;
constexpr size_t kHlErrorEntries = 176;
constexpr size_t kHlWarningTime = 192;
constexpr size_t kHlCriticalTime = 196;
constexpr size_t kHlSensors = 200;

// Gives a zeroed block, or null when memory is short, which the callers turn into an ordinary
// failure instead of an exception.
std::unique_ptr<NvmeBlock> NewBlock() {
  return std::unique_ptr<NvmeBlock>(new (std::nothrow) NvmeBlock{});
}
}  // namespace

// Only dwords 0 to 15 exist in the 64 bytes. An index beyond them reads as 0, and SetDword ignores
// it, so neither leaves the array.
uint32_t NvmeCommand::Dword(unsigned index) const { return index < 16 ? GetLe32(&bytes[index * 4]) : 0; }

void NvmeCommand::SetDword(unsigned index, uint32_t value) {
  if (index < 16) PutLe32(&bytes[index * 4], value);
}

NvmeCommand MakeNvmeCommand(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw11) {
  // The array starts zeroed, so the rest of dword 0, after the opcode byte, stays 0.
  NvmeCommand command;
  command.bytes[NvmeCommand::kOpcode] = opcode;
  command.SetDword(1, nsid);
  command.SetDword(10, cdw10);
  command.SetDword(11, cdw11);
  return command;
}

uint32_t NvmeCompletion::Result() const { return GetLe32(&bytes[kResult]); }
// Bit 0 is the phase tag, so a stored 0x0005 gives status 2.
uint16_t NvmeCompletion::StatusField() const { return uint16_t(GetLe16(&bytes[kStatus]) >> 1); }

// The buffer must hold 4096 bytes whatever cns asks for. No completion is requested, so the caller
// learns only success or failure.
bool clNvme::Identify(uint32_t nsid, uint8_t cns, uint8_t* buffer4096) {
  NvmeCommand command = MakeNvmeCommand(kNvmeOpIdentify, nsid, cns);
  return DataIn(kNvmeAdminQueue, command, buffer4096, kNvmeIdentifySize, nullptr);
}

bool clNvme::GetLogPage(uint8_t logId, uint32_t dwordCount, uint8_t* buffer, uint32_t length) {
  // For the health log with count 127 this gives 0x007F0002. The standard's count is zero-based,
  // so 127 asks for 128 dwords, or 512 bytes. The length is passed on separately, and the caller
  // must keep the two in step.
  NvmeCommand command = MakeNvmeCommand(kNvmeOpGetLogPage, kNvmeAllNamespaces, logId | ((dwordCount & 0xFFF) << 16));
  return DataIn(kNvmeAdminQueue, command, buffer, length, nullptr);
}

bool clNvme::SecurityAllowed() {
  // The first call may send IDENTIFY and close the interface through ControllerData; later ones
  // use the held block. A missing block counts as no support.
  const NvmeBlock* data = ControllerData(*this);
  NvmeControllerInfo info;
  return data && DecodeNvmeController(data->data(), data->size(), info) && info.SecuritySupported();
}

bool clNvme::SecurityReceive(uint8_t protocol, uint16_t specific, uint8_t* buffer, uint32_t length) {
  if (!SecurityAllowed()) return false;
  // Protocol 1 with specific 1 packs to 0x01000100. The casts come before the shifts so that a
  // protocol of 0x80 or more does not reach an int's sign bit. CDW11 carries the length in bytes.
  NvmeCommand command = MakeNvmeCommand(kNvmeOpSecurityReceive, 0, (uint32_t(protocol) << 24) | (uint32_t(specific) << 8),
                                        length);
  return DataIn(kNvmeAdminQueue, command, buffer, length, nullptr);
}

bool clNvme::SecuritySend(uint8_t protocol, uint16_t specific, const uint8_t* buffer, uint32_t length) {
  if (!SecurityAllowed()) return false;
  // Packed as in SecurityReceive; the opcode and the data direction differ.
  NvmeCommand command = MakeNvmeCommand(kNvmeOpSecuritySend, 0, (uint32_t(protocol) << 24) | (uint32_t(specific) << 8),
                                        length);
  return DataOut(kNvmeAdminQueue, command, buffer, length, nullptr);
}

const NvmeBlock* ControllerData(clNvme& nvme) {
  if (const NvmeBlock* held = nvme.HeldControllerData()) return held;
  std::unique_ptr<NvmeBlock> block = NewBlock();
  if (!block) return nullptr;
  // The block is still local here, so a failed read frees it, leaves nothing held, and lets the
  // next call try again.
  if (!nvme.Identify(0, kNvmeCnsController, block->data())) return nullptr;
  // Ownership passes to the object. The pointer returned below stays valid until another block is
  // adopted or the object is destroyed.
  nvme.AdoptControllerData(std::move(block));
  nvme.Close();
  return nvme.HeldControllerData();
}

bool NvmeModelName(clNvme& nvme, char (&out)[41]) {
  const NvmeBlock* data = ControllerData(nvme);
  if (!data) return false;
  // The field fills all 40 bytes without a terminator, so the 41st byte of out is for the zero. On
  // failure out is left untouched.
  std::memcpy(out, data->data() + kIcModel, kIcModelLength);
  out[kIcModelLength] = 0;
  return true;
}

bool NamespaceData(clNvme& nvme, uint32_t nsid) {
  // An id of 0 marks that nothing is held, so a request for namespace 0 goes to the drive each
  // time.
  if (nsid != 0 && nvme.namespaceId_ == nsid && nvme.namespaceData_) return true;
  // One block serves all namespaces in turn. A pointer from HeldNamespaceData therefore sees its
  // bytes change when another namespace is read.
  if (!nvme.namespaceData_) {
    nvme.namespaceData_ = NewBlock();
    if (!nvme.namespaceData_) return false;
  }
  // Forget the old namespace first: a failed read leaves the block partly
  // overwritten.
  nvme.namespaceId_ = 0;
  if (!nvme.Identify(nsid, kNvmeCnsNamespace, nvme.namespaceData_->data())) return false;
  // Set only after a full read, since HeldNamespaceData gives out the block as soon as the id is
  // nonzero.
  nvme.namespaceId_ = nsid;
  return true;
}

// The low half comes first, and p must have 16 readable bytes.
NvmeU128 GetNvmeU128(const uint8_t* p) { return NvmeU128{GetLe64(p), GetLe64(p + 8)}; }

std::string NvmeU128Text(NvmeU128 value) {
  if (value.high == 0) return std::to_string(value.low);
  // Long division by 10 over four 32-bit limbs, most significant first.
  uint32_t limbs[4] = {uint32_t(value.high >> 32), uint32_t(value.high), uint32_t(value.low >> 32),
                       uint32_t(value.low)};
  std::string digits;
  for (;;) {
    bool zero = true;
    uint64_t remainder = 0;
    // The remainder is at most 9, so current stays below 10 * 2^32 and its quotient fits the limb
    // again. For 2^64 the limbs are 0, 1, 0, 0 and the remainders 0, 1, 6, 6, so the first digit
    // found is 6, the last of 18446744073709551616.
    for (uint32_t& limb : limbs) {
      uint64_t current = (remainder << 32) | limb;
      limb = uint32_t(current / 10);
      remainder = current % 10;
      if (limb) zero = false;
    }
    digits.push_back(char('0' + remainder));
    // Tested after the digit is stored, so the leading digit is kept and no zeros follow it.
    if (zero) break;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string NvmeTrimmedText(const uint8_t* data, size_t length) {
  // Only the tail is cut, so blanks inside the text stay, and a field of nothing but blanks and
  // zeros gives an empty string.
  size_t end = length;
  while (end > 0 && (data[end - 1] == ' ' || data[end - 1] == 0)) --end;
  return std::string(reinterpret_cast<const char*>(data), end);
}

bool DecodeNvmeController(const uint8_t* data, size_t length, NvmeControllerInfo& info) {
  // This one test covers the reads below, whose highest offset is 525. On failure info keeps its
  // old content.
  if (!data || length < kNvmeIdentifySize) return false;
  info = NvmeControllerInfo{};
  info.vendorId = GetLe16(data + kIcVendorId);
  info.subsystemVendorId = GetLe16(data + kIcSubsystemVendorId);
  info.serialNumber = NvmeTrimmedText(data + kIcSerial, kIcSerialLength);
  info.modelNumber = NvmeTrimmedText(data + kIcModel, kIcModelLength);
  info.firmwareRevision = NvmeTrimmedText(data + kIcFirmware, kIcFirmwareLength);
  info.recommendedArbitrationBurst = data[kIcRab];
  // The bytes 01 02 03 give 0x030201.
  info.ieeeOui = uint32_t(data[kIcIeee]) | (uint32_t(data[kIcIeee + 1]) << 8) | (uint32_t(data[kIcIeee + 2]) << 16);
  info.cmic = data[kIcCmic];
  info.mdts = data[kIcMdts];
  info.controllerId = GetLe16(data + kIcCntlid);
  info.version = GetLe32(data + kIcVersion);
  info.oacs = GetLe16(data + kIcOacs);
  info.abortCommandLimit = data[kIcAcl];
  info.asyncEventRequestLimit = data[kIcAerl];
  info.frmw = data[kIcFrmw];
  info.logPageAttributes = data[kIcLpa];
  info.errorLogEntries = data[kIcElpe];
  info.powerStates = data[kIcNpss];
  info.warningTemperature = GetLe16(data + kIcWctemp);
  info.criticalTemperature = GetLe16(data + kIcCctemp);
  info.totalCapacity = GetNvmeU128(data + kIcTnvmcap);
  info.unallocatedCapacity = GetNvmeU128(data + kIcUnvmcap);
  info.sanicap = GetLe32(data + kIcSanicap);
  info.sqes = data[kIcSqes];
  info.cqes = data[kIcCqes];
  info.namespaceCount = GetLe32(data + kIcNn);
  info.oncs = GetLe16(data + kIcOncs);
  info.volatileWriteCache = data[kIcVwc];
  return true;
}

bool DecodeNvmeNamespace(const uint8_t* data, size_t length, NvmeNamespaceInfo& info) {
  if (!data || length < kNvmeIdentifySize) return false;
  info = NvmeNamespaceInfo{};
  info.size = GetLe64(data + kInNsze);
  info.capacity = GetLe64(data + kInNcap);
  info.utilization = GetLe64(data + kInNuse);
  info.features = data[kInNsfeat];
  // NLBAF is zero-based; formats past the 16th live in another table.
  info.formatCount = uint8_t(std::min<unsigned>(data[kInNlbaf] + 1u, 16u));
  info.formattedIndex = data[kInFlbas] & 0x0F;
  // Entries past formatCount keep their zeros. The 16th format sits at offset 188, well inside the
  // block.
  for (unsigned i = 0; i < info.formatCount; ++i) {
    const uint8_t* f = data + kInLbaf + 4 * i;
    info.formats[i].metadataSize = GetLe16(f);
    info.formats[i].dataSizeShift = f[2];
    // Only the low two bits hold the performance value, so the others are masked off.
    info.formats[i].relativePerformance = f[3] & 0x03;
  }
  std::memcpy(info.nguid.data(), data + kInNguid, info.nguid.size());
  std::memcpy(info.eui64.data(), data + kInEui64, info.eui64.size());
  if (info.formattedIndex < info.formatCount) {
    uint8_t shift = info.formats[info.formattedIndex].dataSizeShift;
    // A shift of 9 gives 512 bytes and 12 gives 4096. The upper limit is needed because shifting a
    // 32-bit value by 32 or more is undefined.
    if (shift >= 9 && shift <= 31) info.sectorSize = uint32_t(1) << shift;
  }
  return true;
}

bool DecodeNvmeHealth(const uint8_t* data, size_t length, NvmeHealthInfo& info) {
  // The furthest read is the eighth sensor, at bytes 214 and 215, so 512 bytes are ample.
  if (!data || length < kNvmeHealthLogSize) return false;
  info = NvmeHealthInfo{};
  info.criticalWarning = data[kHlCriticalWarning];
  // The bytes 36 01 give 0x0136, which is 310 kelvin or about 37 degrees Celsius.
  info.temperatureKelvin = GetLe16(data + kHlTemperature);
  info.availableSpare = data[kHlAvailableSpare];
  info.availableSpareThreshold = data[kHlSpareThreshold];
  info.percentageUsed = data[kHlPercentageUsed];
  // The counters from here to the error log entries are 128 bits wide; NvmeU128Text prints them
  // without loss.
  info.dataUnitsRead = GetNvmeU128(data + kHlDataUnitsRead);
  info.dataUnitsWritten = GetNvmeU128(data + kHlDataUnitsWritten);
  info.hostReadCommands = GetNvmeU128(data + kHlHostReads);
  info.hostWriteCommands = GetNvmeU128(data + kHlHostWrites);
  info.controllerBusyTime = GetNvmeU128(data + kHlBusyTime);
  info.powerCycles = GetNvmeU128(data + kHlPowerCycles);
  info.powerOnHours = GetNvmeU128(data + kHlPowerOnHours);
  info.unsafeShutdowns = GetNvmeU128(data + kHlUnsafeShutdowns);
  info.mediaErrors = GetNvmeU128(data + kHlMediaErrors);
  info.errorLogEntries = GetNvmeU128(data + kHlErrorEntries);
  info.warningTemperatureMinutes = GetLe32(data + kHlWarningTime);
  info.criticalTemperatureMinutes = GetLe32(data + kHlCriticalTime);
  for (size_t i = 0; i < info.sensorKelvin.size(); ++i) info.sensorKelvin[i] = GetLe16(data + kHlSensors + 2 * i);
  return true;
}

}  // namespace d2
