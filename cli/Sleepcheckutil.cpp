// The hibernation and dirty-volume check of clone and plan.
#include <cstdio>
#include <string>

#include "cli/Clishared.h"
#include "cli/Sourceutil.h"
#include "text/Utf8util.h"
#include "windows/Fundriveutil.h"
#include "windows/Hibernationcheckutil.h"

namespace d2cli {

namespace {

// The number is the one the state carries, and the table of PrintSleepStates shows the same
// number.
std::string Partition(const d2::DriveSleepState& s) { return "partition " + std::to_string(s.number); }

std::string Stored(const d2::DriveSleepState& s) {
  return "Windows is hibernated or was shut down with Fast Startup (hiberfil.sys starts with \"" + s.signature +
         "\")";
}

}  // namespace

// Goes through all states instead of stopping at the first refusal, so with two hibernated
// partitions one run names both. The exclusions made here act on the drives of the shared source
// list, so the call belongs after the source is selected and before its content is used.
int CheckSleepStates(bool force, bool quietNotes) {
  std::vector<d2::DriveSleepState> states = d2::InspectSleepStates(d2::SourceDrives());
  bool refused = false;
  for (d2::DriveSleepState& s : states) {
    // This only reports the read error. Whether the partition is turned away is decided by
    // Refused() below.
    if (s.hiberfileError != d2::kOk && !quietNotes)
      Complain(Partition(s) + ": hiberfil.sys could not be read (error " + std::to_string(s.hiberfileError) +
               "); whether Windows is hibernated is not known");
    if (s.dirty && !quietNotes)
      Complain("warning: " + Partition(s) +
               ": the NTFS volume is marked dirty (not cleanly unmounted); it is copied as it stands");
    if (!s.Refused()) continue;
    if (!force) {
      if (!quietNotes)
        Complain("cannot clone " + Partition(s) + ": " + Stored(s) +
               "; a clone resumed from that session would meet a volume laid out differently from what the "
               "resumed Windows remembers. Start Windows and shut it down fully (Shift + Shut down) or turn off "
                 "Fast Startup, then clone again; --force clones without hiberfil.sys");
      refused = true;
      continue;
    }
    // The exclusion is set on the drive itself, not on the state. A failure is printed even with
    // quietNotes, because it turns the result into kExitRefused despite force.
    if (const d2::ErrorCode e = d2::ExcludeHiberfile(*s.drive); e != d2::kOk) {
      Complain("cannot leave hiberfil.sys of " + Partition(s) + " out of the clone (error " + std::to_string(e) + ")");
      refused = true;
      continue;
    }
    s.hiberfileLeftOut = true;
    if (!quietNotes)
      Complain(Partition(s) + ": " + Stored(s) + "; --force: hiberfil.sys is left out, the clone starts fresh");
  }
  return refused ? kExitRefused : 0;
}

// Inspects the source drives anew, as the states of CheckSleepStates end with that call.
void PrintSleepStates() {
  for (const d2::DriveSleepState& s : d2::InspectSleepStates(d2::SourceDrives())) {
    std::string line;
    // The read error is tested first, since without the file's content the session is not known.
    if (s.hiberfileError != d2::kOk)
      line = "hiberfil.sys unreadable (error " + std::to_string(s.hiberfileError) + ")";
    else if (!s.hibernated)
      line = "no stored Windows session";
    else if (s.hiberfileLeftOut)
      line = "hibernated (\"" + s.signature + "\"), hiberfil.sys left out";
    else
      line = "hibernated (\"" + s.signature + "\"), refused without --force";
    if (s.flagsError != d2::kOk)
      line += ", volume flags unreadable (error " + std::to_string(s.flagsError) + ")";
    else
      line += s.dirty ? ", volume marked dirty" : ", volume clean";
    std::printf("  %u: %s\n", unsigned(s.number), line.c_str());
  }
}

}  // namespace d2cli
