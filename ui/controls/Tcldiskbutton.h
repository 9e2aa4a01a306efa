// A disk line of the disk selector: a frame and a caption under the surface.
#pragma once
#include "ui/controls/Tclcustombutton.h"
#include "ui/controls/Tclrectangle.h"

namespace d2 {

// Its look is set through public fields, which are plain values: writing one repaints nothing by
// itself.
class TclDiskButton : public TclCustomButton {
 public:
  bool CreateParts() override;
  void SetUp() override;
  bool ShowNormal() override;
  void SetFontCharset(uint8_t charset) override;
  void SetFontName(const std::u16string& name) override;
  void SetFontHeight(int height) override;
  void SetFontSize(int points) override;
  void SetFontStyle(uint8_t style) override;
  void SetCaption(const std::u16string& text) override;
  void BringToFront() override;

  // Read only in SetUp, so a change after parenting waits for the next SetParent.
  int framePenWidth = 1;
  // Both colours are applied in SetUp and again by ShowNormal.
  TColour frameColour = kColourWhite;
  TColour textColour = kColourWhite;
  TclRectangle* Frame() const { return frame_.get(); }
  TLabel* CaptionLabel() const { return caption_.get(); }

 protected:
  // Visits frame, then caption, so that parenting adds them lowest first.
  void ForEachPart(const std::function<void(TControl&)>& visit) override;
  std::unique_ptr<TclRectangle> frame_;
  std::unique_ptr<TLabel> caption_;
};

}  // namespace d2
