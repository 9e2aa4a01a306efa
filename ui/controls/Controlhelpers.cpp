/*
 * Creates forms, images, labels and rectangles with the settings the windows share, and adjusts
 * the place, shape and opacity of existing forms. Each Create function hands over a unique_ptr, so
 * the caller owns the control and must keep it for as long as it is to be shown.
 */
#include "ui/controls/Controlhelpers.h"

#include <algorithm>

#include "ui/window/Platform.h"

namespace d2 {

std::unique_ptr<TForm> CreateBasicForm() {
  auto form = std::make_unique<TForm>();
  form->SetRightToLeft(false);
  form->SetVisible(false);
  form->SetStayOnTop(true);
  form->SetDoubleBuffered(true);
  form->SetBorderStyle(TBorderStyle::None);
  form->SetCaption(Application().Title());
  return form;
}

void CentreForm(TForm& form, const TForm* over) {
  // Integer division rounds the halves towards zero.
  TRect area;
  if (over != nullptr) {
    area = over->BoundsRect();
  } else {
    area = Platform().WorkArea();
  }
  // In an area at left 100 and 1000 wide, a form 301 wide lands at 100 + 699 / 2 = 449. One 1200
  // wide gets -100 and starts left of the area.
  form.SetBounds({area.left + (area.width - form.Width()) / 2, area.top + (area.height - form.Height()) / 2,
                  form.Width(), form.Height()});
}

void SetRoundFormRegion(TForm& form, int ellipse) {
  form.SetRoundRegion(ellipse, form.ClientWidth() + 2, form.ClientHeight() + 2);
}

void SetFormOpacity(TForm& form, int percent) {
  // Clamping keeps the alpha within a byte: 50 gives 12750 / 100 = 127, and 100 gives 255.
  percent = std::clamp(percent, 0, 100);
  form.SetAlpha(static_cast<uint8_t>(percent * 255 / 100));
}

std::unique_ptr<TImage> CreateImage(TWinControl& parent, const std::string& picture) {
  auto image = std::make_unique<TImage>();
  image->SetParent(&parent);
  // Without a picture the image is still returned visible, with the size it was created with.
  if (image->LoadPicture(picture) && image->Picture()) {
    const TSize size = image->Picture()->Size();
    image->SetBounds({0, 0, size.width, size.height});
  }
  image->SetVisible(true);
  return image;
}

std::unique_ptr<TclRectangle> CreateFilledRectangle(TWinControl& parent, int top, int left, int height, int width,
                                                    TColour colour) {
  auto rect = std::make_unique<TclRectangle>();
  // The parameters come as top, left, height, width, but the bounds take left, top, width, height.
  rect->SetBounds({left, top, width, height});
  rect->SetPenWidth(0);
  rect->SetPenColour(colour);
  rect->SetBrushColour(colour);
  rect->SetParent(&parent);
  return rect;
}

std::unique_ptr<TclRectangle> CreateFrameRectangle(TWinControl& parent, int penWidth, TColour colour) {
  auto rect = std::make_unique<TclRectangle>();
  rect->SetParent(&parent);
  rect->AlignToClient();
  rect->SetPenWidth(penWidth);
  rect->SetPenColour(colour);
  // The clear brush leaves the inside unpainted, so the frame can span the whole parent.
  rect->SetBrushClear(true);
  return rect;
}

std::unique_ptr<TLabel> CreateLabel(TWinControl& parent, int left, int top, const LabelStyle& style,
                                    std::u16string text) {
  auto label = std::make_unique<TLabel>();
  // The font is edited in place, so FontChanged must follow once the fields are set.
  TFont& font = label->FontForChange();
  font.name = style.fontName;
  font.height = style.fontHeight;
  font.charset = style.charset;
  font.style = style.style;
  font.colour = style.colour;
  label->FontChanged();
  label->SetTransparent(style.transparent);
  label->SetAutoSize(style.autoSize);
  label->SetWordWrap(style.wordWrap);
  label->SetAlignment(style.alignment);
  label->SetLayout(style.layout);
  label->SetParent(&parent);
  label->SetCaption(std::move(text));
  // Only the position changes here; the size is read back after the caption is set, which keeps
  // whatever size the label has taken.
  label->SetBounds({left, top, label->Width(), label->Height()});
  return label;
}

void SetLabelFont(TLabel& label, const std::u16string& name, uint8_t charset) {
  TFont& font = label.FontForChange();
  font.name = name;
  font.charset = charset;
  label.FontChanged();
}

}  // namespace d2
