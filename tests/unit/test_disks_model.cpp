// The disk model over plain-data devices: which disks are listed and how,
// the remembered source, device events on the timer and what the user
// interface hears of them, and the RAM-cache skip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Atafixtures.h"
#include "Memorydisk.h"
#include "Testsupport.h"
#include "devices/Devicenoticeutil.h"
#include "devices/Systemfun.h"
#include "devices/Textfun.h"
#include "text/Utf8util.h"
#include "windows/Logfileutil.h"
#include "windows/Duplikatorsetupiniutil.h"
#include "windows/Fundriveshadowutil.h"
#include "windows/Ramcacheskiputil.h"

namespace d2 {
namespace {

// Runs the disk model against invented devices whose answers are fields of a test struct. DiskData
// feeds a FakeDisk, FakeHost answers the model's further questions from the same data, and
// BuildFunDisk turns the two into a listed disk or null. The event tests use Rig: they add a
// device or set its stage, call DispatchDeviceChanges as one timer tick, then read the list and
// the observer's events. Further tests cover linking volumes to partitions, the handle a drive
// reads through, opening a listed disk and the RAM-cache requests. Records kept in static members
// outlive a test, so their users reset them first.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// What a disk reports; every answer is the test's to choose.
struct DiskData {
  // Wider than the 8-bit number of a listed disk, so tests can use 300 (too large) and -1
  // (unknown).
  int32_t number = 0;
  uint32_t busType = kBusSata;
  bool removable = false;
  bool media = true;
  uint32_t sectorSize = 512;
  uint64_t length = 500 * kGiB;
  // Becomes the listed disk's diskKey, by which a remembered source is found again; a disk without
  // one is not listed.
  std::string driverKey = "{4d36e967-e325-11ce-bfc1-08002be10318}\\0000";
  std::string vendor, product;
  // The last resort for a name, after the probes and the descriptor's vendor and product.
  std::string usbProduct;
  // The probe interfaces: an IDENTIFY block, an NVMe model, or neither.
  std::optional<IdentifyBlock> identify;
  std::optional<std::string> nvmeModel;
};

// Answers from its own DiskData, which is public so that FakeHost can reach the same data through
// the device.
class FakeDisk : public clDisk {
 public:
  explicit FakeDisk(DiskData data) : data(std::move(data)) {}
  int32_t DeviceNumber() override { return data.number; }
  std::string FriendlyName() override {
    // Counted because the tests expect building a listed disk to ask for the name exactly once.
    ++friendlyNameCalls;
    return data.product;
  }
  uint32_t BusType() override { return data.busType; }
  bool IsRemovable() override { return data.removable; }
  // A sector size of 0 also means no media, whatever the media field says.
  bool HasMedia() override { return data.media && data.sectorSize != 0; }
  uint32_t SectorSize() override { return data.sectorSize; }
  uint64_t DiskLength() override { return data.length; }

  DiskData data;
  int friendlyNameCalls = 0;
};

class FakeAta : public clAta {
 public:
  explicit FakeAta(const IdentifyBlock& block) : block_(block) {}
  bool Identify(uint8_t* buffer512) override {
    std::memcpy(buffer512, block_.data(), block_.size());
    return true;
  }
  void Close() override { ++closes; }
  // Static because BuildFunDisk owns the probe object, and the test has no instance left to ask
  // afterwards.
  static inline int closes = 0;

 private:
  IdentifyBlock block_;
};

// Builds controller data in which nothing but the model is filled in. In the NVMe identify data
// the model takes 40 bytes from offset 24 and is padded with blanks.
std::unique_ptr<clNvme> NvmeWithModel(const std::string& model) {
  auto nvme = std::make_unique<clNvme>();
  auto block = std::make_unique<NvmeBlock>();
  block->fill(0);
  // Blanks go in before the copy, so a short model ends in padding as on a real drive; the copy
  // below cuts a longer one at 40 bytes.
  std::memset(block->data() + 24, ' ', 40);
  std::memcpy(block->data() + 24, model.data(), std::min<size_t>(model.size(), 40));
  // The block now belongs to the clNvme object.
  nvme->AdoptControllerData(std::move(block));
  return nvme;
}

class FakeHost : public clDiskModelHost {
 public:
  std::string DriverKey(clDisk& disk) override { return Data(disk).driverKey; }
  std::unique_ptr<clAta> OpenAta(clDisk& disk) override {
    const DiskData& d = Data(disk);
    // Without an IDENTIFY block the answer is null, which sends the model on to the other sources
    // of a name.
    return d.identify ? std::make_unique<FakeAta>(*d.identify) : nullptr;
  }
  std::unique_ptr<clNvme> OpenNvme(clDisk& disk) override {
    const DiskData& d = Data(disk);
    return d.nvmeModel ? NvmeWithModel(*d.nvmeModel) : nullptr;
  }
  void DescriptorNames(clDisk& disk, std::string& vendor, std::string& product) override {
    vendor = Data(disk).vendor;
    product = Data(disk).product;
  }
  std::string UsbProduct(clDisk& disk) override { return Data(disk).usbProduct; }
  int32_t SystemDiskNumber() override { return systemDisk; }
  // Sets bit n for the letter 'A' + n of each volume on this disk: 'C' gives 1 << 2. Volumes
  // without a letter are skipped, since 0 - 'A' would be a negative shift.
  uint32_t LettersOf(clDisk& disk) override {
    uint32_t mask = 0;
    for (const VolumePlace& v : volumes)
      if (v.letter != 0 && int32_t(v.extent.diskNumber) == disk.DeviceNumber()) mask |= 1u << (v.letter - 'A');
    return mask;
  }
  std::vector<VolumePlace> Volumes() override { return volumes; }

  // The cast holds because the disks in these tests are FakeDisk objects; another clDisk type must
  // not be passed to this host.
  static DiskData& Data(clDisk& disk) { return static_cast<FakeDisk&>(disk).data; }

  // Disk 0 is the system disk unless a test says otherwise, which is why the tables treat number 0
  // specially.
  int32_t systemDisk = 0;
  std::vector<VolumePlace> volumes;
};

// Word 80 holds the supported ATA versions as bits and word 217 the rotation rate, where 1 means a
// medium that does not rotate. The SSD test needs both words.
IdentifyBlock AtaBlock(const std::string& model, uint16_t word80, uint16_t rotation) {
  IdentifyBlock id = test::MakeIdentify(model, "SERIAL123", "FW1", word80);
  test::SetWord(id, 217, rotation);
  return id;
}

constexpr uint16_t kAta8 = 0x01F0;  // ATA8-ACS and earlier
// Differs from kAta8 in bit 8 alone, the bit for ATA8-ACS.
constexpr uint16_t kAta7 = 0x00F0;

// ---- Acceptance, SSD test, model and captions --------------------------------

struct DiskCase {
  const char* name;
  DiskData data;
  bool listed;
  // Set to false for number 0, the system disk, which may be read but not overwritten.
  bool target;  // when listed
  bool ssd;
  const char* caption;
};

// Without a probe block, vendor and product give the name, for instance "ACME Disk 4" for number
// 4.
DiskData Disk(int32_t number, uint32_t bus) {
  DiskData d;
  d.number = number;
  d.busType = bus;
  d.vendor = "ACME";
  d.product = "Disk " + std::to_string(number);
  return d;
}

// Builds one row per rule; a refused row keeps an empty caption, because the test stops looking at
// it once null has come back.
std::vector<DiskCase> DiskCases() {
  std::vector<DiskCase> cases;
  {
    DiskData d = Disk(0, kBusSata);
    d.identify = AtaBlock("Samsung SSD 860 EVO 500GB", kAta8, 1);
    cases.push_back({"system SATA SSD", d, true, false, true, "Disk 0 - 500.00 GB / Samsung SSD 860 EVO 500GB"});
  }
  {
    DiskData d = Disk(1, kBusUsb);
    // 2000 GiB passes 1024, so the caption changes unit: 2000 / 1024 = 1.95 TB. The NVMe row's
    // 1000 GiB stays below it and reads 1000.00 GB.
    d.length = 2000 * kGiB;
    d.identify = AtaBlock("WDC WD20EZRZ-00Z5HB0", kAta8, 5400);
    cases.push_back({"USB hard disk", d, true, true, false, "Disk 1 - 1.95 TB / WDC WD20EZRZ-00Z5HB0"});
  }
  {
    DiskData d = Disk(2, kBusUsb);
    d.removable = true;
    cases.push_back({"USB stick", d, false, false, false, ""});
  }
  {
    DiskData d = Disk(3, kBusSata);
    d.sectorSize = 4096;
    cases.push_back({"4Kn disk", d, false, false, false, ""});
  }
  cases.push_back({"SD card", Disk(4, kBusSd), false, false, false, ""});
  cases.push_back({"file-backed virtual disk", Disk(5, kBusFileBackedVirtual), false, false, false, ""});
  cases.push_back({"Storage Spaces", Disk(6, kBusSpaces), false, false, false, ""});
  {
    DiskData d = Disk(7, kBusNvme);
    d.nvmeModel = "Samsung SSD 970 EVO Plus 1TB";
    d.length = 1000 * kGiB;
    cases.push_back({"NVMe", d, true, true, true, "Disk 7 - 1000.00 GB / Samsung SSD 970 EVO Plus 1TB"});
  }
  {
    // An ATA8 drive that reports a spinning rate but whose name says SSD.
    DiskData d = Disk(8, kBusSata);
    d.identify = AtaBlock("ocz-vertex4", kAta8, 7200);
    cases.push_back({"ATA on the name list", d, true, true, true, "Disk 8 - 500.00 GB / ocz-vertex4"});
  }
  {
    // Rotation rate 1 counts only from ATA8-ACS on.
    DiskData d = Disk(9, kBusSata);
    d.identify = AtaBlock("ST500DM002-1BD142", kAta7, 1);
    cases.push_back({"ATA7 with rate 1", d, true, true, false, "Disk 9 - 500.00 GB / ST500DM002-1BD142"});
  }
  {
    DiskData d = Disk(10, kBusSata);
    // The sector size and length stay valid, so the missing media is the reason for the refusal.
    d.media = false;
    cases.push_back({"no media", d, false, false, false, ""});
  }
  {
    DiskData d = Disk(11, kBusSata);
    d.driverKey.clear();
    cases.push_back({"no driver key", d, false, false, false, ""});
  }
  {
    // The system disk is listed on any bus, as a source only.
    DiskData d = Disk(0, kBusSd);
    // Expected as SSD although neither probe interface is given for it.
    cases.push_back({"system disk on SD", d, true, false, true, "Disk 0 - 500.00 GB / ACME Disk 0"});
  }
  {
    // Neither probe answers: the descriptor's names, then USB's product.
    DiskData d = Disk(12, kBusUsb);
    // With vendor and product both empty, the name has to come from usbProduct.
    d.vendor.clear();
    d.product.clear();
    d.usbProduct = "Dock 1-Bay";
    cases.push_back({"USB disk named by its bridge", d, true, true, false, "Disk 12 - 500.00 GB / Dock 1-Bay"});
  }
  {
    // Cut to 8 bits, 300 would become 44 and pass for another disk, so the disk is refused
    // instead.
    DiskData d = Disk(300, kBusSata);
    cases.push_back({"disk number beyond 8 bits", d, false, false, false, ""});
  }
  return cases;
}

// Builds each row's disk directly, then asks a model of its own about it, so no row sees another's
// state.
TEST(DisksModel, AcceptanceSsdAndCaptions) {
  for (const DiskCase& c : DiskCases()) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    FakeDisk device(c.data);
    std::unique_ptr<clFunDisk> disk = BuildFunDisk(device, host, host.systemDisk);
    ASSERT_EQ(disk != nullptr, c.listed);
    // A refused disk has nothing more to check; the assertion above has already confirmed that
    // null was expected.
    if (!disk) continue;
    clDeviceRegistry registry;
    clDiskModel model(registry, host);
    // The model has to learn the system disk's number from the host before it can refuse disk 0 as
    // a target.
    model.RecordSystemDisk();
    EXPECT_TRUE(clDiskModel::IsSourceCandidate(*disk));
    EXPECT_EQ(model.IsTargetCandidate(*disk), c.target);
    EXPECT_EQ(disk->isSsd, c.ssd);
    EXPECT_EQ(DiskCaption(*disk), c.caption);
    // The listing keeps sectors rather than bytes; multiplied back they must give the reported
    // length without loss.
    EXPECT_EQ(disk->sectorCount * disk->sectorSize, c.data.length);
    EXPECT_EQ(disk->diskKey, c.data.driverKey);
    // The entry points at the device and does not own it: here the device is a local of the test.
    EXPECT_EQ(disk->device, &device);
    EXPECT_EQ(device.friendlyNameCalls, 1);
  }
}

TEST(DisksModel, ShortCaptionAndTrimmedModels) {
  FakeHost host;
  DiskData d = Disk(3, kBusSata);
  d.identify = AtaBlock("HGST HTS541010A9E680", kAta8, 5400);  // blank padded
  FakeDisk device(d);
  // -1 matches no disk, so this one is judged as an ordinary disk.
  auto disk = BuildFunDisk(device, host, -1);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->model, "HGST HTS541010A9E680");
  EXPECT_EQ(DiskShortCaption(*disk), "500.00 GB / HGST HTS541010A9E680");

  const auto nvme = NvmeWithModel("WDC PC SN530 SDBPNPZ-512G");
  EXPECT_EQ(DiskModelName(nullptr, nvme.get(), "V", "P", "U"), "WDC PC SN530 SDBPNPZ-512G");
  // Vendor and product are joined with one blank. The next two calls show that a missing half
  // leaves no stray blank, and that one half is enough to keep the USB name "U" out.
  EXPECT_EQ(DiskModelName(nullptr, nullptr, "V", "P", "U"), "V P");
  EXPECT_EQ(DiskModelName(nullptr, nullptr, "", "P", "U"), "P");
  EXPECT_EQ(DiskModelName(nullptr, nullptr, "V", "", "U"), "V");
  EXPECT_EQ(DiskModelName(nullptr, nullptr, "", "", ""), "");
}

// Case does not matter: "OCZ-AGILITY3" matches here and "ocz-vertex4" in the table above. "XOCZ"
// shows that a listed name somewhere inside the model is not enough, and an empty model matches
// nothing.
TEST(DisksModel, SsdNameList) {
  const std::pair<const char*, bool> names[] = {
      {"OCZ-AGILITY3", true},        {"spcc Solid State Disk", true}, {"Patriot Burst", true},
      {"PHOTOFAST G-Monster", true}, {"STT_FTM28GX25H", true},        {"super talent dx", true},
      {"KINGSTON SA400S37SSD", true}, {"SiliconHardDisk 4", true},    {"ST1000DM010-2EP102", false},
      {"WDC WD10EZEX", false},       {"", false},                     {"XOCZ", false},
  };
  for (const auto& [name, ssd] : names) EXPECT_EQ(ModelOnSsdList(name), ssd) << name;
}

TEST(DisksModel, ProbeInterfacesClosedAfterBuild) {
  FakeHost host;
  DiskData d = Disk(1, kBusSata);
  d.identify = AtaBlock("WDC WD10EZEX-00BN5A0", kAta8, 7200);
  FakeDisk device(d);
  FakeAta::closes = 0;
  ASSERT_TRUE(BuildFunDisk(device, host, 0));
  // One Close is the requirement; the check leaves room for more than one.
  EXPECT_GE(FakeAta::closes, 1);
}

// ---- Disk list queries and the remembered source -----------------------------

std::unique_ptr<clFunDisk> Listed(uint8_t number, std::string key) {
  // Number and key are what the lookups below work with; the disk has no device behind it.
  auto disk = std::make_unique<clFunDisk>();
  disk->diskNumber = number;
  disk->diskKey = std::move(key);
  return disk;
}

TEST(DisksModel, ListOrderAndLookups) {
  clFunDiskList list;
  list.Add(Listed(3, "k3"));
  list.Add(Listed(0, "k0"));
  list.Add(Listed(7, "k7"));
  std::vector<int> walk;
  // Next takes a number and gives the disk with the next higher one, so the walk goes 0, 3, 7
  // although the disks were added as 3, 0, 7. Null ends it.
  for (clFunDisk* d = list.Lowest(); d != nullptr; d = list.Next(d->diskNumber)) walk.push_back(d->diskNumber);
  EXPECT_EQ(walk, (std::vector<int>{0, 3, 7}));
  EXPECT_EQ(list.ByNumber(7)->diskKey, "k7");
  EXPECT_EQ(list.ByNumber(5), nullptr);
  EXPECT_EQ(list.ByKey("k3")->diskNumber, 3);
  // An empty key must match nothing, or an unset remembered source could select a disk.
  EXPECT_EQ(list.ByKey(""), nullptr);
  // An empty list answers null, so the walk above would not run at all.
  EXPECT_EQ(clFunDiskList().Lowest(), nullptr);
}

// The setup file as the program writes it: UTF-16 with a mark.
void WriteSetupFile(const std::string& path, const std::u16string& text) {
  const std::string bytes = SetupIniBytesFromText(text);
  ASSERT_EQ(FileWriteWhole(path, bytes.data(), bytes.size()), kOk);
}

// The remembered key wins when its disk is listed; otherwise the system disk is the default, and
// when that is not listed either there is no source.
TEST(DisksModel, RememberedSource) {
  struct Case {
    const char* name;
    const char16_t* ini;  // null: no file
    int systemDisk;
    int remembered;  // -1 none
    int defaultSource;
  };
  // "Other section" holds a valid key outside [Config], so it does not count and disk 7, the
  // system disk there, is chosen. In the last row system disk 5 is not among disks 0, 3 and 7, so
  // the default is none.
  const Case cases[] = {
      {"found", u"[Config]\r\nSource=k3\r\n", 0, 3, 3},
      {"missing disk", u"[Config]\r\nSource=gone\r\n", 0, -1, 0},
      {"empty value", u"[Config]\r\nSource=\r\n", 0, -1, 0},
      {"no file", nullptr, 0, -1, 0},
      {"other section", u"[Other]\r\nSource=k3\r\n", 7, -1, 7},
      {"system disk not listed", u"", 5, -1, -1},
  };
  d2test::TempFolder folder;
  const std::string path = (folder.path() / "Config.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's file; without this the "no file" row would read the settings of
    // the row before it.
    FileDelete(path);
    if (c.ini != nullptr) WriteSetupFile(path, c.ini);
    clSetupIni setup(path);
    setup.Load();
    clDeviceRegistry registry;
    FakeHost host;
    host.systemDisk = c.systemDisk;
    clDiskModel model(registry, host);
    model.RecordSystemDisk();
    model.Disks().Add(Listed(0, "k0"));
    model.Disks().Add(Listed(3, "k3"));
    model.Disks().Add(Listed(7, "k7"));
    clFunDisk* found = FindRemembered(model.Disks(), setup.RememberedSource());
    EXPECT_EQ(found ? int(found->diskNumber) : -1, c.remembered);
    clFunDisk* source = model.DefaultSource(setup.RememberedSource());
    EXPECT_EQ(source ? int(source->diskNumber) : -1, c.defaultSource);
  }
}

TEST(DisksModel, RememberedSourceSurvivesARestart) {
  d2test::TempFolder folder;
  const std::string path = (folder.path() / "Config.ini").string();
  // Starts with a setting of another section, to see later that saving the source keeps it.
  WriteSetupFile(path, u"[UI]\r\nLang=1031\r\n");
  clFunDiskList list;
  list.Add(Listed(0, "k0"));
  clFunDisk& usb = list.Add(Listed(4, "{4d36e967}\\0004"));
  clSetupIni chosen(path);
  chosen.Load();
  // Nothing is remembered yet, so the hit further down must come from the save.
  EXPECT_EQ(FindRemembered(list, chosen.RememberedSource()), nullptr);
  ASSERT_EQ(chosen.RememberSource(usb.diskKey), kOk);
  // A second object on the same path stands for the next start: it knows nothing but what reached
  // the file.
  clSetupIni restarted(path);
  restarted.Load();
  EXPECT_EQ(FindRemembered(list, restarted.RememberedSource()), &usb);
  // Saving the source must leave the rest of the file as it was.
  EXPECT_EQ(ReadSetupIni(path).Get(u"UI", u"Lang"), std::optional<std::u16string>(u"1031"));
}

// ---- Device events on the timer ----------------------------------------------

class RecordingObserver : public clDiskModelObserver {
 public:
  // Events are kept as short texts in order of arrival: "+1" for a disk that came, "-1" for one
  // that went, "drive@1048576:F" for a drive with its offset and letter, with '-' when it has
  // none.
  void DiskArrived(const clFunDisk& disk) override { events.push_back("+" + std::to_string(disk.diskNumber)); }
  void DiskRemoved(const clFunDisk& disk) override { events.push_back("-" + std::to_string(disk.diskNumber)); }
  void DriveChanged(const clFunDrive& drive) override {
    events.push_back("drive@" + std::to_string(drive.offset) + ":" + (drive.driveLetter ? drive.driveLetter : '-'));
  }
  void MediaChanged() override { events.push_back("media"); }
  std::vector<std::string> events;
};

// Joins device lists, registry, host, model and observer the way the event tests need them, with
// the observer attached and the system disk recorded.
struct Rig {
  Rig() {
    auto disks = std::make_unique<clDiskList>();
    auto drives = std::make_unique<clDriveList>();
    auto volumes = std::make_unique<clVolumeList>();
    // The bare pointers are taken before the lists are moved into the registry, which owns them
    // from then on.
    diskList = disks.get();
    driveList = drives.get();
    volumeList = volumes.get();
    registry.RegisterDeviceList(std::move(disks));
    registry.RegisterDeviceList(std::move(drives));
    registry.RegisterDeviceList(std::move(volumes));
    registry.EnumerateAll(nullptr);  // clears the refresh pending from load
    model.SetObserver(&observer);
    model.RecordSystemDisk();
  }
  FakeDisk* AddDisk(DiskData d) {
    // AddDevice takes ownership; the returned pointer is good until a tick has handled the
    // device's removal.
    return static_cast<FakeDisk*>(diskList->AddDevice(std::make_unique<FakeDisk>(std::move(d))));
  }
  // Reads the listed numbers through the model in rising order, whatever the order of arrival.
  std::vector<int> Listed() const {
    std::vector<int> numbers;
    for (clFunDisk* d = model.Disks().Lowest(); d != nullptr; d = model.Disks().Next(d->diskNumber))
      numbers.push_back(d->diskNumber);
    return numbers;
  }

  // The registry and host stand before the model because the model is constructed from references
  // to both, and members are built in this order.
  clDeviceRegistry registry;
  FakeHost host;
  clDiskModel model{registry, host};
  RecordingObserver observer;
  clDiskList* diskList;
  clDriveList* driveList;
  clVolumeList* volumeList;
};

// Takes three disks through arrival, a repeated tick, a repeated arrival, a media change and
// removal, checking after the steps that the list and the observer agree.
TEST(DisksModel, ArrivalAndRemovalOfDisks) {
  Rig rig;
  FakeDisk* system = rig.AddDisk(Disk(0, kBusSata));
  // Built as disk 2 and marked removable, so it is refused; that must still finish its arrival, or
  // each tick would look at it again.
  FakeDisk* stick = rig.AddDisk([] {
    DiskData d = Disk(2, kBusUsb);
    d.removable = true;
    return d;
  }());
  rig.AddDisk(Disk(1, kBusUsb));
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0, 1}));
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"+0", "+1"}));
  EXPECT_EQ(system->Stage(), kStageHandled);
  EXPECT_EQ(stick->Stage(), kStageHandled);  // handled though not listed

  // Another tick sees handled devices only: nothing twice.
  rig.model.DispatchDeviceChanges();
  // The count is still the two arrivals, so a handled device is not reported again.
  EXPECT_EQ(rig.observer.events.size(), 2u);

  // A disk seen again (arrival stage once more) is not listed twice.
  system->SetStage(kStageArrived);
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0, 1}));

  // A media change is handled, changes no list, and the UI hears it once.
  system->SetStage(kStageChanged);
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(system->Stage(), kStageHandled);
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0, 1}));
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"+0", "+1", "media"}));
  rig.model.DispatchDeviceChanges();
  // The second tick after the media change adds nothing: the stage went back to handled.
  EXPECT_EQ(rig.observer.events.size(), 3u);

  // Removal: the entry goes, the UI hears it, the device object is released.
  clDisk* usb = static_cast<clDisk*>(rig.diskList->FindByNumber(1));
  ASSERT_NE(usb, nullptr);
  usb->SetStage(kStageRemoved);
  // The stick was never listed, so its removal must free the device without an event.
  stick->SetStage(kStageRemoved);
  // After this tick the pointers usb and stick refer to released devices, so the checks below go
  // through the list instead.
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0}));
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"+0", "+1", "media", "-1"}));
  EXPECT_EQ(rig.diskList->FindByNumber(1), nullptr);
  EXPECT_EQ(rig.diskList->FindByNumber(2), nullptr);
  // Counts what remains by walking the list itself; the system disk alone should be left.
  size_t left = 0;
  for (clDevice* d = rig.diskList->FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d)) ++left;
  EXPECT_EQ(left, 1u);
}

// The first device to arrive keeps the number; the later one gives neither an entry nor an event.
TEST(DisksModel, TwoDevicesClaimingOneNumberListOnce) {
  Rig rig;
  DiskData first = Disk(1, kBusSata);
  DiskData second = Disk(1, kBusUsb);
  // The keys differ, so the shared number is the one thing that can keep the second disk out.
  second.driverKey = "other";
  FakeDisk* kept = rig.AddDisk(first);
  rig.AddDisk(second);
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(rig.Listed(), (std::vector<int>{1}));
  ASSERT_NE(rig.model.Disks().ByNumber(1), nullptr);
  EXPECT_EQ(rig.model.Disks().ByNumber(1)->device, kept);
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"+1"}));
}

TEST(DisksModel, DevNodeChangesWaitForTheCountdown) {
  Rig rig;
  rig.AddDisk(Disk(0, kBusSata));
  // Several notices within the delay: one countdown, dispatch held back.
  for (int notice = 0; notice < 3; ++notice) {
    DeviceNotice n;
    n.event = NoticeEvent::DevNodesChanged;
    // Each notice starts the countdown afresh, and the dispatch after it spends one poll.
    HandleDeviceNotice(rig.registry, n);
    rig.model.DispatchDeviceChanges();
  }
  // The third notice restarted the delay of ten polls; one is spent.
  for (uint32_t tick = 1; tick < clDeviceRegistry::kRefreshDelayPolls; ++tick) {
    // Nine polls are left after the third notice, and these nine ticks bring the countdown to 0.
    // The disk has arrived but must stay unlisted, because dispatch is held back while a refresh
    // is pending.
    rig.model.DispatchDeviceChanges();
    EXPECT_TRUE(rig.model.Disks().Disks().empty()) << tick;
  }
  rig.model.DispatchDeviceChanges();  // countdown at 0: enumerates again
  EXPECT_FALSE(rig.registry.RefreshPending());
  // The tick that enumerates does not also dispatch, so the list is still empty here.
  EXPECT_TRUE(rig.model.Disks().Disks().empty());
  rig.model.DispatchDeviceChanges();  // the following tick dispatches
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0}));
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"+0"}));
}

TEST(DisksModel, LettersOfADisk) {
  Rig rig;
  rig.AddDisk(Disk(0, kBusSata));
  // Each volume gives letter, path, then disk number, offset and length. C: and E: lie on disk 0,
  // while D: lies on disk 1 and must not appear in the mask.
  rig.host.volumes = {{'C', u"", {0, 1048576, 100 * kGiB}}, {'E', u"", {0, 101 * kGiB, kGiB}},
                      {'D', u"", {1, 1048576, kGiB}}};
  rig.model.DispatchDeviceChanges();
  ASSERT_NE(rig.model.Disks().ByNumber(0), nullptr);
  // Bit 2 is C and bit 4 is E.
  EXPECT_EQ(rig.model.Letters(*rig.model.Disks().ByNumber(0)), (1u << 2) | (1u << 4));
}

TEST(DisksModel, LinkVolumesByDiskOffsetAndLength) {
  clFunDriveList drives;
  // Three partitions: 500 MiB from 1 MiB, 10 GiB from 501 MiB, and 1 GiB from 20 GiB. They are
  // added without a letter or path.
  drives.add(nullptr, 1048576, 500 * 1048576ull);
  drives.add(nullptr, 501 * 1048576ull, 10 * kGiB);
  drives.add(nullptr, 20 * kGiB, kGiB);
  // One partition can appear twice, once with its letter and once with its path; both entries must
  // end up on the same drive. Disk, offset and length must all match: F fails by the disk number
  // and G by the length.
  const std::vector<VolumePlace> volumes = {
      {'C', u"", {2, 501 * 1048576ull, 10 * kGiB}},
      {0, u"\\\\.\\STORAGE#VOLUME#1", {2, 501 * 1048576ull, 10 * kGiB}},
      {0, u"\\\\.\\STORAGE#VOLUME#0", {2, 1048576, 500 * 1048576ull}},
      {'F', u"", {3, 20 * kGiB, kGiB}},         // another disk
      {'G', u"", {2, 20 * kGiB, 2 * kGiB}},     // other length
  };
  LinkVolumes(drives, 2, volumes);
  const auto& d = drives.drives();
  EXPECT_EQ(d[0]->driveLetter, 0);
  EXPECT_EQ(d[0]->volumePath, u"\\\\.\\STORAGE#VOLUME#0");
  EXPECT_EQ(d[1]->driveLetter, 'C');
  EXPECT_EQ(d[1]->volumePath, u"\\\\.\\STORAGE#VOLUME#1");
  EXPECT_EQ(d[2]->driveLetter, 0);
  EXPECT_TRUE(d[2]->volumePath.empty());
  // The disk number is set on each drive, also on the third, for which no volume was found.
  for (const auto& drive : d) EXPECT_EQ(drive->diskNumber, 2);
}

TEST(DisksModel, HiddenPartitionTexts) {
  // Zero bytes give the bare caption and sizes below 1024 are written in bytes. 16 * 1048576 gives
  // 16.00M. 1048575 is still below 1 MiB, so it stays in K although it is displayed as 1024.00. 3
  // << 50 bytes are 3072 T.
  const struct {
    uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"Hidden Partition"},
      {1023, u"Hidden Partition (1023 bytes)"},
      {1024, u"Hidden Partition (1.00K)"},
      {16 * 1048576ull, u"Hidden Partition (16.00M)"},
      {1048575, u"Hidden Partition (1024.00K)"},  // single precision rounds the shown value
      {500107862016ull, u"Hidden Partition (465.76G)"},
      {3ull << 50, u"Hidden Partition (3072.00T)"},  // no unit past T
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf16ToUtf8(HiddenPartitionText(u"Hidden Partition", c.bytes)), Utf16ToUtf8(c.text)) << c.bytes;
  // The whole text is cut to 100 characters, so with a caption of 120 the size no longer fits.
  EXPECT_EQ(HiddenPartitionText(std::u16string(120, u'x'), 5).size(), 100u);
}

// The filter window names each root: the letter's root without a shell,
// the caption in the current language with the size without a letter.
TEST(DisksModel, DriveRootsAreNamed) {
  clFunDrive lettered(nullptr, 1048576, 1ull << 30);
  lettered.driveLetter = 'E';
  lettered.open();
  ASSERT_TRUE(lettered.folderRoot);
  // The shell's name when it has one (Wine names even an absent letter).
  const std::u16string shell = ShellDriveName(u'E');
  // Where the shell gives no name, the root's text falls back to the letter with its backslash.
  EXPECT_EQ(Utf16ToUtf8(lettered.folderRoot->displayText), shell.empty() ? "E:\\" : Utf16ToUtf8(shell));
  // The caption is shared state, so it must be set before open() and put back afterwards for the
  // tests that follow. The check comes after the reset and thus shows that open() stored the text
  // in use at that time.
  SetHiddenPartitionCaption(u"\u975e\u8868\u793a");
  clFunDrive hidden(nullptr, 1048576, 48 * 1048576ull);
  hidden.open();
  SetHiddenPartitionCaption(u"Hidden Partition");
  ASSERT_TRUE(hidden.folderRoot);
  EXPECT_EQ(Utf16ToUtf8(hidden.folderRoot->displayText), Utf16ToUtf8(u"\u975e\u8868\u793a (48.00M)"));
}

TEST(DisksModel, VolumeArrivalAndRemovalOnTheSource) {
  Rig rig;
  rig.AddDisk(Disk(0, kBusSata));
  rig.AddDisk(Disk(1, kBusUsb));
  rig.model.DispatchDeviceChanges();
  clFunDriveList drives;
  // Passes the drive list that the model will keep in step with volume events; the list stays the
  // test's own.
  rig.model.SetSource(rig.model.Disks().ByNumber(1), nullptr, &drives);
  ASSERT_TRUE(rig.model.BuildDrives());
  // Drops the two arrival events, so the counts below concern the volumes alone.
  rig.observer.events.clear();

  // A letter appears for a partition of the source: a drive for it.
  rig.host.volumes = {{'F', u"", {1, 1048576, kGiB}}, {0, u"\\\\.\\VOL#F", {1, 1048576, kGiB}},
                      {'G', u"", {0, 1048576, kGiB}}};
  // Bits 5 and 6 announce F and G. G lies on disk 0, which is not the source, so a drive is
  // expected for F alone.
  rig.driveList->AddLetters((1u << 5) | (1u << 6));
  rig.model.DispatchDeviceChanges();
  ASSERT_EQ(drives.drives().size(), 1u);
  EXPECT_EQ(drives.drives()[0]->driveLetter, 'F');
  EXPECT_EQ(drives.drives()[0]->volumePath, u"\\\\.\\VOL#F");
  EXPECT_EQ(rig.observer.events, (std::vector<std::string>{"drive@1048576:F"}));

  // The same letter arriving again changes nothing.
  rig.driveList->FindLetter('F')->SetStage(kStageArrived);
  rig.model.DispatchDeviceChanges();
  // Still the one event from before: the partition already has its drive with this letter.
  EXPECT_EQ(rig.observer.events.size(), 1u);

  // The letter goes: the drive stays, without letter.
  rig.driveList->FindLetter('F')->SetStage(kStageRemoved);
  rig.model.DispatchDeviceChanges();
  ASSERT_EQ(drives.drives().size(), 1u);
  EXPECT_EQ(drives.drives()[0]->driveLetter, 0);
  EXPECT_EQ(rig.observer.events.back(), "drive@1048576:-");
  // The letter's device is released once its removal has been handled, while the drive made from
  // it lives on in the test's list.
  EXPECT_EQ(rig.driveList->FindLetter('F'), nullptr);

  // The source disk leaves: the drives no longer follow volume changes.
  static_cast<clDisk*>(rig.diskList->FindByNumber(1))->SetStage(kStageRemoved);
  rig.model.DispatchDeviceChanges();
  // H lies on disk 1, the former source, on a new partition. No drive may follow, because the
  // model no longer has a source.
  rig.host.volumes = {{'H', u"", {1, 2 * kGiB, kGiB}}};
  rig.driveList->AddLetters(1u << 7);
  rig.model.DispatchDeviceChanges();
  EXPECT_EQ(drives.drives().size(), 1u);
  // The disk's removal is still the last event, so the new letter was not reported.
  EXPECT_EQ(rig.observer.events.back(), "-1");
}

// ---- A drive's own handle -------------------------------------------------------

// The partition's first sector as the disk, the volume and the snapshot
// show it, each different so the reads tell which one answered.
class DriveHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is written below this folder, where Log() reads it back.
    SetResultsParent(folder_.str());
    ASSERT_TRUE(createLog());
    // Sector 2048 is where the drives in these tests begin, at 2048 * 512 = 1048576 bytes.
    std::memset(disk_.Sector(2048), 'D', 512);
    volumeFile_ = Write("volume.bin", 'V');
    snapshotFile_ = Write("snapshot.bin", 'S');
  }
  void TearDown() override {
    // The log is closed before the temporary folder holding it goes away.
    closeLog();
    SetResultsParent("");
  }
  // Writes 4096 equal bytes, eight sectors, and returns the path as UTF-16, the form the drive's
  // path fields take.
  std::u16string Write(const char* name, char fill) {
    const std::filesystem::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(4096, fill);
    return Utf8ToUtf16(path.string());
  }
  // Offset 0 counts from the start of the drive, so without a handle this reads sector 2048 of the
  // disk and gives 'D'.
  char FirstByte(clFunDrive& drive) {
    std::vector<uint8_t> sector(512, 0);
    EXPECT_EQ(drive.read(sector.data(), 0, 512), kOk);
    return char(sector[0]);
  }
  std::string Log() {
    const std::vector<uint8_t> bytes = d2test::ReadFileBytes(logPath());
    std::u16string text;
    // Skips the two-byte mark, then joins each pair with the low byte first; an odd last byte
    // would be ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | (bytes[i + 1] << 8));
    return Utf16ToUtf8(text);
  }
  d2test::TempFolder folder_;
  d2test::ScopedCloneInterface interface_;
  d2test::MemoryDisk disk_{8192};
  std::u16string volumeFile_, snapshotFile_;
};

// The order of preference is snapshot, letter, volume path, and last the disk itself. Each open()
// starts the choice again from the fields as they are then.
TEST_F(DriveHandleTest, FirstOpenablePathWinsAndReadsGoThroughIt) {
  clFunDrive drive(&disk_, 2048 * 512ull, 4096);
  drive.open();
  // With no path and no letter there is nothing to open, so reads go to the disk.
  EXPECT_FALSE(drive.hasHandle());
  EXPECT_EQ(FirstByte(drive), 'D');

  drive.volumePath = volumeFile_;
  drive.open();
  EXPECT_TRUE(drive.hasHandle());
  EXPECT_EQ(FirstByte(drive), 'V');

  drive.snapshotPath = snapshotFile_;
  drive.open();
  EXPECT_EQ(FirstByte(drive), 'S');

  // A snapshot and a letter that cannot be opened: on to the volume path.
  const std::string gone = (folder_.path() / "gone.bin").string();
  drive.snapshotPath = Utf8ToUtf16(gone);
  // The test counts on the letter Q not being in use on the machine.
  drive.driveLetter = 'Q';
  drive.open();
  EXPECT_EQ(FirstByte(drive), 'V');

  drive.snapshotPath.clear();
  drive.volumePath.clear();
  drive.driveLetter = 0;
  drive.open();
  // Opening again with the fields cleared must also give up the handle held from before.
  EXPECT_FALSE(drive.hasHandle());
  EXPECT_EQ(FirstByte(drive), 'D');

  const std::string log = Log();
  const std::string volume = Utf16ToUtf8(volumeFile_), snapshot = Utf16ToUtf8(snapshotFile_);
  // A successful line starts with a blank and a failed one with "!", so the search text covers the
  // outcome as well as the path.
  EXPECT_NE(log.find(" Open Volume [" + volume + "] success"), std::string::npos) << log;
  EXPECT_NE(log.find(" Open Snapshot [" + snapshot + "] success"), std::string::npos) << log;
  EXPECT_NE(log.find("! Open Snapshot [" + gone + "] fail"), std::string::npos) << log;
  EXPECT_NE(log.find("! Open Drive [Q:] fail"), std::string::npos) << log;
}

TEST_F(DriveHandleTest, AFailedHandleReadIsLoggedWithItsOffset) {
  // The drive is 1 MiB long, so offset 8192 lies inside it but beyond the 4096 bytes of the file
  // behind the handle.
  clFunDrive drive(&disk_, 2048 * 512ull, 1 << 20);
  drive.volumePath = volumeFile_;
  drive.open();
  ASSERT_TRUE(drive.hasHandle());
  std::vector<uint8_t> sector(512);
  // The volume file ends at 4096 bytes.
  EXPECT_NE(drive.read(sector.data(), 8192, 512), kOk);
  EXPECT_NE(Log().find("Offset=[8192], Length=[512]"), std::string::npos) << Log();
}

#ifdef _WIN32
// A lettered drive's filter tree (what --exclude and the filter window
// walk) lists the mounted volume itself: here Wine's or Windows' C:.
TEST(DisksModel, LetteredDriveFiltersThroughTheMountedVolume) {
  clFunDrive drive(nullptr, 1048576, 1ull << 30);
  drive.driveLetter = 'C';
  drive.open();
  ASSERT_TRUE(drive.folderRoot);
  FolderItem* system32 = findOrCreate(*drive.folderRoot, u"\\Windows\\System32");
  ASSERT_NE(system32, nullptr);
  // Despite its name, the function answers null for a folder that the volume does not have.
  EXPECT_EQ(findOrCreate(*drive.folderRoot, u"\\Windows\\no-such-folder-here"), nullptr);
  ASSERT_EQ(setState(*system32, SelectionState::Excluded), kOk);
  ASSERT_EQ(drive.exclusionList().Count(), 1u);
  // A lettered drive's filter paths carry the letter.
  EXPECT_TRUE(EqualNoCase16(drive.exclusionList().At(0), u"C:\\Windows\\System32\\"))
      << Utf16ToUtf8(std::u16string(drive.exclusionList().At(0)));
}
#endif

// Opening compares the size found with the size listed, so a disk exchanged since the listing is
// refused for reading as well as for writing.
TEST(DisksModel, OpenAsSourceOrTargetOnlyWhileTheListingHolds) {
  d2test::TempFolder folder;
  const std::string image = (folder.path() / "disk.img").string();
  ASSERT_TRUE(d2test::MemoryDisk(2048).SaveTo(image));
  clFunDisk disk;
  disk.path = image;
  disk.sectorSize = 512;
  disk.sectorCount = 2048;
  struct Case {
    bool asTarget;
    uint64_t listedSectors;
    ErrorCode expected;
  };
  // The image has 2048 sectors. A listing of 4096 and one of 1024 both fail, so a medium that is
  // larger than listed is refused like a smaller one.
  for (const Case& c : {Case{false, 2048, kOk}, Case{true, 2048, kOk}, Case{false, 4096, kErrorMediaChanged},
                        Case{true, 1024, kErrorMediaChanged}}) {
    disk.sectorCount = c.listedSectors;
    // Starts at a value no case expects, so the success rows prove that kOk was really written.
    ErrorCode error = 12345;
    // The caller owns the opened object.
    std::unique_ptr<clCustomDiskObject> object(OpenFunDisk(disk, c.asTarget, &error));
    EXPECT_EQ(error, c.expected) << c.asTarget << " " << c.listedSectors;
    EXPECT_EQ(object != nullptr, c.expected == kOk);
    if (object) {
      EXPECT_EQ(object->canWrite, c.asTarget);
    }
  }
  disk.path = (folder.path() / "missing.img").string();
  // Starts as kOk, so the check after the call shows that the failure was reported and not just a
  // null returned.
  ErrorCode error = kOk;
  EXPECT_EQ(OpenFunDisk(disk, false, &error), nullptr);
  EXPECT_NE(error, kOk);
}

// ---- RAM-cache skip -----------------------------------------------------------

class RecordingCache : public clRamCacheDevice {
 public:
  ErrorCode Send(const RamCacheRecord& record) override {
    sent.push_back(record);
    return 1;  // refused: the answer must not matter
  }
  // Static because RamCacheSkip owns and discards the device it gets from the opener, while the
  // records must outlast it.
  static inline std::vector<RamCacheRecord> sent;
};

std::unique_ptr<clRamCacheDevice> OpenRecording() { return std::make_unique<RecordingCache>(); }
std::unique_ptr<clRamCacheDevice> OpenAbsent() { return nullptr; }

// The disk number takes bytes 8 to 11 with the low byte first: 0x01020304 puts 0x04 at 8 and 0x01
// at 11. Byte 12 is 1 for on and 0 for off.
TEST(RamCacheSkip, RecordLayout) {
  const RamCacheRecord on = MakeRamCacheRecord(3, true);
  const RamCacheRecord expected = {13, 0, 0, 0, 0x91, 0x01, 0, 0, 3, 0, 0, 0, 1};
  EXPECT_EQ(on, expected);
  EXPECT_EQ(MakeRamCacheRecord(0x01020304, false)[12], 0);
  EXPECT_EQ(MakeRamCacheRecord(0x01020304, false)[8], 0x04);
  EXPECT_EQ(MakeRamCacheRecord(0x01020304, false)[11], 0x01);
}

TEST(RamCacheSkip, EveryDiskInListOrderAndLaterArrivalsOnOff) {
  Rig rig;
  rig.AddDisk(Disk(2, kBusSata));
  rig.AddDisk(Disk(0, kBusSata));
  rig.AddDisk(Disk(-1, kBusSata));  // number unknown: no request
  RecordingCache::sent.clear();
  // Returns the number of requests sent, not of those accepted: the recording device refuses each
  // one and both still count.
  EXPECT_EQ(RamCacheSkip(rig.registry, true, &OpenRecording), 2u);
  rig.AddDisk(Disk(5, kBusUsb));  // attached during the run
  // Switching off goes by the disks present now, so disk 5 gets an off request without ever having
  // had an on request.
  EXPECT_EQ(RamCacheSkip(rig.registry, false, &OpenRecording), 3u);
  // Requests follow the order in which the devices were added, 2 before 0, and not their numbers.
  const std::vector<RamCacheRecord> expected = {MakeRamCacheRecord(2, true), MakeRamCacheRecord(0, true),
                                                MakeRamCacheRecord(2, false), MakeRamCacheRecord(0, false),
                                                MakeRamCacheRecord(5, false)};
  EXPECT_EQ(RecordingCache::sent, expected);
}

TEST(RamCacheSkip, AbsentDriverChangesNothing) {
  Rig rig;
  rig.AddDisk(Disk(0, kBusSata));
  // Lists the disk first, so that the checks at the end can show that the list and the device's
  // stage were left alone.
  rig.model.DispatchDeviceChanges();
  RecordingCache::sent.clear();
  EXPECT_EQ(RamCacheSkip(rig.registry, true, &OpenAbsent), 0u);
  EXPECT_EQ(RamCacheSkip(rig.registry, false, &OpenAbsent), 0u);
  // The platform's own opener: no such driver on a test machine.
  EXPECT_EQ(RamCacheSkipOn(rig.registry), 0u);
  EXPECT_EQ(RamCacheSkipOff(rig.registry), 0u);
  EXPECT_TRUE(RecordingCache::sent.empty());
  EXPECT_EQ(rig.Listed(), (std::vector<int>{0}));
  // The stage is still handled, so the calls did not cause the disk to be reported again.
  EXPECT_EQ(rig.diskList->FirstDevice()->Stage(), kStageHandled);
}

}  // namespace
}  // namespace d2
