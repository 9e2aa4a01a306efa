// Device lists: one per device kind, each enumerating its devices on the
// platform and keeping them in stage order for the disk model. The
// portable part holds the bookkeeping (admission, searches, ownership) so
// the rules are the same for every platform and for the tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/Deviceutil.h"

namespace d2 {

// "\\?\..." and "\\.\..." name the same device; lists store neither prefix
// and compare in upper case.
std::string NormalizeDevicePath(std::string_view path);
std::string NormalizeDevicePath16(std::u16string_view path);  // compared as UTF-8

class clDrive : public clDevice {
 public:
  explicit clDrive(char letter);
  char Letter() const { return letter_; }

 private:
  char letter_;  // 'A'..'Z'
};

class clVolume : public clDevice {
 public:
  clVolume() : clDevice(kDeviceVolume) {}
  std::string DevicePath() override { return StoredPath(); }
};

enum UsbNodeKind : uint8_t {
  kUsbHostController = 1,
  kUsbHub = 2,
  kUsbDevice = 3,
  kUsbOtherNode = 255,  // another node of the USB setup class
};

class clUsb : public clDevice {
 public:
  explicit clUsb(uint8_t nodeKind = kUsbOtherNode) : clDevice(kDeviceUsb), nodeKind(nodeKind) {}
  std::string DevicePath() override { return StoredPath(); }

  uint8_t nodeKind;
  std::optional<uint32_t> hostControllerNumber;  // "HCDn" is number n + 1
};

class clDeviceList : public clVarnObjectList {
 public:
  explicit clDeviceList(uint16_t kind) : kind_(kind) {}

  uint16_t Kind() const { return kind_; }

  // window: the platform's notice window (an HWND on Windows), or none.
  virtual void Enumerate(void* /*window*/) {}
  virtual void Refresh() {}
  virtual void Stop() {}

  // Appends the device, owned by this list, in stage 1.
  clDevice* AddDevice(std::unique_ptr<clDevice> device);
  // Unlinks the device from its owning list and destroys it.
  static void RemoveDevice(clDevice* device);

  clDevice* FirstDevice() const;
  static clDevice* NextDevice(const clDevice* device);

  // The searches skip removed devices (stage 4).
  clDevice* FindByInstanceKey(uint64_t key) const;
  clDevice* FindByNumber(int32_t number) const;
  clDevice* FindByPath(std::string_view path) const;
  clDevice* FindByPath16(std::u16string_view path) const;

  // One member of an interface set as the platform found it: skipped when
  // not started or already listed by instance key; the path (as Windows
  // gave it, prefix and all; none when it could not be obtained or opened)
  // must not be listed already, whatever the instance key. Answers the new
  // device or none.
  clDevice* AdmitInterfaceMember(uint64_t instanceKey, bool started, const std::optional<std::string>& path);

 protected:
  // The device object of this list's class, for AdmitInterfaceMember.
  virtual std::unique_ptr<clDevice> NewDevice() { return nullptr; }

 private:
  uint16_t kind_;
};

class clDiskList : public clDeviceList {
 public:
  clDiskList() : clDeviceList(kDevicePhysicalDisk) {}

 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clDisk>(); }
};

class clDriveList : public clDeviceList {
 public:
  clDriveList() : clDeviceList(kDeviceDriveLetter) {}

  // The live drive of a letter, or none.
  clDrive* FindLetter(char letter) const;
  // A drive for each letter of the mask (bit 0 = A:) that has no live one.
  void AddLetters(uint32_t mask);

 protected:
  virtual std::unique_ptr<clDrive> NewDrive(char letter) { return std::make_unique<clDrive>(letter); }
};

class clVolumeList : public clDeviceList {
 public:
  clVolumeList() : clDeviceList(kDeviceVolume) {}

 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clVolume>(); }
};

class clUsbList : public clDeviceList {
 public:
  clUsbList() : clDeviceList(kDeviceUsb) {}

 protected:
  std::unique_ptr<clDevice> NewDevice() override { return std::make_unique<clUsb>(); }
};

}  // namespace d2
