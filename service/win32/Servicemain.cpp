// HalvardDuplikator2-1Bay-Service: "-AppStart" serves the snapshot pipe
// until the process is ended, "-AppStop" ends every other process of this
// program's file name, anything else exits at once. Exit code 0 always.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <new>
#include <string>

#include "devices/Winhelperfun.h"
#include "pipe/Pipemessageutil.h"
#include "service/Serviceapiutil.h"
#include "service/Servicerequestutil.h"
#include "service/win32/Servicepipeserverutil.h"
#include "text/Utf8util.h"

namespace {

using namespace d2;

constexpr int kCsidlSystem = 0x0025;
constexpr UINT kStoppedExitCode = 9;

bool SameNoCase(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

const wchar_t* FileNamePart(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != 0; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

void StopOthers() {
  wchar_t own[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const wchar_t* ownName = FileNamePart(own);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || !SameNoCase(FileNamePart(entry.szExeFile), ownName)) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;  // gone meanwhile, or not ours to end
    // A refusal leaves that process running; nothing else is to be done
    // about it, and the exit code stays 0 either way.
    if (!TerminateProcess(process, kStoppedExitCode)) OutputDebugStringW(L"-AppStop: a process could not be ended");
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

// Another instance is serving when the pipe opens (or has no free instance).
bool AlreadyServing() {
  HANDLE pipe = CreateFileW(reinterpret_cast<const wchar_t*>(kServicePipeName), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
    return true;
  }
  return GetLastError() == ERROR_PIPE_BUSY;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Serve() {
  WindowsVersion();
  SetErrorMode(SEM_FAILCRITICALERRORS);
  // A privilege that stays off shows up as the WMI call's own error.
  if (EnableAllPrivileges() != kOk) OutputDebugStringW(L"privileges could not be enabled");
  if (AlreadyServing()) return;
  if (!StartServiceApi()) return;

  ServiceRequestContext context;
  context.api = &ServiceApi();
  context.runner = &SystemProcessRunner();
  context.systemFolder = ServiceVssadminFolder();
  if (context.systemFolder.empty()) context.systemFolder = Utf16ToUtf8(SpecialFolderW(kCsidlSystem));

  auto* server = new (std::nothrow) clServicePipeServerThread(context);
  if (server == nullptr) {
    StopServiceApi();
    return;
  }
  clVarnItem::AddRef(server);
  if (server->start() != kOk) {
    server->stop();
    clVarnItem::Release(server);
    StopServiceApi();
    return;
  }
  while (!server->Finished()) {
    Sleep(1000);
    PumpMessages();
  }
  server->stop();
  clVarnItem::Release(server);
  StopServiceApi();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 0;
  if (count >= 2) {
    if (SameNoCase(arguments[1], L"-AppStart"))
      Serve();
    else if (SameNoCase(arguments[1], L"-AppStop"))
      StopOthers();
  }
  LocalFree(arguments);
  return 0;
}
