// GDI drawing of the window layer's canvas, its fonts and text measuring.
#include <windows.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "ui/window/win32/Wininternal.h"

namespace d2::win {

namespace {

using TFontKey = std::tuple<std::u16string, int, uint8_t, uint8_t>;

// The map lives in a function-local static, is built on first use and never drops an entry, so a
// handle taken from it stays usable for the whole process. Colour is not part of the key: DrawText
// sets it on the DC, so fonts that differ only in colour share one handle.
std::map<TFontKey, HFONT>& FontCache() {
  static std::map<TFontKey, HFONT> cache;
  return cache;
}

RECT ToRECT(const TRect& rect) { return RECT{rect.left, rect.top, rect.Right(), rect.Bottom()}; }

// Selects an object for the lifetime of the scope; a null object is skipped.
class TSelected {
 public:
  TSelected(HDC dc, HGDIOBJ object) : dc_(dc), old_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
  ~TSelected() {
    // Puts the earlier object back. GDI will not properly delete an object that is still selected,
    // so callers close this object's scope before they call DeleteObject or DeleteDC.
    if (old_ != nullptr && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  TSelected(const TSelected&) = delete;
  TSelected& operator=(const TSelected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace

HFONT FontHandle(const TFont& font) {
  TFontKey key{font.name, font.height, font.charset, font.style};
  auto& cache = FontCache();
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  // The height goes to GDI unchanged: positive means cell height, negative means character height.
  HFONT made = CreateFontW(font.height, 0, 0, 0, (font.style & fsBold) != 0 ? FW_BOLD : FW_NORMAL,
                           (font.style & fsItalic) != 0, (font.style & fsUnderline) != 0,
                           (font.style & fsStrikeOut) != 0, font.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, Wide(font.name));
  // A failure is not stored, so the next call for the same font tries again.
  if (made == nullptr) return nullptr;
  cache.emplace(std::move(key), made);
  return made;
}

// Measures in a memory DC compatible with the screen, so no window is needed. The result is 0 by 0
// when no DC can be had.
TSize MeasureText(const std::u16string& text, const TFont& font, int wrapWidth) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return {};
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (dc == nullptr) return {};
  TSize size;
  {
    TSelected selected(dc, FontHandle(font));
    // Empty text has no width but still gets one line's height, which ComboListHeight relies on.
    if (text.empty()) {
      TEXTMETRICW metrics;
      if (GetTextMetricsW(dc, &metrics)) size.height = metrics.tmHeight;
    } else {
      // With DT_CALCRECT nothing is drawn and the rectangle is resized to the text. A wrapWidth of
      // zero or less leaves out word wrapping, so only line breaks in the text start new lines.
      RECT rect{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
      UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_LEFT | DT_TOP;
      if (wrapWidth > 0) flags |= DT_WORDBREAK;
      if (::DrawTextW(dc, Wide(text), int(text.size()), &rect, flags) != 0) {
        size.width = rect.right - rect.left;
        size.height = rect.bottom - rect.top;
      }
    }
  }
  DeleteDC(dc);
  return size;
}

void TGdiCanvas::FillRect(const TRect& rect, TColour colour) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const RECT r = ToRECT(rect);
  // Recolouring the stock DC brush saves making and deleting a brush for each fill; the earlier
  // colour is put back afterwards.
  const COLORREF old = SetDCBrushColor(dc_, ToColorRef(colour));
  ::FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  if (old != CLR_INVALID) SetDCBrushColor(dc_, old);
}

void TGdiCanvas::FrameRect(const TRect& rect, int penWidth, TColour colour) {
  if (penWidth <= 0 || rect.width <= 0 || rect.height <= 0) return;
  // Limits the edge to half the shorter side, rounded up. A 5 by 9 rectangle with penWidth 4 gives
  // min(4, 3, 5) = 3.
  const int w = std::min({penWidth, (rect.width + 1) / 2, (rect.height + 1) / 2});
  FillRect({rect.left, rect.top, rect.width, w}, colour);
  FillRect({rect.left, rect.Bottom() - w, rect.width, w}, colour);
  // The sides fill only the rows between the top and bottom edges. If those already meet, the
  // height is zero or negative and FillRect returns at once.
  FillRect({rect.left, rect.top + w, w, rect.height - 2 * w}, colour);
  FillRect({rect.Right() - w, rect.top + w, w, rect.height - 2 * w}, colour);
}

void TGdiCanvas::RoundRect(const TRect& rect, int ellipse, bool fill, TColour fillColour, int penWidth,
                           TColour penColour) {
  if (rect.width <= 0 || rect.height <= 0) return;
  // PS_INSIDEFRAME keeps a thick outline within the rectangle instead of centring it on the
  // border.
  HPEN pen = penWidth > 0 ? CreatePen(PS_INSIDEFRAME, penWidth, ToColorRef(penColour)) : nullptr;
  if (penWidth > 0 && pen == nullptr) return;
  {
    TSelected selectedPen(dc_, pen != nullptr ? static_cast<HGDIOBJ>(pen) : GetStockObject(NULL_PEN));
    TSelected selectedBrush(dc_, GetStockObject(fill ? DC_BRUSH : NULL_BRUSH));
    const COLORREF old = SetDCBrushColor(dc_, ToColorRef(fillColour));
    // Without a pen the fill stops one pixel short on the right and bottom.
    const int extra = pen == nullptr ? 1 : 0;
    ::RoundRect(dc_, rect.left, rect.top, rect.Right() + extra, rect.Bottom() + extra, ellipse, ellipse);
    if (old != CLR_INVALID) SetDCBrushColor(dc_, old);
  }
  if (pen != nullptr) DeleteObject(pen);
}

void TGdiCanvas::DrawPicture(const TPicture& picture, const TRect& rect, bool stretch) {
  // Only this backend's pictures hold an HBITMAP; a picture of another kind is skipped.
  const auto* win = dynamic_cast<const TWinPicture*>(&picture);
  if (win == nullptr || win->Bitmap() == nullptr) return;
  const TSize size = picture.Size();
  if (size.width <= 0 || size.height <= 0 || rect.width <= 0 || rect.height <= 0) return;
  HDC source = CreateCompatibleDC(dc_);
  if (source == nullptr) return;
  {
    TSelected selected(source, win->Bitmap());
    // A constant alpha of 255 leaves the blending to each pixel's own alpha. AC_SRC_ALPHA expects
    // premultiplied colours, which is how TWinPicture keeps them.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (stretch) {
      AlphaBlend(dc_, rect.left, rect.top, rect.width, rect.height, source, 0, 0, size.width, size.height, blend);
    } else {
      // Unscaled: the part that fits the rectangle.
      const int w = std::min(size.width, rect.width);
      const int h = std::min(size.height, rect.height);
      AlphaBlend(dc_, rect.left, rect.top, w, h, source, 0, 0, w, h, blend);
    }
  }
  DeleteDC(source);
}

void TGdiCanvas::DrawText(const std::u16string& text, const TRect& rect, const TFont& font,
                          const TTextFormat& format) {
  if (text.empty() || rect.width <= 0 || rect.height <= 0) return;
  TSelected selected(dc_, FontHandle(font));
  const COLORREF oldColour = SetTextColor(dc_, ToColorRef(font.colour));
  const int oldMode = SetBkMode(dc_, TRANSPARENT);
  UINT flags = DT_NOPREFIX;
  if (format.wordWrap) flags |= DT_WORDBREAK;
  if (format.rightToLeft) flags |= DT_RTLREADING;
  switch (format.alignment) {
    case TAlignment::Left: flags |= DT_LEFT; break;
    case TAlignment::Right: flags |= DT_RIGHT; break;
    case TAlignment::Center: flags |= DT_CENTER; break;
  }
  RECT r = ToRECT(rect);
  // DrawTextW aligns vertically only for single lines, so the text is measured first and the top
  // moved down. With a height of 50 and text of 20, room is 30: Center moves it by 15, the
  // remaining layout by 30. Text taller than the rectangle starts at its top.
  if (format.layout != TTextLayout::Top) {
    // DT_CALCRECT overwrites the rectangle it is given, so it works on a copy.
    RECT measured = r;
    if (::DrawTextW(dc_, Wide(text), int(text.size()), &measured, flags | DT_CALCRECT) != 0) {
      const int textHeight = measured.bottom - measured.top;
      const int room = rect.height - textHeight;
      if (room > 0) r.top += format.layout == TTextLayout::Center ? room / 2 : room;
    }
  }
  ::DrawTextW(dc_, Wide(text), int(text.size()), &r, flags);
  if (oldColour != CLR_INVALID) SetTextColor(dc_, oldColour);
  if (oldMode != 0) SetBkMode(dc_, oldMode);
}

}  // namespace d2::win
