#include "cli/Sourceutil.h"

#include "cli/Clishared.h"
#include "devices/Systemfun.h"
#include "engine/Clonejobutil.h"
#include "engine/Rawdiskutil.h"
#include "text/Utf8util.h"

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
  const d2::ErrorCode e = d2::CloneGroup().SelectSource(path);
  if (e != d2::kOk) {
    std::string why = d2::Utf16ToUtf8(d2::SystemErrorText(e));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    Complain("cannot read source " + path + (why.empty() ? "" : ": " + why));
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
