// The restart Restarter asks for: the system's in the shipped program, a
// recorder in the test build (tests/windows/Recordedrestart.cpp).
#pragma once
#include <memory>

#include "windows/Safebootutil.h"

namespace d2 {

std::unique_ptr<clComputerRestart> CreateProgramRestart();

}  // namespace d2
