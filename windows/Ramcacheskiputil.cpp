/*
 * Packs a 13-byte little-endian request for each numbered physical disk and sends it to the
 * filter's control device; without an opener, a device or a disk list it sends nothing and answers
 * 0.
 */
#include "windows/Ramcacheskiputil.h"

#include "engine/Endianfun.h"

namespace d2 {

RamCacheRecord MakeRamCacheRecord(uint32_t diskNumber, bool skip) {
  RamCacheRecord record{};
  PutLe32(record.data(), uint32_t(kRamCacheRecordSize));
  PutLe32(record.data() + 4, kRamCacheCommandSkip);
  PutLe32(record.data() + 8, diskNumber);
  record[12] = skip ? 1 : 0;
  return record;
}

size_t RamCacheSkip(clDeviceRegistry& registry, bool skip, RamCacheOpener opener) {
  if (opener == nullptr) return 0;
  std::unique_ptr<clRamCacheDevice> device = opener();
  if (!device) return 0;
  clDeviceList* disks = registry.ListOfKind(kDevicePhysicalDisk);
  if (disks == nullptr) return 0;
  size_t sent = 0;
  for (clDevice* disk = disks->FirstDevice(); disk != nullptr; disk = clDeviceList::NextDevice(disk)) {
    const int32_t number = disk->DeviceNumber();
    // Cast to uint32_t, a negative number would name a bogus disk: -1 would become 4294967295.
    if (number < 0) continue;
    device->Send(MakeRamCacheRecord(uint32_t(number), skip));
    ++sent;
  }
  return sent;
}

}  // namespace d2
