/*
 * Gives pipe classes a stoppable thread and, on top of it, overlapped reads and writes that notice
 * a stop request. start creates a thread on Body, which calls the virtual run; stop sets a flag
 * that run has to check and then waits for the end. ReadWaiting collects what has arrived in
 * buffer_, WriteAll sends one message, and both leave the waiting to Complete. Each direction has
 * its own OVERLAPPED and event.
 */
#include "pipe/win32/Winpipethreadutil.h"

#include <cstring>
#include <exception>

namespace d2 {

// Derived members are already gone here, so classes whose run uses such members stop the thread in
// their own destructors; this call then finds nothing to do.
clWinPipeThread::~clWinPipeThread() { clWinPipeThread::stop(); }

// Passes other names up to the base, so an object answers to its own class and to those above it.
bool clWinPipeThread::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeThread") == 0) return true;
  return clVarnItem::IsClass(name);
}

DWORD WINAPI clWinPipeThread::Body(void* self) {
  auto* thread = static_cast<clWinPipeThread*>(self);
  DWORD code = 1;
  try {
    code = thread->run();
  } catch (...) {
    // The thread's exit code 1 is what is left of it.
    code = 1;
  }
  // Also reached after an exception; stop would otherwise wait for ever.
  thread->finished_.store(true);
  return code;
}

ErrorCode clWinPipeThread::start() {
  // The handle stays until stop closes it, so a thread whose run has ended is not started again
  // before that.
  if (thread_ != nullptr) return kOk;
  // Set before the thread exists, as it may read them at once.
  stopRequested_.store(false);
  finished_.store(false);
  thread_ = CreateThread(nullptr, 0, &Body, this, 0, nullptr);
  if (thread_ == nullptr) {
    const ErrorCode error = GetLastError();
    stopRequested_.store(true);
    finished_.store(true);
    return error != kOk ? error : kErrorNotAvailable;
  }
  return kOk;
}

// May be called repeatedly, but not from the thread itself: finished_ is set after run returns, so
// the call would wait for its own end.
void clWinPipeThread::stop() {
  if (thread_ == nullptr) return;
  stopRequested_.store(true);
  while (!finished_.load()) Sleep(10);
  // The body has returned; its last steps out of the thread are short.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

clWinPipeIoThread::~clWinPipeIoThread() {
  clWinPipeThread::stop();
  ClosePipe();
  if (readOverlapped_.hEvent != nullptr) CloseHandle(readOverlapped_.hEvent);
  if (writeOverlapped_.hEvent != nullptr) CloseHandle(writeOverlapped_.hEvent);
}

bool clWinPipeIoThread::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeIoThread") == 0) return true;
  return clWinPipeThread::IsClass(name);
}

ErrorCode clWinPipeIoThread::start() {
  for (OVERLAPPED* overlapped : {&readOverlapped_, &writeOverlapped_}) {
    if (overlapped->hEvent != nullptr) continue;
    overlapped->hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (overlapped->hEvent == nullptr) return GetLastError();
  }
  if (initialBufferSize != 0 && buffer_.Capacity() == 0 && buffer_.Allocate(initialBufferSize) != kOk)
    return kErrorBufferTooSmall;
  return clWinPipeThread::start();
}

void clWinPipeIoThread::ClosePipe() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  // Bytes of the old connection mean nothing to the next one.
  buffer_.Consume(buffer_.Held());
}

ErrorCode clWinPipeIoThread::Complete(OVERLAPPED& overlapped, DWORD& transferred) {
  for (;;) {
    // A slice of 10 ms, after which the result and the stop flag are checked.
    WaitForSingleObject(overlapped.hEvent, 10);
    if (GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE)) return kOk;
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) return kOk;  // the rest of the message comes with the next read
    if (error != ERROR_IO_INCOMPLETE && error != ERROR_IO_PENDING) return error;
    if (StopRequested()) {
      // The buffer must not go while the system may still write into it.
      CancelIo(pipe_);
      GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE);
      return kErrorCancelled;
    }
  }
}

ErrorCode clWinPipeIoThread::ReadWaiting() {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &waiting, nullptr)) return GetLastError();
  // Nothing has arrived, which is no error; the caller sleeps and asks again, so no read is left
  // hanging on an idle pipe.
  if (waiting == 0) return kOk;
  // Comes before Free(), because growing may move the block.
  const ErrorCode room = buffer_.MakeRoom(waiting);
  if (room != kOk) return room;
  DWORD got = 0;
  if (!ReadFile(pipe_, buffer_.Free(), waiting, nullptr, &readOverlapped_)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return error;
  }
  const ErrorCode done = Complete(readOverlapped_, got);
  if (done != kOk) return done;
  if (got > waiting) return kErrorInvalidData;
  // Counts got, not waiting: the peek covers all queued messages, but a read ends with one. With
  // messages of 30 and 50 bytes there is room for 80, this read adds 30 and the next call fetches
  // 50.
  buffer_.Added(got);
  return kOk;
}

// Returns after the system is done with data, so the caller may then reuse or free it.
ErrorCode clWinPipeIoThread::WriteAll(const uint8_t* data, uint32_t length) {
  if (length == 0) return kOk;
  if (!WriteFile(pipe_, data, length, nullptr, &writeOverlapped_)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
  }
  DWORD written = 0;
  const ErrorCode done = Complete(writeOverlapped_, written);
  if (done != kOk) return done;
  // A message pipe takes a message whole or not at all.
  return written == length ? kOk : ErrorCode(ERROR_WRITE_FAULT);
}

}  // namespace d2
