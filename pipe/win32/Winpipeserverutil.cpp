/*
 * Accepts pipe clients on one thread and serves each on a thread of its own. The server's run
 * steps through state_: it creates an instance, starts a connect, waits for a client and hands the
 * handle to a new clWinPipeConnect. That object reads requests, passes them to handleRequest and
 * writes the replies. connections_ is used by the accepting thread while it runs, which also drops
 * finished connections between its steps and stops the remaining ones at the end.
 */
#include "pipe/win32/Winpipeserverutil.h"

#include <sddl.h>

#include <cstring>
#include <new>

namespace d2 {

namespace {

// Full access for the local Administrators group and the local system
// account only, nothing inherited.
constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// Not in every MinGW header set; the value is Windows Vista's.
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

}  // namespace

clWinPipeConnect::clWinPipeConnect(clWinPipeServerThread* owner, HANDLE instance) : server_(owner) {
  pipe_ = instance;
}

clWinPipeConnect::~clWinPipeConnect() { clWinPipeThread::stop(); }

bool clWinPipeConnect::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeConnect") == 0) return true;
  return clWinPipeIoThread::IsClass(name);
}

// Ends with the first error, such as the failed peek after the client has gone. The finished flag
// then lets the server drop this connection.
uint32_t clWinPipeConnect::run() {
  std::vector<uint8_t> reply;
  while (!StopRequested()) {
    const ErrorCode read = ReadWaiting();
    if (read != kOk) return read;
    if (buffer_.Held() != 0) {
      uint32_t consumed = 0;
      reply.clear();
      // Runs on this connection's thread, so several calls can be under way at once on the same
      // server object.
      const ErrorCode handled = server_->handleRequest(buffer_.Data(), buffer_.Held(), consumed, reply);
      if (handled != kOk) return handled;
      if (consumed != 0) {
        buffer_.Consume(consumed);
        if (!reply.empty()) {
          const ErrorCode written = WriteAll(reply.data(), uint32_t(reply.size()));
          if (written != kOk) return written;
        }
        // Goes round again without sleeping, because the next request may already be waiting.
        continue;
      }
    }
    Sleep(10);
  }
  return kOk;
}

// The accepting thread goes first, since it uses everything released below and stops the
// connections on its way out. A derived class whose handleRequest uses its own members has to call
// stop in its own destructor, because those members are gone by now.
clWinPipeServerThread::~clWinPipeServerThread() {
  clWinPipeThread::stop();
  CloseInstance();
  clVarnItem::Release(connections_);
  if (connectOverlapped_.hEvent != nullptr) CloseHandle(connectOverlapped_.hEvent);
  if (security_ != nullptr) LocalFree(security_);
}

bool clWinPipeServerThread::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWinPipeServerThread") == 0) return true;
  return clWinPipeThread::IsClass(name);
}

ErrorCode clWinPipeServerThread::handleRequest(const uint8_t*, uint32_t count, uint32_t& consumed,
                                               std::vector<uint8_t>& reply) {
  consumed = count;
  reply.clear();
  return kOk;
}

ErrorCode clWinPipeServerThread::start() {
  if (pipeName == nullptr) return kErrorEmptyRequest;
  if (connections_ == nullptr) {
    connections_ = new (std::nothrow) clVarnItemList();
    if (connections_ == nullptr) return kErrorOutOfMemory;
    clVarnItem::AddRef(connections_);
  }
  if (connectOverlapped_.hEvent == nullptr) {
    // Manual reset, because a wait on the event and GetOverlappedResult both look at it; an event
    // reset by the first wait could leave the second one hanging.
    connectOverlapped_.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (connectOverlapped_.hEvent == nullptr) return GetLastError();
  }
  if (security_ == nullptr &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &security_, nullptr))
    return GetLastError();
  return clWinPipeThread::start();
}

// Closes an instance that no connection has taken over. state_ must still hold the old value here,
// as it tells whether a connect is pending; callers reset it afterwards.
void clWinPipeServerThread::CloseInstance() {
  if (instance_ == INVALID_HANDLE_VALUE) return;
  if (state_ == 2) {
    // The pending connect refers to the event; let it end first.
    CancelIo(instance_);
    DWORD ignored = 0;
    GetOverlappedResult(instance_, &connectOverlapped_, &ignored, TRUE);
  }
  CloseHandle(instance_);
  instance_ = INVALID_HANDLE_VALUE;
}

void clWinPipeServerThread::RemoveFinished() {
  clVarnItem* item = connections_->Head();
  while (item != nullptr) {
    // Fetched before Remove, which may destroy the item.
    clVarnItem* next = item->Next();
    if (static_cast<clWinPipeConnect*>(item)->Finished()) {
      connections_->Remove(item);
      if (connectionCount_ > 0) --connectionCount_;
    }
    item = next;
  }
}

uint32_t clWinPipeServerThread::run() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = security_;
  attributes.bInheritHandle = FALSE;
  const auto* name = reinterpret_cast<const wchar_t*>(pipeName);
  while (!StopRequested()) {
    if (state_ == 0) {
      instance_ = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   maxInstances, outBufferSize, inBufferSize, 1000, &attributes);
      if (instance_ != INVALID_HANDLE_VALUE) {
        state_ = 1;
      } else {
        // Creation also fails while maxInstances instances exist. Dropping finished connections
        // closes their handles, so a later round can succeed.
        Sleep(10);
        RemoveFinished();
      }
      continue;
    }
    if (state_ == 1) {
      if (ConnectNamedPipe(instance_, &connectOverlapped_)) {
        Sleep(10);
        RemoveFinished();
        continue;
      }
      // An overlapped connect reports its outcome through the error code, even when nothing went
      // wrong.
      const DWORD error = GetLastError();
      // The client came between the creation of the instance and this call. No operation is
      // pending then, so the wait in state 2 is skipped.
      if (error == ERROR_PIPE_CONNECTED) {
        state_ = 3;
      } else if (error == ERROR_IO_PENDING) {
        state_ = 2;
      } else {
        CloseInstance();
        state_ = 0;
      }
      continue;
    }
    if (state_ == 2) {
      // The short wait keeps the loop responsive to a stop request and lets finished connections
      // be cleared while no client comes.
      if (WaitForSingleObject(connectOverlapped_.hEvent, 10) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        if (GetOverlappedResult(instance_, &connectOverlapped_, &ignored, FALSE)) {
          state_ = 3;
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
          CloseInstance();
          state_ = 0;
        }
      }
      RemoveFinished();
      continue;
    }
    // State 3: the connection takes over the instance.
    auto* connection = new (std::nothrow) clWinPipeConnect(this, instance_);
    if (connection == nullptr) {
      CloseInstance();
    } else {
      // The connection closes the handle from now on; keeping it here would make CloseInstance
      // close it a second time.
      instance_ = INVALID_HANDLE_VALUE;
      connection->initialBufferSize = outBufferSize;
      // Listed before the start, so that the list's reference holds the connection. If the start
      // fails, Remove gives that reference up and the pipe is closed with the object.
      clVarnItemList::Append(connections_, connection);
      if (connection->start() == kOk)
        ++connectionCount_;
      else
        connections_->Remove(connection);
    }
    // Back to creating, so that the next client finds an instance while this one is being served.
    state_ = 0;
  }
  CloseInstance();
  state_ = 0;
  while (clVarnItem* item = connections_->Head()) {
    // Keeps the connection alive past Remove, so that stop can wait for its thread before the
    // object goes. This happens while the server still exists, because that thread may be inside
    // handleRequest.
    clVarnItem::AddRef(item);
    connections_->Remove(item);
    static_cast<clWinPipeConnect*>(item)->stop();
    clVarnItem::Release(item);
  }
  connectionCount_ = 0;
  return 0;
}

}  // namespace d2
