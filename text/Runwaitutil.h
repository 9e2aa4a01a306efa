// Starts another program without a window and waits for it to end.
#pragma once
#include <cstdint>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

// Command line "\"path\" arguments" (or "\"path\"" without arguments),
// started in `folder` (the current one when empty). While waiting, in
// slices of 50 ms, `pump` runs so a window stays responsive. True when
// the program could be started; its exit code is not looked at.
bool RunAndWait(const std::string& path, const std::string& arguments, const std::string& folder,
                void (*pump)() = nullptr);

// RunAndWait that also gives the program's exit code: kOk with it when the
// program ran, the system's error when it could not be started.
ErrorCode RunAndWaitForExit(const std::string& path, const std::string& arguments, const std::string& folder,
                            void (*pump)(), uint32_t& exitCode);

// The same start without a window and without pumping, waiting at most
// timeoutMs. kOk with the program's exit code; kErrorTimeout when it still
// runs at the end (it is then ended, so nothing is left behind); the
// system's error when it cannot be started.
ErrorCode RunHiddenWithTimeout(const std::string& path, const std::string& arguments, uint32_t timeoutMs,
                               uint32_t& exitCode);

// The command line RunAndWait builds.
std::string RunCommandLine(const std::string& path, const std::string& arguments);

}  // namespace d2
