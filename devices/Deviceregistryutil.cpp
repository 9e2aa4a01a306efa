/*
 * Keeps the device lists in a fixed array whose first count_ slots are filled, and answers lookups
 * by asking the lists in the order they were registered, so the first match wins. A notice only
 * arms a refresh; PollDevices counts the delay down, runs the refresh, and at other times hands
 * the devices to the callback.
 */
#include "devices/Deviceregistryutil.h"

namespace d2 {

bool clDeviceRegistry::RegisterDeviceList(std::unique_ptr<clDeviceList> list) {
  if (!list || count_ >= kMaxLists) return false;
  lists_[count_++] = std::move(list);
  return true;
}

void clDeviceRegistry::EnumerateAll(void* window) {
  refreshPending_ = false;
  for (size_t i = 0; i < count_; ++i) lists_[i]->Enumerate(window);
}

void clDeviceRegistry::RefreshAll() {
  for (size_t i = 0; i < count_; ++i) lists_[i]->Refresh();
}

void clDeviceRegistry::ScheduleRefresh() {
  refreshPending_ = true;
  // Each new call restarts the full wait, so a burst of notices ends in one refresh after the last
  // of them.
  countdown_ = kRefreshDelayPolls;
}

void clDeviceRegistry::PollDevices(const DevicePollCallback& callback) {
  if (refreshPending_) {
    // From 10, ten polls count down to 0 and the eleventh refreshes; the callback is not run in
    // any of these eleven.
    if (countdown_ > 0) {
      --countdown_;
    } else {
      // Cleared before the refresh so that a ScheduleRefresh made while it runs is not lost.
      refreshPending_ = false;
      RefreshAll();
    }
    return;
  }
  if (!callback) return;
  for (size_t i = 0; i < count_; ++i) {
    clDevice* device = lists_[i]->FirstDevice();
    while (device != nullptr) {
      clDevice* next = clDeviceList::NextDevice(device);  // the callback may destroy device
      callback(*device);
      device = next;
    }
  }
}

void clDeviceRegistry::ShutDown() {
  // All lists are stopped before the first is destroyed, so none is still active while others go
  // away. With count_ at 0 afterwards, the destructor's own call does nothing.
  for (size_t i = 0; i < count_; ++i) lists_[i]->Stop();
  for (size_t i = 0; i < count_; ++i) lists_[i].reset();
  count_ = 0;
}

clDeviceList* clDeviceRegistry::ListOfKind(uint16_t kind) const {
  for (size_t i = 0; i < count_; ++i)
    if (lists_[i]->Kind() == kind) return lists_[i].get();
  return nullptr;
}

clDevice* clDeviceRegistry::FirstOfKind(uint16_t kind) const {
  for (size_t i = 0; i < count_; ++i) {
    if (lists_[i]->Kind() != kind) continue;
    // An empty list does not end the search; a later list of the same kind may still hold a
    // device.
    if (clDevice* device = lists_[i]->FirstDevice()) return device;
  }
  return nullptr;
}

clDevice* clDeviceRegistry::FindByInstanceKey(uint64_t key) const {
  for (size_t i = 0; i < count_; ++i)
    if (clDevice* device = lists_[i]->FindByInstanceKey(key)) return device;
  return nullptr;
}

clDevice* clDeviceRegistry::FindByNumber(int32_t number) const {
  for (size_t i = 0; i < count_; ++i)
    if (clDevice* device = lists_[i]->FindByNumber(number)) return device;
  return nullptr;
}

clDevice* clDeviceRegistry::FindByPath(std::string_view path) const {
  for (size_t i = 0; i < count_; ++i)
    if (clDevice* device = lists_[i]->FindByPath(path)) return device;
  return nullptr;
}

clDevice* clDeviceRegistry::FindByPath16(std::u16string_view path) const {
  for (size_t i = 0; i < count_; ++i)
    if (clDevice* device = lists_[i]->FindByPath16(path)) return device;
  return nullptr;
}

clDrive* clDeviceRegistry::FindDrive(char letter) const {
  for (size_t i = 0; i < count_; ++i)
    if (auto* drives = dynamic_cast<clDriveList*>(lists_[i].get()))
      if (clDrive* drive = drives->FindLetter(letter)) return drive;
  return nullptr;
}

clDeviceRegistry& DeviceRegistry() {
  static clDeviceRegistry registry;
  return registry;
}

}  // namespace d2
