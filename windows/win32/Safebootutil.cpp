// The Windows side of the safe-mode first boot: the Winlogon values through
// the registry helpers (64-bit view), bcdedit through the process runner.
#include "windows/Safebootutil.h"

#include <new>

#include "devices/Winhelperfun.h"
#include "text/Runwaitutil.h"

namespace d2 {

namespace {

class clWinWinlogonRegistry : public clWinlogonRegistry {
 public:
  ErrorCode ReadValue(const std::u16string& name, std::u16string& value) override {
    return RegistryReadString(RegistryRoot::LocalMachine64, kWinlogonKey, name, value);
  }
  ErrorCode WriteValue(const std::u16string& name, const std::u16string& value) override {
    return RegistryWriteString(RegistryRoot::LocalMachine64, kWinlogonKey, name, value);
  }
  ErrorCode DeleteValue(const std::u16string& name) override {
    // Both views: a 32-bit program's earlier writes may sit in the copy.
    return RegistryDeleteValue(RegistryRoot::LocalMachine64, kWinlogonKey, name);
  }
};

class clWinToolRunner : public clToolRunner {
 public:
  std::string SystemToolsFolder() override { return WinNarrowToUtf8(d2::SystemToolsFolder()); }
  ErrorCode RunHidden(const std::string& program, const std::string& arguments, uint32_t& exitCode) override {
    return RunAndWaitForExit(program, arguments, std::string(), nullptr, exitCode);
  }
};

}  // namespace

std::unique_ptr<clWinlogonRegistry> CreateSystemWinlogonRegistry() {
  return std::unique_ptr<clWinlogonRegistry>(new (std::nothrow) clWinWinlogonRegistry());
}

std::unique_ptr<clToolRunner> CreateSystemToolRunner() {
  return std::unique_ptr<clToolRunner>(new (std::nothrow) clWinToolRunner());
}

}  // namespace d2
