// Calling a control's event handler. The handler may destroy the control
// that owns the event, so it runs from a copy of the function.
#pragma once
#include <utility>

namespace d2 {

template <typename Event, typename... Args>
void FireEvent(const Event& event, Args&&... args) {
  if (!event) return;
  Event copy = event;
  copy(std::forward<Args>(args)...);
}

}  // namespace d2
