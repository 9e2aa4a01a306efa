// duplikator2-cli verify (and clone --verify): the target read back from its
// sectors and compared with the source.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Clishared.h"
#include "cli/Sourceutil.h"
#include "devices/Systemfun.h"
#include "engine/Clonejobutil.h"
#include "engine/Layoututil.h"
#include "engine/Rawdiskutil.h"
#include "engine/Verifyutil.h"
#include "text/Utf8util.h"
#include "windows/Fundriveutil.h"

namespace d2cli {

// Expects the source to be selected and its exclusions applied already, because it compares with
// the shared SourceDisk and SourceDrives as they stand.
int VerifyTarget(const std::string& targetPath) {
  d2::ErrorCode error = d2::kOk;
  // Opened with the source call, since verifying only reads the target.
  std::unique_ptr<d2::clCustomDiskObject> target(d2::OpenSourceDisk(targetPath, &error));
  if (!target) {
    Complain("cannot read target " + targetPath + ": " + d2::Utf16ToUtf8(d2::SystemErrorText(error)));
    return kExitRefused;
  }
  d2::clCustomDiskObject* source = d2::CloneGroup().SourceDisk();
  if (source == nullptr) {
    Complain("no source selected");
    return kExitRefused;
  }
  // A target that opens but has no partition table is a failed comparison, so the status is
  // kExitErrors and not kExitRefused.
  if (!d2::LoadLayout(*target)) {
    std::printf("partition table: none on the target\n");
    return kExitErrors;
  }
  // The target gets a drive list of its own; SourceDrives keeps describing the source.
  d2::clFunDriveList targetDrives;
  if (!targetDrives.build(target.get())) {
    Complain("out of memory reading the target's partitions");
    return kExitRefused;
  }
  const auto start = std::chrono::steady_clock::now();
  // Mismatch lines are printed through the callback while the comparison runs; the totals then
  // decide the exit status.
  const d2::VerifyTotals totals = d2::VerifyClone(*source, d2::SourceDrives(), *target, targetDrives,
                                                  [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (totals.mismatches != 0) {
    std::printf("verify failed: %llu mismatches\n", static_cast<unsigned long long>(totals.mismatches));
    return kExitErrors;
  }
  // The parenthesis stays open for the optional boot file part and is closed last, as in "(1.5 s;
  // 3 boot files rewritten by the clone checked present only)".
  std::printf("verified: %llu files, %llu bytes, %u partitions (%.1f s", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes), totals.partitions, seconds);
  if (totals.bootFiles != 0)
    std::printf("; %llu boot files rewritten by the clone checked present only",
                static_cast<unsigned long long>(totals.bootFiles));
  std::printf(")\n");
  return kExitCompleted;
}

// Repeats the selection and the exclusions before comparing, so that what was left out of the
// clone is not expected on the target. The same --exclude options therefore have to be given
// again.
int CommandVerify(const Options& options) {
  if (options.positional.size() != 2) {
    Complain("verify needs SOURCE and TARGET");
    return kExitUsage;
  }
  if (const int refused = SelectSourceForCli(options.positional[0]); refused != 0) return refused;
  // Comes after the selection because N:PATH refers to a partition of the source.
  if (!ApplyExcludes(options.excludes)) return kExitUsage;
  // hiberfil.sys is left out of a clone made with --force; the same rule here.
  if (const int refused = CheckSleepStates(true, true); refused != 0) return refused;
  return VerifyTarget(options.positional[1]);
}

}  // namespace d2cli
