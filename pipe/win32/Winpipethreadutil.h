// The threads of the pipe transport: a worker thread owned by its object,
// and one pipe end with overlapped reads and writes. Stop takes effect
// within the 10 ms polls of the loops.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "engine/Errorcodes.h"
#include "engine/Varnobjectutil.h"
#include "pipe/Pipebufferutil.h"

namespace d2 {

class clWinPipeThread : public clVarnItem {
 public:
  ~clWinPipeThread() override;
  bool IsClass(const char* name) const override;

  // Clears both flags and creates the thread, whose body calls run.
  virtual ErrorCode start();
  // Asks the body to end and waits until it has.
  virtual void stop();
  // The thread body.
  virtual uint32_t run() { return 0; }

  bool StopRequested() const { return stopRequested_.load(); }
  bool Finished() const { return finished_.load(); }

 protected:
  std::atomic<bool> stopRequested_{true};
  std::atomic<bool> finished_{true};

 private:
  static DWORD WINAPI Body(void* self);
  HANDLE thread_ = nullptr;
};

class clWinPipeIoThread : public clWinPipeThread {
 public:
  ~clWinPipeIoThread() override;
  bool IsClass(const char* name) const override;
  // The two events and the initial buffer, then the thread.
  ErrorCode start() override;

  uint32_t initialBufferSize = 0;

 protected:
  // What is waiting, appended to the buffer; an error when the pipe is
  // broken or closed.
  ErrorCode ReadWaiting();
  ErrorCode WriteAll(const uint8_t* data, uint32_t length);
  void ClosePipe();

  OVERLAPPED readOverlapped_{};
  OVERLAPPED writeOverlapped_{};
  clPipeBuffer buffer_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;

 private:
  // Waits for an overlapped call on pipe_; cancels it when stop is asked.
  ErrorCode Complete(OVERLAPPED& overlapped, DWORD& transferred);
};

}  // namespace d2
