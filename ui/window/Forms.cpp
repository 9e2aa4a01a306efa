// Forms, the windowed list controls and the application object: their
// state lives here, the platform window only shows it.
#include "ui/window/Forms.h"

#include <algorithm>

#include "ui/window/Eventfun.h"
#include "ui/window/Platform.h"

namespace d2 {

// -------------------------------------------------------------------- TForm

TForm::TForm() {
  // Forms start hidden, like any top-level window before Show.
  SetVisible(false);
}

// Other objects hold plain pointers to this form, so the main-form slot, the leader's list and
// each follower's leader_ are cleared here; a pointer left behind would dangle. Former followers
// keep their current bounds and simply stop following.
TForm::~TForm() {
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
  Follow(nullptr, {});
  for (TForm* follower : followers_) follower->leader_ = nullptr;
  followers_.clear();
}

void TForm::SetNoActivate(bool on) {
  if (on == noActivate_) return;
  noActivate_ = on;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Style);
}

// Replaces any earlier leader. The form is taken out of the old leader's list before joining the
// new one, so it appears in one list at most, and only once even when the same leader is set again
// with a new offset. Following itself is ignored.
void TForm::Follow(TForm* leader, const TRect& offset) {
  if (leader == this) return;
  if (leader_ != nullptr) {
    auto& list = leader_->followers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  leader_ = leader;
  followOffset_ = offset;
  if (leader_ == nullptr) return;
  leader_->followers_.push_back(this);
  PlaceAtLeader();
}

void TForm::PlaceAtLeader() {
  if (leader_ == nullptr) return;
  const TRect& b = leader_->BoundsRect();
  // With the leader at (100, 50) sized 400 x 300 and an offset of (10, 20, -20, -40), the form
  // lands at (110, 70) sized 380 x 260. The minimum size still applies and can make it larger.
  SetBounds({b.left + followOffset_.left, b.top + followOffset_.top, b.width + followOffset_.width,
             b.height + followOffset_.height});
}

void TForm::BoundsChanged() {
  TWinControl::BoundsChanged();
  // A follower may stop following from its resize handler; walk a copy.
  const std::vector<TForm*> followers = followers_;
  for (TForm* follower : followers)
    if (follower->leader_ == this) follower->PlaceAtLeader();
}

void TForm::SetCaption(std::u16string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Caption);
}

void TForm::SetBorderStyle(TBorderStyle style) {
  if (style == borderStyle_) return;
  // The client size is worked out from the frame of the current border, so the old values must be
  // read before borderStyle_ changes.
  const int oldClientWidth = ClientWidth();
  const int oldClientHeight = ClientHeight();
  borderStyle_ = style;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Style);
  // The window keeps its size; the frame takes more or less of it.
  if (ClientWidth() != oldClientWidth || ClientHeight() != oldClientHeight) {
    ClientResized(oldClientWidth, oldClientHeight);
  }
}

void TForm::SetBorderIcons(uint8_t icons) {
  if (icons == borderIcons_) return;
  borderIcons_ = icons;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Style);
}

void TForm::SetStayOnTop(bool on) {
  if (on == stayOnTop_) return;
  stayOnTop_ = on;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Style);
}

TSize TForm::FrameExtra() const { return Platform().FrameExtra(*this); }

// A window narrower than its frame has a client width of 0, not a negative one: width 10 with a
// frame of 16 gives 0.
int TForm::ClientWidth() const { return std::max(0, Width() - FrameExtra().width); }

int TForm::ClientHeight() const { return std::max(0, Height() - FrameExtra().height); }

// The reverse of ClientWidth and ClientHeight: a 300 x 200 client area with a 16 x 39 frame asks
// for a 316 x 239 window. The minimum size limits the whole window, so the client area can come
// out larger than asked.
void TForm::SetClientSize(int width, int height) {
  const TSize frame = FrameExtra();
  SetBounds({Left(), Top(), width + frame.width, height + frame.height});
}

void TForm::SetMinSize(int width, int height) {
  minWidth_ = std::max(0, width);
  minHeight_ = std::max(0, height);
  // Setting the present bounds again runs them through Constrained, which grows a form that is now
  // too small. Lowering the minimum does not shrink it.
  SetBounds(BoundsRect());
}

TRect TForm::Constrained(const TRect& bounds) const {
  TRect r = bounds;
  r.width = std::max(r.width, minWidth_);
  r.height = std::max(r.height, minHeight_);
  return r;
}

void TForm::SetBounds(const TRect& bounds) { TWinControl::SetBounds(Constrained(bounds)); }

// An unchanged value is not skipped: SetAlpha(255) on a new form equals the default alpha but
// still has to turn layering on.
void TForm::SetAlpha(uint8_t alpha) {
  alpha_ = alpha;
  layered_ = true;
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::Alpha);
}

int TForm::ShowModal() {
  modal_ = true;
  // Cleared before Show so that a result left from an earlier run cannot end this one, while one
  // set during Show is kept.
  modalResult_ = mrNone;
  Show();
  Platform().RunModal(*this);
  modal_ = false;
  Hide();
  return modalResult_ != mrNone ? modalResult_ : mrCancel;
}

void TForm::SetModalResult(int result) { modalResult_ = result; }

void TForm::Close() {
  bool canClose = true;
  // The handler gets canClose by reference and writes to this local. With no handler it stays true
  // and the form closes.
  FireEvent(onCloseQuery, *this, canClose);
  if (!canClose) return;
  FireEvent(onClose, *this);
  // Comes after onClose so that a result chosen by the handler, or set before Close, is not
  // overwritten by mrCancel.
  if (modal_ && modalResult_ == mrNone) modalResult_ = mrCancel;
  Hide();
  // Closing the main form ends the program's message loop.
  if (!modal_ && Application().MainForm() == this) Application().Terminate();
}

void TForm::BringToFrontWindow() {
  if (TNativeWindow* native = NativeIfMade()) native->Changed(TChange::ZOrder);
}

void TForm::Activated() { FireEvent(onActivate, *this); }

void TForm::Deactivated() { FireEvent(onDeactivate, *this); }

bool TForm::KeyDown(uint16_t key) {
  bool handled = false;
  FireEvent(onKeyDown, *this, key, handled);
  return handled;
}

std::unique_ptr<TNativeWindow> TForm::MakeNative() { return Platform().CreateFormWindow(*this); }

// ---------------------------------------------------- combo and list boxes

namespace {

// Does nothing until the native window exists. The window reads the new state from the control, so
// callers update their fields first.
void Notify(TWinControl& control, TChange what) {
  if (TNativeWindow* native = control.NativeIfMade()) native->Changed(what);
}

// With 3 items, 0 to 2 pass and both 3 and -1 become -1; an empty list always gives -1.
int InRange(int index, size_t count) { return index >= 0 && size_t(index) < count ? index : -1; }

}  // namespace

void TCustomListControl::Clear() {
  items_.clear();
  itemIndex_ = -1;
  Notify(*this, TChange::Items);
}

int TCustomListControl::Add(std::u16string text, std::any data) {
  items_.push_back({std::move(text), std::move(data)});
  Notify(*this, TChange::Items);
  return int(items_.size()) - 1;
}

void TCustomListControl::SetItemIndex(int index) {
  itemIndex_ = InRange(index, items_.size());
  Notify(*this, TChange::Selection);
}

// The change came from the window, so the window is not notified back. The event comes last
// because its handler may destroy the control.
void TCustomListControl::UserSelected(int index) {
  itemIndex_ = InRange(index, items_.size());
  FireEvent(onChange, *this);
}

void TCustomListControl::UserDoubleClicked() { FireEvent(onDblClick, *this); }

std::unique_ptr<TNativeWindow> TComboBox::MakeNative() { return Platform().CreateComboWindow(*this); }

std::unique_ptr<TNativeWindow> TListBox::MakeNative() { return Platform().CreateListWindow(*this); }

// ---------------------------------------------------------------- TTreeView

TTreeNode* TTreeView::Add(TTreeNode* parent, std::u16string text, bool hasChildren, std::any data) {
  auto node = std::make_unique<TTreeNode>();
  node->text_ = std::move(text);
  node->parent_ = parent;
  node->hasChildren_ = hasChildren;
  node->data = std::move(data);
  // Taken before the move empties node. It stays valid as siblings are added, since the vector
  // moves the owning pointers and not the nodes.
  TTreeNode* added = node.get();
  (parent != nullptr ? parent->children_ : roots_).push_back(std::move(node));
  Notify(*this, TChange::Nodes);
  return added;
}

// Reports a whole subtree, children before their parent, but frees nothing; the callers do that
// afterwards. The selection is dropped before the event, so a handler never sees the dying node as
// selected.
void TTreeView::Deleting(TTreeNode& node) {
  for (const auto& child : node.children_) Deleting(*child);
  if (selected_ == &node) selected_ = nullptr;
  FireEvent(onDeletion, *this, node);
}

void TTreeView::Clear() {
  for (const auto& root : roots_) Deleting(*root);
  selected_ = nullptr;
  roots_.clear();
  Notify(*this, TChange::Nodes);
}

void TTreeView::SetText(TTreeNode* node, std::u16string text) {
  if (node == nullptr) return;
  node->text_ = std::move(text);
  Notify(*this, TChange::Nodes);
}

void TTreeView::SetState(TTreeNode* node, TCheckState state) {
  if (node == nullptr) return;
  node->state_ = state;
  Notify(*this, TChange::Nodes);
}

void TTreeView::SetHasChildren(TTreeNode* node, bool on) {
  if (node == nullptr) return;
  node->hasChildren_ = on;
  Notify(*this, TChange::Nodes);
}

void TTreeView::Expand(TTreeNode* node) {
  // An open node returns here, so onExpanding is not fired again and its handler does not add the
  // children twice.
  if (node == nullptr || node->expanded_) return;
  bool allow = true;
  FireEvent(onExpanding, *this, *node, allow);
  if (!allow) return;
  node->expanded_ = true;
  Notify(*this, TChange::Nodes);
}

void TTreeView::Collapse(TTreeNode* node) {
  if (node == nullptr || !node->expanded_) return;
  node->expanded_ = false;
  Notify(*this, TChange::Nodes);
  FireEvent(onCollapsed, *this, *node);
}

void TTreeView::DeleteChildren(TTreeNode* node) {
  if (node == nullptr) return;
  bool selectedGone = false;
  for (const auto& child : node->children_) {
    const TTreeNode* before = selected_;
    Deleting(*child);
    // Deleting clears selected_ only when it reaches the selected node, so a change from set to
    // null shows that the selection lay somewhere below this child.
    selectedGone = selectedGone || (before != nullptr && selected_ == nullptr);
  }
  // The selection moves up to the node, as when a branch closes over it.
  if (selectedGone) selected_ = node;
  node->children_.clear();
  // HasChildren() also answers true for this flag alone, so emptying children_ would not be enough
  // to lose the expand button.
  node->hasChildren_ = false;
  node->expanded_ = false;
  Notify(*this, TChange::Nodes);
  if (selectedGone) Notify(*this, TChange::Selection);
}

void TTreeView::Select(TTreeNode* node) {
  selected_ = node;
  Notify(*this, TChange::Selection);
}

// Expand for a click: the answer goes back to the platform, which opens the node or keeps it
// closed, so no Nodes change is sent for the opening itself.
bool TTreeView::UserExpanding(TTreeNode& node) {
  bool allow = true;
  FireEvent(onExpanding, *this, node, allow);
  if (allow) node.expanded_ = true;
  return allow;
}

void TTreeView::UserCollapsed(TTreeNode& node) {
  node.expanded_ = false;
  FireEvent(onCollapsed, *this, node);
}

void TTreeView::UserChecked(TTreeNode& node, TCheckState state) {
  node.state_ = state;
  FireEvent(onCheck, *this, node);
}

void TTreeView::UserSelected(TTreeNode* node) {
  selected_ = node;
  FireEvent(onChange, *this, node);
}

int TTreeView::NodeImage(TTreeNode& node) {
  if (!node.imageResolved_) {
    int index = -1;
    FireEvent(onGetImageIndex, *this, node, index);
    // Any negative answer is stored as -1. The separate resolved flag keeps a node without an icon
    // from being asked about at every draw.
    node.imageIndex_ = index < 0 ? -1 : index;
    node.imageResolved_ = true;
  }
  return node.imageIndex_;
}

std::unique_ptr<TNativeWindow> TTreeView::MakeNative() { return Platform().CreateTreeWindow(*this); }

// ------------------------------------------------------------ TApplication

void TApplication::Run() { Platform().Run(); }

void TApplication::Terminate() {
  terminated_ = true;
  Platform().Terminate();
}

void TApplication::ProcessMessages() { Platform().ProcessMessages(); }

void TApplication::Restore() { Platform().RestoreApplication(); }

// Created on the first call and shared by all callers, so the main form set through it is the one
// TForm checks on closing and destruction.
TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace d2
