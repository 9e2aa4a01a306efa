#include "service/win32/Servicepipeserverutil.h"

#include <cstring>

#include "pipe/Pipemessageutil.h"

namespace d2 {

clServicePipeServerThread::clServicePipeServerThread(const ServiceRequestContext& context) : context_(context) {
  pipeName = kServicePipeName;
}

clServicePipeServerThread::~clServicePipeServerThread() { clWinPipeThread::stop(); }

bool clServicePipeServerThread::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clServicePipeServerThread") == 0) return true;
  return clWinPipeServerThread::IsClass(name);
}

ErrorCode clServicePipeServerThread::handleRequest(const uint8_t* data, uint32_t count, uint32_t& consumed,
                                                   std::vector<uint8_t>& reply) {
  // Connections call in on their own threads; the api itself runs every
  // request on its one worker, in arrival order. The context is only read.
  ServiceRequestContext context = context_;
  return HandleServiceRequest(data, count, context, consumed, reply);
}

}  // namespace d2
