// The application folder, the service program's deployment and lifetime
// over a recording host, and the setup file "Config.ini".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Testsupport.h"
#include "windows/Duplikatorserviceutil.h"
#include "windows/Duplikatorsetupiniutil.h"

namespace d2 {
namespace {

constexpr char kCommon[] = "C:\\ProgramData";
constexpr char kApp[] = "C:\\ProgramData\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE";
// The expected paths are spelled out in full so that a change to any folder or file name fails
// here.
constexpr char kService[] = "C:\\ProgramData\\Varn\\Halvard_Duplikator2_UpgradeKit_NvmE\\HalvardDuplikator2-1Bay-Service.exe";

// A machine in memory that writes down every change asked of it, in order.
class FakeDeployHost : public clDeployHost {
 public:
  // An empty text stands for a common folder the system could not name.
  std::string common = kCommon;
  bool windowsPE = false;
  bool is64 = true;
  // Each build has its own content, so a test can tell from the written file which resource was
  // used.
  std::map<uint32_t, std::string> resources{{kResourceService32, "service-32"}, {kResourceService64, "service-64"}};
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::vector<RunningProcess> processes;
  std::set<uint32_t> unopenable;  // processes that refuse PROCESS_TERMINATE
  // Setting one of these makes the matching call fail. Create, write and delete then return before
  // changing or recording anything.
  ErrorCode listError = kOk, createError = kOk, writeError = kOk, deleteError = kOk;
  std::vector<std::string> events;

  std::string CommonAppDataFolder() override { return common; }
  ErrorCode CreateFolder(const std::string& path) override {
    if (createError != kOk) return createError;
    // Only a folder that is new to the set is recorded, so repeated preparation leaves no event.
    if (folders.insert(path).second) events.push_back("mkdir " + path);
    return kOk;
  }
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  ErrorCode RemoveFile(const std::string& path) override {
    if (deleteError != kOk) return deleteError;
    // A path that does not exist is recorded and reported as deleted too; callers wanting to avoid
    // that must ask FileExists first.
    events.push_back("delete " + path);
    files.erase(path);
    return kOk;
  }
  ErrorCode ReadResource(const char* type, uint32_t id, ResourceBytes& bytes) override {
    const auto found = resources.find(id);
    if (std::string(type) != "BINRES" || found == resources.end()) return 1814;  // resource name not found
    // The bytes point into the stored string and are not copied, so they stay valid only while
    // that resource entry is unchanged.
    bytes.data = reinterpret_cast<const uint8_t*>(found->second.data());
    bytes.size = found->second.size();
    return kOk;
  }
  ErrorCode WriteWholeFile(const std::string& path, const void* data, size_t size) override {
    if (writeError != kOk) return writeError;
    events.push_back("write " + path);
    files[path] = std::string(static_cast<const char*>(data), size);
    return kOk;
  }
  ErrorCode ListProcesses(std::vector<RunningProcess>& list) override {
    // The list is a copy, so terminating processes while walking it does not disturb the caller's
    // loop. It is filled even when an error is returned.
    list = processes;
    return listError;
  }
  ErrorCode TerminateProcessById(uint32_t id, uint32_t exitCode) override {
    // A refused process leaves no event and stays in the list. Code 5 is the Windows access denied
    // error.
    if (unopenable.count(id)) return 5;
    events.push_back("terminate " + std::to_string(id) + " code " + std::to_string(exitCode));
    std::erase_if(processes, [id](const RunningProcess& p) { return p.id == id; });
    return kOk;
  }
  ErrorCode ShellOpenHidden(const std::string& path, const std::string& parameters) override {
    events.push_back("open " + path + " " + parameters);
    return kOk;
  }
  bool IsWindowsPE() override { return windowsPE; }
  bool Is64BitWindows() override { return is64; }
};

TEST(ServiceDeployment, PathsInTheCommonApplicationDataFolder) {
  FakeDeployHost host;
  clDuplikatorService service(host);
  // The paths are worked out from the common folder alone, before any folder exists.
  EXPECT_EQ(service.ApplicationFolder(), kApp);
  EXPECT_EQ(service.ServicePath(), kService);
  EXPECT_EQ(service.SetupFilePath(), std::string(kApp) + "\\Config.ini");

  ASSERT_EQ(service.PrepareFolder(), kOk);
  // The parent has to be created before the child, since each call makes one level.
  EXPECT_EQ(host.events, (std::vector<std::string>{"mkdir C:\\ProgramData\\Varn", std::string("mkdir ") + kApp}));
  // A second start finds both folders in place.
  host.events.clear();
  ASSERT_EQ(service.PrepareFolder(), kOk);
  EXPECT_TRUE(host.events.empty());
}

TEST(ServiceDeployment, UnknownCommonFolderFailsEveryWrite) {
  FakeDeployHost host;
  // Without this check the paths would lose their root, and files could end up relative to the
  // current folder.
  host.common.clear();
  clDuplikatorService service(host);
  EXPECT_EQ(service.PrepareFolder(), kErrorPathNotFound);
  EXPECT_EQ(service.DeployService(), kErrorPathNotFound);
  EXPECT_EQ(service.LaunchService(), kErrorPathNotFound);
  EXPECT_TRUE(host.events.empty());
}

TEST(ServiceDeployment, WritesTheBuildOfThisWindowsBitness) {
  struct Case {
    bool is64;
    uint32_t id;
    const char* content;
  };
  // Both resources are present in each round, so the bitness alone decides which one is written.
  for (const Case& c : {Case{true, kResourceService64, "service-64"}, Case{false, kResourceService32, "service-32"}}) {
    SCOPED_TRACE(c.is64 ? "64-bit" : "32-bit");
    FakeDeployHost host;
    host.is64 = c.is64;
    clDuplikatorService service(host);
    EXPECT_EQ(service.ServiceResourceId(), c.id);
    ASSERT_EQ(service.PrepareFolder(), kOk);
    ASSERT_EQ(service.DeployService(), kOk);
    ASSERT_EQ(host.files.count(kService), 1u);
    EXPECT_EQ(host.files[kService], c.content);
  }
}

TEST(ServiceDeployment, OldProgramIsEndedBeforeItsFileIsReplaced) {
  FakeDeployHost host;
  host.files[kService] = "old build";
  // Only 10 and 12 match: the whole file name is compared without regard to case. A longer name
  // such as 13 or one without its extension such as 14 must survive.
  host.processes = {{10, u"HalvardDuplikator2-1Bay-Service.exe"},
                    {11, u"explorer.exe"},
                    {12, u"HALVARDDUPLIKATOR2-1BAY-SERVICE.EXE"},
                    {13, u"HalvardDuplikator2-1Bay-Service.exe.old"},
                    {14, u"HalvardDuplikator2-1Bay-Service"}};
  clDuplikatorService service(host);
  ASSERT_EQ(service.DeployService(), kOk);
  // The order matters because Windows does not let the file of a running program be deleted.
  EXPECT_EQ(host.events, (std::vector<std::string>{"terminate 10 code 9", "terminate 12 code 9",
                                                   std::string("delete ") + kService, std::string("write ") + kService}));
  EXPECT_EQ(host.files[kService], "service-64");
  EXPECT_EQ(host.processes.size(), 3u);
}

TEST(ServiceDeployment, NoFileNoProcessIsTouched) {
  FakeDeployHost host;
  // The process carries the service's name, yet with no old file in place there is nothing to
  // replace, so it is neither ended nor listed in the events.
  host.processes = {{10, u"HalvardDuplikator2-1Bay-Service.exe"}};
  clDuplikatorService service(host);
  ASSERT_EQ(service.DeployService(), kOk);
  EXPECT_EQ(host.events, (std::vector<std::string>{std::string("write ") + kService}));
}

TEST(ServiceDeployment, WindowsPEWritesAndStartsNothing) {
  FakeDeployHost host;
  host.windowsPE = true;
  clDuplikatorService service(host);
  EXPECT_TRUE(service.InWindowsPE());
  ASSERT_EQ(service.PrepareFolder(), kOk);  // the folder still holds Config.ini
  // This drops the folder events, so the empty list below speaks for deployment and launch alone.
  host.events.clear();
  // Under Windows PE both calls report success although they do nothing, so callers need no
  // special case.
  EXPECT_EQ(service.DeployService(), kOk);
  EXPECT_EQ(service.LaunchService(), kOk);
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(host.files.empty());
}

TEST(ServiceDeployment, FailuresReturnTheSystemError) {
  // A zero in an error column lets that host call succeed, so each row has a single cause of
  // failure.
  struct Case {
    const char* what;
    bool oldFile;
    uint32_t missingResource;  // 0 for none
    ErrorCode createError, deleteError, writeError, listError;
    ErrorCode expected;
    bool prepare;  // the failure is PrepareFolder's
  };
  const Case cases[] = {
      {"missing 64-bit resource", false, kResourceService64, 0, 0, 0, 0, 1814, false},
      {"unwritable folder", false, 0, 0, 0, 5, 0, 5, false},
      {"disk full", false, 0, 0, 0, 112, 0, 112, false},
      {"old file cannot be deleted", true, 0, 0, 32, 0, 0, 32, false},
      {"processes cannot be listed", true, 0, 0, 0, 0, 31, 31, false},
      {"folder cannot be created", false, 0, 5, 0, 0, 0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeployHost host;
    // Deleting and listing are reached only when an old file exists, so those two rows need one.
    if (c.oldFile) host.files[kService] = "old build";
    if (c.missingResource) host.resources.erase(c.missingResource);
    host.createError = c.createError;
    host.deleteError = c.deleteError;
    host.writeError = c.writeError;
    host.listError = c.listError;
    clDuplikatorService service(host);
    if (c.prepare) {
      EXPECT_EQ(service.PrepareFolder(), c.expected);
      continue;
    }
    EXPECT_EQ(service.DeployService(), c.expected);
    if (c.oldFile) {
      // If listing or deleting fails, deployment stops before the write and the old program stays
      // whole.
      EXPECT_EQ(host.files[kService], "old build");  // not half replaced
    } else {
      EXPECT_EQ(host.files.count(kService), 0u);
    }
  }
}

TEST(ServiceDeployment, StartOpensTheProgramWithAppStart) {
  FakeDeployHost host;
  clDuplikatorService service(host);
  // Nothing was deployed here: the launch hands the path to the shell without checking for the
  // file itself.
  EXPECT_EQ(service.LaunchService(), kOk);
  EXPECT_EQ(host.events, (std::vector<std::string>{std::string("open ") + kService + " -AppStart"}));
}

TEST(ServiceDeployment, EndSkipsProcessesThatCannotBeOpened) {
  FakeDeployHost host;
  host.processes = {{20, u"HalvardDuplikator2-1Bay-Service.exe"},
                    {21, u"halvardduplikator2-1bay-service.exe"},
                    {22, u"Duplikator2.exe"}};
  // Process 20 cannot be opened. It is passed over without an error, and the search goes on to 21.
  host.unopenable = {20};
  clDuplikatorService service(host);
  // The starting value 99 proves that the count is really written.
  size_t ended = 99;
  EXPECT_EQ(service.EndService(&ended), kOk);
  EXPECT_EQ(ended, 1u);
  EXPECT_EQ(host.events, (std::vector<std::string>{"terminate 21 code 9"}));

  host.listError = 31;
  EXPECT_EQ(service.EndService(&ended), 31u);
  // A failed listing also resets the count, so the 1 from the earlier call does not linger.
  EXPECT_EQ(ended, 0u);
}

TEST(ServiceDeployment, RemoveDeletesTheProgramFile) {
  FakeDeployHost host;
  clDuplikatorService service(host);
  ASSERT_EQ(service.DeployService(), kOk);
  ASSERT_EQ(service.RemoveService(), kOk);
  EXPECT_EQ(host.files.count(kService), 0u);
  EXPECT_EQ(host.events.back(), std::string("delete ") + kService);
  // The file is already gone, but the delete is still attempted and its error handed back
  // unchanged.
  host.deleteError = 5;
  EXPECT_EQ(service.RemoveService(), 5u);
}

std::string ReadBytes(const std::filesystem::path& path) {
  // Binary mode keeps line ends and the closing 0x1A byte as stored; text mode on Windows would
  // alter the first and stop at the second. A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SetupIni, RememberedSourceIsWrittenAsUtf16WithMark) {
  d2test::TempFolder folder;
  // The "App" folder is not created here, so saving has to create it.
  const std::string path = (folder.path() / "App" / "Config.ini").string();
  clSetupIni ini(path);
  ASSERT_EQ(ini.RememberSource("NVMe Disk 1 \xC3\xA9"), kOk);
  EXPECT_EQ(ini.RememberedSource(), "NVMe Disk 1 \xC3\xA9");
  // The UTF-8 pair C3 A9 becomes the single unit U+00E9. The text ends with 0x1A directly after
  // the value, with no line end in between.
  EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE") + d2test::Utf16LeBytes(u"[Config]\r\nSource=NVMe Disk 1 \u00E9\x1A"));

  // A second object has nothing in memory, so its value can only come from the file.
  clSetupIni restarted(path);
  restarted.Load();
  EXPECT_EQ(restarted.RememberedSource(), "NVMe Disk 1 \xC3\xA9");
}

TEST(SetupIni, TheOtherKeyKeepsItsValue) {
  d2test::TempFolder folder;
  const std::string path = (folder.path() / "Config.ini").string();
  ASSERT_EQ(WriteSetupValue(path, u"UI", u"Lang", u"DEU"), kOk);
  clSetupIni ini(path);
  ASSERT_EQ(ini.RememberSource("disk-a"), kOk);
  // The second value is one character longer, so the text has to be rebuilt around it and "Lang"
  // must survive that.
  ASSERT_EQ(ini.RememberSource("disk-bb"), kOk);
  const IniBuffer16 read = ReadSetupIni(path);
  EXPECT_EQ(read.Get(u"UI", u"Lang"), u"DEU");
  EXPECT_EQ(read.Get(u"Config", u"Source"), u"disk-bb");
}

TEST(SetupIni, MissingOrOddFilesReadAsWhatTheyHold) {
  d2test::TempFolder folder;
  clSetupIni missing((folder.path() / "none.ini").string());
  missing.Load();
  EXPECT_EQ(missing.RememberedSource(), "");

  struct Case {
    const char* what;
    std::string bytes;
    const char16_t* source;  // nullptr: no key
  };
  // Section and key differ in case from the lookup below and have spaces around them, so a match
  // needs both case folding and trimming.
  const std::string body = d2test::Utf16LeBytes(u"[config]\r\n  SOURCE = k1\r\n");
  const Case cases[] = {
      {"with mark", "\xFF\xFE" + body, u"k1"},
      {"without mark", body, u"k1"},
      {"odd last byte", "\xFF\xFE" + body + "x", u"k1"},
      {"empty", "", nullptr},
      {"mark only", "\xFF\xFE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is parsed straight from the bytes, so these cases need no file on disk.
    const IniBuffer16 ini(SetupIniTextFromBytes(c.bytes));
    const auto value = ini.Get(u"Config", u"Source");
    if (c.source) {
      EXPECT_EQ(value, c.source);
    } else {
      // A missing key must give no value at all, which is different from a key with empty text.
      EXPECT_FALSE(value.has_value());
    }
  }
}

TEST(SetupIni, AFailedWriteIsReportedAndTheKeyStillKept) {
  d2test::TempFolder folder;
  // A file where the folder should be: nothing can be created beneath it.
  const std::filesystem::path blocker = folder.path() / "blocker";
  // The temporary stream closes at the end of this statement, so the blocking file exists before
  // the save is tried.
  std::ofstream(blocker) << "x";
  clSetupIni ini((blocker / "Config.ini").string());
  // Only failure is checked, not a particular code, since that depends on how the system reports
  // the blocked path.
  EXPECT_NE(ini.RememberSource("disk-a"), kOk);
  // The value in memory is updated even when saving fails, so the choice holds for the running
  // session.
  EXPECT_EQ(ini.RememberedSource(), "disk-a");
}

}  // namespace
}  // namespace d2
