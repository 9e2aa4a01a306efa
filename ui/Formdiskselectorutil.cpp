/*
 * Lets the user pick a source or target disk from a modal list. Choose fills the list, refreshes
 * fonts and captions, runs the modal loop and returns the chosen disk, or null. Confirm and Cancel
 * pass their outcome to it through chosen_ and confirmed_. The window only borrows the disks: they
 * belong to the disk list handed in, which can change while the window is open, so the answer is
 * looked up there once more.
 */
#include "ui/Formdiskselectorutil.h"

#include <algorithm>
#include <new>

#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "windows/Diskmodelutil.h"

namespace d2 {

namespace {

constexpr int kClientWidth = 500;
constexpr int kClientHeight = 400;
constexpr int kTitleHeight = 30;
constexpr TColour kTitleBand = 0x333333;
constexpr TColour kListColour = 0xDCDCDC;

constexpr uint32_t kTextOk = 20004;
constexpr uint32_t kTextCancel = 20005;
constexpr uint32_t kTextSelectSource = 20036;
constexpr uint32_t kTextSelectTarget = 20037;

std::unique_ptr<clFormDiskSelector> gSelector;

std::unique_ptr<TclBoxCaptionButton> MakeButton(TForm& form, BoxButtonStyle style, const TRect& bounds) {
  auto button = std::unique_ptr<TclBoxCaptionButton>(new (std::nothrow) TclBoxCaptionButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  StyleBoxButton(*button, style);
  button->SetParent(&form);
  button->SetBounds(bounds);
  button->SetAnchors(akLeft | akBottom);
  // Shown on the first opening, once their captions are in the language.
  button->SetVisible(false);
  return button;
}

// Compares addresses and does not read through the pointer passed in, so it may be asked about a
// disk that has already been deleted.
clFunDisk* Listed(clFunDiskList& disks, const clFunDisk* disk) {
  if (disk == nullptr) return nullptr;
  for (const auto& owned : disks.Disks())
    if (owned.get() == disk) return owned.get();
  return nullptr;
}

}  // namespace

// Builds a line such as "Disk 1 - ", then the size, " / " and the model. The drive letters follow
// in brackets, which are left out when there are none.
std::u16string DiskSelectorText(const clFunDisk& disk, uint32_t letters) {
  std::u16string text = Utf8ToUtf16(Format8("Disk %i - ", int(disk.diskNumber)));
  text += Utf8ToUtf16(SizeTextWhole(disk.SizeBytes()));
  text += u" / ";
  text += Utf8ToUtf16(CaptionModel(disk));
  const std::string list = DriveLetterList(letters);
  if (!list.empty()) {
    text += u" (";
    text += Utf8ToUtf16(list);
    text += u")";
  }
  return text;
}

// Returns false at the first part that cannot be made, leaving the rest unbuilt; BuildDiskSelector
// then drops the object.
bool clFormDiskSelector::Build() {
  if (!CreateForm()) return false;
  Frame(kClientWidth, kClientHeight);
  form_->SetColour(kColourWhite);
  TFont font = form_->Font();
  font.height = 19;
  font.colour = kColourBlack;
  form_->SetFont(font);
  SetCaption(u"DiskSelector");

  // Behind everything else: a drag anywhere that hits no other part moves
  // the window.
  move_ = std::unique_ptr<TclFormMove>(new (std::nothrow) TclFormMove);
  if (move_ == nullptr) return false;
  move_->SetBounds({0, 0, kClientWidth, kClientHeight});
  move_->SetAnchors(kAnchorsAll);
  move_->SetParent(form_.get());

  // Height comes before width in this call, unlike in the bounds used elsewhere.
  titleBand_ = CreateFilledRectangle(*form_, 1, 1, kTitleHeight, kClientWidth - 2, kTitleBand);
  if (titleBand_ == nullptr) return false;
  titleBand_->SetAnchors(akLeft | akTop | akRight);

  LabelStyle style;
  style.fontHeight = 16;
  style.colour = kColourWhite;
  style.transparent = true;
  style.autoSize = false;
  style.wordWrap = false;
  style.alignment = TAlignment::Center;
  style.layout = TTextLayout::Center;
  titleLabel_ = CreateLabel(*form_, 0, 0, style);
  if (titleLabel_ == nullptr) return false;
  titleLabel_->SetBounds({0, 0, kClientWidth, kTitleHeight});
  titleLabel_->SetAnchors(akLeft | akTop | akRight);

  list_ = std::unique_ptr<TListBox>(new (std::nothrow) TListBox);
  if (list_ == nullptr) return false;
  list_->SetColour(kListColour);
  list_->SetDoubleBuffered(true);
  // Starts right under the title and ends at 356, four pixels above the buttons; a width of 498
  // leaves one pixel at each side for the frame.
  list_->SetBounds({1, kTitleHeight, 498, 326});
  list_->SetParent(form_.get());
  // A double click does the same as OK and Enter.
  list_->onDblClick = [this](TControl&) { Confirm(); };

  // The buttons stand 16 apart, and Cancel ends at 484, 16 from the right edge.
  ok_ = MakeButton(*form_, BoxButtonStyle::Primary, {268, 360, 100, 28});
  cancel_ = MakeButton(*form_, BoxButtonStyle::Secondary, {384, 360, 100, 28});
  if (ok_ == nullptr || cancel_ == nullptr) return false;
  ok_->SetOnClick([this](TControl&) { Confirm(); });
  cancel_->SetOnClick([this](TControl&) { Cancel(); });

  form_->onKeyDown = [this](TForm&, uint16_t key, bool& handled) {
    if (key == 0x0D) {
      Confirm();
      handled = true;
    } else if (key == 0x1B) {
      Cancel();
      handled = true;
    }
  };
  // A selector without its form or list window counts as not built.
  return form_->Native() != nullptr && list_->Native() != nullptr;
}

// Lists the disks on offer and notes the current one for Choose to preselect. The source is looked
// at only when a target is being chosen.
void clFormDiskSelector::Fill(bool forSource, clFunDiskList& disks, clFunDisk* current, clFunDisk* source) {
  titleLabel_->SetCaption(MsgString(forSource ? kTextSelectSource : kTextSelectTarget));
  chosen_ = nullptr;
  list_->Clear();
  // The member function object, when set, replaces the free function whose name differs only in
  // its capital letter.
  auto targetOk = [this](const clFunDisk& disk) {
    return isTargetCandidate ? isTargetCandidate(disk) : IsTargetCandidate(disk);
  };
  // Ascending disk number, whatever order the disks arrived in.
  for (clFunDisk* disk = disks.Lowest(); disk != nullptr; disk = disks.Next(disk->diskNumber)) {
    if (disk->sectorCount == 0) continue;
    // A target must be suitable and must not be the source; with a null source nothing is excluded
    // by the second test.
    const bool offered = forSource ? IsSourceCandidate(*disk) : targetOk(*disk) && disk != source;
    if (!offered) continue;
    const uint32_t letters = lettersOf ? lettersOf(*disk) : 0;
    // The item keeps the pointer as a clFunDisk*. Choose and Confirm cast back to exactly this
    // type, and any other type stored here would read as null there.
    list_->Add(DiskSelectorText(*disk, letters), disk);
  }
  chosen_ = current;
}

// Runs at every opening, so a language changed since the last one takes effect. Without a current
// language the form's own font name and character set are kept.
void clFormDiskSelector::Retext() {
  clLanguageList* languages = LanguageList();
  TFont font = form_->Font();
  uint8_t charset = font.charset;
  std::u16string name = font.name;
  if (languages != nullptr && languages->Current() != nullptr) {
    charset = languages->CurrentCharset();
    if (!languages->CurrentFontName().empty()) name = std::u16string(languages->CurrentFontName());
  }
  font.name = name;
  font.charset = charset;
  form_->SetFont(font);
  SetLabelFont(*titleLabel_, name, charset);
  for (TclBoxCaptionButton* button : {ok_.get(), cancel_.get()}) {
    button->SetFontName(name);
    button->SetFontCharset(charset);
    // Build left the buttons hidden; from the first opening on they stay visible.
    button->SetVisible(true);
  }
  ok_->SetCaption(MsgString(kTextOk));
  cancel_->SetCaption(MsgString(kTextCancel));
}

void clFormDiskSelector::OnShow() {
  ApplyReadingOrder();
  // Disk lines read left to right in every language.
  list_->Native();
  CentreForm(*form_, Application().MainForm());
}

// Null means cancelled, nothing selected, a disk that has gone, or a form that was not built. Fill
// must run before the selection below, which relies on both the lines and chosen_.
clFunDisk* clFormDiskSelector::Choose(bool forSource, clFunDiskList& disks, clFunDisk* current, clFunDisk* source) {
  if (!form_) return nullptr;
  Fill(forSource, disks, current, source);
  // Cleared first, so a window closed by any way other than Confirm counts as cancelled.
  confirmed_ = 0;
  CentreForm(*form_, Application().MainForm());
  Retext();
  // Falls back to the first line when the current disk is not on offer, and to -1 for an empty
  // list. With the current disk on the third line the result is 2.
  int select = list_->Items().empty() ? -1 : 0;
  for (size_t i = 0; i < list_->Items().size(); ++i) {
    const auto* disk = std::any_cast<clFunDisk*>(&list_->Items()[i].data);
    if (disk != nullptr && *disk == chosen_ && chosen_ != nullptr) select = int(i);
  }
  list_->SetItemIndex(select);
  ShowModal();
  // The lines hold plain pointers, which must not outlive the disks they point to.
  list_->Clear();
  if (confirmed_ == 0) return nullptr;
  // The device poll runs during the modal loop: a disk it removed meanwhile
  // belongs to nobody any more and must not be answered.
  return Listed(disks, chosen_);
}

// With no line selected it still closes the window, but confirmed_ stays 0 and Choose answers
// null.
void clFormDiskSelector::Confirm() {
  const int index = list_->ItemIndex();
  if (index >= 0 && size_t(index) < list_->Items().size()) {
    const auto* disk = std::any_cast<clFunDisk*>(&list_->Items()[size_t(index)].data);
    if (disk != nullptr) {
      chosen_ = *disk;
      confirmed_ = 1;
    }
  }
  Close();
}

// Drops the preselected disk as well, so no choice is left over from Fill.
void clFormDiskSelector::Cancel() {
  chosen_ = nullptr;
  confirmed_ = 0;
  Close();
}

clFormDiskSelector* DiskSelector() { return gSelector.get(); }

// The previous selector is freed before the new one is built, so pointers from DiskSelector() end
// here. The global is set only after a successful build, and is null otherwise.
bool BuildDiskSelector() {
  gSelector.reset();
  auto selector = std::unique_ptr<clFormDiskSelector>(new (std::nothrow) clFormDiskSelector);
  if (selector == nullptr || !selector->Build()) return false;
  gSelector = std::move(selector);
  return true;
}

void FreeDiskSelector() { gSelector.reset(); }

}  // namespace d2
