// The maker's RAM-caching disk filter, when installed, is asked to let
// every physical disk through uncached for the length of a clone run, and
// to cache again afterwards. Without the driver nothing happens.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Deviceregistryutil.h"
#include "engine/Errorcodes.h"

namespace d2 {

constexpr char kRamCacheDeviceName[] = "VARNQUILLON";
// Device type 0x22, function 0x815, buffered, any access.
constexpr uint32_t kRamCacheControlCode = 0x00222054;
constexpr uint32_t kRamCacheCommandSkip = 401;
constexpr size_t kRamCacheRecordSize = 13;

using RamCacheRecord = std::array<uint8_t, kRamCacheRecordSize>;

// size 13, command 401, disk number, then 1 to pass through or 0 to cache.
RamCacheRecord MakeRamCacheRecord(uint32_t diskNumber, bool skip);

// The driver's control device.
class clRamCacheDevice {
 public:
  virtual ~clRamCacheDevice() = default;
  // The request's system error, 0 on success.
  virtual ErrorCode Send(const RamCacheRecord& record) = 0;
};

// Opens the control device; none when the driver is not there.
using RamCacheOpener = std::unique_ptr<clRamCacheDevice> (*)();
std::unique_ptr<clRamCacheDevice> OpenRamCacheDevice();  // per platform

// One request per disk of the registry's disk list, in list order; the
// answers are not looked at, since a disk the driver does not cache
// refuses and nothing is lost by that. Disks whose number is unknown are
// left out. Answers how many requests were sent.
size_t RamCacheSkip(clDeviceRegistry& registry, bool skip, RamCacheOpener opener = &OpenRamCacheDevice);
inline size_t RamCacheSkipOn(clDeviceRegistry& registry) { return RamCacheSkip(registry, true); }
inline size_t RamCacheSkipOff(clDeviceRegistry& registry) { return RamCacheSkip(registry, false); }

}  // namespace d2
