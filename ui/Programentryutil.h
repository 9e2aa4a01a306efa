// The desktop program's entry rule: one instance at a time, recognised by
// its main window; "-restart" waits for the old instance to go first.
#pragma once
#include <string>
#include <string_view>

namespace d2 {

// "-restart" in any case.
bool IsRestartArgument(std::string_view argument);

// What the entry asks of the system about a running instance's main window
// (class "TFormDuplikator", title "Duplikator2").
class clEntryHost {
 public:
  virtual ~clEntryHost() = default;
  virtual bool RunningWindowExists() = 0;
  virtual bool RunningWindowMinimised() = 0;
  virtual void RestoreRunningWindow() = 0;
  virtual void ForegroundRunningWindow() = 0;
  // Between two looks while waiting for the old window to go.
  virtual void Pause() = 0;
  virtual void SetApplicationTitle(const std::u16string& title) = 0;
};

// True when this instance goes on to start; false when another one was
// brought to the front instead and this one ends (exit code 0).
bool EnterProgram(std::string_view firstArgument, clEntryHost& host);

}  // namespace d2
