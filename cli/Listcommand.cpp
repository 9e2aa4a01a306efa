// duplikator2-cli list: the disks the program would offer.
#include <cstdio>

#include "cli/Clishared.h"
#include "windows/Diskmodelutil.h"

namespace d2cli {

int CommandList(const Options& options) {
  if (!options.positional.empty()) {
    Complain("list takes no arguments");
    return kExitUsage;
  }
  const std::vector<d2::clFunDisk> disks = d2::ListDisks();
  // Finding no disks is an answer and not a failure: the status is still kExitCompleted.
  if (disks.empty()) std::printf("No disks found.\n");
  for (const d2::clFunDisk& disk : disks) {
    // The system disk is listed too, with a mark saying that it can serve only as a source.
    std::printf("%-20s %s%s%s\n", disk.path.c_str(), d2::DiskCaption(disk).c_str(), disk.isSsd ? " (SSD)" : "",
                d2::IsSystemDisk(disk) ? " (system disk: source only)" : "");
  }
  return kExitCompleted;
}

}  // namespace d2cli
