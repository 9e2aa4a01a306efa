// Linux: partitions are read through the source disk; there is no volume
// model to join them with.
#include "cli/Sourceutil.h"

namespace d2cli {

void UseDiskModel() {}
d2::ErrorCode AttachSourceVolumes(const std::string&) { return d2::kOk; }
void PrepareSnapshots() {}
void FinishSnapshots() {}
void ArmSystemClone(const std::string&) {}
void DisarmSystemClone() {}

}  // namespace d2cli
