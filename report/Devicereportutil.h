// The device information report ("DeviceInfo.txt"): the computer, its
// users and software, controllers, USB tree, disks, optical drives, volumes
// and drive letters, written top to bottom in one pass from what the
// machine answers. A failed query is a line of its own; only a failed write
// ends the report.
#pragma once
#include <string>

#include "engine/Errorcodes.h"
#include "report/Reportformatutil.h"
#include "report/Reportmachineutil.h"
#include "devices/Systemfun.h"

namespace d2 {

constexpr uint32_t kReportVersion = 50104;
constexpr char kClassAta[] = "{4D36E96A-E325-11CE-BFC1-08002BE10318}";
constexpr char kClassScsi[] = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
constexpr char kClassUsb[] = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr char kClassDisk[] = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
constexpr char kClassOptical[] = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
constexpr char kClassVolume[] = "{71A27CDD-812A-11D0-BEC7-08002BE2092F}";

// Writes the whole report; `now` is the creation time of the title. The
// error of the first failed write (kErrorIoDevice), else kOk.
ErrorCode WriteDeviceReport(clReportMachine& machine, clReportSink& sink, const LocalTime& now);

// Creates or replaces the file at `path` and writes the report into it;
// the file is closed with what it holds when a write fails.
ErrorCode WriteDeviceReportFile(clReportMachine& machine, const std::string& path);

// The report of this system at `path`; kErrorNotSupported where the
// platform has no report machine.
ErrorCode WriteSystemDeviceReport(const std::string& path);

}  // namespace d2
