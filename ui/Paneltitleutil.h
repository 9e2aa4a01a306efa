// The main window's title buttons: Options and Exit, top right.
#pragma once
#include <memory>

#include "ui/controls/Tclimagebutton.h"
#include "ui/window/Forms.h"

namespace d2 {

class clPanelTitle {
 public:
  // Both buttons on the form; false when either cannot be made.
  bool Build(TForm& form);
  // The hints from the catalog.
  void Retext();

  TclImageButton* ExitButton() const { return exit_.get(); }
  TclImageButton* OptionsButton() const { return options_.get(); }

  TNotifyEvent onExit;
  TNotifyEvent onOptions;

 private:
  std::unique_ptr<TclImageButton> exit_;
  std::unique_ptr<TclImageButton> options_;
};

}  // namespace d2
