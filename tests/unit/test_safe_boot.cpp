// The safe-mode first boot of a system clone over an in-memory machine: the
// Winlogon values, a bcdedit that keeps the default entry's safeboot
// element, the application folder and the restart request.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/Versionfun.h"
#include "text/Runwaitutil.h"
#include "windows/Duplikatorserviceutil.h"
#include "windows/Restarterutil.h"
#include "windows/Safebootutil.h"

namespace d2 {
namespace {

constexpr char kApp[] = "C:\\ProgramData\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE";
// The same path as kRestarter16, here as narrow text for the file calls and there as UTF-16 for
// the registry. Both start with kApp, so the three must change together.
constexpr char kRestarter[] = "C:\\ProgramData\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE\\Restarter.exe";
constexpr char16_t kRestarter16[] = u"C:\\ProgramData\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE\\Restarter.exe";
// Sysnative is the alias through which a 32-bit process on 64-bit Windows reaches the native
// System32 folder. FakeTools accepts bcdedit only under this full path.
constexpr char kTools[] = "C:\\Windows\\Sysnative";
constexpr char kBcdedit[] = "C:\\Windows\\Sysnative\\bcdedit.exe";
constexpr char16_t kExplorer[] = u"explorer.exe";

// The files of the machine; only what the safe boot uses answers.
class FakeFiles : public clDeployHost {
 public:
  // ReadResource hands out a pointer into these strings, so an entry must stay unchanged while its
  // bytes are in use.
  std::map<uint32_t, std::string> resources{{kResourceRestarter, "restarter-bytes"}};
  std::map<std::string, std::string> files;
  // Anything other than kOk makes the write or the removal fail with that code and leaves the
  // files as they were.
  ErrorCode writeError = kOk, removeError = kOk;
  // Counts successful writes and removals of files that existed. Zero therefore shows that a run
  // left the files alone.
  int changes = 0;

  std::string CommonAppDataFolder() override { return "C:\\ProgramData"; }
  ErrorCode CreateFolder(const std::string&) override { return kOk; }
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  ErrorCode RemoveFile(const std::string& path) override {
    if (removeError != kOk) return removeError;
    // erase returns 0 or 1, so removing an absent file succeeds without counting as a change.
    changes += int(files.erase(path));
    return kOk;
  }
  ErrorCode ReadResource(const char* type, uint32_t id, ResourceBytes& bytes) override {
    const auto found = resources.find(id);
    if (std::string(type) != "BINRES" || found == resources.end()) return 1814;
    bytes.data = reinterpret_cast<const uint8_t*>(found->second.data());
    bytes.size = found->second.size();
    return kOk;
  }
  ErrorCode WriteWholeFile(const std::string& path, const void* data, size_t size) override {
    if (writeError != kOk) return writeError;
    ++changes;
    files[path] = std::string(static_cast<const char*>(data), size);
    return kOk;
  }
  ErrorCode ListProcesses(std::vector<RunningProcess>&) override { return kOk; }
  // The safe boot has no need of this call, so it refuses, as does ShellOpenHidden.
  ErrorCode TerminateProcessById(uint32_t, uint32_t) override { return kErrorNotAvailable; }
  ErrorCode ShellOpenHidden(const std::string&, const std::string&) override { return kErrorNotAvailable; }
  bool IsWindowsPE() override { return false; }
  bool Is64BitWindows() override { return true; }
};

// The Winlogon key; a value named in failWrite (or failDelete) refuses.
class FakeRegistry : public clWinlogonRegistry {
 public:
  std::map<std::u16string, std::u16string> values{{kShellValue, kExplorer}};
  std::set<std::u16string> failWrite, failDelete;
  // Refused writes and deletes of absent values are not counted.
  int changes = 0;

  ErrorCode ReadValue(const std::u16string& name, std::u16string& value) override {
    // Cleared before the lookup, so a failed read cannot leave an old text in the caller's
    // variable.
    value.clear();
    const auto found = values.find(name);
    if (found == values.end()) return kErrorNoDevice;
    value = found->second;
    return kOk;
  }
  ErrorCode WriteValue(const std::u16string& name, const std::u16string& value) override {
    if (failWrite.count(name)) return kErrorNotAvailable;
    ++changes;
    values[name] = value;
    return kOk;
  }
  ErrorCode DeleteValue(const std::u16string& name) override {
    if (failDelete.count(name)) return kErrorNotAvailable;
    changes += int(values.erase(name));
    return kOk;
  }
  bool Has(const std::u16string& name) const { return values.count(name) != 0; }
  // The marker keeps a missing value apart from one that exists but is empty.
  std::u16string Get(const std::u16string& name) const { return Has(name) ? values.at(name) : u"<absent>"; }
};

// bcdedit on a boot store with one default entry: /set adds the safeboot
// element, /deletevalue removes it (exit code 1 when it is not there, as
// the real tool answers).
class FakeTools : public clToolRunner {
 public:
  bool bcdeditPresent = true;
  // Any value but 0 becomes the exit code of every run, and the safeboot element is then left as
  // it is.
  uint32_t forcedExit = 0;
  bool safeBoot = false;
  // Holds the arguments of the runs that started, including those that ended with a failing exit
  // code.
  std::vector<std::string> runs;

  std::string SystemToolsFolder() override { return kTools; }
  ErrorCode RunHidden(const std::string& program, const std::string& arguments, uint32_t& exitCode) override {
    exitCode = 0;
    // A tool that cannot start is reported through the returned ErrorCode and is not recorded. One
    // that starts and fails returns kOk with an exit code other than 0, so the code under test has
    // to look at both.
    if (!bcdeditPresent || program != kBcdedit) return kErrorNoDevice;
    runs.push_back(arguments);
    if (forcedExit != 0) {
      exitCode = forcedExit;
    } else if (arguments == "/set {default} safeboot minimal") {
      safeBoot = true;
    } else if (arguments == "/deletevalue {default} safeboot") {
      // The exit code depends on the old state, so it is taken before the element is cleared.
      exitCode = safeBoot ? 0 : 1;
      safeBoot = false;
    } else {
      // Arguments are compared literally. A changed spelling ends with an error here instead of
      // passing as a successful run.
      exitCode = 87;
    }
    return kOk;
  }
};

class FakeRestart : public clComputerRestart {
 public:
  // Counted before the answer is given, so a refused request shows as well.
  int requests = 0;
  ErrorCode answer = kOk;
  ErrorCode RestartComputer() override {
    ++requests;
    return answer;
  }
};

// One machine for both sides of the test: the safe boot works on the fakes, and the test reads the
// result from them. Members are constructed in the order of their declaration, so the fakes must
// stand before safeBoot, which is built from them.
struct Machine {
  FakeFiles files;
  FakeRegistry registry;
  FakeTools tools;
  clSafeBoot safeBoot{files, registry, tools, kApp};
};

// The fields are, in order, whether the source is the system disk, whether there is a source disk
// object, and the Windows version.
SafeBootSource SystemDiskOnWindows10() { return {true, true, kWin10}; }

TEST(SafeBoot, ArmsOnlyTheRunningWindows10SystemDisk) {
  struct Case {
    const char* name;
    SafeBootSource source;
    bool arms;
  };
  // All three conditions must hold. The refused rows break one each: the first flag for the data
  // disk, the second for the missing disk object, the version for Windows 8.1 and Server 2012 R2.
  const Case cases[] = {
      {"system disk, Windows 10", {true, true, kWin10}, true},
      {"system disk, Server 2016 and later", {true, true, kWinServer10}, true},
      {"data disk, Windows 10", {false, true, kWin10}, false},
      {"system disk, Windows 8.1", {true, true, kWin81}, false},
      {"system disk, Server 2012 R2", {true, true, kWinServer2012R2}, false},
      {"no source disk object", {true, false, kWin10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const SafeBootArming armed = m.safeBoot.ArmSafeBoot(c.source);
    // failedAt is Armed after full success and NotNeeded when there was nothing to do. The error
    // is kOk in both cases, so the error alone does not tell whether the machine is armed.
    EXPECT_EQ(armed.failedAt, c.arms ? SafeBootStep::Armed : SafeBootStep::NotNeeded);
    EXPECT_EQ(armed.error, kOk);
    EXPECT_EQ(m.tools.safeBoot, c.arms);
    EXPECT_EQ(m.registry.Get(kShellValue), c.arms ? kRestarter16 : kExplorer);
    if (!c.arms) {
      // Nothing written, started or deleted, before or after the run.
      const SafeBootDisarming disarmed = m.safeBoot.DisarmSafeBoot();
      // Disarming goes by the backup value. Without one it must not even start bcdedit, which
      // would exit with 1 because no element is set.
      EXPECT_FALSE(disarmed.hadBackup);
      EXPECT_FALSE(disarmed.shellRestored);
      EXPECT_EQ(m.registry.changes, 0);
      EXPECT_EQ(m.files.changes, 0);
      EXPECT_TRUE(m.tools.runs.empty());
      EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
      EXPECT_FALSE(m.registry.Has(kShellBackupValue));
    }
  }
}

TEST(SafeBoot, ArmingWritesRestarterSwapsTheShellAndSetsSafeBoot) {
  Machine m;
  const SafeBootArming armed = m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10());
  ASSERT_EQ(armed.failedAt, SafeBootStep::Armed);
  EXPECT_EQ(m.files.files.at(kRestarter), "restarter-bytes");
  EXPECT_EQ(m.registry.Get(kShellValue), kRestarter16);
  // The backup is the one record of the shell to return to; disarming and Restarter both depend on
  // it.
  EXPECT_EQ(m.registry.Get(kShellBackupValue), kExplorer);
  EXPECT_EQ(m.tools.runs, std::vector<std::string>{"/set {default} safeboot minimal"});
  EXPECT_TRUE(m.tools.safeBoot);
}

// The disarming does not depend on how the run ended; each outcome is a run
// that leaves the machine as a clone leaves it (armed, files copied).
TEST(SafeBoot, AfterTheRunTheRunningSystemIsDisarmed) {
  // The outcome is just a label for the trace. Both rounds run the same steps, since disarming is
  // not told how the run ended.
  for (const char* outcome : {"completed", "aborted"}) {
    SCOPED_TRACE(outcome);
    Machine m;
    ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
    const SafeBootDisarming disarmed = m.safeBoot.DisarmSafeBoot();
    EXPECT_TRUE(disarmed.hadBackup);
    EXPECT_TRUE(disarmed.shellRestored);
    EXPECT_EQ(disarmed.error, kOk);
    // The element was set by the arming, so deleting it ends with 0 and not with the 1 of a
    // missing element.
    EXPECT_EQ(disarmed.toolExitCode, 0u);
    EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
    EXPECT_FALSE(m.registry.Has(kShellBackupValue));
    EXPECT_FALSE(m.tools.safeBoot);
    EXPECT_EQ(m.tools.runs.back(), "/deletevalue {default} safeboot");
    // The program can go because the shell no longer names it.
    EXPECT_FALSE(m.files.FileExists(kRestarter));
  }
}

TEST(SafeBoot, ArmingTwiceKeepsTheFirstBackup) {
  Machine m;
  ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
  ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
  // At the second arming the shell already names Restarter. Backing it up again would replace
  // explorer.exe with Restarter's own path, and the normal shell would be lost.
  EXPECT_EQ(m.registry.Get(kShellBackupValue), kExplorer);
  EXPECT_EQ(m.safeBoot.DisarmSafeBoot().error, kOk);
  EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
  EXPECT_FALSE(m.registry.Has(kShellBackupValue));
}

TEST(SafeBoot, FailedShellSwapLeavesSafeBootUnsetAndNoFile) {
  struct Case {
    const char* name;
    std::u16string failingWrite;
  };
  // Both writes belong to the same step. If the backup fails, the shell must not be touched; if
  // the shell fails, the backup already written has to be removed again.
  for (const Case& c : {Case{"backup not writable", kShellBackupValue}, Case{"shell not writable", kShellValue}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.registry.failWrite.insert(c.failingWrite);
    const SafeBootArming armed = m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10());
    EXPECT_EQ(armed.failedAt, SafeBootStep::ShellSwapped);
    EXPECT_EQ(armed.error, kErrorNotAvailable);
    EXPECT_EQ(armed.cleanupError, kOk);
    // bcdedit comes after the swap. Setting safeboot without the swapped shell would start safe
    // mode with nothing there to end it.
    EXPECT_TRUE(m.tools.runs.empty());
    EXPECT_FALSE(m.tools.safeBoot);
    EXPECT_FALSE(m.files.FileExists(kRestarter));
    EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
    EXPECT_FALSE(m.registry.Has(kShellBackupValue));
  }
}

TEST(SafeBoot, FailedCleanupIsReported) {
  Machine m;
  m.registry.failWrite.insert(kShellValue);
  m.registry.failDelete.insert(kShellBackupValue);
  m.files.removeError = 32;  // sharing violation
  const SafeBootArming armed = m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10());
  EXPECT_EQ(armed.failedAt, SafeBootStep::ShellSwapped);
  // Deleting the backup and removing the file both fail here, with different codes. The registry's
  // code is the one reported, not the 32 from the file.
  EXPECT_EQ(armed.cleanupError, kErrorNotAvailable);
}

TEST(SafeBoot, UnwritableRestarterStopsBeforeTheRegistry) {
  Machine m;
  m.files.writeError = 112;
  const SafeBootArming armed = m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10());
  EXPECT_EQ(armed.failedAt, SafeBootStep::ProgramWritten);
  EXPECT_EQ(armed.error, 112u);
  // The program is written before the registry is touched, so the shell cannot come to name a file
  // that is not there.
  EXPECT_EQ(m.registry.changes, 0);
  EXPECT_TRUE(m.tools.runs.empty());
}

TEST(SafeBoot, MissingBcdeditLeavesTheShellSwappedUntilDisarmed) {
  Machine m;
  m.tools.bcdeditPresent = false;
  const SafeBootArming armed = m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10());
  EXPECT_EQ(armed.failedAt, SafeBootStep::SafeBootSet);
  // The tool never started, so the error comes from RunHidden and not from an exit code. Unlike a
  // failed swap, this failure is not rolled back: shell, backup and file stay until
  // DisarmSafeBoot.
  EXPECT_EQ(armed.error, kErrorNoDevice);
  EXPECT_EQ(m.registry.Get(kShellValue), kRestarter16);
  EXPECT_EQ(m.registry.Get(kShellBackupValue), kExplorer);
  EXPECT_TRUE(m.files.FileExists(kRestarter));
  // The shell comes back; the failed tool is reported, the file still goes.
  const SafeBootDisarming disarmed = m.safeBoot.DisarmSafeBoot();
  EXPECT_TRUE(disarmed.shellRestored);
  EXPECT_EQ(disarmed.error, kErrorNoDevice);
  EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
  EXPECT_FALSE(m.registry.Has(kShellBackupValue));
  EXPECT_FALSE(m.files.FileExists(kRestarter));
}

TEST(SafeBoot, DisarmKeepsTheFileWhileTheShellStillNamesIt) {
  Machine m;
  ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
  // Set after the arming, which needs the same write to succeed.
  m.registry.failWrite.insert(kShellValue);
  const SafeBootDisarming disarmed = m.safeBoot.DisarmSafeBoot();
  EXPECT_TRUE(disarmed.hadBackup);
  EXPECT_FALSE(disarmed.shellRestored);
  EXPECT_EQ(disarmed.error, kErrorNotAvailable);
  // The restore stops at the shell. The file has to stay because the shell still names it, and the
  // backup has to stay so that a later attempt can restore explorer.exe. The safeboot element is
  // not deleted either.
  EXPECT_EQ(m.registry.Get(kShellValue), kRestarter16);
  EXPECT_EQ(m.registry.Get(kShellBackupValue), kExplorer);
  EXPECT_TRUE(m.files.FileExists(kRestarter));
  EXPECT_TRUE(m.tools.safeBoot);
}

TEST(SafeBoot, SwapShellWithoutReadableShellChangesNothing) {
  FakeRegistry registry;
  // With no shell to read there is nothing to back up, so SwapShell must fail before its first
  // write.
  registry.values.clear();
  EXPECT_EQ(SwapShell(registry, kRestarter16), kErrorNoDevice);
  EXPECT_EQ(registry.changes, 0);
}

// Restarter shares the backup value and the bcdedit call with DisarmSafeBoot and then asks for the
// restart. It gets no access to the files, so its own program is not part of what it undoes.
TEST(Restarter, UndoesTheArmingAndRestarts) {
  Machine m;
  ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
  FakeRestart restart;
  const RestarterResult r = RunRestarter(m.registry, m.tools, restart);
  EXPECT_EQ(r.outcome, RestarterOutcome::Restarting);
  EXPECT_EQ(r.error, kOk);
  EXPECT_EQ(restart.requests, 1);
  EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);
  EXPECT_FALSE(m.registry.Has(kShellBackupValue));
  EXPECT_FALSE(m.tools.safeBoot);
}

TEST(Restarter, WithoutBackupChangesNothingAndDoesNotRestart) {
  Machine m;
  FakeRestart restart;
  const RestarterResult r = RunRestarter(m.registry, m.tools, restart);
  // The missing backup is taken as a machine that was not armed. Restarting anyway would interrupt
  // a normal session.
  EXPECT_EQ(r.outcome, RestarterOutcome::NothingToRestore);
  EXPECT_EQ(restart.requests, 0);
  EXPECT_EQ(m.registry.changes, 0);
  EXPECT_TRUE(m.tools.runs.empty());
}

// A restart with the safeboot element still set would start safe mode
// again, now with the normal shell.
TEST(Restarter, NoRestartUnlessSafeBootWasDeleted) {
  struct Case {
    const char* name;
    bool bcdeditPresent;
    uint32_t exitCode;
  };
  for (const Case& c : {Case{"bcdedit missing", false, 0}, Case{"bcdedit fails", true, 1}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
    // Both settings are made after the arming, whose own bcdedit run has to succeed.
    m.tools.bcdeditPresent = c.bcdeditPresent;
    m.tools.forcedExit = c.exitCode;
    FakeRestart restart;
    const RestarterResult r = RunRestarter(m.registry, m.tools, restart);
    EXPECT_EQ(r.outcome, RestarterOutcome::SafeBootKept);
    // The exit code is 0 when bcdedit could not start, so the outcome has to be read and not this
    // number alone.
    EXPECT_EQ(r.toolExitCode, c.exitCode);
    EXPECT_EQ(restart.requests, 0);
    EXPECT_EQ(m.registry.Get(kShellValue), kExplorer);  // the shell is back all the same
  }
}

TEST(Restarter, ShellThatCannotBeRestoredMeansNoRestart) {
  Machine m;
  ASSERT_EQ(m.safeBoot.ArmSafeBoot(SystemDiskOnWindows10()).failedAt, SafeBootStep::Armed);
  m.registry.failWrite.insert(kShellValue);
  FakeRestart restart;
  const RestarterResult r = RunRestarter(m.registry, m.tools, restart);
  // The shell is restored before bcdedit runs. When that fails the run ends there, and safeboot
  // stays set together with the swapped shell.
  EXPECT_EQ(r.outcome, RestarterOutcome::ShellNotRestored);
  EXPECT_EQ(restart.requests, 0);
  EXPECT_EQ(m.tools.runs.size(), 1u);  // only the arming's /set
}

#ifndef _WIN32
// The runner's answer that Restarter's decision rests on: bcdedit's exit code.
TEST(RunAndWaitForExit, GivesTheExitCodeOrTheStartFailure) {
  // Starts at a value neither command returns, so a variable left unwritten cannot pass for a
  // result.
  uint32_t exitCode = 99;
  // The quotes inside the arguments must be honoured, so that the shell gets "exit 3" as one
  // argument after -c.
  EXPECT_EQ(RunAndWaitForExit("/bin/sh", "-c 'exit 3'", "", nullptr, exitCode), kOk);
  EXPECT_EQ(exitCode, 3u);
  EXPECT_EQ(RunAndWaitForExit("/bin/sh", "-c 'exit 0'", "", nullptr, exitCode), kOk);
  EXPECT_EQ(exitCode, 0u);
  // A program that cannot start is told by the return value, which keeps it apart from one that
  // ran and failed.
  EXPECT_NE(RunAndWaitForExit("/no/such/bcdedit-d2", "", "", nullptr, exitCode), kOk);
}
#endif

}  // namespace
}  // namespace d2
