/*
 * Runs a modal window that shows one tree root per source drive and turns check-box clicks into
 * changes of the selection held in the folder items. ShowFor fills the tree and puts the window
 * into each root's events; a click then goes through Checked and ApplyState to setState, while the
 * event overrides update the boxes and the count. Nodes and items point at each other through
 * node.data and item.treeNode, so code that drops one side clears the other. Messages are
 * processed during long work, and busy_ tells handlers running in between that a change is under
 * way. Finish keeps or restores the selection AddRoot saved, then gives the events back.
 */
#include "ui/Formfilterutil.h"

#include <algorithm>
#include <any>
#include <new>

#include "devices/Textfun.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "ui/window/Eventfun.h"
#include "ui/window/Platform.h"

namespace d2 {

namespace {

constexpr int kClientWidth = 750;
constexpr int kClientHeight = 500;
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 480;
constexpr int kCaptionLeft = 77;
constexpr int kValueGap = 16;
constexpr int kWaitTop = 455;
constexpr int kWaitHeight = 31;
// WaitTick shows one of eight pictures per tick, so a full turn of the animation takes eight
// intervals.
constexpr uint32_t kWaitInterval = 100;
// Also the fill of the source button, which therefore blends into the band behind it.
constexpr TColour kSecondBand = 0xE6E6E6;

// Ids for MsgString. Retext looks them up at every opening, so a change of language shows the next
// time the window opens.
constexpr uint32_t kTextOk = 20004;
constexpr uint32_t kTextCancel = 20005;
constexpr uint32_t kTextSource = 20023;
constexpr uint32_t kTextFilter = 20025;
constexpr uint32_t kTextSourceSelected = 20027;
constexpr uint32_t kTextTargetSize = 20028;

std::unique_ptr<clFormFilter> gFilter;

// The pointer form of any_cast gives null on a type mismatch instead of throwing. The match is
// exact: a node holding a DriveRootItem* would read as empty, which is why AddRoot casts to
// FolderItem* first.
FolderItem* ItemOf(const TTreeNode& node) {
  auto* const* item = std::any_cast<FolderItem*>(&node.data);
  return item != nullptr ? *item : nullptr;
}

// Full-width digits and capitals count as their ASCII forms.
char16_t SortUnit(char16_t c) {
  // Upper-casing comes first so that a full-width small letter, once turned into its capital, also
  // falls into the second range: 0xFF22 becomes 'A' + 1, or 'B'.
  c = UpperCase16(c);
  if (c >= 0xFF10 && c <= 0xFF19) return char16_t(u'0' + (c - 0xFF10));
  if (c >= 0xFF21 && c <= 0xFF3A) return char16_t(u'A' + (c - 0xFF21));
  return c;
}

// Roots with another file system get no expand mark; they can only be checked or unchecked as a
// whole.
bool IsFolderTreeKind(FsKind kind) {
  return kind == FsFat12 || kind == FsFat16 || kind == FsFat32 || kind == FsNtfs;
}

std::unique_ptr<TclBoxCaptionButton> MakeButton(TForm& form, BoxButtonStyle style, const TRect& bounds) {
  auto button = std::unique_ptr<TclBoxCaptionButton>(new (std::nothrow) TclBoxCaptionButton);
  if (button == nullptr || !button->CreateParts()) return nullptr;
  StyleBoxButton(*button, style);
  button->SetParent(&form);
  button->SetBounds(bounds);
  button->SetAnchors(akRight | akBottom);
  return button;
}

// Visits the node before its children. The visitor must not add or delete nodes, since the loop is
// walking the live child list.
void ForEachNode(TTreeNode& node, const std::function<void(TTreeNode&)>& visit) {
  visit(node);
  for (const auto& child : node.Children()) ForEachNode(*child, visit);
}

// "C:\..." gives 'C'; 0 for a path without a drive letter.
char16_t DriveLetterOf(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return 0;
  return UpperCase16(path[0]);
}

std::u16string DriveRootPath(char16_t letter) { return std::u16string(1, letter) + u":\\"; }

}  // namespace

int FolderItemIcon(const FolderItem& item, TPlatform& platform) {
  std::u16string path;
  if (item.isDriveRoot) {
    // The cast relies on isDriveRoot being set only on items that really are DriveRootItem.
    const auto& root = static_cast<const DriveRootItem&>(item);
    if (root.driveLetter != 0) {
      path = DriveRootPath(root.driveLetter);
    } else if (!root.volumePath.empty()) {
      path = root.volumePath;
      if (path.back() != u'\\') path += u'\\';
    }
  } else if (!accessPath(item, &path)) {
    // Drops whatever the failed call may have written, so that the empty path leads to the
    // fallbacks below.
    path.clear();
  }
  const int own = path.empty() ? -1 : platform.SmallIconIndex(path);
  if (own >= 0) return own;
  if (item.isDriveRoot) {
    const char16_t system = DriveLetterOf(platform.WindowsFolderPath());
    for (const std::u16string& fixed : platform.FixedDriveRoots())
      if (DriveLetterOf(fixed) != system) return platform.SmallIconIndex(fixed);
    return system != 0 ? platform.SmallIconIndex(DriveRootPath(system)) : -1;
  }
  if (item.isFolder) {
    const std::u16string windows = platform.WindowsFolderPath();
    return windows.empty() ? -1 : platform.SmallIconIndex(windows);
  }
  return -1;
}

int CompareFolderItems(const FolderItem& a, const FolderItem& b) {
  if (a.isFolder != b.isFolder) return a.isFolder ? -1 : 1;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = SortUnit(a.name[i]);
    const char16_t y = SortUnit(b.name[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The shorter name goes first when it is the start of the longer one: "ab" before "abc".
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size() ? -1 : 1;
  // Reached when the folded names are equal, for example an ASCII "A" against a full-width one;
  // this gives such a pair a chance of a fixed order.
  return CompareNoCase16(a.name, b.name);
}

std::u16string CountingText(const std::u16string& name, uint64_t count) {
  std::u16string text = name;
  if (count == 0) return text;
  text += u" (";
  text += Utf8ToUtf16(NumberWithSeparators(count));
  text += u" Bytes)";
  return text;
}

TCheckState CheckOf(SelectionState state) {
  switch (state) {
    case SelectionState::Excluded: return TCheckState::Unchecked;
    case SelectionState::Included: return TCheckState::Checked;
    case SelectionState::Partial: return TCheckState::Partial;
  }
  // Reached only for a value outside the three enumerators.
  return TCheckState::Checked;
}

// A click on an excluded node includes it; on an included or partly
// included one it excludes it. The window layer's box goes from partial to
// checked, so "checked" on a partial item is that click too.
bool ClickedState(SelectionState before, TCheckState shown, SelectionState* wanted) {
  // Excluded shown as checked gives Included; Included shown as unchecked gives Excluded; Partial
  // shown as checked gives Excluded. *wanted is written even when the result is false, so callers
  // must look at the result first.
  switch (shown) {
    case TCheckState::Unchecked: *wanted = SelectionState::Excluded; break;
    case TCheckState::Checked:
      *wanted = before == SelectionState::Partial ? SelectionState::Excluded : SelectionState::Included;
      break;
    case TCheckState::Partial: *wanted = SelectionState::Excluded; break;
  }
  // A partial box on a partial item merely mirrors the item, so there is nothing to apply.
  if (shown == TCheckState::Partial) return before != SelectionState::Partial;
  return *wanted != before;
}

// Gives the roots their former events back before this object goes, or they would go on calling a
// destroyed window.
clFormFilter::~clFormFilter() {
  Detach();
  if (waitTimer_) waitTimer_->SetEnabled(false);
}

bool clFormFilter::Build() {
  if (!CreateForm()) return false;
  SubWindowFrame(kClientWidth, kClientHeight, SubFrameBands::TopAndBottom);
  if (title_ == nullptr || move_ == nullptr) return false;
  SetCaption(u"Filter");
  form_->SetMinSize(kMinWidth, kMinHeight);

  // Spans 80 to 110, where the tree begins, and leaves one pixel free at either side for the
  // frame.
  auto band = CreateFilledRectangle(*form_, 80, 1, 30, kClientWidth - 2, kSecondBand);
  if (band == nullptr) return false;
  band->SetAnchors(akLeft | akTop | akRight);
  // Kept with the other bands the frame owns.
  secondBand_ = std::move(band);

  sourceButton_ = std::unique_ptr<TclBoxCaptionButton>(new (std::nothrow) TclBoxCaptionButton);
  if (sourceButton_ == nullptr || !sourceButton_->CreateParts()) return false;
  sourceButton_->captionNormal = sourceButton_->captionHot = sourceButton_->captionDisabled = kColourBlack;
  sourceButton_->frameNormal = sourceButton_->frameHot = sourceButton_->frameDisabled = kColourBlack;
  sourceButton_->fillNormal = sourceButton_->fillHot = sourceButton_->fillDisabled = kSecondBand;
  sourceButton_->SetParent(form_.get());
  sourceButton_->SetBounds({16, 84, 80, 20});
  sourceButton_->SetCursor(TCursor::Default);
  sourceButton_->ShowNormal();

  LabelStyle arial;
  arial.fontName = u"Arial";
  arial.fontHeight = 16;
  arial.colour = kColourBlack;
  arial.transparent = true;
  arial.autoSize = true;
  LabelStyle bold = arial;
  bold.style = fsBold;
  sourceText_ = CreateLabel(*form_, 116, 87, bold);

  tree_ = std::unique_ptr<TTreeView>(new (std::nothrow) TTreeView);
  if (tree_ == nullptr || sourceText_ == nullptr) return false;
  tree_->SetColour(kColourWhite);
  TFont treeFont = tree_->Font();
  treeFont.height = 16;
  tree_->SetFont(treeFont);
  tree_->SetDoubleBuffered(true);
  tree_->SetBounds({1, 110, 748, 330});
  tree_->SetAnchors(kAnchorsAll);
  tree_->SetParent(form_.get());
  tree_->onExpanding = [this](TTreeView&, TTreeNode& node, bool& allow) { Expanding(node, allow); };
  tree_->onCheck = [this](TTreeView&, TTreeNode& node) { Checked(node); };
  tree_->onCollapsed = [this](TTreeView&, TTreeNode& node) { Collapsed(node); };
  tree_->SetSystemImages(true);
  // Leaves index untouched for a node whose item has been removed.
  tree_->onGetImageIndex = [](TTreeView&, TTreeNode& node, int& index) {
    const FolderItem* item = ItemOf(node);
    if (item != nullptr) index = FolderItemIcon(*item, Platform());
  };
  // Clears the link only when the item still points at this very node; an item that has since been
  // given another node keeps it. Collapsed depends on this to make its items count as missing at
  // the next opening.
  tree_->onDeletion = [](TTreeView&, TTreeNode& node) {
    FolderItem* item = ItemOf(node);
    if (item != nullptr && item->treeNode == &node) item->treeNode = nullptr;
  };

  LabelStyle caption;
  caption.fontHeight = 16;
  caption.colour = kColourBlack;
  caption.transparent = true;
  caption.autoSize = true;
  targetCaption_ = CreateLabel(*form_, kCaptionLeft, 450, caption);
  selectedCaption_ = CreateLabel(*form_, kCaptionLeft, 470, caption);
  targetValue_ = CreateLabel(*form_, kCaptionLeft, 450, arial, u"=");
  selectedValue_ = CreateLabel(*form_, kCaptionLeft, 470, arial, u"=");
  if (!targetCaption_ || !selectedCaption_ || !targetValue_ || !selectedValue_) return false;
  for (TLabel* label : {targetCaption_.get(), selectedCaption_.get(), targetValue_.get(), selectedValue_.get()})
    label->SetAnchors(akLeft | akBottom);

  sign_ = CreateImage(*form_, "IMG_SIGN_OK");
  wait_ = CreateImage(*form_, "IMG_WAIT_1");
  if (!sign_ || !wait_) return false;
  sign_->SetBounds({16, 444, 53, 53});
  sign_->SetAnchors(akLeft | akBottom);
  wait_->SetAnchors(akLeft | akBottom);
  ShowWaitPicture(1);
  wait_->Hide();

  waitTimer_ = std::unique_ptr<TTimer>(new (std::nothrow) TTimer);
  if (waitTimer_ == nullptr) return false;
  waitTimer_->SetInterval(kWaitInterval);
  waitTimer_->onTimer = [this](TTimer&) { WaitTick(); };

  ok_ = MakeButton(*form_, BoxButtonStyle::Primary, {518, 455, 100, 28});
  cancel_ = MakeButton(*form_, BoxButtonStyle::Secondary, {634, 455, 100, 28});
  if (ok_ == nullptr || cancel_ == nullptr) return false;
  ok_->SetOnClick([this](TControl&) { Ok(); });
  cancel_->SetOnClick([this](TControl&) { Cancel(); });

  resizeMark_ = CreateImage(*form_, "IMG_FORMRESIZE");
  resize_ = std::unique_ptr<TclFrameResize>(new (std::nothrow) TclFrameResize);
  if (resizeMark_ == nullptr || resize_ == nullptr) return false;
  resizeMark_->SetBounds({728, 478, 21, 21});
  resizeMark_->SetAnchors(akRight | akBottom);
  // The same 21 as the mark's sides, so the area that can be dragged matches the picture.
  resize_->gripThickness = 21;
  if (!resize_->Build(*form_)) return false;

  // 0x1B is Escape. It goes through Cancel, so during a count it asks for a stop instead of
  // closing the window.
  form_->onKeyDown = [this](TForm&, uint16_t key, bool& handled) {
    if (key == 0x1B) {
      Cancel();
      handled = true;
    }
  };
  PlaceValues();
  return form_->Native() != nullptr && tree_->Native() != nullptr;
}

// Without a current language the form's own font name and charset stay in use; an empty font name
// from the language keeps the form's name but still takes the language's charset.
void clFormFilter::Retext() {
  clLanguageList* languages = LanguageList();
  TFont font = form_->Font();
  std::u16string name = font.name;
  uint8_t charset = font.charset;
  if (languages != nullptr && languages->Current() != nullptr) {
    charset = languages->CurrentCharset();
    if (!languages->CurrentFontName().empty()) name = std::u16string(languages->CurrentFontName());
  }
  font.name = name;
  font.charset = charset;
  form_->SetFont(font);
  SetLabelFont(*title_, name, charset);
  // The tree follows the window's face too: the root names are in the
  // user's language, and a Latin-only face shows them as empty boxes.
  TFont treeFont = tree_->Font();
  treeFont.name = name;
  treeFont.charset = charset;
  tree_->SetFont(treeFont);
  title_->SetCaption(MsgString(kTextFilter));
  for (TclBoxCaptionButton* button : {ok_.get(), cancel_.get(), sourceButton_.get()}) {
    button->SetFontName(name);
    button->SetFontCharset(charset);
  }
  ok_->SetCaption(MsgString(kTextOk));
  cancel_->SetCaption(MsgString(kTextCancel));
  sourceButton_->SetCaption(MsgString(kTextSource));
  SetLabelFont(*targetCaption_, name, charset);
  SetLabelFont(*selectedCaption_, name, charset);
  targetCaption_->SetCaption(MsgString(kTextTargetSize));
  selectedCaption_->SetCaption(MsgString(kTextSourceSelected));
  // Must follow the captions and fonts, because the autosized labels change width with them.
  PlaceValues();
}

void clFormFilter::PlaceValues() {
  // Both values line up behind the wider caption: widths of 120 and 150 give 77 + 150 + 16 = 243.
  const int left = kCaptionLeft + std::max(targetCaption_->Width(), selectedCaption_->Width()) + kValueGap;
  targetValue_->SetLeft(left);
  selectedValue_->SetLeft(left);
}

// Compares addresses and never reads through root, so it can be asked about a root that has
// already been freed.
bool clFormFilter::Live(const DriveRootItem* root) const {
  for (const auto& drive : SourceDrives().drives())
    if (drive->folderRoot.get() == root) return true;
  return false;
}

// A root already shown is left alone. Adding it twice would save the selection again over the one
// from the opening, and would record this window as the events to give back.
void clFormFilter::AddRoot(DriveRootItem& root) {
  for (const Shown& shown : shown_)
    if (shown.root == &root) return;
  saveSelection(root);
  shown_.push_back({&root, root.events});
  root.events = this;
  const std::u16string& text = root.displayText.empty() ? root.name : root.displayText;
  const bool expandable = root.drive != nullptr && IsFolderTreeKind(root.drive->fileSystem);
  TTreeNode* node = tree_->Add(nullptr, text, expandable, static_cast<FolderItem*>(&root));
  root.treeNode = node;
  tree_->SetState(node, CheckOf(root.state));
  tree_->SetCursor(TCursor::Hand);
}

TTreeNode* clFormFilter::AddChildNode(TTreeNode& parent, FolderItem& item) {
  // A folder not yet listed gets an expand mark because its contents are unknown; one listed and
  // found empty gets none.
  const bool expandable = item.isFolder && (item.firstChild != nullptr || !item.childrenLoaded);
  TTreeNode* node = tree_->Add(&parent, item.name, expandable, &item);
  item.treeNode = node;
  tree_->SetState(node, CheckOf(item.state));
  return node;
}

void clFormFilter::Expanding(TTreeNode& node, bool& allow) {
  FolderItem* item = ItemOf(node);
  if (item == nullptr || !item->isFolder) {
    allow = false;
    return;
  }
  StartWait();
  // A failed listing keeps the entries found so far; the next opening
  // tries again.
  if (!item->childrenLoaded) (void)loadChildren(*item);
  if (item->firstChild == nullptr) {
    tree_->SetHasChildren(&node, false);
    StopWait();
    allow = false;
    return;
  }
  // Only children without a node are added, so entries already in the tree are not doubled.
  std::vector<FolderItem*> missing;
  for (FolderItem* child = item->firstChild; child != nullptr; child = child->next)
    if (child->treeNode == nullptr) missing.push_back(child);
  std::sort(missing.begin(), missing.end(),
            [](const FolderItem* a, const FolderItem* b) { return CompareFolderItems(*a, *b) < 0; });
  for (FolderItem* child : missing) {
    AddChildNode(node, *child);
    // Lets the timer tick between nodes, so the wait picture keeps moving in a large folder.
    Application().ProcessMessages();
  }
  StopWait();
  allow = true;
}

// A closed branch keeps no nodes; its items stay loaded and the next
// opening makes the nodes again from them.
void clFormFilter::Collapsed(TTreeNode& node) {
  StartWait();
  tree_->DeleteChildren(&node);
  // Deleting the nodes leaves the branch empty in the tree, so the mark is set again to let the
  // user reopen it.
  tree_->SetHasChildren(&node, true);
  StopWait();
}

void clFormFilter::Checked(TTreeNode& node) {
  FolderItem* item = ItemOf(node);
  if (item == nullptr || busy_) {
    // The control has already changed its box by now; while another change runs, the box is put
    // back to what the item says.
    if (item != nullptr) tree_->SetState(&node, CheckOf(item->state));
    return;
  }
  SelectionState wanted = item->state;
  if (!ClickedState(item->state, node.State(), &wanted)) {
    tree_->SetState(&node, CheckOf(item->state));
    return;
  }
  ApplyState(*item, wanted);
}

void clFormFilter::ApplyState(FolderItem& item, SelectionState state) {
  StartWait();
  busy_ = true;
  // A request left over from before would make the first Pump return false and stop this change at
  // once.
  cancelRequested_ = false;
  // StartWait has just disabled Cancel, but here it must work, as it is the way to stop the count.
  cancel_->SetEnabled(true);
  ok_->SetVisible(false);
  scanning_ = &item;
  scanCount_ = 0;
  const ErrorCode result = setState(item, state);
  if (result == kErrorCancelled && item.treeNode != nullptr)
    tree_->SetState(static_cast<TTreeNode*>(item.treeNode), CheckOf(item.state));
  if (item.treeNode != nullptr) {
    TTreeNode* node = static_cast<TTreeNode*>(item.treeNode);
    // WaitTick may have put a byte count behind the name, so the plain text is set again; a root
    // shows its displayText when it has one.
    const std::u16string* text = &item.name;
    if (item.isDriveRoot && !static_cast<const DriveRootItem&>(item).displayText.empty())
      text = &static_cast<const DriveRootItem&>(item).displayText;
    tree_->SetText(node, *text);
  }
  scanning_ = nullptr;
  scanCount_ = 0;
  // A failure other than cancelling still refreshes, since part of the selection may have changed.
  if (result != kErrorCancelled) RefreshReadouts();
  StopWait();
  ok_->SetVisible(true);
  busy_ = false;
  cancelRequested_ = false;
}

// Waits do not nest: no depth is counted, and the first StopWait enables the controls again.
void clFormFilter::StartWait() {
  tree_->SetEnabled(false);
  ok_->SetEnabled(false);
  cancel_->SetEnabled(false);
  waitCounter_ = 0;
  waitTimer_->SetEnabled(true);
  ShowWaitPicture(1);
  wait_->Show();
}

void clFormFilter::StopWait() {
  waitTimer_->SetEnabled(false);
  wait_->Hide();
  tree_->SetEnabled(true);
  ok_->SetEnabled(true);
  cancel_->SetEnabled(true);
}

void clFormFilter::WaitTick() {
  Application().ProcessMessages();
  waitCounter_ += 1;
  // The counter is raised first, so tick 1 shows picture 2, tick 7 picture 8, and tick 8 returns
  // to picture 1.
  ShowWaitPicture(int(waitCounter_ % 8) + 1);
  if (scanning_ != nullptr && scanning_->treeNode != nullptr)
    tree_->SetText(static_cast<TTreeNode*>(scanning_->treeNode), CountingText(scanning_->name, scanCount_));
}

void clFormFilter::ShowWaitPicture(int index) {
  std::string name = "IMG_WAIT_";
  // Makes a single digit, so index must stay within 0 to 9; callers pass 1 to 8.
  name += char('0' + index);
  (void)wait_->LoadPicture(name);
  // Centred across the window, whatever its width now.
  const TSize size = wait_->Picture() ? wait_->Picture()->Size() : TSize{kClientWidth, kWaitHeight};
  const int width = form_->ClientWidth();
  // In a window 750 wide, a picture of 200 starts at 275.
  wait_->SetBounds({(width - size.width) / 2, kWaitTop, size.width, kWaitHeight});
}

void clFormFilter::StateChanged(FolderItem& item) {
  if (item.treeNode != nullptr) tree_->SetState(static_cast<TTreeNode*>(item.treeNode), CheckOf(item.state));
}

void clFormFilter::ChildAdded(FolderItem& parent, FolderItem& child) {
  auto* node = static_cast<TTreeNode*>(parent.treeNode);
  if (node == nullptr) return;
  // Under a closed parent only the mark is set; Expanding makes the node later, in sorted order.
  if (node->Expanded()) AddChildNode(*node, child);
  else tree_->SetHasChildren(node, true);
}

// The nodes of freed items stay in the tree until it is cleared; they only
// forget their items.
void clFormFilter::Removing(FolderItem& item) {
  // Must run while the items still exist, because it writes to each of them before cutting the
  // node's link.
  auto* node = static_cast<TTreeNode*>(item.treeNode);
  if (node == nullptr) return;
  ForEachNode(*node, [](TTreeNode& each) {
    if (FolderItem* shown = ItemOf(each)) shown->treeNode = nullptr;
    each.data = static_cast<FolderItem*>(nullptr);
  });
}

bool clFormFilter::Pump() {
  // Messages come first, so a Cancel handled in this very call already shows in the result.
  Application().ProcessMessages();
  return !cancelRequested_;
}

void clFormFilter::LoadProgress(FolderItem& folder, uint64_t count) {
  // Only stores the number; WaitTick puts it on screen at the timer's pace. Progress of folders
  // other than the one clicked is ignored.
  if (&folder == scanning_) scanCount_ = count;
}

void clFormFilter::RefreshReadouts() {
  if (!showing_) return;
  const uint64_t selected = SourceDrives().totalCopyBytes();
  const uint64_t target = target_ != nullptr ? target_->SizeBytes() : 0;
  selectedValue_->SetCaption(u"=  " + Utf8ToUtf16(SizeText(selected)));
  targetValue_->SetCaption(u"=  " + Utf8ToUtf16(SizeText(target)));
  // The selection must be strictly smaller than the target: 500 against 500 gives the warning
  // sign, and so does an empty selection or a missing target, which counts as 0.
  const bool fits = selected != 0 && selected < target;
  (void)sign_->LoadPicture(fits ? "IMG_SIGN_OK" : "IMG_SIGN_WARNING");
}

void clFormFilter::ClearTree() {
  for (const auto& root : tree_->Roots())
    ForEachNode(*root, [](TTreeNode& node) {
      if (FolderItem* item = ItemOf(node)) item->treeNode = nullptr;
    });
  tree_->Clear();
}

void clFormFilter::Detach() {
  // Live is asked first because the root may be gone. A root whose events now point elsewhere is
  // not touched, so a later listener stays in place.
  for (const Shown& shown : shown_)
    if (Live(shown.root) && shown.root->events == this) shown.root->events = shown.events;
  shown_.clear();
}

void clFormFilter::Finish(bool keep) {
  // Clearing comes before restoring: with treeNode null, StateChanged has no node to update.
  // Detach comes last because it empties shown_, which the loop still needs.
  ClearTree();
  for (const Shown& shown : shown_) {
    if (!Live(shown.root)) continue;
    if (keep) discardSavedSelection(*shown.root);
    else restoreSelection(*shown.root);
  }
  if (!keep) SourceDrives().refreshSelections();
  Detach();
  finished_ = true;
  kept_ = keep;
}

void clFormFilter::Ok() {
  // Closing now would pull the window away from under the setState call still running in
  // ApplyState.
  if (busy_) return;
  Finish(true);
  Close();
}

void clFormFilter::Cancel() {
  // During a change this only leaves a request for Pump to report; the window stays open and a
  // further Cancel closes it. The button is disabled until ApplyState ends.
  if (busy_) {
    cancel_->SetEnabled(false);
    cancelRequested_ = true;
    return;
  }
  Finish(false);
  Close();
}

bool clFormFilter::ShowFor(clFunDisk& source, clFunDisk* target) {
  if (!form_) return false;
  target_ = target;
  finished_ = false;
  kept_ = false;
  CentreForm(*form_, Application().MainForm());
  sourceText_->SetCaption(Utf8ToUtf16(DiskCaption(source)));
  Retext();

  StartWait();
  ClearTree();
  shown_.clear();
  for (const auto& drive : SourceDrives().drives())
    if (drive->folderRoot) AddRoot(*drive->folderRoot);
  // Set before RefreshReadouts, which does nothing while the window is not showing.
  showing_ = true;
  RefreshReadouts();
  StopWait();

  // Blocks until the window closes. Ok and Cancel have by then run Finish, so finished_ tells
  // whether the selection still needs settling.
  ShowModal();
  // Closed some other way (Alt+F4): as Cancel.
  if (!finished_) Finish(false);
  showing_ = false;
  target_ = nullptr;
  return kept_;
}

void clFormFilter::DriveArrived(clFunDrive& drive) {
  if (!showing_ || !drive.folderRoot) return;
  // AddRoot skips a root already in the tree, so announcing the same drive twice does no harm.
  AddRoot(*drive.folderRoot);
  RefreshReadouts();
}

clFormFilter* FilterWindow() { return gFilter.get(); }

bool BuildFilterWindow() {
  // The old window goes first, so pointers obtained from FilterWindow before this call are no
  // longer valid. The new one is stored only after Build succeeds; a failure leaves null.
  gFilter.reset();
  auto filter = std::unique_ptr<clFormFilter>(new (std::nothrow) clFormFilter);
  if (filter == nullptr || !filter->Build()) return false;
  gFilter = std::move(filter);
  return true;
}

void FreeFilterWindow() { gFilter.reset(); }

}  // namespace d2
