// The start-up glue of the main window: what it asks of the system (the
// Windows side: process set-up, languages, service, disks model, the clone
// run) and of the other windows (the panels and sub-windows), each behind a
// small interface so the window's own order and failure rules run over
// fakes in the tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clonejobutil.h"
#include "ui/Stdbuttonutil.h"

namespace d2 {

class TForm;
struct clFunDisk;
class clFunDiskList;
class clFunDrive;
class clDiskModelObserver;

// The operating system as start-up sees it.
struct OsFacts {
  uint32_t versionCode = 0;   // devices/Versionfun.h
  uint32_t architecture = 0;  // devices/Versionfun.h
  std::string name;           // as the program shows it
  bool windowsPE = false;     // the MiniNT key exists
};

// Processor 32-bit x86 or x64, Windows from Vista up to the Windows 10
// server code.
bool OsSupported(uint32_t versionCode, uint32_t architecture);

// The system side of the main window.
class clMainPlatform {
 public:
  virtual ~clMainPlatform() = default;
  // Construction: version, error mode, privileges, the application folder
  // and the clone job's globals. Failures here surface later (the service
  // cannot be deployed), so nothing is answered.
  virtual void PrepareProcess() = 0;
  // Start-up step 2: where the catalogs come from and the language is chosen.
  virtual CatalogResourceFinder CatalogFinder() = 0;
  virtual std::string SettingsPath() = 0;
  virtual uint16_t DisplayLanguage() = 0;
  // Step 7: the service program written out, the clone interface ready.
  virtual bool PrepareCloneMachinery() = 0;
  // Step 8: the disks model with the form as the target of device notices
  // and the observer told of disk changes.
  virtual bool InitialiseDisks(TForm& form, clDiskModelObserver& observer) = 0;
  // Pending device events, handled now (may call the observer).
  virtual void PollDisks() = 0;
  virtual clFunDiskList* Disks() = 0;
  // Read once and kept; records the pre-installation environment.
  virtual OsFacts Os() = 0;
  // The clone of the current group: arming around a system clone, then
  // StartClone with the pump.
  virtual CloneResult RunClone(void (*pump)()) = 0;
  // The result folder of the last run.
  virtual std::string ResultFolder() = 0;
  // At exit: the service program deleted, the disks model shut down.
  virtual void ShutDown() = 0;
};

// The other windows of the program, as the main window uses them.
class clMainWindows {
 public:
  virtual ~clMainWindows() = default;
  // The configuration and progress panels on the main form (step 5).
  virtual bool BuildPanels(TForm& form) = 0;
  virtual void RetextPanels() = 0;
  // Settings, filter (with its path buffer) and disk selector (step 6).
  virtual bool BuildSubWindows() = 0;
  virtual void ShowSettings() = 0;
  // Configuration panel.
  virtual void DiskAdded(clFunDisk& disk) = 0;
  virtual void DiskRemoved(clFunDisk& disk) = 0;
  virtual void RefreshStatus() = 0;
  // Pre-select the source, refresh its tile and the status, show Start,
  // Filter and the status line (step 12).
  virtual void ShowIdle() = 0;
  virtual clFunDisk* Target() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Progress panel.
  virtual void ShowProgress() = 0;
  virtual void RefreshProgress() = 0;
  // The last refresh, after the worker finished.
  virtual void EndProgress() = 0;
  virtual void HideProgress() = 0;
  // The filter window adds the drive's root when it is showing.
  virtual void DriveArrived(clFunDrive& drive) = 0;
};

// Disks listed besides the system's, once, at the first device poll: the
// test build's image files. The shipped program passes none.
using ExtraDisks = std::function<std::vector<std::unique_ptr<clFunDisk>>()>;

// The program's real ones; the system side exists in Windows builds only.
std::unique_ptr<clMainPlatform> CreateSystemMainPlatform(ExtraDisks extraDisks = {});
std::unique_ptr<clMainWindows> CreateProgramWindows(clMainPlatform& platform);

}  // namespace d2
