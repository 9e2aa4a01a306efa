// The small helpers the windows are built with: forms, images, labels and
// rectangles placed by absolute coordinates.
#pragma once
#include <memory>
#include <string>

#include "ui/controls/Tclrectangle.h"
#include "ui/window/Forms.h"

namespace d2 {

// Forms (Tformutil).
// A new form: owned by the program, reading order its own, hidden,
// stay-on-top, double-buffered, no border, caption = the application title.
std::unique_ptr<TForm> CreateBasicForm();
// Centres the form over another (halves rounded towards zero); without one,
// in the desktop work area.
void CentreForm(TForm& form, const TForm* over);
// Rectangle (0, 0, client width + 2, client height + 2), corners w x w.
void SetRoundFormRegion(TForm& form, int ellipse);
// Layered, with alpha = percent * 255 / 100.
void SetFormOpacity(TForm& form, int percent);

// Images (Timageutil): a visible image on the parent with the picture
// loaded (left unloaded when it cannot be).
std::unique_ptr<TImage> CreateImage(TWinControl& parent, const std::string& picture);

// Rectangles (Tcontrolutil).
std::unique_ptr<TclRectangle> CreateFilledRectangle(TWinControl& parent, int top, int left, int height, int width,
                                                    TColour colour);
std::unique_ptr<TclRectangle> CreateFrameRectangle(TWinControl& parent, int penWidth, TColour colour);

// Labels (Tlabelutil).
struct LabelStyle {
  std::u16string fontName = u"Segoe UI";
  int fontHeight = -12;
  uint8_t charset = 1;
  uint8_t style = 0;
  TColour colour = kColourBlack;
  bool transparent = true;
  bool autoSize = true;
  bool wordWrap = false;
  TAlignment alignment = TAlignment::Left;
  TTextLayout layout = TTextLayout::Top;
};
std::unique_ptr<TLabel> CreateLabel(TWinControl& parent, int left, int top, const LabelStyle& style,
                                    std::u16string text = {});
void SetLabelFont(TLabel& label, const std::u16string& name, uint8_t charset);

}  // namespace d2
