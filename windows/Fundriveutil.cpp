/*
 * Turns the partition table of a source disk into a list of drives and works out how many bytes of
 * each a clone has to copy. clFunDriveList::build makes one clFunDrive per used table entry and
 * then opens them; open picks a handle, makes a new filter tree and classifies the boot sector.
 * The byte counts rest on that classification, on the usage the volume reader reports and on the
 * selection in the filter tree. The reader is made on first demand and gets its data through
 * clFunDrive::read, so it must be renewed whenever the handle changes.
 */
#include "windows/Fundriveutil.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"
#include "windows/Logfileutil.h"
#include "windows/Messageutil.h"

namespace d2 {

clFunDrive::clFunDrive(clCustomDiskObject* sourceDisk, uint64_t offsetBytes, uint64_t lengthBytes)
    : offset(offsetBytes), length(lengthBytes), sourceDisk_(sourceDisk) {
  NewFolderTree();
}

// A mounted volume is listed by the system; anything else (no letter and
// no volume path, or no such system) through the volume readers.
void clFunDrive::NewFolderTree() {
  // The tree goes first because it points at the enumerator, which is destroyed on the next line.
  folderRoot.reset();
  folderEnumerator_.reset();
  const std::u16string accessRoot =
      driveLetter != 0 ? std::u16string(u"\\\\?\\") + char16_t(driveLetter) + u':' : volumePath;
  if (!accessRoot.empty()) folderEnumerator_ = CreateMountedFolderEnumerator();
  // The enumerator gets a function instead of a reader, because volume() may hand out another
  // reader after open or reopenHandle.
  if (!folderEnumerator_)
    folderEnumerator_ = CreateVolumeFolderEnumerator([this] { return volume(); }, accessRoot);
  folderRoot = newDriveRoot(char16_t(driveLetter), volumePath, folderEnumerator_.get());
  if (folderRoot) {
    folderRoot->drive = this;
    folderRoot->sysnative = PlatformSysnativeRule();
    folderRoot->displayText = displayText();
  }
}

namespace {

std::u16string& HiddenCaption() {
  static std::u16string caption = u"Hidden Partition";
  return caption;
}

constexpr size_t kDisplayTextLimit = 100;

}  // namespace

void SetHiddenPartitionCaption(std::u16string caption) { HiddenCaption() = std::move(caption); }
const std::u16string& HiddenPartitionCaption() { return HiddenCaption(); }

std::u16string HiddenPartitionText(const std::u16string& caption, uint64_t bytes) {
  std::u16string text = caption;
  char size[64];
  if (bytes == 0) {
    size[0] = 0;
  } else if (bytes < 1024) {
    std::snprintf(size, sizeof size, " (%llu bytes)", static_cast<unsigned long long>(bytes));
  } else {
    static const char kUnits[] = "KMGT";
    float value = float(bytes) / 1024.0f;
    int unit = 0;
    while (value >= 1024.0f && unit < 3) {
      value /= 1024.0f;
      ++unit;
    }
    std::snprintf(size, sizeof size, " (%.2f%c)", double(value), kUnits[unit]);
  }
  for (const char* c = size; *c != 0; ++c) text.push_back(char16_t(*c));
  if (text.size() > kDisplayTextLimit) text.resize(kDisplayTextLimit);
  return text;
}

std::u16string clFunDrive::displayText() {
  if (driveLetter != 0) {
    std::u16string name = ShellDriveName(char16_t(driveLetter));
    return name.empty() ? rootPath() : name;
  }
  // Without a letter the volume is asked through its own path: the root
  // path "\" would name the current drive's volume instead.
  if (volumeLabel.empty() && !volumePath.empty()) volumeLabel = MountedVolumeLabel(volumePath);
  // A label found here or through the volume path stays in volumeLabel, so later calls return it
  // without asking again.
  if (volumeLabel.empty() && sourceDisk_ != nullptr) {
    std::u16string label;
    if (sourceDisk_->PartitionLabel(offset, &label)) volumeLabel = label.substr(0, kDisplayTextLimit);
  }
  if (!volumeLabel.empty()) return volumeLabel;
  return HiddenPartitionText(HiddenPartitionCaption(), length);
}

uint32_t clFunDrive::SectorSize() const { return sourceDisk_ != nullptr ? sourceDisk_->sectorSize : 512; }

ErrorCode clFunDrive::read(void* buffer, uint64_t offsetInPartition, uint32_t bytes) {
  char text[96];
  if (handle_) {
    const ErrorCode error = handle_->ReadAt(buffer, offsetInPartition, bytes);
    if (error != kOk) {
      std::snprintf(text, sizeof text, "DriveRead fail, Offset=[%llu], Length=[%i]",
                    static_cast<unsigned long long>(offsetInPartition), int(bytes));
      errorCode(text, error);
    }
    return error;
  }
  if (sourceDisk_ == nullptr) return kErrorNoDevice;
  const uint32_t sector = SectorSize();
  // Without a handle the disk is addressed in sectors from its own start: partition offset 1048576
  // plus 4096, at 512 bytes a sector, is LBA 2056. Both divisions drop a remainder, so position
  // and size must be multiples of the sector size.
  const uint64_t lba = (offset + offsetInPartition) / sector;
  const uint32_t count = bytes / sector;
  const ErrorCode error = sourceDisk_->ReadSectors(buffer, lba, count);
  if (error != kOk) {
    std::snprintf(text, sizeof text, "DriveRead fail, LBA=[%llu], Count=[%i]", static_cast<unsigned long long>(lba),
                  int(count));
    errorCode(text, error);
  }
  return error;
}

// Each attempt stores its result in handle_. When none succeeds handle_ stays null, and read goes
// through the source disk.
void clFunDrive::OpenHandle() {
  handle_.reset();
  auto attempt = [this](const std::u16string& path, VolumeOpenKind kind, const std::u16string& shown,
                        const char16_t* what) {
    ErrorCode error = kOk;
    handle_ = OpenVolumeHandle(path, kind, &error);
    std::u16string line = what;
    line += u" [";
    line += shown;
    line += handle_ ? u"] success" : u"] fail";
    if (handle_)
      LogInfo16(line.c_str());
    else
      LogWarning16(line.c_str());
    return handle_ != nullptr;
  };
  if (!snapshotPath.empty() && attempt(snapshotPath, VolumeOpenKind::Path, snapshotPath, u"Open Snapshot")) return;
  if (driveLetter != 0) {
    const std::u16string letter{char16_t(driveLetter), u':'};
    // Windows takes \\.\C: as the volume itself; with a backslash at the end it would mean the
    // root folder.
    if (attempt(u"\\\\.\\" + letter, VolumeOpenKind::Letter, letter, u"Open Drive")) return;
  }
  if (!volumePath.empty()) attempt(volumePath, VolumeOpenKind::Path, volumePath, u"Open Volume");
}

// Clearing volumeTried_ matters as much as dropping the reader: with the flag still set, volume()
// would return null from then on.
void clFunDrive::reopenHandle() {
  OpenHandle();
  volume_.reset();
  volumeTried_ = false;
}

std::u16string clFunDrive::volumeName() const {
  if (driveLetter != 0) return std::u16string{char16_t(driveLetter), u':', u'\\'};
  if (volumePath.empty()) return {};
  return VolumeGuidName(volumePath + u'\\');
}

void clFunDrive::open() {
  OpenHandle();
  NewFolderTree();
  // The next volume() call must judge by the fileSystem and bootProblem found below, so an earlier
  // reader or failed try is forgotten.
  volume_.reset();
  volumeTried_ = false;
  const uint32_t sector = SectorSize();
  std::vector<uint8_t> boot(sector < 512 ? 512 : sector, 0);
  const ErrorCode error = read(boot.data(), 0, sector);
  if (error == kErrorNotReady) {
    fileSystem = FsNone;
    clusterSize = 0;
    bootProblem = BootProblem::None;
    return;
  }
  if (error != kOk) return;
  fileSystem = DetectFileSystem(boot.data(), boot.size());
  // Linux file systems, swap, LVM and LUKS carry no boot signature: they are
  // copied whole like any file system we do not know.
  if (fileSystem == FsNone && !microsoftReserved) fileSystem = FsUnknown;
  // A boot sector that fails its check is not read as a file system: the
  // partition is counted and copied whole.
  bootProblem = CheckBootSector(boot.data(), boot.size(), fileSystem, length);
  clusterSize = BootClusterSize(boot.data(), boot.size(), fileSystem, length);
}

bool clFunDrive::IsFileLevelKind() const {
  return fileSystem == FsFat12 || fileSystem == FsFat16 || fileSystem == FsFat32 || fileSystem == FsNtfs;
}

// The flag is set before the try, so a partition that cannot be opened is tried once and not on
// every call. The reader's callback holds this drive's address, so the drive must not move while
// the reader lives.
clVolumeReader* clFunDrive::volume() {
  if (!volumeTried_) {
    volumeTried_ = true;
    if (IsFileLevelKind() && bootProblem == BootProblem::None)
      volume_ = OpenVolumeReader(
          [this](void* buffer, uint64_t at, uint32_t bytes) { return read(buffer, at, bytes); }, length);
  }
  return volume_.get();
}

bool clFunDrive::freeSpace(uint64_t* totalBytes, uint64_t* freeBytes) {
  clVolumeReader* reader = volume();
  return reader != nullptr && reader->Usage(totalBytes, freeBytes) == kOk;
}

bool clFunDrive::holdsWindowsHive() {
  clVolumeReader* reader = volume();
  if (reader == nullptr) return false;
  DirEntry entry;
  return reader->Stat(u"\\Windows\\System32\\Config\\System", &entry) == kOk && !entry.isFolder;
}

std::u16string clFunDrive::rootPath() const {
  if (driveLetter == 0) return u"\\";
  return std::u16string{char16_t(driveLetter), u':', u'\\'};
}

// Rounds up to whole sectors, so 10000001 bytes at 512 a sector become 10000384. A size that
// reaches the partition's length gives the length, and a smaller one rounded to less than 8 MiB
// gives 8 MiB.
uint64_t clFunDrive::Clamp(uint64_t bytes) const {
  if (bytes >= length) return length;
  const uint64_t sector = SectorSize();
  const uint64_t rounded = (bytes + sector - 1) / sector * sector;
  if (rounded >= length) return length;
  if (rounded < kEightMiB) return kEightMiB;
  return rounded;
}

// With 100 GB total, 40 GB free and 10 GB excluded, 50 GB remain; a partition 3 GB longer than its
// file system adds those 3, giving 53. In include mode the selected bytes are returned alone,
// without the gap or the pagefile step. When *ok is false the returned 0 is no measurement.
uint64_t clFunDrive::UsedBytes(bool subtractPagefile, bool* ok) {
  uint64_t total = 0, free = 0;
  if (!freeSpace(&total, &free)) {
    *ok = false;
    return 0;
  }
  *ok = true;
  if (folderRoot && folderRoot->includeMode) return folderRoot->includedBytes;
  uint64_t used = total - (free <= total ? free : total);
  uint64_t minus = folderRoot ? folderRoot->excludedBytes : 0;
  if (subtractPagefile) {
    DirEntry pagefile;
    if (volume()->Stat(u"\\PAGEFILE.SYS", &pagefile) == kOk && !pagefile.isFolder) minus += pagefile.size;
  }
  // The values are unsigned, so subtracting more than is used would wrap to a huge size.
  used = used > minus ? used - minus : 0;
  const uint64_t fsGap = length > total ? length - total : 0;
  return used + fsGap;
}

// The d2:: prefix is needed: the bare name would find this member, which takes no argument.
bool clFunDrive::isWholeDriveExcluded() const { return !folderRoot || d2::isWholeDriveExcluded(*folderRoot); }

PathList clFunDrive::exclusionList() const { return folderRoot ? d2::exclusionList(*folderRoot) : PathList(); }

// The pagefile is left out and no margin is added. A size the disk object records for the
// partition is returned as it is, without Clamp.
uint64_t clFunDrive::estimatedUsedBytes() {
  if (isWholeDriveExcluded()) return 0;
  if (!fileLevelAllowed) return length;
  if (fileSystem == FsNone) return 0;
  if (!IsFileLevelKind() || bootProblem != BootProblem::None) return length;
  uint64_t recorded = 0;
  if (sourceDisk_ != nullptr && sourceDisk_->PartitionDataSize(offset, &recorded)) return recorded;
  bool ok = false;
  const uint64_t used = UsedBytes(true, &ok);
  if (!ok) return length;
  return used == 0 ? 0 : Clamp(used);
}

// Keeps the pagefile and adds 5% of the partition's length: 50 GB used on 200 GB gives 60 GB,
// while 97 GB on 100 GB comes to 102 and is cut to 100.
uint64_t clFunDrive::copyBytes() {
  if (isWholeDriveExcluded()) return 0;
  if (!fileLevelAllowed) return length;
  if (fileSystem == FsNone) return kEightMiB;
  if (!IsFileLevelKind() || bootProblem != BootProblem::None) return length;
  uint64_t minimum = 0;
  if (sourceDisk_ != nullptr && sourceDisk_->PartitionMinSize(offset, &minimum)) return minimum;
  bool ok = false;
  const uint64_t used = UsedBytes(false, &ok);
  if (!ok) return length;
  // Tested before the margin is added, or an empty selection would still claim 5% of the
  // partition.
  if (used == 0) return 0;
  return Clamp(uint64_t(double(used) + double(length) * 0.05));
}

namespace {

// E3C9E316-0B5C-4DB8-817D-F92DF00215AE as it is stored.
constexpr uint8_t kMicrosoftReservedType[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// The GPT entry's name is "EFI system partition", exactly.
bool IsEfiName(const uint8_t* entry) {
  static const char kName[] = "EFI system partition";
  // The name field holds 36 UTF-16 units from byte 56. Units after the first null are not looked
  // at, while a longer name such as "EFI system partition 2" already differs at index 20.
  for (size_t i = 0; i < 36; ++i) {
    const char16_t c = char16_t(GetLe16(entry + 56 + 2 * i));
    const char16_t want = i < sizeof kName - 1 ? char16_t(kName[i]) : 0;
    if (c != want) return false;
    if (c == 0) return true;
  }
  return true;
}

}  // namespace

// False means that a drive could not be allocated; those made before it stay in the list unopened.
// No disk, or a GPT table too short to use, gives an empty list and true.
bool clFunDriveList::build(clCustomDiskObject* disk) {
  drives_.clear();
  if (disk == nullptr) return true;
  const LayoutRecord& layout = disk->layout;
  const uint64_t sector = disk->sectorSize;
  auto add = [&](uint64_t start, uint64_t count) -> clFunDrive* {
    auto* drive = new (std::nothrow) clFunDrive(disk, start * sector, count * sector);
    if (drive != nullptr) drives_.emplace_back(drive);
    return drive;
  };
  if (layout.style == PartitionStyle::Gpt) {
    if (layout.table.size() < 1024) return true;
    const uint8_t* header = layout.table.data();
    const uint32_t count = GetLe32(header + 80);
    const uint32_t stride = GetLe32(header + 84);
    if (stride < 128) return true;
    for (uint64_t i = 0; i < count; ++i) {
      // Entries start at byte 1024 of the stored table. i is 64 bits wide, so its product with the
      // 32-bit stride cannot wrap before the bounds check, which ends the loop when the header's
      // count exceeds the table.
      const uint64_t at = 1024 + i * stride;
      if (!InBounds(layout.table.size(), at, 128)) break;
      const uint8_t* entry = layout.table.data() + at;
      const uint64_t first = GetLe64(entry + 32), last = GetLe64(entry + 40);
      if (first == 0 || last < first) continue;
      // The last sector is inclusive: 2048 to 4095 is 2048 sectors.
      clFunDrive* drive = add(first, last - first + 1);
      if (drive == nullptr) return false;
      // Attribute bit 0 marks a partition the platform requires. Such a partition and the EFI one
      // are counted at full length unless excluded.
      drive->fileLevelAllowed = (GetLe64(entry + 48) & 1) == 0 && !IsEfiName(entry);
      drive->microsoftReserved = std::memcmp(entry, kMicrosoftReservedType, 16) == 0;
      std::memcpy(drive->partitionType, entry, 16);
    }
  } else {
    const uint32_t entries = std::min<uint32_t>(layout.entryCount, uint32_t(layout.table.size() / 16));
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* entry = layout.table.data() + 16 * i;
      const uint32_t start = GetLe32(entry + 8), count = GetLe32(entry + 12);
      // Types 5 and 15 are extended partitions, containers whose sectors belong to the logical
      // partitions inside.
      if (count == 0 || entry[4] == 5 || entry[4] == 15) continue;
      clFunDrive* drive = add(start, count);
      if (drive == nullptr) return false;
      drive->partitionType[0] = entry[4];
    }
  }
  for (auto& drive : drives_) drive->open();
  return true;
}

// Unlike build, this leaves the drive unopened. Its filter tree was made without a letter or
// volume path, so open must run after those are set.
clFunDrive* clFunDriveList::add(clCustomDiskObject* sourceDisk, uint64_t offset, uint64_t length) {
  auto* drive = new (std::nothrow) clFunDrive(sourceDisk, offset, length);
  if (drive != nullptr) drives_.emplace_back(drive);
  return drive;
}

clFunDrive* clFunDriveList::findByOffset(uint64_t offset) const {
  for (const auto& drive : drives_)
    if (drive->offset == offset) return drive.get();
  return nullptr;
}

clFunDrive* clFunDriveList::findByLetter(char letter) const {
  // Without this test 0 would match the first drive that has no letter.
  if (letter == 0) return nullptr;
  for (const auto& drive : drives_)
    if (UpperCase8(drive->driveLetter) == UpperCase8(letter)) return drive.get();
  return nullptr;
}

bool clFunDriveList::containsWindows() {
  for (const auto& drive : drives_)
    if (drive->holdsWindowsHive()) return true;
  return false;
}

void clFunDriveList::refreshSelections() {
  for (const auto& drive : drives_)
    if (drive->folderRoot) d2::refreshSelections(*drive->folderRoot);
}

uint64_t clFunDriveList::totalCopyBytes() {
  uint64_t sum = 0;
  for (const auto& drive : drives_) sum += drive->copyBytes();
  return sum != 0 ? sum + kEightMiB : 0;
}

clFunDriveList& SourceDrives() {
  static clFunDriveList list;
  return list;
}

}  // namespace d2
