/*
 * Carries out WMI jobs on one dedicated thread while the calling threads block for their results.
 * The query functions build a job that points at their arguments, queue it through Submit and wait
 * in WaitDone; Run takes jobs from the head of the queue, executes them and drops its reference.
 * lock_ ties the queue to accepting_, so a job is either queued for Run or failed on the spot.
 * StartWorker must have succeeded before jobs are accepted, and a stop lets the running job end
 * and fails the rest.
 */
#include "wmi/Wmithreadutil.h"

#include <chrono>
#include <new>
#include <system_error>

#include "engine/Errorcodes.h"

namespace d2 {

namespace {

const std::u16string kCimv2 = u"ROOT\\CIMV2";
const std::u16string kShadowCopyClass = u"Win32_ShadowCopy";
constexpr WmiResult kOutOfMemory = static_cast<WmiResult>(0x8007000Eu);  // E_OUTOFMEMORY
constexpr WmiResult kUnexpected = static_cast<WmiResult>(0x8000FFFFu);   // E_UNEXPECTED

// Holds the caller's reference on a job and releases it on every way out.
class JobReference {
 public:
  // The worker drops its own reference after Execute, perhaps before the waiter wakes, so the
  // caller needs one to read the result.
  explicit JobReference(clWmiBasicJob* job) : job_(job) { clVarnItem::AddRef(job_); }
  ~JobReference() { clVarnItem::Release(job_); }
  JobReference(const JobReference&) = delete;
  JobReference& operator=(const JobReference&) = delete;

 private:
  clWmiBasicJob* job_;
};

}  // namespace

bool clWmiWorker::StartWorker() {
  if (running_.load()) return true;
  if (thread_.joinable()) thread_.join();  // an earlier start that failed
  // A previous stop leaves this true, and Run would then quit before its first job.
  stopRequested_.store(false);
  finished_.store(false);
  {
    std::lock_guard<std::mutex> hold(lock_);
    startDone_ = false;
    startResult_ = kWmiOk;
  }
  try {
    thread_ = std::thread(&clWmiWorker::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  WmiResult prepared;
  {
    std::unique_lock<std::mutex> hold(lock_);
    started_.wait(hold, [this] { return startDone_; });
    prepared = startResult_;
  }
  if (prepared < 0) {
    thread_.join();
    return false;
  }
  running_.store(true);
  return true;
}

void clWmiWorker::StopWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under lock_: Run checks it under the same lock before it waits, so the notification
    // cannot fall between check and wait.
    stopRequested_.store(true);
    accepting_ = false;
  }
  wake_.notify_all();
  thread_.join();
  running_.store(false);
}

bool clWmiWorker::Submit(clWmiBasicJob* job) {
  if (job == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (accepting_) {
      clVarnItemList::Append(&jobs_, job);
      wake_.notify_one();
      return true;
    }
  }
  job->Fail(kErrorServiceNotActive);
  return false;
}

void clWmiWorker::Run() {
  WmiResult prepared = platform_.BeginThread();
  {
    std::lock_guard<std::mutex> hold(lock_);
    startResult_ = prepared;
    startDone_ = true;
    // Opened in the same locked step as startDone_, so jobs are accepted by the time StartWorker
    // returns true.
    accepting_ = prepared >= 0;
  }
  started_.notify_all();
  if (prepared < 0) {
    finished_.store(true);
    return;
  }
  for (;;) {
    clWmiBasicJob* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Checked before the queue: with three jobs waiting when the stop arrives, none of the three
      // is executed and FailQueued fails them.
      if (stopRequested_.load()) break;
      job = static_cast<clWmiBasicJob*>(jobs_.Head());
      if (job == nullptr) {
        wake_.wait_for(hold, std::chrono::milliseconds(1000));
        continue;
      }
      // RemoveHead gives up the queue's reference, which may be the last one if the submitter kept
      // none.
      clVarnItem::AddRef(job);
      jobs_.RemoveHead();
    }
    // A job that throws must still release its waiter.
    try {
      job->Execute(platform_);
    } catch (const std::bad_alloc&) {
      // A job already done keeps its result, which its waiter may be reading.
      if (!job->Done()) job->Fail(kOutOfMemory);
    } catch (...) {
      if (!job->Done()) job->Fail(kUnexpected);
    }
    clVarnItem::Release(job);
  }
  FailQueued();
  platform_.EndThread();
  finished_.store(true);
}

void clWmiWorker::FailQueued() {
  std::lock_guard<std::mutex> hold(lock_);
  accepting_ = false;
  while (jobs_.Head() != nullptr) {
    // Fail comes before RemoveHead, which may destroy the job. lock_ is held here and is not
    // recursive, so Fail must not lead back into Submit.
    static_cast<clWmiBasicJob*>(jobs_.Head())->Fail(kErrorServiceNotActive);
    jobs_.RemoveHead();
  }
}

int32_t clWmiWorker::CreateShadowCopy(const std::u16string& volume, const std::u16string& context,
                                      std::u16string& shadowId) {
  shadowId.clear();
  auto* job = new (std::nothrow) clWmiJobShadowCopyCreate(&volume, &context);
  if (job == nullptr) return static_cast<int32_t>(kErrorInconsistent);
  JobReference hold(job);
  Submit(job);
  // The job holds pointers to volume and context, so this function must not return before the job
  // is done; a refused job is done already.
  job->WaitDone();
  if (job->result == 0) shadowId.swap(job->shadowId);
  return job->result;
}

int32_t clWmiWorker::QueryString(const std::u16string& namespacePath, const std::u16string& className,
                                 const std::u16string& propertyName, const std::u16string& where,
                                 std::u16string& value) {
  value.clear();
  auto* job = new (std::nothrow)
      clWmiJobQueryPropertyString(&namespacePath, &className, &propertyName, where.empty() ? nullptr : &where);
  if (job == nullptr) return static_cast<int32_t>(kErrorBufferTooSmall);
  JobReference hold(job);
  Submit(job);
  job->WaitDone();
  if (job->result == 0) value.swap(job->value);
  return job->result;
}

int32_t clWmiWorker::ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) {
  deviceObject.clear();
  try {
    return QueryString(kCimv2, kShadowCopyClass, u"DeviceObject", WqlEqualsClause(u"ID", shadowId), deviceObject);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kErrorBufferTooSmall);
  }
}

int32_t clWmiWorker::ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) {
  shadowId.clear();
  try {
    // WqlEqualsClause doubles each backslash: \\?\A becomes DeviceObject="\\\\?\\A". The temporary
    // strings live until QueryString returns, which is after the job is done.
    return QueryString(kCimv2, kShadowCopyClass, u"ID", WqlEqualsClause(u"DeviceObject", deviceObject), shadowId);
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(kErrorBufferTooSmall);
  }
}

clWmiWorker& ProcessWmiWorker() {
  // The platform object is complete before the worker is constructed, so at exit it is destroyed
  // after the worker, whose destructor still needs it to end the thread.
  static clWmiWorker worker(SystemWmiPlatform());
  return worker;
}

bool StartWorker() { return ProcessWmiWorker().StartWorker(); }
void StopWorker() { ProcessWmiWorker().StopWorker(); }
bool Submit(clWmiBasicJob* job) { return ProcessWmiWorker().Submit(job); }

int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context, std::u16string& shadowId) {
  return ProcessWmiWorker().CreateShadowCopy(volume, context, shadowId);
}

int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) {
  return ProcessWmiWorker().ShadowDeviceObject(shadowId, deviceObject);
}

int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) {
  return ProcessWmiWorker().ShadowIdOfDeviceObject(deviceObject, shadowId);
}

int32_t QueryString(const std::u16string& namespacePath, const std::u16string& className,
                    const std::u16string& propertyName, const std::u16string& where, std::u16string& value) {
  return ProcessWmiWorker().QueryString(namespacePath, className, propertyName, where, value);
}

}  // namespace d2
