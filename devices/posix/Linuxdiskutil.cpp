// Linux disks for the device layer: a block device (or an image file) named
// by path, its bus read from sysfs, SCSI commands carried by SG_IO.
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/Diskinfoutil.h"
#include "devices/Scsiutil.h"

namespace d2 {
namespace {

// An attribute that is missing or unreadable gives the same empty string as an empty one, and
// callers take that as "no answer". Trailing blanks go because SCSI names are padded: "ATA     "
// becomes "ATA".
std::string ReadAttribute(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// Every command gets its own read-only descriptor: reading identification
// and health data writes nothing, and a source disk is never opened for
// writing by this layer.
int OpenForCommands(const std::string& path) {
  int fd;
  // O_NONBLOCK lets a drive without a medium be opened, and O_CLOEXEC keeps the descriptor out of
  // programs started later.
  do fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Holds one descriptor from the first Open to Close or destruction. The three transfer calls
// differ only in the direction and buffer they hand to Send.
class clSgScsi : public clScsi {
 public:
  explicit clSgScsi(std::string path) : path_(std::move(path)) {}
  ~clSgScsi() override { Close(); }

  bool IsClass(std::string_view name) const override { return name == "clSgScsi" || clScsi::IsClass(name); }
  void Open() override {
    // A failed open is not reported here: fd_ stays negative and the next Send tries again.
    if (fd_ < 0) fd_ = OpenForCommands(path_);
  }
  void Close() override {
    if (fd_ >= 0) close(fd_);
    // Resetting the number keeps a second Close, such as the destructor's, from closing a
    // descriptor that has since been reused.
    fd_ = -1;
  }
  bool NonData(const uint8_t* cdb, uint32_t cdbLength, uint8_t* status) override {
    // Send refuses a null length, so a command without data still passes one.
    uint32_t none = 0;
    return Send(cdb, cdbLength, SG_DXFER_NONE, nullptr, &none, status);
  }
  bool DataIn(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* length, uint8_t* status) override {
    return Send(cdb, cdbLength, SG_DXFER_FROM_DEV, buffer, length, status);
  }
  bool DataOut(const uint8_t* cdb, uint32_t cdbLength, const uint8_t* buffer, uint32_t* length,
               uint8_t* status) override {
    // The cast only satisfies the shared signature; in this direction the buffer is read, not
    // written.
    return Send(cdb, cdbLength, SG_DXFER_TO_DEV, const_cast<uint8_t*>(buffer), length, status);
  }

 private:
  // True means the command was carried, not that the device accepted it: the caller must look at
  // *status. *length is the buffer size going in and the bytes moved coming out; on false both are
  // left untouched.
  bool Send(const uint8_t* cdb, uint32_t cdbLength, int direction, uint8_t* buffer, uint32_t* length,
            uint8_t* status) {
    if (!cdb || cdbLength == 0 || cdbLength > kScsiMaxCommandLength || !length) return false;
    if (direction != SG_DXFER_NONE && (!buffer || *length == 0)) return false;
    Open();
    if (fd_ < 0) return false;
    uint8_t block[kScsiMaxCommandLength];
    std::copy(cdb, cdb + cdbLength, block);
    uint8_t sense[kScsiSenseLength] = {};
    sg_io_hdr_t request = {};
    // The sg driver rejects a version 3 request without this 'S'.
    request.interface_id = 'S';
    request.dxfer_direction = direction;
    request.cmd_len = static_cast<unsigned char>(cdbLength);
    request.mx_sb_len = sizeof sense;
    request.dxfer_len = direction == SG_DXFER_NONE ? 0 : *length;
    request.dxferp = direction == SG_DXFER_NONE ? nullptr : buffer;
    request.cmdp = block;
    request.sbp = sense;
    request.timeout = 10000;  // milliseconds
    if (ioctl(fd_, SG_IO, &request) < 0) return false;
    // A command the host adapter or driver could not deliver was not carried.
    if (request.host_status != 0 || (request.driver_status & 0x0F) != 0) {
      // A SCSI status shows that the device did answer, so driver_status 8 with status 2 (check
      // condition) is passed on, while driver_status 8 with status 0 counts as undelivered.
      if (request.status == 0) return false;
    }
    // resid is what was not moved: 512 asked with resid 112 gives a length of 400. A value outside
    // 0..dxfer_len would make the subtraction below wrap.
    if (request.resid < 0 || static_cast<uint32_t>(request.resid) > request.dxfer_len) return false;
    *length = request.dxfer_len - static_cast<uint32_t>(request.resid);
    if (status) *status = request.status;
    return true;
  }

  std::string path_;
  int fd_ = -1;
};

// The constructor sorts the path once: a regular file sets isFile_, a block device found in sysfs
// sets sys_, and anything else sets neither, which Exists reports as false.
class clLinuxDisk : public clPathDisk {
 public:
  explicit clLinuxDisk(std::string path) : path_(std::move(path)) {
    SetStoredPath(path_);
    struct stat st = {};
    if (stat(path_.c_str(), &st) != 0) return;
    if (!S_ISBLK(st.st_mode)) {
      isFile_ = S_ISREG(st.st_mode);
      return;
    }
    char resolved[PATH_MAX];
    // The link is named by device number, such as 8:0, so aliases of a node reach the same folder.
    // It must be resolved, since BusType searches the real path for the names of the parent buses.
    std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (realpath(link.c_str(), resolved)) sys_ = resolved;
  }

  std::string DevicePath() override { return path_; }
  std::string FriendlyName() override {
    if (!cachedText_) {
      std::string vendor = ReadAttribute(sys_ + "/device/vendor");
      std::string model = ReadAttribute(sys_ + "/device/model");
      // Joins with a space only when both parts are there, so a lone model gets no leading blank.
      cachedText_ = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
    }
    return *cachedText_;
  }
  uint32_t BusType() override {
    if (isFile_) return kBusFileBackedVirtual;
    if (sys_.empty()) return kBusUnknown;
    // The device's place in the sysfs tree tells the bus it hangs on.
    if (sys_.find("/usb") != std::string::npos) return kBusUsb;
    // Must precede the virtual test: with native multipath an NVMe namespace sits below
    // /devices/virtual/ too.
    if (sys_.find("/nvme") != std::string::npos) return kBusNvme;
    if (sys_.find("/ata") != std::string::npos) return kBusSata;
    if (sys_.find("/virtio") != std::string::npos || sys_.find("/devices/virtual/") != std::string::npos)
      return sys_.find("/loop") != std::string::npos ? kBusFileBackedVirtual : kBusVirtual;
    // USB and SATA disks also hang below a SCSI host, so this test has to come last or it would
    // claim them.
    if (sys_.find("/host") != std::string::npos) return kBusScsi;
    return kBusUnknown;
  }
  bool IsRemovable() override { return !sys_.empty() && ReadAttribute(sys_ + "/removable") == "1"; }
  // sysfs answers without opening the device, which a sandbox or missing
  // rights may refuse; the ioctls are the fallback.
  uint32_t SectorSize() override {
    if (isFile_) return 512;
    // Zero from QueueNumber means sysfs had no answer, and a final 0 tells the caller that the
    // size is unknown.
    if (uint32_t size = QueueNumber("logical_block_size")) return size;
    int size = 0;
    return Ask(BLKSSZGET, &size) && size > 0 ? static_cast<uint32_t>(size) : 0;
  }
  uint32_t PhysicalSectorSize() override {
    if (isFile_) return 512;
    if (uint32_t size = QueueNumber("physical_block_size")) return size;
    unsigned int size = 0;
    return Ask(BLKPBSZGET, &size) && size > 0 ? size : 0;
  }
  // Calls stat anew each time, so an image file that has grown reports its current size.
  uint64_t DiskLength() override {
    struct stat st = {};
    if (stat(path_.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    std::string sectors = ReadAttribute(sys_ + "/size");  // 512-byte units whatever the sector size
    if (!sectors.empty()) {
      uint64_t count = std::strtoull(sectors.c_str(), nullptr, 10);
      // Keeps the product within 64 bits. A number too large for strtoull comes back as the
      // maximum, fails this test and leaves the answer to the ioctl.
      if (count <= UINT64_MAX / 512) return count * 512;
    }
    uint64_t bytes = 0;
    return Ask(BLKGETSIZE64, &bytes) ? bytes : 0;
  }
  std::string AccessProblem() override {
    int fd = OpenForCommands(path_);
    if (fd < 0) return std::string("cannot open it for queries: ") + std::strerror(errno);
    if (close(fd) != 0) return std::string("cannot close it after opening it for queries: ") + std::strerror(errno);
    return {};
  }
  // Three answers: 1 for spinning, 0 for not spinning, -1 when sysfs does not say.
  int Rotational() override {
    if (sys_.empty()) return -1;
    std::string text = ReadAttribute(sys_ + "/queue/rotational");
    // A partition's folder lies inside its disk's folder and has no queue of its own, so ".."
    // leads to the disk's.
    if (text.empty()) text = ReadAttribute(sys_ + "/../queue/rotational");  // a partition
    return text == "1" ? 1 : text == "0" ? 0 : -1;
  }
  bool Exists() override { return isFile_ || !sys_.empty(); }

 private:
  // The kernel writes straight through the pointer, so T must have the type the request expects:
  // int for BLKSSZGET, unsigned int for BLKPBSZGET, 64 bits for BLKGETSIZE64.
  template <typename T>
  bool Ask(unsigned long request, T* answer) {
    int fd = OpenForCommands(path_);
    if (fd < 0) return false;
    const bool ok = ioctl(fd, request, answer) == 0;
    // A descriptor that does not close cleanly casts doubt on its answer.
    const bool closed = close(fd) == 0;
    return ok && closed;
  }
  uint32_t QueueNumber(const char* name) {
    if (sys_.empty()) return 0;
    std::string text = ReadAttribute(sys_ + "/queue/" + name);
    if (text.empty()) text = ReadAttribute(sys_ + "/../queue/" + name);  // a partition
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
  }

  std::string path_;
  std::string sys_;
  bool isFile_ = false;
};

}  // namespace

// Null only for an empty path. A device that could not be opened still yields an object, whose
// commands fail until an open succeeds.
std::unique_ptr<clScsi> CreateScsiInterface(clDisk& disk) {
  std::string path = disk.DevicePath();
  if (path.empty()) return nullptr;
  auto scsi = std::make_unique<clSgScsi>(path);
  scsi->Open();
  return scsi;
}

std::unique_ptr<clPathDisk> DiskForPath(const std::string& path) {
  auto disk = std::make_unique<clLinuxDisk>(path);
  if (!disk->Exists()) return nullptr;
  return disk;
}

}  // namespace d2
