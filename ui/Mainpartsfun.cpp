// The main window's view of the configuration and progress panels, the
// disk selector, the filter window and the settings window.
#include <memory>

#include "report/Devicereportutil.h"
#include "ui/Formsettingsutil.h"
#include "ui/Maincomponentutil.h"
#include "ui/Formdiskselectorutil.h"
#include "ui/Formfilterutil.h"
#include "ui/Panelconfigutil.h"
#include "ui/Panelprogressutil.h"
#include "ui/frmDuplikator.h"

namespace d2 {

namespace {

// Holds no window state: the calls go on to the shared panels and windows. Only the platform is
// kept, by reference, so it must outlive this object.
class clProgramWindows final : public clMainWindows {
 public:
  explicit clProgramWindows(clMainPlatform& platform) : platform_(platform) {}

  bool BuildPanels(TForm& form) override {
    clPanelConfig& config = PanelConfig();
    // The panel is a shared static object that keeps this callback, so this object must still
    // exist whenever the panel asks for the disks.
    config.disks = [this] { return platform_.Disks(); };
    config.settingsPath = platform_.SettingsPath();
    config.onStart = [] { FormMain().StartClicked(); };
    config.runSubWindow = [](std::function<int()> show) { return RunSubWindow(std::move(show)); };
    // The progress panel is built only when the configuration panel succeeded.
    return config.Build(form) && PanelProgress().Build(form);
  }
  void RetextPanels() override {
    PanelConfig().Retext();
    PanelProgress().Retext();
  }
  bool BuildSubWindows() override {
    if (!BuildSettingsWindow()) return false;
    // The callbacks belong to the window instance, so they can be set only after a successful
    // build and must be set again after a rebuild.
    SettingsWindow()->applyLanguage = [] { ApplyLanguage(); };
    SettingsWindow()->writeReport = [](const std::string& path) { return WriteSystemDeviceReport(path); };
    return BuildFilterWindow() && BuildDiskSelector();
  }
  void ShowSettings() override { ShowSettingsWindow(); }
  void DiskAdded(clFunDisk& disk) override { PanelConfig().DiskAdded(disk); }
  void DiskRemoved(clFunDisk& disk) override { PanelConfig().DiskRemoved(disk); }
  void RefreshStatus() override { PanelConfig().RefreshStatus(); }
  // PreselectSource may return without drawing anything, when no disk qualifies or the source is
  // unchanged, so the tile is refreshed separately. ShowIdleControls ends the sequence because it
  // opens the gate that holds back the panel's status updates, then refreshes the status itself.
  void ShowIdle() override {
    clPanelConfig& config = PanelConfig();
    config.PreselectSource();
    config.RefreshSourceTile();
    config.RefreshStatus();
    config.ShowIdleControls();
  }
  clFunDisk* Target() override { return PanelConfig().Target(); }
  void Lock() override { PanelConfig().Lock(); }
  void Unlock() override { PanelConfig().Unlock(); }
  void ShowProgress() override { PanelProgress().Show(); }
  void RefreshProgress() override { PanelProgress().Refresh(); }
  void EndProgress() override { PanelProgress().EndRefresh(); }
  void HideProgress() override { PanelProgress().Hide(); }
  void DriveArrived(clFunDrive& drive) override {
    clFormFilter* filter = FilterWindow();
    // A drive that arrives while the filter window is missing or hidden is not passed on.
    if (filter != nullptr && filter->Showing()) filter->DriveArrived(drive);
  }

 private:
  clMainPlatform& platform_;
};

}  // namespace

std::unique_ptr<clMainWindows> CreateProgramWindows(clMainPlatform& platform) {
  return std::make_unique<clProgramWindows>(platform);
}

}  // namespace d2
