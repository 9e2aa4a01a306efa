// NVMe admin commands on Linux through the driver's pass-through ioctl; USB
// bridges in front of an NVMe drive go through their vendor SCSI commands.
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/Deviceutil.h"
#include "devices/Nvmeutil.h"
#include "devices/Scsiutil.h"
#include "devices/Usbnvmeutil.h"

namespace d2 {
namespace {

// Keeps one descriptor across commands. Opening happens on demand in Send, so a device that cannot
// be opened shows up as a failed command.
class clLinuxNvme : public clNvme {
 public:
  explicit clLinuxNvme(std::string path) : path_(std::move(path)) {}
  ~clLinuxNvme() override { Close(); }

  bool IsClass(std::string_view name) const override { return name == "clLinuxNvme" || clNvme::IsClass(name); }
  // Read-only: identification and logs never need the device open for
  // writing, and a source disk is never opened so by this layer.
  void Open() override {
    if (fd_ >= 0) return;
    do fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
  }
  void Close() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool NonData(NvmeQueue queue, const NvmeCommand& command, NvmeCompletion* completion) override {
    return Send(queue, command, nullptr, 0, completion);
  }
  bool DataIn(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
              NvmeCompletion* completion) override {
    return buffer && length && Send(queue, command, buffer, length, completion);
  }
  bool DataOut(NvmeQueue queue, const NvmeCommand& command, const uint8_t* buffer, uint32_t length,
               NvmeCompletion* completion) override {
    return buffer && length && Send(queue, command, const_cast<uint8_t*>(buffer), length, completion);
  }

 private:
  // True only when the controller completed the command with success; an error status from it
  // gives false just as an undelivered command does. The completion is written on success alone.
  bool Send(NvmeQueue queue, const NvmeCommand& command, uint8_t* buffer, uint32_t length,
            NvmeCompletion* completion) {
    // Only the admin queue is reachable through this ioctl.
    if (queue != kNvmeAdminQueue) return false;
    Open();
    if (fd_ < 0) return false;
    nvme_admin_cmd request;
    // Clears the fields not set below, such as the metadata address and length, which the driver
    // would otherwise act on.
    std::memset(&request, 0, sizeof request);
    request.opcode = command.Opcode();
    request.flags = command.bytes[1];
    request.nsid = command.Dword(1);
    request.cdw2 = command.Dword(2);
    request.cdw3 = command.Dword(3);
    // Dwords 4 to 9 are left out because they hold the metadata and data pointers, which the
    // driver builds itself from addr and data_len.
    request.cdw10 = command.Dword(10);
    request.cdw11 = command.Dword(11);
    request.cdw12 = command.Dword(12);
    request.cdw13 = command.Dword(13);
    request.cdw14 = command.Dword(14);
    request.cdw15 = command.Dword(15);
    request.addr = reinterpret_cast<uintptr_t>(buffer);
    request.data_len = length;
    request.timeout_ms = 10000;
    // 0: done; above 0: the controller's status field; below 0: not carried.
    if (ioctl(fd_, NVME_IOCTL_ADMIN_CMD, &request) != 0) return false;
    if (completion) {
      *completion = NvmeCompletion{};
      // Stores the 32-bit result lowest byte first, as the controller lays out dword 0: 0x12345678
      // becomes 78 56 34 12. The other bytes stay as initialised.
      for (int i = 0; i < 4; ++i) completion->bytes[i] = uint8_t(request.result >> (8 * i));
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
};

// Empty for anything but a block device. UsbIdsOf climbs by cutting text off the path, so it needs
// the resolved folder rather than the link.
std::string SysfsFolder(const std::string& path) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  char resolved[PATH_MAX];
  std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  return realpath(link.c_str(), resolved) ? resolved : std::string();
}

// Text without hex digits and values above 16 bits both give 0; "1a2b" gives 0x1A2B, or 6699.
uint16_t ReadHex16(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 16);
  return end != text.c_str() && value <= 0xFFFF ? uint16_t(value) : 0;
}

// The USB device carrying a disk: the nearest folder above it with USB ids.
void UsbIdsOf(const std::string& sys, uint16_t& vendor, uint16_t& product) {
  // Both stay 0 when no USB folder is found, and also for an empty path, which skips the loop.
  vendor = product = 0;
  std::string folder = sys;
  for (int depth = 0; depth < 16 && folder.size() > 1; ++depth) {
    // Drops the last component, so /a/b/c is searched from /a/b upwards. The first match has to
    // end the search, because hubs higher up carry ids as well.
    folder.erase(folder.find_last_of('/'));
    struct stat st = {};
    if (stat((folder + "/idVendor").c_str(), &st) == 0) {
      vendor = ReadHex16(folder + "/idVendor");
      product = ReadHex16(folder + "/idProduct");
      return;
    }
  }
}

}  // namespace

// USB disks go to the bridge code with their ids; otherwise only a disk on the NVMe bus is
// accepted.
std::unique_ptr<clNvme> CreateNvmeInterface(clDisk& disk) {
  const std::string path = disk.DevicePath();
  if (path.empty()) return nullptr;
  if (disk.IsUsb()) {
    if (disk.IsRemovable()) return nullptr;
    uint16_t vendor = 0, product = 0;
    UsbIdsOf(SysfsFolder(path), vendor, product);
    return CreateUsbNvmeInterface(disk, CreateScsiInterface(disk), vendor, product);
  }
  if (disk.BusType() != kBusNvme) return nullptr;
  auto nvme = std::make_unique<clLinuxNvme>(path);
  // This query is the first command sent, so it also opens the device; on failure the caller gets
  // null instead of an interface that cannot answer.
  if (!ControllerData(*nvme)) return nullptr;
  return nvme;
}

}  // namespace d2
