// The windowed list controls as common controls: the drop-down combo box,
// the list box and the tree view with its three-state check images.
#include <windows.h>
#include <commctrl.h>

#include <unordered_set>
#include <vector>

#include "ui/window/win32/Wininternal.h"

namespace d2::win {

namespace {

// Creates a common control as a child of the control's parent window.
HWND CreateCommon(TWinControl& control, const wchar_t* windowClass, DWORD style, DWORD exStyle, int extraHeight) {
  // The common control classes must be registered before CreateWindowExW can find them by name.
  if (!InitCommonControlsOnce()) return nullptr;
  HWND parent = HandleOf(control.Parent());
  if (parent == nullptr) return nullptr;
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  if (control.Visible()) style |= WS_VISIBLE;
  if (!control.Enabled()) style |= WS_DISABLED;
  const TRect& b = control.BoundsRect();
  // The extra height goes only to the system window; the control's own bounds stay as they are.
  return CreateWindowExW(exStyle, windowClass, L"", style, b.left, b.top, b.width, b.height + extraHeight, parent,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// What every list control does alike for the plain changes.
class TCommonWindow : public TWinWindow {
 public:
  explicit TCommonWindow(TWinControl& control) : control_(control) {}

  // Carries a change of the control over to its window. Without a window there is nothing to do,
  // because Start fills a new one from the control's current state.
  void Changed(TChange what) override {
    if (hwnd_ == nullptr) return;
    switch (what) {
      case TChange::Bounds: ApplyBounds(control_, ExtraHeight()); break;
      // SW_SHOWNA shows the window without activating it.
      case TChange::Visible: ShowWindow(hwnd_, control_.Visible() ? SW_SHOWNA : SW_HIDE); break;
      case TChange::Enabled: EnableWindow(hwnd_, control_.Enabled()); break;
      case TChange::Font: ApplyFont(); break;
      case TChange::ZOrder: ApplyZOrder(control_); break;
      case TChange::Items:
      case TChange::Nodes: Fill(); break;
      case TChange::Selection: Select(); break;
      default: InvalidateRect(hwnd_, nullptr, FALSE); break;
    }
  }

  // False (the window destroyed) when it cannot be tied to this object.
  bool Start(HWND hwnd) {
    // Attach comes first because ApplyFont and Fill send their messages to hwnd_. This cannot move
    // into the constructor, where the virtual Fill would not yet reach the derived class.
    if (!Attach(hwnd)) {
      DestroyWindow(hwnd);
      return false;
    }
    ApplyFont();
    Fill();
    return true;
  }

 protected:
  virtual int ExtraHeight() const { return 0; }
  virtual void Fill() = 0;
  virtual void Select() = 0;
  void ApplyFont() {
    HFONT font = FontHandle(control_.Font());
    // The control uses the font without owning it. The handle belongs to the cache behind
    // FontHandle and must not be deleted here. If no font could be made, the window keeps the one
    // it has.
    if (font != nullptr) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // Set while the window is filled from the control, whose own changes
  // must not come back to it as the user's.
  bool filling_ = false;

 private:
  TWinControl& control_;
};

// The combo box's window also holds its opened list.
int ComboListHeight(const TComboBox& combo) {
  // Empty text measures as one line, and 2 pixels are added per row. A 16 pixel line gives rows of
  // 18, so the default of 8 rows, used when DropDownCount is not positive, makes 144.
  const int line = MeasureText(u"", combo.Font(), 0).height + 2;
  return line * (combo.DropDownCount() > 0 ? combo.DropDownCount() : 8);
}

LRESULT CALLBACK ComboCursorProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                 DWORD_PTR data) {
  // The data pointer must be read back as the TControl* that Subclass stored, since a cast through
  // an integer does not adjust between base classes.
  if (message == WM_SETCURSOR && reinterpret_cast<TControl*>(data)->Cursor() == TCursor::Hand) {
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    if (hand != nullptr) {
      SetCursor(hand);
      // TRUE ends the handling of the message, so the default cursor does not replace the hand.
      return TRUE;
    }
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

class TComboWindow : public TCommonWindow {
 public:
  explicit TComboWindow(TComboBox& combo) : TCommonWindow(combo), combo_(combo) {}
  ~TComboWindow() override {
    // Takes the procedure off while its data pointer still refers to the combo. The procedure and
    // the id 1 must match those given in Subclass. After Detach hwnd_ is null and there is nothing
    // to remove.
    if (hwnd_ != nullptr && subclassed_) RemoveWindowSubclass(hwnd_, ComboCursorProc, 1);
  }
  // Without the subclass only the hand cursor is lost.
  void Subclass() {
    subclassed_ = SetWindowSubclass(hwnd_, ComboCursorProc, 1,
                                    reinterpret_cast<DWORD_PTR>(static_cast<TControl*>(&combo_))) != FALSE;
  }
  void Command(WORD code) override {
    if (code != CBN_SELCHANGE || filling_) return;
    const LRESULT index = SendMessageW(hwnd_, CB_GETCURSEL, 0, 0);
    // CB_ERR means that nothing is selected and is passed on as -1.
    combo_.UserSelected(index == CB_ERR ? -1 : int(index));
  }

 protected:
  // The window's height includes the opened list.
  int ExtraHeight() const override { return ComboListHeight(combo_); }
  void Fill() override {
    filling_ = true;
    SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
    for (const TListItem& item : combo_.Items())
      SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.text)));
    filling_ = false;
    // Emptying the list also lost its selection, so it is set again. Select comes after filling_
    // is cleared because it sets and clears the same flag itself; the flag does not count nested
    // uses.
    Select();
  }
  void Select() override {
    filling_ = true;
    // An ItemIndex of -1 clears the selection.
    SendMessageW(hwnd_, CB_SETCURSEL, WPARAM(combo_.ItemIndex()), 0);
    filling_ = false;
  }

 private:
  TComboBox& combo_;
  bool subclassed_ = false;
};

class TListWindow : public TCommonWindow {
 public:
  explicit TListWindow(TListBox& list) : TCommonWindow(list), list_(list) {}
  void Command(WORD code) override {
    if (filling_) return;
    // A double click is reported without an index.
    if (code == LBN_DBLCLK) {
      list_.UserDoubleClicked();
      return;
    }
    if (code != LBN_SELCHANGE) return;
    const LRESULT index = SendMessageW(hwnd_, LB_GETCURSEL, 0, 0);
    list_.UserSelected(index == LB_ERR ? -1 : int(index));
  }

 protected:
  void Fill() override {
    filling_ = true;
    // Painting is off while the strings are added, so a long list does not redraw for each one.
    // Turning it on again does not repaint what changed meanwhile, hence the InvalidateRect.
    SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
    for (const TListItem& item : list_.Items())
      SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.text)));
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
    filling_ = false;
    Select();
  }
  void Select() override {
    filling_ = true;
    // As in the combo box, -1 leaves no item selected.
    SendMessageW(hwnd_, LB_SETCURSEL, WPARAM(list_.ItemIndex()), 0);
    filling_ = false;
  }

 private:
  TListBox& list_;
};

// The state images: 1 unchecked, 2 checked, 3 partial (0 is "no image").
constexpr int kCheckSize = 16;
// These numbers are positions in the strip that MakeCheckImages draws, so the two must change
// together.
int StateImage(TCheckState state) {
  switch (state) {
    case TCheckState::Unchecked: return 1;
    case TCheckState::Checked: return 2;
    case TCheckState::Partial: return 3;
  }
  return 1;
}

// Draws a strip of four 16 pixel cells, 64 by 16 in all, and hands it over in one piece. Cell 0
// stays blank because state image 0 is never shown. The caller owns the returned list; null means
// that some step failed.
HIMAGELIST MakeCheckImages() {
  HIMAGELIST list = ImageList_Create(kCheckSize, kCheckSize, ILC_COLOR24, 4, 0);
  if (list == nullptr) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = screen != nullptr ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP strip = screen != nullptr ? CreateCompatibleBitmap(screen, kCheckSize * 4, kCheckSize) : nullptr;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  bool added = false;
  if (dc != nullptr && strip != nullptr) {
    HGDIOBJ old = SelectObject(dc, strip);
    TGdiCanvas canvas(dc);
    const TColour back = 0xFFFFFF;
    const TColour ink = 0x333333;
    canvas.FillRect({0, 0, kCheckSize * 4, kCheckSize}, back);
    for (int i = 1; i <= 3; ++i) {
      // Cell i starts at i * 16. The partial box, i = 3, starts at 48: its frame covers columns 50
      // to 61 and its inner square 53 to 58.
      const int x = i * kCheckSize;
      canvas.FrameRect({x + 2, 2, 12, 12}, 1, ink);
      if (i == 3) canvas.FillRect({x + 5, 5, 6, 6}, ink);
    }
    // The check mark: two strokes, two pixels thick.
    HPEN pen = CreatePen(PS_SOLID, 2, ToColorRef(ink));
    if (pen != nullptr) {
      HGDIOBJ oldPen = SelectObject(dc, pen);
      // The points lie in cell 2, which starts at 32, and come to (36, 8), (39, 11) and (44, 5).
      const POINT mark[3] = {{2 * kCheckSize + 4, 8}, {2 * kCheckSize + 7, 11}, {2 * kCheckSize + 12, 5}};
      Polyline(dc, mark, 3);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
    }
    // The bitmap must be out of the DC before ImageList_Add reads it.
    SelectObject(dc, old);
    // The list copies the pixels and splits the strip by its own image width, so 64 pixels become
    // four images and the strip can be deleted. A failure returns -1.
    added = ImageList_Add(list, strip, nullptr) >= 0;
  }
  if (strip != nullptr) DeleteObject(strip);
  if (dc != nullptr) DeleteDC(dc);
  if (!added) {
    ImageList_Destroy(list);
    return nullptr;
  }
  return list;
}

class TTreeWindow : public TCommonWindow {
 public:
  explicit TTreeWindow(TTreeView& tree) : TCommonWindow(tree), tree_(tree) {}
  // The tree view does not free a state image list, so this object does. A window that still
  // exists is told to let go of the list first.
  ~TTreeWindow() override {
    if (images_ != nullptr) {
      if (hwnd_ != nullptr) SendMessageW(hwnd_, TVM_SETIMAGELIST, TVSIL_STATE, 0);
      ImageList_Destroy(images_);
    }
  }
  // Before Start, so that the first items show their check boxes.
  void SetImages(HWND hwnd, HIMAGELIST images) {
    images_ = images;
    SendMessageW(hwnd, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(images_));
  }
  // The shell's list, shared by every program's windows: set, never
  // destroyed. Without it the nodes have no icons and no room for them.
  void SetSystemImages(HWND hwnd) {
    HIMAGELIST system = SystemSmallImages();
    if (system == nullptr) return;
    SendMessageW(hwnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(system));
    // Reads the list back to confirm that the control took it. Only then do Describe and Notify
    // deal with icons.
    icons_ = reinterpret_cast<HIMAGELIST>(SendMessageW(hwnd, TVM_GETIMAGELIST, TVSIL_NORMAL, 0)) == system;
  }

  // Returns true when the notification is dealt with, with the answer for the control in result;
  // false leaves it to the caller.
  bool Notify(NMHDR* header, LRESULT& result) override {
    result = 0;
    // Drawing asks for a node's icon, also while items are being filled.
    if (header->code == TVN_GETDISPINFOW) {
      auto* info = reinterpret_cast<NMTVDISPINFOW*>(header);
      // The item's lParam is the node pointer that Describe stored.
      TTreeNode* node = reinterpret_cast<TTreeNode*>(info->item.lParam);
      if (!icons_ || node == nullptr || (info->item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) == 0) return true;
      // The same index serves for the normal and the selected picture, so selecting a node does
      // not change its icon.
      const int index = ShownImage(tree_.NodeImage(*node));
      info->item.iImage = index;
      info->item.iSelectedImage = index;
      // Kept by the control: it does not ask for this item again.
      info->item.mask |= TVIF_DI_SETITEM;
      return true;
    }
    // Changes made by Fill and Select raise these notifications too. They are swallowed here with
    // result 0, which lets an expansion go ahead without telling the tree that the user did it.
    if (filling_) return header->code == TVN_ITEMEXPANDINGW || header->code == TVN_SELCHANGEDW;
    switch (header->code) {
      case TVN_ITEMEXPANDINGW: {
        auto* info = reinterpret_cast<NMTREEVIEWW*>(header);
        TTreeNode* node = reinterpret_cast<TTreeNode*>(info->itemNew.lParam);
        if (node == nullptr || (info->action & TVE_EXPAND) == 0) return true;
        // If the handler adds nodes and Fill runs during this call, Sync must leave this node's
        // opening alone: the control is already in the middle of it.
        expanding_ = node;
        const bool allow = tree_.UserExpanding(*node);
        expanding_ = nullptr;
        // A nonzero answer forbids the expansion, so the handler's reply is inverted.
        result = allow ? FALSE : TRUE;
        return true;
      }
      case TVN_ITEMEXPANDEDW: {
        auto* info = reinterpret_cast<NMTREEVIEWW*>(header);
        TTreeNode* node = reinterpret_cast<TTreeNode*>(info->itemNew.lParam);
        // Only closing is reported here; opening was already reported by TVN_ITEMEXPANDINGW.
        if (node != nullptr && (info->action & TVE_COLLAPSE) != 0) tree_.UserCollapsed(*node);
        return true;
      }
      case TVN_SELCHANGEDW: {
        auto* info = reinterpret_cast<NMTREEVIEWW*>(header);
        tree_.UserSelected(reinterpret_cast<TTreeNode*>(info->itemNew.lParam));
        return true;
      }
      case NM_CLICK: {
        // NM_CLICK does not say which item was hit, so the cursor position is converted to client
        // coordinates and tested.
        TVHITTESTINFO hit{};
        if (!GetCursorPos(&hit.pt) || !ScreenToClient(hwnd_, &hit.pt)) return true;
        auto item = reinterpret_cast<HTREEITEM>(SendMessageW(hwnd_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        // Only a click on the check image changes the state; one on the text or the button is left
        // to the control.
        if (item == nullptr || (hit.flags & TVHT_ONITEMSTATEICON) == 0) return true;
        TTreeNode* node = NodeOf(item);
        if (node == nullptr) return true;
        // Unchecked and Partial both turn into Checked; Checked turns into Unchecked.
        tree_.UserChecked(*node, node->State() == TCheckState::Checked ? TCheckState::Unchecked : TCheckState::Checked);
        // The node's state as the handler left it.
        if (TTreeView::Handle(*node) == item) {
          TVITEMW update{};
          update.mask = TVIF_HANDLE | TVIF_STATE;
          update.hItem = item;
          // The macro shifts the image number into bits 12 to 15, so 2 (checked) becomes 0x2000.
          // The state mask keeps the selected and expanded bits untouched.
          update.state = INDEXTOSTATEIMAGEMASK(UINT(StateImage(node->State())));
          update.stateMask = TVIS_STATEIMAGEMASK;
          SendMessageW(hwnd_, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&update));
        }
        return true;
      }
      default: return false;
    }
  }

 protected:
  // Brings the items in step with the nodes: items of nodes gone are
  // deleted, new nodes inserted, the others updated in place, so the
  // view keeps its scroll position and opened branches.
  void Fill() override {
    // Deleting a selected item makes the control move its selection and report it, so the flag
    // covers the whole update and Select restores the tree's own choice afterwards.
    filling_ = true;
    std::unordered_set<HTREEITEM> alive;
    for (const auto& root : tree_.Roots()) Collect(*root, alive);
    // Stale items are gathered first and deleted afterwards, because the walk needs each item to
    // find its next sibling.
    std::vector<HTREEITEM> stale;
    FindStale(TVI_ROOT, alive, stale);
    for (HTREEITEM item : stale) SendMessageW(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
    Sync(tree_.Roots(), TVI_ROOT);
    filling_ = false;
    Select();
  }
  void Select() override {
    filling_ = true;
    TTreeNode* selected = tree_.Selected();
    // Without a selected node, or when that node has no item yet, the null item clears the
    // selection.
    auto item = selected != nullptr ? static_cast<HTREEITEM>(TTreeView::Handle(*selected)) : nullptr;
    SendMessageW(hwnd_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    filling_ = false;
  }

 private:
  static void Collect(const TTreeNode& node, std::unordered_set<HTREEITEM>& alive) {
    // A node without a handle has not been inserted yet, so it has no item to keep.
    if (void* handle = TTreeView::Handle(node)) alive.insert(static_cast<HTREEITEM>(handle));
    for (const auto& child : node.Children()) Collect(*child, alive);
  }
  HTREEITEM Next(HTREEITEM item, UINT how) const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(hwnd_, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  }
  void FindStale(HTREEITEM parent, const std::unordered_set<HTREEITEM>& alive, std::vector<HTREEITEM>& stale) const {
    // TVI_ROOT is a marker and not a real item, so the top level is reached through TVGN_ROOT.
    HTREEITEM item = parent == TVI_ROOT ? Next(nullptr, TVGN_ROOT) : Next(parent, TVGN_CHILD);
    for (; item != nullptr; item = Next(item, TVGN_NEXT)) {
      if (alive.count(item) == 0) {
        stale.push_back(item);  // its children go with it
      } else {
        // Only items that stay are searched further. A stale branch is listed by its top item
        // alone, so nothing below it is deleted twice.
        FindStale(item, alive, stale);
      }
    }
  }
  TTreeNode* NodeOf(HTREEITEM item) const {
    TVITEMW info{};
    info.mask = TVIF_PARAM | TVIF_HANDLE;
    info.hItem = item;
    if (!SendMessageW(hwnd_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return nullptr;
    return reinterpret_cast<TTreeNode*>(info.lParam);
  }
  void Describe(TTreeNode& node, TVITEMW& item) const {
    // Adds to the mask instead of setting it, because an update has already put TVIF_HANDLE there.
    item.mask |= TVIF_TEXT | TVIF_STATE | TVIF_CHILDREN | TVIF_PARAM;
    // The control copies the text; the cast is needed only because the structure has no const
    // pointer.
    item.pszText = const_cast<wchar_t*>(Wide(node.Text()));
    item.state = INDEXTOSTATEIMAGEMASK(UINT(StateImage(node.State())));
    item.stateMask = TVIS_STATEIMAGEMASK;
    // A count of 1 shows the expand button even before any child item has been inserted, so a
    // branch can be filled when the user opens it.
    item.cChildren = node.HasChildren() ? 1 : 0;
    item.lParam = reinterpret_cast<LPARAM>(&node);
    if (icons_) {
      // Unresolved: asked for when the item is first drawn.
      item.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
      // I_IMAGECALLBACK makes the control send TVN_GETDISPINFOW, where Notify looks the icon up.
      item.iImage = node.ImageResolved() ? ShownImage(node.ImageIndex()) : I_IMAGECALLBACK;
      item.iSelectedImage = item.iImage;
    }
  }
  // No icon is I_IMAGENONE: the control's -1 means "ask again".
  static int ShownImage(int index) { return index >= 0 ? index : I_IMAGENONE; }
  // Walks the nodes in order, inserting or updating one item for each, then does the same for its
  // children. With A and C present and B new between them, A is updated, B is inserted after A,
  // and C is updated where it stands. Existing items are not moved.
  void Sync(const std::vector<std::unique_ptr<TTreeNode>>& nodes, HTREEITEM parent) {
    HTREEITEM previous = TVI_FIRST;
    for (const auto& owned : nodes) {
      TTreeNode& node = *owned;
      auto item = static_cast<HTREEITEM>(TTreeView::Handle(node));
      if (item == nullptr) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = parent;
        insert.hInsertAfter = previous;
        Describe(node, insert.item);
        item = reinterpret_cast<HTREEITEM>(SendMessageW(hwnd_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
        // A failed insert leaves the node without a handle and skips its children; the next Fill
        // tries again. previous stays at the last item that worked.
        if (item == nullptr) continue;
        TTreeView::SetHandle(node, item);
      } else {
        TVITEMW update{};
        update.mask = TVIF_HANDLE;
        update.hItem = item;
        Describe(node, update);
        SendMessageW(hwnd_, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&update));
      }
      previous = item;
      Sync(node.Children(), item);
      // Children deleted on closing come back through the expanding
      // notification, which the control skips for an item opened once.
      if (node.Children().empty() && !node.Expanded() &&
          (SendMessageW(hwnd_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDEDONCE) &
           TVIS_EXPANDEDONCE) != 0) {
        TVITEMW reset{};
        reset.mask = TVIF_HANDLE | TVIF_STATE;
        reset.hItem = item;
        reset.state = 0;
        // Zero state under this mask clears both expansion bits and nothing else, so the next
        // opening sends TVN_ITEMEXPANDINGW again.
        reset.stateMask = TVIS_EXPANDEDONCE | TVIS_EXPANDED;
        SendMessageW(hwnd_, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&reset));
      }
      // The node the user is opening opens when the notification returns.
      if (&node != expanding_) {
        const bool open = (SendMessageW(hwnd_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) &
                           TVIS_EXPANDED) != 0;
        // Sends a message only when the item and its node disagree. A node marked expanded that
        // has no children yet is left closed, while an open item can still be closed without them.
        if (open != node.Expanded() && (!node.Children().empty() || open))
          SendMessageW(hwnd_, TVM_EXPAND, node.Expanded() ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(item));
      }
    }
  }

  TTreeView& tree_;
  // The check images, owned by this object, unlike the shell's list.
  HIMAGELIST images_ = nullptr;
  bool icons_ = false;
  // Set only while UserExpanding runs; null otherwise.
  TTreeNode* expanding_ = nullptr;
};

}  // namespace

bool InitCommonControlsOnce() {
  // The static runs this once and keeps the outcome, so a failure is also remembered and not tried
  // again.
  static const bool done = [] {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES |
                                                ICC_TAB_CLASSES};
    return InitCommonControlsEx(&init) != FALSE;
  }();
  return done;
}

std::unique_ptr<TNativeWindow> CreateComboWindow(TComboBox& combo) {
  auto window = std::make_unique<TComboWindow>(combo);
  // Adds the same list height that ExtraHeight returns for later bounds changes, so the opened
  // list keeps its room.
  HWND hwnd = CreateCommon(combo, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0,
                           ComboListHeight(combo));
  if (hwnd == nullptr) return nullptr;
  if (!window->Start(hwnd)) return nullptr;
  // Follows Start because it needs hwnd_.
  window->Subclass();
  return window;
}

std::unique_ptr<TNativeWindow> CreateListWindow(TListBox& list) {
  auto window = std::make_unique<TListWindow>(list);
  // LBS_NOTIFY makes the list box send the notifications that Command handles.
  // LBS_NOINTEGRALHEIGHT keeps the height as given instead of cutting it to whole rows.
  HWND hwnd = CreateCommon(list, WC_LISTBOXW, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
                           0, 0);
  if (hwnd == nullptr || !window->Start(hwnd)) return nullptr;
  return window;
}

std::unique_ptr<TNativeWindow> CreateTreeWindow(TTreeView& tree) {
  auto window = std::make_unique<TTreeWindow>(tree);
  // TVS_SHOWSELALWAYS keeps the selected node marked while another window has the focus.
  HWND hwnd = CreateCommon(tree,
                           WC_TREEVIEWW,
                           TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER,
                           0, 0);
  if (hwnd == nullptr) return nullptr;
  HIMAGELIST images = MakeCheckImages();
  if (images == nullptr) {
    // The window is not yet tied to the object at this point, so it is destroyed directly.
    DestroyWindow(hwnd);
    return nullptr;
  }
  window->SetImages(hwnd, images);
  // Must come before Start, whose first Fill reads icons_ to decide whether items ask for icons.
  if (tree.SystemImages()) window->SetSystemImages(hwnd);
  if (!window->Start(hwnd)) return nullptr;  // the window frees the images
  return window;
}

}  // namespace d2::win
