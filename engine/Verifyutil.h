// Proof of a clone: the target read back from its own sectors through the
// volume readers and compared with the source, file by file for FAT and
// NTFS volumes and byte by byte for partitions copied whole. Nothing the
// clone run recorded is consulted: both disks are read anew.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace d2 {

class clCustomDiskObject;
class clFunDriveList;

struct VerifyTotals {
  uint64_t files = 0;       // files whose content was compared
  uint64_t bytes = 0;       // bytes compared (file content and whole partitions)
  uint32_t partitions = 0;  // source partitions checked
  uint64_t mismatches = 0;
  uint64_t bootFiles = 0;   // boot files the clone rewrites: checked present only
};

// One line per mismatch, "partition N: PATH: what" or "partition table: what".
using VerifyReport = std::function<void(const std::string& line)>;

// Compares `target` (a clone of `source` with the exclusions of
// `sourceDrives`' filter trees and the default exclusions) with `source`.
// Partitions map by their order in the tables, the wholly excluded ones of
// the source left out. The files the clone rewrites on purpose (boot
// configuration stores, the SYSTEM hive, ReAgent.xml) are checked for
// presence, size aside, but not for content.
VerifyTotals VerifyClone(clCustomDiskObject& source, clFunDriveList& sourceDrives, clCustomDiskObject& target,
                         clFunDriveList& targetDrives, const VerifyReport& report);

}  // namespace d2
