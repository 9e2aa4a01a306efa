// NVMe answers: the IDENTIFY and health-log readings over raw bytes, and the
// USB bridge classes over a SCSI transport whose every answer comes from
// the input. Input: a scenario byte, a flags byte, then one record per SCSI
// command: flags (bit 0 not carried, bit 1 CHECK CONDITION), a 16-bit
// little-endian length and that many data bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Deviceutil.h"
#include "devices/Nvmeutil.h"
#include "devices/Usbnvmeutil.h"
#include "tests/unit/Fakescsi.h"

namespace {
using d2::test::FakeScsi;
using d2::test::ScsiCall;
using d2::test::ScsiReply;

// Uses the same input twice: first as one padded block for the three decoders, then as a script
// for a fake SCSI transport beneath one of the bridge classes. Replies keeps the read position, so
// the order of commands decides which bytes answer which command. Once fewer than 3 bytes remain,
// each further command is answered as not carried, which ends the script without an error of its
// own.
struct Replies {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  ScsiReply Next(const ScsiCall&) {
    ScsiReply reply;
    if (size - at < 3) {
      reply.carried = false;
      return reply;
    }
    uint8_t flags = data[at];
    size_t length = size_t(data[at + 1]) | (size_t(data[at + 2]) << 8);
    at += 3;
    // A length past the end is cut to what is left, so at never exceeds size and the subtraction
    // above cannot wrap. A claim of 500 with 20 bytes left gives 20.
    if (length > size - at) length = size - at;
    reply.carried = !(flags & 1);
    reply.status = (flags & 2) ? 0x02 : 0x00;
    reply.data.assign(data + at, data + at + length);
    // Sometimes claim a moved length of its own.
    if (flags & 4) reply.moved = int64_t(length) + ((flags & 8) ? 1 : -1);
    at += length;
    return reply;
  }
};

// Used in scenario 0 only, where the factory takes a disk; its removable answer comes from bit 0
// of the flags byte.
class FuzzDisk : public d2::clDisk {
 public:
  explicit FuzzDisk(bool removable) : removable_(removable) {}
  uint32_t BusType() override { return d2::kBusUsb; }
  bool IsRemovable() override { return removable_; }

 private:
  bool removable_;
};

void Decode(const uint8_t* data, size_t size) {
  d2::NvmeControllerInfo controller;
  d2::NvmeNamespaceInfo ns;
  d2::NvmeHealthInfo health;
  std::vector<uint8_t> block(data, data + size);
  // Short input is filled with zeros and longer input is cut, so the decoders get exactly 4096
  // bytes.
  block.resize(4096, 0);
  if (d2::DecodeNvmeController(block.data(), block.size(), controller)) {
    // The volatile write keeps the compiler from dropping the reads of the decoded fields.
    volatile size_t sink = controller.modelNumber.size() + controller.serialNumber.size();
    (void)sink;
  }
  if (d2::DecodeNvmeNamespace(block.data(), block.size(), ns)) {
    volatile uint32_t sink = ns.sectorSize;
    (void)sink;
  }
  if (d2::DecodeNvmeHealth(block.data(), 512, health)) {
    volatile size_t sink = d2::NvmeU128Text(health.dataUnitsRead).size();
    (void)sink;
  }
}

void Exercise(d2::clNvme& nvme) {
  char model[41];
  (void)d2::NvmeModelName(nvme, model);
  (void)d2::NamespaceData(nvme, 1);
  (void)d2::NamespaceData(nvme, 1);
  (void)d2::NamespaceData(nvme, 2);
  // One buffer serves all transfers below; the log page takes all 512 bytes and the others ask for
  // 300, 64 and 256, so they fit.
  std::vector<uint8_t> log(512);
  (void)nvme.GetLogPage(d2::kNvmeLogHealth, 127, log.data(), uint32_t(log.size()));
  d2::NvmeCompletion completion;
  (void)nvme.DataIn(d2::kNvmeAdminQueue, d2::MakeNvmeCommand(d2::kNvmeOpIdentify, 0, 1), log.data(), 300,
                    &completion);
  (void)nvme.NonData(d2::kNvmeIoQueue, d2::MakeNvmeCommand(0, 1, 0), &completion);
  (void)nvme.DataOut(d2::kNvmeAdminQueue, d2::MakeNvmeCommand(0x81, 0, 0), log.data(), 64, &completion);
  (void)nvme.SecurityReceive(1, 0, log.data(), 256);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decode(data, size);
  if (size < 2) return 0;
  uint8_t scenario = data[0] % 4, flags = data[1];
  // Declared before the transport and nvme because the lambda holds it by reference, so it is
  // destroyed after them.
  Replies replies{data + 2, size - 2};
  auto scsi = std::make_unique<FakeScsi>([&](const ScsiCall& call) { return replies.Next(call); });
  std::unique_ptr<d2::clNvme> nvme;
  // The remainder picks the class: a scenario byte of 6 gives 2, the JM bridge.
  switch (scenario) {
    case 0: {
      FuzzDisk disk(flags & 1);
      uint16_t product = (flags & 2) ? d2::kRealtekNvmeBridgeProduct : 0;
      nvme = d2::CreateUsbNvmeInterface(disk, std::move(scsi), d2::kRealtekUsbVendor, product);
      break;
    }
    case 1:
      nvme = std::make_unique<d2::clAsmUsbNvme>(std::move(scsi));
      break;
    case 2:
      nvme = std::make_unique<d2::clJmUsbNvme>(std::move(scsi));
      break;
    default:
      nvme = std::make_unique<d2::clRealtekUsbNvme>(std::move(scsi));
      break;
  }
  // The factory in scenario 0 may return no interface; the other scenarios always set one.
  if (nvme) Exercise(*nvme);
  return 0;
}
