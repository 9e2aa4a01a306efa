// The configuration panel: the body of the main window while no clone runs.
// A source tile and a target tile show the chosen disks, Filter opens the
// filter window, the status line says why Start is disabled or that the
// clone is ready. The panel keeps the tiles in step with disks that come
// and go and picks a target by itself when none is chosen.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Errorcodes.h"
#include "ui/controls/Tcldiskbutton.h"
#include "ui/controls/Tclimagecaptionbutton.h"
#include "ui/window/Forms.h"
#include "windows/Fundriveshadowutil.h"

namespace d2 {

constexpr uint32_t kMsgReadyToClone = 20050;
constexpr uint32_t kMsgSourceCaption = 20023;
constexpr uint32_t kMsgTargetCaption = 20024;
constexpr uint32_t kMsgFilterCaption = 20025;
constexpr uint32_t kMsgStartCaption = 20026;

// Both disk texts are shortened to the width of the source text label.
constexpr int kDiskTextWidth = 331;

// The data text under the source: "Data - 12.00 GB / C:, D:", "Data -
// 12.00 GB" without letters, empty without a source or, letterless, with
// nothing selected. letters: bit 0 = A:.
std::string SourceDataText(bool sourceChosen, uint64_t selectedBytes, uint32_t letters);

// The longest of: the whole text, or the text cut by one more character
// each round with "..." appended, whose measured width is at most `width`;
// the last round (just "...") when none fits.
std::u16string ShortenToWidth(const std::u16string& text, int width,
                              const std::function<int(const std::u16string&)>& measure);

// The first disk of the list (in its own order) that may be a target and
// is not the source; none when there is none.
clFunDisk* PickTarget(const clFunDiskList& disks, const clFunDisk* source,
                      const std::function<bool(const clFunDisk&)>& isTargetCandidate);

// The start-up source: the remembered disk when listed, else the listed
// disk that holds the running system, else none.
clFunDisk* DefaultSourceDisk(const clFunDiskList& disks, const std::string& rememberedKey,
                             const std::function<bool(const clFunDisk&)>& isSystemDisk);

// The picture a tile shows for a disk (none: IMG_NODISK).
const char* DiskPicture(const clFunDisk* disk);

class clPanelConfig {
 public:
  clPanelConfig();
  ~clPanelConfig();
  clPanelConfig(const clPanelConfig&) = delete;
  clPanelConfig& operator=(const clPanelConfig&) = delete;

  // Creates every control on the main form; false when any cannot be made.
  bool Build(TForm& form);
  void Retext();
  // Nothing until the idle controls were first shown (start-up ended).
  void RefreshStatus();
  void DiskAdded(clFunDisk& disk);
  void DiskRemoved(clFunDisk& disk);
  void PreselectSource();
  void RefreshSourceTile();
  void RefreshTargetTile();
  void ClearSource();
  void ClearTarget();
  // Start, Filter and the status line visible; marks start-up as ended.
  void ShowIdleControls();
  // Around a clone: the blocking image swallows clicks on the tiles.
  void Lock();
  void Unlock();
  bool Locked() const { return locked_; }

  clFunDisk* Source() const { return source_; }
  clFunDisk* Target() const { return target_; }
  // After the disk selector closed with OK; null or the current disk
  // changes nothing.
  void ChooseSource(clFunDisk* disk);
  void ChooseTarget(clFunDisk* disk);
  void SourceChanged();

  // The clicks, also reachable from the tests.
  void SourceClicked();
  void TargetClicked();
  void FilterClicked();
  void StartClicked();

  uint32_t StatusNumber() const { return status_; }
  // How the last chosen source was written to the setup file.
  ErrorCode RememberError() const { return rememberError_; }

  std::function<void()> onStart;                          // Start clicked (main window runs the clone)
  std::function<int(std::function<int()>)> runSubWindow;  // wraps a modal sub-window; unset: just call it
  std::function<clFunDiskList*()> disks;                  // the model's disk list

  // The modal sub-windows: by default the disk selector (the chosen disk
  // or null for Cancel) and the filter window (true for OK); the tests
  // replace them. Unset: nothing happens.
  std::function<clFunDisk*(bool forSource, clFunDiskList& disks, clFunDisk* current)> chooseDisk;
  std::function<bool(clFunDisk& source, clFunDisk* target)> showFilter;

  // The setup file that remembers the source ([Config] Source).
  std::string settingsPath;

  // What the panel asks of the disks and the clone group; the defaults use
  // the platform's system-disk rule, the clone group and the source's drive
  // list. Tests replace them to run over plain disks.
  std::function<bool(const clFunDisk&)> isSystemDisk;
  std::function<ErrorCode(const clFunDisk&)> openSource;  // makes it the clone source
  std::function<void()> closeSource;                       // empties the source slot
  std::function<uint64_t()> selectedBytes;                 // planned copy size of the source
  std::function<uint32_t()> sourceLetters;                 // letters of the source's volumes

  // The parts, for the main window and the tests.
  TclDiskButton* SourceButton() const { return sourceButton_.get(); }
  TclDiskButton* TargetButton() const { return targetButton_.get(); }
  TLabel* SourceText() const { return sourceText_.get(); }
  TLabel* DataText() const { return dataText_.get(); }
  TLabel* TargetText() const { return targetText_.get(); }
  TImage* SourcePicture() const { return sourcePicture_.get(); }
  TImage* TargetPicture() const { return targetPicture_.get(); }
  TImage* UsbBadge() const { return usbBadge_.get(); }
  TclImageCaptionButton* FilterButton() const { return filter_.get(); }
  TclImageCaptionButton* StartButton() const { return start_.get(); }
  TImage* BlockingImage() const { return blocking_.get(); }
  TImage* StatusSign() const { return statusSign_.get(); }
  TLabel* StatusText() const { return statusText_.get(); }

 private:
  bool IsTargetCandidate(const clFunDisk& disk) const;
  clFunDiskList* DiskList() const;
  int RunModal(const std::function<int()>& show);
  bool Busy() const;
  int Measure(const std::u16string& text);
  void ShowDiskText(TLabel& label, const clFunDisk* disk);
  void ApplyStatus();
  bool MakeSource(clFunDisk& disk);

  std::unique_ptr<TLabel> measure_;
  std::unique_ptr<TclDiskButton> sourceButton_;
  std::unique_ptr<TLabel> sourceText_;
  std::unique_ptr<TLabel> dataText_;
  std::unique_ptr<TImage> sourcePicture_;
  std::unique_ptr<TclImageCaptionButton> filter_;
  std::unique_ptr<TclDiskButton> targetButton_;
  std::unique_ptr<TLabel> targetText_;
  std::unique_ptr<TImage> targetPicture_;
  std::unique_ptr<TImage> usbBadge_;
  std::unique_ptr<TclImageCaptionButton> start_;
  std::unique_ptr<TImage> blocking_;
  std::unique_ptr<TImage> statusSign_;
  std::unique_ptr<TLabel> statusText_;
  uint32_t status_ = 20054;  // no source until one is chosen
  ErrorCode rememberError_ = kOk;

  clFunDisk* source_ = nullptr;
  clFunDisk* target_ = nullptr;
  bool ready_ = false;
  bool locked_ = false;
};

clPanelConfig& PanelConfig();

}  // namespace d2
