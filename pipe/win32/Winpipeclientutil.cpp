/*
 * Carries queued jobs over the pipe on one thread while other threads wait for them. submit puts a
 * job on jobs_ and sets wakeEvent_; run takes it, writes its request and polls for bytes until
 * parseReply accepts them. FinishJob then sets the flag and event that wait looks at. lock_ covers
 * the list, while the done and abandoned flags are atomics read without it. start has to come
 * before submit, since it creates both list and event.
 */
#include "pipe/win32/Winpipeclientutil.h"

#include <cstring>
#include <new>

namespace d2 {

clWinPipeClientJob::~clWinPipeClientJob() {
  if (doneEvent_ != nullptr) CloseHandle(doneEvent_);
}

bool clWinPipeClientJob::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeClientJob") == 0) return true;
  return clVarnItem::IsClass(name);
}

ErrorCode clWinPipeClientJob::Init() {
  if (doneEvent_ != nullptr) return kOk;
  doneEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return doneEvent_ != nullptr ? kOk : ErrorCode(GetLastError());
}

ErrorCode clWinPipeClientJob::parseReply(const uint8_t*, uint32_t count, uint32_t& consumed) {
  consumed = count;
  return kOk;
}

void clWinPipeClientJob::MarkDone() {
  // The flag goes first, so a waiter woken by the event already finds the job done.
  done_.store(true);
  if (doneEvent_ != nullptr) SetEvent(doneEvent_);
}

clWinPipeClientThread::~clWinPipeClientThread() {
  // The thread uses jobs_, wakeEvent_ and lock_, so it has to end before they go.
  clWinPipeThread::stop();
  clVarnItem::Release(jobs_);
  if (wakeEvent_ != nullptr) CloseHandle(wakeEvent_);
}

bool clWinPipeClientThread::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeClientThread") == 0) return true;
  return clWinPipeIoThread::IsClass(name);
}

ErrorCode clWinPipeClientThread::start() {
  if (pipeName == nullptr) return kErrorEmptyRequest;
  if (jobs_ == nullptr) {
    jobs_ = new (std::nothrow) clVarnItemList();
    if (jobs_ == nullptr) return kErrorOutOfMemory;
    clVarnItem::AddRef(jobs_);
  }
  if (wakeEvent_ == nullptr) {
    wakeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wakeEvent_ == nullptr) return GetLastError();
  }
  return clWinPipeIoThread::start();
}

void clWinPipeClientThread::submit(clWinPipeClientJob* job) {
  if (job == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (jobs_ == nullptr) {
      // Without a list no thread will take the job; marking it done spares the waiter its whole
      // time limit.
      job->MarkDone();
      return;
    }
    clVarnItemList::Append(jobs_, job);
  }
  // The event stays set until a wait takes it, so a job queued just after TakeFirst found nothing
  // still wakes the thread.
  SetEvent(wakeEvent_);
}

// kOk means that the thread has finished with the job, which is also the case after a failed write
// or a lost pipe; whether a reply came is for the job to know.
ErrorCode clWinPipeClientThread::wait(clWinPipeClientJob* job, uint32_t timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (job->Done()) return kOk;
    const ULONGLONG spent = GetTickCount64() - start;
    if (spent >= timeoutMs) break;
    // Waits in slices of at most a second: a limit of 2500 ms gives 1000, 1000 and 500, with the
    // flag checked in between.
    const ULONGLONG left = timeoutMs - spent;
    WaitForSingleObject(job->doneEvent_, DWORD(left < 1000 ? left : 1000));
  }
  std::lock_guard<std::mutex> guard(lock_);
  // A job finished right at the limit still counts as done.
  if (job->Done()) return kOk;
  job->abandoned_.store(true);
  // Still queued: never sent. Taken: the client thread lets go of it.
  if (jobs_ != nullptr && job->OwningList() == jobs_) jobs_->Remove(job);
  return kErrorTimeout;
}

clWinPipeClientJob* clWinPipeClientThread::TakeFirst() {
  std::lock_guard<std::mutex> guard(lock_);
  clVarnItem* item = jobs_->Head();
  if (item == nullptr) return nullptr;
  // Our own reference comes before Remove, which gives up the list's and could otherwise destroy
  // the job. FinishJob releases it.
  clVarnItem::AddRef(item);
  jobs_->Remove(item);
  return static_cast<clWinPipeClientJob*>(item);
}

void clWinPipeClientThread::FinishJob(clWinPipeClientJob* job) {
  job->MarkDone();
  clVarnItem::Release(job);
}

bool clWinPipeClientThread::Open() {
  if (pipe_ != INVALID_HANDLE_VALUE) return true;
  pipe_ = CreateFileW(reinterpret_cast<const wchar_t*>(pipeName), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return false;
  // The server writes whole messages; read them as such.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
    ClosePipe();
    return false;
  }
  return true;
}

uint32_t clWinPipeClientThread::run() {
  while (!StopRequested()) {
    if (!Open()) {
      Sleep(100);
      continue;
    }
    clWinPipeClientJob* job = TakeFirst();
    if (job == nullptr) {
      // The limit lets the loop notice a stop request, which does not set this event.
      WaitForSingleObject(wakeEvent_, 1000);
      continue;
    }
    if (job->Abandoned()) {
      FinishJob(job);
      continue;
    }
    if (job->request != nullptr && WriteAll(job->request, job->requestLength) != kOk) {
      FinishJob(job);
      ClosePipe();
      continue;
    }
    // Polls until the reply is whole. A failure, a stop or a waiter giving up also leaves this
    // loop, and the job is then finished without being sent again.
    while (!StopRequested()) {
      if (job->Abandoned()) {
        ClosePipe();
        break;
      }
      if (ReadWaiting() != kOk) {
        ClosePipe();
        break;
      }
      if (buffer_.Held() != 0) {
        uint32_t consumed = 0;
        if (job->parseReply(buffer_.Data(), buffer_.Held(), consumed) != kOk) {
          ClosePipe();
          break;
        }
        // With consumed at 0 the bytes stay in the buffer, and parseReply sees them again from the
        // start together with what comes next.
        if (consumed != 0) {
          buffer_.Consume(consumed);
          break;
        }
      }
      Sleep(10);
    }
    FinishJob(job);
  }
  ClosePipe();
  // Jobs still queued at the stop are marked done so that their waiters wake. MarkDone precedes
  // Remove, which may drop the last reference.
  std::lock_guard<std::mutex> guard(lock_);
  while (clVarnItem* item = jobs_->Head()) {
    static_cast<clWinPipeClientJob*>(item)->MarkDone();
    jobs_->Remove(item);
  }
  return 0;
}

}  // namespace d2
