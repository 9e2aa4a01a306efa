// The clone interface: the one object through which the engine logs, keeps
// the run's phase and flags, reads cancellation and reports source reads.
// One instance exists from start-up to exit, reached through global helpers.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/Errorcodes.h"
#include "engine/Steputil.h"

namespace d2 {

class clCustomDiskObject;

enum class ClonePhase : uint32_t {
  Idle = 0,
  Prepare = 1,
  CreateSnapshot = 2,
  Copying = 3,
  MakingDetails = 4,
};

class clCustomCloneInterface {
 public:
  clCustomCloneInterface() = default;
  clCustomCloneInterface(const clCustomCloneInterface&) = delete;
  clCustomCloneInterface& operator=(const clCustomCloneInterface&) = delete;
  virtual ~clCustomCloneInterface();

  virtual bool Init() { return false; }
  virtual bool info8(const char*) { return false; }
  virtual bool info16(const char16_t*) { return false; }
  virtual bool warning8(const char*) { return false; }
  virtual bool warning16(const char16_t*) { return false; }
  virtual bool error8(const char*) { return false; }
  virtual bool error16(const char16_t*) { return false; }
  virtual void SectorsRead(const void* buffer, uint64_t lba, uint32_t count);
  virtual uint32_t Tick();

  // The message helpers format into this buffer (1023 characters at most).
  static constexpr int kMessageUnits = 1024;
  char16_t messageBuffer[kMessageUnits] = {};

  std::atomic<uint8_t> aborted{0};
  std::atomic<uint32_t> phase{0};
  std::atomic<uint8_t> running{0};
  std::atomic<clStep*> step{nullptr};  // the run's root step, owned
  std::atomic<uint32_t> errorCount{0};
  std::atomic<uint8_t> fileSystemProblem{0};
};

// The interface that is created: log operations go to the log file, and
// reported reads go to the recorder while one is attached.
class clCloneInterface : public clCustomCloneInterface {
 public:
  ~clCloneInterface() override;
  bool Init() override { return true; }
  bool info8(const char* text) override;
  bool info16(const char16_t* text) override;
  bool warning8(const char* text) override;
  bool warning16(const char16_t* text) override;
  bool error8(const char* text) override;
  bool error16(const char16_t* text) override;
  void SectorsRead(const void* buffer, uint64_t lba, uint32_t count) override;

  void AttachRecorder(clCustomDiskObject* recorder);  // takes ownership
  ErrorCode DetachRecorder();  // EndWrite(true), then destroys it; EndWrite's answer
  uint64_t RecorderBytes() const;

 private:
  std::atomic<clCustomDiskObject*> recorder_{nullptr};
  std::atomic<ErrorCode> recorderError_{kOk};  // the first failed recording write
  mutable std::mutex recorderLock_;  // the byte count is read from the interface thread
};

// The one instance. Created at start-up; tests may install their own.
clCustomCloneInterface* CloneInterface();
bool CreateCloneInterface();  // false when creation or Init fails
void SetCloneInterface(clCustomCloneInterface* instance);  // takes ownership
void DestroyCloneInterface();

void BeginRun();
void EndRun();
bool IsRunning();
void SetPhase(ClonePhase phase);
ClonePhase Phase();
bool CreateStep();
void DeleteStep();
clStep* CurrentStep();
void SetAborted();
bool IsAborted();
bool IsCancelled();
uint32_t ErrorCount();
void ResetErrorCount();
void RaiseFileSystemProblem();
bool HasFileSystemProblem();
void ReportSectorsRead(const void* buffer, uint64_t lba, uint32_t count);
uint32_t Tick();
// The recorder of the running interface (only a clCloneInterface has one).
void AttachRecorder(clCustomDiskObject* recorder);
ErrorCode DetachRecorder();
uint64_t RecorderBytes();

}  // namespace d2
