// The WMI worker: one thread that carries out every WMI call, running the
// submitted jobs one at a time in submission order. On Windows the thread
// lives in COM's multithreaded apartment.
//
// Threading: StartWorker and StopWorker belong to one controlling thread;
// Submit and the query functions may be called from any thread. A job that
// the worker accepted is always finished or failed, so its waiter never
// blocks for good: a worker that failed to start or has stopped refuses new
// jobs at once with kErrorServiceNotActive, and fails the jobs still queued
// when it stops.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Varnobjectutil.h"
#include "wmi/Wmiclassfun.h"
#include "wmi/Wmisessionutil.h"

namespace d2 {

// ERROR_SERVICE_NOT_ACTIVE: the result of a job the worker will not run.
constexpr int32_t kErrorServiceNotActive = 1062;

class clWmiWorker {
 public:
  explicit clWmiWorker(clWmiPlatform& platform) : platform_(platform) {}
  ~clWmiWorker() { StopWorker(); }
  clWmiWorker(const clWmiWorker&) = delete;
  clWmiWorker& operator=(const clWmiWorker&) = delete;

  // Starts the thread and waits until it has prepared itself. True when it
  // runs (at once when it already does); false when the thread could not be
  // made or its preparation (COM) failed.
  bool StartWorker();
  // Asks the thread to stop, waits for it and fails the jobs left queued.
  void StopWorker();
  bool Running() const { return running_.load(); }
  // The result of the thread's preparation, once StartWorker has returned.
  WmiResult StartResult() const { return startResult_; }

  // Queues the job (the queue takes a reference). False when the worker
  // does not run: the job is then already done with kErrorServiceNotActive.
  bool Submit(clWmiBasicJob* job);

  // Win32_ShadowCopy.Create for volume with context (empty: none). The job's
  // result; shadowId is empty when the call gave none.
  int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context, std::u16string& shadowId);
  // DeviceObject of the Win32_ShadowCopy whose ID is shadowId.
  int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject);
  // ID of the Win32_ShadowCopy whose DeviceObject is deviceObject.
  int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId);
  // One string property of the first object of className in namespacePath,
  // restricted by where (empty: no restriction). The job's result; value is
  // empty when nothing matched or the property is not a string.
  int32_t QueryString(const std::u16string& namespacePath, const std::u16string& className,
                      const std::u16string& propertyName, const std::u16string& where, std::u16string& value);

 private:
  void Run();
  void FailQueued();

  clWmiPlatform& platform_;
  std::thread thread_;
  std::mutex lock_;  // guards jobs_, accepting_ and the start handshake
  std::condition_variable wake_;
  std::condition_variable started_;
  clVarnItemList jobs_;
  bool accepting_ = false;
  bool startDone_ = false;
  WmiResult startResult_ = kWmiOk;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> running_{false};
};

// The process's one worker, over this system's WMI.
clWmiWorker& ProcessWmiWorker();
bool StartWorker();
void StopWorker();
bool Submit(clWmiBasicJob* job);
int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context, std::u16string& shadowId);
int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject);
int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId);
int32_t QueryString(const std::u16string& namespacePath, const std::u16string& className,
                    const std::u16string& propertyName, const std::u16string& where, std::u16string& value);

}  // namespace d2
