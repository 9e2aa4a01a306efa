// A button with a caption label under its surface.
#pragma once
#include "ui/controls/Tclcustombutton.h"

namespace d2 {

class TclCustomCaptionButton : public TclCustomButton {
 public:
  bool CreateParts() override;
  void SetUp() override;
  bool ShowNormal() override;
  bool ShowDisabled() override;
  bool ShowHot() override;
  void SetFontCharset(uint8_t charset) override;
  void SetFontName(const std::u16string& name) override;
  void SetFontHeight(int height) override;
  void SetFontSize(int points) override;
  void SetFontStyle(uint8_t style) override;
  void SetCaption(const std::u16string& text) override;
  void BringToFront() override;
  // Caption not auto-sized, centred both ways, wrapped, the button's size.
  virtual void LayoutCaption();

  TColour captionNormal = kColourBlack;
  TColour captionDisabled = 0x808080;
  TColour captionHot = kColourBlack;
  TLabel* CaptionLabel() const { return caption_.get(); }

 protected:
  void ForEachPart(const std::function<void(TControl&)>& visit) override;
  std::unique_ptr<TLabel> caption_;
};

}  // namespace d2
