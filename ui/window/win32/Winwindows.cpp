// The forms' and plain child windows' native windows: creation from the
// control's state, painting through the canvas, the mouse, keys and the
// system's own moves and sizes passed back to the control.
#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>

#include <utility>
#include <vector>

#include "ui/window/Winplatform.h"
#include "ui/window/win32/Wininternal.h"

namespace d2::win {

namespace {

const wchar_t kFormClass[] = L"D2WindowLayerForm";
const wchar_t kChildClass[] = L"D2WindowLayerChild";
ATOM formAtom = 0;
ATOM childAtom = 0;
// Classes registered for forms that asked for a name of their own.
std::vector<std::pair<std::u16string, ATOM>> namedFormClasses;
// Told of every message a form's window handled.
FormMessageObserver formObserver;

// The object is in GWLP_USERDATA; the property says that this backend put
// it there.
const wchar_t kMarkProperty[] = L"D2WindowLayerObject";

// Ties a window to its object, in both places or in neither: if the second store fails, the
// property is taken away again.
bool Mark(HWND hwnd, TWinWindow* window) {
  if (!SetPropW(hwnd, kMarkProperty, window)) return false;
  // SetWindowLongPtrW returns the previous value, which is 0 for a fresh window as well as on
  // failure. Clearing the last error first is what tells the two apart.
  SetLastError(0);
  if (SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window)) == 0 && GetLastError() != 0) {
    RemovePropW(hwnd, kMarkProperty);
    return false;
  }
  return true;
}

// After this WindowObject() returns null for the window, so its later messages get the default
// handling.
void Unmark(HWND hwnd) {
  RemovePropW(hwnd, kMarkProperty);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

// The shapes are the system's shared cursors. Default, and a value outside the list, end at the
// arrow.
LPCWSTR CursorName(TCursor cursor) {
  switch (cursor) {
    case TCursor::Hand: return IDC_HAND;
    case TCursor::SizeWE: return IDC_SIZEWE;
    case TCursor::SizeNS: return IDC_SIZENS;
    case TCursor::SizeNWSE: return IDC_SIZENWSE;
    case TCursor::SizeNESW: return IDC_SIZENESW;
    case TCursor::Default: break;
  }
  return IDC_ARROW;
}

// A window of this backend's own classes: painted by its control.
class TPaintWindow : public TWinWindow {
 public:
  explicit TPaintWindow(TWinControl& control) : control_(control) {}
  // Called from WindowProc during WM_NCCREATE, before CreateWindowExW has returned, so the
  // messages sent during creation already find the handle.
  void SetHandle(HWND hwnd) { hwnd_ = hwnd; }
  TWinControl& Control() const { return control_; }

  // Passes this object as the creation parameter, from which WindowProc links it to the window.
  // The returned handle is therefore only tested and not stored here.
  bool Create(DWORD style, DWORD exStyle, HWND parent, const wchar_t* windowClass, const TRect& bounds,
              const std::u16string& caption) {
    HWND made = CreateWindowExW(exStyle, windowClass, Wide(caption), style, bounds.left, bounds.top, bounds.width,
                                bounds.height, parent, nullptr, GetModuleHandleW(nullptr), this);
    return made != nullptr;
  }

  // Carries one change of the control's state over to the real window. Without a window there is
  // nothing to do, since creation reads the state afresh.
  void Changed(TChange what) override {
    if (hwnd_ == nullptr) return;
    switch (what) {
      case TChange::Bounds:
        // While SyncBounds is running, the change came from the window itself, and sending it back
        // would move the window again.
        if (!syncing_) ApplyBounds(control_);
        break;
      // SW_SHOWNA shows the child without activating it, so the focus stays where it was.
      case TChange::Visible: ShowWindow(hwnd_, control_.Visible() ? SW_SHOWNA : SW_HIDE); break;
      case TChange::Enabled: EnableWindow(hwnd_, control_.Enabled()); break;
      case TChange::Region: ApplyRegion(); break;
      case TChange::ZOrder: ApplyZOrder(control_); break;
      // Changes with no native counterpart, a caption for example, only need the control painted
      // again. FALSE skips erasing, because Paint covers the whole dirty area.
      default: InvalidateRect(hwnd_, nullptr, FALSE); break;
    }
  }

  // Handles what forms and child windows have in common; cases that break out of the switch, and
  // unlisted messages, go on to Other(), which a form extends. Mouse positions are in client
  // pixels, and the GET_ macros keep their sign, which matters under capture, when the mouse can
  // be left of or above the window.
  LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    switch (message) {
      // Claims the background as erased. Paint copies a finished picture over it, and erasing
      // first would flicker.
      case WM_ERASEBKGND: return 1;
      case WM_PAINT: Paint(); return 0;
      case WM_MOUSEMOVE:
        // A leave request serves once: the system sends a single WM_MOUSELEAVE and forgets it. The
        // flag avoids asking on each move, and clearing it on leave makes the next entry ask
        // again.
        if (!tracking_) {
          TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
          tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        control_.DispatchMouseMove((wParam & MK_LBUTTON) != 0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        UpdateHint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        RelayToTooltip(message, wParam, lParam);
        return 0;
      case WM_MOUSELEAVE:
        tracking_ = false;
        control_.DispatchMouseLeave();
        // Forgotten so that coming back over the same control counts as a change and activates its
        // tip again.
        hintControl_ = nullptr;
        return 0;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        // The tooltip hides itself when it sees a button go down.
        RelayToTooltip(message, wParam, lParam);
        control_.DispatchMouseDown(message == WM_LBUTTONDOWN ? TMouseButton::Left : TMouseButton::Right,
                                   GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        control_.DispatchMouseUp(message == WM_LBUTTONUP ? TMouseButton::Left : TMouseButton::Right,
                                 GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
      case WM_SETCURSOR:
        // wParam is the window under the cursor, which may be a child that passed the message up.
        // Only this window's own client area is answered here; borders and children keep the
        // default cursors.
        if (reinterpret_cast<HWND>(wParam) == hwnd_ && LOWORD(lParam) == HTCLIENT) {
          POINT point;
          if (GetCursorPos(&point) && ScreenToClient(hwnd_, &point)) {
            HCURSOR cursor = LoadCursorW(nullptr, CursorName(control_.CursorAt(point.x, point.y)));
            if (cursor != nullptr) {
              SetCursor(cursor);
              return TRUE;
            }
          }
        }
        break;
      case WM_NOTIFY:
        // Notifications from the window's own tooltip are answered here. Those of other controls
        // fall through to ForwardToChild, which hands them to the object of the window that sent
        // them.
        if (tooltip_ != nullptr && reinterpret_cast<NMHDR*>(lParam)->hwndFrom == tooltip_) return HintText(lParam);
        [[fallthrough]];
      case WM_COMMAND:
        // result is used only when the child's object took the message; otherwise the default
        // handling follows.
        if (ForwardToChild(message, wParam, lParam, result)) return result;
        break;
      case WM_MOVE:
      case WM_SIZE:
        // Resized() is asked for WM_SIZE only, and before the control sees the new bounds. For a
        // minimised form it returns false and the old bounds survive.
        if (message == WM_SIZE && !Resized(wParam)) return 0;
        SyncBounds();
        return 0;
      default: break;
    }
    return Other(message, wParam, lParam);
  }

 protected:
  // The end of the chain for a message nobody took. An override should pass what it does not use
  // back here, so the default handling still happens.
  virtual LRESULT Other(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
  // False when the size must not reach the control (a minimised form).
  virtual bool Resized(WPARAM /*kind*/) { return true; }

  // Cuts the window to a rounded shape, optionally narrowed by a clip rectangle that may itself be
  // rounded. An ellipse of 0 or less takes the shape away.
  void ApplyRegion() {
    if (control_.RegionEllipse() <= 0) {
      SetWindowRgn(hwnd_, nullptr, TRUE);
      return;
    }
    const TSize size = control_.RegionSize();
    const int e = control_.RegionEllipse();
    // The rounded region leaves out its right and bottom edge, hence the extra pixel: a size of
    // 100 by 40 passes 101 and 41.
    HRGN region = CreateRoundRectRgn(0, 0, size.width + 1, size.height + 1, e, e);
    if (region == nullptr) return;
    const TRect& clip = control_.RegionClip();
    if (clip.width > 0 && clip.height > 0) {
      const int ce = control_.RegionClipEllipse();
      HRGN cut = ce > 0 ? CreateRoundRectRgn(clip.left, clip.top, clip.Right() + 1, clip.Bottom() + 1, ce, ce)
                        : CreateRectRgn(clip.left, clip.top, clip.Right(), clip.Bottom());
      // The same region may be source and target, so no third one is needed. The clip piece is
      // deleted below whether or not the combination worked.
      const int combined = cut != nullptr ? CombineRgn(region, region, cut, RGN_AND) : ERROR;
      if (cut != nullptr) DeleteObject(cut);
      // Better no region than one that shows more than asked.
      if (combined == ERROR) {
        DeleteObject(region);
        return;
      }
    }
    // The system owns the region once it is set.
    if (SetWindowRgn(hwnd_, region, TRUE) == 0) DeleteObject(region);
  }

  // The real window moved or was sized: the control follows, without its
  // bounds coming back here as a move.
  void SyncBounds() {
    // A minimised window is parked at coordinates far off the screen, which must not become the
    // control's bounds.
    if (syncing_ || IsIconic(hwnd_)) return;
    RECT window;
    if (!GetWindowRect(hwnd_, &window)) return;
    TRect bounds{window.left, window.top, window.right - window.left, window.bottom - window.top};
    HWND parent = GetParent(hwnd_);
    // Window rectangles come in screen coordinates, while a child's bounds count from its parent's
    // client area. With that area starting at 280, 150, a child at 300, 200 gets 20, 50. The style
    // is tested because GetParent also returns the owner of a popup, and a form keeps its screen
    // position.
    if ((GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD) != 0 && parent != nullptr) {
      POINT origin{window.left, window.top};
      if (!ScreenToClient(parent, &origin)) return;
      bounds.left = origin.x;
      bounds.top = origin.y;
    }
    // Moves that began in the control end here: ApplyBounds has just given the window these same
    // bounds.
    if (bounds == control_.BoundsRect()) return;
    // SetBounds applies the anchors itself when the client size changed.
    syncing_ = true;
    control_.SetBounds(bounds);
    syncing_ = false;
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

  TWinControl& control_;
  bool syncing_ = false;

 private:
  // Draws into a bitmap in memory, then copies the dirty part to the screen in one step.
  // BeginPaint and EndPaint also mark the area as painted; without them WM_PAINT would keep
  // coming.
  void Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd_, &paint);
    if (dc == nullptr) return;
    RECT client;
    if (GetClientRect(hwnd_, &client) && client.right > 0 && client.bottom > 0) {
      HDC memory = CreateCompatibleDC(dc);
      // As large as the whole client area, not just the dirty part, so the control paints at its
      // ordinary client coordinates without an offset.
      HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
      if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        TGdiCanvas canvas(memory);
        const RECT& d = paint.rcPaint;
        // rcPaint holds edges and TRect a size: 10, 20, 110, 50 becomes left 10, top 20, width
        // 100, height 30.
        control_.PaintClient(canvas, TRect{d.left, d.top, d.right - d.left, d.bottom - d.top});
        BitBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, memory, d.left, d.top, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
      }
      if (memory != nullptr) DeleteDC(memory);
    }
    EndPaint(hwnd_, &paint);
  }

  // The tooltip is one tool over the whole window; when the mouse reaches
  // another control the shown tip is dropped and the next one asks for its
  // text afresh. It is active only over a control with a hint.
  void UpdateHint(int x, int y) {
    const TControl* hint = control_.HintControlAt(x, y);
    // Staying over the same control leaves the tooltip alone; popping it on each move would keep
    // it from appearing.
    if (hint == hintControl_) return;
    hintControl_ = hint;  // compared only, never followed
    // The tooltip window is made on the first hint needed, so windows without hints do without
    // one.
    if (hint != nullptr && tooltip_ == nullptr) MakeTooltip();
    if (tooltip_ == nullptr) return;
    SendMessageW(tooltip_, TTM_POP, 0, 0);
    SendMessageW(tooltip_, TTM_ACTIVATE, hint != nullptr, 0);
  }

  // Creates the tooltip owned by this window, so the system destroys the two together, and
  // registers the window as its single tool. On failure tooltip_ is null and the next control with
  // a hint tries again.
  void MakeTooltip() {
    if (!InitCommonControlsOnce()) return;
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tooltip_ == nullptr) return;
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the control
    // Makes uId a window handle, so the tool covers the entire window and needs no rectangle kept
    // up to date.
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd_);
    // No fixed text: the tooltip sends TTN_GETDISPINFOW when it is about to show, and HintText
    // answers.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    if (!SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
      DestroyWindow(tooltip_);
      tooltip_ = nullptr;
      return;
    }
    // Setting a width also allows several lines; longer hints wrap at 400 pixels.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
  }

  // The tooltip learns of the mouse from here, after the hint state is
  // up to date for the move.
  void RelayToTooltip(UINT message, WPARAM wParam, LPARAM lParam) {
    if (tooltip_ == nullptr) return;
    MSG msg{hwnd_, message, wParam, lParam, DWORD(GetMessageTime()), {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}};
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }

  // Looks up the hint under the cursor at the moment of showing instead of trusting hintControl_,
  // which may point to a control that no longer exists. Without a hint the text stays empty and no
  // tip appears.
  LRESULT HintText(LPARAM lParam) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code != TTN_GETDISPINFOW) return 0;
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    hintText_.clear();
    POINT point;
    if (GetCursorPos(&point) && ScreenToClient(hwnd_, &point)) {
      if (const TControl* hint = control_.HintControlAt(point.x, point.y)) hintText_ = hint->Hint();
    }
    // The tooltip reads the text through this pointer after the call returns, so it has to live in
    // a member and not in a local.
    info->lpszText = const_cast<wchar_t*>(Wide(hintText_));
    info->hinst = nullptr;
    return 0;
  }

  bool tracking_ = false;
  HWND tooltip_ = nullptr;
  const TControl* hintControl_ = nullptr;
  std::u16string hintText_;
};

// Whether a lies above b among the top-level windows.
bool Above(HWND a, HWND b) {
  // Walks down the z-order from a. With the order A, X, B, starting at A meets X and then B, so A
  // is above B; starting at B it runs off the end. A window does not lie above itself.
  for (HWND w = GetWindow(a, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
    if (w == b) return true;
  return false;
}

// Just above the owner, under every window already above it (a modal form
// over the owner stays over this one), without activation.
void PlaceOverOwner(HWND window, HWND owner) {
  // SetWindowPos puts a window directly below the one it is given, so the place above the owner is
  // found through the owner's upper neighbour. With the order M, owner, the window lands between
  // them: M, window, owner. With no neighbour the owner is on top, and HWND_TOP does the same job.
  HWND above = GetWindow(owner, GW_HWNDPREV);
  if (above == window) return;  // already there
  SetWindowPos(window, above != nullptr ? above : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Carries the owner to look for and the windows found through the enumeration's LPARAM.
struct OverlaySearch {
  HWND owner;
  std::vector<HWND> found;
};

// A named callback: on 32-bit Windows the enumeration wants a stdcall
// function, which a lambda does not convert to.
BOOL CALLBACK CollectOverlay(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<OverlaySearch*>(data);
  // An overlay is a visible window of this owner with the no-activate style. Ordinary owned forms
  // are left where the system put them.
  if (GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window) &&
      (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0)
    s->found.push_back(window);
  return TRUE;
}

}  // namespace

// The system may lift an owner above an owned window when another of its
// windows is activated; the no-activate ones go back just above it.
void KeepOverlaysAbove(HWND owner) {
  // The overlays are collected first and moved afterwards, because moving them changes the order
  // being enumerated. Those still above the owner are not touched, which also keeps the position
  // messages this causes from going round in circles.
  OverlaySearch search{owner, {}};
  EnumThreadWindows(GetCurrentThreadId(), CollectOverlay, reinterpret_cast<LPARAM>(&search));
  for (HWND overlay : search.found)
    if (!Above(overlay, owner)) PlaceOverOwner(overlay, owner);
}

namespace {

class TFormWindow : public TPaintWindow {
 public:
  // form_ and the base's control_ are the same object; the second reference only keeps the form's
  // own type.
  explicit TFormWindow(TForm& form) : TPaintWindow(form), form_(form) {}

  // Takes over the changes a top-level window needs done differently; bounds, enabling, the region
  // and repainting stay with the base.
  void Changed(TChange what) override {
    if (hwnd_ == nullptr) return;
    switch (what) {
      case TChange::Visible:
        if (!form_.Visible()) {
          ShowWindow(hwnd_, SW_HIDE);
        } else {
          // Showing a form normally activates it. A no-activate form appears without taking the
          // focus from the one in use.
          ShowWindow(hwnd_, form_.NoActivate() ? SW_SHOWNOACTIVATE : SW_SHOW);
        }
        break;
      case TChange::Caption: SetWindowTextW(hwnd_, Wide(form_.Caption())); break;
      case TChange::Style: ApplyStyle(); break;
      case TChange::Alpha: ApplyAlpha(); break;
      case TChange::ZOrder:
        // Such a form only moves to its place above the owner, since raising it to the very top
        // could cover a modal form.
        if (form_.NoActivate()) {
          RaiseOverOwner();
          break;
        }
        // A hidden form must not become the foreground window, but its place in the order is still
        // set for when it is shown.
        if (IsWindowVisible(hwnd_)) SetForegroundWindow(hwnd_);
        SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        break;
      default: TPaintWindow::Changed(what); break;
    }
  }

  // Finishes what needs an existing window. Forms are created hidden, so opacity and shape are in
  // place before the first showing; a layered window stays invisible until its attributes have
  // been set.
  void AfterCreate() {
    ApplyAlpha();
    ApplyRegion();
  }

 protected:
  LRESULT Other(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_ACTIVATE:
        // The low word tells how the form was activated, by click or otherwise; anything but
        // WA_INACTIVE counts. Returning 0 skips the default handling, which would put the keyboard
        // focus on the form window itself.
        if (LOWORD(wParam) != WA_INACTIVE) {
          form_.Activated();
        } else {
          form_.Deactivated();
        }
        return 0;
      case WM_MOUSEACTIVATE:
        // Lets the click through to the form without activating it.
        if (form_.NoActivate()) return MA_NOACTIVATE;
        break;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // The default handling of this message is what sends WM_MOVE and WM_SIZE. Without it
        // neither Resized nor SyncBounds would run.
        const LRESULT result = TPaintWindow::Other(message, wParam, lParam);
        // Without SWP_NOZORDER the form may have changed its place, so its overlays are checked.
        // Plain moves and sizes skip the search.
        if ((pos->flags & SWP_NOZORDER) == 0) KeepOverlaysAbove(hwnd_);
        return result;
      }
      // The form decides what closing means. The default handling would destroy the window at
      // once.
      case WM_CLOSE: form_.CloseRequested(); return 0;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        // A key the form did not use continues to the default handling, which keeps system keys
        // such as Alt+F4 working.
        if (form_.KeyDown(uint16_t(wParam))) return 0;
        break;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // These limits apply to the outer window, frame included. A minimum of 0 leaves the
        // system's own limit in place.
        if (form_.MinWidth() > 0) info->ptMinTrackSize.x = form_.MinWidth();
        if (form_.MinHeight() > 0) info->ptMinTrackSize.y = form_.MinHeight();
        return 0;
      }
      default: break;
    }
    return TPaintWindow::Other(message, wParam, lParam);
  }

  // Runs on each size change, so restoring the form clears the minimised state as surely as
  // minimising sets it.
  bool Resized(WPARAM kind) override {
    form_.SetMinimised(kind == SIZE_MINIMIZED);
    return kind != SIZE_MINIMIZED;
  }

 private:
  void RaiseOverOwner() {
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    if (owner == nullptr) {
      SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
      PlaceOverOwner(hwnd_, owner);
    }
  }


  // Rebuilds the styles from the form's properties on a living window, without recreating it.
  void ApplyStyle() {
    DWORD style = 0;
    DWORD exStyle = 0;
    FormStyles(form_, style, exStyle);
    // Keep what the system and the other changes own.
    const DWORD keep = WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE;
    const DWORD oldStyle = DWORD(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD oldEx = DWORD(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    // Visible, disabled, minimised and maximised describe the present state and come from the
    // window; the rest comes from the form. A visible, disabled form therefore stays visible and
    // disabled when its border changes.
    SetWindowLongPtrW(hwnd_, GWL_STYLE, LONG_PTR((style & ~keep) | (oldStyle & keep)));
    // The topmost bit is left to SetWindowPos below, because writing it into the style does not
    // move the window. An existing layered bit is kept; ApplyAlpha is what takes it away.
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, LONG_PTR((exStyle & ~WS_EX_TOPMOST) | (oldEx & WS_EX_LAYERED)));
    // The system caches the frame's measurements, and SWP_FRAMECHANGED makes it work them out
    // again for the new style.
    SetWindowPos(hwnd_, form_.StayOnTop() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  void ApplyAlpha() {
    const LONG_PTR exStyle = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    if (!form_.Layered()) {
      if ((exStyle & WS_EX_LAYERED) != 0) SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, exStyle & ~WS_EX_LAYERED);
      return;
    }
    // The layered style has to be there first, or setting the opacity fails.
    if ((exStyle & WS_EX_LAYERED) == 0) SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    SetLayeredWindowAttributes(hwnd_, 0, form_.Alpha(), LWA_ALPHA);
  }

  TForm& form_;
};

// The window procedure of forms and child windows alike: links the object at creation, passes
// messages to it, and cuts the link at the end. A few messages arrive before WM_NCCREATE; they
// find no object and get the default handling.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // Must be cast to the type Create passed in, since the pointer travelled as a void pointer.
    auto* window = static_cast<TPaintWindow*>(create->lpCreateParams);
    if (!Mark(hwnd, window)) return FALSE;  // the window is not made
    window->SetHandle(hwnd);
  }
  auto* window = static_cast<TPaintWindow*>(WindowObject(hwnd));
  // The last message a window receives. Clearing the link here covers windows the system destroys
  // by itself, such as the children of a destroyed parent.
  if (message == WM_NCDESTROY) {
    Unmark(hwnd);
    if (window != nullptr) window->Detach();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (window == nullptr || window->Handle() != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  const LRESULT result = window->Message(message, wParam, lParam);
  if (formObserver) {
    // The handler may have destroyed the window; ask again.
    if (TForm* form = FormOf(hwnd)) formObserver(*form, message, uintptr_t(wParam), intptr_t(lParam));
  }
  return result;
}

// The class of a form's own name, registered on first use; 0 on failure.
ATOM NamedFormClass(const std::u16string& name) {
  // A second registration of the same name would fail, so the known atom is returned.
  for (const auto& known : namedFormClasses)
    if (known.first == name) return known.second;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = Wide(name);
  wc.style = CS_DBLCLKS;
  const ATOM atom = RegisterClassExW(&wc);
  if (atom == 0) return 0;
  // FormOf recognises windows of named classes by the atoms kept here.
  namedFormClasses.emplace_back(name, atom);
  return atom;
}

}  // namespace

TWinWindow::~TWinWindow() {
  if (hwnd_ == nullptr) return;
  // No message of the destruction reaches the object being destroyed.
  Unmark(hwnd_);
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

// Links an object to a window that already exists and was not linked by WindowProc. On failure the
// handle is not stored, so the object does not take the window over.
bool TWinWindow::Attach(HWND hwnd) {
  if (!Mark(hwnd, this)) return false;
  hwnd_ = hwnd;
  return true;
}

void TWinWindow::Invalidate(const TRect& rect) {
  if (hwnd_ == nullptr) return;
  const RECT r{rect.left, rect.top, rect.Right(), rect.Bottom()};
  InvalidateRect(hwnd_, &r, FALSE);
}

void TWinWindow::Focus() {
  if (hwnd_ != nullptr) SetFocus(hwnd_);
}

// Moves and sizes the window to the control's bounds, keeping its place in the order and the
// activation. extraHeight enlarges only the native window: a control 24 high with 100 extra gets a
// window of 124.
void TWinWindow::ApplyBounds(const TControl& control, int extraHeight) {
  const TRect& b = control.BoundsRect();
  SetWindowPos(hwnd_, nullptr, b.left, b.top, b.width, b.height + extraHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinWindow::ApplyZOrder(const TControl& control) {
  // Controls() runs back to front; the window goes just below the next
  // windowed sibling that has a window, or to the top.
  HWND above = HWND_TOP;
  if (TWinControl* parent = control.Parent()) {
    const auto& siblings = parent->Controls();
    bool after = false;
    // With the siblings A, B, C, where B has no window, placing A passes over B and puts A just
    // below C. Siblings before the control are ignored, because they belong behind it.
    for (TControl* sibling : siblings) {
      if (sibling == &control) {
        after = true;
      } else if (after && sibling->IsWindowed()) {
        auto* window = dynamic_cast<TWinWindow*>(static_cast<TWinControl*>(sibling)->NativeIfMade());
        if (window != nullptr && window->Handle() != nullptr) {
          above = window->Handle();
          break;
        }
      }
    }
  }
  SetWindowPos(hwnd_, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWinWindow* WindowObject(HWND hwnd) {
  auto* object = reinterpret_cast<TWinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A window of another's making may keep its own value there.
  if (object == nullptr || GetPropW(hwnd, kMarkProperty) != object) return nullptr;
  return object;
}

// Returns null for a null control, for one without a native window and for one whose window is
// gone, so callers need a single test.
HWND HandleOf(TWinControl* control) {
  if (control == nullptr) return nullptr;
  auto* window = dynamic_cast<TWinWindow*>(control->Native());
  return window != nullptr ? window->Handle() : nullptr;
}

// Controls report to their parent window. This finds the object behind the reporting control and
// lets it deal with the message itself; false means nobody did and the default handling should
// follow.
bool ForwardToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_COMMAND) {
    HWND child = reinterpret_cast<HWND>(lParam);
    // Menus and accelerators send WM_COMMAND too, with no window in lParam.
    if (child == nullptr) return false;
    TWinWindow* window = WindowObject(child);
    if (window == nullptr || window->Handle() != child) return false;
    // The high word is the notification code; the control's id in the low word is not needed, as
    // the handle has already found the object.
    window->Command(HIWORD(wParam));
    result = 0;
    return true;
  }
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header == nullptr || header->hwndFrom == nullptr) return false;
    TWinWindow* window = WindowObject(header->hwndFrom);
    if (window == nullptr || window->Handle() != header->hwndFrom) return false;
    return window->Notify(header, result);
  }
  return false;
}

// Can be called repeatedly: once both atoms are set it returns at once, and after a partial
// failure only the missing class is registered again.
bool RegisterWindowClasses() {
  if (formAtom != 0 && childAtom != 0) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kFormClass;
  wc.style = CS_DBLCLKS;
  if (formAtom == 0) formAtom = RegisterClassExW(&wc);
  wc.lpszClassName = kChildClass;
  if (childAtom == 0) childAtom = RegisterClassExW(&wc);
  return formAtom != 0 && childAtom != 0;
}

TForm* FormOf(HWND hwnd) {
  if (hwnd == nullptr || formAtom == 0) return nullptr;
  // The class is checked before the object is used. Other windows of this backend carry linked
  // objects as well, but they are not forms, and the casts below would be wrong for them.
  const ATOM atom = ATOM(GetClassLongPtrW(hwnd, GCW_ATOM));
  bool ours = atom == formAtom;
  for (const auto& known : namedFormClasses) ours = ours || atom == known.second;
  if (!ours) return nullptr;
  TWinWindow* window = WindowObject(hwnd);
  if (window == nullptr || window->Handle() != hwnd) return nullptr;
  // The casts hold because CreateFormWindow gives the form classes to TFormWindow objects, whose
  // control is a TForm.
  return static_cast<TForm*>(&static_cast<TPaintWindow*>(window)->Control());
}

// Turns the form's properties into window styles. Creation, ApplyStyle and the platform's
// FrameExtra share it, so the computed frame matches the real one. WS_VISIBLE is left out: a form
// is shown later, through Changed.
void FormStyles(const TForm& form, DWORD& style, DWORD& exStyle) {
  exStyle = 0;
  switch (form.BorderStyle()) {
    case TBorderStyle::None: style = WS_POPUP; break;
    case TBorderStyle::Single:
    case TBorderStyle::Dialog: style = WS_OVERLAPPED | WS_CAPTION; break;
    case TBorderStyle::Sizeable: style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME; break;
  }
  style |= WS_CLIPCHILDREN;
  if (form.BorderStyle() != TBorderStyle::None) {
    const uint8_t icons = form.BorderIcons();
    if ((icons & biSystemMenu) != 0) style |= WS_SYSMENU;
    if ((icons & biMinimize) != 0) style |= WS_MINIMIZEBOX;
    // Only a sizeable form can be maximised, whatever its icons ask for.
    if ((icons & biMaximize) != 0 && form.BorderStyle() == TBorderStyle::Sizeable) style |= WS_MAXIMIZEBOX;
    if (form.BorderStyle() == TBorderStyle::Dialog) exStyle |= WS_EX_DLGMODALFRAME;
  }
  if (form.StayOnTop()) exStyle |= WS_EX_TOPMOST;
  if (form.Layered()) exStyle |= WS_EX_LAYERED;
  if (form.NoActivate()) exStyle |= WS_EX_NOACTIVATE;
}

std::unique_ptr<TNativeWindow> CreateFormWindow(TForm& form) {
  if (!RegisterWindowClasses()) return nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  FormStyles(form, style, exStyle);
  // Forms other than the main form stay above it and leave the taskbar to it.
  HWND owner = nullptr;
  // The main form is the fallback owner. For the main form itself this yields the same form, which
  // the next test rules out, so it has no owner.
  TForm* ownerForm = form.OwnerForm() != nullptr ? form.OwnerForm() : Application().MainForm();
  if (ownerForm != nullptr && ownerForm != &form) owner = HandleOf(ownerForm);
  const wchar_t* windowClass = kFormClass;
  if (!form.WindowClassName().empty()) {
    // The class has to be registered before a window can be created with its name.
    if (NamedFormClass(form.WindowClassName()) == 0) return nullptr;
    windowClass = Wide(form.WindowClassName());
  }
  auto window = std::make_unique<TFormWindow>(form);
  if (!window->Create(style, exStyle, owner, windowClass, form.BoundsRect(), form.Caption())) return nullptr;
  // Runs while the form is still hidden, so it is not seen in the wrong shape or opacity.
  window->AfterCreate();
  return window;
}

std::unique_ptr<TNativeWindow> CreateChildWindow(TWinControl& control) {
  if (!RegisterWindowClasses()) return nullptr;
  // The parent's window must exist first, because a child window cannot be created without one.
  HWND parent = HandleOf(control.Parent());
  if (parent == nullptr) return nullptr;
  DWORD style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // A child takes its first visibility and enabled state from the style; Changed is only needed
  // for later changes.
  if (control.Visible()) style |= WS_VISIBLE;
  if (!control.Enabled()) style |= WS_DISABLED;
  auto window = std::make_unique<TPaintWindow>(control);
  if (!window->Create(style, 0, parent, kChildClass, control.BoundsRect(), u"")) return nullptr;
  // Goes through Changed because ApplyRegion is protected. The shape cannot be given at creation.
  window->Changed(TChange::Region);
  return window;
}

}  // namespace d2::win

namespace d2 {

// Replaces the observer set before; there is one for the whole program. An empty one turns the
// reports off, since WindowProc tests it before calling.
void SetFormMessageObserver(FormMessageObserver observer) { win::formObserver = std::move(observer); }

// The form's HWND as a plain pointer, so callers need no Windows headers; null when the form has
// no window.
void* FormWindowHandle(TForm& form) { return win::HandleOf(&form); }

}  // namespace d2
