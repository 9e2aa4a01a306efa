// The filter window: one folder tree per source partition with three-state
// check boxes, loaded as folders open, the selected size against the target
// size, OK keeping the new selection and Cancel restoring the one the window
// opened with. The selection itself is the filter tree's (Foldertreeutil);
// this window shows it and passes the user's clicks to it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"
#include "ui/controls/Tclframeresize.h"
#include "ui/window/Platform.h"
#include "windows/Diskmodelutil.h"
#include "windows/Foldertreeutil.h"
#include "windows/Fundriveutil.h"

namespace d2 {

// Sibling order in the tree: folders first, then names without case (full-
// width letters and digits count as their ASCII forms), then the first
// differing character after upper-casing. Negative, zero or positive.
int CompareFolderItems(const FolderItem& a, const FolderItem& b);

// "1,234 Bytes" behind a folder's name while it is counted; the name alone
// while the count is 0.
std::u16string CountingText(const std::u16string& name, uint64_t count);

// The check box a state shows, and the state a user's click asks for given
// the item's state before it (none when nothing changes).
TCheckState CheckOf(SelectionState state);
bool ClickedState(SelectionState before, TCheckState shown, SelectionState* wanted);

// The small system icon a node shows (-1 for none), from the item's path:
// the drive's root for a root ("X:\", else its volume path), the access
// path for a folder or a file. Without one a root takes the first fixed
// drive's other than the system drive (else the system drive's), a folder
// the Windows folder's; a file has none.
int FolderItemIcon(const FolderItem& item, TPlatform& platform);

class clFormFilter : public clFormBasic, public clFolderTreeEvents {
 public:
  ~clFormFilter() override;
  // The form and its parts; false when any cannot be made.
  bool Build();
  // Modal; true for OK (the selection is kept), false for Cancel (the
  // selection the window opened with is restored).
  bool ShowFor(clFunDisk& source, clFunDisk* target);
  // Adds the drive's root node while the window is showing.
  void DriveArrived(clFunDrive& drive);
  bool Showing() const { return showing_; }
  // The two size readouts and the sign; only while showing.
  void RefreshReadouts();

  void Ok();
  void Cancel();
  bool Busy() const { return busy_; }

  TTreeView* Tree() const { return tree_.get(); }
  TclBoxCaptionButton* OkButton() const { return ok_.get(); }
  TclBoxCaptionButton* CancelButton() const { return cancel_.get(); }
  TclBoxCaptionButton* SourceButton() const { return sourceButton_.get(); }
  TLabel* SourceText() const { return sourceText_.get(); }
  TLabel* SelectedValue() const { return selectedValue_.get(); }
  TLabel* TargetValue() const { return targetValue_.get(); }
  TLabel* SelectedCaption() const { return selectedCaption_.get(); }
  TLabel* TargetCaption() const { return targetCaption_.get(); }
  TImage* Sign() const { return sign_.get(); }
  TImage* WaitImage() const { return wait_.get(); }
  TTimer* WaitTimer() const { return waitTimer_.get(); }
  TclFrameResize* Resizer() const { return resize_.get(); }

  // The filter tree's events.
  void StateChanged(FolderItem& item) override;
  void ChildAdded(FolderItem& parent, FolderItem& child) override;
  void Removing(FolderItem& item) override;
  bool Pump() override;
  void LoadProgress(FolderItem& folder, uint64_t count) override;

 private:
  struct Shown {
    DriveRootItem* root;
    clFolderTreeEvents* events;  // what the root told before the window
  };
  void Retext();
  void PlaceValues();
  void AddRoot(DriveRootItem& root);
  TTreeNode* AddChildNode(TTreeNode& parent, FolderItem& item);
  void Expanding(TTreeNode& node, bool& allow);
  void Collapsed(TTreeNode& node);
  void Checked(TTreeNode& node);
  void ApplyState(FolderItem& item, SelectionState state);
  void StartWait();
  void StopWait();
  void WaitTick();
  void ShowWaitPicture(int index);
  void ClearTree();
  void Detach();
  bool Live(const DriveRootItem* root) const;
  void Finish(bool keep);

  std::unique_ptr<TclRectangle> secondBand_;
  std::unique_ptr<TclBoxCaptionButton> sourceButton_;
  std::unique_ptr<TLabel> sourceText_;
  std::unique_ptr<TTreeView> tree_;
  std::unique_ptr<TLabel> targetCaption_;
  std::unique_ptr<TLabel> targetValue_;
  std::unique_ptr<TLabel> selectedCaption_;
  std::unique_ptr<TLabel> selectedValue_;
  std::unique_ptr<TImage> sign_;
  std::unique_ptr<TImage> wait_;
  std::unique_ptr<TTimer> waitTimer_;
  std::unique_ptr<TclBoxCaptionButton> ok_;
  std::unique_ptr<TclBoxCaptionButton> cancel_;
  std::unique_ptr<TclFrameResize> resize_;
  std::unique_ptr<TImage> resizeMark_;

  std::vector<Shown> shown_;
  clFunDisk* target_ = nullptr;
  FolderItem* scanning_ = nullptr;
  uint64_t scanCount_ = 0;
  uint32_t waitCounter_ = 0;
  bool busy_ = false;
  bool cancelRequested_ = false;
  bool showing_ = false;
  bool finished_ = false;
  bool kept_ = false;
};

// The one filter window; null before BuildFilterWindow or when it failed.
clFormFilter* FilterWindow();
bool BuildFilterWindow();
void FreeFilterWindow();

}  // namespace d2
