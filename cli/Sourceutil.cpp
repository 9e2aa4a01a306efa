/*
 * Selects the source disk of a command and checks that it can be worked with before its partitions
 * are used. The path is queried for its sector size, opened through the clone group, joined with
 * its volumes, and each partition is then held against the disk's size. The outcome stays in the
 * shared CloneGroup and SourceDrives, which later steps such as the sleep check and verify read.
 */
#include "cli/Sourceutil.h"

#include "cli/Clishared.h"
#include "devices/Systemfun.h"
#include "engine/Clonejobutil.h"
#include "engine/Rawdiskutil.h"
#include "text/Utf8util.h"
#include "windows/Fundriveutil.h"

namespace d2cli {

int SelectSourceForCli(const std::string& path) {
  d2::RawDiskInfo info;
  const d2::ErrorCode query = d2::QueryRawDisk(path, &info);
  if (query != d2::kOk) {
    Complain("cannot read source " + path + ": " + d2::Utf16ToUtf8(d2::SystemErrorText(query)));
    return kExitRefused;
  }
  if (info.logicalSectorSize != 512) {
    Complain("source " + path + " has " + std::to_string(info.logicalSectorSize) +
             "-byte sectors; only disks with 512-byte logical sectors are supported");
    return kExitRefused;
  }
  // Sets up how disks are opened, so it has to come before SelectSource.
  UseDiskModel();
  d2::ErrorCode e = d2::CloneGroup().SelectSource(path);
  // Needs the source disk that SelectSource has just put into the clone group.
  if (e == d2::kOk) e = AttachSourceVolumes(path);
  if (e != d2::kOk) {
    std::string why = d2::Utf16ToUtf8(d2::SystemErrorText(e));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    Complain("cannot read source " + path + (why.empty() ? "" : ": " + why));
    return kExitRefused;
  }
  // A table entry reaching past the disk's end describes sectors nobody
  // can read: say which and by how much rather than "too big to clone".
  const uint64_t diskBytes = d2::CloneGroup().SourceDisk()->totalSectors * 512;
  int number = 0;
  for (const auto& drive : d2::SourceDrives().drives()) {
    ++number;
    // Testing the offset first keeps the subtraction from going below zero, and subtracting avoids
    // a sum of offset and length that could wrap.
    if (drive->offset <= diskBytes && drive->length <= diskBytes - drive->offset) continue;
    // On a disk of 1000 sectors, a partition at 900 with 200 sectors gives 900 + 200 - 1000 = 100
    // sectors past the end.
    const uint64_t past = drive->offset / 512 + drive->length / 512 - diskBytes / 512;
    Complain("source " + path + ": partition " + std::to_string(number) + " (start sector " +
             std::to_string(drive->offset / 512) + ", " + std::to_string(drive->length / 512) + " sectors) runs " +
             std::to_string(past) + " sectors past the end of the disk (" + std::to_string(diskBytes / 512) +
             " sectors)");
    return kExitRefused;
  }
  return 0;
}

const char* FsKindName(d2::FsKind kind) {
  switch (kind) {
    case d2::FsNone: return "none";
    case d2::FsFat12: return "FAT12";
    case d2::FsFat16: return "FAT16";
    case d2::FsNtfs: return "NTFS";
    case d2::FsFat32: return "FAT32";
    case d2::FsExFat: return "exFAT";
    default: return "unknown";
  }
}

}  // namespace d2cli
