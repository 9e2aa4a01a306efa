#include "engine/Clonejobutil.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Layoututil.h"
#include "engine/Rawdiskutil.h"
#include "engine/Rescueutil.h"
#include "filesystems/Filediskobjectutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Logfileutil.h"
#include "windows/Messageutil.h"
#include "windows/Ramcacheskiputil.h"

namespace d2 {

namespace {
DiskOpener g_openSource = nullptr;
DiskOpener g_openTarget = nullptr;
clRunCompanion* g_companion = nullptr;
std::atomic<bool> g_snapshots{false};
}  // namespace

void SetRunCompanion(clRunCompanion* companion) { g_companion = companion; }

bool SnapshotsAvailable() { return g_snapshots.load(); }

void SetDiskOpeners(DiskOpener source, DiskOpener target) {
  g_openSource = source;
  g_openTarget = target;
}

void GetDiskOpeners(DiskOpener* source, DiskOpener* target) {
  *source = g_openSource;
  *target = g_openTarget;
}

ErrorCode clCloneGroup::SelectSource(const std::string& path) {
  SourceDrives().clear();
  sourceDisk_.reset();
  sourcePath_.clear();
  sourceNote_ = LayoutNote::Clean;
  sourceDamagedEntries_ = 0;
  if (path.empty()) return kOk;
  ErrorCode error = kOk;
  std::unique_ptr<clCustomDiskObject> disk((g_openSource ? g_openSource : OpenSourceDisk)(path, &error));
  if (!disk) return error != kOk ? error : kErrorNoDevice;
  LoadLayout(*disk, &sourceNote_, &sourceDamagedEntries_);
  sourceDisk_ = std::move(disk);
  sourcePath_ = path;
  if (!SourceDrives().build(sourceDisk_.get())) return kErrorOutOfMemory;
  sourceDisk_->holdsWindows = SourceDrives().containsWindows();
  return kOk;
}

void clCloneGroup::SetTarget(int slot, const std::string& path) {
  if (slot >= 0 && slot < kTargetSlots && !path.empty()) targets_[size_t(slot)] = path;
}

void clCloneGroup::ClearTargets() {
  for (auto& t : targets_) t.clear();
}

int clCloneGroup::SelectedTarget() const { return targets_[0].empty() ? -1 : 0; }

uint64_t clCloneGroup::TargetBytes() const {
  if (SelectedTarget() < 0) return 0;
  RawDiskInfo info;
  return QueryRawDisk(targets_[0], &info) == kOk ? info.bytes : 0;
}

void clCloneGroup::Reset() {
  SelectSource(std::string());
  ClearTargets();
}

clCloneGroup& CloneGroup() {
  static clCloneGroup group;
  return group;
}

clCustomDiskCloneProcess* CreateDiskProcess() {
  std::unique_ptr<clDiskCloneProcess> process(new (std::nothrow) clDiskCloneProcess());
  if (!process) {
    error("Create Disk Process fail");
    return nullptr;
  }
  process->step = CurrentStep();
  process->source.reset(clCloneSourceDisk::Create(CloneGroup().SourceDisk()));
  if (!process->source) {
    error("Create Source disk object fail");
    return nullptr;
  }
  if (const LayoutNote note = CloneGroup().SourceLayoutNote(); note != LayoutNote::Clean)
    warning("%s", LayoutNoteText(note));
  if (const uint8_t damaged = CloneGroup().SourceDamagedEntries(); damaged != 0)
    warning("%s", DamagedEntriesText(damaged).c_str());
  std::array<clCustomDiskObject*, kTargetSlots> slots{};
  for (int i = 0; i < kTargetSlots; ++i) {
    const std::string& path = CloneGroup().TargetPath(i);
    if (path.empty()) continue;
    ErrorCode e = kOk;
    slots[size_t(i)] = (g_openTarget ? g_openTarget : OpenTargetDisk)(path, &e);
    if (slots[size_t(i)] == nullptr) {
      for (auto* s : slots) delete s;
      error("Create Target disk object fail");
      return nullptr;
    }
  }
  process->target.reset(clCloneTargetDisk::Create(slots, CloneGroup().SelectedTarget()));
  if (!process->target) {
    error("Create Target disk object fail");
    return nullptr;
  }
  if (!process->MapTarget(SourceDrives())) {
    error("Create Drive Process fail");
    return nullptr;
  }
  return process.release();
}

void MakeDetailsFile(clCustomDiskCloneProcess* process) {
  if (!HasFileSystemProblem() || process == nullptr) return;
  SetPhase(ClonePhase::MakingDetails);
  const clCustomDiskObject* source = CloneGroup().SourceDisk();
  if (source == nullptr) return;
  std::unique_ptr<clFileDiskObject> recorder(new (std::nothrow) clFileDiskObject());
  if (!recorder) return;
  if (recorder->Create(detailsPath(), source->sectorSize, source->totalSectors, source->heads,
                       source->holdsWindows) != kOk)
    return;  // an image that could not be made leaves no file behind
  // Every source read of the replay lands in the image at its own offset;
  // detaching finalizes the file.
  AttachRecorder(recorder.release());
  process->ReplayMetadataReads();
  if (const ErrorCode e = DetachRecorder(); e != kOk) errorCode("Making details file fail", e);
}

namespace {
std::atomic<bool> g_logCreated{false};
std::atomic<DeviceReportWriter> g_reportWriter{nullptr};
}  // namespace

void SetDeviceReportWriter(DeviceReportWriter writer) { g_reportWriter.store(writer); }

void RunClone() {
  SetPhase(ClonePhase::Prepare);
  clCustomDiskCloneProcess* process = nullptr;
  g_snapshots.store(false);
  if (g_companion != nullptr) g_companion->BeforeRun();
  // The maker's RAM cache, when installed, must not stand between the run
  // and the disks; without it this does nothing.
  RamCacheSkipOn(DeviceRegistry());
  ResetBadSectors();
  g_logCreated.store(createLog());
  if (g_logCreated.load()) {
    info("Clone Prepare");
    if (g_companion != nullptr) g_snapshots.store(g_companion->Connect());
    if (!CreateStep()) {
      error("Create Step fail");
    } else {
      process = CreateDiskProcess();
      if (process == nullptr) {
        error("Create DiskProcess fail");
      } else {
        process->Run();
        // Listed before the details replay, which reads metadata again.
        if (const ErrorCode e = WriteBadSectorsFile(badSectorsPath()); e != kOk)
          errorCode("Write BadSectors.txt fail", e);
        if (!IsCancelled()) MakeDetailsFile(process);
      }
    }
    if (ErrorCount() != 0) {
      // The report only helps to diagnose the run: whatever it answers, the
      // run's result stays what the errors made it, and its own failure is
      // no error of the clone.
      if (const DeviceReportWriter writer = g_reportWriter.load()) static_cast<void>(writer(deviceInfoPath()));
    }
    if (process != nullptr) process->step = nullptr;
    delete process;
    if (g_companion != nullptr) g_companion->Disconnect();
    closeLog();
  }
  RamCacheSkipOff(DeviceRegistry());
  if (g_companion != nullptr) g_companion->AfterRun();
}

namespace {

void Worker() {
  try {
    RunClone();
  } catch (...) {
    // Whatever escapes ends the run; the waiting side must not hang, and
    // the run must not count as completed.
    if (g_logCreated.load()) error("Clone worker stopped by an unexpected failure");
    SetAborted();
    // Snapshots are deleted with the partition objects; what is left is
    // the client and the service program.
    if (g_companion != nullptr) g_companion->Disconnect();
    closeLog();
    RamCacheSkipOff(DeviceRegistry());
    if (g_companion != nullptr) g_companion->AfterRun();
  }
  EndRun();
}

}  // namespace

CloneResult StartClone(void (*pump)()) {
  // Without the interface no run state, error count or cancel flag exists:
  // a worker would "complete" without a single error counted.
  if (CloneInterface() == nullptr) return CloneResult::NotStarted;
  // The previous run's record, kept for its last display, goes now.
  DeleteStep();
  BeginRun();
  std::thread worker(Worker);
  while (IsRunning()) {
    if (pump != nullptr) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  worker.join();
  CloneResult result = CloneResult::Completed;
  // Without a log nothing was copied; that is never a completed clone.
  if (!g_logCreated.load())
    result = CloneResult::NoLog;
  else if (ErrorCount() != 0)
    result = IsAborted() ? CloneResult::Aborted : CloneResult::FinishedErrors;
  else
    removeResults();
  SetPhase(ClonePhase::Idle);
  return result;
}

bool CancelClone() {
  abortClone();
  return true;
}

}  // namespace d2
