// Whether a clone may start: the message the status line shows and that
// keeps Start disabled, or 0 when the clone is ready.
#pragma once
#include <cstdint>

namespace d2 {

constexpr uint32_t kMsgTargetNotFound = 20051;
constexpr uint32_t kMsgDataTooBig = 20052;
constexpr uint32_t kMsgNoDataSelected = 20053;
constexpr uint32_t kMsgSourceNotFound = 20054;
constexpr uint32_t kMsgReady = 0;  // no message: Start may be pressed

// selectedBytes is the planned copy size of the source (0 when nothing is
// selected); targetBytes is 0 when the target has no device. Equal sizes
// count as too big.
uint32_t ReadinessMessage(bool sourceChosen, bool targetChosen, uint64_t selectedBytes, uint64_t targetBytes);

// The English text of one of the four messages above; empty for any other.
const char* ReadinessText(uint32_t message);

}  // namespace d2
