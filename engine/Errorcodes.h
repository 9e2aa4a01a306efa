// Error codes: 32-bit, 0 for success, otherwise a Windows system error code.
// The same numbers are used on every platform so that logs read alike.
#pragma once
#include <cstdint>

namespace d2 {

using ErrorCode = uint32_t;

constexpr ErrorCode kOk = 0;
constexpr ErrorCode kErrorInconsistent = 1;     // inconsistent structure
constexpr ErrorCode kErrorNoDevice = 2;         // no device, handle or target
constexpr ErrorCode kErrorPathNotFound = 3;     // a target path is missing
constexpr ErrorCode kErrorNotAvailable = 5;     // not available, not readable (access denied)
constexpr ErrorCode kErrorNotEnoughMemory = 8;  // also "more data than the buffer holds"
constexpr ErrorCode kErrorInvalidData = 13;
constexpr ErrorCode kErrorNotWritable = 19;
constexpr ErrorCode kErrorNotReady = 21;
constexpr ErrorCode kErrorSectorNotFound = 27;
constexpr ErrorCode kErrorNotSupported = 50;
constexpr ErrorCode kErrorEmptyRequest = 87;    // also "invalid parameter"
constexpr ErrorCode kErrorDiskFull = 112;
constexpr ErrorCode kErrorBufferTooSmall = 122; // buffer too small or not allocatable
constexpr ErrorCode kErrorBadPipe = 230;        // bad reply on the pipe
constexpr ErrorCode kErrorMediaChanged = 1110;
constexpr ErrorCode kErrorIoDevice = 1117;
constexpr ErrorCode kErrorCancelled = 1223;
constexpr ErrorCode kErrorDeviceNotConnected = 1167;
constexpr ErrorCode kErrorOutOfMemory = 1450;
constexpr ErrorCode kErrorTimeout = 1460;

}  // namespace d2
