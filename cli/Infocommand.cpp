// duplikator2-cli info: what one disk is and what its drive answers.
#include <cstdio>
#include <string>

#include "cli/Clishared.h"
#include "devices/Diskinfoutil.h"
#include "devices/Scsiqueryutil.h"
#include "report/Devicereportutil.h"

namespace d2cli {
namespace {

// Gives the exact count and, from 1024 bytes on, a rounded size in binary units: 1536 becomes
// "1536 bytes (1.5 KiB)".
std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes < 1024) return text;
  double value = static_cast<double>(bytes);
  // Starts one below the first unit, because the first division already gives KiB. The loop stops
  // at index 4, so larger sizes stay in PiB with a value above 1024.
  int unit = -1;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char scaled[32];
  std::snprintf(scaled, sizeof scaled, " (%.1f %s)", value, kUnits[unit]);
  text += scaled;
  return text;
}

// Leaves out a line whose value is empty, so callers can pass fields the drive did not answer
// without testing them.
void Line(const char* name, const std::string& value) {
  if (!value.empty()) std::printf("%-15s%s\n", name, value.c_str());
}

}  // namespace

// Either writes the report of the whole machine to a file or prints one disk; the two forms can't
// be combined.
int CommandInfo(const Options& options) {
  if (!options.report.empty()) {
    if (!options.positional.empty()) {
      Complain("info --report FILE takes no DEVICE: it reports the whole machine");
      return kExitUsage;
    }
    const d2::ErrorCode e = d2::WriteSystemDeviceReport(options.report);
    if (e != d2::kOk) {
      Complain("cannot write the device report " + options.report + ": " +
               (e == d2::kErrorNotSupported ? std::string("not available on this system")
                                            : "error " + std::to_string(e)));
      return kExitRefused;
    }
    return kExitCompleted;
  }
  if (options.positional.size() != 1) {
    Complain("info takes one DEVICE");
    return kExitUsage;
  }
  const std::string& path = options.positional[0];
  std::unique_ptr<d2::clPathDisk> disk = d2::DiskForPath(path);
  if (!disk) {
    Complain("cannot open " + path);
    return kExitRefused;
  }
  const d2::DeviceInfo info = d2::GatherDeviceInfo(*disk);
  Line("Device:", path);
  // A size of 0 means the size is not known.
  Line("Size:", info.bytes ? SizeText(info.bytes) : "unknown");
  std::string sectors = info.logicalSectorSize ? std::to_string(info.logicalSectorSize) + " bytes logical" : "unknown";
  if (info.physicalSectorSize) sectors += ", " + std::to_string(info.physicalSectorSize) + " physical";
  Line("Sector size:", sectors);
  Line("Bus:", d2::BusTypeName(info.busType));
  Line("Access:", info.access);
  Line("Vendor:", info.vendor);
  Line("Model:", info.model);
  Line("Serial:", info.serial);
  Line("Firmware:", info.firmware);
  Line("Answered by:", info.carriedBy);
  // Has three states: 1 is yes, 0 is no, and any other value is unknown.
  std::string ssd = info.solidState == 1 ? "yes" : info.solidState == 0 ? "no" : "unknown";
  if (!info.solidStateBasis.empty()) ssd += " (" + info.solidStateBasis + ")";
  Line("Solid state:", ssd);
  Line("Health:", info.health);
  Line("USB bridge:", info.bridge);
  for (const std::string& detail : info.details) std::printf("%s\n", detail.c_str());
  std::string unsupported;
  // The separator goes before each entry but the first, so an empty list gives an empty string and
  // Line prints nothing.
  for (const std::string& query : info.unsupported) unsupported += (unsupported.empty() ? "" : ", ") + query;
  Line("Not answered:", unsupported);
  return kExitCompleted;
}

}  // namespace d2cli
