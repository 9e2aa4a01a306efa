/*
 * Keeps the single clone interface in a global atomic pointer and gives the engine free functions
 * that act on it and tolerate its absence. The threads of a run share its flags, phase and root
 * step this way. Source reads pass from ReportSectorsRead to SectorsRead, which writes them to the
 * attached recorder until DetachRecorder finishes and frees it.
 */
#include "engine/Cloneinterfaceutil.h"

#include <new>

#include "devices/Systemfun.h"
#include "engine/Diskobjectutil.h"
#include "windows/Logfileutil.h"

namespace d2 {

namespace {
// Enough for the flags, since each stands alone and publishes no other data. The step and recorder
// pointers lead to objects, so they use the stronger default order.
constexpr auto kRelaxed = std::memory_order_relaxed;
std::atomic<clCustomCloneInterface*> g_interface{nullptr};
}  // namespace

clCustomCloneInterface::~clCustomCloneInterface() { delete step.exchange(nullptr); }

void clCustomCloneInterface::SectorsRead(const void*, uint64_t, uint32_t) {}

uint32_t clCustomCloneInterface::Tick() { return SystemTickCount(); }

// A recorder still attached is finished and freed here, while the members of this class still
// exist.
clCloneInterface::~clCloneInterface() { DetachRecorder(); }

bool clCloneInterface::info8(const char* text) { return LogInfo8(text); }
bool clCloneInterface::info16(const char16_t* text) { return LogInfo16(text); }
bool clCloneInterface::warning8(const char* text) { return LogWarning8(text); }
bool clCloneInterface::warning16(const char16_t* text) { return LogWarning16(text); }
bool clCloneInterface::error8(const char* text) { return LogError8(text); }
bool clCloneInterface::error16(const char16_t* text) { return LogError16(text); }

// Uses the recorder without the lock, so it must not be detached while reads are still being
// reported.
void clCloneInterface::SectorsRead(const void* buffer, uint64_t lba, uint32_t count) {
  clCustomDiskObject* recorder = recorder_.load();
  if (recorder == nullptr) return;
  const ErrorCode e = recorder->WriteSectors(buffer, lba, count);
  ErrorCode none = kOk;
  // Succeeds only while the stored error is kOk, so the first failure is kept and later ones are
  // dropped.
  if (e != kOk) recorderError_.compare_exchange_strong(none, e);
}

// Takes ownership. An earlier recorder is finished first, so two recordings never share one stored
// error.
void clCloneInterface::AttachRecorder(clCustomDiskObject* recorder) {
  DetachRecorder();
  recorder_.store(recorder);
}

ErrorCode clCloneInterface::DetachRecorder() {
  clCustomDiskObject* recorder;
  {
    // Once the pointer is gone under the lock no reader of the byte count
    // can still be inside the object, so it may be finished and freed.
    std::lock_guard<std::mutex> lock(recorderLock_);
    recorder = recorder_.exchange(nullptr);
  }
  if (recorder == nullptr) return kOk;
  // An image with a sector missing is not finished: the file is discarded.
  const ErrorCode failed = recorderError_.exchange(kOk);
  const ErrorCode closed = recorder->EndWrite(failed == kOk);
  delete recorder;
  // A failed write is the cause and takes precedence over whatever closing the file answered.
  return failed != kOk ? failed : closed;
}

uint64_t clCloneInterface::RecorderBytes() const {
  // Held across the BytesWritten call, so DetachRecorder cannot free the object in between.
  std::lock_guard<std::mutex> lock(recorderLock_);
  clCustomDiskObject* recorder = recorder_.load();
  return recorder != nullptr ? recorder->BytesWritten() : 0;
}

clCustomCloneInterface* CloneInterface() { return g_interface.load(); }

bool CreateCloneInterface() {
  auto* instance = new (std::nothrow) clCloneInterface();
  if (instance == nullptr) return false;
  // Installed only after Init succeeds; a failure leaves the present interface in place.
  if (!instance->Init()) {
    delete instance;
    return false;
  }
  SetCloneInterface(instance);
  return true;
}

// The new instance is in place before the old one is destroyed. Passing the instance already
// installed would delete it while the global still points to it.
void SetCloneInterface(clCustomCloneInterface* instance) { delete g_interface.exchange(instance); }

void DestroyCloneInterface() { SetCloneInterface(nullptr); }

// StartClone calls this before it creates the worker, so its wait loop finds running set from the
// first check.
void BeginRun() {
  if (auto* ci = CloneInterface()) {
    ci->aborted.store(0, kRelaxed);
    ci->running.store(1, kRelaxed);
    ci->fileSystemProblem.store(0, kRelaxed);
  }
}

void EndRun() {
  if (auto* ci = CloneInterface()) ci->running.store(0, kRelaxed);
}

bool IsRunning() {
  auto* ci = CloneInterface();
  return ci != nullptr && ci->running.load(kRelaxed) != 0;
}

void SetPhase(ClonePhase phase) {
  if (auto* ci = CloneInterface()) ci->phase.store(uint32_t(phase), kRelaxed);
}

ClonePhase Phase() {
  auto* ci = CloneInterface();
  return ci != nullptr ? ClonePhase(ci->phase.load(kRelaxed)) : ClonePhase::Idle;
}

bool CreateStep() {
  auto* ci = CloneInterface();
  if (ci == nullptr) return false;
  auto* root = new (std::nothrow) clStep(nullptr);
  if (root == nullptr) return false;
  // The new root is allocated first, so running out of memory keeps the old one. Pointers from
  // CurrentStep to the replaced root end here.
  delete ci->step.exchange(root);
  return true;
}

void DeleteStep() {
  if (auto* ci = CloneInterface()) delete ci->step.exchange(nullptr);
}

clStep* CurrentStep() {
  auto* ci = CloneInterface();
  return ci != nullptr ? ci->step.load() : nullptr;
}

// The flag stays set until the next BeginRun.
void SetAborted() {
  if (auto* ci = CloneInterface()) ci->aborted.store(1, kRelaxed);
}

bool IsAborted() {
  auto* ci = CloneInterface();
  return ci != nullptr && ci->aborted.load(kRelaxed) != 0;
}

// Without an interface this answers true, so that work stops, whereas IsAborted answers false.
// Otherwise either the abort flag or a cancelled root step is enough.
bool IsCancelled() {
  auto* ci = CloneInterface();
  if (ci == nullptr) return true;
  if (ci->aborted.load(kRelaxed) != 0) return true;
  clStep* root = ci->step.load();
  return root != nullptr && root->IsCancelled();
}

uint32_t ErrorCount() {
  auto* ci = CloneInterface();
  return ci != nullptr ? ci->errorCount.load(kRelaxed) : 0;
}

void ResetErrorCount() {
  if (auto* ci = CloneInterface()) ci->errorCount.store(0, kRelaxed);
}

void RaiseFileSystemProblem() {
  if (auto* ci = CloneInterface()) ci->fileSystemProblem.store(1, kRelaxed);
}

bool HasFileSystemProblem() {
  auto* ci = CloneInterface();
  return ci != nullptr && ci->fileSystemProblem.load(kRelaxed) != 0;
}

void ReportSectorsRead(const void* buffer, uint64_t lba, uint32_t count) {
  if (auto* ci = CloneInterface()) ci->SectorsRead(buffer, lba, count);
}

// Falls back to the system tick, so timing works without an interface.
uint32_t Tick() {
  auto* ci = CloneInterface();
  return ci != nullptr ? ci->Tick() : SystemTickCount();
}

// Ownership passes in either case: when the interface is absent or of another class, the recorder
// is deleted unused.
void AttachRecorder(clCustomDiskObject* recorder) {
  if (auto* ci = dynamic_cast<clCloneInterface*>(CloneInterface()))
    ci->AttachRecorder(recorder);
  else
    delete recorder;
}

ErrorCode DetachRecorder() {
  if (auto* ci = dynamic_cast<clCloneInterface*>(CloneInterface())) return ci->DetachRecorder();
  return kOk;
}

uint64_t RecorderBytes() {
  auto* ci = dynamic_cast<clCloneInterface*>(CloneInterface());
  return ci != nullptr ? ci->RecorderBytes() : 0;
}

}  // namespace d2
