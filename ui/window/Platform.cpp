// The process's platform, and the null one used until a real one is set:
// it makes no windows and measures nothing, so code that runs without a
// user interface (a command line, a test) can still build controls.
#include "ui/window/Platform.h"

#include "ui/window/Forms.h"

namespace d2 {
namespace {

class NullPlatform final : public TPlatform {
 public:
  std::unique_ptr<TNativeWindow> CreateChildWindow(TWinControl&) override { return nullptr; }
  std::unique_ptr<TNativeWindow> CreateFormWindow(TForm&) override { return nullptr; }
  std::unique_ptr<TNativeWindow> CreateComboWindow(TComboBox&) override { return nullptr; }
  std::unique_ptr<TNativeWindow> CreateListWindow(TListBox&) override { return nullptr; }
  std::unique_ptr<TNativeWindow> CreateTreeWindow(TTreeView&) override { return nullptr; }
  TSize MeasureText(const std::u16string&, const TFont&, int) override { return {}; }
  std::shared_ptr<TPicture> LoadPicture(const std::string&) override { return nullptr; }
  TSize FrameExtra(const TForm&) override { return {}; }
  // Nothing could ever set the result without windows: return at once.
  void RunModal(TForm&) override {}
  void Run() override {}
  void Terminate() override {}
  void ProcessMessages() override {}
  void RestoreApplication() override {}
  uintptr_t StartTimer(TTimer&, uint32_t) override { return 0; }
  void StopTimer(uintptr_t) override {}
  TRect WorkArea() override { return {0, 0, 1024, 768}; }
  void CursorPosition(int& x, int& y) override {
    x = 0;
    y = 0;
  }
  void SetMouseCapture(TWinControl&, bool) override {}
  int SmallIconIndex(const std::u16string&) override { return -1; }
  std::vector<std::u16string> FixedDriveRoots() override { return {}; }
  std::u16string WindowsFolderPath() override { return {}; }
};

std::unique_ptr<TPlatform>& Installed() {
  static std::unique_ptr<TPlatform> platform;
  return platform;
}

}  // namespace

TPlatform& Platform() {
  static NullPlatform none;
  auto& installed = Installed();
  if (installed) return *installed;
  return none;
}

void SetPlatform(std::unique_ptr<TPlatform> platform) { Installed() = std::move(platform); }

bool HasPlatform() { return Installed() != nullptr; }

}  // namespace d2
