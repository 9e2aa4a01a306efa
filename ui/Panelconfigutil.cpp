/*
 * Lets the user pair a source disk with a target disk and decides when Start is enabled. Choices
 * come from clicks, from the preselection at start-up and from disks that arrive or leave; they
 * change source_ or target_ together with the shared clone group, then redraw the tile.
 * RefreshStatus turns the pair and the selected bytes into status_, which ApplyStatus shows. Build
 * comes first, and status updates are held back until ShowIdleControls. While the panel is locked
 * or a clone runs, clicks and disk changes are ignored.
 */
#include "ui/Panelconfigutil.h"

#include <new>

#include "engine/Clonejobutil.h"
#include "engine/Cloneinterfaceutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "ui/Formalertutil.h"
#include "ui/Formdiskselectorutil.h"
#include "ui/Formfilterutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "windows/Duplikatorsetupiniutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Readinessutil.h"

namespace d2 {

namespace {

constexpr TColour kFrameGrey = 0x8D8D8D;
constexpr char16_t kDiskFont[] = u"Arial";
constexpr int kDiskFontHeight = 16;

LabelStyle DiskTextStyle() {
  LabelStyle style;
  style.fontName = kDiskFont;
  style.fontHeight = kDiskFontHeight;
  style.style = fsBold;
  style.colour = kColourWhite;
  style.transparent = true;
  style.autoSize = true;
  return style;
}

std::unique_ptr<TclDiskButton> MakeCaptionButton(TForm& form, int left, int top) {
  auto button = std::unique_ptr<TclDiskButton>(new (std::nothrow) TclDiskButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  button->frameColour = kFrameGrey;
  button->framePenWidth = 1;
  button->textColour = kColourWhite;
  button->SetParent(&form);
  button->SetBounds({left, top, 80, 20});
  button->SetFontHeight(19);
  button->SetCursor(TCursor::Hand);
  return button;
}

std::unique_ptr<TclImageCaptionButton> MakeImageButton(TForm& form, TclImageButtonKind kind, int left, int top) {
  auto button = std::unique_ptr<TclImageCaptionButton>(new (std::nothrow) TclImageCaptionButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  button->SetParent(&form);
  StyleImageCaptionButton(*button, kind);
  button->SetLeft(left);
  button->SetTop(top);
  return button;
}

std::unique_ptr<TImage> MakePicture(TForm& form, const char* picture, TRect bounds) {
  auto image = std::unique_ptr<TImage>(new (std::nothrow) TImage);
  if (image == nullptr) return nullptr;
  image->SetParent(&form);
  image->LoadPicture(picture);  // a missing picture leaves an empty, still working tile
  image->SetBounds(bounds);
  return image;
}

}  // namespace

// With a source but no drive letters, the size stands alone, and a size of 0 gives an empty text.
// Once there are letters the size is shown even when it is 0.
std::string SourceDataText(bool sourceChosen, uint64_t selectedBytes, uint32_t letters) {
  if (!sourceChosen) return std::string();
  const std::string list = DriveLetterList(letters);
  if (list.empty()) return selectedBytes == 0 ? std::string() : Format8("Data - %s", SizeText(selectedBytes).c_str());
  return Format8("Data - %s / %s", SizeText(selectedBytes).c_str(), list.c_str());
}

// Cuts one character at a time from the end until the rest plus "..." fits. At 10 units a
// character and a width of 60, "ABCDEFGH" measures 80 and ends as "ABC...". If nothing fits, a
// non-empty text ends as "..." alone.
std::u16string ShortenToWidth(const std::u16string& text, int width,
                              const std::function<int(const std::u16string&)>& measure) {
  if (measure(text) <= width) return text;
  std::u16string shortened;
  for (size_t keep = text.size(); keep-- > 0;) {
    shortened.assign(text, 0, keep);
    shortened += u"...";
    if (measure(shortened) <= width) break;
  }
  return shortened;
}

// The first match in list order wins, and null means that no disk qualifies. The source is ruled
// out before the candidate test, so it is never asked about.
clFunDisk* PickTarget(const clFunDiskList& disks, const clFunDisk* source,
                      const std::function<bool(const clFunDisk&)>& isTargetCandidate) {
  for (const auto& disk : disks.Disks()) {
    // A slow answer about the disks must not freeze the window.
    Application().ProcessMessages();
    if (disk.get() != source && isTargetCandidate(*disk)) return disk.get();
  }
  return nullptr;
}

// The remembered disk takes precedence; if it is not in the list, the first system disk is used,
// and null is returned when there is none.
clFunDisk* DefaultSourceDisk(const clFunDiskList& disks, const std::string& rememberedKey,
                             const std::function<bool(const clFunDisk&)>& isSystemDisk) {
  if (clFunDisk* remembered = FindRemembered(disks, rememberedKey)) return remembered;
  for (const auto& disk : disks.Disks())
    if (isSystemDisk(*disk)) return disk.get();
  return nullptr;
}

const char* DiskPicture(const clFunDisk* disk) {
  if (disk == nullptr) return "IMG_NODISK";
  return disk->isSsd ? "IMG_SSD" : "IMG_HDD";
}

// These defaults look up the windows and the clone group when they are called, not here, so the
// panel can be constructed before the other windows are built.
clPanelConfig::clPanelConfig() {
  chooseDisk = [this](bool forSource, clFunDiskList& list, clFunDisk* current) -> clFunDisk* {
    clFormDiskSelector* selector = DiskSelector();
    if (selector == nullptr) return nullptr;
    // A target list leaves out the current source.
    return selector->Choose(forSource, list, current, forSource ? nullptr : source_);
  };
  showFilter = [](clFunDisk& source, clFunDisk* target) {
    clFormFilter* filter = FilterWindow();
    return filter != nullptr && filter->ShowFor(source, target);
  };
  isSystemDisk = [](const clFunDisk& disk) { return IsSystemDisk(disk); };
  openSource = [](const clFunDisk& disk) { return CloneGroup().SelectSource(disk.path); };
  // Selecting an empty path is how the panel tells the clone group that there is no source.
  closeSource = [] { CloneGroup().SelectSource(std::string()); };
  selectedBytes = [] { return SourceDrives().totalCopyBytes(); };
  // Bit 0 stands for A, so drives C and D give 4 | 8 = 12. Drives without a letter from A to Z are
  // left out.
  sourceLetters = [] {
    uint32_t mask = 0;
    for (const auto& drive : SourceDrives().drives()) {
      const char letter = drive->driveLetter;
      if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    }
    return mask;
  };
}

clPanelConfig::~clPanelConfig() = default;

// The measuring label comes first because its height sizes the source line. The click handlers are
// wired once the parts exist, and Retext runs last because it writes to the buttons and the status
// line.
bool clPanelConfig::Build(TForm& form) {
  LabelStyle measureStyle = DiskTextStyle();
  measure_ = CreateLabel(form, 0, 0, measureStyle);
  if (measure_ == nullptr) return false;
  // Never seen: it shares the style of the disk texts, so Measure can read from it how wide a
  // caption would be.
  measure_->SetVisible(false);

  sourceButton_ = MakeCaptionButton(form, 36, 100);
  if (sourceButton_ == nullptr) return false;
  sourceText_ = CreateLabel(form, 36, 121, DiskTextStyle());
  dataText_ = CreateLabel(form, 36, 140, DiskTextStyle());
  if (sourceText_ == nullptr || dataText_ == nullptr) return false;
  sourceText_->SetAutoSize(false);
  // The width equals the limit that ShowDiskText shortens to. The height falls back to 19 when the
  // measuring label reports none.
  sourceText_->SetBounds({36, 121, kDiskTextWidth, measure_->Height() > 0 ? measure_->Height() : 19});
  sourcePicture_ = MakePicture(form, "IMG_NODISK", {102, 165, 158, 200});
  filter_ = MakeImageButton(form, TclImageButtonKind::Small, 146, 369);
  if (sourcePicture_ == nullptr || filter_ == nullptr) return false;

  targetButton_ = MakeCaptionButton(form, 411, 100);
  if (targetButton_ == nullptr) return false;
  targetText_ = CreateLabel(form, 411, 121, DiskTextStyle());
  targetPicture_ = MakePicture(form, "IMG_NODISK", {470, 165, 158, 200});
  usbBadge_ = MakePicture(form, "IMG_USB", {405, 165, 61, 46});
  if (targetText_ == nullptr || targetPicture_ == nullptr || usbBadge_ == nullptr) return false;
  usbBadge_->SetVisible(false);

  start_ = MakeImageButton(form, TclImageButtonKind::Big, 620, 500);
  if (start_ == nullptr) return false;
  // Start and Filter appear when start-up has ended.
  start_->SetVisible(false);
  filter_->SetVisible(false);

  blocking_ = std::unique_ptr<TImage>(new (std::nothrow) TImage);
  if (blocking_ == nullptr) return false;
  blocking_->SetParent(&form);
  // Reaches from y = 100 to y = 550 over the full 750 width, which covers both disk tiles.
  blocking_->SetBounds({0, 100, 750, 450});
  blocking_->SetVisible(false);

  statusSign_ = MakePicture(form, "IMG_SIGN_ERROR", {348, 400, 53, 53});
  if (statusSign_ == nullptr) return false;
  LabelStyle statusStyle;
  statusStyle.fontName = LanguageFontName();
  statusStyle.charset = LanguageCharset();
  statusStyle.fontHeight = 19;
  statusStyle.colour = kColourWhite;
  statusStyle.transparent = true;
  statusStyle.autoSize = false;
  statusStyle.wordWrap = true;
  statusStyle.alignment = TAlignment::Center;
  statusText_ = CreateLabel(form, 32, 457, statusStyle);
  if (statusText_ == nullptr) return false;
  statusText_->SetBounds({32, 457, 686, 29});
  statusSign_->SetVisible(false);
  statusText_->SetVisible(false);

  for (TImage* picture : {sourcePicture_.get(), targetPicture_.get()}) picture->SetCursor(TCursor::Hand);
  sourceButton_->SetOnClick([this](TControl&) { SourceClicked(); });
  sourcePicture_->onClick = [this](TControl&) { SourceClicked(); };
  targetButton_->SetOnClick([this](TControl&) { TargetClicked(); });
  targetPicture_->onClick = [this](TControl&) { TargetClicked(); };
  filter_->SetOnClick([this](TControl&) { FilterClicked(); });
  start_->SetOnClick([this](TControl&) { StartClicked(); });
  // The blocking image lies above the tiles; a click on it does nothing.
  blocking_->BringToFront();
  Retext();
  return true;
}

// Before Build there is no Start button and the call does nothing.
void clPanelConfig::Retext() {
  if (start_ == nullptr) return;
  const std::u16string name = LanguageFontName();
  const uint8_t charset = LanguageCharset();
  struct Captioned {
    TclCustomButton* button;
    uint32_t number;
  };
  for (const Captioned& c : {Captioned{sourceButton_.get(), kMsgSourceCaption},
                             Captioned{targetButton_.get(), kMsgTargetCaption},
                             Captioned{filter_.get(), kMsgFilterCaption}, Captioned{start_.get(), kMsgStartCaption}}) {
    c.button->SetFontName(name);
    c.button->SetFontCharset(charset);
    c.button->SetCaption(MsgString(c.number));
  }
  SetLabelFont(*statusText_, name, charset);
  // The status is kept as a message number, so applying it again fetches its text in the new
  // language.
  ApplyStatus();
}

// kMsgReady is a state with a text of its own, kMsgReadyToClone; any other status is itself the
// number of the message to show. Start is enabled for kMsgReady alone.
void clPanelConfig::ApplyStatus() {
  if (statusText_ == nullptr) return;
  statusSign_->LoadPicture(status_ == kMsgReady ? "IMG_SIGN_OK" : "IMG_SIGN_ERROR");
  statusText_->SetCaption(MsgString(status_ == kMsgReady ? kMsgReadyToClone : status_));
  start_->SetEnabled(status_ == kMsgReady);
}

void clPanelConfig::RefreshStatus() {
  // Until ShowIdleControls sets ready_, choices made during start-up change the disks but not the
  // status.
  if (!ready_ || statusText_ == nullptr) return;
  // Without a source, neither the selected bytes nor the drive letters are asked for; both count
  // as 0.
  const uint64_t selected = source_ != nullptr ? selectedBytes() : 0;
  dataText_->SetCaption(Utf8ToUtf16(SourceDataText(source_ != nullptr, selected, source_ != nullptr ? sourceLetters() : 0)));
  status_ = ReadinessMessage(source_ != nullptr, target_ != nullptr, selected,
                             target_ != nullptr ? target_->SizeBytes() : 0);
  ApplyStatus();
  // An open filter window shows readouts of its own, which are brought up to date with the panel.
  if (clFormFilter* filter = FilterWindow(); filter != nullptr && filter->Showing()) filter->RefreshReadouts();
}

// Works because the hidden label sizes itself to its caption; each call overwrites the previous
// text.
int clPanelConfig::Measure(const std::u16string& text) {
  measure_->SetCaption(text);
  return measure_->Width();
}

// The hint carries the full caption, since the visible one may have been shortened. Without a disk
// both are emptied and the hint is turned off.
void clPanelConfig::ShowDiskText(TLabel& label, const clFunDisk* disk) {
  if (disk == nullptr) {
    label.SetCaption(std::u16string());
    label.SetHint(std::u16string());
    label.SetShowHint(false);
    return;
  }
  const std::u16string full = Utf8ToUtf16(DiskCaption(*disk));
  label.SetCaption(ShortenToWidth(full, kDiskTextWidth, [this](const std::u16string& t) { return Measure(t); }));
  label.SetHint(full);
  label.SetShowHint(true);
}

void clPanelConfig::RefreshSourceTile() {
  if (sourceText_ == nullptr) return;
  ShowDiskText(*sourceText_, source_);
  sourcePicture_->LoadPicture(DiskPicture(source_));
}

// The USB badge follows the target, so it also disappears when the target is cleared.
void clPanelConfig::RefreshTargetTile() {
  if (targetText_ == nullptr) return;
  ShowDiskText(*targetText_, target_);
  targetPicture_->LoadPicture(DiskPicture(target_));
  usbBadge_->SetVisible(target_ != nullptr && target_->isUsb);
}

// source_ is reset first because both refreshes read it. The data text is emptied directly, as
// RefreshStatus does nothing before the panel is ready.
void clPanelConfig::ClearSource() {
  source_ = nullptr;
  closeSource();
  RefreshSourceTile();
  if (dataText_ != nullptr) dataText_->SetCaption(std::u16string());
  RefreshStatus();
}

// Unlike ClearSource, this leaves the status alone; callers refresh it once their whole change is
// done.
void clPanelConfig::ClearTarget() {
  target_ = nullptr;
  CloneGroup().ClearTargets();
  RefreshTargetTile();
}

// Governs the targets that the panel picks or keeps by itself; ChooseTarget takes the user's pick
// without asking here.
bool clPanelConfig::IsTargetCandidate(const clFunDisk& disk) const { return !isSystemDisk(disk); }

clFunDiskList* clPanelConfig::DiskList() const { return disks ? disks() : nullptr; }

// Either condition is enough: the panel was locked, or a clone is running.
bool clPanelConfig::Busy() const { return locked_ || IsRunning(); }

// On success the tile and the status are left to the caller. On failure ClearSource has already
// updated both, and the earlier source is gone as well.
bool clPanelConfig::MakeSource(clFunDisk& disk) {
  source_ = &disk;
  if (openSource(disk) != kOk) {
    // A disk that cannot be read is no source; the tile and status say so.
    ClearSource();
    return false;
  }
  return true;
}

// Null means the selector was cancelled, and choosing the current source again changes nothing.
void clPanelConfig::ChooseSource(clFunDisk* disk) {
  if (disk == nullptr || disk == source_) return;
  if (!MakeSource(*disk)) return;
  // The choice stands for this session even when the file cannot keep it.
  clSetupIni ini(settingsPath);
  ini.Load();
  rememberError_ = ini.RememberSource(disk->diskKey);
  RefreshSourceTile();
  // Runs before RefreshStatus, since it may replace the target and the status must judge the final
  // pair.
  SourceChanged();
  RefreshStatus();
}

// The panel works with a single target, so the old one is cleared before the new one goes in at
// index 0.
void clPanelConfig::ChooseTarget(clFunDisk* disk) {
  if (disk == nullptr || disk == target_) return;
  CloneGroup().ClearTargets();
  target_ = disk;
  CloneGroup().SetTarget(0, disk->path);
  RefreshTargetTile();
  RefreshStatus();
}

// Keeps a target that is still valid, otherwise looks for another. Take A (the system disk), B and
// C, with source A and target B: choosing B as source clears the target, passes over A and picks
// C. If no disk qualifies, the target stays empty.
void clPanelConfig::SourceChanged() {
  if (target_ != nullptr && target_ != source_ && IsTargetCandidate(*target_)) return;
  ClearTarget();
  clFunDiskList* list = DiskList();
  if (list == nullptr) return;
  if (clFunDisk* pick = PickTarget(*list, source_, [this](const clFunDisk& d) { return IsTargetCandidate(d); })) {
    target_ = pick;
    CloneGroup().SetTarget(0, pick->path);
    RefreshTargetTile();
  }
}

// A new disk only fills an empty target; it never replaces a target or becomes the source.
void clPanelConfig::DiskAdded(clFunDisk& disk) {
  if (Busy()) return;
  if (target_ != nullptr || &disk == source_ || !IsTargetCandidate(disk)) return;
  target_ = &disk;
  CloneGroup().SetTarget(0, disk.path);
  RefreshTargetTile();
  RefreshStatus();
}

// Disks are matched by address, and one that is neither source nor target needs no action. A
// removed target is not replaced here; a later choice, arrival or source change can fill the gap.
void clPanelConfig::DiskRemoved(clFunDisk& disk) {
  if (Busy()) return;
  if (&disk == source_) {
    ClearSource();
  } else if (&disk == target_) {
    ClearTarget();
    RefreshStatus();
  }
}

// Unlike ChooseSource, this does not write to the setup file, so falling back to the system disk
// leaves the remembered choice in place.
void clPanelConfig::PreselectSource() {
  clFunDiskList* list = DiskList();
  if (list == nullptr) return;
  clSetupIni ini(settingsPath);
  ini.Load();
  clFunDisk* disk = DefaultSourceDisk(*list, ini.RememberedSource(), isSystemDisk);
  if (disk == nullptr || disk == source_) return;
  if (!MakeSource(*disk)) return;
  RefreshSourceTile();
  SourceChanged();
  RefreshStatus();
}

void clPanelConfig::ShowIdleControls() {
  // Must be set before the RefreshStatus call below, which returns at once while it is false.
  ready_ = true;
  for (TControl* c : std::initializer_list<TControl*>{start_.get(), filter_.get(), statusSign_.get(), statusText_.get()})
    if (c != nullptr) c->SetVisible(true);
  RefreshStatus();
}

// Guards the panel twice: locked_ makes the handlers refuse through Busy, and the image brought to
// the front takes the clicks on the tiles. The flag is set even when the image does not exist yet.
void clPanelConfig::Lock() {
  locked_ = true;
  if (blocking_ == nullptr) return;
  blocking_->SetVisible(true);
  blocking_->BringToFront();
  start_->SetVisible(false);
  filter_->SetVisible(false);
  statusSign_->SetVisible(false);
  statusText_->SetVisible(false);
}

// The controls return with the status they last had; computing a new one is left to RefreshStatus.
void clPanelConfig::Unlock() {
  locked_ = false;
  if (blocking_ == nullptr) return;
  blocking_->SetVisible(false);
  start_->SetVisible(true);
  filter_->SetVisible(true);
  statusSign_->SetVisible(true);
  statusText_->SetVisible(true);
}

// Without runSubWindow the window is shown directly. Callers in this panel answer 1 for an
// accepted window and 0 for a cancelled one.
int clPanelConfig::RunModal(const std::function<int()>& show) { return runSubWindow ? runSubWindow(show) : show(); }

void clPanelConfig::SourceClicked() {
  clFunDiskList* list = DiskList();
  if (Busy() || list == nullptr || !chooseDisk) return;
  clFunDisk* chosen = nullptr;
  // RunModal hands back only a number, so the chosen disk comes out through the captured variable.
  // It is applied after the window has closed, and null is ignored there.
  RunModal([&] {
    chosen = chooseDisk(true, *list, source_);
    return chosen != nullptr ? 1 : 0;
  });
  ChooseSource(chosen);
}

void clPanelConfig::TargetClicked() {
  clFunDiskList* list = DiskList();
  if (Busy() || list == nullptr || !chooseDisk) return;
  clFunDisk* chosen = nullptr;
  // Passing false asks for a target list, from which the default chooseDisk has the current source
  // left out.
  RunModal([&] {
    chosen = chooseDisk(false, *list, target_);
    return chosen != nullptr ? 1 : 0;
  });
  ChooseTarget(chosen);
}

void clPanelConfig::FilterClicked() {
  // Without a source there is nothing to filter.
  if (Busy() || source_ == nullptr || !showFilter) return;
  RunModal([&] { return showFilter(*source_, target_) ? 1 : 0; });
  // Runs whatever the window answered, because the selected bytes may differ and they decide the
  // status.
  RefreshStatus();
}

void clPanelConfig::StartClicked() {
  // The status is tested here too, so starting does not depend on the button's enabled state
  // alone.
  if (Busy() || status_ != kMsgReady) return;
  if (onStart) onStart();
}

// Created on the first call and shared by later callers, so callbacks set on it stay in place.
clPanelConfig& PanelConfig() {
  static clPanelConfig panel;
  return panel;
}

}  // namespace d2
