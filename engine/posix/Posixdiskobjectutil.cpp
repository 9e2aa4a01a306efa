// Disk objects over Linux files and block devices with positioned I/O.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/falloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devices/Systemfun.h"
#include "engine/Rawdiskutil.h"
#include "engine/Tablewriterutil.h"

namespace d2 {

namespace {

class clPosixDiskObject : public clCustomDiskObject {
 public:
  clPosixDiskObject(int fd, bool isDevice) : fd_(fd), isDevice_(isDevice) {}
  ~clPosixDiskObject() override { Close(); }

  bool AllowsWriteBehind() const override { return true; }

  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override {
    if (fd_ < 0) return Fail(error, kErrorNoDevice);
    const uint32_t ask = std::min(length, kMaxTransferBytes);
    for (;;) {
      const ssize_t n = pread(fd_, buffer, ask, off_t(offset));
      if (n > 0) return Done(error, uint32_t(n));
      if (n == 0) return Fail(error, kErrorSectorNotFound);  // past the end of the disk
      if (errno != EINTR) return Fail(error, ErrnoToErrorCode(errno));
    }
  }

  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, ErrorCode* error) override {
    if (fd_ < 0) return Fail(error, kErrorNoDevice);
    if (!canWrite) return Fail(error, kErrorNotWritable);
    const uint32_t ask = std::min(length, kMaxTransferBytes);
    for (;;) {
      const ssize_t n = pwrite(fd_, buffer, ask, off_t(offset));
      if (n > 0) {
        // A failed write-back start is this write's failure: the data is not
        // on its way to the disk.
        if (const ErrorCode e = StartWriteback(uint64_t(n)); e != kOk) return Fail(error, e);
        return Done(error, uint32_t(n));
      }
      if (n == 0) return Fail(error, kErrorDiskFull);
      if (errno != EINTR) return Fail(error, ErrnoToErrorCode(errno));
    }
  }

  void WillReadSectors(uint64_t lba, uint64_t count) override {
    if (fd_ < 0 || lba >= totalSectors) return;
    count = std::min(count, totalSectors - lba);
    // Starts the reads in the background; the page cache answers the real ones.
    posix_fadvise(fd_, off_t(lba * sectorSize), off_t(count * sectorSize), POSIX_FADV_WILLNEED);
  }

  ErrorCode DeleteLayout() override {
    if (fd_ < 0) return kErrorNoDevice;
    const ErrorCode error = DeleteLayoutSectors(*this);
    if (error != kOk) return error;
    return RereadTable();
  }

  ErrorCode WriteMbrLayout(const uint8_t* table, uint32_t entryCount) override {
    if (fd_ < 0) return kErrorNoDevice;
    const ErrorCode error = WriteMbrLayoutSectors(*this, table, entryCount);
    if (error != kOk) return error;
    return RereadTable();
  }

  // An image file punches holes at any sector; a device discards in the
  // units its queue names, and not at all when it names none.
  uint64_t DiscardGranularity() override {
    if (fd_ < 0 || !canWrite) return 0;
    if (!isDevice_) return 1;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    const std::string queue =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "/queue/";
    if (std::strtoull(ReadQueueFile(queue + "discard_max_bytes").c_str(), nullptr, 10) == 0) return 0;
    const uint64_t bytes = std::strtoull(ReadQueueFile(queue + "discard_granularity").c_str(), nullptr, 10);
    if (sectorSize == 0) return 0;
    return bytes <= sectorSize ? 1 : (bytes + sectorSize - 1) / sectorSize;
  }

  ErrorCode DiscardSectors(uint64_t lba, uint64_t count) override {
    if (fd_ < 0) return kErrorNoDevice;
    if (!canWrite) return kErrorNotWritable;
    if (count == 0) return kOk;
    const uint64_t offset = lba * sectorSize, length = count * sectorSize;
    if (isDevice_) {
      uint64_t range[2] = {offset, length};
      if (ioctl(fd_, BLKDISCARD, range) == 0) return kOk;
    } else {
      // The size stays; the range reads as zeros and takes no space.
      if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0) return kOk;
    }
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS) return kErrorNotSupported;
    return ErrnoToErrorCode(errno);
  }

  // Linux reports a failed write-back once per open file, to the first
  // flush that asks: every flush here must pass its answer on, or a later
  // one succeeds over data that never reached the disk.
  ErrorCode Flush() override {
    if (fd_ < 0) return kErrorNoDevice;
    if (!canWrite) return kOk;
    while (fsync(fd_) != 0)
      if (errno != EINTR) return ErrnoToErrorCode(errno);
    return kOk;
  }

  ErrorCode EndWrite(bool) override {
    if (fd_ < 0) return kOk;
    const ErrorCode error = Flush();
    Close();
    return error;
  }

 private:
  static uint32_t Fail(ErrorCode* error, ErrorCode code) {
    if (error != nullptr) *error = code;
    return 0;
  }
  static uint32_t Done(ErrorCode* error, uint32_t n) {
    if (error != nullptr) *error = kOk;
    return n;
  }
  // Written data otherwise sits in the page cache until the closing fsync,
  // which then waits for all of it; pushing it out as we go overlaps the
  // device's writing with our reading.
  ErrorCode StartWriteback(uint64_t bytes) {
    unflushed_ += bytes;
    if (unflushed_ < kWritebackBytes) return kOk;
    unflushed_ = 0;
    if (sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return ErrnoToErrorCode(errno);
    return kOk;
  }
  static std::string ReadQueueFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    in >> text;
    return text;
  }
  static constexpr uint64_t kWritebackBytes = 32ull << 20;
  uint64_t unflushed_ = 0;
  // The kernel keeps its own view of a device's partitions.
  ErrorCode RereadTable() {
    if (!isDevice_ || fd_ < 0) return kOk;
    if (const ErrorCode e = Flush(); e != kOk) return e;
    ioctl(fd_, BLKRRPART);  // fails harmlessly on devices without partitions
    return kOk;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
  bool isDevice_;
};

clCustomDiskObject* Open(const std::string& path, bool target, ErrorCode* error) {
  RawDiskInfo info;
  ErrorCode code = QueryRawDisk(path, &info);
  if (code != kOk) {
    if (error != nullptr) *error = code;
    return nullptr;
  }
  // A target device is claimed exclusively, so nobody mounts it mid-clone.
  int flags = (target ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (target && info.isDevice) flags |= O_EXCL;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    if (error != nullptr) *error = ErrnoToErrorCode(errno);
    return nullptr;
  }
  auto* disk = new clPosixDiskObject(fd, info.isDevice);
  disk->canRead = true;
  disk->canWrite = target;
  disk->sectorSize = info.logicalSectorSize;
  disk->totalSectors = info.bytes / info.logicalSectorSize;
  disk->heads = target ? 255 : 0;
  if (error != nullptr) *error = kOk;
  return disk;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  free(resolved);
  return out;
}

}  // namespace

ErrorCode QueryRawDisk(const std::string& path, RawDiskInfo* info) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ErrnoToErrorCode(errno);
  if (S_ISREG(st.st_mode)) {
    info->bytes = uint64_t(st.st_size);
    info->logicalSectorSize = 512;
    info->isDevice = false;
    info->readOnly = access(path.c_str(), W_OK) != 0;
    return kOk;
  }
  if (!S_ISBLK(st.st_mode)) return kErrorEmptyRequest;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoToErrorCode(errno);
  uint64_t bytes = 0;
  int sectorSize = 0;
  int readOnly = 0;
  const bool ok = ioctl(fd, BLKGETSIZE64, &bytes) == 0 && ioctl(fd, BLKSSZGET, &sectorSize) == 0 &&
                  ioctl(fd, BLKROGET, &readOnly) == 0;
  const int err = errno;
  close(fd);
  if (!ok) return ErrnoToErrorCode(err);
  info->bytes = bytes;
  info->logicalSectorSize = uint32_t(sectorSize);
  info->isDevice = true;
  info->readOnly = readOnly != 0;
  return kOk;
}

clCustomDiskObject* OpenSourceDisk(const std::string& path, ErrorCode* error) { return Open(path, false, error); }
clCustomDiskObject* OpenTargetDisk(const std::string& path, ErrorCode* error) { return Open(path, true, error); }

ErrorCode CreateImageFile(const std::string& path, uint64_t bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToErrorCode(errno);
  const bool ok = ftruncate(fd, off_t(bytes)) == 0;
  const int err = errno;
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    return ErrnoToErrorCode(err);
  }
  return kOk;
}

namespace {

std::string SysBlockFolder(dev_t device) {
  return RealPath("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

bool ReadDevNumber(const std::string& file, dev_t* device) {
  unsigned ma = 0, mi = 0;
  if (std::sscanf(ReadSmallFile(file).c_str(), "%u:%u", &ma, &mi) != 2) return false;
  *device = makedev(ma, mi);
  return true;
}

uint64_t ReadNumber(const std::string& file) { return std::strtoull(ReadSmallFile(file).c_str(), nullptr, 10); }

// Stacks of loops over files on partitions of device-mapper devices are
// possible, cycles are not; the depth only guards against a surprise.
constexpr int kMaxStackDepth = 16;

void PathLeaves(const std::string& path, int depth, std::vector<StorageLeaf>* out);

std::vector<dev_t> DevicesBelow(const std::string& sys) {
  std::vector<dev_t> below;
  DIR* slaves = opendir((sys + "/slaves").c_str());
  if (slaves == nullptr) return below;
  while (const dirent* entry = readdir(slaves)) {
    dev_t device = 0;
    if (entry->d_name[0] != '.' && ReadDevNumber(sys + "/slaves/" + entry->d_name + "/dev", &device))
      below.push_back(device);
  }
  closedir(slaves);
  return below;
}

// A loop or a device stacked on others: its partitions' ranges say nothing
// about where their bytes lie.
bool IsStacked(const std::string& sys) {
  return !ReadSmallFile(sys + "/loop/backing_file").empty() || !DevicesBelow(sys).empty();
}

void DeviceLeaves(dev_t device, bool within, int depth, std::vector<StorageLeaf>* out) {
  if (depth > kMaxStackDepth) return;
  const std::string sys = SysBlockFolder(device);
  if (access(sys.c_str(), F_OK) != 0) return;  // no block device behind it (tmpfs, overlay)
  const std::string name = sys.substr(sys.rfind('/') + 1);
  // A loop device is its backing file.
  const std::string backing = ReadSmallFile(sys + "/loop/backing_file");
  if (!backing.empty()) {
    PathLeaves(backing, depth + 1, out);
    return;
  }
  // Device-mapper, RAID and the like are the devices below them.
  const std::vector<dev_t> below = DevicesBelow(sys);
  for (const dev_t d : below) DeviceLeaves(d, within, depth + 1, out);
  if (!below.empty()) return;
  StorageLeaf leaf;
  leaf.kind = StorageLeaf::Kind::Sectors;
  leaf.within = within;
  leaf.name = "/dev/" + name;
  // A partition is a range of its disk, whatever that disk is made of.
  if (access((sys + "/partition").c_str(), F_OK) == 0) {
    dev_t disk = 0;
    if (ReadDevNumber(sys + "/../dev", &disk)) {
      if (IsStacked(SysBlockFolder(disk))) {
        DeviceLeaves(disk, within, depth + 1, out);
        return;
      }
      leaf.device = disk;
      leaf.first = ReadNumber(sys + "/start");
      leaf.end = leaf.first + ReadNumber(sys + "/size");
      out->push_back(leaf);
      return;
    }
  }
  leaf.device = device;
  leaf.first = 0;
  leaf.end = ReadNumber(sys + "/size");
  if (leaf.end == 0) leaf.end = UINT64_MAX;
  out->push_back(leaf);
}

void PathLeaves(const std::string& path, int depth, std::vector<StorageLeaf>* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISBLK(st.st_mode)) {
    // The device itself, so two names of one device always meet.
    StorageLeaf self;
    self.device = st.st_rdev;
    self.end = UINT64_MAX;
    self.name = path;
    out->push_back(self);
    DeviceLeaves(st.st_rdev, false, depth, out);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  StorageLeaf file;
  file.kind = StorageLeaf::Kind::File;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.name = RealPath(path);
  out->push_back(file);
  // A file's bytes also lie inside the device its file system is on.
  DeviceLeaves(st.st_dev, true, depth + 1, out);
}

}  // namespace

bool StorageLeaves(const std::string& path, std::vector<StorageLeaf>* leaves) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  leaves->clear();
  PathLeaves(path, 0, leaves);
  return !leaves->empty();
}

bool DiskInUse(const std::string& path, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // An image attached to a loop device may be mounted through it.
    const std::string real = RealPath(path);
    for (int i = 0; i < 256; ++i) {
      const std::string loop = "/sys/block/loop" + std::to_string(i);
      const std::string backing = ReadSmallFile(loop + "/loop/backing_file");
      if (!backing.empty() && backing == real) {
        if (why != nullptr) *why = "it is attached to /dev/loop" + std::to_string(i);
        return true;
      }
    }
    return false;
  }
  if (!S_ISBLK(st.st_mode)) return false;
  // Mounted partitions, swap and device-mapper users hold the disk or one
  // of its partitions exclusively.
  const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    if (why != nullptr) *why = errno == EBUSY ? "it or one of its partitions is mounted or in use" : "it cannot be opened";
    return true;
  }
  close(fd);
  const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::ifstream mounts("/proc/mounts");
  std::string device, rest;
  while (mounts >> device && std::getline(mounts, rest)) {
    struct stat ms {};
    if (device.empty() || device[0] != '/' || stat(device.c_str(), &ms) != 0 || !S_ISBLK(ms.st_mode)) continue;
    if (ms.st_rdev == st.st_rdev) {
      if (why != nullptr) *why = "it is mounted";
      return true;
    }
    const std::string partSys =
        "/sys/dev/block/" + std::to_string(major(ms.st_rdev)) + ":" + std::to_string(minor(ms.st_rdev));
    if (RealPath(partSys + "/..") == RealPath(sys)) {
      if (why != nullptr) *why = "its partition " + device + " is mounted";
      return true;
    }
  }
  return false;
}

}  // namespace d2
