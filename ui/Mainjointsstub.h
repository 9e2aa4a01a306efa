// Declarations of the panels and sub-windows the main window uses, as
// agreed with their modules; replaced by their own headers when they are
// merged. Declarations only.
#pragma once
#include <functional>

#include "ui/controls/Formbasicutil.h"
#include "windows/Fundriveshadowutil.h"

namespace d2 {

class clFormDiskSelector : public clFormBasic {
 public:
  bool Build();
  clFunDisk* Choose(bool forSource, clFunDiskList& disks, clFunDisk* current);
};
clFormDiskSelector* DiskSelector();
bool BuildDiskSelector();

class clFormFilter : public clFormBasic {
 public:
  bool Build();
  bool ShowFor(clFunDisk& source, clFunDisk* target);
  void DriveArrived(clFunDrive& drive);
  bool Showing() const;
};
clFormFilter* FilterWindow();
bool BuildFilterWindow();

class clPanelConfig {
 public:
  bool Build(TForm& form);
  void Retext();
  void RefreshStatus();
  void DiskAdded(clFunDisk& disk);
  void DiskRemoved(clFunDisk& disk);
  void PreselectSource();
  void RefreshSourceTile();
  void ShowIdleControls();
  void Lock();
  void Unlock();
  clFunDisk* Source() const;
  clFunDisk* Target() const;
  std::function<void()> onStart;
  std::function<int(std::function<int()>)> runSubWindow;
  std::function<clFunDiskList*()> disks;
};
clPanelConfig& PanelConfig();

class clPanelProgress {
 public:
  bool Build(TForm& form);
  void Retext();
  void Show();
  void Hide();
  void Refresh();
  std::function<void()> onCancel;
};
clPanelProgress& PanelProgress();

}  // namespace d2
