// The disk selector: the small modal window in which the user picks the
// source or the target disk from a list. Built once at start-up, refilled at
// every opening; the disks belong to the disks model.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/controls/Formbasicutil.h"
#include "ui/controls/Tclboxcaptionbutton.h"
#include "windows/Fundriveshadowutil.h"

namespace d2 {

// "Disk 1 - 466 GB / Model (C:, D:)"; without the parenthesised list when
// letters is 0 (bit 0 = A:).
std::u16string DiskSelectorText(const clFunDisk& disk, uint32_t letters);

class clFormDiskSelector : public clFormBasic {
 public:
  // The form and its parts; false when any cannot be made.
  bool Build();
  // Modal; the chosen disk, or null for Cancel, an empty list or a disk
  // the list no longer holds. forSource picks the title and the candidates;
  // a target list leaves out source (the current source), when given.
  clFunDisk* Choose(bool forSource, clFunDiskList& disks, clFunDisk* current, clFunDisk* source = nullptr);

  void OnShow() override;
  // OK and double-click: the selected line's disk, confirmed.
  void Confirm();
  void Cancel();

  // What the disks model knows and the list alone does not; the main
  // window points these at its model. Defaults: the platform's system-disk
  // rule and no letters.
  std::function<bool(const clFunDisk&)> isTargetCandidate;
  std::function<uint32_t(const clFunDisk&)> lettersOf;

  TListBox* List() const { return list_.get(); }
  TclBoxCaptionButton* OkButton() const { return ok_.get(); }
  TclBoxCaptionButton* CancelButton() const { return cancel_.get(); }
  TLabel* Title() const { return titleLabel_.get(); }
  TclRectangle* TitleBand() const { return titleBand_.get(); }

 private:
  void Fill(bool forSource, clFunDiskList& disks, clFunDisk* current, clFunDisk* source);
  void Retext();

  std::unique_ptr<TclRectangle> titleBand_;
  std::unique_ptr<TLabel> titleLabel_;
  std::unique_ptr<TListBox> list_;
  std::unique_ptr<TclBoxCaptionButton> ok_;
  std::unique_ptr<TclBoxCaptionButton> cancel_;
  clFunDisk* chosen_ = nullptr;
  uint8_t confirmed_ = 0;
};

// The one disk selector; null before BuildDiskSelector or when it failed.
clFormDiskSelector* DiskSelector();
bool BuildDiskSelector();
void FreeDiskSelector();

}  // namespace d2
