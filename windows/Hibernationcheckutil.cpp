/*
 * Looks on each NTFS source drive for a stored Windows session and the dirty mark, and can leave
 * the hibernation file out of the clone. InspectSleepStates reads through the drive's volume
 * reader, so the drives must have been opened. ExcludeHiberfile changes the same filter tree that
 * HiberfileLeftOut consults, so a later inspection reflects it.
 */
#include "windows/Hibernationcheckutil.h"

#include <cstdint>

#include "filesystems/Hiberfileutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "windows/Exclusionlistutil.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Foldertreeutil.h"
#include "windows/Fundriveutil.h"

namespace d2 {

namespace {

constexpr char16_t kHiberfileName[] = u"hiberfil.sys";

std::u16string HiberfileFilterPath(const clFunDrive& drive) { return drive.rootPath() + kHiberfileName; }

bool DefaultsLeaveOut(const clFunDrive& drive) {
  std::u16string parent = drive.rootPath();
  // The default rules take the folder without its backslash: "C:\" becomes "C:", and "\" becomes
  // empty.
  if (!parent.empty() && parent.back() == u'\\') parent.pop_back();
  return isDefaultExcluded(parent, kHiberfileName, 0);
}

bool HiberfileLeftOut(const clFunDrive& drive) {
  if (drive.isWholeDriveExcluded() || DefaultsLeaveOut(drive)) return true;
  return IsExcludedPath(drive.exclusionList(), HiberfileFilterPath(drive));
}

}  // namespace

std::vector<DriveSleepState> InspectSleepStates(const clFunDriveList& drives) {
  std::vector<DriveSleepState> states;
  size_t number = 0;
  for (const auto& drive : drives.drives()) {
    // Counted before the skips, so the number stays the drive's position in the list.
    ++number;
    if (drive->fileSystem != FsNtfs || !drive->snapshotPath.empty()) continue;
    clVolumeReader* volume = drive->volume();
    if (volume == nullptr) continue;
    DriveSleepState state;
    state.number = number;
    state.drive = drive.get();
    uint8_t header[kHiberHeaderBytes];
    uint32_t got = 0;
    // kErrorNoDevice is taken as a missing file and leaves hiberfileError at kOk; other failures
    // are kept there.
    const ErrorCode read = volume->ReadFileStart(kHiberfilePath, header, sizeof header, &got);
    if (read == kOk) {
      state.hibernated = ClassifyHiberHeader(header, got) == HiberHeader::Session;
      state.signature = HiberSignature(header, got);
    } else if (read != kErrorNoDevice) {
      state.hiberfileError = read;
    }
    state.hiberfileLeftOut = HiberfileLeftOut(*drive);
    uint16_t flags = 0;
    state.flagsError = volume->VolumeFlags(&flags);
    state.dirty = state.flagsError == kOk && (flags & kNtfsVolumeDirty) != 0;
    states.push_back(std::move(state));
  }
  return states;
}

ErrorCode ExcludeHiberfile(clFunDrive& drive) {
  if (!drive.folderRoot) return kErrorNotEnoughMemory;
  // Checked first so that no tree item is made when the file is already left out.
  if (HiberfileLeftOut(drive)) return kOk;
  FolderItem* item = findOrCreate(*drive.folderRoot, HiberfileFilterPath(drive));
  if (item == nullptr) return kErrorNoDevice;
  return setState(*item, SelectionState::Excluded);
}

}  // namespace d2
