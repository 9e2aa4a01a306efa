// The flat progress bar of the progress panel: an outline, a fill that
// grows with the position and a large percentage label.
#pragma once
#include <memory>
#include <string>

#include "ui/controls/Tclcustomprogressbar.h"

namespace d2 {

// "42.50 %".
std::u16string PercentText(float percent);
// The fill's width for a percent of the outline's width, truncated.
int FillWidth(float percent, int outlineWidth);

class TclCloneProgressBar : public TclCustomProgressBar {
 public:
  // Parents the two shapes and the label as well.
  void SetParent(TWinControl* parent) override;
  void SetVisible(bool visible) override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  void SetHeight(int height) override;
  // The outline only; the fill follows the position.
  void SetWidth(int width) override;
  void SetBounds(const TRect& bounds) override;
  bool CreateParts() override;
  void SetUp() override;
  void SetPosition(float percent) override;
  void BringToFront() override;

  TColour outlineColour = 0x8D8D8D;
  TColour fillColour = 0x8D8D8D;
  TColour textColour = kColourWhite;

  TShape* Outline() const { return outline_.get(); }
  TShape* Fill() const { return fill_.get(); }
  TLabel* Label() const { return label_.get(); }

 private:
  std::unique_ptr<TShape> outline_;
  std::unique_ptr<TShape> fill_;
  std::unique_ptr<TLabel> label_;
};

}  // namespace d2
