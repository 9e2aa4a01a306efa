// The device information report: its file format, line forms and hex dump,
// the whole report of a recorded machine against a golden file, and a
// report cut short by a failing write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Atafixtures.h"
#include "engine/Endianfun.h"
#include "devices/Storagequeryutil.h"
#include "report/Devicereportutil.h"
#include "report/Reportdiskutil.h"
#include "report/Reportlayoututil.h"
#include "report/Smbiosutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"

namespace d2 {
namespace {

// Keeps every byte; fails the write numbered `failAt` (1-based) and counts
// the writes asked for after it.
class clBufferSink : public clReportSink {
 public:
  // With the default of 0 no write fails, since the count is already 1 when the first write is
  // compared with it.
  explicit clBufferSink(int failAt = 0) : failAt_(failAt) {}
  // The count goes up before the comparison, so it covers the failing write too. The failing write
  // stores none of its bytes, and later writes succeed again. A report that carried on after a
  // failure would therefore leave a hole in bytes instead of simply ending.
  bool Write(const uint8_t* data, size_t size) override {
    ++writes;
    if (failed) ++writesAfterFailure;
    if (failAt_ != 0 && writes == failAt_) {
      failed = true;
      return false;
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
  int writes = 0;
  int writesAfterFailure = 0;
  bool failed = false;

 private:
  int failAt_;
};

// Four of the codes print as their symbolic names. The last two, 2 and 1117, stand for codes
// without a name and must come out as the plain decimal number, still in the brackets.
TEST(DeviceReportFormat, FailureLineNamesFourCodes) {
  const struct {
    ErrorCode code;
    const char* line;
  } kCases[] = {
      {5, " ** Get UserName fail, Error=[ERROR_ACCESS_DENIED]."},
      {234, " ** Get UserName fail, Error=[ERROR_MORE_DATA]."},
      {1332, " ** Get UserName fail, Error=[ERROR_NONE_MAPPED]."},
      {1355, " ** Get UserName fail, Error=[ERROR_NO_SUCH_DOMAIN]."},
      {2, " ** Get UserName fail, Error=[2]."},
      {1117, " ** Get UserName fail, Error=[1117]."},
  };
  for (const auto& c : kCases) EXPECT_EQ(FailLine("Get UserName", c.code), c.line) << c.code;
}

TEST(DeviceReportFormat, LineForms) {
  EXPECT_EQ(TextLine("  Vendor", "ACME"), "  Vendor = [ACME]");
  EXPECT_EQ(NumberLine(" BusType", 11, "SATA"), " BusType = [11] (SATA)");
  // A value without a known name passes a null pointer, and the line must print (NULL) rather than
  // read through it.
  EXPECT_EQ(NumberLine(" BusType", 99, nullptr), " BusType = [99] (NULL)");
  EXPECT_EQ(Int64Line(" NSZE", -1), " NSZE = [-1]");
  EXPECT_EQ(SizeLine(" DiskLength", 1024), " DiskLength = [1024] (1.00 KB)");
  // The bracketed size is divided by powers of 1024: 500107862016 / 1073741824 = 465.76, rounded
  // to two decimals. The exact byte count stays beside it.
  EXPECT_EQ(SizeLine(" DiskLength", 500107862016ULL), " DiskLength = [500107862016] (465.76 GB)");
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so it would print as a negative
  // number if the value went through an int.
  EXPECT_EQ(UnsignedLine(" NN", 4000000000u), " NN = [4000000000]");
  EXPECT_EQ(Hex8Line(" T", 0x0A), " T = [0x0A]");
  EXPECT_EQ(Hex16Line(" T", 0xBEEF), " T = [0xBEEF]");
  EXPECT_EQ(Hex32Line(" T", 0x1F), " T = [0x0000001F]");
  // The 64-bit form is not padded to its full width: ten digits go in and ten come out, while the
  // 8, 16 and 32-bit forms show fixed widths of 2, 4 and 8 digits.
  EXPECT_EQ(Hex64Line(" T", 0x123456789AULL), " T = [0x123456789A]");
  EXPECT_EQ(FlagLine(" F", true), " F = [true]");
  EXPECT_EQ(FlagLine(" F", false), " F = [false]");
}

// The input is 19 bytes: 16 fill the first row and 3 start a second, which makes three lines with
// the header.
TEST(DeviceReportFormat, HexDumpLayout) {
  std::vector<uint8_t> data;
  for (char c : std::string("ABCDEFGHIJKLMNOP")) data.push_back(uint8_t(c));
  // These three bytes sit on the edge of the printable range: 0x00 and 0x7F must show as dots in
  // the text column, while '~' (0x7E) is the last character shown as itself.
  data.push_back(0x00);
  data.push_back(0x7F);
  data.push_back('~');
  const std::vector<std::string> lines = HexDumpLines(data.data(), data.size());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "        0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F   [0123456789ABCDEF]");
  EXPECT_EQ(lines[1], " 0000 : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  [ABCDEFGHIJKLMNOP]");
  // Row offsets are hexadecimal, so the second row starts at 0010. The 13 missing bytes leave 39
  // blanks, three for each, which keeps the text column in place.
  EXPECT_EQ(lines[2], " 0010 : 00 7F 7E                                         [..~]");
  // The bracket stands under the header's bracket on every row.
  EXPECT_EQ(lines[1].find('['), lines[0].find('['));
  EXPECT_EQ(lines[2].find('['), lines[0].find('['));
  // No bytes means no lines at all, not a header standing alone.
  EXPECT_TRUE(HexDumpLines(data.data(), 0).empty());
}

// Checks the raw bytes that reach the sink: Begin writes the BOM FF FE, and each line then goes
// out as little-endian 16-bit units closed by CR LF.
TEST(DeviceReportFormat, Utf16WithBomAndCrLf) {
  clBufferSink sink;
  clReportWriter w(sink);
  ASSERT_TRUE(w.Begin());
  // The byte 0xE9 must become the unit 0x00E9. Treated as UTF-8 it would be an incomplete
  // sequence, so this tells widening apart from decoding.
  ASSERT_TRUE(w.Line("a\xE9"));  // 8-bit text widened byte by byte
  // U+0416 has a non-zero high byte, so the expected pair 0x16, 0x04 proves that the low byte
  // comes first and that wide text is not narrowed on the way.
  ASSERT_TRUE(w.TextW(" N", u"\u0416"));
  const std::vector<uint8_t> expected = {0xFF, 0xFE, 'a', 0, 0xE9, 0, '\r', 0, '\n', 0, ' ', 0, 'N', 0, ' ', 0,
                                         '=',  0,    ' ', 0, '[',  0, 0x16, 0x04, ']', 0, '\r', 0, '\n', 0};
  EXPECT_EQ(sink.bytes, expected);
}

// ---- A recorded machine: two disks (one behind a USB bridge), an NVMe
// disk, and a failing query of each kind.

std::vector<uint8_t> DeviceDescriptor() {
  // The zero fill also ends the strings copied in below, because memcpy is given only their
  // visible characters.
  std::vector<uint8_t> d(64, 0);
  PutLe32(&d[0], 1);
  // The descriptor's own size. RawPropertiesCutToTheDescriptor overwrites this field to check that
  // decoding stops at it.
  PutLe32(&d[4], 64);
  d[8] = 0;   // direct access
  d[10] = 0;  // fixed
  d[11] = 1;  // command queueing
  // Offsets from the start of the descriptor to the vendor, product, revision and serial strings.
  // They must match the memcpy targets at the end of this function; the revision offset of 0 means
  // there is no such string.
  PutLe32(&d[12], 40);
  PutLe32(&d[16], 44);
  PutLe32(&d[20], 0);
  PutLe32(&d[24], 56);
  // Bus type 11 is SATA. The next field counts the raw property bytes, which begin at offset 36,
  // so two of them end at 38, just before the first string at 40.
  PutLe32(&d[28], 11);
  PutLe32(&d[32], 2);
  d[36] = 0xAB;
  d[37] = 0xCD;
  std::memcpy(&d[40], "ATA", 3);
  std::memcpy(&d[44], "WDC WD5000", 10);
  std::memcpy(&d[56], "WX12345", 7);
  return d;
}

// Builds raw SMBIOS data: an 8-byte header and three structures. Each structure is a formatted
// part whose second byte is its length, followed by its strings. Fields in the formatted part name
// a string by its 1-based number, not by its position in the bytes.
std::vector<uint8_t> SmbiosBytes() {
  std::vector<uint8_t> t;
  // Type 0: vendor 1, version 2, date 3.
  const uint8_t bios[] = {0, 0x12, 0x00, 0x00, 1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  t.insert(t.end(), std::begin(bios), std::end(bios));
  // The + 1 copies each string's terminator. The single zero pushed afterwards is then the second
  // in a row, which is what ends the structure.
  for (const char* s : {"ACME BIOS", "1.07", "03/14/2024"}) t.insert(t.end(), s, s + std::strlen(s) + 1);
  t.push_back(0);
  // Type 1 with strings, serial absent (0).
  const uint8_t sys[] = {1, 0x08, 0x01, 0x00, 1, 2, 0, 0};
  t.insert(t.end(), std::begin(sys), std::end(sys));
  for (const char* s : {"ACME", "Bench 9"}) t.insert(t.end(), s, s + std::strlen(s) + 1);
  t.push_back(0);
  // Type 127 without strings.
  const uint8_t end[] = {127, 4, 0x02, 0x00, 0, 0};
  // A structure without strings still needs two zero bytes after its formatted part, here the
  // 4-byte header.
  t.insert(t.end(), std::begin(end), std::end(end));
  // Header: calling method, version 3.4, DMI revision, table length.
  std::vector<uint8_t> data(8 + t.size(), 0);
  data[1] = 3;
  data[2] = 4;
  // The length covers the table alone and leaves out the 8 header bytes.
  // SmbiosStructuresAndStrings depends on this when it writes the whole size here to get a length
  // that is 8 too large.
  PutLe32(&data[4], uint32_t(t.size()));
  std::copy(t.begin(), t.end(), data.begin() + 8);
  return data;
}

// An NVMe Identify Controller answer with its fields at the standard's offsets, little-endian.
// Fields not set here stay zero through the empty initialiser.
NvmeBlock ControllerBlock() {
  NvmeBlock b{};
  PutLe16(&b[0], 0x144D);
  PutLe16(&b[2], 0x144D);
  // NVMe text fields have a fixed width, are padded with spaces and carry no terminator. The fill
  // therefore comes first and the text is laid over it; the other order would wipe the text.
  std::memset(&b[4], ' ', 20);
  std::memcpy(&b[4], "S4EVNX0N123456", 14);
  std::memset(&b[24], ' ', 40);
  std::memcpy(&b[24], "Samsung SSD 970 EVO Plus 1TB", 28);
  std::memset(&b[64], ' ', 8);
  std::memcpy(&b[64], "2B2QEXM7", 8);
  // The IEEE vendor identifier is stored lowest byte first here, so 38 25 00 reads as 00-25-38.
  // The namespace block holds the same identifier in reading order.
  b[73] = 0x38;
  b[74] = 0x25;
  b[75] = 0x00;
  PutLe16(&b[78], 4);
  // The version is packed as major, minor and tertiary number: 0x00010300 is 1.3.0.
  PutLe32(&b[80], 0x00010300);
  PutLe16(&b[256], 0x0017);
  b[260] = 0x16;
  // NVMe gives the warning and critical temperature limits in kelvin: 358 is 85 degrees Celsius
  // and 363 is 90.
  PutLe16(&b[266], 358);
  PutLe16(&b[268], 358 + 5);
  PutLe32(&b[328], 0x3);
  // Two namespaces, matching the two entries that Disks() adds for this controller.
  PutLe32(&b[516], 2);
  return b;
}

NvmeBlock NamespaceBlock() {
  NvmeBlock b{};
  // Size, capacity and use are counted in logical blocks, not bytes. With the 512-byte format
  // chosen below, 1953525168 blocks are 1000204886016 bytes.
  PutLe64(&b[0], 1953525168);
  PutLe64(&b[8], 1953525168);
  PutLe64(&b[16], 1000000);
  // The format count is stored as one less than the real number, so 1 means two. The next byte
  // selects format 0 as the one in use.
  b[25] = 1;  // two formats
  b[26] = 0;
  // Format entries are 4 bytes each from offset 128, and the third byte is the block size as a
  // power of two: 9 gives 512 bytes and 12 gives 4096.
  b[128 + 2] = 9;
  b[132 + 2] = 12;
  b[132 + 3] = 1;
  b[104] = 0x00;
  b[105] = 0x25;
  b[106] = 0x38;
  b[120] = 0xAA;
  return b;
}

// Nodes made here differ only in instance and friendly name, so the remaining fields look the same
// wherever a node appears in the report.
ReportDeviceNode Node(uint32_t instance, const char16_t* name) {
  ReportDeviceNode n;
  n.instance = instance;
  n.friendlyName = name;
  n.description = u"Disk drive";
  n.instanceId = u"SCSI\\DISK&VEN_WDC\\4&1";
  n.driverKey = u"{4d36e967-e325-11ce-bfc1-08002be10318}\\0000";
  n.ancestors = {0x10, 0x1};
  n.lowerFilters = {u"EhStorClass"};
  return n;
}

// A FAT16 boot sector as mkfs.fat writes one: 512-byte sectors, 4 per
// cluster, 1 reserved, 2 FATs of 64 sectors, 512 root entries, 65536 sectors.
std::vector<uint8_t> Fat16Boot() {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(&b[3], "mkfs.fat", 8);
  PutLe16(&b[11], 512);
  b[13] = 4;
  PutLe16(&b[14], 1);
  b[16] = 2;
  PutLe16(&b[17], 512);
  b[21] = 0xF8;
  PutLe16(&b[22], 64);
  // 65536 is one more than the 16-bit sector count at offset 19 can hold. That field stays 0 and
  // the 32-bit count at offset 32 carries the total.
  PutLe32(&b[32], 65536);
  // The extended boot signature 0x29 says that the serial number, label and type text after it are
  // present.
  b[38] = 0x29;
  std::memcpy(&b[43], "BENCH      ", 11);
  std::memcpy(&b[54], "FAT16   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The fields mkfs.exfat wrote for a 64 MiB volume, as dump.exfat shows them:
// 131072 sectors, FAT at 2048 for 128 sectors, cluster heap at 4096 with
// 15872 clusters of 4 KiB, root folder at cluster 5.
std::vector<uint8_t> ExFatBoot() {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  std::memcpy(&b[3], "EXFAT   ", 8);
  PutLe64(&b[72], 131072);
  PutLe32(&b[80], 2048);
  PutLe32(&b[84], 128);
  PutLe32(&b[88], 4096);
  PutLe32(&b[92], 15872);
  PutLe32(&b[96], 5);
  PutLe32(&b[100], 0x7FB6F295);
  PutLe16(&b[104], 0x0100);
  // Sector and cluster sizes are powers of two in exFAT: 1 << 9 is 512 bytes a sector and 1 << 3
  // is 8 sectors a cluster, together 4096 bytes. The figures agree: 4096 + 15872 * 8 = 131072
  // sectors.
  b[108] = 9;
  b[109] = 3;
  b[110] = 1;
  b[111] = 0x80;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// An NTFS boot sector: 8 sectors per cluster, 204799 sectors, $MFT at
// cluster 4, its mirror at 12799, 1 KiB file records, 4 KiB index records.
std::vector<uint8_t> NtfsBoot() {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  std::memcpy(&b[3], "NTFS    ", 8);
  PutLe16(&b[11], 512);
  b[13] = 8;
  b[21] = 0xF8;
  PutLe64(&b[40], 204799);
  PutLe64(&b[48], 4);
  PutLe64(&b[56], 12799);
  // Record sizes are signed bytes. A negative value is a power of two in bytes: 0xF6 is -10, so 1
  // << 10 = 1024. A positive value counts clusters: the 1 at offset 68 is one cluster of 8 * 512 =
  // 4096 bytes.
  b[64] = 0xF6;
  b[68] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

ReportUsbEntry UsbEntry(UsbEntryKind kind, uint32_t instance) {
  ReportUsbEntry e;
  e.kind = kind;
  e.instance = instance;
  return e;
}

// Gives the same answers on every call, so two reports made with the same time can be compared
// byte by byte. A changed value that shows in the report needs the same change in the golden file.
class clRecordedMachine : public clReportMachine {
 public:
  ReportAnswer<ReportOsFacts> OsFacts() override {
    ReportOsFacts f;
    f.platformId = 2;
    f.major = 10;
    f.minor = 0;
    f.build = 19045;
    f.productType = 0x30;
    f.productName = "Professional";
    f.versionCode = 65805;  // Windows 10
    f.architecture = 2;     // x64
    f.admin = true;
    return ReportAnswer<ReportOsFacts>::Of(f);
  }
  ReportAnswer<ReportCpuFacts> CpuFacts() override { return ReportAnswer<ReportCpuFacts>::Failed(kErrorNotSupported); }
  ReportAnswer<std::vector<uint8_t>> SmbiosData() override {
    return ReportAnswer<std::vector<uint8_t>>::Of(SmbiosBytes());
  }
  ReportAnswer<ReportMemoryFacts> Memory() override {
    // The casts widen the numbers before the shift; 3 << 30 and 8 << 30 do not fit in a 32-bit
    // int.
    return ReportAnswer<ReportMemoryFacts>::Of({uint64_t(3) << 30, uint64_t(8) << 30});
  }
  ReportAnswer<uint32_t> UiLanguage() override { return ReportAnswer<uint32_t>::Of(1033); }
  std::optional<ReportAnswer<std::u16string>> DnsHostname() override {
    return ReportAnswer<std::u16string>::Of(u"bench-pc");
  }
  std::optional<ReportAnswer<std::u16string>> NetBiosName() override {
    // This code and the 1332 of UserName() are two of the named codes in
    // FailureLineNamesFourCodes, so the names are also seen in a whole report.
    return ReportAnswer<std::u16string>::Failed(1355);
  }
  std::optional<ReportAnswer<std::u16string>> UserName() override { return ReportAnswer<std::u16string>::Failed(1332); }
  // One view answers and the other fails inside a list that was itself obtained, so the report has
  // to deal with both results side by side. The second application has no version.
  std::optional<std::vector<ReportAnswer<std::vector<ReportApp>>>> InstalledApps() override {
    std::vector<ReportAnswer<std::vector<ReportApp>>> views;
    views.push_back(ReportAnswer<std::vector<ReportApp>>::Of({{u"Notepad++", u"8.6"}, {u"Tool", u""}}));
    views.push_back(ReportAnswer<std::vector<ReportApp>>::Failed(5));
    return views;
  }
  std::optional<ReportAnswer<std::vector<ReportInterface>>> NetInterfaces() override {
    return ReportAnswer<std::vector<ReportInterface>>::Of({{7, u"\\DEVICE\\TCPIP_{AB}"}});
  }
  std::optional<ReportAnswer<std::vector<ReportAdapter>>> NetAdapters() override {
    return ReportAnswer<std::vector<ReportAdapter>>::Failed(234);
  }
  // Nodes and filters fail independently: the ATA class has nodes but no filters, the USB class
  // has filters but no nodes. Any other class succeeds with empty results, which is a different
  // answer from a failure.
  std::optional<ReportDeviceClass> DeviceClass(const std::string& guid, bool onlyPresent) override {
    ReportDeviceClass c;
    if (guid == kClassAta) {
      c.nodes = ReportAnswer<std::vector<ReportDeviceNode>>::Of({Node(0x20, u"Standard SATA AHCI Controller")});
      c.filters = ReportAnswer<ReportFilters>::Failed(2);
    } else if (guid == kClassUsb) {
      // The report must ask for absent USB devices as well as present ones. The check sits here
      // because only the machine sees the argument, and it is a non-fatal EXPECT because a fatal
      // assertion needs a function returning void.
      EXPECT_FALSE(onlyPresent);
      c.nodes = ReportAnswer<std::vector<ReportDeviceNode>>::Failed(13);
      c.filters = ReportAnswer<ReportFilters>::Of({{u"UsbFilter"}, {}});
    } else {
      c.nodes = ReportAnswer<std::vector<ReportDeviceNode>>::Of({});
      c.filters = ReportAnswer<ReportFilters>::Of({});
    }
    return c;
  }
  std::optional<std::vector<ReportUsbEntry>> UsbList() override {
    ReportUsbEntry hci = UsbEntry(UsbEntryKind::HostController, 0x30);
    ReportUsbEntry hub = UsbEntry(UsbEntryKind::Hub, 0x31);
    hub.portCount = 4;
    hub.portNumber = 0;
    ReportUsbEntry dev = UsbEntry(UsbEntryKind::Device, 0x32);
    dev.portNumber = 2;
    // The USB version is binary-coded decimal: 0x300 is 3.00. The vendor and product numbers that
    // follow are those of the bridge in front of disk 1 in Disks().
    dev.usbVersion = 0x300;
    dev.vendorId = 0x174C;
    dev.productId = 0x55AA;
    dev.manufacturer = "ASMedia";
    dev.product = "ASM1153E";
    dev.serialNumber = "123456789012";
    ReportUsbEntry lost = UsbEntry(UsbEntryKind::Device, 0x33);
    // An entry whose port could not be read: beyond kind, instance and this failure, its fields
    // keep their defaults.
    lost.failure = UsbEntryFailure::PortInformation;
    return std::vector<ReportUsbEntry>{hci, hub, dev, lost};
  }
  std::vector<ReportDisk> Disks() override {
    // All three disks are created at once because the references below point into the vector.
    // Growing it later could move the elements and leave those references dangling.
    std::vector<ReportDisk> disks(3);
    ReportDisk& sata = disks[0];
    sata.number = 0;
    sata.systemDisk = true;
    sata.driveLetters = "C:";
    sata.node = Node(0x40, u"WDC WD5000");
    sata.deviceDescriptor = ReportAnswer<std::vector<uint8_t>>::Of(DeviceDescriptor());
    sata.adapter = ReportAnswer<ReportAdapterFacts>::Failed(1);
    sata.trimEnabled = ReportAnswer<bool>::Of(false);
    sata.temperatures = ReportAnswer<std::vector<ReportTemperature>>::Of({{0, 35, 70, 0}});
    sata.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({7, 0, 0});
    // 60801 * 255 * 63 * 512 = 500105249280 bytes, slightly less than the length given below,
    // because a geometry counts whole cylinders only.
    sata.geometry = ReportAnswer<ReportGeometry>::Of({12, 60801, 255, 63, 512});
    sata.hotplug = ReportAnswer<ReportHotplug>::Of({});
    sata.scsiAddress = ReportAnswer<ReportScsiAddress>::Of({0, 0, 1, 0});
    sata.length = ReportAnswer<uint64_t>::Of(500107862016ULL);
    sata.writable = ReportAnswer<bool>::Of(true);
    ReportDriveLayout mbr;
    mbr.style = LayoutStyle::Mbr;
    mbr.signature = 0x1234ABCD;
    ReportPartitionEntry p1;
    p1.start = 1048576;
    p1.length = 104857600;
    p1.number = 1;
    p1.mbrType = 7;
    p1.bootable = true;
    ReportPartitionEntry empty;
    empty.empty = true;
    // The unused slot stays in the list after the real partition, as a slot of an MBR table does.
    mbr.entries = {p1, empty};
    sata.layout = ReportAnswer<ReportDriveLayout>::Of(mbr);
    sata.busType = 11;
    sata.identify = test::MakeIdentify("WDC WD5000AAKX", "WD-WCAYU1234567", "15.01H15");
    // A reference into the optional, so the words set below change the disk's own block, not a
    // copy.
    IdentifyBlock& id = *sata.identify;
    test::SetWord(id, 76, 0x000E);     // SATA 1.5, 3 and 6 Gb/s
    test::SetWord(id, 77, 0x0006);     // running at 6 Gb/s
    test::SetWord(id, 80, 0x01F0);     // ATA8-ACS
    // Word 83 says that 48-bit addresses are supported; bit 10 of word 86 below says that they are
    // enabled.
    test::SetWord(id, 83, 0x4400);     // 48-bit addresses
    test::SetWord(id, 84, 0x0100);     // WWN present
    test::SetWord(id, 86, 0x0400);
    // The low byte lists the supported modes, seven bits for 0 to 6. The high byte marks the
    // selected one: 0x20 is bit 5.
    test::SetWord(id, 88, 0x207F);     // UDMA 0-6 supported, 5 selected
    test::SetWord(id, 108, 0x5001);    // WWN 5001B444A1234567
    test::SetWord(id, 109, 0xB444);
    test::SetWord(id, 110, 0xA123);
    test::SetWord(id, 111, 0x4567);
    // The sector count is stored lowest word first: 0x3A386030 = 976773168, and times 512 that is
    // the 500107862016 bytes of sata.length. The WWN in words 108 to 111 runs the other way,
    // highest word first.
    test::SetWord(id, 100, 0x6030);    // 976773168 sectors
    test::SetWord(id, 101, 0x3A38);
    test::SetWord(id, 217, 7200);
    // The integrity word makes the byte sum 0.
    uint8_t sum = 0xA5;
    // Must run after every SetWord above, as a later change would spoil the sum. It starts at 0xA5
    // to include the signature in byte 510, then adds bytes 0 to 509. Byte 511 receives the
    // negated sum: for a sum of 0x30 that is 0xD0, and both add up to 0x100, which is 0 in a byte.
    for (size_t i = 0; i < 510; ++i) sum = uint8_t(sum + id[i]);
    test::SetWord(id, 255, uint16_t(0x00A5 | (uint8_t(0 - sum) << 8)));

    ReportDisk& usb = disks[1];
    usb.number = 1;
    // Opening this disk fails, yet the bridge and SCSI facts below are still filled in, so the
    // report meets an open error and identity data on the same disk.
    usb.openError = 5;
    usb.usb = true;
    usb.busType = 7;
    usb.bridge = ReportUsbBridge{0x174C, 0x55AA};
    ReportScsiFacts scsi;
    // SCSI inquiry text is padded with spaces, so the block starts as spaces and the binary bytes
    // and names are written over them.
    scsi.inquiry.assign(36, ' ');
    scsi.inquiry[0] = 0;
    scsi.inquiry[1] = 0;
    scsi.inquiry[2] = 6;
    std::memcpy(&scsi.inquiry[8], "ASMT    ", 8);
    std::memcpy(&scsi.inquiry[16], "2115            ", 16);
    std::memcpy(&scsi.inquiry[32], "0   ", 4);
    scsi.capacity10 = true;
    scsi.blockSize10 = 512;
    // All ones in the 10-byte capacity answer means that the 16-byte form has to be asked. That
    // form gives the last block, not the count: 1953525167 stands for 1953525168 blocks of 512
    // bytes, or 1000204886016 bytes.
    scsi.maxBlock10 = 0xFFFFFFFF;
    scsi.capacity16 = true;
    scsi.blockSize16 = 512;
    scsi.maxBlock16 = 1953525167;
    usb.scsi = scsi;

    ReportDisk& nvme = disks[2];
    nvme.number = 2;
    nvme.busType = 17;
    nvme.deviceDescriptor = ReportAnswer<std::vector<uint8_t>>::Failed(87);
    nvme.adapter.error = nvme.trimEnabled.error = nvme.temperatures.error = 50;
    nvme.deviceNumber.error = nvme.geometry.error = nvme.hotplug.error = nvme.scsiAddress.error = 1;
    nvme.length.error = nvme.writable.error = 21;
    // An answer that succeeded but holds a default layout, unlike the failed queries around it.
    nvme.layout = ReportAnswer<ReportDriveLayout>::Of(ReportDriveLayout{});
    ReportNvmeFacts n;
    n.slotSpeed = ReportPciSpeed{3, 4, 3, 2};
    n.controller = ReportAnswer<NvmeBlock>::Of(ControllerBlock());
    // The first namespace can be read and the second fails with 1117, so one controller shows both
    // outcomes.
    n.namespaces.emplace_back(1, ReportAnswer<NvmeBlock>::Of(NamespaceBlock()));
    n.namespaces.emplace_back(2, ReportAnswer<NvmeBlock>::Failed(1117));
    nvme.nvme = n;
    return disks;
  }
  std::optional<std::vector<ReportOptical>> Opticals() override {
    ReportOptical o;
    o.number = 0;
    o.openError = 2;
    return std::vector<ReportOptical>{o};
  }
  // Each volume takes a different path: complete, failed root and boot sector, failed open, zeroed
  // sector, failed read for lack of memory, unknown content, and exFAT. The order of the returned
  // list matters for the golden comparison.
  std::optional<std::vector<ReportVolume>> Volumes() override {
    ReportVolume ok;
    ok.name = u"\\\\?\\Volume{11}\\";
    ok.root = ReportAnswer<std::u16string>::Of(u"C:\\");
    ok.info = Info();
    ok.bootSector = ReportAnswer<std::vector<uint8_t>>::Of(Fat16Boot());
    // 33554432 bytes, the same as the total sectors in Fat16Boot() and the partition length below.
    ok.bytes = 65536ull * 512;
    ReportVolumeStorage gpt;
    gpt.deviceName = ReportAnswer<std::u16string>::Of(u"\\Device\\HarddiskVolume4");
    // Device type, device number and partition number: type 7 is a disk, and partition 2 agrees
    // with part.entry.number.
    gpt.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({7, 1, 2});
    gpt.geometry = ReportAnswer<ReportGeometry>::Failed(1);
    gpt.hotplug = ReportAnswer<ReportHotplug>::Of({false, false, true, false});
    ReportPartitionInfo part;
    part.style = LayoutStyle::Gpt;
    part.entry.start = 1048576;
    part.entry.length = 65536ull * 512;
    part.entry.number = 2;
    // The first three groups of a GUID are stored little-endian and the rest in reading order, so
    // these bytes read EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, the type of a basic data partition.
    part.entry.typeGuid = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    part.entry.uniqueGuid[15] = 0x42;
    part.entry.name = u"Basic data partition";
    gpt.partition = ReportAnswer<ReportPartitionInfo>::Of(part);
    // A volume spanning two disks.
    gpt.extents = ReportAnswer<std::vector<ReportExtent>>::Of({{1, 1048576, 16777216}, {2, 32256, 16777216}});
    // The two extents of 16777216 bytes together make up the 33554432 bytes of the volume.
    ok.storage = gpt;
    ReportVolume lost;
    lost.name = u"\\\\?\\Volume{22}\\";
    lost.root = ReportAnswer<std::u16string>::Failed(1);
    lost.bootSector = ReportAnswer<std::vector<uint8_t>>::Failed(21);
    ReportVolume locked;
    locked.name = u"\\\\?\\Volume{55}\\";
    locked.root = ReportAnswer<std::u16string>::Of(u"F:\\");
    // The volume information is known although the volume cannot be opened; the two come from
    // separate answers.
    locked.info = Info();
    locked.openError = 5;
    // Linux partitions: no root path, only the first sector.
    ReportVolume blank;
    blank.name = u"/dev/sdb, partition 2";
    blank.bootSector = ReportAnswer<std::vector<uint8_t>>::Of(std::vector<uint8_t>(512, 0));
    ReportVolume nobuffer;
    nobuffer.name = u"/dev/sdb, partition 3";
    nobuffer.bootSector = ReportAnswer<std::vector<uint8_t>>::Failed(kErrorOutOfMemory);
    // Only the closing 55 AA signature is set, with no file system name, which separates an
    // unrecognised boot sector from the entirely blank one above.
    std::vector<uint8_t> foreign(512, 0);
    foreign[510] = 0x55;
    foreign[511] = 0xAA;
    ReportVolume unknown;
    unknown.name = u"/dev/sdb, partition 4";
    unknown.bootSector = ReportAnswer<std::vector<uint8_t>>::Of(foreign);
    ReportVolume exfat;
    exfat.name = u"/dev/sdb, partition 5";
    exfat.bootSector = ReportAnswer<std::vector<uint8_t>>::Of(ExFatBoot());
    return std::vector<ReportVolume>{ok, lost, locked, blank, nobuffer, unknown, exfat};
  }
  std::optional<std::vector<ReportDriveLetter>> DriveLetters() override {
    ReportDriveLetter c;
    c.letter = 'C';
    c.volumeName = u"\\\\?\\Volume{11}\\";
    c.info = Info();
    c.bootSector = ReportAnswer<std::vector<uint8_t>>::Of(NtfsBoot());
    ReportVolumeStorage mbr;
    mbr.deviceName = ReportAnswer<std::u16string>::Failed(50);
    mbr.deviceNumber = ReportAnswer<ReportDeviceNumber>::Failed(1);
    mbr.geometry = ReportAnswer<ReportGeometry>::Of({12, 1305, 255, 63, 512});
    mbr.hotplug = ReportAnswer<ReportHotplug>::Failed(1);
    ReportPartitionInfo first;
    first.style = LayoutStyle::Mbr;
    first.entry.start = 32256;
    // The length is exactly 1305 * 255 * 63 * 512 from the geometry above, and the start of 32256
    // is one track of 63 sectors of 512 bytes.
    first.entry.length = 10733990400ull;
    first.entry.number = 1;
    first.entry.mbrType = 0x07;
    first.entry.bootable = true;
    mbr.partition = ReportAnswer<ReportPartitionInfo>::Of(first);
    mbr.extents = ReportAnswer<std::vector<ReportExtent>>::Failed(5);
    c.storage = mbr;
    ReportDriveLetter d;
    d.letter = 'D';
    d.volumeName = u"\\\\?\\Volume{44}\\";
    d.info = Info();
    // Drive types follow the Win32 numbering: 2 removable, 3 fixed, 4 network, 5 CD-ROM. Info()
    // sets 3, so the other letters replace it after the copy.
    d.info.driveType = 5;
    ReportVolumeStorage cd;
    cd.deviceName = ReportAnswer<std::u16string>::Of(u"\\Device\\CdRom0");
    // The partition number is -1 as an unsigned value, which Windows gives for a device that
    // cannot be partitioned.
    cd.deviceNumber = ReportAnswer<ReportDeviceNumber>::Of({2, 0, 0xFFFFFFFFu});
    cd.geometry = ReportAnswer<ReportGeometry>::Of({11, 1, 64, 32, 2048});
    cd.hotplug = ReportAnswer<ReportHotplug>::Of({true, false, false, false});
    cd.partition = ReportAnswer<ReportPartitionInfo>::Of(ReportPartitionInfo{});
    d.storage = cd;
    ReportDriveLetter e;
    e.letter = 'E';
    e.volumeName = u"\\\\?\\Volume{33}\\";
    e.info = Info();
    e.info.driveType = 2;
    e.openError = 5;
    ReportDriveLetter z;
    z.letter = 'Z';
    z.volumeName = u"Z:\\";
    // Z: does not start from Info(), so the file system and serial keep their defaults while label
    // and space are failures.
    z.info.driveType = 4;
    z.info.label = ReportAnswer<std::u16string>::Failed(5);
    z.info.space = ReportAnswer<std::pair<uint64_t, uint64_t>>::Failed(5);
    z.connectionName = u"\\\\server\\share";
    return std::vector<ReportDriveLetter>{c, d, e, z};
  }

 private:
  // Returned by value, so a caller can change one field, as D: and E: do with the drive type,
  // without touching the others.
  static ReportVolumeInfo Info() {
    ReportVolumeInfo v;
    v.driveType = 3;
    v.label = ReportAnswer<std::u16string>::Of(u"System");
    v.fileSystem = u"NTFS";
    v.serial = 0xA1B2C3D4;
    v.space = ReportAnswer<std::pair<uint64_t, uint64_t>>::Of({104857600, 52428800});
    v.volumeName = ReportAnswer<std::u16string>::Failed(1);
    return v;
  }
};

// A fixed time in place of the clock, because the report is compared byte by byte with a stored
// file.
const LocalTime kNow{2026, 3, 7, 9, 5, 2, 0};

std::string GoldenPath() {
#ifdef _WIN32
  // The drive letter is put straight in front of D2_UNIT_DIR, so on Windows that macro has to be a
  // rooted path without a drive of its own.
  return std::string("Z:") + D2_UNIT_DIR + "/golden/DeviceInfo_recorded.txt";
#else
  return std::string(D2_UNIT_DIR) + "/golden/DeviceInfo_recorded.txt";
#endif
}

// The golden file is kept as readable UTF-8 text with LF line ends; the
// report must be exactly its UTF-16LE form with a BOM and CR LF.
std::vector<uint8_t> ExpectedBytes(const std::string& golden) {
  std::vector<uint8_t> bytes(kReportBom, kReportBom + 2);
  std::istringstream in(golden);
  std::string line;
  // getline removes the LF, so EncodeLine has to supply the line end. A missing LF on the last
  // line makes no difference, but a golden file saved with CR LF would fail, because the CR stays
  // in the text.
  while (std::getline(in, line)) {
    const std::vector<uint8_t> encoded = EncodeLine(Utf8ToUtf16(line));
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  return bytes;
}

// Turns report bytes back into readable text for a failure message. It loses detail on purpose of
// reading: the BOM is skipped unchecked and each CR is dropped, so equal text does not prove equal
// bytes.
std::string ReportAsUtf8(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  // Starts behind the two BOM bytes; the i + 1 in the condition keeps an odd last byte from being
  // read as half a unit.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (unit != u'\r') text += unit;
  }
  return Utf16ToUtf8(text);
}

TEST(DeviceReport, RecordedMachineMatchesGoldenFile) {
  clRecordedMachine machine;
  clBufferSink sink;
  ASSERT_EQ(WriteDeviceReport(machine, sink, kNow), kOk);
  std::ifstream in(GoldenPath(), std::ios::binary);
  ASSERT_TRUE(in) << GoldenPath();
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (sink.bytes != ExpectedBytes(golden)) {
    // Both texts in full, so a reviewer sees the changed lines; with
    // D2_REPORT_ACTUAL=FILE the report's text goes there to be diffed.
    if (const char* actual = std::getenv("D2_REPORT_ACTUAL")) std::ofstream(actual) << ReportAsUtf8(sink.bytes);
    EXPECT_EQ(ReportAsUtf8(sink.bytes), golden);
    // Needed besides the text comparison: if only the BOM or a CR differs, both texts are equal
    // and the EXPECT_EQ above passes.
    FAIL() << "report bytes differ from the golden file";
  }
}

TEST(DeviceReport, FailedWriteEndsTheReport) {
  clRecordedMachine machine;
  clBufferSink whole;
  // An undisturbed run first, to learn how many writes the report makes and which bytes it should
  // begin with.
  ASSERT_EQ(WriteDeviceReport(machine, whole, kNow), kOk);
  // Covers the first write, the second, points further in and the very last, where the failure
  // must still reach the return value. The fixed 40 relies on the report making at least that many
  // writes.
  for (int failAt : {1, 2, 40, whole.writes / 2, whole.writes}) {
    clBufferSink sink(failAt);
    EXPECT_EQ(WriteDeviceReport(machine, sink, kNow), kErrorIoDevice) << failAt;
    EXPECT_TRUE(sink.failed);
    EXPECT_EQ(sink.writes, failAt) << "writes went on after the failed one";
    // What was written is the start of the whole report, and nothing of it
    // after the hole.
    ASSERT_LE(sink.bytes.size(), whole.bytes.size());
    // This form of std::equal takes no end for the second range, so the size check before it must
    // be a fatal ASSERT; otherwise the comparison could run past the whole report.
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.bytes.begin())) << failAt;
  }
}

TEST(DeviceReport, SmbiosStructuresAndStrings) {
  const std::vector<uint8_t> data = SmbiosBytes();
  SmbiosTable table;
  ASSERT_TRUE(DecodeSmbiosData(data.data(), data.size(), table));
  EXPECT_EQ(table.major, 3);
  EXPECT_EQ(table.minor, 4);
  ASSERT_EQ(table.structures.size(), 3u);
  // The argument is the offset of the byte that holds the string number, not the number itself:
  // byte 8 of the BIOS structure holds 3, which selects its third string.
  EXPECT_EQ(table.structures[0].String(8), "03/14/2024");
  EXPECT_EQ(table.structures[1].String(5), "Bench 9");
  EXPECT_EQ(table.structures[1].String(7), "");  // string number 0
  EXPECT_EQ(table.structures[1].String(20), "");  // past the formatted part
  EXPECT_EQ(table.structures[2].type, 127);
  // A length beyond the data is refused; a table cut inside a structure
  // keeps the structures before it.
  std::vector<uint8_t> longer = data;
  // The size of the whole buffer claims 8 bytes more than follow the header.
  PutLe32(&longer[4], uint32_t(data.size()));
  EXPECT_FALSE(DecodeSmbiosData(longer.data(), longer.size(), table));
  // Type 0 takes 18 formatted bytes and 27 of strings and its end.
  std::vector<uint8_t> cut(data.begin(), data.begin() + 8 + 48);
  // The first structure takes 45 bytes, so 48 leave 3 bytes of the second, less than even its
  // 4-byte header.
  PutLe32(&cut[4], 48);
  ASSERT_TRUE(DecodeSmbiosData(cut.data(), cut.size(), table));
  EXPECT_EQ(table.structures.size(), 1u);
}

TEST(DeviceReport, RawPropertiesCutToTheDescriptor) {
  std::vector<uint8_t> d = DeviceDescriptor();
  StorageDeviceFacts facts;
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), facts));
  // The raw bytes are taken from offset 36 and number exactly what the descriptor announces, so
  // the strings after them stay out.
  EXPECT_EQ(facts.rawProperties, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_TRUE(facts.commandQueueing);
  // More raw bytes announced than the descriptor holds: only those held.
  PutLe32(&d[32], 1000);
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), facts));
  // The descriptor's 64 bytes less the 36 in front of the raw data leave 28, whatever the
  // announced 1000 says.
  EXPECT_EQ(facts.rawProperties.size(), 64u - 36u);
  // A size field smaller than the bytes present limits them too.
  PutLe32(&d[4], 37);
  // The same facts object is used for all three decodes, so this also shows that old raw bytes are
  // replaced, not added to. A size of 37 leaves one byte after offset 36.
  ASSERT_TRUE(DecodeDeviceDescriptor(d.data(), d.size(), facts));
  EXPECT_EQ(facts.rawProperties, std::vector<uint8_t>{0xAB});
}

// Adapter, trim and temperature descriptors as a storage driver answers
// them: fields at their offsets, read only within the bytes that came and
// the descriptor's own Size.
TEST(DeviceReport, StorageDescriptorsWithinTheirSize) {
  std::vector<uint8_t> adapter(32, 0);
  PutLe32(&adapter[0], 32);
  PutLe32(&adapter[4], 32);
  PutLe32(&adapter[8], 0x20000);  // maximum transfer length
  PutLe32(&adapter[12], 33);
  PutLe32(&adapter[16], 3);
  adapter[22] = 1;  // command queueing
  adapter[24] = 17;  // NVMe
  // The two bus version numbers are the last fields read, at offsets 26 and 28, so a descriptor
  // needs 30 bytes to be complete.
  PutLe16(&adapter[26], 1);
  PutLe16(&adapter[28], 4);
  ReportAdapterFacts a;
  ASSERT_TRUE(DecodeAdapterDescriptor(adapter.data(), adapter.size(), a));
  EXPECT_EQ(a.maximumTransferLength, 0x20000u);
  EXPECT_EQ(a.maximumPhysicalPages, 33u);
  EXPECT_EQ(a.alignmentMask, 3u);
  EXPECT_TRUE(a.commandQueueing);
  EXPECT_FALSE(a.adapterUsesPio);
  EXPECT_EQ(a.busType, 17);
  EXPECT_EQ(a.busMajorVersion, 1);
  EXPECT_EQ(a.busMinorVersion, 4);

  // A 24-byte head with the entry count at offset 12, then 16 bytes for each temperature entry, so
  // the second starts at offset 40.
  std::vector<uint8_t> temperature(24 + 2 * 16, 0);
  PutLe32(&temperature[4], uint32_t(temperature.size()));
  PutLe16(&temperature[12], 2);
  PutLe16(&temperature[24], 0);
  PutLe16(&temperature[26], 41);
  PutLe16(&temperature[28], 70);
  // Stored as 0xFFFB and expected back as -5, so the thresholds have to be read as signed 16-bit
  // values.
  PutLe16(&temperature[30], uint16_t(-5));
  PutLe16(&temperature[40], 1);
  PutLe16(&temperature[42], 38);
  std::vector<ReportTemperature> t;
  ASSERT_TRUE(DecodeTemperatureDescriptor(temperature.data(), temperature.size(), t));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].temperature, 41);
  EXPECT_EQ(t[0].overThreshold, 70);
  EXPECT_EQ(t[0].underThreshold, -5);
  EXPECT_EQ(t[1].index, 1u);
  EXPECT_EQ(t[1].temperature, 38);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t sizeField;
    bool adapterOk, trimOk;
    size_t temperatures;  // SIZE_MAX: not decoded
  };
  // Every row goes through all three decoders, which judge by length and not by kind. Adapter
  // bytes therefore decode as temperatures with 0 entries, since 29 bytes cannot hold an entry
  // ending at 40. A Size of 29 also cuts the adapter's last field in half. Of two temperature
  // entries, 24 + 16 + 15 bytes leave the second one byte short, so one remains. A trim flag at
  // offset 8 is outside a Size of 8, even though its byte is present.
  const Case cases[] = {
      {"adapter cut by its Size", adapter, 29, false, true, 0},
      {"adapter cut by the bytes", std::vector<uint8_t>(adapter.begin(), adapter.begin() + 29), 32, false, true, 0},
      {"trim flag present", {8, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0}, 12, false, true, SIZE_MAX},
      {"trim cut", {8, 0, 0, 0, 8, 0, 0, 0, 1}, 8, false, false, SIZE_MAX},
      {"two entries counted, one there", std::vector<uint8_t>(temperature.begin(), temperature.begin() + 40),
       uint32_t(temperature.size()), true, true, 1},
      {"entries beyond Size dropped", temperature, 24 + 16 + 15, true, true, 1},
      {"nothing", {}, 0, false, false, SIZE_MAX},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.bytes;
    // Puts the row's Size over the one in the bytes; the guard spares the empty row, which has no
    // such field.
    if (b.size() >= 8) PutLe32(&b[4], c.sizeField);
    ReportAdapterFacts af;
    EXPECT_EQ(DecodeAdapterDescriptor(b.data(), b.size(), af), c.adapterOk) << c.what;
    bool trim = false;
    EXPECT_EQ(DecodeTrimDescriptor(b.data(), b.size(), trim), c.trimOk) << c.what;
    // Made a std::string so that the text is compared; two char pointers would compare addresses.
    if (c.what == std::string("trim flag present")) {
      EXPECT_TRUE(trim);
    }
    std::vector<ReportTemperature> te;
    const bool decoded = DecodeTemperatureDescriptor(b.data(), b.size(), te);
    if (c.temperatures == SIZE_MAX) {
      EXPECT_FALSE(decoded) << c.what;
    } else {
      EXPECT_TRUE(decoded) << c.what;
      EXPECT_EQ(te.size(), c.temperatures) << c.what;
    }
  }
}

TEST(DeviceReport, LayoutFromMbrRecord) {
  LayoutRecord record;
  record.style = PartitionStyle::Mbr;
  record.entryCount = 4;
  // 64 bytes are four slots of 16. Within a slot, byte 0 is the boot flag, byte 4 the type, and
  // bytes 8 and 12 the start and length in sectors.
  record.table.assign(64, 0);
  record.table[0] = 0x80;
  record.table[4] = 0x07;
  PutLe32(&record.table[8], 2048);
  PutLe32(&record.table[12], 4096);
  record.table[16 + 4] = 0x0F;  // extended: listed, not numbered
  PutLe32(&record.table[16 + 8], 8192);
  PutLe32(&record.table[16 + 12], 100);
  // The sector size turns the record's sector numbers into bytes: a start of 2048 becomes 1048576.
  const ReportDriveLayout l = DriveLayoutFromRecord(record, 0xCAFEBABE, 512);
  EXPECT_EQ(l.style, LayoutStyle::Mbr);
  EXPECT_EQ(l.signature, 0xCAFEBABEu);
  // Unused slots are kept as empty entries, so the list has one entry for each slot and not one
  // for each partition.
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_FALSE(l.entries[0].empty);
  EXPECT_TRUE(l.entries[0].bootable);
  EXPECT_EQ(l.entries[0].start, 2048u * 512);
  EXPECT_EQ(l.entries[0].length, 4096u * 512);
  EXPECT_EQ(l.entries[0].number, 1u);
  EXPECT_EQ(l.entries[1].number, 0u);
  EXPECT_TRUE(l.entries[2].empty);
  // A record shorter than its entry count says is read only as far as it goes.
  record.entryCount = 40;
  // Forty entries would need 640 bytes; the 64 present give four.
  EXPECT_EQ(DriveLayoutFromRecord(record, 0, 512).entries.size(), 4u);
}

}  // namespace
}  // namespace d2
