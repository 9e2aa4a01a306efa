// Configuration Manager access for the device lists and the report.
#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <vector>

#include "devices/Winhelperfun.h"

namespace d2 {

namespace {

// Node properties are short texts; a longer answer is a broken driver.
constexpr ULONG kMaxPropertyBytes = 64 * 1024;

// Codes without a case of their own end as kErrorNoDevice, so callers can tell apart only success,
// lack of memory and a short buffer.
ErrorCode FromConfigRet(CONFIGRET result) {
  switch (result) {
    case CR_SUCCESS:
      return kOk;
    case CR_OUT_OF_MEMORY:
      return kErrorOutOfMemory;
    case CR_BUFFER_SMALL:
      return kErrorBufferTooSmall;
    case CR_NO_SUCH_VALUE:
    case CR_NO_SUCH_DEVNODE:
    default:
      return kErrorNoDevice;
  }
}

}  // namespace

bool DeviceNodeParent(uint32_t instance, uint32_t& parent) {
  DEVINST found = 0;
  if (CM_Get_Parent(&found, DEVINST(instance), 0) != CR_SUCCESS) return false;
  parent = found;
  return true;
}

bool DeviceNodeStatus(uint32_t instance, uint32_t& status, uint32_t& problem) {
  ULONG nodeStatus = 0, nodeProblem = 0;
  // The outputs are assigned after success, so a failure leaves the caller's values alone.
  if (CM_Get_DevNode_Status(&nodeStatus, &nodeProblem, DEVINST(instance), 0) != CR_SUCCESS) return false;
  status = nodeStatus;
  problem = nodeProblem;
  return true;
}

bool DeviceNodeStarted(uint32_t instance) {
  uint32_t status = 0, problem = 0;
  // A node whose status cannot be read counts as not started.
  return DeviceNodeStatus(instance, status, problem) && (status & kDeviceNodeStarted) != 0;
}

ErrorCode DeviceNodeProperty16(uint32_t instance, uint32_t property, uint32_t expectedType, std::u16string& value) {
  ULONG type = 0, length = 0;
  // The first call passes no buffer and just asks for the length, so CR_BUFFER_SMALL is an
  // expected answer here.
  CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(DEVINST(instance), property, &type, nullptr, &length, 0);
  if (result != CR_SUCCESS && result != CR_BUFFER_SMALL) return FromConfigRet(result);
  if (length == 0 || length > kMaxPropertyBytes) return kErrorInvalidData;
  std::vector<uint8_t> bytes(length);
  result = CM_Get_DevNode_Registry_PropertyW(DEVINST(instance), property, &type, bytes.data(), &length, 0);
  if (result != CR_SUCCESS) return FromConfigRet(result);
  // The type is checked after the second call, the one that delivered the data.
  if (type != expectedType) return kErrorInvalidData;
  // Bounded by both the reported length and the buffer. An odd last byte is dropped: 7 bytes give
  // 3 units.
  const size_t units = std::min<size_t>(length, bytes.size()) / 2;
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    // Units are joined low byte first, so 0x41 0x00 becomes "A". Text ends at the first zero unit
    // or at the end of the data.
    const char16_t unit = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  value = std::move(text);
  return kOk;
}

ErrorCode DeviceNodeProperty8(uint32_t instance, uint32_t property, uint32_t expectedType, std::string& value) {
  std::u16string wide;
  const ErrorCode error = DeviceNodeProperty16(instance, property, expectedType, wide);
  if (error != kOk) return error;
  value = WinNarrowToUtf8(wide);
  return kOk;
}

}  // namespace d2
