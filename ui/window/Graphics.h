// The drawing vocabulary of the window layer: rectangles, colours, fonts,
// pictures and the canvas a window paints its windowless controls on.
// Portable; the Windows backend draws with GDI, the tests record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace d2 {

struct TRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
  bool Contains(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
  bool operator==(const TRect&) const = default;
};

struct TSize {
  int width = 0;
  int height = 0;
  bool operator==(const TSize&) const = default;
};

// 24-bit RGB as 0xRRGGBB.
using TColour = uint32_t;
constexpr TColour kColourBlack = 0x000000;
constexpr TColour kColourWhite = 0xFFFFFF;

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Height follows the platform rule: positive is the cell height in pixels,
// negative the character height. Size (points) is kept only to answer it.
struct TFont {
  std::u16string name = u"Segoe UI";
  int height = -12;
  uint8_t charset = 1;  // DEFAULT_CHARSET
  uint8_t style = 0;    // TFontStyle bits
  TColour colour = kColourBlack;
  // Points at 96 dots per inch, the platform's rule.
  int Size() const { return height < 0 ? (-height * 72 + 48) / 96 : (height * 72 + 48) / 96; }
  void SetSize(int points) { height = -((points * 96 + 36) / 72); }
  bool operator==(const TFont&) const = default;
};

enum class TAlignment : uint8_t { Left, Right, Center };
enum class TTextLayout : uint8_t { Top, Center, Bottom };

// A decoded picture. The backend keeps its pixels; the core only sizes it.
class TPicture {
 public:
  TPicture(std::string name, TSize size) : name_(std::move(name)), size_(size) {}
  virtual ~TPicture() = default;
  const std::string& Name() const { return name_; }
  TSize Size() const { return size_; }

 private:
  std::string name_;
  TSize size_;
};

struct TTextFormat {
  TAlignment alignment = TAlignment::Left;
  TTextLayout layout = TTextLayout::Top;
  bool wordWrap = false;
  bool rightToLeft = false;
};

// Coordinates are the painted window's client coordinates.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual void FillRect(const TRect& rect, TColour colour) = 0;
  // A pen of that width drawn inside the rectangle; 0 draws nothing.
  virtual void FrameRect(const TRect& rect, int penWidth, TColour colour) = 0;
  // Corner ellipse ellipse x ellipse; no fill when fill is false.
  virtual void RoundRect(const TRect& rect, int ellipse, bool fill, TColour fillColour, int penWidth,
                         TColour penColour) = 0;
  // Unscaled at the rectangle's top-left corner, or stretched to it; the
  // picture's alpha blends over what is already there.
  virtual void DrawPicture(const TPicture& picture, const TRect& rect, bool stretch) = 0;
  virtual void DrawText(const std::u16string& text, const TRect& rect, const TFont& font,
                        const TTextFormat& format) = 0;
};

}  // namespace d2
