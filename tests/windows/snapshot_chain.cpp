// The snapshot chain of a clone run on Windows (or Wine), everything real:
// the shipped service program carried as this program's resource is
// written out, started for the run, asked for a shadow copy of C:\ through
// the pipe, and ended and deleted afterwards. Wine has no Win32_ShadowCopy,
// so the request fails with WMI's error: the warning must say so, the
// drive must stay on its live volume, a delete must leave the path alone,
// and no service process may be left behind.
// Ends with "snapshot chain: N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/Systemfun.h"
#include "devices/Winhelperfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "tests/windows/Winchecks.h"
#include "text/Utf8util.h"
#include "windows/Duplikatorserviceutil.h"
#include "windows/Fundriveshadowutil.h"
#include "windows/Logfileutil.h"
#include "windows/Snapshotrunutil.h"

namespace {

using d2test::Check;

bool ServiceRuns(d2::clDeployHost& host) {
  std::vector<d2::RunningProcess> processes;
  if (host.ListProcesses(processes) != d2::kOk) return true;  // cannot tell: assume the worst
  for (const auto& p : processes)
    if (p.exeName == d2::kServiceFileName16) return true;
  return false;
}

// The log as text, without its byte-order mark.
std::string LogText() {
  const std::u16string wide = d2::WinWidenUtf8(d2::logPath());
  std::ifstream in(std::wstring(wide.begin(), wide.end()).c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return d2::Utf16ToUtf8(text);
}

int Finish() { return d2test::CheckSummary("snapshot chain"); }

}  // namespace

int main() {
  auto host = d2::CreateSystemDeployHost();
  if (!host) {
    Check(false, "the system's deployment host");
    return Finish();
  }
  if (ServiceRuns(*host)) {
    Check(false, "no service program runs before the test (it ends them by name)");
    return Finish();
  }
  d2::clDuplikatorService service(*host);
  Check(service.PrepareFolder() == d2::kOk, "application folder made");
  Check(service.DeployService() == d2::kOk, "service program written from the resource");

  wchar_t temp[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  const std::string results =
      d2::Utf16ToUtf8(std::u16string(temp, temp + length)) + "d2-snapshot-chain-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(std::wstring(temp, temp + length).append(L"d2-snapshot-chain-")
                       .append(std::to_wstring(GetCurrentProcessId())).c_str(),
                   nullptr);
  d2::SetResultsParent(results);
  if (!d2::CreateCloneInterface() || !d2::createLog()) {
    Check(false, "log created in " + results);
    return Finish();
  }

  d2::clSnapshotRunCompanion companion(service, true);
  companion.BeforeRun();
  Check(companion.Connect(), "service started and client connected");

  d2::clFunDrive drive(nullptr, 1048576, 1 << 30);
  drive.driveLetter = 'C';
  d2::CreateDriveSnapshot(drive);
  Check(drive.snapshotPath.empty(), "without shadow copies the drive stays on its live volume");
  const std::string log = LogText();
  const size_t at = log.find("! Create Snapshot[C:\\] failed, error=[");
  Check(at != std::string::npos, "the failed create is a warning naming the volume");
  if (at != std::string::npos) {
    const unsigned long code = std::strtoul(log.c_str() + at + 38, nullptr, 10);
    std::printf("create answered %lu (0x%08lx)\n", code, code);
    Check(code >= 0x80000000ul, "the code is WMI's negative HRESULT");
  }

  const std::u16string shadow = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
  drive.snapshotPath = shadow;
  d2::DeleteDriveSnapshot(drive);
  Check(drive.snapshotPath == shadow, "a failed delete keeps the snapshot path");
  Check(LogText().find("! Delete Snapshot[\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7] failed, error=[") !=
            std::string::npos,
        "the failed delete is a warning naming the path");
  drive.snapshotPath.clear();

  companion.Disconnect();
  d2::closeLog();
  companion.AfterRun();
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = !ServiceRuns(*host);
    if (!gone) Sleep(100);
  }
  Check(gone, "the service program was ended after the run");
  Check(service.RemoveService() == d2::kOk, "service program deleted");
  const std::u16string path = d2::WinWidenUtf8(service.ServicePath());
  Check(GetFileAttributesW(std::wstring(path.begin(), path.end()).c_str()) == INVALID_FILE_ATTRIBUTES,
        "no service program file left");
  d2::removeResults();
  d2::DestroyCloneInterface();
  return Finish();
}
