// Whole clone runs over a disk made by real tools (an MBR with a FAT16 and
// an NTFS partition), with faults injected into the source and target disk
// objects: failed target writes, failed source reads in file data and in
// metadata, and cancellation at random points. The source is guarded: any
// write to it fails the test.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Clonejobutil.h"
#include "engine/Endianfun.h"
#include "engine/Rescueutil.h"
#include "tests/unit/Faultdisk.h"
#include "tests/unit/Memorydisk.h"
#include "tests/unit/Shellsupport.h"
#include "tests/unit/Testsupport.h"
#include "text/Utf8util.h"
#include "windows/Fundriveshadowutil.h"
#include "windows/Fundriveutil.h"
#include "windows/Logfileutil.h"

using namespace d2;

namespace {

namespace fs = std::filesystem;

using d2test::Shell;

constexpr uint64_t kFatStart = 2048, kFatSectors = 32768;
constexpr uint64_t kNtfsStart = kFatStart + kFatSectors, kNtfsSectors = 40960;
constexpr uint64_t kDiskSectors = kNtfsStart + kNtfsSectors + 2048;
constexpr char kFatMarker[] = "FAT-FILE-MARKER-0123456789";
constexpr char kNtfsMarker[] = "NTFS-FILE-MARKER-0123456789";

void WriteFile(const fs::path& path, size_t size, uint8_t seed, const char* marker) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char(seed + i * 31 + (i >> 9));
  if (marker != nullptr) std::memcpy(data.data(), marker, std::strlen(marker));
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(size));
}

// The source disk, made once: mkfs.fat and mtools for the FAT16 partition,
// mkntfs and an ntfs-3g mount for the NTFS one, sfdisk for the table.
const std::vector<uint8_t>& SourceImage() {
  static std::vector<uint8_t> image;
  if (!image.empty()) return image;
  d2test::TempFolder temp;
  const std::string t = "'" + temp.str() + "'";
  std::string log;
  const fs::path files = temp.path() / "files";
  WriteFile(files / "fat" / "BIG.BIN", 200000, 1, kFatMarker);
  WriteFile(files / "fat" / "DOCS" / "NOTE.TXT", 3000, 2, nullptr);
  WriteFile(files / "fat" / "SMALL.TXT", 700, 3, nullptr);
  WriteFile(files / "DATA.BIN", 300000, 4, kNtfsMarker);
  const std::string n = std::to_string(kNtfsStart), f = std::to_string(kFatStart);
  const std::string script =
      "set -e\ncd " + t + "\ntruncate -s " + std::to_string(kDiskSectors * 512) + " disk.img\n" +
      "printf 'label: dos\\nstart=" + f + ", size=" + std::to_string(kFatSectors) + ", type=6\\nstart=" + n +
      ", size=" + std::to_string(kNtfsSectors) + ", type=7\\n' | sfdisk -q disk.img\n" +
      "truncate -s " + std::to_string(kFatSectors * 512) + " fat.img\n" +
      "mkfs.fat -F 16 -n SOURCE -h " + f + " fat.img >/dev/null\n" +
      "MTOOLS_SKIP_CHECK=1 mcopy -s -i fat.img files/fat/BIG.BIN files/fat/DOCS files/fat/SMALL.TXT ::/\n" +
      "truncate -s " + std::to_string(kNtfsSectors * 512) + " ntfs.img\n" +
      "mkntfs -F -Q -q -p " + n + " -H 255 -S 63 ntfs.img\nmkdir mnt\nntfs-3g ntfs.img mnt\n" +
      "mkdir -p mnt/Folder/Deep\ncp files/fat/DOCS/NOTE.TXT mnt/Folder/note.txt\n" +
      "cp files/DATA.BIN mnt/Folder/DATA.BIN\n" +
      "mkdir mnt/Many\nfor i in $(seq 1 40); do echo \"many $i\" > mnt/Many/many-item-$i.txt; done\n" +
      "head -c 300000 /dev/zero | tr '\\0' 'n' > mnt/Folder/Deep/filler.bin\numount mnt\n" +
      "dd if=fat.img of=disk.img bs=512 seek=" + f + " conv=notrunc status=none\n" +
      "dd if=ntfs.img of=disk.img bs=512 seek=" + n + " conv=notrunc status=none\n";
  std::ofstream(temp.path() / "make.sh") << script;
  if (Shell("bash " + t + "/make.sh", &log) != 0) {
    ADD_FAILURE() << "cannot build the source disk:\n" << log;
    return image;
  }
  image = d2test::ReadFileBytes(temp.path() / "disk.img");
  return image;
}

// The sector where `marker` starts in the image (the first data sector of
// the file that carries it).
uint64_t SectorOf(const std::vector<uint8_t>& image, const char* marker) {
  const auto it = std::search(image.begin(), image.end(), marker, marker + std::strlen(marker));
  EXPECT_NE(it, image.end()) << marker;
  return uint64_t(it - image.begin()) / 512;
}

// The state the disk openers hand to each run.
struct Disks {
  d2test::MemoryDisk* source = nullptr;
  d2test::MemoryDisk* target = nullptr;
  d2test::FaultScript sourceScript, targetScript;
};
Disks* g_disks = nullptr;

clCustomDiskObject* OpenSource(const std::string&, ErrorCode*) {
  return new d2test::SourceGuardDisk(g_disks->source, &g_disks->sourceScript);
}
clCustomDiskObject* OpenTarget(const std::string&, ErrorCode*) {
  return new d2test::FaultDisk(g_disks->target, &g_disks->targetScript);
}

struct RunOutcome {
  CloneResult result;
  std::vector<std::string> lines;  // the log's lines, timestamps included
  std::vector<std::string> errors;
  bool fileSystemProblem;
  float finalPercent = -1;  // the step record's, read after the run; -1 without one
  bool badSectorsFile = false;
  std::string badSectors;  // the run's BadSectors.txt
  bool Logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  bool LoggedError(const std::string& text) const {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string Dump() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
};

std::vector<std::string> LogLines(const fs::path& file) {
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(file);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  std::vector<std::string> lines;
  std::string utf8 = Utf16ToUtf8(text), line;
  for (char c : utf8) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Writes(const d2test::FaultScript& script) {
  std::string text;
  for (const auto& w : script.writes)
    text += "write " + std::to_string(w.lba) + "+" + std::to_string(w.count) + (w.cancelled ? " after the cancel" : "") +
            (w.failed ? " failed" : "") + (w.clear ? " (clear)" : "") + "\n";
  return text;
}

class CloneFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SourceImage(); }

  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfs-3g"}) {
      std::string out;
      ASSERT_EQ(Shell(std::string("command -v ") + tool, &out), 0) << tool << " is missing";
    }
    ASSERT_FALSE(SourceImage().empty());
    source_ = std::make_unique<d2test::MemoryDisk>(kDiskSectors);
    source_->bytes = SourceImage();
    source_->canWrite = false;
    disks_.source = source_.get();
    g_disks = &disks_;
    SetDiskOpeners(OpenSource, OpenTarget);
    resultsParent_ = ResultsParent();
  }
  void TearDown() override {
    CloneGroup().Reset();
    SetDiskOpeners(nullptr, nullptr);
    SetResultsParent(resultsParent_);
    g_disks = nullptr;
  }

  // One whole run through the clone job onto a fresh target of the
  // source's size; the scripts are reset first and keep what they saw.
  RunOutcome Run(const std::function<void(d2test::FaultScript& source, d2test::FaultScript& target)>& arm = {}) {
    d2test::ScopedCloneInterface interface;
    d2test::TempFolder results;
    SetResultsParent(results.str());
    d2test::MemoryDisk target(kDiskSectors);
    disks_.target = &target;
    disks_.sourceScript = {};
    disks_.targetScript = {};
    EXPECT_EQ(CloneGroup().SelectSource("fault-source"), kOk);
    CloneGroup().ClearTargets();
    CloneGroup().SetTarget(0, "fault-target");
    disks_.sourceScript = {};  // what selecting the source read does not count
    if (arm) arm(disks_.sourceScript, disks_.targetScript);
    RunOutcome out;
    out.result = StartClone(nullptr);
    out.fileSystemProblem = HasFileSystemProblem();
    if (const clStep* step = CurrentStep()) out.finalPercent = step->Percent();
    if (out.result != CloneResult::Completed) out.lines = LogLines(logPath());
    out.badSectorsFile = fs::exists(badSectorsPath());
    if (out.badSectorsFile) {
      const std::vector<uint8_t> bytes = d2test::ReadFileBytes(badSectorsPath());
      out.badSectors.assign(bytes.begin(), bytes.end());
    }
    for (const std::string& l : out.lines)
      if (l.find("** ") != std::string::npos) out.errors.push_back(l);
    targetBytes_ = target.bytes;
    disks_.target = nullptr;
    return out;
  }

  // Where the run placed the NTFS partition: the second partition's first
  // sector is cleared right after the first's, behind the three table clears.
  static uint64_t NtfsTargetStart(const std::vector<d2test::FaultScript::Transfer>& writes) {
    return writes.size() > 4 ? writes[4].lba : 0;
  }

  uint64_t FatRootSector() const {
    const uint8_t* boot = source_->Sector(kFatStart);
    return kFatStart + GetLe16(boot + 14) + uint64_t(boot[16]) * GetLe16(boot + 22);
  }
  // The first sector of NTFS file record `n`.
  uint64_t NtfsRecordSector(uint64_t n) const {
    const uint8_t* boot = source_->Sector(kNtfsStart);
    const int8_t code = int8_t(boot[64]);
    const uint64_t recordBytes = code < 0 ? 1ull << -code : uint64_t(code) * boot[13] * 512;
    return kNtfsStart + GetLe64(boot + 48) * boot[13] + n * recordBytes / 512;
  }

  std::unique_ptr<d2test::MemoryDisk> source_;
  Disks disks_;
  std::string resultsParent_;
  std::vector<uint8_t> targetBytes_;
};

}  // namespace

TEST_F(CloneFaults, CleanRunWritesTheWholeCloneAndNeverTheSource) {
  const RunOutcome run = Run();
  EXPECT_EQ(run.result, CloneResult::Completed) << run.Dump();
  EXPECT_FALSE(run.fileSystemProblem);
  // The front end shows the final numbers after the run returned.
  EXPECT_FLOAT_EQ(run.finalPercent, 100.0f);
  EXPECT_EQ(disks_.targetScript.deleteLayoutCalls, 1);
  EXPECT_EQ(disks_.targetScript.mbrLayoutCalls, 1);
  EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{true});
  EXPECT_GT(disks_.targetScript.writes.size(), 10u);
  EXPECT_EQ(source_->bytes, SourceImage());
  // The files' contents reached the target.
  EXPECT_NE(std::search(targetBytes_.begin(), targetBytes_.end(), kFatMarker, kFatMarker + sizeof kFatMarker - 1),
            targetBytes_.end());
  EXPECT_NE(std::search(targetBytes_.begin(), targetBytes_.end(), kNtfsMarker, kNtfsMarker + sizeof kNtfsMarker - 1),
            targetBytes_.end());
}

TEST_F(CloneFaults, WithoutTheCloneInterfaceNothingRunsAndNothingCompletes) {
  DestroyCloneInterface();
  d2test::TempFolder results;
  SetResultsParent(results.str());
  d2test::MemoryDisk target(kDiskSectors);
  disks_.target = &target;
  ASSERT_EQ(CloneGroup().SelectSource("fault-source"), kOk);
  CloneGroup().SetTarget(0, "fault-target");
  EXPECT_EQ(StartClone(nullptr), CloneResult::NotStarted);
  EXPECT_TRUE(disks_.targetScript.writes.empty());
  EXPECT_EQ(disks_.targetScript.deleteLayoutCalls, 0);
  // No result folder was made for a run that never started.
  EXPECT_TRUE(std::filesystem::is_empty(results.str()));
  disks_.target = nullptr;
}

TEST_F(CloneFaults, FailedTargetWriteAbortsWithNothingWrittenAfterIt) {
  const RunOutcome clean = Run();
  ASSERT_EQ(clean.result, CloneResult::Completed);
  const std::vector<d2test::FaultScript::Transfer> cleanWrites = disks_.targetScript.writes;
  const uint64_t ntfsTarget = NtfsTargetStart(cleanWrites);
  // Writes that are not clears (a failed clear logs and goes on), not the
  // removal of the old table and not the new table (both written through
  // layout calls), in run order.
  std::vector<size_t> data;
  for (size_t i = 3; i + 1 < cleanWrites.size(); ++i)
    if (!cleanWrites[i].clear) data.push_back(i);
  size_t firstNtfs = 0;
  while (firstNtfs < data.size() && cleanWrites[data[firstNtfs]].lba < ntfsTarget) ++firstNtfs;
  ASSERT_GT(firstNtfs, 2u);
  ASSERT_LT(firstNtfs + 2, data.size());
  // The first data write of each partition, writes inside each, the loader.
  for (const size_t k : {size_t(0), firstNtfs / 2, firstNtfs, (firstNtfs + data.size()) / 2, data.size() - 1}) {
    const size_t failAt = data[k];
    SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(cleanWrites.size()) + " fails");
    const RunOutcome run = Run([&](auto&, d2test::FaultScript& target) { target.failWriteAfter = failAt; });
    const d2test::FaultScript& t = disks_.targetScript;
    const d2test::FaultScript::Transfer* failed = t.FirstFailedWrite();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(run.result, CloneResult::Aborted) << run.Dump();
    const std::string line = "Target Disk [0] Write fail, LBA=[" + std::to_string(failed->lba) + "], Count=[" +
                             std::to_string(failed->count) + "]";
    EXPECT_TRUE(run.LoggedError(line)) << line << "\n" << run.Dump();
    EXPECT_EQ(t.writes.size(), failAt + 1) << "writes went on after the failure\n" << Writes(t);
    EXPECT_EQ(t.WritesAfterStop(), 0u);
    EXPECT_EQ(t.mbrLayoutCalls, 0);
    EXPECT_EQ(t.endWrites, std::vector<bool>{false});
    EXPECT_TRUE(run.Logged("Clone Stop"));
    EXPECT_EQ(source_->bytes, SourceImage());
  }
}

TEST_F(CloneFaults, FailedTableRemovalStopsBeforeAnythingIsCopied) {
  const RunOutcome run = Run([](auto&, d2test::FaultScript& target) { target.failWriteAfter = 1; });
  EXPECT_EQ(run.result, CloneResult::FinishedErrors) << run.Dump();
  EXPECT_TRUE(run.LoggedError("Delete Partition")) << run.Dump();
  EXPECT_FALSE(run.Logged("Clone Start"));
  EXPECT_EQ(disks_.targetScript.writes.size(), 2u);  // sector 0, then the failed clear
}

namespace {
std::vector<std::string> g_reportPaths;
// A report writer that fails: its failure must not change the run's result.
ErrorCode FailingReport(const std::string& path) {
  g_reportPaths.push_back(path);
  return kErrorIoDevice;
}
}  // namespace

TEST_F(CloneFaults, RunWithErrorsAsksForTheDeviceReportAndKeepsItsResult) {
  g_reportPaths.clear();
  SetDeviceReportWriter(FailingReport);
  const RunOutcome clean = Run();
  EXPECT_EQ(clean.result, CloneResult::Completed) << clean.Dump();
  EXPECT_TRUE(g_reportPaths.empty()) << "a clean run wrote a report";
  const RunOutcome failed = Run([](auto&, d2test::FaultScript& target) { target.failWriteAfter = 1; });
  SetDeviceReportWriter(nullptr);
  EXPECT_EQ(failed.result, CloneResult::FinishedErrors) << failed.Dump();
  ASSERT_EQ(g_reportPaths.size(), 1u);
  const std::string& path = g_reportPaths[0];
  EXPECT_EQ(path.substr(path.size() - std::string("DeviceInfo.txt").size()), "DeviceInfo.txt");
  EXPECT_NE(path.find("Duplikator2_result "), std::string::npos) << path;
}

TEST_F(CloneFaults, SourceReadErrorsInFileDataSkipTheFileAndTheRunGoesOn) {
  struct Case {
    const char* what;
    const char* marker;
    const char* path;  // the file named on the error line
  };
  const Case cases[] = {
      {"FAT16 file", kFatMarker, "\\BIG.BIN"},
      {"NTFS file", kNtfsMarker, "\\Folder\\DATA.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t sector = SectorOf(SourceImage(), c.marker);
    const RunOutcome run = Run([&](d2test::FaultScript& source, auto&) { source.readFaults.push_back({sector + 1, 1}); });
    EXPECT_EQ(run.result, CloneResult::FinishedErrors) << run.Dump();
    EXPECT_TRUE(run.LoggedError(c.path)) << run.Dump();
    EXPECT_FALSE(run.fileSystemProblem);
    // The rest of the clone was written: both partitions, the table, the close.
    EXPECT_EQ(disks_.targetScript.mbrLayoutCalls, 1);
    EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{true});
    EXPECT_TRUE(run.Logged("[1] Clone Stop"));
    EXPECT_TRUE(run.Logged("Clone Stop"));
    EXPECT_EQ(source_->bytes, SourceImage());
  }
}

TEST_F(CloneFaults, DamagedOrUnreadableMetadata) {
  // The root folder's index block: the INDX block that names "Folder".
  const std::vector<uint8_t>& image = SourceImage();
  uint64_t rootIndex = 0;
  const char16_t folder[] = u"Folder";
  std::vector<uint8_t> folderName;
  for (char16_t c : std::u16string(folder)) folderName.insert(folderName.end(), {uint8_t(c), uint8_t(c >> 8)});
  for (uint64_t at = kNtfsStart * 512; at + 4096 <= image.size() && rootIndex == 0; at += 512)
    if (std::memcmp(&image[at], "INDX", 4) == 0 &&
        std::search(image.begin() + at, image.begin() + at + 4096, folderName.begin(), folderName.end()) !=
            image.begin() + at + 4096)
      rootIndex = at / 512;
  ASSERT_NE(rootIndex, 0u);

  struct Case {
    const char* what;
    uint64_t failRead;  // a sector whose reads fail, or 0
    uint64_t clearFlagsOfRecord;  // an NTFS record marked not in use, or 0
    const char* line;
    bool problem;
    bool stops;  // the engine writes nothing but its first sector's clear
    bool ntfs;
  };
  // A root or folder that cannot be read or parsed counts as damage; an
  // unreadable FAT or $MFT is an I/O failure the engine stops on.
  const Case cases[] = {
      {"FAT16 root folder unreadable", FatRootSector(), 0, "FAT16 load ROOT fail", true, true, false},
      {"FAT16 first FAT unreadable", kFatStart + GetLe16(source_->Sector(kFatStart) + 14), 0,
       "FAT16 Load FAT fail, Error(1117)", false, true, false},
      {"NTFS $MFT unreadable", NtfsRecordSector(0), 0, "NTFS Clone - Touch MFT fail", false, true, true},
      {"NTFS root record not in use", 0, 5, "NTFS Clone - Read ROOT fail", true, true, true},
      {"NTFS root index block unreadable", rootIndex + 1, 0, "[\\] - NTFS CloneFolder - ReadIndexData fail", true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_->bytes = SourceImage();
    if (c.clearFlagsOfRecord != 0) PutLe16(source_->Sector(NtfsRecordSector(c.clearFlagsOfRecord)) + 22, 0);
    const std::vector<uint8_t> before = source_->bytes;
    const RunOutcome run = Run([&](d2test::FaultScript& source, auto&) {
      if (c.failRead != 0) source.readFaults.push_back({c.failRead, 1});
    });
    EXPECT_EQ(run.result, CloneResult::FinishedErrors) << run.Dump();
    EXPECT_TRUE(run.LoggedError(c.line)) << run.Dump();
    EXPECT_EQ(run.fileSystemProblem, c.problem);
    const auto& writes = disks_.targetScript.writes;
    ASSERT_GT(writes.size(), 4u);
    if (c.stops) {
      const uint64_t first = c.ntfs ? writes[4].lba : writes[3].lba;
      const uint64_t end = c.ntfs ? kDiskSectors - 33 : writes[4].lba;
      for (const auto& w : writes)
        if (w.lba >= first && w.lba < end) {
          EXPECT_TRUE(w.lba == first && w.count == 1) << Writes(disks_.targetScript);
        }
    }
    EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{true});
    EXPECT_EQ(source_->bytes, before);
  }
}

TEST_F(CloneFaults, CancelDuringDataCopiesStopsAllWriting) {
  // The clean run's transfers in order: source reads and target writes.
  struct Step {
    bool write;
    uint64_t lba;
    uint32_t count;
  };
  std::vector<Step> order;
  const RunOutcome clean = Run([&](d2test::FaultScript& source, d2test::FaultScript& target) {
    source.onRead = [&](uint64_t lba, uint32_t n) { order.push_back({false, lba, n}); };
    target.onWrite = [&](uint64_t lba, uint32_t n) { order.push_back({true, lba, n}); };
  });
  ASSERT_EQ(clean.result, CloneResult::Completed);
  // Cancel points inside file-data copies: a source read and the target
  // write of the same sectors that follows it, inside a partition. The
  // engines check before each transfer and after each file, and then write
  // no folder, table, bitmap or boot sector. (A cancel during an engine's
  // closing writes or the loader copy is not looked at again: the run
  // checks after each partition, and not between loader and table.)
  std::vector<size_t> points;
  for (size_t i = 0; i + 1 < order.size(); ++i)
    if (!order[i].write && order[i + 1].write && order[i].count == order[i + 1].count && order[i].count > 1 &&
        order[i + 1].lba >= kFatStart) {
      points.push_back(i + 1);
      points.push_back(i + 2);
    }
  ASSERT_GE(points.size(), 10u);

  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
  for (int round = 0; round < 50; ++round) {
    const size_t cancelAt = points[pick(random)];
    SCOPED_TRACE("cancel at transfer " + std::to_string(cancelAt) + " of " + std::to_string(order.size()));
    size_t seen = 0;
    const auto count = [&](uint64_t, uint32_t) {
      if (++seen == cancelAt) CancelClone();
    };
    const RunOutcome run = Run([&](d2test::FaultScript& source, d2test::FaultScript& target) {
      source.onRead = count;
      target.onWrite = count;
    });
    ASSERT_GE(seen, cancelAt);
    EXPECT_EQ(run.result, CloneResult::Aborted) << run.Dump();
    EXPECT_EQ(disks_.targetScript.WritesAfterStop(), 0u) << run.Dump() << Writes(disks_.targetScript);
    EXPECT_EQ(disks_.targetScript.mbrLayoutCalls, 0);
    EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{false});
    EXPECT_TRUE(run.Logged("Clone Stop"));
    EXPECT_TRUE(run.LoggedError("Clone Aborted"));
  }
  EXPECT_EQ(source_->bytes, SourceImage());
}

// ---- Rescue: failed source reads retried sector by sector -------------------------

namespace {

struct ScopedRescue {
  ScopedRescue() { SetRescueReads(true); }
  ~ScopedRescue() { SetRescueReads(false); }
};

// The content WriteFile gives a file, with sectors [first, first + count)
// of it zeroed.
std::string FileContent(size_t size, uint8_t seed, const char* marker, uint64_t first = 0, uint64_t count = 0) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char(seed + i * 31 + (i >> 9));
  if (marker != nullptr) std::memcpy(data.data(), marker, std::strlen(marker));
  for (uint64_t i = first * 512; i < (first + count) * 512 && i < size; ++i) data[i] = '\0';
  return data;
}

// The target's MBR partitions as image files p1.img and p2.img in `folder`.
void SplitTarget(const std::vector<uint8_t>& disk, const fs::path& folder) {
  for (int i = 0; i < 2; ++i) {
    const uint64_t start = GetLe32(&disk[446 + 16 * i + 8]), count = GetLe32(&disk[446 + 16 * i + 12]);
    ASSERT_LE((start + count) * 512, disk.size());
    std::ofstream(folder / ("p" + std::to_string(i + 1) + ".img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(disk.data() + start * 512), std::streamsize(count * 512));
  }
}

// fsck.fat -n over the first partition, ntfsfix -n over the second: their
// output when either finds fault, else empty.
std::string JudgeTarget(const fs::path& folder, bool ntfs = true) {
  std::string out, all;
  if (Shell("fsck.fat -n " + d2test::Quote(folder / "p1.img"), &out) != 0) all += "fsck.fat:\n" + out;
  if (ntfs && Shell("ntfsfix -n " + d2test::Quote(folder / "p2.img"), &out) != 0) all += "ntfsfix:\n" + out;
  return all;
}

// A file read back from a target partition by the file systems' own tools;
// false when the tool cannot find or read it.
bool TargetFile(const fs::path& folder, bool ntfs, const std::string& path, std::string* content) {
  const fs::path out = folder / "file.out";
  fs::remove(out);
  const std::string command = ntfs ? "ntfscat " + d2test::Quote(folder / "p2.img") + " '" + path + "' > " +
                                         d2test::Quote(out)
                                   : "MTOOLS_SKIP_CHECK=1 mcopy -n -i " + d2test::Quote(folder / "p1.img") + " '::" +
                                         path + "' " + d2test::Quote(out);
  if (Shell(command) != 0) return false;
  const std::vector<uint8_t> bytes = d2test::ReadFileBytes(out);
  content->assign(bytes.begin(), bytes.end());
  return true;
}

// The first sector at or after `from` that holds `bytes`.
uint64_t SectorHolding(const std::vector<uint8_t>& image, uint64_t from, const std::string& bytes) {
  const auto it = std::search(image.begin() + from * 512, image.end(), bytes.begin(), bytes.end());
  EXPECT_NE(it, image.end());
  return uint64_t(it - image.begin()) / 512;
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += {char(c & 0xFF), char(c >> 8)};
  return out;
}

std::string BadList(uint64_t total, const std::string& lines) {
  return "Bad sectors: " + std::to_string(total) + "\r\n" + lines;
}

}  // namespace

TEST_F(CloneFaults, RescueZeroesUnreadableFileSectorsAndListsThem) {
  d2test::RequireTools({"fsck.fat", "ntfsfix", "ntfscat", "mcopy"}, "dosfstools ntfs-3g mtools");
  struct Case {
    const char* what;
    bool ntfs;
    const char* marker;
    size_t size;
    uint8_t seed;
    uint64_t first, count;  // the bad sectors, counted from the file's first
    const char* path;       // on the volume, for the tools
    const char* listed;     // what BadSectors.txt names
  };
  const Case cases[] = {
      {"FAT16 file, one sector", false, kFatMarker, 200000, 1, 1, 1, "/BIG.BIN", "\\BIG.BIN"},
      {"FAT16 file, two sectors", false, kFatMarker, 200000, 1, 7, 2, "/BIG.BIN", "\\BIG.BIN"},
      {"NTFS file, one sector", true, kNtfsMarker, 300000, 4, 1, 1, "/Folder/DATA.BIN", "\\Folder\\DATA.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t bad = SectorOf(SourceImage(), c.marker) + c.first;
    const auto arm = [&](d2test::FaultScript& source, auto&) { source.readFaults.push_back({bad, c.count}); };
    {
      const ScopedRescue rescue;
      const RunOutcome run = Run(arm);
      EXPECT_EQ(run.result, CloneResult::FinishedErrors) << run.Dump();
      EXPECT_FALSE(run.fileSystemProblem);
      const std::string lba = std::to_string(bad), n = std::to_string(c.count), part = c.ntfs ? "2" : "1";
      EXPECT_EQ(run.badSectors, BadList(c.count, part + "\t" + lba + "\t" + n + "\t" + c.listed + "\r\n"));
      EXPECT_TRUE(run.LoggedError("Rescue read fail, Partition=[" + part + "], LBA=[" + lba + "], Count=[" + n +
                                  "], zeroed - " + c.listed))
          << run.Dump();
      EXPECT_FALSE(run.LoggedError("DriveCopySectors read fail")) << run.Dump();
      EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{true});
      d2test::TempFolder judge;
      SplitTarget(targetBytes_, judge.path());
      EXPECT_EQ(JudgeTarget(judge.path()), "");
      std::string content;
      ASSERT_TRUE(TargetFile(judge.path(), c.ntfs, c.path, &content));
      EXPECT_TRUE(content == FileContent(c.size, c.seed, c.marker, c.first, c.count))
          << "the clone's file is not the source's with zeros in the bad sectors";
      // The other volume's file came through whole.
      ASSERT_TRUE(TargetFile(judge.path(), !c.ntfs, c.ntfs ? "/BIG.BIN" : "/Folder/DATA.BIN", &content));
      EXPECT_TRUE(content == (c.ntfs ? FileContent(200000, 1, kFatMarker) : FileContent(300000, 4, kNtfsMarker)));
    }
    // Without rescue the read fails the file as always, and nothing is listed.
    const RunOutcome plain = Run(arm);
    EXPECT_EQ(plain.result, CloneResult::FinishedErrors) << plain.Dump();
    EXPECT_TRUE(plain.LoggedError("DriveCopySectors read fail")) << plain.Dump();
    EXPECT_FALSE(plain.LoggedError("Rescue read fail"));
    EXPECT_FALSE(plain.badSectorsFile);
    d2test::TempFolder judge;
    SplitTarget(targetBytes_, judge.path());
    std::string content;
    EXPECT_FALSE(TargetFile(judge.path(), c.ntfs, c.path, &content));
  }
  EXPECT_EQ(source_->bytes, SourceImage());
}

TEST_F(CloneFaults, RescueZeroesUnreadableMetadataAndSectorCopies) {
  d2test::RequireTools({"fsck.fat", "ntfsfix", "ntfscat", "mcopy"}, "dosfstools ntfs-3g mtools");
  const std::vector<uint8_t>& image = SourceImage();
  // The DOCS folder's cluster: the sector with NOTE.TXT's entry.
  const uint64_t docs = SectorHolding(image, kFatStart, "NOTE    TXT");
  // The file records of DATA.BIN and of Folder (whose index names DATA.BIN
  // and note.txt), 1024 bytes each.
  const uint64_t mftStart = NtfsRecordSector(0);
  uint64_t fileRecord = 0, folderRecord = 0;
  const std::string data = Utf16Bytes(u"DATA.BIN"), note = Utf16Bytes(u"note.txt");
  for (uint64_t at = mftStart; at < mftStart + 2 * 256 && (fileRecord == 0 || folderRecord == 0); at += 2) {
    const auto begin = image.begin() + long(at * 512), end = begin + 1024;
    if (std::memcmp(&*begin, "FILE", 4) != 0 || std::search(begin, end, data.begin(), data.end()) == end) continue;
    (std::search(begin, end, note.begin(), note.end()) == end ? fileRecord : folderRecord) = at;
  }
  ASSERT_NE(fileRecord, 0u);
  ASSERT_NE(folderRecord, 0u);
  const auto recordName = [&](uint64_t sector) { return "$MFT record " + std::to_string((sector - mftStart) / 2); };
  // The index block of the folder Many (too many names for its record).
  uint64_t manyIndex = kNtfsStart;
  const std::string item = Utf16Bytes(u"many-item-1");
  for (uint64_t at = kNtfsStart; at < kNtfsStart + kNtfsSectors; ++at)
    if (std::memcmp(&image[at * 512], "INDX", 4) == 0 &&
        std::search(image.begin() + long(at * 512), image.begin() + long(at * 512 + 4096), item.begin(), item.end()) !=
            image.begin() + long(at * 512 + 4096)) {
      manyIndex = at;
      break;
    }
  ASSERT_NE(manyIndex, kNtfsStart);
  constexpr uint64_t kGapSector = 40;  // in the loader area the clone copies (the first 63 sectors)

  enum class Check { FatTable, FatFolder, MftMirror, MftRecord, FolderRecord, NtfsFolder, DiskArea, SectorCopy };
  struct Case {
    const char* what;
    uint64_t bad;
    std::string line;  // BadSectors.txt's line, without the LBA
    Check check;
  };
  const Case cases[] = {
      {"FAT16 first FAT's first sector", kFatStart + GetLe16(source_->Sector(kFatStart) + 14), "1\t%\t1\tFAT",
       Check::FatTable},
      {"FAT16 folder cluster", docs, "1\t%\t1\t\\DOCS\\", Check::FatFolder},
      {"NTFS $MFT's own record", mftStart, "2\t%\t1\t$MFT record 0", Check::MftMirror},
      {"NTFS file record", fileRecord, "2\t%\t1\t" + recordName(fileRecord), Check::MftRecord},
      {"NTFS folder record", folderRecord + 1, "2\t%\t1\t" + recordName(folderRecord), Check::FolderRecord},
      {"NTFS folder index block", manyIndex + 1, "2\t%\t1\t\\Many\\", Check::NtfsFolder},
      {"disk area before the partitions", kGapSector, "0\t%\t1\tdisk area", Check::DiskArea},
      {"partition copied sector by sector", kNtfsStart + 1000, "2\t%\t1\tsector copy", Check::SectorCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_->bytes = SourceImage();
    // Known content around the bad sector of the loader area; a second
    // partition that no engine knows, for a whole-sector copy.
    for (uint64_t s = kGapSector - 1; s <= kGapSector + 1; ++s) std::memset(source_->Sector(s), int(s), 512);
    if (c.check == Check::SectorCopy) std::memset(source_->Sector(kNtfsStart), 0x5A, 512);
    const std::vector<uint8_t> before = source_->bytes;
    const ScopedRescue rescue;
    const RunOutcome run = Run([&](d2test::FaultScript& source, auto&) { source.readFaults.push_back({c.bad, 1}); });
    EXPECT_EQ(run.result, CloneResult::FinishedErrors) << run.Dump();
    std::string line = c.line;
    line.replace(line.find('%'), 1, std::to_string(c.bad));
    EXPECT_EQ(run.badSectors, BadList(1, line + "\r\n")) << run.Dump();
    EXPECT_EQ(disks_.targetScript.endWrites, std::vector<bool>{true});
    EXPECT_EQ(source_->bytes, before);
    d2test::TempFolder judge;
    SplitTarget(targetBytes_, judge.path());
    EXPECT_EQ(JudgeTarget(judge.path(), c.check != Check::SectorCopy), "");
    std::string content;
    switch (c.check) {
      case Check::FatTable:
        // The second FAT stands in for the sectors of the first.
        EXPECT_TRUE(run.Logged("FAT16 sectors LBA=[" + std::to_string(c.bad) + "], Count=[1] read from the second FAT"))
            << run.Dump();
        EXPECT_FALSE(run.fileSystemProblem);
        EXPECT_TRUE(TargetFile(judge.path(), false, "/DOCS/NOTE.TXT", &content));
        EXPECT_TRUE(content == FileContent(3000, 2, nullptr));
        EXPECT_TRUE(TargetFile(judge.path(), false, "/BIG.BIN", &content));
        EXPECT_TRUE(content == FileContent(200000, 1, kFatMarker));
        break;
      case Check::FatFolder:
        // The folder whose entries read as zeros is left out; the rest stays.
        EXPECT_FALSE(TargetFile(judge.path(), false, "/DOCS/NOTE.TXT", &content));
        EXPECT_TRUE(TargetFile(judge.path(), false, "/BIG.BIN", &content));
        EXPECT_TRUE(content == FileContent(200000, 1, kFatMarker));
        break;
      case Check::MftMirror:
        // The first records are in $MFTMirr too: the volume is whole.
        EXPECT_TRUE(run.Logged("NTFS $MFT record 0 read from $MFTMirr")) << run.Dump();
        EXPECT_TRUE(TargetFile(judge.path(), true, "/Folder/DATA.BIN", &content));
        EXPECT_TRUE(content == FileContent(300000, 4, kNtfsMarker));
        break;
      case Check::MftRecord:
        // A record of zeros is no file record: that file is missing.
        EXPECT_FALSE(TargetFile(judge.path(), true, "/Folder/DATA.BIN", &content));
        EXPECT_TRUE(TargetFile(judge.path(), true, "/Folder/note.txt", &content));
        EXPECT_TRUE(content == FileContent(3000, 2, nullptr));
        break;
      case Check::FolderRecord:
        // The folder is missing with all it holds; the other folders stay.
        EXPECT_FALSE(TargetFile(judge.path(), true, "/Folder/note.txt", &content));
        EXPECT_TRUE(TargetFile(judge.path(), true, "/Many/many-item-1.txt", &content));
        EXPECT_EQ(content, "many 1\n");
        break;
      case Check::NtfsFolder:
        EXPECT_FALSE(TargetFile(judge.path(), true, "/Many/many-item-1.txt", &content));
        EXPECT_TRUE(TargetFile(judge.path(), true, "/Folder/DATA.BIN", &content));
        EXPECT_TRUE(content == FileContent(300000, 4, kNtfsMarker));
        break;
      case Check::DiskArea:
        EXPECT_EQ(std::vector<uint8_t>(targetBytes_.begin() + long(kGapSector * 512),
                                       targetBytes_.begin() + long(kGapSector * 512 + 512)),
                  std::vector<uint8_t>(512, 0));
        for (const uint64_t s : {kGapSector - 1, kGapSector + 1})
          EXPECT_EQ(std::vector<uint8_t>(targetBytes_.begin() + long(s * 512), targetBytes_.begin() + long(s * 512 + 512)),
                    std::vector<uint8_t>(512, uint8_t(s)));
        break;
      case Check::SectorCopy: {
        // Every sector as on the source, the bad one zeros.
        const uint64_t start = GetLe32(&targetBytes_[446 + 16 + 8]);
        std::vector<uint8_t> expected(before.begin() + long(kNtfsStart * 512),
                                      before.begin() + long((kNtfsStart + kNtfsSectors) * 512));
        std::fill_n(expected.begin() + long((c.bad - kNtfsStart) * 512), 512, 0);
        ASSERT_LE((start + kNtfsSectors) * 512, targetBytes_.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), targetBytes_.begin() + long(start * 512)));
        break;
      }
    }
  }
}

// ---- Shadow copies ------------------------------------------------------------

// The snapshot service as the run sees it: a companion that records when
// it was called, and service requests that copy the partition's bytes at
// that moment into a file, after which the "live system" overwrites the
// marked file of that partition on the live disk.
struct SnapshotScene {
  ErrorCode createCode = kOk;
  bool connects = true;
  std::string folder;
  std::vector<std::string> calls, requested, deleted;
  std::vector<std::string> logAtDisconnect;
};
SnapshotScene* g_scene = nullptr;

ErrorCode FakeCreate(const std::u16string& volume, std::u16string& device) {
  const std::string name = Utf16ToUtf8(volume);
  g_scene->requested.push_back(name);
  if (g_scene->createCode != kOk) return g_scene->createCode;
  const bool fat = name == "F:\\";
  const uint64_t start = fat ? kFatStart : kNtfsStart, count = fat ? kFatSectors : kNtfsSectors;
  const std::vector<uint8_t>& live = g_disks->source->bytes;
  const std::string path = g_scene->folder + "/shadow-" + name.substr(0, 1) + ".img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(live.data() + start * 512), std::streamsize(count * 512));
  std::memset(g_disks->source->Sector(SectorOf(SourceImage(), fat ? kFatMarker : kNtfsMarker)), 0, 512);
  device = Utf8ToUtf16(path);
  return kOk;
}

ErrorCode FakeDelete(const std::u16string& device) {
  g_scene->deleted.push_back(Utf16ToUtf8(device));
  return kOk;
}

class RecordingCompanion : public clRunCompanion {
 public:
  void BeforeRun() override { g_scene->calls.push_back(isLogOpen() ? "before (log open)" : "before"); }
  bool Connect() override {
    g_scene->calls.push_back(isLogOpen() ? "connect" : "connect (no log)");
    return g_scene->connects;
  }
  void Disconnect() override {
    g_scene->calls.push_back(isLogOpen() ? "disconnect" : "disconnect (no log)");
    g_scene->logAtDisconnect = LogLines(logPath());
  }
  void AfterRun() override { g_scene->calls.push_back(isLogOpen() ? "after (log open)" : "after"); }
};

TEST_F(CloneFaults, ShadowCopiesAreReadInsteadOfTheLiveVolumes) {
  struct Case {
    const char* name;
    ErrorCode createCode;
    bool connects;
  };
  for (const Case& c : {Case{"snapshots made", kOk, true}, Case{"service answers 1", 1, true},
                        Case{"service did not start", kOk, false}}) {
    SCOPED_TRACE(c.name);
    source_->bytes = SourceImage();
    d2test::TempFolder shadows;
    SnapshotScene scene;
    scene.createCode = c.createCode;
    scene.connects = c.connects;
    scene.folder = shadows.str();
    g_scene = &scene;
    RecordingCompanion companion;
    SetRunCompanion(&companion);
    SetSnapshotRequests(FakeCreate, FakeDelete);
    const RunOutcome run = Run([](d2test::FaultScript&, d2test::FaultScript&) {
      // The partitions as mounted volumes F: and N:, read through the disk
      // until a snapshot opens (no such letters on this machine).
      SourceDrives().drives()[0]->driveLetter = 'F';
      SourceDrives().drives()[1]->driveLetter = 'N';
      // The user's choices hold whatever the run reads from.
      for (const auto& [drive, path] : {std::pair{0, u"\\DOCS\\NOTE.TXT"}, std::pair{1, u"\\Folder\\note.txt"}}) {
        FolderItem* item = findOrCreate(*SourceDrives().drives()[size_t(drive)]->folderRoot, path);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(setState(*item, SelectionState::Excluded), kOk);
      }
    });
    SetSnapshotRequests(nullptr, nullptr);
    SetRunCompanion(nullptr);
    g_scene = nullptr;

    EXPECT_EQ(run.result, CloneResult::Completed) << run.Dump();
    EXPECT_EQ(scene.calls, (std::vector<std::string>{"before", "connect", "disconnect", "after"}));
    // NOTE.TXT (on both partitions) was left out.
    std::string note(64, '\0');
    for (size_t i = 0; i < note.size(); ++i) note[i] = char(2 + i * 31 + (i >> 9));
    EXPECT_EQ(std::search(targetBytes_.begin(), targetBytes_.end(), note.begin(), note.end()), targetBytes_.end());
    // The clone holds the files as they were when the snapshots were made.
    for (const char* marker : {kFatMarker, kNtfsMarker})
      EXPECT_NE(std::search(targetBytes_.begin(), targetBytes_.end(), marker, marker + std::strlen(marker)),
                targetBytes_.end())
          << marker;
    auto logged = [&](const std::string& text) {
      return std::any_of(scene.logAtDisconnect.begin(), scene.logAtDisconnect.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    if (!c.connects) {
      EXPECT_TRUE(scene.requested.empty());
      continue;
    }
    EXPECT_EQ(scene.requested, (std::vector<std::string>{"F:\\", "N:\\"}));
    if (c.createCode != kOk) {
      EXPECT_TRUE(scene.deleted.empty());
      EXPECT_TRUE(logged("! Create Snapshot[F:\\] failed, error=[1]"));
      EXPECT_TRUE(logged("! Create Snapshot[N:\\] failed, error=[1]"));
      continue;
    }
    const std::string fatShadow = shadows.str() + "/shadow-F.img", ntfsShadow = shadows.str() + "/shadow-N.img";
    EXPECT_EQ(scene.deleted, (std::vector<std::string>{fatShadow, ntfsShadow}));
    EXPECT_TRUE(logged("Create Snapshot[F:\\]=[" + fatShadow + "]"));
    EXPECT_TRUE(logged("Open Snapshot [" + fatShadow + "] success"));
    EXPECT_TRUE(logged("Delete Snapshot[" + ntfsShadow + "] success"));
    for (const auto& drive : SourceDrives().drives()) {
      EXPECT_TRUE(drive->snapshotPath.empty());
      // Switching to and from the snapshot kept the user's choices.
      EXPECT_EQ(drive->exclusionList().Count(), 1u);
    }
  }
}

#endif  // !_WIN32
