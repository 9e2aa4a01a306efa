/*
 * Keeps the devices of one kind in an owning list and decides which newly found ones may join it.
 * AdmitInterfaceMember filters by instance key and path, creates the object through the virtual
 * NewDevice and passes it to AddDevice. The searches walk the list with FirstDevice and NextDevice
 * and ignore devices in the removed stage. Such a device can therefore stay linked until
 * RemoveDevice, while its key, path or letter is already free for a new object.
 */
#include "devices/Devicelistutil.h"

#include "devices/Textfun.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

std::string_view DropDevicePrefix(std::string_view path) {
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
      path[3] == '\\')
    path.remove_prefix(4);
  return path;
}

std::u16string_view DropDevicePrefix16(std::u16string_view path) {
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'?' || path[2] == u'.') &&
      path[3] == u'\\')
    path.remove_prefix(4);
  return path;
}

bool Live(const clDevice& device) { return device.Stage() != kStageRemoved; }

}  // namespace

// "\\.\PhysicalDrive0" becomes "PHYSICALDRIVE0", the form in which AdmitInterfaceMember stores
// paths and FindByPath looks for them.
std::string NormalizeDevicePath(std::string_view path) {
  std::string result(DropDevicePrefix(path));
  for (char& c : result) c = UpperCase8(c);
  return result;
}

std::string NormalizeDevicePath16(std::u16string_view path) {
  return NormalizeDevicePath(Utf16ToUtf8(DropDevicePrefix16(path)));
}

clDrive::clDrive(char letter) : clDevice(kDeviceDriveLetter), letter_(UpperCase8(letter)) {}

// The returned pointer is borrowed: the list owns the device from here on. A null device adds
// nothing.
clDevice* clDeviceList::AddDevice(std::unique_ptr<clDevice> device) {
  if (!device) return nullptr;
  clDevice* added = device.release();
  Append(added);
  added->SetOwner(this);
  added->SetStage(kStageArrived);
  return added;
}

void clDeviceList::RemoveDevice(clDevice* device) {
  if (device == nullptr) return;
  // Unlinking must come before the delete, or the list would keep a dangling pointer. A loop that
  // removes devices has to fetch NextDevice first.
  if (clVarnObjectList* owner = device->Owner()) owner->Unlink(device);
  delete device;
}

clDevice* clDeviceList::FirstDevice() const {
  // The base list holds general objects, so the cast passes over those that are not devices.
  // Removed devices are still returned; the searches filter them out.
  for (clVarnObject* object = First(); object != nullptr; object = object->NextSibling())
    if (auto* device = dynamic_cast<clDevice*>(object)) return device;
  return nullptr;
}

clDevice* clDeviceList::NextDevice(const clDevice* device) {
  if (device == nullptr) return nullptr;
  for (clVarnObject* object = device->NextSibling(); object != nullptr; object = object->NextSibling())
    if (auto* next = dynamic_cast<clDevice*>(object)) return next;
  return nullptr;
}

clDevice* clDeviceList::FindByInstanceKey(uint64_t key) const {
  for (clDevice* device = FirstDevice(); device != nullptr; device = NextDevice(device))
    if (Live(*device) && device->InstanceKey() == key) return device;
  return nullptr;
}

clDevice* clDeviceList::FindByNumber(int32_t number) const {
  if (number < 0) return nullptr;  // -1 is every device whose number is unknown
  for (clDevice* device = FirstDevice(); device != nullptr; device = NextDevice(device))
    if (Live(*device) && device->DeviceNumber() == number) return device;
  return nullptr;
}

clDevice* clDeviceList::FindByPath(std::string_view path) const {
  const std::string wanted = NormalizeDevicePath(path);
  if (wanted.empty()) return nullptr;  // drive letters have no path
  for (clDevice* device = FirstDevice(); device != nullptr; device = NextDevice(device))
    if (Live(*device) && EqualNoCase8(device->StoredPath(), wanted)) return device;
  return nullptr;
}

clDevice* clDeviceList::FindByPath16(std::u16string_view path) const {
  return FindByPath(NormalizeDevicePath16(path));
}

// Without a path only the instance key is checked, and the device is stored with an empty path.
clDevice* clDeviceList::AdmitInterfaceMember(uint64_t instanceKey, bool started,
                                             const std::optional<std::string>& path) {
  if (!started || FindByInstanceKey(instanceKey) != nullptr) return nullptr;
  std::string stored;
  if (path) {
    stored = NormalizeDevicePath(*path);
    // Windows may hand the same disk back under a new instance key.
    if (!stored.empty() && FindByPath(stored) != nullptr) return nullptr;
  }
  std::unique_ptr<clDevice> device = NewDevice();
  // The base NewDevice creates nothing, so a list that does not override it admits no members this
  // way.
  if (!device) return nullptr;
  device->SetInstanceKey(instanceKey);
  device->SetStoredPath(std::move(stored));
  return AddDevice(std::move(device));
}

// Drives store their letter in upper case, so 'c' finds drive C.
clDrive* clDriveList::FindLetter(char letter) const {
  const char wanted = UpperCase8(letter);
  for (clDevice* device = FirstDevice(); device != nullptr; device = NextDevice(device)) {
    auto* drive = dynamic_cast<clDrive*>(device);
    if (drive != nullptr && Live(*drive) && drive->Letter() == wanted) return drive;
  }
  return nullptr;
}

// A mask of 0x5 asks for A and C. Repeating a call adds nothing while those drives are live, and
// bits above 25 are ignored.
void clDriveList::AddLetters(uint32_t mask) {
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const char letter = char('A' + bit);
    if (FindLetter(letter) == nullptr) AddDevice(NewDrive(letter));
  }
}

}  // namespace d2
