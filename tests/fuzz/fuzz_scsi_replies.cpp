// Bridge identification and the storage/USB reply readers over device
// replies an attacker or a broken bridge could send. The input is a queue of
// SCSI replies (status byte, length byte, that many data bytes) answered in
// order to every command, and the same bytes read whole as each driver reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Scsiqueryutil.h"
#include "devices/Scsirecordutil.h"
#include "devices/Storagequeryutil.h"
#include "tests/unit/Fakescsi.h"

namespace {

struct ReplyQueue {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  d2::test::ScsiReply Next() {
    if (at + 2 > size) return {false, 0, {}, -1};
    d2::test::ScsiReply reply;
    reply.status = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    reply.data.assign(data + at + 2, data + at + 2 + length);
    // A status byte with its top bit set also claims a moved length of its
    // own, as a lying transport would.
    if (reply.status & 0x80) reply.moved = reply.status & 0x7F;
    reply.status &= 0x7F;
    at += 2 + length;
    return reply;
  }
};

std::unique_ptr<d2::test::FakeScsi> Bridge(const uint8_t* data, size_t size) {
  auto queue = std::make_shared<ReplyQueue>(ReplyQueue{data, size});
  return std::make_unique<d2::test::FakeScsi>([queue](const d2::test::ScsiCall&) { return queue->Next(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  {
    auto scsi = Bridge(data, size);
    IdentifyBridgeChip(*scsi);
  }
  {
    auto scsi = Bridge(data, size);
    IdentifyUsbBridge(*scsi);
  }
  {
    auto scsi = Bridge(data, size);
    JmicronInfoMarked(*scsi);
  }
  {
    auto scsi = Bridge(data, size);
    ScsiCapacityBytes(*scsi);
  }
  CreateScsiDiskInfo(Bridge(data, size));

  StorageDescriptorSize(data, size);
  StorageDeviceFacts storage;
  DecodeDeviceDescriptor(data, size, storage);
  UsbHubPortCount(data, size);
  UsbConnectionFacts connection;
  DecodeUsbConnectionInfo(data, size, connection);
  UsbVersionGuess(data, size);
  UsbStringFromReply(data, size);
  UsbNameReplySize(data, size, 4, 8);
  UsbNameFromReply(data, size, 8);
  UsbNameReplySize(data, size, 0, 4);
  UsbNameFromReply(data, size, 4);

  // A completed pass-through buffer in either word size's layout.
  for (uint32_t pointerSize : {4u, 8u}) {
    const ScsiPassThroughLayout layout = ScsiPassThroughLayoutFor(pointerSize);
    ScsiPassThroughResult result;
    if (!ReadScsiPassThrough(layout, data, size, result)) continue;
    std::vector<uint8_t> out(64);
    uint32_t length = uint32_t(out.size());
    CopyScsiDataIn(layout, data, size, result.moved, out.data(), &length);
  }
  return 0;
}
