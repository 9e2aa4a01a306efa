// Forms, the application object, and the windowed list controls.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/window/Controls.h"

namespace d2 {

enum class TBorderStyle : uint8_t { None, Single, Sizeable, Dialog };
enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

// Modal results; 0 keeps a modal form open.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// A top-level window. Its position is in screen coordinates; with no
// border the client area is the whole window.
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  uint8_t BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(uint8_t icons);
  bool StayOnTop() const { return stayOnTop_; }
  void SetStayOnTop(bool on);
  // The platform's class name for the form's window (other programs find a
  // window by it); empty for the layer's own. Set before the window is made.
  const std::u16string& WindowClassName() const { return windowClassName_; }
  void SetWindowClassName(std::u16string name) { windowClassName_ = std::move(name); }
  // Left-to-right unless set.
  bool RightToLeft() const { return rightToLeft_; }
  void SetRightToLeft(bool on) { rightToLeft_ = on; }

  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientSize(int width, int height);
  // The platform's frame around the client area for the current border.
  TSize FrameExtra() const;

  int MinWidth() const { return minWidth_; }
  int MinHeight() const { return minHeight_; }
  void SetMinSize(int width, int height);
  // The bounds the constraints allow.
  TRect Constrained(const TRect& bounds) const;
  void SetBounds(const TRect& bounds) override;

  // The form this one's window belongs to: it stays above its owner and
  // goes when the owner goes. Null means the main form (the main form
  // itself has none). Set before the window is made.
  TForm* OwnerForm() const { return ownerForm_; }
  void SetOwnerForm(TForm* owner) { ownerForm_ = owner; }
  // Shown, raised and clicked without taking activation or the focus from
  // the active form (an overlay over another form).
  bool NoActivate() const { return noActivate_; }
  void SetNoActivate(bool on);
  // Keeps this form's bounds at the leader's plus the offset (left, top,
  // width and height added), now and whenever the leader's change. Null
  // stops following.
  void Follow(TForm* leader, const TRect& offset);
  TForm* Leader() const { return leader_; }
  const TRect& FollowOffset() const { return followOffset_; }

  // Layered window opacity, 0..255; 255 without the layered style.
  uint8_t Alpha() const { return alpha_; }
  void SetAlpha(uint8_t alpha);
  bool Layered() const { return layered_; }

  // Shown modally: disables the other forms, answers the modal result
  // once it is set (closing without one answers mrCancel).
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result);
  // Asks onCloseQuery; hides the form (ends a modal run) when allowed.
  void Close();
  void BringToFrontWindow();

  // Minimised by the user or the system.
  bool Minimised() const { return minimised_; }

  TNotifyEvent onShow;
  TNotifyEvent onActivate;
  TNotifyEvent onDeactivate;
  TNotifyEvent onResize;
  std::function<void(TForm& sender, bool& canClose)> onCloseQuery;
  TNotifyEvent onClose;
  // Keys reaching the form (virtual-key codes); set handled to stop them.
  std::function<void(TForm& sender, uint16_t key, bool& handled)> onKeyDown;

  // Called by the platform.
  void Activated();
  void Deactivated();
  void SetMinimised(bool on) { minimised_ = on; }
  // The user asked to close the window (system menu, Alt+F4).
  void CloseRequested() { Close(); }
  bool KeyDown(uint16_t key);

 protected:
  std::unique_ptr<TNativeWindow> MakeNative() override;
  void BoundsChanged() override;

 private:
  void PlaceAtLeader();
  std::u16string caption_;
  std::u16string windowClassName_;
  TBorderStyle borderStyle_ = TBorderStyle::Sizeable;
  uint8_t borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  bool stayOnTop_ = false;
  bool rightToLeft_ = false;
  int minWidth_ = 0;
  int minHeight_ = 0;
  uint8_t alpha_ = 255;
  bool layered_ = false;
  bool modal_ = false;
  int modalResult_ = mrNone;
  bool minimised_ = false;
  bool noActivate_ = false;
  TForm* ownerForm_ = nullptr;
  TForm* leader_ = nullptr;
  TRect followOffset_;
  std::vector<TForm*> followers_;
};

// One line of a combo or list box: its text and what the caller attached.
struct TListItem {
  std::u16string text;
  std::any data;
};

// The lines and the selection shared by combo and list boxes.
class TCustomListControl : public TWinControl {
 public:
  const std::vector<TListItem>& Items() const { return items_; }
  void Clear();
  int Add(std::u16string text, std::any data = {});
  int ItemIndex() const { return itemIndex_; }
  // Out of range selects nothing (-1).
  void SetItemIndex(int index);
  // Fired when the user changed the selection (not when code did).
  TNotifyEvent onChange;
  // Fired when the user double-clicked a line.
  TNotifyEvent onDblClick;
  // Called by the platform.
  void UserSelected(int index);
  void UserDoubleClicked();

 private:
  std::vector<TListItem> items_;
  int itemIndex_ = -1;
};

// A drop-down list combo box (the user picks, cannot type).
class TComboBox : public TCustomListControl {
 public:
  // Visible lines of the open list.
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int count) { dropDownCount_ = count; }

 protected:
  std::unique_ptr<TNativeWindow> MakeNative() override;

 private:
  int dropDownCount_ = 8;
};

class TListBox : public TCustomListControl {
 protected:
  std::unique_ptr<TNativeWindow> MakeNative() override;
};

enum class TCheckState : uint8_t { Unchecked, Checked, Partial };

// A tree view with check boxes. Nodes belong to the view; a node that may
// have children not yet added says so (HasChildren) and is filled when it
// expands.
class TTreeNode {
 public:
  const std::u16string& Text() const { return text_; }
  TTreeNode* ParentNode() const { return parent_; }
  const std::vector<std::unique_ptr<TTreeNode>>& Children() const { return children_; }
  bool HasChildren() const { return hasChildren_ || !children_.empty(); }
  bool Expanded() const { return expanded_; }
  TCheckState State() const { return state_; }
  // The node's icon in the system's small icon list: resolved the first
  // time the platform draws the node, -1 for none.
  bool ImageResolved() const { return imageResolved_; }
  int ImageIndex() const { return imageIndex_; }
  std::any data;

 private:
  friend class TTreeView;
  std::u16string text_;
  TTreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> children_;
  bool hasChildren_ = false;
  bool expanded_ = false;
  TCheckState state_ = TCheckState::Unchecked;
  bool imageResolved_ = false;
  int imageIndex_ = -1;
  void* handle_ = nullptr;  // the platform's item
};

class TTreeView : public TWinControl {
 public:
  const std::vector<std::unique_ptr<TTreeNode>>& Roots() const { return roots_; }
  // Parent null adds a root.
  TTreeNode* Add(TTreeNode* parent, std::u16string text, bool hasChildren = false, std::any data = {});
  void Clear();
  void SetText(TTreeNode* node, std::u16string text);
  void SetState(TTreeNode* node, TCheckState state);
  void SetHasChildren(TTreeNode* node, bool on);
  void Expand(TTreeNode* node);
  void Collapse(TTreeNode* node);
  // Deletes the node's children and theirs; the node stays, without an
  // expand button unless SetHasChildren gives it one again.
  void DeleteChildren(TTreeNode* node);
  TTreeNode* Selected() const { return selected_; }
  void Select(TTreeNode* node);
  // Nodes show icons of the system's small icon list, each asked for
  // through onGetImageIndex when first drawn. Set before the window is made.
  bool SystemImages() const { return systemImages_; }
  void SetSystemImages(bool on) { systemImages_ = on; }

  // Before a node opens: add its children here; set allow false to keep
  // it closed.
  std::function<void(TTreeView& sender, TTreeNode& node, bool& allow)> onExpanding;
  // The user clicked a node's check box; the state is already the new one.
  std::function<void(TTreeView& sender, TTreeNode& node)> onCheck;
  std::function<void(TTreeView& sender, TTreeNode* node)> onChange;
  // After a node closed, by the user or by Collapse.
  std::function<void(TTreeView& sender, TTreeNode& node)> onCollapsed;
  // A node is about to be deleted (DeleteChildren, Clear); whatever
  // points at it lets go here. The node is still whole during the call.
  std::function<void(TTreeView& sender, TTreeNode& node)> onDeletion;
  // The platform draws a node whose icon is not known yet: set index (it
  // comes as -1, no icon). Asked once per node; the answer is kept.
  std::function<void(TTreeView& sender, TTreeNode& node, int& index)> onGetImageIndex;

  // Called by the platform.
  bool UserExpanding(TTreeNode& node);
  void UserCollapsed(TTreeNode& node);
  void UserChecked(TTreeNode& node, TCheckState state);
  void UserSelected(TTreeNode* node);
  // The node's icon index, asked of onGetImageIndex the first time.
  int NodeImage(TTreeNode& node);
  // The platform's item handle of a node.
  static void* Handle(const TTreeNode& node) { return node.handle_; }
  static void SetHandle(TTreeNode& node, void* handle) { node.handle_ = handle; }

 protected:
  std::unique_ptr<TNativeWindow> MakeNative() override;

 private:
  void Deleting(TTreeNode& node);
  std::vector<std::unique_ptr<TTreeNode>> roots_;
  TTreeNode* selected_ = nullptr;
  bool systemImages_ = false;
};

// The program: its title, main form and message loop.
class TApplication {
 public:
  const std::u16string& Title() const { return title_; }
  void SetTitle(std::u16string title) { title_ = std::move(title); }
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }
  // Runs the message loop until Terminate (or the main form closes).
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the waiting messages and returns.
  void ProcessMessages();
  // Brings the program back from the minimised state.
  void Restore();

 private:
  std::u16string title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

TApplication& Application();

}  // namespace d2
