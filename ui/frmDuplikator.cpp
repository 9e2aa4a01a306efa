/*
 * Builds the main window in stages and then drives it from one timer. Construct makes the form,
 * its first activation makes the timer, and the timer's first tick runs StartUp, which builds the
 * panels, the clone interface and the disks model while the overlay counts up. After that the same
 * timer calls Tick, which polls for devices or, while cloning_ is set, refreshes the progress.
 * StartClicked carries a clone from the question to the result box. Use has to come before
 * Construct, because the two borrowed pointers are used unchecked until ShutDown drops them.
 */
#include "ui/frmDuplikator.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "text/Utf8util.h"
#include "ui/Appcomponentsutil.h"
#include "ui/Dialogclonefinalutil.h"
#include "ui/Formalertutil.h"
#include "ui/Stdbuttonutil.h"
#include "ui/controls/Controlhelpers.h"
#include "ui/window/Platform.h"
#include "windows/Fundriveutil.h"
#include "windows/Hibernationcheckutil.h"

namespace d2 {

namespace {

constexpr uint32_t kMsgInitialisationFailed = 20010;
constexpr uint32_t kMsgAllocationFailed = 20011;
constexpr uint32_t kMsgNotSupported = 20012;
constexpr uint32_t kMsgQuit = 20040;
constexpr uint32_t kMsgStopFirst = 20041;
constexpr uint32_t kMsgStartClone = 20042;
constexpr uint32_t kMsgCompleted = 20044;
constexpr uint32_t kMsgFinishedErrors = 20045;
constexpr uint32_t kMsgAborted = 20046;
constexpr uint32_t kMsgHibernatedSource = 20076;

constexpr int kClientWidth = 750;
constexpr int kClientHeight = 550;
constexpr uint32_t kTickInterval = 100;
constexpr int kRegionEllipse = 30;
constexpr TColour kLabelGrey = 0x8D8D8D;
constexpr char16_t kModelText[] = u"for HVT3KQ9ZW470";

// A number without a catalog text falls back to the text ErrorTextByNumber gives.
std::u16string Text(uint32_t number) {
  const char16_t* text = MsgText(number);
  return text != nullptr ? std::u16string(text) : ErrorTextByNumber(number);
}

// Each "%s" in turn takes the next value.
std::u16string Filled(std::u16string text, std::initializer_list<std::u16string> values) {
  size_t from = 0;
  for (const std::u16string& value : values) {
    const size_t at = text.find(u"%s", from);
    // Values beyond the last placeholder are dropped; placeholders beyond the last value stay in
    // the text as they are.
    if (at == std::u16string::npos) break;
    text.replace(at, 2, value);
    // The search goes on behind the inserted value, so a "%s" inside a value is not filled itself:
    // "%s on %s" with "A%s" and "B" gives "A%s on B".
    from = at + value.size();
  }
  return text;
}

// A plain function rather than a lambda member, since RunClone takes its address as the callback
// for processing messages.
void Pump() { Application().ProcessMessages(); }

// A source partition holding a stored Windows session is cloned only when
// the user goes on after the warning, and then without its hiberfil.sys.
bool ConfirmHibernatedSource() {
  std::vector<DriveSleepState> refused;
  for (const DriveSleepState& s : InspectSleepStates(SourceDrives()))
    if (s.Refused()) refused.push_back(s);
  if (refused.empty()) return true;
  std::u16string numbers;
  // Partitions 1 and 3 become "1, 3", so that one warning covers all of them.
  for (const DriveSleepState& s : refused) {
    if (!numbers.empty()) numbers += u", ";
    numbers += Utf8ToUtf16(std::to_string(s.number));
  }
  if (!AskWarning(Filled(Text(kMsgHibernatedSource), {numbers}))) return false;
  for (const DriveSleepState& s : refused) {
    // A file that cannot be excluded ends the attempt here; StartClicked has not yet locked the
    // panels or begun the run.
    if (const ErrorCode e = ExcludeHiberfile(*s.drive); e != kOk) {
      ShowErrorByNumber(e);
      return false;
    }
  }
  return true;
}

// Clears the flag however the scope is left.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  // A copy would clear the flag when it was destroyed, while the original scope was still running.
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

std::u16string VersionText(int number) {
  char text[32];
  // 50104 splits into 50104 / 10000 = 5, 104 / 100 = 1 and 50104 % 100 = 4; padding the last two
  // to two digits gives "5.01.04".
  std::snprintf(text, sizeof text, "%i.%02i.%02i", number / 10000, number % 10000 / 100, number % 100);
  return Utf8ToUtf16(text);
}

TFormDuplikator::TFormDuplikator() {
  SetWindowClassName(kMainWindowClass);
  SetCaption(kMainWindowTitle);
  SetBorderStyle(TBorderStyle::None);
  SetBorderIcons(0);
  // These are only the designed values: Construct sets the size to 750 x 550 and the colour to
  // black.
  SetClientSize(307, 181);
  SetColour(kColourWhite);
  TFont font = Font();
  font.name = u"MS Sans Serif";
  font.height = -11;
  SetFont(font);
}

clFormMain::~clFormMain() = default;

void clFormMain::Use(clMainPlatform* platform, clMainWindows* windows) {
  platform_ = platform;
  windows_ = windows;
}

bool clFormMain::Construct() {
  std::srand(unsigned(std::time(nullptr)));
  platform_->PrepareProcess();
  try {
    form_ = std::make_unique<TFormDuplikator>();
    Application().SetMainForm(form_.get());
    form_->SetDoubleBuffered(true);
    form_->SetColour(kColourBlack);
    form_->SetBorderStyle(TBorderStyle::None);
    form_->SetClientSize(kClientWidth, kClientHeight);
    form_->onActivate = [this](TControl&) { FirstActivation(); };
  } catch (const std::bad_alloc&) {
    ShowErrorByNumber(kMsgAllocationFailed);
    Application().Terminate();
    return false;
  }
  return true;
}

void clFormMain::FirstActivation() {
  // Unhooked at once, so that a later activation does not make a second timer and start everything
  // again.
  form_->onActivate = nullptr;
  // The window waits its own size to the left of and above the origin, until StartUp centres it in
  // the work area.
  form_->SetBounds({-kClientWidth, -kClientHeight, form_->Width(), form_->Height()});
  form_->SetCaption(kMainWindowTitle);
  try {
    mainTimer_ = std::make_unique<TTimer>();
  } catch (const std::bad_alloc&) {
    ShowErrorByNumber(kMsgAllocationFailed);
    form_->Close();
    return;
  }
  mainTimer_->SetInterval(kTickInterval);
  form_->onCloseQuery = [this](TForm&, bool& canClose) { CloseCheck(canClose); };
  // The start-up runs inside the message loop, on the first tick.
  mainTimer_->onTimer = [this](TTimer&) { StartUp(); };
  mainTimer_->SetEnabled(true);
}

// Pumping after each number lets the overlay repaint between long steps. It also lets other events
// in, so whatever they reach must cope with a half-built window.
void clFormMain::Climb(int number) {
  waiting_.SetNumber(number);
  if (onStartUpNumber) onStartUpNumber(number);
  Pump();
}

// Every failing step of the sequence reports the same memory message. The close passes CloseCheck,
// as no clone is running yet.
void clFormMain::StartUpFailed() {
  ShowErrorByNumber(kMsgAllocationFailed);
  form_->Close();
}

bool clFormMain::StartUp() {
  // The steps below pump messages, and a further tick would otherwise enter the start-up again.
  // The timer stays without a handler until HookTick.
  mainTimer_->onTimer = nullptr;
  try {
    Pump();
    if (!waiting_.Build(*form_)) return StartUpFailed(), false;
    waiting_.StartAnimation();
    Climb(10);

    // The catalogs come before the content, whose labels and panels take their texts from them.
    if (!LoadCatalogs(platform_->CatalogFinder(), platform_->SettingsPath(), platform_->DisplayLanguage()))
      return StartUpFailed(), false;
    Climb(15);

    // Without the program's own box the system's stands in.
    BuildAlertBox();
    Application().SetTitle(kMainWindowTitle);
    Climb(20);

    const TRect area = Platform().WorkArea();
    // On a work area of 1920 x 1040 at 0, 0, a 750 x 550 form goes to left 585 and top 245. Adding
    // the area's own corner keeps it clear of a taskbar at the left or top.
    form_->SetBounds({area.left + (area.width - form_->Width()) / 2, area.top + (area.height - form_->Height()) / 2,
                      form_->Width(), form_->Height()});
    Climb(30);

    if (!BuildContent() || !windows_->BuildPanels(*form_)) return StartUpFailed(), false;
    // The first pass needs the title and the panels to exist, since it gives both their texts.
    ApplyLanguage();
    Climb(40);

    if (!windows_->BuildSubWindows()) return StartUpFailed(), false;
    Climb(50);

    // The clone interface carries a run's phase, counters and running flag;
    // without it a run would stop before copying anything.
    if (!CreateCloneInterface() || !platform_->PrepareCloneMachinery()) return StartUpFailed(), false;
    Climb(60);

    // The form becomes the target of the device notices and this object the observer. An arrival
    // reported during this call is not passed to the panels, because uiReady_ is still false.
    if (!platform_->InitialiseDisks(*form_, *this)) return StartUpFailed(), false;
    Climb(70);
    Climb(75);
    Climb(80);

    ApplyLanguage();
    // From here DiskArrived and MediaChanged hand events on; it is set before the next Climb,
    // which pumps messages.
    uiReady_ = true;
    Climb(85);
  } catch (const std::bad_alloc&) {
    return StartUpFailed(), false;
  }

  // CheckOs has shown its own message, so the form is closed without the one from StartUpFailed.
  if (!CheckOs()) {
    form_->Close();
    return false;
  }
  Climb(90);

  uiReady_ = true;
  // A first poll before the ticks begin, so that devices already waiting are reported while the
  // overlay still covers the window.
  platform_->PollDisks();
  HookTick();
  Climb(100);

  windows_->ShowIdle();
  waiting_.StopAnimation();
  waiting_.Hide();
  Pump();
  return true;
}

bool clFormMain::CheckOs() {
  const OsFacts os = platform_->Os();
  if (OsSupported(os.versionCode, os.architecture)) return true;
  ShowErrorBox(Filled(Text(kMsgNotSupported), {kMainWindowTitle, Utf8ToUtf16(os.name)}));
  return false;
}

std::unique_ptr<TImage> clFormMain::Picture(const std::string& name, int left, int top) {
  auto image = CreateImage(*form_, name);
  const int width = image->Width();
  const int height = image->Height();
  image->SetBounds({left, top, width, height});
  return image;
}

std::unique_ptr<TLabel> clFormMain::GreyLabel(int top, std::u16string text) {
  LabelStyle style;
  style.fontName = u"Arial";
  style.fontHeight = 16;
  style.style = fsBold;
  style.colour = kLabelGrey;
  style.transparent = true;
  style.autoSize = true;
  return CreateLabel(*form_, 370, top, style, std::move(text));
}

bool clFormMain::BuildContent() {
  // A std::bad_alloc from any part made here is caught in StartUp; the return value speaks only
  // for the title.
  background_ = CreateImage(*form_, "IMG_BACK_GROUND");
  background_->SetBounds({0, 0, kClientWidth, kClientHeight});
  upperRule_ = CreateImage(*form_, "IMG_HLINE");
  upperRule_->SetBounds({0, 90, kClientWidth, 3});
  lowerRule_ = CreateImage(*form_, "IMG_HLINE");
  lowerRule_->SetBounds({0, 486, kClientWidth, 3});
  middleRule_ = CreateImage(*form_, "IMG_VLINE");
  middleRule_->SetBounds({373, 120, 3, 300});
  bannerImage_ = CreateImage(*form_, "IMG_BANNER");
  bannerImage_->SetBounds({22, 16, 340, 61});
  model_ = GreyLabel(41, kModelText);
  version_ = GreyLabel(61, u"Ver " + VersionText(kProgramVersionNumber));

  formMove_ = std::make_unique<TclFormMove>();
  formMove_->SetBounds({0, 0, kClientWidth, kClientHeight});
  formMove_->SetParent(form_.get());

  SetRoundFormRegion(*form_, kRegionEllipse);
  logo_ = CreateImage(*form_, "IMG_VENDOR_LOGO");
  logo_->SetBounds({20, 500, 130, 24});

  title_.onExit = [this](TControl&) { ExitClicked(); };
  title_.onOptions = [this](TControl&) { OptionsClicked(); };
  return title_.Build(*form_);
}

void clFormMain::HookTick() {
  mainTimer_->onTimer = [this](TTimer&) { Tick(); };
  mainTimer_->SetEnabled(true);
}

void clFormMain::Tick() {
  // Unhooked while it runs: whatever pumps messages inside cannot enter it
  // again.
  mainTimer_->onTimer = nullptr;
  // During a clone the disks are not polled, so this timer brings no device changes to the panels
  // in the middle of a run.
  if (cloning_) {
    windows_->RefreshProgress();
  } else {
    platform_->PollDisks();
  }
  mainTimer_->onTimer = [this](TTimer&) { Tick(); };
}

void clFormMain::CloseCheck(bool& canClose) {
  // Without a clone canClose is left as the caller set it.
  if (!cloning_) return;
  ShowWarningBox(Text(kMsgStopFirst));
  canClose = false;
}

void clFormMain::ExitClicked() {
  // Close still goes through CloseCheck, so agreeing here does not end a running clone.
  if (AskQuestion(Text(kMsgQuit))) form_->Close();
}

void clFormMain::OptionsClicked() {
  RunSubWindow([this] {
    windows_->ShowSettings();
    return 0;
  });
}

int clFormMain::RunSubWindow(const std::function<int()>& show) {
  waiting_.ShowDimmed();
  int result = 0;
  try {
    result = show();
  } catch (...) {
    // The overlay is taken away on an exception too, or the main window would stay dimmed after
    // the sub-window is gone; the exception then travels on.
    waiting_.StopAnimation();
    waiting_.Hide();
    throw;
  }
  waiting_.StopAnimation();
  waiting_.Hide();
  return result;
}

void clFormMain::StartClicked() {
  // Three gates come before any change to the window: a chosen target, the user's yes, and the
  // check for hibernated sources. Leaving at one of them needs no undoing, as Lock comes after the
  // last.
  if (windows_->Target() == nullptr) return;
  if (!AskQuestion(Text(kMsgStartClone))) return;
  if (!ConfirmHibernatedSource()) return;
  windows_->Lock();
  windows_->ShowProgress();
  CloneResult result = CloneResult::Aborted;
  {
    // The flag lives only as long as RunClone. Meanwhile CloseCheck refuses to close and Tick
    // refreshes the progress; by the time the result box opens, both are back to normal, while the
    // panels stay locked until Unlock.
    FlagScope cloning(cloning_);
    result = platform_->RunClone(Pump);
  }
  windows_->EndProgress();
  const std::u16string folder = Utf8ToUtf16(platform_->ResultFolder());
  switch (result) {
    case CloneResult::Completed:
      ShowInfoBox(Text(kMsgCompleted));
      break;
    case CloneResult::FinishedErrors:
      ShowResultBox(Filled(Text(kMsgFinishedErrors), {folder}), false);
      break;
    case CloneResult::Aborted:
      ShowResultBox(Filled(Text(kMsgAborted), {folder}), true);
      break;
    case CloneResult::NoLog:
    case CloneResult::NotStarted:
      // Nothing was copied: "Clone completed." would be untrue.
      ShowErrorBox(Text(kMsgInitialisationFailed));
      break;
  }
  windows_->HideProgress();
  windows_->Unlock();
}

void clFormMain::ApplyLanguage() {
  // Other windows reach this through the free function, so it may be called before Construct has
  // made the form.
  if (!form_) return;
  // Without a language list the form keeps its present font.
  if (clLanguageList* list = LanguageList()) {
    TFont font = form_->Font();
    font.charset = list->CurrentCharset();
    font.name = std::u16string(list->CurrentFontName());
    form_->SetFont(font);
  }
  ApplyReadingOrder();
  // Drives opened from now on are named in the new language.
  SetHiddenPartitionCaption(MsgString(20072));
  title_.Retext();
  windows_->RetextPanels();
}

void clFormMain::DiskArrived(const clFunDisk& disk) {
  if (!uiReady_) return;
  Pump();
  // The model owns the disk and hands it on for the panel to keep.
  windows_->DiskAdded(const_cast<clFunDisk&>(disk));
}

void clFormMain::DiskRemoved(const clFunDisk& disk) {
  Pump();
  windows_->DiskRemoved(const_cast<clFunDisk&>(disk));
}

void clFormMain::DriveChanged(const clFunDrive& drive) {
  // A drive with no volume name is not handed to the panels; its change only refreshes the status.
  if (!drive.volumeName().empty()) windows_->DriveArrived(const_cast<clFunDrive&>(drive));
  windows_->RefreshStatus();
}

void clFormMain::MediaChanged() {
  if (!uiReady_) return;
  Pump();
  windows_->RefreshStatus();
}

void clFormMain::ShutDown() {
  // The order matters. The timer stops first, so no tick can use the pointers cleared below, and
  // uiReady_ falls before the platform shuts down, so late arrivals are dropped. DiskRemoved and
  // DriveChanged do not look at that flag, so windows_ stays set until the platform is done.
  if (mainTimer_) {
    mainTimer_->SetEnabled(false);
    mainTimer_->onTimer = nullptr;
  }
  uiReady_ = false;
  if (platform_ != nullptr) platform_->ShutDown();
  DestroyCloneInterface();
  // Their owner frees them next.
  platform_ = nullptr;
  windows_ = nullptr;
}

clFormMain& FormMain() {
  // Made on the first call and destroyed at program exit, so it outlives the locals of the
  // function that runs the program.
  static clFormMain main;
  return main;
}

void ApplyLanguage() { FormMain().ApplyLanguage(); }

int RunSubWindow(std::function<int()> show) { return FormMain().RunSubWindow(show); }

TForm* MainForm() { return FormMain().Form(); }

}  // namespace d2
