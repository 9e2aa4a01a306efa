// The report's machine on Linux: what /proc, /sys and the device layer
// tell. Windows-only sections (setup classes, registry, drive letters) are
// not offered; Windows-only queries of a disk answer "not supported".
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <fstream>
#include <iterator>
#include <sstream>

#include "devices/Diskinfoutil.h"
#include "devices/Scsiqueryutil.h"
#include "devices/Systemfun.h"
#include "engine/Endianfun.h"
#include "engine/Layoututil.h"
#include "engine/Rawdiskutil.h"
#include "report/Reportdiskutil.h"
#include "report/Reportlayoututil.h"
#include "report/Reportmachineutil.h"
#include "text/Utf8util.h"
#include "windows/Diskmodelutil.h"

namespace d2 {

namespace {

// Reads until the stream ends instead of asking for a size first, because files under /proc report
// a size of 0. An empty file is a success with empty text; false means that the file did not open
// or the stream went bad.
bool ReadWholeFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "key : value" lines of /proc files; the first match.
std::string ProcField(const std::string& text, const std::string& key) {
  // Splits at the first colon and drops blanks and tabs before it, so "model name\t: X" matches
  // the key "model name" and gives "X". A missing key and an empty value look the same to the
  // caller: both give an empty string.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    size_t at = colon + 1;
    while (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
  }
  return {};
}

// The partition table of an opened disk, read without the engine's log:
// the report may run while a clone's log is open, and a disk it cannot read
// is no error of the clone.
ReportAnswer<ReportDriveLayout> ReadLayout(clCustomDiskObject& disk) {
  using Answer = ReportAnswer<ReportDriveLayout>;
  const SectorReader read = [&disk](uint8_t* buffer, uint64_t lba, uint32_t count) {
    return disk.ReadSectors(buffer, lba, count);
  };
  try {
    // One whole sector, but at least 512 bytes, so that the signature read below stays inside the
    // buffer even if the disk reports a smaller sector size.
    std::vector<uint8_t> first(std::max<uint32_t>(disk.sectorSize, 512), 0);
    if (const ErrorCode e = read(first.data(), 0, 1); e != kOk) return Answer::Failed(e);
    const uint32_t signature = GetLe32(first.data() + kMbrSignatureOffset);
    const TableScan scan = ScanPartitionTables(read, disk.sectorSize, disk.totalSectors);
    return Answer::Of(DriveLayoutFromRecord(scan.record, signature, disk.sectorSize));
  } catch (const std::bad_alloc&) {
    return Answer::Failed(kErrorOutOfMemory);
  }
}

// Answers the report's questions on Linux and adds no fields: each call reads its source again, so
// two calls can differ. Disks and Volumes both start from ListDisks and share ReadLayout.
class clLinuxReportMachine : public clReportMachine {
 public:
  ReportAnswer<ReportOsFacts> OsFacts() override { return ReportAnswer<ReportOsFacts>::Failed(kErrorNotSupported); }

  std::optional<std::u16string> OsCaption() override {
    std::string release;
    if (!ReadWholeFile("/etc/os-release", release)) return std::nullopt;
    std::istringstream lines(release);
    std::string line;
    while (std::getline(lines, line)) {
      // The prefix is 12 characters long, which the substr(12) below relies on. PRETTY_NAME="Some
      // Linux" loses its pair of quotes and gets the kernel release appended after ", Linux ";
      // when the kernel file cannot be read, the name stands alone.
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string name = line.substr(12);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      std::string kernel;
      if (ReadWholeFile("/proc/sys/kernel/osrelease", kernel)) {
        while (!kernel.empty() && (kernel.back() == '\n' || kernel.back() == ' ')) kernel.pop_back();
        name += ", Linux " + kernel;
      }
      return Utf8ToUtf16(name);
    }
    return std::nullopt;
  }

  ReportAnswer<ReportCpuFacts> CpuFacts() override {
    std::string text;
    if (!ReadWholeFile("/proc/cpuinfo", text)) return ReportAnswer<ReportCpuFacts>::Failed(ErrnoToErrorCode(errno));
    // ProcField stops at the first match, so the first processor listed speaks for all. One of the
    // two fields is enough for an answer; processors whose cpuinfo has neither end as "not
    // supported".
    ReportCpuFacts cpu{ProcField(text, "vendor_id"), ProcField(text, "model name")};
    if (cpu.vendor.empty() && cpu.brand.empty()) return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported);
    return ReportAnswer<ReportCpuFacts>::Of(cpu);
  }

  ReportAnswer<std::vector<uint8_t>> SmbiosData() override {
    using Answer = ReportAnswer<std::vector<uint8_t>>;
    std::string entry, table;
    if (!ReadWholeFile("/sys/firmware/dmi/tables/smbios_entry_point", entry) ||
        !ReadWholeFile("/sys/firmware/dmi/tables/DMI", table))
      return Answer::Failed(ErrnoToErrorCode(errno));
    // The 32-bit entry point "_SM_" has the version at 6 and 7, the 64-bit
    // one "_SM3_" at 7 and 8.
    uint8_t major = 0, minor = 0;
    if (entry.size() >= 8 && entry.compare(0, 4, "_SM_") == 0) {
      major = uint8_t(entry[6]);
      minor = uint8_t(entry[7]);
    } else if (entry.size() >= 9 && entry.compare(0, 5, "_SM3_") == 0) {
      major = uint8_t(entry[7]);
      minor = uint8_t(entry[8]);
    } else {
      return Answer::Failed(kErrorInvalidData);
    }
    const uint32_t length = uint32_t(table.size());
    // Puts the 8-byte header that DecodeSmbiosData expects in front of the bare table. The length
    // goes in low byte first: 0x1234 bytes of table give 34 12 00 00.
    std::vector<uint8_t> data = {0, major, minor, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                 uint8_t(length >> 24)};
    data.insert(data.end(), table.begin(), table.end());
    return Answer::Of(std::move(data));
  }

  ReportAnswer<ReportMemoryFacts> Memory() override {
    std::string text;
    if (!ReadWholeFile("/proc/meminfo", text)) return ReportAnswer<ReportMemoryFacts>::Failed(ErrnoToErrorCode(errno));
    const std::string total = ProcField(text, "MemTotal"), available = ProcField(text, "MemAvailable");
    if (total.empty()) return ReportAnswer<ReportMemoryFacts>::Failed(kErrorInvalidData);
    ReportMemoryFacts m;
    // The file counts in kB: "16384 kB" stops strtoull at the blank, and 16384 * 1024 gives
    // 16777216 bytes. A missing MemAvailable line leaves an empty text, which becomes 0 and not an
    // error.
    m.totalBytes = std::strtoull(total.c_str(), nullptr, 10) * 1024;
    m.availableBytes = std::strtoull(available.c_str(), nullptr, 10) * 1024;
    return ReportAnswer<ReportMemoryFacts>::Of(m);
  }

  std::optional<ReportAnswer<std::u16string>> DnsHostname() override {
    char name[256] = {};
    // The last byte is held back and stays zero, because POSIX does not promise a terminator when
    // the name is cut short.
    if (gethostname(name, sizeof name - 1) != 0) return ReportAnswer<std::u16string>::Failed(ErrnoToErrorCode(errno));
    return ReportAnswer<std::u16string>::Of(Utf8ToUtf16(name));
  }

  std::optional<ReportAnswer<std::u16string>> UserName() override {
    // The effective user, so a program started through sudo reports root. The record lies in
    // static storage that a later call may overwrite, hence the name is converted at once.
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr || user->pw_name == nullptr) return ReportAnswer<std::u16string>::Failed(kErrorNotSupported);
    return ReportAnswer<std::u16string>::Of(Utf8ToUtf16(user->pw_name));
  }

  // Every partition of the listed disks, with its first sector for the
  // file-system block.
  std::optional<std::vector<ReportVolume>> Volumes() override {
    std::vector<ReportVolume> volumes;
    for (const clFunDisk& listed : ListDisks()) {
      ErrorCode openError = kOk;
      std::unique_ptr<clCustomDiskObject> object(OpenSourceDisk(listed.path, &openError));
      // A disk that does not open or whose layout cannot be read adds no volumes here; Disks
      // carries the error in that disk's layout.
      if (!object) continue;
      const ReportAnswer<ReportDriveLayout> layout = ReadLayout(*object);
      if (!layout.Ok()) continue;
      for (const ReportPartitionEntry& e : layout.value.entries) {
        if (e.empty || e.number == 0) continue;
        ReportVolume v;
        v.name = Utf8ToUtf16(listed.path + ", partition " + std::to_string(e.number));
        v.bytes = e.length;
        std::vector<uint8_t> boot;
        try {
          boot.assign(std::max<uint32_t>(object->sectorSize, 512), 0);
        } catch (const std::bad_alloc&) {
          // Running out of memory costs this volume its boot sector, not its place in the list.
          v.bootSector = ReportAnswer<std::vector<uint8_t>>::Failed(kErrorOutOfMemory);
          volumes.push_back(std::move(v));
          continue;
        }
        // e.start is a byte position, not a sector number as in ReadSectors.
        const ErrorCode e2 = object->ReadAll(boot.data(), e.start, boot.size());
        v.bootSector = e2 == kOk ? ReportAnswer<std::vector<uint8_t>>::Of(std::move(boot))
                                 : ReportAnswer<std::vector<uint8_t>>::Failed(e2);
        volumes.push_back(std::move(v));
      }
    }
    return volumes;
  }

  std::vector<ReportDisk> Disks() override {
    std::vector<ReportDisk> disks;
    for (const clFunDisk& listed : ListDisks()) disks.push_back(DiskRecord(listed));
    return disks;
  }

 private:
  static ReportDisk DiskRecord(const clFunDisk& listed) {
    // Fields are filled in stages: first what the listing knows, then fixed "not supported"
    // errors, then what needs the disk object. When DiskForPath finds nothing, the record goes out
    // early with openError set and the later fields at their defaults.
    ReportDisk d;
    d.number = listed.diskNumber;
    d.systemDisk = IsSystemDisk(listed);
    d.usb = listed.isUsb;
    d.removableMedia = listed.removableMedia;
    // The Windows storage queries have no counterpart here.
    d.deviceDescriptor.error = d.adapter.error = d.trimEnabled.error = d.temperatures.error = kErrorNotSupported;
    d.deviceNumber.error = d.hotplug.error = d.scsiAddress.error = d.writable.error = kErrorNotSupported;

    std::unique_ptr<clPathDisk> disk = DiskForPath(listed.path);
    if (!disk) {
      d.openError = kErrorNoDevice;
      return d;
    }
    d.busType = disk->BusType();
    d.length = ReportAnswer<uint64_t>::Of(listed.SizeBytes());
    ReportGeometry g;
    // The Windows machine puts its MEDIA_TYPE into this field; there 11 is RemovableMedia and 12
    // is FixedMedia.
    g.mediaType = listed.removableMedia ? 11 : 12;
    g.bytesPerSector = listed.sectorSize;
    d.geometry = ReportAnswer<ReportGeometry>::Of(g);

    ErrorCode openError = kOk;
    std::unique_ptr<clCustomDiskObject> object(OpenSourceDisk(listed.path, &openError));
    if (!object)
      d.layout.error = openError != kOk ? openError : kErrorNoDevice;
    else
      d.layout = ReadLayout(*object);

    AddDriveAnswers(*disk, d);
    return d;
  }
};

}  // namespace

std::unique_ptr<clReportMachine> PlatformReportMachine() { return std::make_unique<clLinuxReportMachine>(); }

}  // namespace d2
