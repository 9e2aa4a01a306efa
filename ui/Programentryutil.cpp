/*
 * Decides whether this process goes on to start or gives way to a running instance. It keeps no
 * state and reaches the system only through clEntryHost.
 */
#include "ui/Programentryutil.h"

namespace d2 {

namespace {

constexpr char16_t kApplicationTitle[] = u"Duplikator2";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool IsRestartArgument(std::string_view argument) {
  constexpr std::string_view kRestart = "-restart";
  // Equal lengths keep the index inside kRestart below, and an empty argument or "-restarted"
  // fails here.
  if (argument.size() != kRestart.size()) return false;
  for (size_t i = 0; i < argument.size(); ++i)
    if (Lower(argument[i]) != kRestart[i]) return false;
  return true;
}

bool EnterProgram(std::string_view firstArgument, clEntryHost& host) {
  if (IsRestartArgument(firstArgument)) {
    // The previous instance is closing; start once its window is gone.
    while (host.RunningWindowExists()) host.Pause();
    host.SetApplicationTitle(kApplicationTitle);
    return true;
  }
  if (host.RunningWindowExists()) {
    if (host.RunningWindowMinimised()) host.RestoreRunningWindow();
    host.ForegroundRunningWindow();
    return false;
  }
  host.SetApplicationTitle(kApplicationTitle);
  return true;
}

}  // namespace d2
