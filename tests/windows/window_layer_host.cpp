// A borderless form of the window layer on its Windows backend, at a fixed
// place on the screen, for the wine test to look at and drive: a filled
// shape, a transparent label, the green "ok" picture, a rounded shape, a
// combo box, a tree view with check boxes, a tree view with the system's
// small icons and a list box. Prints one line per event the user's actions raise, and the
// layout the script checks the screenshot against; O shows a white form
// dimmed by a layered overlay (and a modal dialog over both); Escape ends it.
// Usage: d2_window_layer_host (exit code 0 after Escape, 1 on a failure).
#include <windows.h>
#include <commctrl.h>

#include <any>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/Utf8util.h"
#include "ui/window/Forms.h"
#include "ui/window/Platform.h"
#include "ui/window/Winplatform.h"

namespace {

using namespace d2;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Watch(TControl& control, const std::string& name) {
  control.onMouseEnter = [name](TControl&) { Say(name + ": enter"); };
  control.onMouseLeave = [name](TControl&) { Say(name + ": leave"); };
  control.onClick = [name](TControl&) { Say(name + ": click"); };
}

std::string Place(const std::string& name, const TControl& control) {
  const TRect& b = control.BoundsRect();
  return name + ": " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.width) + " " +
         std::to_string(b.height);
}

std::string Text(const TTreeNode& node) { return Utf16ToUtf8(node.Text()); }

// The form holds two tree views: the one whose first item is the tree's.
HWND TreeWindowOf(TTreeView& tree) {
  HWND form = FindWindowExW(nullptr, nullptr, L"D2WindowLayerForm", nullptr);
  if (form == nullptr || tree.Roots().empty()) return nullptr;
  for (HWND w = FindWindowExW(form, nullptr, WC_TREEVIEWW, nullptr); w != nullptr;
       w = FindWindowExW(form, w, WC_TREEVIEWW, nullptr)) {
    const auto first = reinterpret_cast<HTREEITEM>(SendMessageW(w, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (first != nullptr && first == TTreeView::Handle(*tree.Roots()[0])) return w;
  }
  return nullptr;
}

// Where the script finds the tree's first row and the list's second line:
// screen rectangles read from the common controls themselves.
void SayListGeometry(TTreeView& tree) {
  HWND form = FindWindowExW(nullptr, nullptr, L"D2WindowLayerForm", nullptr);
  HWND treeWindow = TreeWindowOf(tree);
  HWND listWindow = form != nullptr ? FindWindowExW(form, nullptr, WC_LISTBOXW, nullptr) : nullptr;
  if (treeWindow == nullptr || listWindow == nullptr || tree.Roots().empty()) {
    Say("FAIL: the tree or list window is missing");
    return;
  }
  // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
  RECT row{};
  const auto item = static_cast<HTREEITEM>(TTreeView::Handle(*tree.Roots()[0]));
  std::memcpy(&row, &item, sizeof(item));
  const int indent = int(SendMessageW(treeWindow, TVM_GETINDENT, 0, 0));
  if (!SendMessageW(treeWindow, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&row)) ||
      MapWindowPoints(treeWindow, nullptr, reinterpret_cast<POINT*>(&row), 2) == 0) {
    Say("FAIL: the tree's first row has no rectangle");
  } else {
    Say("tree row: " + std::to_string(row.left) + " " + std::to_string(row.top) + " " + std::to_string(row.right) +
        " " + std::to_string(row.bottom) + " indent " + std::to_string(indent));
  }
  RECT line{};
  if (SendMessageW(listWindow, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&line)) == LB_ERR ||
      MapWindowPoints(listWindow, nullptr, reinterpret_cast<POINT*>(&line), 2) == 0) {
    Say("FAIL: the list's second line has no rectangle");
  } else {
    Say("list line: " + std::to_string(line.left) + " " + std::to_string(line.top) + " " + std::to_string(line.right) +
        " " + std::to_string(line.bottom));
  }
}

// The text rectangles of the icon tree's rows, in screen coordinates: the
// icon sits left of the text.
void SayIconRows(TTreeView& icons) {
  HWND treeWindow = TreeWindowOf(icons);
  if (treeWindow == nullptr) {
    Say("FAIL: the icon tree's window is missing");
    return;
  }
  for (const auto& root : icons.Roots()) {
    RECT row{};
    const auto item = static_cast<HTREEITEM>(TTreeView::Handle(*root));
    std::memcpy(&row, &item, sizeof(item));
    if (!SendMessageW(treeWindow, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&row)) ||
        MapWindowPoints(treeWindow, nullptr, reinterpret_cast<POINT*>(&row), 2) == 0) {
      Say("FAIL: no rectangle for " + Text(*root));
      continue;
    }
    Say("icons row " + Text(*root) + ": " + std::to_string(row.left) + " " + std::to_string(row.top) + " " +
        std::to_string(row.right) + " " + std::to_string(row.bottom));
  }
}

bool MainFormEnabled() {
  HWND main = FindWindowW(L"D2WindowLayerForm", L"Window layer host");
  return main != nullptr && IsWindowEnabled(main);
}

// A dialog with the system's frame, run modally until Return sets its result.
void RunDialog() {
  TForm dialog;
  dialog.SetBorderStyle(TBorderStyle::Dialog);
  dialog.SetBorderIcons(biSystemMenu);
  dialog.SetCaption(u"Modal dialog");
  dialog.SetColour(0x3366CC);
  dialog.SetBounds({300, 420, 300, 200});
  // Looked at from inside the modal loop.
  TTimer look;
  look.SetInterval(200);
  look.onTimer = [](TTimer& sender) {
    sender.SetEnabled(false);
    Say("dialog: running, main form enabled " + std::to_string(MainFormEnabled()));
  };
  look.SetEnabled(true);
  dialog.onKeyDown = [](TForm& sender, uint16_t key, bool& handled) {
    if (key == VK_RETURN) {
      handled = true;
      sender.SetModalResult(mrOk);
    }
  };
  const TSize frame = dialog.FrameExtra();
  Say("dialog: frame " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " client " +
      std::to_string(dialog.ClientWidth()) + "x" + std::to_string(dialog.ClientHeight()));
  const int result = dialog.ShowModal();
  Say("modal: result " + std::to_string(result) + ", main form enabled " + std::to_string(MainFormEnabled()));
}

// Whether a lies above b among the top-level windows.
bool Above(HWND a, HWND b) {
  for (HWND w = GetWindow(a, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
    if (w == b) return true;
  return false;
}

std::string Window(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return "none";
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
         std::to_string(r.bottom - r.top);
}

// A white form dimmed by a layered black overlay it owns, 60 % opaque, kept
// over it as the system moves it; then a modal dialog over both. The
// overlay must never take the activation.
void RunOverlay(TForm& main) {
  TForm owner;
  owner.SetBorderStyle(TBorderStyle::None);
  owner.SetColour(0xFFFFFF);
  owner.SetCaption(u"Overlay owner");
  owner.SetBounds({700, 100, 300, 200});
  owner.Show();
  Application().ProcessMessages();
  TForm overlay;
  overlay.SetBorderStyle(TBorderStyle::None);
  overlay.SetColour(0x000000);
  overlay.SetOwnerForm(&owner);
  overlay.SetNoActivate(true);
  overlay.SetAlpha(153);
  overlay.Follow(&owner, {-10, -10, 21, 21});
  overlay.SetRoundRegion(18, 321, 221);
  overlay.SetRegionClip({10, 10, 300, 200}, 0);
  overlay.Show();
  overlay.BringToFrontWindow();
  Application().ProcessMessages();
  auto ownerWindow = static_cast<HWND>(FormWindowHandle(owner));
  auto overlayWindow = static_cast<HWND>(FormWindowHandle(overlay));
  const LONG_PTR ex = GetWindowLongPtrW(overlayWindow, GWL_EXSTYLE);
  Say("overlay: owned " + std::to_string(GetWindow(overlayWindow, GW_OWNER) == ownerWindow) + " above " +
      std::to_string(Above(overlayWindow, ownerWindow)) + " layered " + std::to_string((ex & WS_EX_LAYERED) != 0) +
      " noactivate " + std::to_string((ex & WS_EX_NOACTIVATE) != 0) + " owner active " +
      std::to_string(GetActiveWindow() == ownerWindow) + " window " + Window(overlayWindow));
  // Looked at by the script, then the system moves the owner.
  Sleep(1500);
  SetWindowPos(ownerWindow, nullptr, 690, 110, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  Application().ProcessMessages();
  Say("overlay: moved, window " + Window(overlayWindow));
  Say(Place("overlay: moved, owner form", owner) + Place(", overlay form", overlay));

  TForm dialog;
  dialog.SetOwnerForm(&owner);
  dialog.SetBorderStyle(TBorderStyle::Dialog);
  dialog.SetCaption(u"Over the overlay");
  dialog.SetColour(0x3366CC);
  dialog.SetBounds({760, 150, 200, 120});
  TTimer look;
  look.SetInterval(300);
  look.onTimer = [&](TTimer& sender) {
    sender.SetEnabled(false);
    auto dialogWindow = static_cast<HWND>(FormWindowHandle(dialog));
    Say("overlay: dialog running, dialog above overlay " + std::to_string(Above(dialogWindow, overlayWindow)) +
        " overlay above owner " + std::to_string(Above(overlayWindow, ownerWindow)) + " dialog active " +
        std::to_string(GetActiveWindow() == dialogWindow));
    std::string order;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
      if (w == dialogWindow) order += " dialog";
      if (w == overlayWindow) order += " overlay";
      if (w == ownerWindow) order += " owner";
    }
    Say("overlay: order top to bottom" + order);
  };
  look.SetEnabled(true);
  dialog.onKeyDown = [](TForm& sender, uint16_t key, bool& handled) {
    if (key == VK_RETURN) {
      handled = true;
      sender.SetModalResult(mrOk);
    }
  };
  const int result = dialog.ShowModal();
  Say("overlay: dialog result " + std::to_string(result) + ", overlay active " +
      std::to_string(GetActiveWindow() == overlayWindow));
  overlay.Hide();
  owner.Hide();
  main.BringToFrontWindow();
}

}  // namespace

int main() {
  if (!InstallWindowsPlatform()) {
    Say("FAIL: the Windows platform could not be installed");
    return 1;
  }
  TForm form;
  form.SetBorderStyle(TBorderStyle::None);
  form.SetColour(0x202020);
  form.SetBounds({100, 100, 600, 300});
  form.SetCaption(u"Window layer host");
  form.SetRoundRegion(40, 600, 300);
  Application().SetMainForm(&form);

  TShape fill;
  fill.SetParent(&form);
  fill.SetBounds({10, 10, 120, 60});
  fill.SetPenWidth(0);
  fill.SetBrushColour(0x3366CC);

  TLabel label;
  label.SetParent(&form);
  label.SetTransparent(true);
  TFont font = label.Font();
  font.SetSize(14);
  font.colour = 0xFFFFFF;
  label.SetFont(font);
  label.SetBounds({150, 20, 0, 0});
  label.SetCaption(u"Window layer");
  Watch(label, "label");

  TImage image;
  image.SetParent(&form);
  image.SetBounds({20, 100, 53, 53});
  if (!image.LoadPicture("IMG_SIGN_OK")) {
    Say("FAIL: IMG_SIGN_OK could not be loaded");
    return 1;
  }
  const TSize pictureSize = image.Picture()->Size();
  Say("picture: " + std::to_string(pictureSize.width) + "x" + std::to_string(pictureSize.height));
  Watch(image, "image");
  image.SetHint(u"All is well");
  image.SetShowHint(true);

  TShape round;
  round.SetParent(&form);
  round.SetShape(TShapeType::RoundRect);
  round.SetRoundEllipse(20);
  round.SetBounds({100, 100, 120, 60});
  round.SetPenWidth(2);
  round.SetPenColour(0xFFFFFF);
  round.SetBrushColour(0xE0484D);
  round.onClick = [](TControl&) { RunDialog(); };

  TComboBox combo;
  combo.SetParent(&form);
  combo.SetBounds({150, 200, 200, 24});
  combo.Add(u"First");
  combo.Add(u"Second");
  combo.Add(u"Third");
  combo.SetItemIndex(0);
  combo.SetCursor(TCursor::Hand);
  image.SetCursor(TCursor::Hand);
  combo.onChange = [&combo](TControl&) {
    const int index = combo.ItemIndex();
    const std::string text =
        index >= 0 && index < int(combo.Items().size()) ? Utf16ToUtf8(combo.Items()[size_t(index)].text) : "";
    Say("combo: change " + std::to_string(index) + " " + text);
  };

  TTreeView tree;
  tree.SetParent(&form);
  tree.SetBounds({410, 10, 180, 140});
  tree.SetColour(0xFFFFFF);
  tree.Add(nullptr, u"Disk 1", true);
  tree.onExpanding = [](TTreeView& sender, TTreeNode& node, bool& allow) {
    Say("tree: expanding " + Text(node));
    allow = true;
    if (node.Children().empty()) {
      sender.Add(&node, u"Partition 1");
      sender.Add(&node, u"Partition 2");
    }
  };
  tree.onCheck = [](TTreeView&, TTreeNode& node) {
    Say("tree: check " + Text(node) + " " + std::to_string(int(node.State())));
  };
  tree.onChange = [](TTreeView&, TTreeNode* node) { Say("tree: select " + (node != nullptr ? Text(*node) : "none")); };
  // A closed node lets go of its children and opens again as at first.
  int deleted = 0;
  tree.onDeletion = [&deleted](TTreeView&, TTreeNode&) { ++deleted; };
  tree.onCollapsed = [&deleted](TTreeView& sender, TTreeNode& node) {
    deleted = 0;
    sender.DeleteChildren(&node);
    sender.SetHasChildren(&node, true);
    HWND treeWindow = TreeWindowOf(sender);
    const LRESULT items = treeWindow != nullptr ? SendMessageW(treeWindow, TVM_GETCOUNT, 0, 0) : -1;
    Say("tree: collapsed " + Text(node) + ", deleted " + std::to_string(deleted) + ", items " + std::to_string(items));
  };

  // Nodes with the system's small icons, each asked for when first drawn:
  // the child of the closed drive node only once the node opens.
  TTreeView icons;
  icons.SetParent(&form);
  icons.SetBounds({240, 60, 160, 110});
  icons.SetColour(0xFFFFFF);
  icons.SetSystemImages(true);
  TTreeNode* drive = icons.Add(nullptr, u"C:", true, std::u16string(u"C:\\"));
  icons.Add(drive, u"windows", false, std::u16string(u"C:\\windows"));
  icons.Add(nullptr, u"notepad.exe", false, std::u16string(u"\\\\?\\C:\\windows\\notepad.exe"));
  icons.Add(nullptr, u"missing", false, std::u16string(u"C:\\no such file.d2"));
  icons.onGetImageIndex = [](TTreeView&, TTreeNode& node, int& index) {
    index = Platform().SmallIconIndex(std::any_cast<std::u16string>(node.data));
    Say("icons: asked " + Text(node) + " " + std::to_string(index));
  };

  TListBox list;
  list.SetParent(&form);
  list.SetBounds({410, 160, 180, 80});
  list.Add(u"Alpha");
  list.Add(u"Beta");
  list.Add(u"Gamma");
  list.onChange = [&list](TControl&) { Say("list: change " + std::to_string(list.ItemIndex())); };

  form.onKeyDown = [](TForm& sender, uint16_t key, bool& handled) {
    Say("key: " + std::to_string(key));
    if (key == 'O') {
      handled = true;
      RunOverlay(sender);
      return;
    }
    if (key == 0x1B) {  // escape
      handled = true;
      Application().Terminate();
    }
  };

  TTimer timer;
  timer.SetInterval(100);
  timer.onTimer = [](TTimer& sender) {
    sender.SetEnabled(false);
    Say("timer: fired");
  };
  timer.SetEnabled(true);

  form.Show();
  Application().ProcessMessages();
  if (form.NativeIfMade() == nullptr) {
    Say("FAIL: the form has no window");
    return 1;
  }
  // The system moves and sizes the window: the form follows. The form
  // moves back: the window follows.
  HWND main = FindWindowW(L"D2WindowLayerForm", L"Window layer host");
  form.onResize = [&form](TControl&) {
    Say("form: resized to client " + std::to_string(form.ClientWidth()) + "x" + std::to_string(form.ClientHeight()));
  };
  if (main == nullptr || !SetWindowPos(main, nullptr, 130, 120, 640, 300, SWP_NOZORDER | SWP_NOACTIVATE)) {
    Say("FAIL: the form's window cannot be moved");
    return 1;
  }
  Application().ProcessMessages();
  Say(Place("moved by the system, form", form));
  form.onResize = nullptr;
  form.SetBounds({100, 100, 600, 300});
  RECT window{};
  if (GetWindowRect(main, &window)) {
    Say("window: " + std::to_string(window.left) + " " + std::to_string(window.top) + " " +
        std::to_string(window.right - window.left) + " " + std::to_string(window.bottom - window.top));
  }
  // Minimised by the system, restored by the application.
  ShowWindow(main, SW_MINIMIZE);
  Application().ProcessMessages();
  Say("minimised: " + std::to_string(form.Minimised()));
  Application().Restore();
  Application().ProcessMessages();
  Say("restored: minimised " + std::to_string(form.Minimised()) + " iconic " + std::to_string(IsIconic(main) != 0));
  Say(Place("form", form));
  Say(Place("label", label));
  Say(Place("image", image));
  Say(Place("combo", combo));
  SayListGeometry(tree);
  SayIconRows(icons);
  const TSize measured = Platform().MeasureText(u"Window layer", font, 0);
  const TSize empty = Platform().MeasureText(u"", font, 0);
  const TSize wrapped = Platform().MeasureText(u"Window layer", font, 80);
  Say("measure: " + std::to_string(measured.width) + "x" + std::to_string(measured.height) + " empty " +
      std::to_string(empty.width) + "x" + std::to_string(empty.height) + " wrapped " +
      std::to_string(wrapped.width) + "x" + std::to_string(wrapped.height));
  Say("missing picture: " + std::string(Platform().LoadPicture("NO_SUCH_PICTURE") == nullptr ? "null" : "loaded"));
  Say("ready");
  Application().Run();
  Say("done");
  return 0;
}
