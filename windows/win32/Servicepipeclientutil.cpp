/*
 * Sends requests to the service over a named pipe and waits for the replies. One client thread is
 * shared by all callers; it is started by startClient or by the first transact and lives until
 * stopClient. Each transact makes its own job, submits it to that thread and takes the reply out
 * of it. Reference counts keep the thread and the job alive while somebody uses them.
 */
#include "windows/Servicepipeclientutil.h"

#include <cstring>
#include <mutex>
#include <new>

#include "pipe/Pipemessageutil.h"
#include "pipe/win32/Winpipeclientutil.h"

namespace d2 {

namespace {

class clServicePipeClientJob : public clWinPipeClientJob {
 public:
  bool IsClass(const char* name) const override {
    if (name != nullptr && std::strcmp(name, "clServicePipeClientJob") == 0) return true;
    return clWinPipeClientJob::IsClass(name);
  }
  ErrorCode parseReply(const uint8_t* data, uint32_t count, uint32_t& consumed) override {
    return ParseServiceReply(data, count, consumed, replyPayload);
  }
  // The request points into block_, which the job owns, so block_ must not change while the job is
  // with the client thread.
  ErrorCode SetRequest(uint16_t command, const uint8_t* payload, size_t length) {
    const ErrorCode built = BuildServiceRequest(command, payload, length, block_);
    if (built != kOk) return built;
    request = block_.data();
    requestLength = uint32_t(block_.size());
    return kOk;
  }

  std::vector<uint8_t> replyPayload;

 private:
  std::vector<uint8_t> block_;
};

std::mutex clientLock;  // guards client
clWinPipeClientThread* client = nullptr;

// The running client with a reference for the caller, starting it when
// needed.
ErrorCode AcquireClient(clWinPipeClientThread*& out) {
  // The lock is held through the start, so two first callers cannot create two threads.
  std::lock_guard<std::mutex> guard(clientLock);
  if (client == nullptr) {
    auto* made = new (std::nothrow) clWinPipeClientThread();
    if (made == nullptr) return kErrorBufferTooSmall;
    clVarnItem::AddRef(made);
    made->pipeName = kServicePipeName;
    const ErrorCode started = made->start();
    if (started != kOk) {
      // A client that failed to start is not kept, and the next call tries again with a new one.
      made->stop();
      clVarnItem::Release(made);
      return started;
    }
    client = made;
  }
  // The first reference belongs to the global pointer, this one to the caller, who must release
  // it.
  clVarnItem::AddRef(client);
  out = client;
  return kOk;
}

}  // namespace

// Only starts the thread: the caller's reference is given back at once and the global one keeps
// the client.
ErrorCode startClient() {
  clWinPipeClientThread* running = nullptr;
  const ErrorCode started = AcquireClient(running);
  clVarnItem::Release(running);
  return started;
}

void stopClient() {
  clWinPipeClientThread* stopping = nullptr;
  {
    // The pointer is taken out under the lock, but the stop runs outside it, so other callers are
    // not blocked meanwhile. A transact already under way holds its own reference; a later one
    // starts a new client.
    std::lock_guard<std::mutex> guard(clientLock);
    stopping = client;
    client = nullptr;
  }
  if (stopping == nullptr) return;
  stopping->stop();
  clVarnItem::Release(stopping);
}

ErrorCode transact(uint16_t command, const uint8_t* payload, uint32_t payloadLength,
                   std::vector<uint8_t>& replyPayload) {
  replyPayload.clear();
  auto* job = new (std::nothrow) clServicePipeClientJob();
  if (job == nullptr) return kErrorBufferTooSmall;
  clVarnItem::AddRef(job);
  ErrorCode result = job->Init();
  if (result == kOk) result = job->SetRequest(command, payload, payloadLength);
  clWinPipeClientThread* running = nullptr;
  if (result == kOk) result = AcquireClient(running);
  if (result == kOk) {
    running->submit(job);
    result = running->wait(job, RequestTimeLimit());
    clVarnItem::Release(running);
  }
  // The reply is taken only after a successful wait; on every failure the caller's vector stays
  // empty.
  if (result == kOk) replyPayload.swap(job->replyPayload);
  clVarnItem::Release(job);
  return result;
}

}  // namespace d2
