#include "windows/Diskmodelutil.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace d2 {

namespace {

namespace fs = std::filesystem;

std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

uint64_t ReadNumber(const fs::path& path) {
  const std::string text = ReadAttribute(path);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return 0;
  return std::stoull(text);
}

fs::path Resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? fs::path() : resolved;
}

// The whole-disk sysfs directory for a block device number: a partition's
// directory sits inside its disk's.
fs::path DiskDirOfDevice(dev_t device) {
  const fs::path dir = Resolve("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  if (dir.empty()) return {};
  std::error_code ec;
  return fs::exists(dir / "partition", ec) ? dir.parent_path() : dir;
}

// Device mapper and md devices are followed down to the disks they use;
// depth is bounded since the links come from the kernel but stacks are short.
void CollectDisks(const fs::path& dir, int depth, std::set<std::string>& names) {
  if (dir.empty() || depth > 8) return;
  std::error_code ec;
  bool hasSlaves = false;
  for (const auto& slave : fs::directory_iterator(dir / "slaves", ec)) {
    fs::path target = Resolve(slave.path());
    if (target.empty()) continue;
    if (fs::exists(target / "partition", ec)) target = target.parent_path();
    hasSlaves = true;
    CollectDisks(target, depth + 1, names);
  }
  if (!hasSlaves) names.insert(dir.filename().string());
}

// The device of "/": its st_dev when that is a real block device, else the
// source named in /proc/mounts (btrfs reports an anonymous st_dev).
bool RootDevice(dev_t& device) {
  struct stat st {};
  if (stat("/", &st) == 0 && major(st.st_dev) != 0) {
    device = st.st_dev;
    return true;
  }
  std::ifstream mounts("/proc/mounts");
  std::string line, source, found;
  while (std::getline(mounts, line)) {
    const size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    const size_t b = line.find(' ', a + 1);
    // Later lines shadow earlier mounts on the same point.
    if (line.compare(a + 1, b - a - 1, "/") == 0) found = line.substr(0, a);
  }
  if (found.rfind("/dev/", 0) != 0) return false;
  if (stat(found.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  device = st.st_rdev;
  return true;
}

std::set<std::string> SystemDiskNames() {
  std::set<std::string> names;
  dev_t device = 0;
  if (RootDevice(device)) CollectDisks(DiskDirOfDevice(device), 0, names);
  return names;
}

std::string KernelName(const clFunDisk& disk) {
  return disk.path.rfind("/dev/", 0) == 0 ? disk.path.substr(5) : std::string();
}

// A by-id link survives renumbering (sda becoming sdb); an image's loop
// device is known by its file. The device path is the last resort.
std::string StableKey(const std::string& name, const std::string& backingFile) {
  if (!backingFile.empty()) return "loop:" + backingFile;
  const fs::path node = "/dev/" + name;
  std::vector<std::string> links;
  std::error_code ec;
  for (const auto& link : fs::directory_iterator("/dev/disk/by-id", ec)) {
    if (Resolve(link.path()) == node) links.push_back(link.path().string());
  }
  if (links.empty()) return node.string();
  std::sort(links.begin(), links.end());
  return links.front();
}

bool NaturalOrder(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<clFunDisk> ListDisks() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), NaturalOrder);

  const std::set<std::string> systemDisks = SystemDiskNames();
  std::vector<clFunDisk> disks;
  for (const std::string& name : names) {
    if (disks.size() > UINT8_MAX) break;  // disk numbers are 8-bit
    const fs::path dir = fs::path("/sys/block") / name;
    const std::string backingFile = ReadAttribute(dir / "loop" / "backing_file");
    SysfsDiskFacts sysfs;
    sysfs.name = name;
    sysfs.devicePath = Resolve(dir).string();
    sysfs.removable = ReadNumber(dir / "removable") == 1;
    sysfs.readOnly = ReadNumber(dir / "ro") == 1;
    sysfs.hasBackingFile = !backingFile.empty();
    sysfs.logicalBlockSize = uint32_t(ReadNumber(dir / "queue" / "logical_block_size"));
    sysfs.sectors512 = ReadNumber(dir / "size");
    const DiskFacts facts = DiskFactsFromSysfs(sysfs, systemDisks.count(name) != 0);
    if (!AcceptDisk(facts)) continue;

    // A disk without a device node (a container's /dev) cannot be opened.
    struct stat st {};
    const std::string node = "/dev/" + name;
    if (stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;

    clFunDisk disk;
    disk.path = node;
    disk.model = ReadAttribute(dir / "device" / "model");
    if (disk.model.empty() && !backingFile.empty()) disk.model = fs::path(backingFile).filename().string();
    if (disk.model.empty()) disk.model = name;
    disk.diskNumber = uint8_t(disks.size());
    disk.isUsb = facts.busType == kBusUsb;
    disk.removableMedia = facts.removableMedia;
    disk.isSsd = ReadAttribute(dir / "queue" / "rotational") == "0";
    disk.sectorSize = facts.sectorSize;
    disk.sectorCount = facts.sizeBytes / facts.sectorSize;
    disk.displayModel = disk.model;
    disk.diskKey = StableKey(name, backingFile);
    disks.push_back(std::move(disk));
  }
  return disks;
}

bool IsSystemDisk(const clFunDisk& disk) {
  const std::string name = KernelName(disk);
  return !name.empty() && SystemDiskNames().count(name) != 0;
}

}  // namespace d2
