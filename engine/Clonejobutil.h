// The clone job: the clone group (source and target), and a run on its
// worker thread from the start request to the result.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Clonediskutil.h"
#include "engine/Diskobjectutil.h"
#include "engine/Layoututil.h"

namespace d2 {

class clCustomDiskCloneProcess;

enum class CloneResult {
  Completed,       // no error line: the result folder is removed
  FinishedErrors,  // errors were logged: the folder stays
  Aborted,         // cancelled or a failed target write: the folder stays
  NoLog,           // the log could not be created: nothing was copied
  NotStarted,      // no clone interface: nothing ran
};

class clCloneGroup {
 public:
  // Opens `path` read-only as the source, loads its layout, builds the
  // drive list and decides holds-Windows. Empty path: no source.
  ErrorCode SelectSource(const std::string& path);
  bool HasSource() const { return sourceDisk_ != nullptr; }
  clCustomDiskObject* SourceDisk() const { return sourceDisk_.get(); }
  const std::string& SourcePath() const { return sourcePath_; }
  bool SourceHoldsWindows() const { return sourceDisk_ != nullptr && sourceDisk_->holdsWindows; }
  // The damage the layout read met on the source (logged when a run starts).
  LayoutNote SourceLayoutNote() const { return sourceNote_; }
  uint8_t SourceDamagedEntries() const { return sourceDamagedEntries_; }

  void SetTarget(int slot, const std::string& path);
  void ClearTargets();
  int SelectedTarget() const;  // -1 without a target
  const std::string& TargetPath(int slot) const { return targets_[size_t(slot)]; }
  uint64_t TargetBytes() const;  // 0 without a target

  void Reset();

 private:
  std::unique_ptr<clCustomDiskObject> sourceDisk_;
  std::string sourcePath_;
  LayoutNote sourceNote_ = LayoutNote::Clean;
  uint8_t sourceDamagedEntries_ = 0;
  std::array<std::string, kTargetSlots> targets_{};
};

clCloneGroup& CloneGroup();

// Runs the whole clone on a worker thread and waits for it, calling
// `pump` every 100 ms meanwhile (the front end refreshes its progress).
// Then the result, with the result folder removed after a clean run. The
// run's step record stays readable until the next run, so the front end
// can show the final numbers.
CloneResult StartClone(void (*pump)());
// Asks a running clone to stop (from any thread).
bool CancelClone();

// Opens a disk object for a run; null with `error` set when it cannot.
using DiskOpener = clCustomDiskObject* (*)(const std::string& path, ErrorCode* error);
// Replaces how the source and target are opened (null: the platform's
// own); tests wrap the disks to inject faults and watch every write.
void SetDiskOpeners(DiskOpener source, DiskOpener target);
// The openers set now (null: the platform's own), for a wrapper to chain.
void GetDiskOpeners(DiskOpener* source, DiskOpener* target);

// Writes the device information report to `path`; a run that logged
// errors calls it before the log closes. Null (the default): no report.
using DeviceReportWriter = ErrorCode (*)(const std::string& path);
void SetDeviceReportWriter(DeviceReportWriter writer);

// What a run starts around itself besides the RAM-cache skip: on Windows
// the snapshot service program and its pipe client. Without one (Linux,
// image files) partitions are read as they are.
class clRunCompanion {
 public:
  virtual ~clRunCompanion() = default;
  // Before the log exists.
  virtual void BeforeRun() = 0;
  // After "Clone Prepare"; true when snapshots are to be requested.
  virtual bool Connect() = 0;
  // Before the log is closed.
  virtual void Disconnect() = 0;
  // After everything else.
  virtual void AfterRun() = 0;
};
void SetRunCompanion(clRunCompanion* companion);
// Whether this run requests shadow copies of its source partitions.
bool SnapshotsAvailable();

// The steps of a run, exposed for tests.
void RunClone();
clCustomDiskCloneProcess* CreateDiskProcess();
void MakeDetailsFile(clCustomDiskCloneProcess* process);

}  // namespace d2
