// The main window: the program's one designed form and its controller,
// which builds everything else at start-up, ticks every 100 ms, guards the
// close while a clone runs and carries one clone from Start to the result.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ui/Maincomponentutil.h"
#include "ui/Paneltitleutil.h"
#include "ui/Panelwaitingutil.h"
#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclformmove.h"
#include "windows/Fundriveshadowutil.h"

namespace d2 {

// The designed form. Its window is of class "TFormDuplikator", which a
// second start looks for.
class TFormDuplikator : public TForm {
 public:
  TFormDuplikator();
};

constexpr char16_t kMainWindowClass[] = u"TFormDuplikator";
constexpr char16_t kMainWindowTitle[] = u"Duplikator2";
// The version the main window shows, as one number: 5.01.04.
constexpr int kProgramVersionNumber = 50104;
// "5.01.04" from 50104.
std::u16string VersionText(int number);

// The start-up sequence's place, in the numbers the overlay shows.
class clFormMain : public clFormBasic, public clDiskModelObserver {
 public:
  clFormMain() = default;
  ~clFormMain() override;

  // Borrowed until ShutDown.
  void Use(clMainPlatform* platform, clMainWindows* windows);
  // Construction of the form: process set-up, the form's values, the hook
  // on the first activation. False after showing 20011 and terminating the
  // application.
  bool Construct();
  // The first activation: off-screen, caption, the main timer pointed at
  // the start-up.
  void FirstActivation();
  // The start-up sequence (the timer's first tick). False when it stopped
  // and the window was asked to close.
  bool StartUp();
  // Every later tick: progress while cloning, else device events.
  void Tick();
  void CloseCheck(bool& canClose);
  void ExitClicked();
  void OptionsClicked();
  // Start pressed: question, lock, the clone, the result, unlock.
  void StartClicked();
  void ApplyLanguage();
  // A modal sub-window between dimming and undimming the main window.
  int RunSubWindow(const std::function<int()>& show);

  // Disk events of the disks model.
  void DiskArrived(const clFunDisk& disk) override;
  void DiskRemoved(const clFunDisk& disk) override;
  void DriveChanged(const clFunDrive& drive) override;
  void MediaChanged() override;
  // At exit: the system side's clean-up; the window parts are freed.
  void ShutDown();

  bool UiReady() const { return uiReady_; }
  bool Cloning() const { return cloning_; }
  TTimer* MainTimer() const { return mainTimer_.get(); }
  clPanelWaiting& Waiting() { return waiting_; }
  clPanelTitle& Title() { return title_; }
  TLabel* ModelLabel() const { return model_.get(); }
  TLabel* VersionLabel() const { return version_.get(); }
  TclFormMove* FormMove() const { return formMove_.get(); }

  // Told of each number the overlay shows (the tests follow the climb).
  std::function<void(int)> onStartUpNumber;

 private:
  bool BuildContent();
  bool CheckOs();
  void Climb(int number);
  void StartUpFailed();
  void HookTick();
  std::unique_ptr<TImage> Picture(const std::string& name, int left, int top);
  std::unique_ptr<TLabel> GreyLabel(int top, std::u16string text);

  clMainPlatform* platform_ = nullptr;
  clMainWindows* windows_ = nullptr;
  std::unique_ptr<TTimer> mainTimer_;
  clPanelWaiting waiting_;
  clPanelTitle title_;
  std::unique_ptr<TImage> background_;
  std::unique_ptr<TImage> upperRule_;
  std::unique_ptr<TImage> lowerRule_;
  std::unique_ptr<TImage> middleRule_;
  std::unique_ptr<TImage> bannerImage_;
  std::unique_ptr<TLabel> model_;
  std::unique_ptr<TLabel> version_;
  std::unique_ptr<TclFormMove> formMove_;
  std::unique_ptr<TImage> logo_;
  bool uiReady_ = false;
  bool cloning_ = false;
};

clFormMain& FormMain();

// What the other windows call.
void ApplyLanguage();
int RunSubWindow(std::function<int()> show);
TForm* MainForm();

}  // namespace d2
