// An image button with a caption over the picture (Start, Cancel, Filter).
#pragma once
#include "ui/controls/Tclimagebutton.h"

namespace d2 {

class TclImageCaptionButton : public TclImageButton {
 public:
  bool CreateParts() override;
  void SetUp() override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  void SetHeight(int height) override;
  void SetWidth(int width) override;
  void SetBounds(const TRect& bounds) override;
  bool ShowNormal() override;
  bool ShowDisabled() override;
  bool ShowHot() override;
  bool ShowPressed() override;
  void SetCaption(const std::u16string& text) override;
  void SetFontCharset(uint8_t charset) override;
  void SetFontName(const std::u16string& name) override;
  void SetFontHeight(int height) override;
  void SetFontSize(int points) override;
  void SetFontStyle(uint8_t style) override;
  void BringToFront() override;

  TColour captionNormal = kColourBlack;
  TColour captionDisabled = 0x808080;
  TColour captionHot = kColourWhite;
  TColour captionPressed = 0x808080;
  int captionTop = 0;
  int captionLeft = 0;
  bool captionFillsButton = true;
  TLabel* CaptionLabel() const { return caption_.get(); }

 protected:
  void ForEachPart(const std::function<void(TControl&)>& visit) override;
  TRect PartBounds(const TControl& part, const TRect& bounds) const override;
  std::unique_ptr<TLabel> caption_;
};

// The big (Start, Cancel) and small (Filter) buttons of the main window.
enum class TclImageButtonKind : uint8_t { Big, Small };
// Sets pictures, caption colours, size, caption height and hand cursor of
// that kind; the button must have its parts.
void StyleImageCaptionButton(TclImageCaptionButton& button, TclImageButtonKind kind);

}  // namespace d2
