// The snapshot service's pipe server: the transport's server with the
// service's pipe name, answering each request through HandleServiceRequest.
#pragma once
#include "pipe/win32/Winpipeserverutil.h"
#include "service/Servicerequestutil.h"

namespace d2 {

class clServicePipeServerThread : public clWinPipeServerThread {
 public:
  explicit clServicePipeServerThread(const ServiceRequestContext& context);
  ~clServicePipeServerThread() override;
  bool IsClass(const char* name) const override;
  ErrorCode handleRequest(const uint8_t* data, uint32_t count, uint32_t& consumed,
                          std::vector<uint8_t>& reply) override;

 private:
  ServiceRequestContext context_;
};

}  // namespace d2
