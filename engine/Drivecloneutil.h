// Drive clone strategies: how one partition is copied, chosen by the file
// system found in its first sector.
#pragma once
#include "engine/Drivecloneprocessutil.h"

namespace d2 {

class clCustomDriveClone {
 public:
  explicit clCustomDriveClone(clCustomDriveCloneProcess* process) : process_(process) {}
  virtual ~clCustomDriveClone() = default;
  clCustomDriveClone(const clCustomDriveClone&) = delete;
  clCustomDriveClone& operator=(const clCustomDriveClone&) = delete;

  virtual void Clone() {}
  // Reads the source metadata again without writing, so that a details
  // file can record it.
  virtual void MetadataWalk() {}
  clCustomDriveCloneProcess* Process() const { return process_; }
  void ForgetProcess() { process_ = nullptr; }

 protected:
  clCustomDriveCloneProcess* process_;
};

// Copies every sector of the partition to the same relative place.
class clUnknownDriveClone : public clCustomDriveClone {
 public:
  static clUnknownDriveClone* Create(clCustomDriveCloneProcess* process);
  void Clone() override;
  void MetadataWalk() override;

 private:
  using clCustomDriveClone::clCustomDriveClone;
};

// The strategy for a partition, by the kind its first sector shows now;
// null (after logging) when none can be made.
clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process);

}  // namespace d2
