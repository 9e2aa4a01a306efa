// The service program's lifetime on a real (or Wine's) Windows: this
// program carries a stand-in service program as its BINRES resource, and
// the deployment writes it into the application folder, starts it with
// "-AppStart", ends a running one before replacing its file, ends it by
// name while a process of another name lives on, and deletes the file.
// Only processes this test started are ended; it refuses to run when a
// process of the service program's name is already there.
// Ends with "service deployment: N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/Systemfun.h"
#include "devices/Winhelperfun.h"
#include "tests/windows/Winchecks.h"
#include "windows/Duplikatorserviceutil.h"

namespace {

using d2::ErrorCode;

using d2test::Check;

// Copies the UTF-16 units one by one; wchar_t has 16 bits on Windows, so surrogate pairs survive.
std::wstring Wide(const std::string& text) {
  const std::u16string wide = d2::WinWidenUtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

// Binary mode keeps the "\r\n" that ReadStandinLog splits on. A file that cannot be opened reads
// as empty, just like an empty one.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FolderExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// With id 0 a process of that name under any id counts; otherwise only the one with this id.
bool ServiceNamedProcessRuns(d2::clDeployHost& host, DWORD id = 0) {
  std::vector<d2::RunningProcess> processes;
  if (host.ListProcesses(processes) != d2::kOk) return true;  // cannot tell: assume the worst
  for (const auto& p : processes)
    if ((id == 0 || p.id == id) && p.exeName == d2::kServiceFileName16) return true;
  return false;
}

// A stand-in's report line: its process id and its arguments.
struct StandinLine {
  DWORD pid = 0;
  std::string exe;
  std::string args;
};

// Parses lines of the form "pid=40 exe=a.exe args=-AppStart". Here " exe=" is found at 6 and "
// args=" at 16, so the name is the 5 characters from 11 and the arguments start at 22.
std::vector<StandinLine> ReadStandinLog(const std::string& path) {
  std::vector<StandinLine> lines;
  const std::string text = ReadFileBytes(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;  // still being written
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    const size_t exe = line.find(" exe="), args = line.find(" args=");
    // A line of another shape is dropped and does not count towards the line number WaitForStandin
    // waits for.
    if (line.rfind("pid=", 0) != 0 || exe == std::string::npos || args == std::string::npos || args < exe) continue;
    StandinLine parsed;
    parsed.pid = DWORD(std::strtoul(line.c_str() + 4, nullptr, 10));
    parsed.exe = line.substr(exe + 5, args - exe - 5);
    parsed.args = line.substr(args + 6);
    lines.push_back(parsed);
  }
  return lines;
}

// Waits for the n-th line of the log (1-based).
bool WaitForStandin(const std::string& log, size_t count, StandinLine& line) {
  // 300 tries 100 ms apart, so about 30 s before giving up. The count must be at least 1, and on a
  // timeout the caller's line keeps its old content.
  for (int i = 0; i < 300; ++i) {
    const std::vector<StandinLine> lines = ReadStandinLog(log);
    if (lines.size() >= count) {
      line = lines[count - 1];
      return true;
    }
    Sleep(100);
  }
  return false;
}

// What this test started, ended at the end whatever happened before.
std::vector<HANDLE> started;

// Call this while the process still exists. The open handle lets its exit code be read after it
// has ended, and belongs to the started list, so callers must not close it.
HANDLE Track(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  if (process) started.push_back(process);
  return process;
}

// Does not wait: a process that is still ending gives false, as does a null handle.
bool EndedWithCode(HANDLE process, DWORD code) {
  if (!process || WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  DWORD exitCode = 0;
  return GetExitCodeProcess(process, &exitCode) && exitCode == code;
}

bool Runs(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// Closes each handle, so copies held elsewhere are invalid afterwards. Clearing the list makes a
// second call harmless.
void EndWhatWasStarted() {
  for (HANDLE process : started) {
    if (Runs(process)) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
  }
  started.clear();
}

// The steps depend on their order: each started program adds one log line, the bystander the first
// and the two launches the second and third. An early return leaves the cleanup to main.
void Run() {
  const std::unique_ptr<d2::clDeployHost> host = d2::CreateSystemDeployHost();
  if (!host) {
    Check(false, "system host");
    return;
  }
  if (ServiceNamedProcessRuns(*host)) {
    Check(false, "no service program runs before the test (it would be ended by name; refusing)");
    return;
  }
  d2::clDuplikatorService service(*host);
  Check(!service.InWindowsPE(), "not Windows PE (no MiniNT key)");
  Check(host->Is64BitWindows(), "64-bit Windows");
  Check(service.ServiceResourceId() == d2::kResourceService64, "the 64-bit build is chosen");
  std::printf("application folder: %s\n", service.ApplicationFolder().c_str());
  const std::string common = d2::SpecialFolder(35);
  Check(!common.empty() && service.ApplicationFolder() == common + "\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE",
        "application folder under the common application-data folder");

  wchar_t temp[MAX_PATH] = {};
  // The call returns 0 on failure and the needed size when the buffer is too small, so both ends
  // are refused. The path it gives ends with a backslash, which is why file names are appended
  // directly.
  const DWORD tempLength = GetTempPathW(MAX_PATH, temp);
  if (tempLength == 0 || tempLength >= MAX_PATH) {
    Check(false, "temporary folder");
    return;
  }
  const std::string tempFolder = d2::WinNarrowToUtf8(std::u16string(temp, temp + tempLength));
  const std::string log = tempFolder + "d2-standin-" + std::to_string(GetCurrentProcessId()) + ".log";
  // Old lines would shift the numbering that the waits below rely on.
  Check(d2::FileDelete(log) == d2::kOk, "no stand-in log left over");
  // Set before anything is started, because a child gets its copy of the environment at creation.
  Check(SetEnvironmentVariableW(L"D2_STANDIN_LOG", Wide(log).c_str()) != 0, "stand-in log named");

  Check(service.PrepareFolder() == d2::kOk, "PrepareFolder");
  Check(FolderExists(service.ApplicationFolder()), "application folder exists");

  Check(service.DeployService() == d2::kOk, "DeployService");
  d2::ResourceBytes resource;
  Check(host->ReadResource(d2::kProgramResourceType, d2::kResourceService64, resource) == d2::kOk &&
            resource.size > 2 && resource.data[0] == 'M' && resource.data[1] == 'Z',
        "resource 22006 holds a program");
  // Built with an explicit size, since program bytes contain zeros that would end a C string.
  const std::string expected(reinterpret_cast<const char*>(resource.data), resource.size);
  Check(ReadFileBytes(service.ServicePath()) == expected, "service program file holds resource 22006");

  // A process of another name, from the same program bytes.
  const std::string bystander = tempFolder + "d2-bystander-" + std::to_string(GetCurrentProcessId()) + ".exe";
  Check(CopyFileW(Wide(service.ServicePath()).c_str(), Wide(bystander).c_str(), FALSE) != 0, "bystander copied");
  // Quoted because the temporary path may contain spaces, and kept in a writable string because
  // CreateProcessW may modify its command line.
  std::wstring commandLine = L"\"" + Wide(bystander) + L"\" -Bystander";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  HANDLE bystanderProcess = nullptr;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    bystanderProcess = info.hProcess;
    started.push_back(bystanderProcess);
  }
  Check(bystanderProcess != nullptr, "bystander started");
  StandinLine line;
  Check(WaitForStandin(log, 1, line) && line.args == "-Bystander", "bystander reported");

  Check(service.LaunchService() == d2::kOk, "LaunchService");
  const bool first = WaitForStandin(log, 2, line);
  Check(first && line.exe == d2::kServiceFileName && line.args == "-AppStart",
        "service program runs with \"-AppStart\" (saw exe=" + line.exe + " args=" + line.args + ")");
  // Opened before the next DeployService ends the process; afterwards its id might no longer lead
  // to it.
  const HANDLE firstProcess = first ? Track(line.pid) : nullptr;

  // A start-up that finds the program running ends it before replacing it.
  Check(service.DeployService() == d2::kOk, "DeployService over a running service program");
  // EndedWithCode does not wait, so this passes only if the process is already gone when
  // DeployService returns.
  Check(EndedWithCode(firstProcess, 9), "the running service program was ended with code 9");
  Check(ReadFileBytes(service.ServicePath()) == expected, "file written again");

  Check(service.LaunchService() == d2::kOk, "LaunchService again");
  const bool second = WaitForStandin(log, 3, line);
  Check(second && line.args == "-AppStart", "second service program runs");
  const DWORD secondPid = second ? line.pid : 0;
  const HANDLE secondProcess = second ? Track(secondPid) : nullptr;
  size_t ended = 0;
  // A count of one shows that the bystander, though made of the same bytes, was not taken for a
  // service program.
  Check(service.EndService(&ended) == d2::kOk && ended == 1, "EndService ended one process");
  Check(EndedWithCode(secondProcess, 9), "service program ended with code 9");
  // Without the test of second, a missing log line would pass id 0 and turn this into a search by
  // name alone.
  Check(second && !ServiceNamedProcessRuns(*host, secondPid), "its id is no longer listed");
  Check(Runs(bystanderProcess), "the process of another name lives on");

  Check(service.RemoveService() == d2::kOk, "RemoveService");
  Check(!d2::FileExists(service.ServicePath()), "service program file deleted");
  Check(service.RemoveService() == d2::kOk, "RemoveService without a file");

  // The bystander must have ended first, as Windows does not delete the file of a running program.
  EndWhatWasStarted();
  Check(d2::FileDelete(bystander) == d2::kOk, "bystander file removed");
  Check(d2::FileDelete(log) == d2::kOk, "stand-in log removed");
}

}  // namespace

int main() {
  Run();
  // Covers the early returns of Run; after a full run the list is already empty.
  EndWhatWasStarted();
  return d2test::CheckSummary("service deployment");
}
