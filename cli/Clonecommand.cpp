// duplikator2-cli clone: checks, confirmation, the run with progress, and
// the result as an exit status.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#define D2_ISATTY _isatty
#define D2_FILENO _fileno
#else
#include <unistd.h>
#define D2_ISATTY isatty
#define D2_FILENO fileno
#endif

#include "cli/Clishared.h"
#include "cli/Sourceutil.h"
#include "devices/Systemfun.h"
#include "devices/Textfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "engine/Clonejobutil.h"
#include "engine/Diskcloneprocessutil.h"
#include "engine/Rawdiskutil.h"
#include "engine/Rescueutil.h"
#include "engine/Trimrangeutil.h"
#include "report/Devicereportutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "windows/Displaypathutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Logfileutil.h"
#include "windows/Readinessutil.h"

namespace d2cli {

namespace {

// Set by the signal handler and read by Pump; atomic because the handler can run at any moment.
// Nothing clears it again.
std::atomic<bool> g_interrupted{false};
bool g_showProgress = false;
int g_ticks = 0;
// Makes Pump pass an interrupt on to CancelClone once, though the flag stays set for the calls
// that follow.
bool g_cancelSent = false;
std::chrono::steady_clock::time_point g_runStart;

// Does nothing but set the flag: printing or cancelling from inside a signal handler is not
// allowed in general, so Pump does both later.
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

// Stands in for the target during the trial mapping, which can then run before an image file
// exists and without touching a device.
class clSizeOnlyDisk : public d2::clCustomDiskObject {
 public:
  explicit clSizeOnlyDisk(uint64_t sectors) {
    totalSectors = sectors;
    heads = 255;
  }
};

// Puts the folder in place of the first %s and drops carriage returns, which would move the cursor
// on a terminal. The text is searched once, so a "%s" inside the folder name stays as it is.
std::string Expand(std::string text, const std::string& folder) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, folder);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// The default place of result folders: the desktop, else the current folder.
std::string DefaultResultsParent() {
#ifdef _WIN32
  return std::string();  // the log module picks the all-users desktop
#else
  namespace fs = std::filesystem;
  // A variable that names no existing directory is passed over, so the choice falls from
  // XDG_DESKTOP_DIR to HOME/Desktop and then to the current folder.
  if (const char* xdg = std::getenv("XDG_DESKTOP_DIR"); xdg != nullptr && fs::is_directory(xdg)) return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    const fs::path desktop = fs::path(home) / "Desktop";
    if (fs::is_directory(desktop)) return desktop.string();
  }
  return fs::current_path().string();
#endif
}

// Refreshed every 800 ms, as the progress panel does.
void Pump() {
  // Comes before the progress check, so that an interrupt also cancels a run that shows no
  // progress.
  if (g_interrupted.load() && !g_cancelSent) {
    g_cancelSent = true;
    d2::CancelClone();
    if (g_showProgress) std::fprintf(stderr, "\ncancelling...\n");
  }
  // Draws on calls 0, 8, 16 and so on; the counter moves only while progress is shown.
  if (!g_showProgress || (g_ticks++ % 8) != 0) return;
  std::string line;
  switch (d2::Phase()) {
    case d2::ClonePhase::Prepare: line = CatalogText(20073); break;
    case d2::ClonePhase::CreateSnapshot: line = CatalogText(20074); break;
    case d2::ClonePhase::MakingDetails: {
      line = CatalogText(20075);
      if (const uint64_t bytes = d2::RecorderBytes(); bytes > 0) line += " (" + d2::NumberWithSeparators(bytes) + ")";
      break;
    }
    case d2::ClonePhase::Copying: {
      d2::clStep* root = d2::CurrentStep();
      // Without a current step the line stays empty, and the print below just clears the row.
      if (root == nullptr) break;
      root->UpdateNow();
      const float percent = root->Percent();
      float elapsed = 0, estimate = 0;
      root->Times(percent, &elapsed, &estimate);
      // The elapsed time shown counts from g_runStart and so includes the snapshots. The step's
      // own elapsed value serves only to work out the time remaining.
      const double runSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - g_runStart).count();
      // The estimate is for the whole step: 300 s estimated with 120 s elapsed leaves 180 s. Once
      // the step outlasts its estimate, this stays at 0 instead of going negative.
      const float remaining = estimate > elapsed ? estimate - elapsed : 0;
      line = d2::Format8("%6.2f %%  elapsed %s  remaining %s", percent,
                         d2::DurationText(uint32_t(runSeconds)).c_str(), d2::DurationText(uint32_t(remaining)).c_str());
      const std::string file = d2::Utf16ToUtf8(d2::DisplayPath());
      if (!file.empty()) line += "  " + file;
      break;
    }
    default: break;
  }
  // A carriage return goes back only to the start of the current row, so a line that wrapped could
  // not be overwritten. Long lines are cut to 107 bytes plus "...", 110 in all.
  if (line.size() > 110) line = line.substr(0, 107) + "...";
  // Rewrites the row in place; the escape sequence erases what a longer previous line left behind.
  // There is no newline to push the text out, hence the flush.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

// Anything but the four listed answers means no, and so does the end of input.
bool Confirm() {
  std::printf("%s [y/N] ", CatalogText(20042).c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace

// Works in a fixed order: check the arguments and the target, select the source and apply
// exclusions, try the mapping, ask, create the image if needed, then run. Each refusal before the
// image is created leaves the target as it was, so a new check belongs above that step.
int CommandClone(const Options& options) {
  if (options.positional.size() != 2) {
    Complain("clone needs SOURCE and TARGET");
    return kExitUsage;
  }
  if (options.trim && options.noTrim) {
    Complain("--trim and --no-trim exclude each other");
    return kExitUsage;
  }
  const std::string& sourcePath = options.positional[0];
  const std::string& targetPath = options.positional[1];

  d2::RawDiskInfo targetInfo;
  // True only when the path could be queried as a disk. A path that exists but fails the query is
  // refused further down, so past those checks false means that the target has to be created.
  const bool targetExists = d2::QueryRawDisk(targetPath, &targetInfo) == d2::kOk;
  if (!targetExists && !std::filesystem::exists(targetPath) && !options.haveTargetSize) {
    Complain("target " + targetPath + " does not exist; give --target-size to create it");
    return kExitRefused;
  }
  if (!targetExists && std::filesystem::exists(targetPath)) {
    Complain("cannot use target " + targetPath + ": it is neither a disk image file nor a whole-disk device");
    return kExitRefused;
  }
  // Before anything is opened for writing: a target that shares storage
  // with the source under any name would overwrite it.
  std::string shared;
  if (targetExists && d2::SameDisk(sourcePath, targetPath, &shared)) {
    Complain("source and target are the same disk: they share " + shared);
    return kExitRefused;
  }
  if (targetExists && targetInfo.readOnly) {
    Complain("target " + targetPath + " is read-only");
    return kExitRefused;
  }
  if (targetExists && targetInfo.logicalSectorSize != 512) {
    Complain("target has " + std::to_string(targetInfo.logicalSectorSize) +
             "-byte sectors; only disks with 512-byte logical sectors are supported");
    return kExitRefused;
  }
  std::string why;
  if (targetExists && d2::DiskInUse(targetPath, &why)) {
    Complain("target " + targetPath + " is in use: " + why);
    return kExitRefused;
  }
  // The exclusions, sleep-state check, size check and mapping below all work on the source
  // selected here.
  if (const int refused = SelectSourceForCli(sourcePath); refused != 0) return refused;
  const d2::LayoutNote note = d2::CloneGroup().SourceLayoutNote();
  // A protective MBR without a GPT has nothing to copy.
  if (note == d2::LayoutNote::GptUnreadable) {
    Complain("cannot clone " + sourcePath + ": " + d2::LayoutNoteText(note));
    return kExitRefused;
  }
  // Notes other than an unreadable GPT are warnings, as are damaged entries: the clone goes on.
  if (note != d2::LayoutNote::Clean)
    std::fprintf(stderr, "duplikator2-cli: source %s: %s\n", sourcePath.c_str(), d2::LayoutNoteText(note));
  if (const uint8_t damaged = d2::CloneGroup().SourceDamagedEntries(); damaged != 0)
    std::fprintf(stderr, "duplikator2-cli: source %s: %s\n", sourcePath.c_str(),
                 d2::DamagedEntriesText(damaged).c_str());
  if (!ApplyExcludes(options.excludes)) return kExitUsage;
  if (const int refused = CheckSleepStates(options.force, false); refused != 0) return refused;
  // An existing target keeps its own size; --target-size counts only for an image still to be
  // made, and a differing value gets a notice.
  const uint64_t targetBytes = targetExists ? targetInfo.bytes : options.targetSize;
  if (targetExists && options.haveTargetSize && options.targetSize != targetBytes)
    std::fprintf(stderr, "duplikator2-cli: target exists; using its size, %s\n", d2::SizeText(targetBytes).c_str());

  // Zero means ready; any other value is the number of the message to show.
  const uint32_t readiness = d2::ReadinessMessage(true, true, d2::SourceDrives().totalCopyBytes(), targetBytes);
  if (readiness != 0) {
    Complain(d2::ReadinessText(readiness));
    return kExitRefused;
  }
  {
    // The same mapping the run makes, tried before anything is written.
    d2::clDiskCloneProcess dry;
    dry.source.reset(d2::clCloneSourceDisk::Create(d2::CloneGroup().SourceDisk()));
    // The size is handed over in 512-byte sectors, with any remainder dropped: 1 GiB becomes
    // 2097152 sectors.
    dry.target.reset(d2::clCloneTargetDisk::Create({new clSizeOnlyDisk(targetBytes / 512)}, 0));
    if (!dry.source || !dry.target || !dry.MapTarget(d2::SourceDrives())) {
      // A reason recorded by the mapping is more exact than "do not fit", so it is preferred when
      // there is one.
      Complain(dry.mapFailure.empty() ? "the source's partitions do not fit a target of " + d2::SizeText(targetBytes)
                                      : "cannot clone " + sourcePath + ": " + dry.mapFailure);
      return kExitRefused;
    }
  }
  if (!options.yes) {
    // Keeps piped input from being taken as consent to overwrite the target.
    if (!D2_ISATTY(D2_FILENO(stdin))) {
      Complain("not asking without a terminal: add --yes to overwrite " + targetPath);
      return kExitRefused;
    }
    if (!Confirm()) {
      std::printf("Nothing was written.\n");
      return kExitRefused;
    }
  }
  // Done after the confirmation, so that answering no leaves no new file behind.
  if (!targetExists) {
    if (const d2::ErrorCode e = d2::CreateImageFile(targetPath, targetBytes); e != d2::kOk) {
      Complain("cannot create target " + targetPath + ": " + d2::Utf16ToUtf8(d2::SystemErrorText(e)));
      return kExitRefused;
    }
  }

  d2::SetResultsParent(options.results.empty() ? DefaultResultsParent() : options.results);
  // Drops targets set earlier, so this run has the one set in slot 0.
  d2::CloneGroup().ClearTargets();
  d2::CloneGroup().SetTarget(0, targetPath);
  // An image file's unwritten ranges cost space and read best as zeros; a
  // device is trimmed only when asked.
  const bool imageTarget = !targetExists || !targetInfo.isDevice;
  // With neither option given, an image is trimmed and a device is not; --trim adds the device,
  // and --no-trim turns trimming off for both.
  d2::SetTrimAfterClone(!options.noTrim && (options.trim || imageTarget));
  d2::SetRescueReads(options.rescue);

  // With stderr redirected no progress is drawn, which keeps carriage returns and escape codes out
  // of log files.
  g_showProgress = !options.quiet && D2_ISATTY(D2_FILENO(stderr));
  g_runStart = std::chrono::steady_clock::now();
  // From here until the default is restored, Ctrl-C sets a flag instead of ending the process, so
  // the cleanup after the run still happens.
  std::signal(SIGINT, OnInterrupt);
  // Armed before the snapshots, so the clone inherits the arming.
  ArmSystemClone(sourcePath);
  PrepareSnapshots();
  // A run with errors leaves the machine's device report in its result folder.
  d2::SetDeviceReportWriter(d2::WriteSystemDeviceReport);
  const d2::CloneResult result = d2::StartClone(Pump);
  // Snapshots are finished and the arming undone before the result is looked at, because the
  // branches below return directly.
  FinishSnapshots();
  DisarmSystemClone();
  // Ctrl-C ends the process again, including during a verification that follows.
  std::signal(SIGINT, SIG_DFL);
  if (g_showProgress) std::fprintf(stderr, "\r\x1b[K");

  const std::string folder = d2::resultFolder();
  switch (result) {
    case d2::CloneResult::Completed:
      std::printf("%s\n", CatalogText(20044).c_str());
      // The exit status is then that of the verification, so a completed copy can still end with
      // kExitErrors.
      if (options.verify) return VerifyTarget(targetPath);
      return kExitCompleted;
    case d2::CloneResult::FinishedErrors:
      std::printf("%s\n", Expand(CatalogText(20045), folder).c_str());
      if (const uint64_t bad = d2::BadSectorCount(); bad != 0)
        std::printf("%llu unreadable source sectors were written as zeros; see BadSectors.txt\n",
                    (unsigned long long)bad);
      return kExitErrors;
    case d2::CloneResult::Aborted:
      std::printf("%s\n", Expand(CatalogText(20046), folder).c_str());
      return kExitAborted;
    case d2::CloneResult::NoLog:
      Complain("the log could not be created in " + (options.results.empty() ? DefaultResultsParent() : options.results) +
               "; nothing was copied");
      // The image made for this run holds nothing; a refusal leaves no trace.
      if (!targetExists && d2::FileDelete(targetPath) != d2::kOk)
        Complain("the empty target " + targetPath + " could not be removed");
      return kExitRefused;
    case d2::CloneResult::NotStarted:
      Complain("the clone machinery is not set up; nothing was copied");
      // targetExists dates from before the image was created, so only a file made by this run is
      // deleted.
      if (!targetExists && d2::FileDelete(targetPath) != d2::kOk)
        Complain("the empty target " + targetPath + " could not be removed");
      return kExitRefused;
  }
  // Reached only by a result value that no case names; it counts as a failure.
  return kExitErrors;
}

}  // namespace d2cli
