// There is no snapshot service outside Windows: the client cannot start and
// every request fails as not available.
#include "windows/Servicepipeclientutil.h"

namespace d2 {

ErrorCode startClient() { return kErrorNotAvailable; }
void stopClient() {}

ErrorCode transact(uint16_t, const uint8_t*, uint32_t, std::vector<uint8_t>& replyPayload) {
  replyPayload.clear();
  return kErrorNotAvailable;
}

}  // namespace d2
