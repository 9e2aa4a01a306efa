// The device registry, lists and notices over plain-data devices: no
// platform underneath, so every rule of admission, search and stage change
// is visible.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/Deviceregistryutil.h"
#include "devices/Devicenoticeutil.h"
#include "devices/Diskrequestutil.h"
#include "devices/Storagequeryutil.h"
#include "engine/Endianfun.h"

namespace d2 {
namespace {

// Exercises the registry by registering lists, adding made-up devices and then polling it,
// searching it or handing it change notices. The stage of a device is the state these share: a
// device arrives, is handled, may be marked changed, and is marked removed while its entry still
// stands in the list. Notices are built as raw byte records, decoded by DecodeDeviceChange and
// applied by HandleDeviceNotice, which changes stages, adds drives or schedules a delayed refresh.
// The last tests feed byte buffers straight to the parsers of disk request answers. This list
// counts the calls it receives, so a test can tell when a refresh really ran.
class CountingDiskList : public clDiskList {
 public:
  void Enumerate(void*) override { ++enumerations; }
  void Refresh() override { ++refreshes; }
  void Stop() override { ++stops; }
  int enumerations = 0, refreshes = 0, stops = 0;
};

// Answers with a fixed number, so that searches by number work without asking a system.
class NumberedDisk : public clDisk {
 public:
  explicit NumberedDisk(int32_t number) : number_(number) {}
  int32_t DeviceNumber() override { return number_; }

 private:
  int32_t number_;
};

// A drive whose name is cached as the real ones are, so a media change can
// be seen dropping it.
class NamedDrive : public clDrive {
 public:
  explicit NamedDrive(char letter) : clDrive(letter) {}
  std::string FriendlyName() override {
    // The counter rises only when the name is really read, so "name2" shows that the cached
    // "name1" was dropped in between.
    if (!cachedText_) cachedText_ = "name" + std::to_string(++reads);
    return *cachedText_;
  }
  // Looks at the cache without filling it, which a call to FriendlyName would do.
  bool HasCachedText() const { return cachedText_.has_value(); }
  int reads = 0;
};

std::unique_ptr<clDevice> DiskWith(uint64_t key, const std::string& path, int32_t number = -1) {
  auto disk = std::make_unique<NumberedDisk>(number);
  disk->SetInstanceKey(key);
  disk->SetStoredPath(path);
  return disk;
}

TEST(DeviceRegistry, RefusesTheTwelfthList) {
  clDeviceRegistry registry;
  // These lists are all of one kind, so the refusal below comes from the count and not from a
  // duplicate kind.
  for (size_t i = 0; i < clDeviceRegistry::kMaxLists; ++i)
    EXPECT_TRUE(registry.RegisterDeviceList(std::make_unique<clDiskList>())) << i;
  EXPECT_FALSE(registry.RegisterDeviceList(std::make_unique<clDiskList>()));
  EXPECT_EQ(registry.ListCount(), clDeviceRegistry::kMaxLists);
}

TEST(DeviceRegistry, ShutDownStopsEveryListThenDestroysIt) {
  // Stop must come while the list still exists: it unregisters the notices.
  struct Log {
    std::vector<std::string> events;
  } log;
  class LoggingList : public clDiskList {
   public:
    LoggingList(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~LoggingList() override { log_.events.push_back("destroy " + name_); }
    void Stop() override { log_.events.push_back("stop " + name_); }

   private:
    Log& log_;
    std::string name_;
  };
  // Declared after log and so destroyed before it, because the list destructors write into log.
  clDeviceRegistry registry;
  ASSERT_TRUE(registry.RegisterDeviceList(std::make_unique<LoggingList>(log, "a")));
  ASSERT_TRUE(registry.RegisterDeviceList(std::make_unique<LoggingList>(log, "b")));
  registry.ShutDown();
  // Two passes are expected: both lists are stopped before the first is destroyed.
  EXPECT_EQ(log.events, (std::vector<std::string>{"stop a", "stop b", "destroy a", "destroy b"}));
  EXPECT_EQ(registry.ListCount(), 0u);
  EXPECT_EQ(registry.ListOfKind(kDevicePhysicalDisk), nullptr);
  registry.ShutDown();  // again, as the destructor will
  EXPECT_EQ(log.events.size(), 4u);
}

TEST(DeviceRegistry, RefreshWaitsForTheCountdownAfterADeviceNodeChange) {
  clDeviceRegistry registry;
  auto owned = std::make_unique<CountingDiskList>();
  // Ownership moves to the registry on the next line; this pointer stays usable as long as the
  // registry keeps the list.
  CountingDiskList* list = owned.get();
  ASSERT_TRUE(registry.RegisterDeviceList(std::move(owned)));
  list->AddDevice(DiskWith(1, "A"));
  registry.EnumerateAll(nullptr);
  ASSERT_FALSE(registry.RefreshPending());

  int visits = 0;
  const DevicePollCallback count = [&](clDevice&) { ++visits; };
  registry.PollDevices(count);
  EXPECT_EQ(visits, 1);

  // This event carries no record, hence the null pointer and size 0.
  HandleDeviceNotice(registry, DecodeDeviceChange(kEventDevNodesChanged, nullptr, 0, true));
  ASSERT_TRUE(registry.RefreshPending());
  // Polls 1 to 9 count down, the tenth reaches 0 without refreshing, the eleventh refreshes, and
  // the twelfth visits devices again.
  for (int poll = 1; poll <= 9; ++poll) {
    registry.PollDevices(count);
    EXPECT_EQ(list->refreshes, 0) << "poll " << poll;
  }
  registry.PollDevices(count);  // the countdown reaches 0
  EXPECT_EQ(list->refreshes, 0);
  registry.PollDevices(count);
  EXPECT_EQ(list->refreshes, 1);
  EXPECT_FALSE(registry.RefreshPending());
  // The count is still the 1 from before the notice, so the poll that did the refresh visited no
  // device either.
  EXPECT_EQ(visits, 1) << "no device is polled while a refresh is pending";
  registry.PollDevices(count);
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(list->refreshes, 1);
}

TEST(DeviceRegistry, ANewNoticeRestartsTheCountdown) {
  clDeviceRegistry registry;
  auto owned = std::make_unique<CountingDiskList>();
  CountingDiskList* list = owned.get();
  ASSERT_TRUE(registry.RegisterDeviceList(std::move(owned)));
  registry.EnumerateAll(nullptr);
  registry.ScheduleRefresh();
  for (int poll = 0; poll < 8; ++poll) registry.PollDevices({});
  // Eight polls are already spent. Without a restart the refresh would come at the eleventh poll
  // overall, the third of the next loop; with it, ten more polls pass quietly and the one after
  // them refreshes.
  registry.ScheduleRefresh();
  for (int poll = 0; poll < 10; ++poll) registry.PollDevices({});
  EXPECT_EQ(list->refreshes, 0);
  registry.PollDevices({});
  EXPECT_EQ(list->refreshes, 1);
}

TEST(DeviceRegistry, PollCallbackMayRemoveTheDeviceItIsGiven) {
  clDeviceRegistry registry;
  auto owned = std::make_unique<clDiskList>();
  clDiskList* list = owned.get();
  ASSERT_TRUE(registry.RegisterDeviceList(std::move(owned)));
  for (uint64_t key = 1; key <= 3; ++key) list->AddDevice(DiskWith(key, "P" + std::to_string(key)));
  registry.EnumerateAll(nullptr);
  // Marking the middle device makes the callback take it out while the walk stands on it, with one
  // more device still to visit.
  list->FindByInstanceKey(2)->SetStage(kStageRemoved);

  std::vector<uint64_t> seen;
  registry.PollDevices([&](clDevice& device) {
    seen.push_back(device.InstanceKey());
    // Polling also hands over devices at the removed stage, unlike the searches, which gives the
    // callback its chance to drop them.
    if (device.Stage() == kStageRemoved) clDeviceList::RemoveDevice(&device);
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3}));
  std::vector<uint64_t> left;
  for (clDevice* d = list->FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d))
    left.push_back(d->InstanceKey());
  EXPECT_EQ(left, (std::vector<uint64_t>{1, 3}));
}

TEST(DeviceRegistry, AddingSetsOwnerAndStageOne) {
  clDiskList list;
  // The list takes ownership and returns a plain pointer to the device it now holds.
  clDevice* disk = list.AddDevice(DiskWith(5, "X"));
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Owner(), &list);
  EXPECT_EQ(disk->Stage(), kStageArrived);
  EXPECT_EQ(list.FirstDevice(), disk);
}

TEST(DeviceRegistry, SearchesSkipRemovedDevices) {
  clDeviceRegistry registry;
  auto disks = std::make_unique<clDiskList>();
  clDiskList* list = disks.get();
  ASSERT_TRUE(registry.RegisterDeviceList(std::move(disks)));
  ASSERT_TRUE(registry.RegisterDeviceList(std::make_unique<clVolumeList>()));
  // Both entries share key, path and number, and the removed one comes first, so a search that
  // ignored the stage would return the wrong one.
  clDevice* old = list->AddDevice(DiskWith(7, "SCSI#DISK&1", 3));
  clDevice* fresh = list->AddDevice(DiskWith(7, "SCSI#DISK&1", 3));
  old->SetStage(kStageRemoved);

  EXPECT_EQ(registry.FindByInstanceKey(7), fresh);
  EXPECT_EQ(registry.FindByNumber(3), fresh);
  // The path was stored in capitals; the search does not depend on case.
  EXPECT_EQ(registry.FindByPath("scsi#disk&1"), fresh);
  EXPECT_EQ(registry.FirstOfKind(kDevicePhysicalDisk), old) << "the first device, whatever its stage";
  fresh->SetStage(kStageRemoved);
  EXPECT_EQ(registry.FindByInstanceKey(7), nullptr);
  EXPECT_EQ(registry.FindByNumber(3), nullptr);
  EXPECT_EQ(registry.FindByPath("SCSI#DISK&1"), nullptr);
}

TEST(DeviceRegistry, UnknownNumberFindsNothing) {
  clDiskList list;
  list.AddDevice(DiskWith(1, "A"));  // DeviceNumber -1: not known
  // Here -1 stands for an unknown number, so it must not match a disk that also reports -1.
  EXPECT_EQ(list.FindByNumber(-1), nullptr);
}

TEST(DeviceRegistry, PathLookupsDropPrefixesAndCase) {
  clDeviceRegistry registry;
  auto disks = std::make_unique<clDiskList>();
  clDevice* disk = disks->AddDevice(DiskWith(1, "USBSTOR#DISK&VEN_X#0001#{53F56307}"));
  ASSERT_TRUE(registry.RegisterDeviceList(std::move(disks)));
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"\\\\?\\usbstor#disk&ven_x#0001#{53f56307}", true},
      {"\\\\.\\USBSTOR#DISK&VEN_X#0001#{53F56307}", true},
      {"UsbStor#Disk&Ven_X#0001#{53F56307}", true},
      {"\\\\?\\usbstor#disk&ven_x#0001", false},
      {"\\\\?usbstor#disk&ven_x#0001#{53f56307}", false},  // not a prefix
      {"\\\\?\\", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The result is compared with the disk itself, so a hit on anything else would count as not
    // found.
    EXPECT_EQ(registry.FindByPath(c.path) == disk, c.found) << c.path;
    std::u16string wide;
    // Widening char by char is enough because the paths in the table are plain ASCII.
    for (const char* p = c.path; *p; ++p) wide.push_back(char16_t(*p));
    EXPECT_EQ(registry.FindByPath16(wide) == disk, c.found) << c.path << " (UTF-16)";
  }
}

TEST(DeviceRegistry, InterfaceMembersAreAdmittedOnce) {
  clDiskList list;
  // The arguments are the instance key, whether the node is started, and the path if there is one.
  // The stored path has lost its prefix and is in capitals, the form in which duplicates are
  // compared.
  clDevice* first = list.AdmitInterfaceMember(0x10, true, std::string("\\\\?\\scsi#disk&a"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->StoredPath(), "SCSI#DISK&A");
  EXPECT_EQ(first->InstanceKey(), 0x10u);
  EXPECT_EQ(first->Stage(), kStageArrived);

  // Same path under another instance key, same key with another path, a
  // node that is not started.
  EXPECT_EQ(list.AdmitInterfaceMember(0x11, true, std::string("\\\\.\\SCSI#DISK&A")), nullptr);
  EXPECT_EQ(list.AdmitInterfaceMember(0x10, true, std::string("\\\\?\\scsi#disk&b")), nullptr);
  EXPECT_EQ(list.AdmitInterfaceMember(0x12, false, std::string("\\\\?\\scsi#disk&c")), nullptr);
  // A device that cannot be opened is listed without a path.
  clDevice* noPath = list.AdmitInterfaceMember(0x13, true, std::nullopt);
  ASSERT_NE(noPath, nullptr);
  EXPECT_TRUE(noPath->StoredPath().empty());

  // Once the old entry is removed, the disk is admitted again.
  first->SetStage(kStageRemoved);
  // Key 0x11 with this path was refused above while the first entry was alive; an entry at the
  // removed stage no longer blocks it.
  EXPECT_NE(list.AdmitInterfaceMember(0x11, true, std::string("\\\\?\\scsi#disk&a")), nullptr);
  int count = 0;
  for (clDevice* d = list.FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d)) ++count;
  // The three are the removed first entry, the one without a path and the disk admitted again.
  EXPECT_EQ(count, 3);
}

TEST(DeviceRegistry, DriveLettersFromAMask) {
  clDriveList drives;
  // Bit 0 is A, so bit 2 is C and bit 3 is D. Bits from 26 up name no letter and must add nothing.
  drives.AddLetters((1u << 2) | (1u << 3) | (1u << 26) | (1u << 31));  // C, D, and bits past Z
  ASSERT_NE(drives.FindLetter('c'), nullptr);
  ASSERT_NE(drives.FindLetter('D'), nullptr);
  drives.FindLetter('D')->SetStage(kStageRemoved);
  drives.AddLetters((1u << 2) | (1u << 3));
  int count = 0;
  for (clDevice* d = drives.FirstDevice(); d != nullptr; d = clDeviceList::NextDevice(d)) ++count;
  EXPECT_EQ(count, 3) << "C kept, D added again beside its removed entry";
  // The search passes over the removed D and finds the new one.
  EXPECT_EQ(drives.FindLetter('D')->Stage(), kStageArrived);
}

// --- Notices ---------------------------------------------------------------

std::vector<uint8_t> Header(uint32_t size, uint32_t type) {
  // At least 12 bytes are allocated so that both fields fit even when the stated size is smaller:
  // Header(8, ...) states 8 but holds 12.
  std::vector<uint8_t> bytes(size < 12 ? 12 : size, 0);
  PutLe32(bytes.data(), size);
  PutLe32(bytes.data() + 4, type);
  return bytes;
}

// The node number follows the 12-byte header, which makes 16 bytes in all.
std::vector<uint8_t> DevNodeRecord(uint32_t node) {
  auto bytes = Header(16, kBroadcastDevNode);
  PutLe32(bytes.data() + 12, node);
  return bytes;
}

// The drive mask is at byte 12 and the flags at byte 16; the last two bytes stay 0.
std::vector<uint8_t> VolumeRecord(uint32_t mask, uint16_t flags) {
  auto bytes = Header(20, kBroadcastVolume);
  PutLe32(bytes.data() + 12, mask);
  PutLe16(bytes.data() + 16, flags);
  return bytes;
}

std::vector<uint8_t> InterfaceRecord16(const std::u16string& name) {
  // The name starts at byte 28, behind the header and a 16-byte class GUID left at zero. The extra
  // unit is the terminator, already 0 from the fill: a two-character name takes 28 + 2 * 3 = 34
  // bytes.
  auto bytes = Header(uint32_t(28 + 2 * (name.size() + 1)), kBroadcastInterface);
  for (size_t i = 0; i < name.size(); ++i) PutLe16(bytes.data() + 28 + 2 * i, uint16_t(name[i]));
  return bytes;
}

std::vector<uint8_t> InterfaceRecord8(const std::string& name) {
  // Same layout with one byte per character, so the terminator adds a single byte.
  auto bytes = Header(uint32_t(28 + name.size() + 1), kBroadcastInterface);
  std::memcpy(bytes.data() + 28, name.data(), name.size());
  return bytes;
}

std::vector<uint8_t> Overstated(std::vector<uint8_t> record) {
  // One byte more than the record holds is enough; everything else stays valid, so a refusal can
  // only be due to the size.
  PutLe32(record.data(), uint32_t(record.size() + 1));
  return record;
}

// Serves both as the instance key of the disk in Machine and as the node number in records, which
// is how a node notice finds that disk.
constexpr uint32_t kDiskNode = 0x42;
constexpr uint32_t kLetterC = 1u << 2, kLetterD = 1u << 3, kLetterE = 1u << 4, kLetterF = 1u << 5;

// One disk and the drives C, D and E, brought to the handled stage with their names cached, so
// that whatever a notice changes stands out. The registry owns the devices; the pointers here are
// only for looking at them.
struct Machine {
  clDeviceRegistry registry;
  clDevice* disk = nullptr;
  NamedDrive* drives[3] = {};  // C, D, E

  Machine() {
    auto disks = std::make_unique<clDiskList>();
    disk = disks->AddDevice(DiskWith(kDiskNode, "USBSTOR#DISK&VEN_A#1"));
    auto letters = std::make_unique<clDriveList>();
    for (int i = 0; i < 3; ++i) {
      drives[i] = static_cast<NamedDrive*>(letters->AddDevice(std::make_unique<NamedDrive>(char('C' + i))));
      // Fills the cache; without this first read there would be nothing for a media change to
      // drop.
      drives[i]->FriendlyName();
    }
    EXPECT_TRUE(registry.RegisterDeviceList(std::move(disks)));
    EXPECT_TRUE(registry.RegisterDeviceList(std::move(letters)));
    registry.EnumerateAll(nullptr);
    disk->SetStage(kStageHandled);
    for (NamedDrive* drive : drives) drive->SetStage(kStageHandled);
  }
};

TEST(DeviceNotice, EachMessageChangesTheRightThings) {
  struct Case {
    const char* name;
    uint32_t event;
    std::vector<uint8_t> record;
    bool refresh;
    // Stages are written as numbers: 3 is the handled stage that Machine sets and so means
    // untouched, 2 is changed and 4 is removed.
    uint16_t diskStage;
    uint16_t driveStages[3];  // C, D, E
    bool fAdded;
  };
  const Case cases[] = {
      {"nodes changed", kEventDevNodesChanged, {}, true, 3, {3, 3, 3}, false},
      {"node arrived", kEventDeviceArrival, DevNodeRecord(0x99), true, 3, {3, 3, 3}, false},
      {"interface arrived", kEventDeviceArrival, InterfaceRecord16(u"\\\\?\\USBSTOR#X"), true, 3, {3, 3, 3}, false},
      {"volume arrived", kEventDeviceArrival, VolumeRecord(kLetterD | kLetterF, 0), false, 3, {3, 3, 3}, true},
      {"media arrived", kEventDeviceArrival, VolumeRecord(kLetterD, kVolumeFlagMedia), false, 3, {3, 2, 3}, false},
      {"node removed", kEventDeviceRemoveComplete, DevNodeRecord(kDiskNode), false, 4, {3, 3, 3}, false},
      {"other node removed", kEventDeviceRemoveComplete, DevNodeRecord(0x43), false, 3, {3, 3, 3}, false},
      {"volume removed", kEventDeviceRemoveComplete, VolumeRecord(kLetterC | kLetterE, 0), false, 3, {4, 3, 4},
       false},
      {"media removed", kEventDeviceRemoveComplete, VolumeRecord(kLetterE, kVolumeFlagMedia), false, 3, {3, 3, 2},
       false},
      {"interface removed", kEventDeviceRemoveComplete, InterfaceRecord16(u"\\\\?\\usbstor#disk&ven_a#1"), false, 4,
       {3, 3, 3}, false},
      {"other interface removed", kEventDeviceRemoveComplete, InterfaceRecord16(u"\\\\?\\usbstor#disk&ven_a#2"),
       false, 3, {3, 3, 3}, false},
      {"query remove", 0x8001, DevNodeRecord(kDiskNode), false, 3, {3, 3, 3}, false},
      {"record claiming more than it holds", kEventDeviceRemoveComplete, Overstated(DevNodeRecord(kDiskNode)), false,
       3, {3, 3, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    HandleDeviceNotice(machine.registry, DecodeDeviceChange(c.event, c.record.empty() ? nullptr : c.record.data(),
                                                            c.record.size(), true));
    EXPECT_EQ(machine.registry.RefreshPending(), c.refresh);
    EXPECT_EQ(machine.disk->Stage(), c.diskStage);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(machine.drives[i]->Stage(), c.driveStages[i]) << char('C' + i);
      // Only a media change drops the drive's cached name.
      EXPECT_EQ(machine.drives[i]->HasCachedText(), c.driveStages[i] != kStageChanged) << char('C' + i);
    }
    // F is not among the machine's drives. A volume arrival for D and F adds F alone, while D,
    // already listed, keeps its stage.
    clDrive* f = machine.registry.FindDrive('F');
    EXPECT_EQ(f != nullptr, c.fAdded);
    if (f) {
      EXPECT_EQ(f->Stage(), kStageArrived);
    }
  }
}

TEST(DeviceNotice, MediaChangeMakesTheNameReadAgain) {
  Machine machine;
  const auto record = VolumeRecord(kLetterC, kVolumeFlagMedia);
  HandleDeviceNotice(machine.registry, DecodeDeviceChange(kEventDeviceArrival, record.data(), record.size(), true));
  // The media notice named C only, so C is read a second time while D still answers from its first
  // read.
  EXPECT_EQ(machine.drives[0]->FriendlyName(), "name2");
  EXPECT_EQ(machine.drives[1]->FriendlyName(), "name1");
}

TEST(DeviceNotice, EightBitInterfaceNames) {
  Machine machine;
  const auto record = InterfaceRecord8("\\\\.\\USBSTOR#DISK&VEN_A#1");
  HandleDeviceNotice(machine.registry,
                     DecodeDeviceChange(kEventDeviceRemoveComplete, record.data(), record.size(), false));
  EXPECT_EQ(machine.disk->Stage(), kStageRemoved);
}

TEST(DeviceNotice, ShellMediaNoticesNameADriveByItsRoot) {
  struct Case {
    uint32_t event;
    std::u16string path;
    uint16_t dStage;
  } cases[] = {
      {kShellMediaInserted, u"D:\\", 2},  {kShellMediaRemoved, u"d:\\", 2},
      {kShellMediaInserted, u"D:", 3},    {kShellMediaInserted, u"\\\\srv\\d", 3},
      {0x8, u"D:\\", 3},                  {kShellMediaInserted, u"", 3},
      {kShellMediaInserted, u"1:\\", 3},
  };
  for (const Case& c : cases) {
    Machine machine;
    HandleShellMediaNotice(machine.registry, c.event, c.path);
    EXPECT_EQ(machine.drives[1]->Stage(), c.dStage) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(machine.drives[0]->Stage(), kStageHandled);
  }
}

TEST(DeviceNotice, DecodingRejectsShortAndGarbageRecords) {
  // The five name bytes hold the units 'A' and 'B' plus one lone byte, which is left out, so "AB"
  // is expected.
  std::vector<uint8_t> longName = Header(28 + 5, kBroadcastInterface);  // odd, unterminated UTF-16
  PutLe16(longName.data() + 28, 'A');
  PutLe16(longName.data() + 30, 'B');
  longName[32] = 'C';
  std::vector<uint8_t> tooBig = DevNodeRecord(1);
  // The buffer still holds 16 bytes, so the stated size must be checked against it before it is
  // used as a length.
  PutLe32(tooBig.data(), 0x7FFFFFFF);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // May be smaller than the buffer: the 16-byte node record is passed as 15 and must be refused.
    size_t size;  // what the caller claims to hold
    NoticeRecord record;
    std::string path;
  };
  const Case cases[] = {
      {"three bytes", {1, 2, 3}, 3, NoticeRecord::None, ""},
      {"header stated short", Header(8, kBroadcastDevNode), 12, NoticeRecord::None, ""},
      {"stated past the buffer", DevNodeRecord(1), 15, NoticeRecord::None, ""},
      {"node record short", Header(14, kBroadcastDevNode), 14, NoticeRecord::None, ""},
      {"volume record short", Header(17, kBroadcastVolume), 17, NoticeRecord::None, ""},
      {"interface record short", Header(27, kBroadcastInterface), 27, NoticeRecord::None, ""},
      {"interface without a name", Header(28, kBroadcastInterface), 28, NoticeRecord::Interface, ""},
      {"unterminated odd name", longName, longName.size(), NoticeRecord::Interface, "AB"},
      {"stated size absurd", tooBig, tooBig.size(), NoticeRecord::None, ""},
      {"unknown type", Header(12, 3), 12, NoticeRecord::Other, ""},
      {"node", DevNodeRecord(1), 16, NoticeRecord::DevNode, ""},
  };
  for (const Case& c : cases) {
    const DeviceNotice notice = DecodeDeviceChange(kEventDeviceArrival, c.bytes.data(), c.size, true);
    // The event is decoded even when the record is refused, so a bad record does not hide what
    // happened.
    EXPECT_EQ(notice.event, NoticeEvent::Arrival) << c.name;
    EXPECT_EQ(notice.record, c.record) << c.name;
    EXPECT_EQ(notice.path, c.path) << c.name;
  }
  EXPECT_EQ(DecodeDeviceChange(kEventDeviceArrival, nullptr, 100, true).record, NoticeRecord::None);
  // The size field takes four bytes: with three it cannot be read and gives 0, with four it gives
  // the stated 28 + 5 = 33.
  EXPECT_EQ(BroadcastSize(longName.data(), 3), 0u);
  EXPECT_EQ(BroadcastSize(longName.data(), 4), 33u);

  const auto volume = VolumeRecord(0xFFFFFFFF, 0x0003);
  const DeviceNotice decoded = DecodeDeviceChange(kEventDeviceRemoveComplete, volume.data(), volume.size(), true);
  // All 32 bits were set in the record; those above bit 25 are masked off.
  EXPECT_EQ(decoded.unitMask, (1u << 26) - 1) << "only letters A to Z";
  EXPECT_TRUE(decoded.media);
}

// --- Disk request answers ----------------------------------------------------

std::vector<uint8_t> Extents(const std::vector<DiskExtent>& extents, uint32_t statedCount) {
  // Room is made for the extents actually given, while the count is written separately, so a test
  // can state one that does not match.
  std::vector<uint8_t> bytes(VolumeExtentsBytes(uint32_t(extents.size())), 0);
  PutLe32(bytes.data(), statedCount);
  for (size_t i = 0; i < extents.size(); ++i) {
    // Extents start at byte 8 and take 24 bytes each, so extent 1 begins at byte 32. The disk
    // number is at offset 0, the start at 8 and the length at 16.
    uint8_t* at = bytes.data() + 8 + 24 * i;
    PutLe32(at, extents[i].diskNumber);
    PutLe64(at + 8, extents[i].startingOffset);
    PutLe64(at + 16, extents[i].length);
  }
  return bytes;
}

TEST(DeviceRequests, AVolumeHasASingleExtentOrNone) {
  DiskExtent extent;
  const auto one = Extents({{3, 1048576, 999424}}, 1);
  ASSERT_EQ(ReadSingleExtent(one.data(), one.size(), extent), kOk);
  EXPECT_EQ(extent.diskNumber, 3u);
  EXPECT_EQ(extent.startingOffset, 1048576u);
  EXPECT_EQ(extent.length, 999424u);

  // A volume spread over two extents has no single disk to point to, so it gets the same error as
  // one with none.
  const auto two = Extents({{0, 1, 2}, {1, 3, 4}}, 2);
  EXPECT_EQ(ReadSingleExtent(two.data(), two.size(), extent), kErrorNoDevice);
  const auto none = Extents({}, 0);
  EXPECT_EQ(ReadSingleExtent(none.data(), none.size(), extent), kErrorNoDevice);
  const auto cut = Extents({{0, 1, 2}}, 1);
  EXPECT_EQ(ReadSingleExtent(cut.data(), cut.size() - 1, extent), kErrorNoDevice) << "answer cut short";
  // A count larger than the bytes returned: only the extents present are read.
  const auto lying = Extents({{5, 6, 7}}, 1000);
  EXPECT_TRUE(ReadDiskExtent(lying.data(), lying.size(), 0).has_value());
  // The stated 1000 does not help: extent 1 would begin behind the one extent that is present.
  EXPECT_FALSE(ReadDiskExtent(lying.data(), lying.size(), 1).has_value());
  // Seven bytes are too few even for the count's 8-byte header, so the answer is 0 although 1000
  // is stated.
  EXPECT_EQ(ReadExtentCount(lying.data(), 7), 0u);
}

TEST(DeviceRequests, LayoutCountMustFitTheAnswer) {
  std::vector<uint8_t> layout(DriveLayoutBytes(kLayoutFirstCapacity), 0);
  // A 48-byte header followed by 144 bytes for each of 4 partitions, 624 bytes in all. One byte
  // less and a count of 4 no longer fits.
  EXPECT_EQ(layout.size(), 48u + 4 * 144u);
  PutLe32(layout.data() + 4, 4);
  EXPECT_EQ(ReadLayoutPartitionCount(layout.data(), layout.size()), 4u);
  EXPECT_FALSE(ReadLayoutPartitionCount(layout.data(), layout.size() - 1).has_value());
  PutLe32(layout.data() + 4, 0xFFFFFFFF);
  EXPECT_FALSE(ReadLayoutPartitionCount(layout.data(), layout.size()).has_value());
  // One byte short of the header, so the count itself is not accepted.
  EXPECT_FALSE(ReadLayoutPartitionCount(layout.data(), 47).has_value());
}

TEST(DeviceRequests, GeometryNumberAndDescriptorAnswers) {
  uint8_t geometry[24] = {};
  PutLe64(geometry, 1000);
  // The sector size is the last field, at bytes 20 to 23, so an answer of 23 bytes is refused
  // below.
  PutLe32(geometry + 20, 512);
  auto read = ReadDiskGeometry(geometry, sizeof geometry);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytesPerSector, 512u);
  EXPECT_TRUE(GeometryShowsMedia(*read));
  EXPECT_FALSE(ReadDiskGeometry(geometry, 23));
  PutLe64(geometry, 0);  // a card reader without a card
  EXPECT_FALSE(GeometryShowsMedia(*ReadDiskGeometry(geometry, 24)));

  uint8_t number[12] = {};
  PutLe32(number, kFileDeviceDisk);
  PutLe32(number + 4, 2);
  EXPECT_EQ(ReadDiskNumber(number, 12), 2);
  EXPECT_EQ(ReadDiskNumber(number, 11), -1);
  // The number 2 is still in place, but device numbers are counted per device type, so that of a
  // CD-ROM must not pass for a disk's.
  PutLe32(number, 2);  // a CD-ROM
  EXPECT_EQ(ReadDiskNumber(number, 12), -1);

  uint8_t descriptor[40] = {};
  PutLe32(descriptor + 4, 40);
  descriptor[10] = 1;
  // The bus type takes bytes 28 to 31, so at least 32 bytes are needed; the removable flag is the
  // single byte 10.
  PutLe32(descriptor + 28, kBusUsb);
  StorageDeviceFacts facts;
  ASSERT_TRUE(DecodeDeviceDescriptor(descriptor, 40, facts));
  EXPECT_TRUE(facts.removable);
  EXPECT_EQ(facts.busType, uint32_t(kBusUsb));
  EXPECT_FALSE(DecodeDeviceDescriptor(descriptor, 31, facts));
  // The buffer is long enough this time, so the refusal comes from the size that the descriptor
  // states about itself.
  PutLe32(descriptor + 4, 12);  // the descriptor says it ends before the bus type
  EXPECT_FALSE(DecodeDeviceDescriptor(descriptor, 40, facts));

  uint8_t length[8] = {};
  // The length is a signed 64-bit value, so this one is negative and reads as 0, the same answer
  // as for a buffer that is too short.
  PutLe64(length, 0x8000000000000000ull);
  EXPECT_EQ(ReadLengthInfo(length, 8), 0u);
  PutLe64(length, 4096);
  EXPECT_EQ(ReadLengthInfo(length, 8), 4096u);
  EXPECT_EQ(ReadLengthInfo(length, 7), 0u);
}

}  // namespace
}  // namespace d2
