// The client side of the pipe transport: one thread that opens the pipe
// (again after each failure, every 100 ms), sends the queued jobs one at a
// time and hands each reply to its job's parseReply.
//
// A waiter gives up after its time limit. The job is reference-counted, so
// a job the client thread still holds stays alive until that thread has
// let go of it; a job given up while queued is never sent, and one given up
// while its reply is awaited closes the pipe, so that a late reply is not
// taken for the next job's.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pipe/win32/Winpipethreadutil.h"

namespace d2 {

class clWinPipeClientJob : public clVarnItem {
 public:
  ~clWinPipeClientJob() override;
  bool IsClass(const char* name) const override;
  // The done event; an error when it cannot be created.
  ErrorCode Init();
  // Called with every byte of the reply received so far; consumed stays 0
  // while it is incomplete. The base uses everything.
  virtual ErrorCode parseReply(const uint8_t* data, uint32_t count, uint32_t& consumed);

  void MarkDone();
  bool Done() const { return done_.load(); }
  bool Abandoned() const { return abandoned_.load(); }

  const uint8_t* request = nullptr;  // owned by the concrete job
  uint32_t requestLength = 0;

 private:
  friend class clWinPipeClientThread;
  std::atomic<bool> done_{false};
  std::atomic<bool> abandoned_{false};
  HANDLE doneEvent_ = nullptr;
};

class clWinPipeClientThread : public clWinPipeIoThread {
 public:
  ~clWinPipeClientThread() override;
  bool IsClass(const char* name) const override;
  // The job list and the wake event, then the thread.
  ErrorCode start() override;
  uint32_t run() override;

  // Queues the job (the list takes a reference) and wakes the thread.
  void submit(clWinPipeClientJob* job);
  // Until the job is done: kOk. kErrorTimeout after timeoutMs, the job
  // then given up.
  ErrorCode wait(clWinPipeClientJob* job, uint32_t timeoutMs);

  const char16_t* pipeName = nullptr;  // not owned

 private:
  clWinPipeClientJob* TakeFirst();
  void FinishJob(clWinPipeClientJob* job);
  bool Open();

  std::mutex lock_;  // guards jobs_
  clVarnItemList* jobs_ = nullptr;
  HANDLE wakeEvent_ = nullptr;
};

}  // namespace d2
