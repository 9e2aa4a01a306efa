// The disk clone process: carries one run from the empty target to the
// finished disk (table removed, partitions copied one by one, loader and
// table written, target closed).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clonediskutil.h"
#include "engine/Drivecloneprocessutil.h"
#include "engine/Drivecloneutil.h"
#include "engine/Steputil.h"

namespace d2 {

class clFunDriveList;

class clCustomDiskCloneProcess {
 public:
  clCustomDiskCloneProcess() = default;
  virtual ~clCustomDiskCloneProcess();
  clCustomDiskCloneProcess(const clCustomDiskCloneProcess&) = delete;
  clCustomDiskCloneProcess& operator=(const clCustomDiskCloneProcess&) = delete;

  virtual ErrorCode ReadSectors(void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode WriteSectors(const void* buffer, uint64_t lba, uint32_t count);
  virtual ErrorCode ClearSectors(uint64_t lba, uint32_t count);
  virtual ErrorCode CopySectors(uint64_t sourceLba, uint64_t targetLba, uint64_t count);
  virtual void BeforeCopy() {}
  virtual void AfterCopy() {}

  bool Run();
  void ReplayMetadataReads();

  // Builds the partition clone processes and the target layout from the
  // source layout and the drive list. False, and the clone job logs
  // "Create Drive Process fail"; a failure other than a too small target
  // is logged first and kept in `mapFailure`.
  bool MapTarget(clFunDriveList& drives);
  bool UpdateLoader();
  bool WriteTargetTable();

  std::unique_ptr<clCloneSourceDisk> source;
  std::unique_ptr<clCloneTargetDisk> target;
  clStep* step = nullptr;  // the interface's root step, not owned
  std::vector<std::unique_ptr<clDriveCloneProcess>> processes;
  std::vector<std::unique_ptr<clCustomDriveClone>> strategies;
  std::string mapFailure;  // why MapTarget failed, when it was not the target's size

 private:
  bool CreateCopyObjects();
  uint8_t* copyBuffer_ = nullptr;
  size_t copyBufferSize_ = 0;
};

class clDiskCloneProcess : public clCustomDiskCloneProcess {
 public:
  void BeforeCopy() override;
  uint32_t reserved = 0;
};

// Hooks for the front end: the moment copying starts (progress panel).
using CopyStartHook = void (*)();
void SetCopyStartHook(CopyStartHook hook);

}  // namespace d2
