// The server side of the pipe transport: the thread that creates pipe
// instances and accepts clients, and one thread per connected client that
// hands the received bytes to the server's handleRequest.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "pipe/win32/Winpipethreadutil.h"

namespace d2 {

class clWinPipeServerThread;

class clWinPipeConnect : public clWinPipeIoThread {
 public:
  // Takes over the connected instance.
  clWinPipeConnect(clWinPipeServerThread* owner, HANDLE instance);
  ~clWinPipeConnect() override;
  bool IsClass(const char* name) const override;
  uint32_t run() override;

 private:
  clWinPipeServerThread* server_;  // not counted: the server outlives its connections
};

class clWinPipeServerThread : public clWinPipeThread {
 public:
  ~clWinPipeServerThread() override;
  bool IsClass(const char* name) const override;
  // The connection list, the connect event and the pipe's security, then
  // the thread.
  ErrorCode start() override;
  uint32_t run() override;
  // Called on a connection's thread with every byte received so far. Sets
  // consumed to 0 while a message is incomplete; a reply is written back;
  // an error ends the connection. The base uses everything and answers
  // nothing.
  virtual ErrorCode handleRequest(const uint8_t* data, uint32_t count, uint32_t& consumed,
                                  std::vector<uint8_t>& reply);

  uint32_t maxInstances = 255;
  uint32_t outBufferSize = 0;
  uint32_t inBufferSize = 0;
  const char16_t* pipeName = nullptr;  // not owned

  uint32_t ConnectionCount() const { return connectionCount_; }

 private:
  void RemoveFinished();
  void CloseInstance();

  clVarnItemList* connections_ = nullptr;
  OVERLAPPED connectOverlapped_{};
  HANDLE instance_ = INVALID_HANDLE_VALUE;
  uint32_t state_ = 0;  // 0 create instance, 1 connect, 2 wait for a client, 3 connected
  std::atomic<uint32_t> connectionCount_{0};
  PSECURITY_DESCRIPTOR security_ = nullptr;
};

}  // namespace d2
