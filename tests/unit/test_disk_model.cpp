// Which disks are offered, what is known about them, their captions and
// roles; on Linux the live list is checked against util-linux's view.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "windows/Diskmodelutil.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdio>
#endif

namespace d2 {
namespace {

// Checks the rule that decides which disks are offered, first on plain tables and then on the
// machine running the test. AcceptDisk gives the verdict on a DiskFacts, and DiskFactsFromSysfs
// produces such facts from made-up sysfs entries, so the table tests need no hardware. The live
// tests call ListDisks and hold each entry to the same rule as far as the entry shows it. On Linux
// they also compare size, sector size and the system flag with what findmnt and lsblk print. With
// an empty list the per-disk checks run zero times and pass.
TEST(DiskModelAccept, AcceptanceRule) {
  struct Case {
    const char* what;
    // Filled by position in the table: bus type, removable media, sector size, size in bytes, and
    // whether the disk holds the running system.
    DiskFacts facts;
    bool accepted;
  };
  // 976773168 sectors of 512 bytes, the sector count that the sysfs and caption tables below use
  // again.
  constexpr uint64_t kSize = 500107862016ull;
  // The system flag lifts the bus restriction and nothing else: the SD-bus row turns accepted with
  // it, while the 4Kn disk and the USB stick stay refused. "No media" is expressed as a size of 0.
  const Case cases[] = {
      {"SATA disk", {kBusSata, false, 512, kSize, false}, true},
      {"SCSI disk", {kBusScsi, false, 512, kSize, false}, true},
      {"ATA disk", {3, false, 512, kSize, false}, true},
      {"RAID volume", {8, false, 512, kSize, false}, true},
      {"SAS disk", {10, false, 512, kSize, false}, true},
      {"NVMe disk", {kBusNvme, false, 512, kSize, false}, true},
      {"virtual disk", {kBusVirtual, false, 512, kSize, false}, true},
      {"USB hard disk", {kBusUsb, false, 512, kSize, false}, true},
      {"USB stick", {kBusUsb, true, 512, 16ull << 30, false}, false},
      {"USB stick holding the system", {kBusUsb, true, 512, 16ull << 30, true}, false},
      {"removable SATA (only USB is judged by it)", {kBusSata, true, 512, kSize, false}, true},
      {"4Kn disk", {kBusSata, false, 4096, kSize, false}, false},
      {"4Kn system disk", {kBusSata, false, 4096, kSize, true}, false},
      {"no sector size", {kBusSata, false, 0, kSize, false}, false},
      {"no media", {kBusSata, false, 512, 0, false}, false},
      {"SD card", {kBusSd, false, 512, 32ull << 30, false}, false},
      {"MMC", {13, false, 512, 32ull << 30, false}, false},
      {"mounted VHD", {kBusFileBackedVirtual, false, 512, kSize, false}, false},
      {"Storage Spaces", {16, false, 512, kSize, false}, false},
      {"unknown bus", {kBusUnknown, false, 512, kSize, false}, false},
      {"bus number past NVMe", {18, false, 512, kSize, false}, false},
      {"eMMC holding the system", {kBusSd, false, 512, 64ull << 30, true}, true},
  };
  // The row's text is printed on failure, because two differing booleans alone would not tell
  // which row broke.
  for (const auto& c : cases) EXPECT_EQ(AcceptDisk(c.facts), c.accepted) << c.what;
}

// A sysfs entry carries no bus type, so the expected bus has to come from its name and path. The
// names sda, sdc and sde look alike, yet they are expected as SATA, USB and SCSI because their
// paths run through ata1, usb2 and neither of the two.
TEST(DiskModelSysfs, FactsFromFakeSysfs) {
  struct Case {
    // By position: name, device path, removable, two further flags, logical block size and sector
    // count. The loop rows pin those two flags: with only the second one set the device counts as
    // virtual, with both set its bus is unknown and it is refused.
    SysfsDiskFacts sysfs;
    bool isSystem;
    uint32_t bus;
    bool removableMedia;
    bool accepted;
  };
  const std::string pci = "/sys/devices/pci0000:00/0000:00:17.0";
  const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/";
  // sr0 is refused even with 512-byte blocks and an ata path, so the name matters too. The sdg row
  // has 2^56 - 1 sectors; times 512 that exceeds 64 bits and would wrap to a large nonzero size,
  // so it must be refused and not merely checked for 0.
  const Case cases[] = {
      {{"sda", pci + "/ata1/host0/target0:0:0/0:0:0:0/block/sda", false, false, false, 512, 976773168}, false,
       kBusSata, false, true},
      {{"sdb", pci + "/ata2/host1/target1:0:0/1:0:0:0/block/sdb", false, false, false, 4096, 976773168}, false,
       kBusSata, false, false},
      {{"sdc", usb + "sdc", true, false, false, 512, 31277232}, false, kBusUsb, true, false},
      {{"sdd", usb + "sdd", false, false, false, 512, 1953525168}, false, kBusUsb, false, true},
      {{"sde", "/sys/devices/pci0000:00/0000:00:1f.2/host6/port-6:0/end_device-6:0/target6:0:0/6:0:0:0/block/sde",
        false, false, false, 512, 1953525168},
       false, kBusScsi, false, true},
      {{"nvme0n1", "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", false, false, false, 512,
        1000215216},
       false, kBusNvme, false, true},
      {{"vda", "/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", false, false, false, 512, 536870912}, false,
       kBusVirtual, false, true},
      {{"mmcblk0", "/sys/devices/platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0", false, false, false, 512,
        61071360},
       false, kBusSd, false, false},
      {{"mmcblk0", "/sys/devices/platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0", false, false, false, 512,
        61071360},
       true, kBusSd, false, true},
      {{"sdf", pci + "/ata3/host2/target2:0:0/2:0:0:0/block/sdf", false, false, false, 512, 0}, false, kBusSata,
       false, false},
      {{"loop0", "/sys/devices/virtual/block/loop0", false, false, true, 512, 2097152}, false, kBusVirtual, false,
       true},
      {{"loop1", "/sys/devices/virtual/block/loop1", false, false, false, 512, 0}, false, kBusUnknown, false, false},
      {{"loop2", "/sys/devices/virtual/block/loop2", false, true, true, 512, 2097152}, false, kBusUnknown, false,
       false},
      {{"dm-0", "/sys/devices/virtual/block/dm-0", false, false, false, 512, 976773168}, false, kBusUnknown, false,
       false},
      {{"md127", "/sys/devices/virtual/block/md127", false, false, false, 512, 976773168}, false, kBusUnknown, false,
       false},
      {{"zram0", "/sys/devices/virtual/block/zram0", false, false, false, 4096, 8388608}, false, kBusUnknown, false,
       false},
      {{"sr0", pci + "/ata4/host3/target3:0:0/3:0:0:0/block/sr0", true, false, false, 2048, 1400000}, false,
       kBusUnknown, false, false},
      {{"sr0", pci + "/ata4/host3/target3:0:0/3:0:0:0/block/sr0", true, false, false, 512, 1400000}, false,
       kBusUnknown, false, false},
      {{"sdg", pci + "/ata5/host4/target4:0:0/4:0:0:0/block/sdg", false, false, false, 512, ~0ull / 256}, false,
       kBusSata, false, false},
  };
  for (const auto& c : cases) {
    const DiskFacts facts = DiskFactsFromSysfs(c.sysfs, c.isSystem);
    EXPECT_EQ(facts.busType, c.bus) << c.sysfs.name;
    EXPECT_EQ(facts.removableMedia, c.removableMedia) << c.sysfs.name;
    // The block size is passed on unchanged even for a disk that is refused, such as the 2048 of
    // sr0.
    EXPECT_EQ(facts.sectorSize, c.sysfs.logicalBlockSize) << c.sysfs.name;
    // The message adds the system flag because the two mmcblk0 rows differ in nothing else.
    EXPECT_EQ(AcceptDisk(facts), c.accepted) << c.sysfs.name << " system " << c.isSystem;
  }
  SysfsDiskFacts sda{"sda", pci + "/ata1/host0/block/sda", false, false, false, 512, 976773168};
  // 976773168 * 512 = 500107862016. The loop above does not look at sizeBytes, so the conversion
  // from sectors to bytes is pinned here.
  EXPECT_EQ(DiskFactsFromSysfs(sda, false).sizeBytes, 500107862016ull);
}

// Leaves path, diskKey and the other fields at their defaults, which is enough for the caption
// functions.
clFunDisk MakeDisk(uint8_t number, uint64_t sectors, uint32_t sectorSize, std::string model, std::string shown) {
  clFunDisk disk;
  disk.diskNumber = number;
  disk.sectorCount = sectors;
  disk.sectorSize = sectorSize;
  disk.model = std::move(model);
  disk.displayModel = std::move(shown);
  return disk;
}

TEST(DiskModelCaption, LongAndShortForms) {
  struct Case {
    clFunDisk disk;
    const char* caption;
    const char* shortCaption;
  };
  // Sizes step by 1024: 976773168 * 512 bytes divided by 1024^3 is 465.76 GB, and 2 sectors give
  // 1.00 KB. Zero is written without decimals. The shown name wins over the model ("Shown" over
  // "raw"), and an empty one falls back to the model.
  const Case cases[] = {
      {MakeDisk(1, 976773168, 512, "Model", "Model"), "Disk 1 - 465.76 GB / Model", "465.76 GB / Model"},
      {MakeDisk(0, 976773168, 512, "Samsung SSD 860 EVO 500GB", ""), "Disk 0 - 465.76 GB / Samsung SSD 860 EVO 500GB",
       "465.76 GB / Samsung SSD 860 EVO 500GB"},
      {MakeDisk(3, 2, 512, "raw", "Shown"), "Disk 3 - 1.00 KB / Shown", "1.00 KB / Shown"},
      {MakeDisk(12, 2097152, 512, "loop.img", "loop.img"), "Disk 12 - 1.00 GB / loop.img", "1.00 GB / loop.img"},
      {MakeDisk(255, 0, 512, "gone", "gone"), "Disk 255 - 0 Byte / gone", "0 Byte / gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiskCaption(c.disk), c.caption);
    EXPECT_EQ(DiskShortCaption(c.disk), c.shortCaption);
  }
}

// Each listed disk must satisfy the acceptance rule as far as the list shows it.
void ExpectAcceptable(const clFunDisk& disk, size_t index) {
  SCOPED_TRACE(disk.path);
  EXPECT_EQ(disk.sectorSize, 512u);
  EXPECT_GT(disk.sectorCount, 0u);
  EXPECT_FALSE(disk.isUsb && disk.removableMedia);
  EXPECT_FALSE(disk.diskKey.empty());
  // One of the two names must be there, or the caption would end after the slash.
  EXPECT_FALSE(disk.model.empty() && disk.displayModel.empty());
  // Searching backwards from position 0 makes this a prefix test: the result is 0 when the caption
  // starts with the text and npos otherwise.
  EXPECT_EQ(DiskCaption(disk).rfind("Disk " + std::to_string(disk.diskNumber) + " - ", 0), 0u);
  EXPECT_TRUE(IsSourceCandidate(disk));
  // A listed disk is a possible target exactly when it is not the system disk.
  EXPECT_EQ(IsTargetCandidate(disk), !IsSystemDisk(disk));
#ifdef _WIN32
  (void)index;
  EXPECT_EQ(disk.path, "\\\\.\\PhysicalDrive" + std::to_string(disk.diskNumber));
#else
  // On Linux the number is the position in the list, so numbers run from 0 without gaps.
  EXPECT_EQ(disk.diskNumber, index);
  struct stat st {};
  // A failure here leaves this helper alone; the caller goes on with its next checks.
  ASSERT_EQ(stat(disk.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
#endif
}

TEST(DiskModelLive, EveryListedDiskIsAcceptable) {
  const std::vector<clFunDisk> disks = ListDisks();
  // insert() reports false in its second member for a value already present, which exposes two
  // entries sharing a path or a key.
  std::set<std::string> paths, keys;
  for (size_t i = 0; i < disks.size(); ++i) {
    ExpectAcceptable(disks[i], i);
    EXPECT_TRUE(paths.insert(disks[i].path).second) << disks[i].path;
    EXPECT_TRUE(keys.insert(disks[i].diskKey).second) << disks[i].diskKey;
  }
#ifdef _WIN32
  for (size_t i = 1; i < disks.size(); ++i) EXPECT_LT(disks[i - 1].diskNumber, disks[i].diskNumber);
#endif
}

#ifndef _WIN32

// Returns what the command printed, and an empty string when it could not be started or printed
// nothing. The exit status and error output are dropped, so callers judge by the text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The whole disks beneath the root file system, as util-linux sees them.
std::set<std::string> RootDisksByLsblk() {
  std::set<std::string> disks;
  std::string source = RunCommand("findmnt -nro SOURCE /");
  while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
  // A root that is not on a device node, such as an overlay in a container, yields an empty set;
  // the caller then expects no listed disk to be the system disk.
  if (source.rfind("/dev/", 0) != 0) return disks;
  // The -s option walks from the given device down to what it lies on. For a root on sda2 the
  // lines are "sda2 part" and "sda disk", and sda is kept.
  std::istringstream lines(RunCommand("lsblk -nrso NAME,TYPE " + source));
  std::string name, type;
  while (lines >> name >> type) {
    if (type == "disk" || type == "loop") disks.insert(name);
  }
  return disks;
}

TEST(DiskModelLive, LinuxSizesAndSystemDiskAgreeWithUtilLinux) {
  // Without lsblk the later output would be empty and each comparison would fail misleadingly, so
  // the test stops here.
  ASSERT_NE(RunCommand("lsblk --version").find("lsblk"), std::string::npos) << "util-linux's lsblk is needed";
  const std::vector<clFunDisk> disks = ListDisks();
  const std::set<std::string> rootDisks = RootDisksByLsblk();
  std::set<std::string> listed;
  for (const clFunDisk& disk : disks) {
    SCOPED_TRACE(disk.path);
    // Cuts the five characters of "/dev/", so "/dev/sda" becomes "sda", the form lsblk prints.
    const std::string name = disk.path.substr(5);
    listed.insert(name);
    // -b asks for bytes and -d leaves out partitions, so one line with two numbers comes back.
    std::istringstream facts(RunCommand("lsblk -bdnro SIZE,LOG-SEC " + disk.path));
    uint64_t size = 0;
    uint32_t logicalSector = 0;
    ASSERT_TRUE(facts >> size >> logicalSector);
    EXPECT_EQ(disk.SizeBytes(), size);
    EXPECT_EQ(logicalSector, 512u);
    EXPECT_EQ(IsSystemDisk(disk), rootDisks.count(name) == 1);
  }
  // The system disk is always offered as a source when it has 512-byte
  // sectors and is not a USB stick.
  for (const std::string& name : rootDisks) {
    std::istringstream facts(RunCommand("lsblk -bdnro SIZE,LOG-SEC,RM,TRAN /dev/" + name));
    uint64_t size = 0;
    uint32_t logicalSector = 0;
    int removable = 0;
    std::string transport;
    ASSERT_TRUE(facts >> size >> logicalSector >> removable) << name;
    // The transport column may be blank, so it stands last and its read is not asserted; the
    // string then stays empty and does not count as USB.
    facts >> transport;
    if (size > 0 && logicalSector == 512 && !(transport == "usb" && removable == 1)) {
      EXPECT_EQ(listed.count(name), 1u) << name << " holds / but is not listed";
    }
  }
}

#endif

}  // namespace
}  // namespace d2
