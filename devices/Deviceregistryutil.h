// The device registry: the program's device lists, enumerated once with
// the notice window, then kept current by device notices and by the
// user-interface timer's PollDevices. Everything here runs on the
// user-interface thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "devices/Devicelistutil.h"

namespace d2 {

// May remove (RemoveDevice) the device it is handed.
using DevicePollCallback = std::function<void(clDevice& device)>;

class clDeviceRegistry {
 public:
  static constexpr size_t kMaxLists = 11;
  // Notices come in bursts while Windows installs a device; waiting ten
  // timer ticks lets one enumeration see the whole burst.
  static constexpr uint32_t kRefreshDelayPolls = 10;

  clDeviceRegistry() = default;
  clDeviceRegistry(const clDeviceRegistry&) = delete;
  clDeviceRegistry& operator=(const clDeviceRegistry&) = delete;
  ~clDeviceRegistry() { ShutDown(); }

  // False when the table is full; the list is destroyed then.
  bool RegisterDeviceList(std::unique_ptr<clDeviceList> list);
  void EnumerateAll(void* window);
  void RefreshAll();
  void ScheduleRefresh();
  void PollDevices(const DevicePollCallback& callback);
  // Stops every list (its notices unregistered) and destroys them.
  void ShutDown();

  bool RefreshPending() const { return refreshPending_; }
  size_t ListCount() const { return count_; }
  clDeviceList* ListAt(size_t index) const { return index < count_ ? lists_[index].get() : nullptr; }

  clDeviceList* ListOfKind(uint16_t kind) const;
  clDevice* FirstOfKind(uint16_t kind) const;
  // Across all lists; removed devices (stage 4) are skipped.
  clDevice* FindByInstanceKey(uint64_t key) const;
  clDevice* FindByNumber(int32_t number) const;
  clDevice* FindByPath(std::string_view path) const;
  clDevice* FindByPath16(std::u16string_view path) const;
  clDrive* FindDrive(char letter) const;

 private:
  std::array<std::unique_ptr<clDeviceList>, kMaxLists> lists_;
  size_t count_ = 0;
  bool refreshPending_ = true;  // the first timer tick enumerates if nobody did
  uint32_t countdown_ = kRefreshDelayPolls;
};

// The program's registry.
clDeviceRegistry& DeviceRegistry();

}  // namespace d2
