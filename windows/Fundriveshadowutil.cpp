/*
 * Turns device arrivals and removals into a list of usable disks and keeps the drives of one
 * chosen source in step with the mounted volumes. DispatchDeviceChanges polls the registry,
 * HandleDevice sorts each device by stage and kind, and BuildFunDisk decides whether a disk gets
 * listed. Letter and volume changes touch only the drive list given to SetSource, so that call has
 * to come before BuildDrives. The system disk number should be recorded before the first poll,
 * because it is passed into the acceptance test of each arriving disk. Opening a listed disk and
 * moving a drive on or off its shadow copy are separate steps that callers request.
 */
#include "windows/Fundriveshadowutil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "devices/Systemfun.h"
#include "engine/Rawdiskutil.h"
#include "windows/Logfileutil.h"
#include "windows/Serviceclientshadowcopyutil.h"

namespace d2 {

namespace {

// tolower is undefined for negative values other than EOF, so a char above 127 has to go through
// unsigned char first.
char Lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // The bound adds to the position instead of subtracting the sizes, because text.size() -
  // part.size() would wrap to a huge value when text is the shorter one.
  for (size_t at = 0; at + part.size() <= text.size(); ++at)
    if (StartsWithNoCase(text.substr(at), part)) return true;
  return false;
}

std::string TrimEnd(std::string text, bool tabsToo) {
  while (!text.empty() && (text.back() == ' ' || (tabsToo && text.back() == '\t'))) text.pop_back();
  return text;
}

// Drive letters as the device layer hands them out; anything else is junk.
bool IsLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace

bool ModelOnSsdList(std::string_view model) {
  // These count only at the start of the model name, while the parts below may stand anywhere in
  // it.
  for (std::string_view prefix : {"OCZ", "SPCC", "PATRIOT", "PHOTOFAST", "STT_FTM", "Super Talent"})
    if (StartsWithNoCase(model, prefix)) return true;
  for (std::string_view part : {"Solid", "SSD", "SiliconHardDisk"})
    if (ContainsNoCase(model, part)) return true;
  return false;
}

bool IdentifySaysSsd(const IdentifyBlock& id) {
  // The rotation rate is consulted only from major version 8 on; an older drive can qualify by its
  // model name alone.
  if (IdentifyMajorVersion(id) >= 8 && IdentifyRotationRate(id) == 1) return true;
  return ModelOnSsdList(IdentifyModel(id));
}

bool DiskIsSsd(uint32_t busType, clAta* ata, clNvme* nvme) {
  // SD cards and NVMe drives hold nothing but flash.
  if (busType == kBusSd || busType == kBusNvme) return true;
  if (ata != nullptr) {
    // Once an ATA interface exists it alone decides: without IDENTIFY data the answer is false,
    // and nvme is not looked at.
    const IdentifyBlock* id = IdentifyData(*ata);
    return id != nullptr && IdentifySaysSsd(*id);
  }
  // Reached for other bus types without ATA, such as a USB disk that answered the NVMe probe.
  return nvme != nullptr;
}

std::string DiskModelName(clAta* ata, clNvme* nvme, const std::string& vendor, const std::string& product,
                          const std::string& usbProduct) {
  std::string model;
  if (ata != nullptr && AtaModelName(*ata, model)) {
    // A name made only of blanks becomes empty here and falls through to the next source instead
    // of being shown as a blank model.
    model = TrimEnd(model, true);
    if (!model.empty()) return model;
  }
  if (nvme != nullptr) {
    // Room for the 40 characters of an NVMe model number and a terminator; name[40] is set again
    // after the call so the string ends there whatever was written.
    char name[41] = {};
    if (NvmeModelName(*nvme, name)) {
      name[40] = 0;
      model = TrimEnd(name, false);
      if (!model.empty()) return model;
    }
  }
  if (!vendor.empty() && !product.empty()) {
    model = vendor;
    model += ' ';
    model += product;
    return model;
  }
  if (!vendor.empty()) return vendor;
  if (!product.empty()) return product;
  return usbProduct;
}

// The checks run from cheap to costly: number, size, key and AcceptDisk come first, so a disk that
// will not be listed is never opened for probing. Each refusal returns null.
std::unique_ptr<clFunDisk> BuildFunDisk(clDisk& device, clDiskModelHost& host, int32_t systemDiskNumber) {
  if (!device.HasMedia()) return nullptr;
  const uint64_t length = device.DiskLength();
  if (length == 0) return nullptr;
  const int32_t number = device.DeviceNumber();
  // Disk numbers are kept in 8 bits; a larger one would name another disk.
  if (number < 0 || number > 255) return nullptr;
  const uint32_t sectorSize = device.SectorSize();
  if (sectorSize == 0) return nullptr;

  auto disk = std::unique_ptr<clFunDisk>(new (std::nothrow) clFunDisk);
  if (!disk) return nullptr;
  disk->device = &device;
  disk->diskNumber = uint8_t(number);
  disk->sectorSize = sectorSize;
  // Whole sectors only: 1,049,000 bytes at 512 per sector give 2048, and the last 424 bytes are
  // not counted. OpenFunDisk later compares against this count.
  disk->sectorCount = length / sectorSize;
  disk->diskKey = host.DriverKey(device);
  // A disk without a key could not be found again as the remembered source, and ByKey never
  // matches an empty key.
  if (disk->diskKey.empty()) return nullptr;
  const uint32_t busType = device.BusType();
  disk->isUsb = busType == kBusUsb;
  // A disk on another bus is recorded as not removable even if the device reports that it is.
  disk->removableMedia = disk->isUsb && device.IsRemovable();

  DiskFacts facts;
  facts.busType = busType;
  facts.removableMedia = disk->removableMedia;
  facts.sectorSize = sectorSize;
  facts.sizeBytes = disk->SizeBytes();
  facts.isSystemDisk = number == systemDiskNumber;
  if (!AcceptDisk(facts)) return nullptr;

  std::unique_ptr<clAta> ata = host.OpenAta(device);
  // NVMe is tried only when no ATA interface opened, so at most one of the two is ever open.
  std::unique_ptr<clNvme> nvme = ata ? nullptr : host.OpenNvme(device);
  disk->isSsd = DiskIsSsd(busType, ata.get(), nvme.get());
  std::string vendor, product, usbProduct;
  host.DescriptorNames(device, vendor, product);
  if (disk->isUsb) usbProduct = host.UsbProduct(device);
  disk->model = DiskModelName(ata.get(), nvme.get(), TrimEnd(vendor, false), TrimEnd(product, false), usbProduct);
  if (ata) ata->Close();
  if (nvme) nvme->Close();

  disk->path = "\\\\.\\PhysicalDrive" + std::to_string(number);
  disk->displayModel = disk->model;
  device.FriendlyName();  // cached now for the disk selector
  return disk;
}

clFunDisk& clFunDiskList::Add(std::unique_ptr<clFunDisk> disk) {
  // The vector holds pointers, so the returned reference stays valid when later additions make it
  // grow; it ends when the disk is taken or the list cleared.
  disks_.push_back(std::move(disk));
  return *disks_.back();
}

std::unique_ptr<clFunDisk> clFunDiskList::Take(const clDisk* device) {
  for (auto it = disks_.begin(); it != disks_.end(); ++it) {
    if ((*it)->device != device) continue;
    // Ownership moves out before the erase, which then removes only an empty slot. The caller
    // decides how long the disk lives on.
    std::unique_ptr<clFunDisk> disk = std::move(*it);
    disks_.erase(it);
    return disk;
  }
  return nullptr;
}

clFunDisk* clFunDiskList::Lowest() const {
  clFunDisk* best = nullptr;
  for (const auto& disk : disks_)
    if (best == nullptr || disk->diskNumber < best->diskNumber) best = disk.get();
  return best;
}

// The smallest number strictly above the given one, whatever the arrival order. With disks 5, 0
// and 2 listed, Next(0) is 2, Next(2) is 5 and Next(5) is null, so Lowest followed by Next walks
// them in number order.
clFunDisk* clFunDiskList::Next(uint32_t number) const {
  clFunDisk* best = nullptr;
  for (const auto& disk : disks_)
    if (disk->diskNumber > number && (best == nullptr || disk->diskNumber < best->diskNumber)) best = disk.get();
  return best;
}

clFunDisk* clFunDiskList::ByNumber(uint32_t number) const {
  for (const auto& disk : disks_)
    if (disk->diskNumber == number) return disk.get();
  return nullptr;
}

clFunDisk* clFunDiskList::ByDevice(const clDisk* device) const {
  for (const auto& disk : disks_)
    if (disk->device == device) return disk.get();
  return nullptr;
}

clFunDisk* clFunDiskList::ByKey(std::string_view key) const {
  if (key.empty()) return nullptr;
  for (const auto& disk : disks_)
    if (disk->diskKey == key) return disk.get();
  return nullptr;
}

clFunDisk* FindRemembered(const clFunDiskList& disks, const std::string& key) {
  return key.empty() ? nullptr : disks.ByKey(key);
}

namespace {
// Null in either pointer means the real snapshot service function is used; the choice is made anew
// at each request.
SnapshotCreateRequest g_createSnapshot = nullptr;
SnapshotDeleteRequest g_deleteSnapshot = nullptr;

std::u16string CodeText(ErrorCode code) {
  const std::string digits = std::to_string(code);
  // Digits and a minus sign are plain ASCII, so widening them char by char gives correct UTF-16.
  return std::u16string(digits.begin(), digits.end());
}
}  // namespace

void SetSnapshotRequests(SnapshotCreateRequest create, SnapshotDeleteRequest remove) {
  g_createSnapshot = create;
  g_deleteSnapshot = remove;
}

void CreateDriveSnapshot(clFunDrive& drive) {
  const std::u16string volume = drive.volumeName();
  if (volume.empty()) return;
  std::u16string device;
  const ErrorCode code = (g_createSnapshot ? g_createSnapshot : createSnapshot)(volume, device);
  std::u16string line = u"Create Snapshot[";
  line += volume;
  // Success without a device path is useless to the drive, so it counts as a failure and is logged
  // as kErrorBadPipe, since code itself would read as kOk.
  if (code != kOk || device.empty()) {
    line += u"] failed, error=[";
    line += CodeText(code != kOk ? code : kErrorBadPipe);
    line += u"]";
    LogWarning16(line.c_str());
    return;
  }
  line += u"]=[";
  line += device;
  line += u"]";
  LogInfo16(line.c_str());
  // The path is set before the handle is reopened, so the reopening already sees the snapshot.
  drive.snapshotPath = device;
  drive.reopenHandle();
}

void DeleteDriveSnapshot(clFunDrive& drive) {
  if (drive.snapshotPath.empty()) return;
  const ErrorCode code = (g_deleteSnapshot ? g_deleteSnapshot : deleteSnapshot)(drive.snapshotPath);
  std::u16string line = u"Delete Snapshot[";
  line += drive.snapshotPath;
  if (code != kOk) {
    line += u"] failed, error=[";
    line += CodeText(code);
    line += u"]";
    LogWarning16(line.c_str());
    return;
  }
  line += u"] success";
  LogInfo16(line.c_str());
  // Cleared only after a successful delete. After a failure the path stays, so a later call can
  // try the same snapshot again.
  drive.snapshotPath.clear();
  drive.reopenHandle();
}

clCustomDiskObject* OpenFunDisk(const clFunDisk& disk, bool asTarget, ErrorCode* error) {
  ErrorCode code = kOk;
  // Held in a unique_ptr so that the refusal below destroys the opened object; only release at the
  // end passes ownership to the caller.
  std::unique_ptr<clCustomDiskObject> object(asTarget ? OpenTargetDisk(disk.path, &code)
                                                      : OpenSourceDisk(disk.path, &code));
  if (!object) {
    // A failed open that left the code at kOk still has to look like an error, so kErrorNoDevice
    // stands in.
    if (error != nullptr) *error = code != kOk ? code : kErrorNoDevice;
    return nullptr;
  }
  if (object->sectorSize != disk.sectorSize || object->totalSectors != disk.sectorCount) {
    if (error != nullptr) *error = kErrorMediaChanged;
    return nullptr;
  }
  if (error != nullptr) *error = kOk;
  return object.release();
}

void LinkVolumes(clFunDriveList& drives, uint32_t diskNumber, const std::vector<VolumePlace>& volumes) {
  for (const auto& drive : drives.drives()) {
    drive->diskNumber = int32_t(diskNumber);
    auto same = [&](const VolumePlace& v) {
      return v.extent.diskNumber == diskNumber && v.extent.startingOffset == drive->offset &&
             v.extent.length == drive->length;
    };
    // Letter and path are filled separately, so they may come from two entries for the same
    // extent. Only empty fields are filled: the first match wins, and values already present stay.
    for (const VolumePlace& v : volumes) {
      if (same(v) && IsLetter(v.letter) && drive->driveLetter == 0) drive->driveLetter = v.letter;
      if (same(v) && !v.volumePath.empty() && drive->volumePath.empty()) drive->volumePath = v.volumePath;
    }
  }
}

void clDiskModel::DispatchDeviceChanges() {
  registry_.PollDevices([this](clDevice& device) { HandleDevice(device); });
}

void clDiskModel::HandleDevice(clDevice& device) {
  // Both are copied first because the device may be destroyed by RemoveDevice below, while kind is
  // still needed after that.
  const uint16_t stage = device.Stage();
  const uint16_t kind = device.Kind();
  if (stage == kStageArrived) {
    if (kind == kDevicePhysicalDisk) DiskArrived(static_cast<clDisk&>(device));
    if (kind == kDeviceDriveLetter) LetterArrived(static_cast<clDrive&>(device).Letter());
    if (kind == kDeviceVolume) VolumesChanged();
  }
  if (stage == kStageArrived || stage == kStageChanged) {
    // Marks the news as taken, so the same arrival is not processed again when the device is next
    // handed over.
    device.SetStage(kStageHandled);
    if (stage == kStageChanged && observer_ != nullptr) observer_->MediaChanged();
    return;
  }
  if (stage != kStageRemoved) return;
  if (kind == kDevicePhysicalDisk) DiskRemoved(static_cast<clDisk&>(device));
  if (kind == kDeviceDriveLetter) LetterRemoved(static_cast<clDrive&>(device).Letter());
  // The removal handlers above read the disk pointer and the letter from the device, so they must
  // run before this call.
  clDeviceList::RemoveDevice(&device);
  // A volume device gone changes which drives have a volume path; asked
  // after it left so the answer no longer holds it.
  if (kind == kDeviceVolume) VolumesChanged();
}

void clDiskModel::DiskArrived(clDisk& device) {
  // A device already listed is not built twice, which would give it two entries.
  if (disks_.ByDevice(&device) != nullptr) return;
  std::unique_ptr<clFunDisk> built = BuildFunDisk(device, host_, systemDiskNumber_);
  if (!built) return;
  // Two devices claiming one disk number: the first one listed keeps it.
  if (disks_.ByNumber(built->diskNumber) != nullptr) return;
  clFunDisk& disk = disks_.Add(std::move(built));
  if (observer_ != nullptr) observer_->DiskArrived(disk);
}

void clDiskModel::DiskRemoved(clDisk& device) {
  // The disk leaves the list first but lives until this method returns, so the observer can still
  // read it while the list no longer shows it. A device that was never listed ends here without
  // notice.
  std::unique_ptr<clFunDisk> disk = disks_.Take(&device);
  if (!disk) return;
  // The source is dropped before the observer hears of the removal, so later letter and volume
  // changes no longer reach its drives.
  if (sourceDevice_ == &device) SetSource(nullptr, nullptr, nullptr);
  if (observer_ != nullptr) observer_->DiskRemoved(*disk);
}

uint32_t clDiskModel::Letters(const clFunDisk& disk) {
  return disk.device != nullptr ? host_.LettersOf(*disk.device) : 0;
}

clFunDisk* clDiskModel::DefaultSource(const std::string& rememberedKey) const {
  if (clFunDisk* remembered = FindRemembered(disks_, rememberedKey)) return remembered;
  // The sign is tested before the cast, since -1 would turn into a huge unsigned number.
  return systemDiskNumber_ >= 0 ? disks_.ByNumber(uint32_t(systemDiskNumber_)) : nullptr;
}

// The four fields change together, and without a disk the other arguments are ignored. The model
// does not own these pointers, so the caller must keep them valid until it sets another source.
void clDiskModel::SetSource(clFunDisk* disk, clCustomDiskObject* diskObject, clFunDriveList* drives) {
  sourceDevice_ = disk != nullptr ? disk->device : nullptr;
  sourceNumber_ = disk != nullptr ? disk->diskNumber : 0;
  sourceObject_ = disk != nullptr ? diskObject : nullptr;
  sourceDrives_ = disk != nullptr ? drives : nullptr;
}

bool clDiskModel::BuildDrives() {
  // Having no source is not a failure: there is nothing to build.
  if (sourceDrives_ == nullptr) return true;
  if (!sourceDrives_->build(sourceObject_)) return false;
  // Linking must come before the loop below, which reopens just those drives that received a
  // letter or a volume path.
  LinkVolumes(*sourceDrives_, sourceNumber_, host_.Volumes());
  // Built drives read through the disk; a linked one reads its volume.
  for (const auto& drive : sourceDrives_->drives())
    if (drive->driveLetter != 0 || !drive->volumePath.empty()) drive->open();
  return true;
}

// Disk number, offset and length must all match. A volume at the same offset but of another length
// does not count, and the result is then empty.
std::u16string clDiskModel::VolumePathOf(const clFunDrive& drive, const std::vector<VolumePlace>& volumes) const {
  for (const VolumePlace& v : volumes)
    if (v.extent.diskNumber == sourceNumber_ && v.extent.startingOffset == drive.offset &&
        v.extent.length == drive.length && !v.volumePath.empty())
      return v.volumePath;
  return {};
}

void clDiskModel::LetterArrived(char letter) {
  if (sourceDrives_ == nullptr || !IsLetter(letter) || sourceDrives_->findByLetter(letter) != nullptr) return;
  const std::vector<VolumePlace> volumes = host_.Volumes();
  // Points into volumes, which must therefore outlive it. The loop does not stop at a match, so
  // the last entry with this letter is used.
  const VolumePlace* place = nullptr;
  for (const VolumePlace& v : volumes)
    if (v.letter == letter) place = &v;
  if (place == nullptr || place->extent.diskNumber != sourceNumber_ || place->extent.length == 0) return;
  clFunDrive* drive = sourceDrives_->findByOffset(place->extent.startingOffset);
  if (drive == nullptr) {
    // The volume starts where no known drive does, for example on a partition made after the list
    // was built, so a drive is added for its extent.
    drive = sourceDrives_->add(sourceObject_, place->extent.startingOffset, place->extent.length);
    if (drive == nullptr) return;
    drive->diskNumber = int32_t(sourceNumber_);
  }
  if (drive->driveLetter == letter) return;
  drive->driveLetter = letter;
  drive->volumePath = VolumePathOf(*drive, volumes);
  // Opened only after letter and path are both set, and reported to the observer last, so it sees
  // the finished state.
  drive->open();
  if (observer_ != nullptr) observer_->DriveChanged(*drive);
}

void clDiskModel::LetterRemoved(char letter) {
  if (sourceDrives_ == nullptr || !IsLetter(letter)) return;
  clFunDrive* drive = sourceDrives_->findByLetter(letter);
  if (drive == nullptr) return;
  drive->driveLetter = 0;
  // Losing the letter need not mean losing the volume: the path is looked up again, and the drive
  // is reopened with whatever is left.
  drive->volumePath = VolumePathOf(*drive, host_.Volumes());
  drive->open();
  if (observer_ != nullptr) observer_->DriveChanged(*drive);
}

void clDiskModel::VolumesChanged() {
  if (sourceDrives_ == nullptr) return;
  const std::vector<VolumePlace> volumes = host_.Volumes();
  for (const auto& drive : sourceDrives_->drives()) {
    std::u16string path = VolumePathOf(*drive, volumes);
    // Drives whose path is the same are skipped, so one volume event does not reopen and report
    // every drive of the source.
    if (path == drive->volumePath) continue;
    drive->volumePath = std::move(path);
    drive->open();
    if (observer_ != nullptr) observer_->DriveChanged(*drive);
  }
}

}  // namespace d2
