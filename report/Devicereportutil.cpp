/*
 * Turns the facts a clReportMachine gives into a labelled text report, written section by section
 * through one clReportWriter. Control runs from WriteSystemDeviceReport, which gets the platform's
 * machine, through WriteDeviceReportFile, which opens the file and wraps it in a sink, to
 * WriteDeviceReport, which calls the sections in a fixed order. An empty optional usually leaves
 * its part out, while a failed ReportAnswer becomes a line of the report and the work goes on. The
 * sections share just the writer, so they drop the results of single lines and hand back its state
 * at their end.
 */
#include "report/Devicereportutil.h"


#include "devices/Deviceutil.h"
#include "devices/Scsiqueryutil.h"
#include "devices/Storagequeryutil.h"
#include "filesystems/Fsdetectutil.h"
#include "report/Smbiosutil.h"
#include "text/Formatutil.h"
#include "text/Osnameutil.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

using Writer = clReportWriter;

// Two uppercase digits per byte with nothing between them, in memory order: the bytes 0A FF give
// "0AFF". A size of 0 gives an empty string without touching data. The cast to unsigned matches
// what %X expects.
std::string HexBytes(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += Format8("%02X", unsigned(data[i]));
  return text;
}

// The result of the first line is dropped and that of the second returned; a failure of the first
// still ends the report as an error, because WriteDeviceReport asks the writer's Ok() once more at
// the end.
bool WriteTitle(Writer& w, const LocalTime& now) {
  w.Line(Format8("%s Version %s", "Duplikator2 Device Information", VersionText(kReportVersion).c_str()));
  return w.Line(Format8(" Create on [%s]", DateTimeText(now).c_str()));
}

// Offsets count from the start of the structure, header included, so 4 is the first field after
// the SMBIOS type, length and handle. A text field holds a string number and not the text, which
// is why it goes through s.String, while Byte, Word and Dword read plain numbers. A type without a
// case writes nothing.
void WriteSmbiosStructure(Writer& w, const SmbiosStructure& s) {
  auto text = [&](const char* name, size_t offset) { w.Line(TextLine(name, s.String(offset))); };
  switch (s.type) {
    case 0:
      text("  Vendor", 4);
      text("  Version", 5);
      text("  ReleaseDate", 8);
      break;
    case 1:
      text("  Manufacturer", 4);
      text("  Product", 5);
      text("  Version", 6);
      text("  Serial", 7);
      break;
    case 2:
      w.Line(Hex8Line("  BoardType", s.Byte(0x0D)));
      text("  Manufacturer", 4);
      text("  Product", 5);
      text("  Version", 6);
      text("  Serial", 7);
      break;
    case 3:
      w.Line(Hex8Line("  EnclosureType", s.Byte(5)));
      text("  Manufacturer", 4);
      text("  Version", 6);
      text("  Serial", 7);
      text("  AssetTagNumber", 8);
      break;
    case 4:
      w.Line(Hex8Line("  ProcessorType", s.Byte(5)));
      // This word is the current speed in MHz; the maximum speed is a separate word at 0x14.
      w.Line(UnsignedLine("  Clock", s.Word(0x16)));
      w.Line(Format8("  Core/Thread = [%u/%u]", unsigned(s.Byte(0x23)), unsigned(s.Byte(0x25))));
      break;
    case 16:
      // SMBIOS states this capacity in kilobytes and it is printed unconverted, so 33554432 stands
      // for 32 GB.
      w.Line(UnsignedLine("  MaximumCapacity", s.Dword(7)));
      w.Line(UnsignedLine("  NumberOfMemoryDevices", s.Word(0x0D)));
      break;
    case 17:
      text("  DeviceLocator", 0x10);
      text("  BankLocator", 0x11);
      // The raw word goes out without a unit. In SMBIOS a clear top bit means megabytes, so 8192
      // is an 8 GB module.
      w.Line(UnsignedLine("  MemorySize", s.Word(0x0C)));
      w.Line(Hex8Line("  MemoryType", s.Byte(0x12)));
      text("  Manufacturer", 0x17);
      text("  PartNumber", 0x1A);
      text("  SerialNumber", 0x18);
      break;
    default:
      break;
  }
}

// A failed read and a table that does not decode end in the same line, without an error number.
// The order of the test matters: answer.value is looked at after Ok() has held.
void WriteSmbios(Writer& w, const ReportAnswer<std::vector<uint8_t>>& answer) {
  w.Line("SM-BIOS :");
  SmbiosTable table;
  if (!answer.Ok() || !DecodeSmbiosData(answer.value.data(), answer.value.size(), table)) {
    w.Line(" ** Read SM-BIOS fail.");
    return;
  }
  w.Line(Format8(" Verion=[%i.%i], DataLength=[%i]", int(table.major), int(table.minor), int(table.dataLength)));
  static const struct {
    uint8_t type;
    const char* title;
  } kTypes[] = {{0, " Type0(BIOS) :"},      {1, " Type1(System) :"},    {2, " Type2(Baseboard) :"},
                {3, " Type3(Chassis) :"},   {4, " Type4(Processor) :"}, {16, " Type16(Physical Memory Array) :"},
                {17, " Type17(Memory Device) :"}};
  // The report follows the order of kTypes and not that of the table, so the structures are
  // scanned once per type. Two memory modules give two blocks under one Type17 heading, and a type
  // with no structure still shows its heading with a not-found line. A type added here also needs
  // a case in WriteSmbiosStructure, or its heading stands with nothing below it.
  for (const auto& type : kTypes) {
    w.Line(type.title);
    bool found = false;
    for (const SmbiosStructure& s : table.structures) {
      if (s.type != type.type) continue;
      found = true;
      WriteSmbiosStructure(w, s);
    }
    if (!found) w.Line(" ** Not found.");
  }
}

// Each query stands alone: when one fails, its failure line takes the place of its values and the
// next query is still made. The return value therefore speaks of the writing and not of the
// queries. The empty line after this section comes from WriteDeviceReport.
bool WriteComputer(Writer& w, clReportMachine& machine) {
  w.Line("OS Info :");
  const ReportAnswer<ReportOsFacts> os = machine.OsFacts();
  if (!os.Ok()) {
    w.Fail("Get OS Version", os.error);
    // Without the version facts the system's own name still tells what ran.
    if (const auto caption = machine.OsCaption()) w.TextW(" OS Name", *caption);
  } else {
    const ReportOsFacts& f = os.value;
    w.Line(" OSVERSIONINFO :");
    w.Line(Format8("  dwPlatformId = [%i]", int(f.platformId)));
    w.Line(Format8("  Version = [%i.%i.%i]", int(f.major), int(f.minor), int(f.build)));
    // Product type 0 writes no product line at all; with another type the number is always shown
    // and the name is added when there is one.
    if (f.productType != 0) {
      if (!f.productName.empty())
        w.Line(Format8(" Product = [0x%02X](%s)", unsigned(f.productType), f.productName.c_str()));
      else
        w.Line(Format8(" Product = [0x%02X]", unsigned(f.productType)));
    }
    // The name lookup gets the low 16 bits of the build, while the Version line above prints the
    // whole number. A build such as 19045 passes through the mask unchanged.
    w.Line(TextLine(" OS", OsName(f.versionCode, f.architecture, f.build & 0xFFFF, f.server)));
    if (const auto caption = machine.OsCaption()) w.TextW(" OS Name", *caption);
    w.Line(FlagLine(" IsServer", f.server));
    w.Line(FlagLine(" IsWinPE", f.winPe));
    w.Line(FlagLine(" Admin Mode", f.admin));
  }
  w.Line("CPU ID :");
  const ReportAnswer<ReportCpuFacts> cpu = machine.CpuFacts();
  if (cpu.Ok()) {
    w.Line(TextLine(" Vendor String", cpu.value.vendor));
    w.Line(TextLine(" Brand String", cpu.value.brand));
  } else {
    w.Line("  ** Get CPU Brand fail");
  }
  WriteSmbios(w, machine.SmbiosData());
  const ReportAnswer<ReportMemoryFacts> memory = machine.Memory();
  if (memory.Ok()) {
    // Shifting right by 20 divides by 1048576, rounding down, so 8589934592 bytes print as 8192.
    // The available amount comes first and the total second.
    w.Line(Format8("Physical Memory = [%lld]M/[%lld]M", static_cast<long long>(memory.value.availableBytes >> 20),
                   static_cast<long long>(memory.value.totalBytes >> 20)));
  } else {
    w.Line("  ** Get Memory Status fail");
  }
  const ReportAnswer<uint32_t> language = machine.UiLanguage();
  if (language.Ok())
    w.Line(Format8("UILanguage = [%i]", int(language.value)));
  else
    w.Fail("Get UILanguage", language.error);
  // The caption is UTF-16, so the line is put together as a wide string and written with LineW
  // instead of going through Format8.
  if (const auto zone = machine.TimeZoneCaption()) {
    std::u16string line = u"TimeZone = [";
    line += *zone;
    line += u"]";
    w.LineW(line);
  }
  return w.Ok();
}

// The value and the failure need different labels: name is the indented label of the good line,
// what names the query in the failure line.
void WriteTextAnswer(Writer& w, const char* name, const char* what, const ReportAnswer<std::u16string>& answer) {
  if (answer.Ok())
    w.TextW(name, answer.value);
  else
    w.Fail(what, answer.error);
}

// There are two levels of absence here. An empty optional drops its line silently, while an answer
// that is present but failed is reported. With all three empty the section writes neither heading
// nor empty line and returns true, since false would stop the whole report.
bool WriteUsers(Writer& w, clReportMachine& machine) {
  const auto dns = machine.DnsHostname();
  const auto netBios = machine.NetBiosName();
  const auto user = machine.UserName();
  if (!dns && !netBios && !user) return true;
  w.Line("User Information :");
  if (dns) WriteTextAnswer(w, " Dns Hostname", "Get Dns Hostname", *dns);
  if (netBios) WriteTextAnswer(w, " Net BIOS", "Get Net BIOS", *netBios);
  if (user) WriteTextAnswer(w, " UserName", "Get UserName", *user);
  return w.Empty();
}

// One view can fail without hiding the others: its failure is written in its place and the loop
// goes on. The entries of all views follow each other under one heading, with no merging of an
// application found in two of them.
bool WriteApps(Writer& w, clReportMachine& machine) {
  const auto views = machine.InstalledApps();
  if (!views) return true;
  w.Line("APPS :");
  for (const auto& view : *views) {
    if (!view.Ok()) {
      w.Fail("Get APPS", view.error);
      continue;
    }
    for (const ReportApp& app : view.value) {
      std::u16string line = u" [";
      line += app.name;
      line += u"], Version=[";
      line += app.version;
      line += u"]";
      w.LineW(line);
    }
  }
  return w.Empty();
}

// The heading is written for an empty list too, so an adapter without, say, a gateway shows the
// name with nothing below it.
void WriteAddressList(Writer& w, const char* name, const std::vector<ReportIpAddress>& list) {
  w.Line(std::string("  ") + name + " :");
  for (const ReportIpAddress& a : list)
    w.Line(Format8("   IPAddress=[%s], SubnetMask=[%s], Context=[%08X]", a.address.c_str(), a.mask.c_str(),
                   unsigned(a.context)));
}

// Interfaces and adapters come from separate queries, and each may be absent or failed without
// touching the other. The section is skipped only when both are absent.
bool WriteNetwork(Writer& w, clReportMachine& machine) {
  const auto interfaces = machine.NetInterfaces();
  const auto adapters = machine.NetAdapters();
  if (!interfaces && !adapters) return true;
  if (interfaces) {
    w.Line("Net Interface :");
    if (!interfaces->Ok()) {
      w.Fail("GetInterfaceInfo", interfaces->error);
    } else {
      w.Line(Format8(" NumAdapters = [%i]", int(interfaces->value.size())));
      for (const ReportInterface& i : interfaces->value) {
        // The formatted prefix is 8-bit text and is widened before the UTF-16 name is joined to
        // it, which keeps characters of the name outside ASCII.
        std::u16string line = Widen8(Format8(" Index[%i] = [", int(i.index)));
        line += i.name;
        line += u"]";
        w.LineW(line);
      }
    }
  }
  if (adapters) {
    w.Line("Net Adapter :");
    if (!adapters->Ok()) {
      w.Fail("GetAdaptersInfo", adapters->error);
    } else {
      // n is the running position in this list; the system's own index of the adapter is printed
      // apart from it on the Index line, and the two may differ.
      int n = 0;
      for (const ReportAdapter& a : adapters->value) {
        w.Line(Format8(" Adapter[%i] :", n++));
        w.Line(UnsignedLine("  Index", a.index));
        w.Line(TextLine("  AdapterName", a.adapterName));
        w.Line(TextLine("  Description", a.description));
        std::string mac;
        // Every byte but the first takes a dash in front, so 00 1A 2B becomes "00-1A-2B" with none
        // at the ends. The loop follows the stored length, so an address need not have six bytes,
        // and an empty one prints empty brackets.
        for (size_t i = 0; i < a.mac.size(); ++i) mac += Format8(i ? "-%02X" : "%02X", unsigned(a.mac[i]));
        w.Line(TextLine("  MAC Address", mac));
        w.Line(FlagLine("  DHCP Enabled", a.dhcpEnabled));
        // Types other than these two keep their number and get empty parentheses: 24 prints as
        // "[24]()".
        const char* type = a.type == 6 ? "Ethernet" : a.type == 71 ? "802.11" : "";
        w.Line(Format8("  Type = [%i](%s)", int(a.type), type));
        WriteAddressList(w, "CurrentIpAddress", a.current);
        WriteAddressList(w, "IpAddressList", a.addresses);
        WriteAddressList(w, "GatewayList", a.gateways);
        WriteAddressList(w, "DhcpServer", a.dhcpServers);
        w.Line(FlagLine("  HaveWins", a.haveWins));
        WriteAddressList(w, "PrimaryWinsServer", a.primaryWins);
        WriteAddressList(w, "SecondaryWinsServer", a.secondaryWins);
      }
    }
  }
  return w.Empty();
}

void WriteFilters(Writer& w, const ReportFilters& filters) {
  w.Line(" Upper Filters :");
  for (const auto& f : filters.upper) w.LineW(u"  " + f);
  w.Line(" Lower Filters :");
  for (const auto& f : filters.lower) w.LineW(u"  " + f);
}

// The first line holds the four texts in a fixed order, each in its own brackets, so an empty text
// shows as "[]" and the later ones keep their places. The second line is the path upwards, for
// example "[00000003]->[00000002]->[00000001]", which lets a reader find the parents among the
// other nodes of the report by number.
void WriteDeviceNode(Writer& w, const ReportDeviceNode& node) {
  std::u16string line = Widen8(Format8(" [%08X] = ", unsigned(node.instance)));
  // The list holds addresses, so the four strings are not copied just to be walked through.
  for (const std::u16string* text : {&node.friendlyName, &node.description, &node.instanceId, &node.driverKey}) {
    line += u"[";
    line += *text;
    line += u"]";
  }
  w.LineW(line);
  std::string chain = Format8(" [%08X]", unsigned(node.instance));
  for (uint32_t parent : node.ancestors) chain += Format8("->[%08X]", unsigned(parent));
  w.Line(chain);
  // The braces build a ReportFilters from its members in order, so the upper list has to come
  // first here.
  WriteFilters(w, {node.upperFilters, node.lowerFilters});
}

// The device-node blocks of a class and its class filters.
void WriteDeviceClass(Writer& w, const std::optional<ReportDeviceClass>& cls) {
  // Returning quietly on an absent class lets a caller such as WriteUsb or WriteOpticals pass its
  // optional on unchecked when it has something else to show. The nodes and the filters are
  // separate answers, so a failure of one still leaves the other in the report.
  if (!cls) return;
  if (cls->nodes.Ok()) {
    for (const ReportDeviceNode& node : cls->nodes.value) WriteDeviceNode(w, node);
  } else {
    w.Fail("SetupDiGetClassDevs", cls->nodes.error);
  }
  if (cls->filters.Ok())
    WriteFilters(w, cls->filters.value);
  else
    w.Line(" ** Open Class Key fail.");
}

// Both classes close with their own empty line, so the section itself adds none and returns Ok().
// When neither class is present nothing is written.
bool WriteControllers(Writer& w, clReportMachine& machine) {
  if (const auto ata = machine.DeviceClass(kClassAta, true)) {
    w.Line("ATA Controller Class :");
    WriteDeviceClass(w, ata);
    w.Empty();
  }
  if (const auto scsi = machine.DeviceClass(kClassScsi, true)) {
    w.Line("SCSI Controller Class :");
    WriteDeviceClass(w, scsi);
    w.Empty();
  }
  return w.Ok();
}

// The class nodes and the list of hubs and devices are independent; either one is enough to start
// the section. The list is flat, and each entry carries its own kind and possibly a failure.
bool WriteUsb(Writer& w, clReportMachine& machine) {
  const auto cls = machine.DeviceClass(kClassUsb, false);
  const auto list = machine.UsbList();
  if (!cls && !list) return true;
  w.Line("USB Class :");
  WriteDeviceClass(w, cls);
  if (list) {
    for (const ReportUsbEntry& e : *list) {
      switch (e.kind) {
        case UsbEntryKind::HostController:
          w.Line(Format8(" USB Hci [%08X] :", unsigned(e.instance)));
          break;
        case UsbEntryKind::Hub:
          w.Line(Format8(" USB Hub [%08X] :", unsigned(e.instance)));
          break;
        case UsbEntryKind::Device:
          w.Line(Format8(" USB Device [%08X] :", unsigned(e.instance)));
          break;
        case UsbEntryKind::Unknown:
          w.Line(" ** Unknown USB Device.");
          break;
      }
      // The failure is tested before the kind, because an entry that failed has no details worth
      // printing: it shows its heading, the failure line and the closing empty line. Host
      // controllers and unknown devices without a failure have just the heading.
      if (e.failure == UsbEntryFailure::OpenParentHub) {
        w.Line(" ** Open Parent Hub fail");
      } else if (e.failure == UsbEntryFailure::PortInformation) {
        w.Line(" ** Get Port Information fail.");
      } else if (e.failure == UsbEntryFailure::PortNumber) {
        w.Line(" ** PortNumber fail");
      } else if (e.kind == UsbEntryKind::Hub) {
        w.Line(UnsignedLine("  PortCount", e.portCount));
        w.Line(UnsignedLine("  PortNumber", e.portNumber));
      } else if (e.kind == UsbEntryKind::Device) {
        w.Line(UnsignedLine("  PortNumber", e.portNumber));
        // Printed in hex without leading zeros, so a version coded as 0x0210 reads as 210.
        w.Line(Format8(" USB Version = [%X]", unsigned(e.usbVersion)));
        w.Line(Format8(" VID = [%04X], PID = [%04X]", unsigned(e.vendorId), unsigned(e.productId)));
        w.Line(TextLine("  Manufacturer", e.manufacturer));
        w.Line(TextLine("  Product", e.product));
        w.Line(TextLine("  SerialNumber", e.serialNumber));
      }
      w.Empty();
    }
    // Each entry ends with the empty line that also ends the section.
    if (!list->empty()) return w.Ok();
  }
  // Reached when there is no list or an empty one; then no entry has supplied the closing empty
  // line.
  return w.Empty();
}

// Turns a Windows device type into the name of its constant. The caller prints the number as well,
// so a type that ends as "Unknown" can still be told from the report.
const char* DeviceTypeName(uint32_t type) {
  switch (type) {
    case 0x07: return "FILE_DEVICE_DISK";
    case 0x02: return "FILE_DEVICE_CD_ROM";
    case 0x33: return "FILE_DEVICE_DVD";
    case 0x08: return "FILE_DEVICE_DISK_FILE_SYSTEM";
    default: return "Unknown";
  }
}

// Shared by disks, optical drives and volumes, so a change of its wording shows in all three
// sections.
void WriteDeviceNumber(Writer& w, const ReportAnswer<ReportDeviceNumber>& n) {
  if (!n.Ok()) {
    w.Fail("IOCTL_STORAGE_GET_DEVICE_NUMBER", n.error);
    return;
  }
  w.Line(" IOCTL_STORAGE_GET_DEVICE_NUMBER :");
  w.Line(Format8("  Device Type : [0x%08X] (%s)", unsigned(n.value.deviceType), DeviceTypeName(n.value.deviceType)));
  w.Line(UnsignedLine("  Device Number", n.value.deviceNumber));
  w.Line(UnsignedLine("  Partition Number", n.value.partitionNumber));
}

// The query name is passed in because the same fields come from a disk query or a CD-ROM query. It
// serves both as the heading and as the name in the failure line.
void WriteGeometry(Writer& w, const char* query, const ReportAnswer<ReportGeometry>& g) {
  if (!g.Ok()) {
    w.Fail(query, g.error);
    return;
  }
  w.Line(std::string(" ") + query + " :");
  // 11 and 12 are the removable and fixed values of the Windows MEDIA_TYPE. The others, such as
  // the floppy formats, are named "Unknown" next to their number.
  const char* media = g.value.mediaType == 11 ? "RemovableMedia" : g.value.mediaType == 12 ? "FixedMedia" : "Unknown";
  w.Line(NumberLine("  MediaType", int32_t(g.value.mediaType), media));
  w.Line(Int64Line("  Cylinders", g.value.cylinders));
  w.Line(UnsignedLine("  TracksPerCylinder", g.value.tracksPerCylinder));
  w.Line(UnsignedLine("  SectorsPerTrack", g.value.sectorsPerTrack));
  w.Line(UnsignedLine("  BytesPerSector", g.value.bytesPerSector));
}

void WriteHotplug(Writer& w, const ReportAnswer<ReportHotplug>& h) {
  if (!h.Ok()) {
    w.Fail("IOCTL_STORAGE_GET_HOTPLUG_INFO", h.error);
    return;
  }
  w.Line(" IOCTL_STORAGE_GET_HOTPLUG_INFO :");
  w.Line(FlagLine("  MediaRemovable", h.value.mediaRemovable));
  w.Line(FlagLine("  MediaHotplug", h.value.mediaHotplug));
  w.Line(FlagLine("  DeviceHotplug", h.value.deviceHotplug));
  w.Line(FlagLine("  WriteCacheEnableOverride", h.value.writeCacheEnableOverride));
}

// One partition's fields, under a layout entry or a volume's own query.
void WritePartitionFields(Writer& w, LayoutStyle style, const ReportPartitionEntry& e, const std::string& indent) {
  // The indent is part of each label, which lets a layout entry sit one column deeper than a
  // volume's own partition. A style that is neither MBR nor GPT stops after these three common
  // fields, since the type, flags and name have a meaning only within a style.
  w.Line(SizeLine(indent + "StartingOffset", e.start));
  w.Line(SizeLine(indent + "PartitionLength", e.length));
  w.Line(UnsignedLine(indent + "PartitionNumber", e.number));
  if (style == LayoutStyle::Mbr) {
    w.Line(Hex8Line(indent + "PartitionType", e.mbrType));
    w.Line(FlagLine(indent + "BootIndicator", e.bootable));
  } else if (style == LayoutStyle::Gpt) {
    w.Line(TextLine(indent + "PartitionType", GuidText(e.typeGuid.data())));
    w.Line(TextLine(indent + "PartitionId", GuidText(e.uniqueGuid.data())));
    w.Line(Hex64Line(indent + "Attributes", e.attributes));
    w.TextW(indent + "Name", e.name);
  }
}

// The style decides which disk-wide fields exist: a signature for MBR, a disk GUID and the usable
// range for GPT. With another style the entries could not be read either, so the function returns
// before the loop.
void WriteLayout(Writer& w, const ReportAnswer<ReportDriveLayout>& answer) {
  if (!answer.Ok()) {
    w.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", answer.error);
    return;
  }
  const ReportDriveLayout& l = answer.value;
  if (l.style == LayoutStyle::Mbr) {
    w.Line(Format8(" DRIVE_LAYOUT_INFORMATION_EX : PARTITION_STYLE_MBR : Partition Count=[%i], Signature=[0x%08X]",
                   int(l.entries.size()), unsigned(l.signature)));
  } else if (l.style == LayoutStyle::Gpt) {
    w.Line(Format8(" DRIVE_LAYOUT_INFORMATION_EX : PARTITION_STYLE_GPT : Partition Count=[%i]", int(l.entries.size())));
    w.Line(TextLine("  Disk ID", GuidText(l.diskId.data())));
    w.Line(Int64Line("  StartingUsableOffset", int64_t(l.startingUsableOffset)));
    w.Line(Int64Line("  UsableLength", int64_t(l.usableLength)));
    w.Line(UnsignedLine("  MaxPartitionCount", l.maxPartitionCount));
  } else {
    w.Line(" ** GetDriveLayout : Unknown PartitionStyle");
    return;
  }
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const ReportPartitionEntry& e = l.entries[i];
    // An empty slot still takes its line, so the index shown is the position in the table. It is
    // not the partition number, which is printed among the fields. The count in the heading
    // includes the empty slots.
    if (e.empty) {
      w.Line(Format8("  Partition Entry [%2i] (Empty)", int(i)));
      continue;
    }
    w.Line(Format8("  Partition Entry [%2i]", int(i)));
    WritePartitionFields(w, l.style, e, "   ");
  }
}

// Runs through the queries of an opened disk. None depends on another, so every failure is written
// where its values would have been and the block goes on to the layout at the end.
void WriteStorageBlock(Writer& w, const ReportDisk& d) {
  w.Line("Query StorageDeviceProperty");
  StorageDeviceFacts facts;
  // There are three outcomes: the query failed and its own error is shown, the query succeeded but
  // the bytes do not decode and invalid data is shown, or the facts are printed. The decoder is
  // not called on a failed answer.
  if (!d.deviceDescriptor.Ok()) {
    w.Fail("Query StorageDeviceProperty", d.deviceDescriptor.error);
  } else if (!DecodeDeviceDescriptor(d.deviceDescriptor.value.data(), d.deviceDescriptor.value.size(), facts)) {
    w.Fail("Query StorageDeviceProperty", kErrorInvalidData);
  } else {
    w.Line(Hex8Line(" DeviceType", facts.deviceType));
    w.Line(Hex8Line(" DeviceTypeModifier", facts.deviceTypeModifier));
    w.Line(FlagLine(" RemovableMedia", facts.removable));
    w.Line(FlagLine(" CommandQueueing", facts.commandQueueing));
    w.Line(TextLine(" VendorId", facts.vendor));
    w.Line(TextLine(" ProductId", facts.product));
    w.Line(TextLine(" ProductRevision", facts.revision));
    w.Line(TextLine(" SerialNumber", facts.serial));
    w.Line(NumberLine(" BusType", int32_t(facts.busType), BusTypeName(facts.busType)));
    w.Line(UnsignedLine(" RawPropertiesLength", uint32_t(facts.rawProperties.size())));
    w.HexDump(facts.rawProperties.data(), facts.rawProperties.size());
  }
  w.Line("Query StorageAdapterProperty");
  if (!d.adapter.Ok()) {
    w.Fail("Query StorageAdapterProperty", d.adapter.error);
  } else {
    const ReportAdapterFacts& a = d.adapter.value;
    w.Line(Hex32Line(" MaximumTransferLength", a.maximumTransferLength));
    w.Line(UnsignedLine(" MaximumPhysicalPages", a.maximumPhysicalPages));
    w.Line(Hex32Line(" AlignmentMask", a.alignmentMask));
    w.Line(FlagLine(" AdapterUsesPio", a.adapterUsesPio));
    w.Line(FlagLine(" AdapterScansDown", a.adapterScansDown));
    w.Line(FlagLine(" CommandQueueing", a.commandQueueing));
    w.Line(FlagLine(" AcceleratedTransfer", a.acceleratedTransfer));
    w.Line(NumberLine(" BusType", a.busType, BusTypeName(a.busType)));
    w.Line(Hex16Line(" BusMajorVersion", a.busMajorVersion));
    w.Line(Hex16Line(" BusMinorVersion", a.busMinorVersion));
  }
  w.Line("Query StorageDeviceTrimProperty");
  if (d.trimEnabled.Ok())
    w.Line(FlagLine(" TrimEnabled", d.trimEnabled.value));
  else
    w.Fail("Query StorageDeviceTrimProperty", d.trimEnabled.error);
  w.Line("Query StorageDeviceTemperatureProperty");
  if (!d.temperatures.Ok()) {
    w.Fail("Query StorageDeviceTemperatureProperty", d.temperatures.error);
  } else {
    for (const ReportTemperature& t : d.temperatures.value) {
      w.Line(Format8(" Temperature[%i] :", int(t.index)));
      w.Line(Format8("  Temperature = [%i]", int(t.temperature)));
      w.Line(Format8("  OverThreshold = [%i]", int(t.overThreshold)));
      w.Line(Format8("  UnderThreshold = [%i]", int(t.underThreshold)));
    }
  }
  WriteDeviceNumber(w, d.deviceNumber);
  WriteGeometry(w, "IOCTL_DISK_GET_DRIVE_GEOMETRY", d.geometry);
  WriteHotplug(w, d.hotplug);
  if (d.scsiAddress.Ok())
    w.Line(Format8(" IOCTL_SCSI_GET_ADDRESS : Port=[%i], Adapter=[%i], Target=[%i], Lun=[%i]",
                   int(d.scsiAddress.value.port), int(d.scsiAddress.value.adapter), int(d.scsiAddress.value.target),
                   int(d.scsiAddress.value.lun)));
  else
    w.Fail("IOCTL_SCSI_GET_ADDRESS", d.scsiAddress.error);
  if (d.length.Ok())
    w.Line(SizeLine(" DiskLength", d.length.value));
  else
    w.Fail("IOCTL_DISK_GET_LENGTH_INFO", d.length.error);
  if (d.writable.Ok())
    w.Line(TextLine(" DiskWritable", d.writable.value ? "TRUE" : "FALSE"));
  else
    w.Fail("IOCTL_DISK_IS_WRITABLE", d.writable.error);
  WriteLayout(w, d.layout);
}

// The facts come ready in the ReportDisk, so this block is written even for a disk whose open
// failed. The reply may be shorter than the standard layout, and each field is therefore printed
// only when the bytes it needs are there.
void WriteScsiBlock(Writer& w, const ReportDisk& d) {
  w.Line(" SCSI :");
  if (!d.scsi) {
    w.Line("  ** ScsiDiskCreate fail");
    return;
  }
  const ReportScsiFacts& s = *d.scsi;
  const std::vector<uint8_t>& q = s.inquiry;
  w.Line(Format8("  SCSI_INQUIRY : %i Bytes", int(q.size())));
  // The low five bits are the device type and the upper three are a qualifier, so 0x25 is shown as
  // type 0x05.
  if (q.size() >= 1) w.Line(Hex8Line("   PeripheralDeviceType", uint8_t(q[0] & 0x1F)));
  if (q.size() >= 2) w.Line(FlagLine("   RemovableMedia", (q[1] & 0x80) != 0));
  if (q.size() >= 3) w.Line(Hex8Line("   Version", q[2]));
  // A text field appears whole or not at all. The revision ends at byte 32 + 4 = 36, so a reply of
  // 35 bytes shows the vendor and product but no revision. The casts to long give the iterators a
  // signed distance.
  auto field = [&](const char* name, size_t from, size_t length) {
    if (q.size() < from + length) return;
    w.Line(TextLine(name, std::string(q.begin() + long(from), q.begin() + long(from + length))));
  };
  field("   VendorId", 8, 8);
  field("   ProductId", 16, 16);
  field("   ProductRevisionLevel", 32, 4);
  w.HexDump(q.data(), q.size());
  // The two capacities are independent and both may appear. The 10-byte command carries a 32-bit
  // block number, the 16-byte command a 64-bit one, hence the different formats.
  if (s.capacity10)
    w.Line(Format8("  SCSI_READ_CAPACITY_10 : BlockSize=[%u], MaxBlockNo=[%u]", unsigned(s.blockSize10),
                   unsigned(s.maxBlock10)));
  if (s.capacity16)
    w.Line(Format8("  SCSI_READ_CAPACITY_16 : BlockSize=[%u], MaxBlockNo=[%llu]", unsigned(s.blockSize16),
                   static_cast<unsigned long long>(s.maxBlock16)));
}

// Works from the identify data alone. A property the drive does not report keeps its line with an
// empty value, except for the two SATA speeds, which are left out for a drive that is not SATA.
void WriteAtaBlock(Writer& w, const ReportDisk& d) {
  w.Line(" ATA :");
  if (!d.identify) {
    w.Line("  ** ATA Identify read fail");
    return;
  }
  const IdentifyBlock& id = *d.identify;
  w.Line(TextLine("  ModelName", AtaTrimmed(IdentifyModel(id))));
  w.Line(TextLine("  SerialNo", AtaTrimmed(IdentifySerial(id))));
  w.Line(TextLine("  FirmwareVersion", AtaTrimmed(IdentifyFirmware(id))));
  const auto wwn = IdentifyWorldWideName(id);
  w.Line(TextLine("  WWN", wwn ? HexBytes(wwn->data(), wwn->size()) : ""));
  const unsigned major = IdentifyMajorVersion(id);
  w.Line(NumberLine("  MajorVersion", int32_t(major), AtaMajorVersionName(major)));
  w.Line(NumberLine("  MinorVersion", IdentifyWord(id, 81), AtaMinorVersionName(IdentifyWord(id, 81))));
  // The none value has to be ruled out before the shift, as it is no mode number. Mode 5 becomes 1
  // << 5 = 0x20, and mode 7 becomes 0x80, the highest bit that fits the uint8_t.
  const uint8_t udmaHigh = IdentifyUdmaHighest(id), udmaSelected = IdentifyUdmaSelected(id);
  // The readings give mode numbers; the names go by mask bit.
  w.Line(TextLine("  UDMA Supported", udmaHigh == kUdmaNone ? "" : UdmaModeName(uint8_t(1u << udmaHigh))));
  w.Line(TextLine("  UDMA Selected", udmaSelected == kUdmaNone ? "" : UdmaModeName(uint8_t(1u << udmaSelected))));
  if (IdentifyIsSata(id)) {
    w.Line(TextLine("  SATA Speed Supported", SataSpeedName(IdentifySataHighestSpeed(id))));
    w.Line(TextLine("  SATA Speed Current", SataSpeedName(IdentifySataCurrentSpeed(id))));
  }
  // Both factors are 64-bit, so the length in bytes does not overflow at 32 bits: 1953525168
  // sectors of 512 bytes give 1000204886016.
  const uint64_t sectorSize = IdentifyLogicalSectorSize(id), sectors = IdentifySectorCount(id);
  w.Line(UnsignedLine("  BytesPerSector", uint32_t(sectorSize)));
  w.Line(Int64Line("  NormalSectors", int64_t(sectors)));
  w.Line(SizeLine("  DiskLength", sectors * sectorSize));
  w.Line(FlagLine("  LBA48 support", IdentifyLba48(id)));
  w.Line(UnsignedLine("  Nominal media rotation rate", IdentifyRotationRate(id)));
  const uint16_t integrity = IdentifyWord(id, 255);
  // The low byte of the word is a signature and the high byte the checksum. Without 0xA5 the drive
  // makes no claim, so the sum is not judged; with it, a sum of 0 over the block means valid. A
  // word of 0x3CA5 has the signature, 0x0000 is "not used".
  const char* state = (integrity & 0xFF) != 0xA5 ? "not used" : IdentifyChecksum(id) == 0 ? "valid" : "invalid";
  w.Line(Format8("  IntegrityWord = [0x%04X] (%s)", unsigned(integrity), state));
  w.HexDump(id.data(), id.size());
}

// A disk without NVMe facts gets no lines here, unlike the SCSI and ATA blocks, which write a
// failure line. The slot speed comes before the controller data and does not depend on it, so it
// is still shown when the controller data cannot be decoded.
void WriteNvmeBlock(Writer& w, const ReportDisk& d) {
  if (!d.nvme) return;
  const ReportNvmeFacts& n = *d.nvme;
  w.Line(" NVMe :");
  w.Line("  Slot Speed :");
  if (n.slotSpeed) {
    w.Line(Format8("   Maximum = [PCIe Gen%d x%d]", int(n.slotSpeed->maxGeneration), int(n.slotSpeed->maxWidth)));
    w.Line(Format8("   Current = [PCIe Gen%d x%d]", int(n.slotSpeed->currentGeneration),
                   int(n.slotSpeed->currentWidth)));
  } else {
    w.Line("   Maximum = [----]");
    w.Line("   Current = [----]");
  }
  NvmeControllerInfo c;
  // Returning here also leaves out the namespaces, even if some were read.
  if (!n.controller.Ok() || !DecodeNvmeController(n.controller.value.data(), n.controller.value.size(), c)) {
    w.Line("  ** NVMe IdentifyController load fail");
    return;
  }
  w.Line("  Controller data :");
  w.Line(Hex16Line("   PCI VID", c.vendorId));
  w.Line(Hex16Line("   PCI SSVID", c.subsystemVendorId));
  w.Line(Hex16Line("   CNTLID", c.controllerId));
  w.Line(TextLine("   Model Number", c.modelNumber));
  w.Line(TextLine("   Serial Number", c.serialNumber));
  w.Line(TextLine("   Firmware Revision", c.firmwareRevision));
  w.Line(Format8("   IEEE OUI Identifier = [%06X]", unsigned(c.ieeeOui)));
  w.Line(Format8("   Version = [NVM Express %i.%i.%i]", int(c.VersionMajor()), int(c.VersionMinor()),
                 int(c.VersionTertiary())));
  w.Line(Hex16Line("   OACS", c.oacs));
  w.Line(Hex8Line("   FRMW", c.frmw));
  w.Line(Hex32Line("   SANICAP", c.sanicap));
  // NVMe gives both temperature limits in kelvin, and they are printed unconverted: 353 is about
  // 80 degrees Celsius.
  w.Line(UnsignedLine("   WCTEMP", c.warningTemperature));
  w.Line(UnsignedLine("   CCTEMP", c.criticalTemperature));
  w.Line(UnsignedLine("   NN", c.namespaceCount));
  for (const auto& [nsid, block] : n.namespaces) {
    NvmeNamespaceInfo ns;
    // A namespace that cannot be read or decoded costs just its own block; the loop goes on with
    // the next.
    if (!block.Ok() || !DecodeNvmeNamespace(block.value.data(), block.value.size(), ns)) {
      w.Line("  ** NVMe IdentifyNamespace load fail");
      continue;
    }
    w.Line(Format8("  Namespace(%i) data :", int(nsid)));
    w.Line(UnsignedLine("   NSID", nsid));
    w.Line(Int64Line("   NSZE", int64_t(ns.size)));
    w.Line(Int64Line("   NCAP", int64_t(ns.capacity)));
    w.Line(Int64Line("   NUSE", int64_t(ns.utilization)));
    // NVMe counts the formats from zero, so four formats are printed as 3. The test for 0 keeps
    // the unsigned subtraction from wrapping to a huge number.
    w.Line(UnsignedLine("   NLBAF", ns.formatCount ? ns.formatCount - 1u : 0u));
    // The second bound keeps the index inside the array when the count given by the drive is
    // larger than the array.
    for (unsigned i = 0; i < ns.formatCount && i < ns.formats.size(); ++i) {
      const NvmeLbaFormat& f = ns.formats[i];
      // LBADS is a power of two and not a size: 9 means 512-byte blocks, 12 means 4096. The format
      // at formattedIndex is marked as the one in use.
      w.Line(Format8("   LBAF%u : MS=[%u], LBADS=[%u], RP=[%u]%s", i, unsigned(f.metadataSize),
                     unsigned(f.dataSizeShift), unsigned(f.relativePerformance),
                     i == ns.formattedIndex ? " (in use)" : ""));
    }
    w.Line(TextLine("   NGUID", HexBytes(ns.nguid.data(), ns.nguid.size())));
    w.Line(TextLine("   EUI64", HexBytes(ns.eui64.data(), ns.eui64.size())));
  }
}

// A failed open replaces just the storage queries. The SCSI, ATA and NVMe blocks follow in any
// case, since each decides from its own facts in d what to write. The closing empty line is
// written on every path, and WriteDisks counts on it.
bool WriteDisk(Writer& w, const ReportDisk& d) {
  w.Line(d.systemDisk ? Format8("Disk [%i] (SystemDisk) :", d.number) : Format8("Disk [%i] :", d.number));
  w.Line(TextLine(" Drives", d.driveLetters));
  if (d.node) WriteDeviceNode(w, *d.node);
  if (d.openError != kOk)
    w.Line(" * Open Disk fail.");
  else
    WriteStorageBlock(w, d);
  // The bridge line needs a USB disk that is not removable media and a known bridge. The product
  // id is optional within it, so it is tested before it is read.
  if (d.usb && !d.removableMedia && d.bridge) {
    if (d.bridge->productId)
      w.Line(Format8(" USB Bridge : VID = [%04X], PID = [%04X]", unsigned(d.bridge->vendorId),
                     unsigned(*d.bridge->productId)));
    else
      w.Line(Format8(" USB Bridge : VID = [%04X]", unsigned(d.bridge->vendorId)));
  }
  WriteScsiBlock(w, d);
  WriteAtaBlock(w, d);
  WriteNvmeBlock(w, d);
  if (d.busType == kBusSd) {
    w.Line(" SD :");
    w.Line(TextLine("  ProtocolGUID", d.sdMmc ? "MMC" : "SD"));
  }
  return w.Empty();
}

// The heading is written even on a machine without disks, where most sections would be skipped.
// The loop leaves at the first disk whose writing failed, while the other sections run to their
// end and report the failure then.
bool WriteDisks(Writer& w, clReportMachine& machine) {
  w.Line("Disk Class :");
  WriteDeviceClass(w, machine.DeviceClass(kClassDisk, true));
  const std::vector<ReportDisk> disks = machine.Disks();
  for (const ReportDisk& d : disks)
    if (!WriteDisk(w, d)) return false;
  // A disk block ends with the empty line that also ends the section.
  return disks.empty() ? w.Empty() : w.Ok();
}

// Drives and class nodes are queried apart, and either is enough for the section. A drive that did
// not open keeps its heading and a failure line, and the next one follows.
bool WriteOpticals(Writer& w, clReportMachine& machine) {
  const auto opticals = machine.Opticals();
  const auto cls = machine.DeviceClass(kClassOptical, true);
  if (!opticals && !cls) return true;
  w.Line("Optical Class :");
  WriteDeviceClass(w, cls);
  if (opticals) {
    for (const ReportOptical& o : *opticals) {
      w.Line(Format8("Optical [%i] :", o.number));
      if (o.openError != kOk) {
        w.Line(" * Open Optical fail.");
        continue;
      }
      WriteDeviceNumber(w, o.deviceNumber);
    }
  }
  return w.Empty();
}

void WriteVolumeInfo(Writer& w, const ReportVolumeInfo& v) {
  // The position in the table is the value GetDriveType returns, from 0 to 6, so the order must
  // not change. The test for less than 7 below keeps a larger value from reading past the end.
  static const char* const kTypes[] = {"(UNKNOWN)", "(NO_ROOT_DIR)", "(REMOVABLE)", "(FIXED)", "(REMOTE)", "(CDROM)",
                                       "(RAMDISK)"};
  w.Line(" Volume Information :");
  w.Line(Format8("  DriveType = [%i] %s", int(v.driveType), v.driveType < 7 ? kTypes[v.driveType] : "(UNKNOWN)"));
  // The file-system name and serial carry no answer of their own; they hold only when the label's
  // answer is good, so the three are printed or left out together.
  if (v.label.Ok()) {
    w.TextW("  VolumeLabel", v.label.value);
    w.TextW("  FileSystemName", v.fileSystem);
    w.Line(Hex32Line("  VolumeSerialNumber", v.serial));
  } else {
    w.Line("  * SaveVolumeInformation fail - GetVolumeInformationW fail.");
  }
  // The pair is the total first and the free bytes second.
  if (v.space.Ok()) {
    w.Line(SizeLine("  TotalBytes", v.space.value.first));
    w.Line(SizeLine("  FreeBytes ", v.space.value.second));
  } else {
    w.Line("  * GetFreeSpace fail.");
  }
  // These are removable, fixed, CD-ROM and RAM-disk drives. A remote drive, an unknown one or a
  // missing root gets no line, not even a failure.
  if (v.driveType == 2 || v.driveType == 3 || v.driveType == 5 || v.driveType == 6) {
    if (v.volumeName.Ok())
      w.TextW("  VolumeName", v.volumeName.value);
    else
      w.Line("  * Get VolumeName fail - GetVolumeNameForVolumeMountPoint fail");
  }
}

// The file-system block from the volume's first sector, read by the same
// boot-sector readers the clone uses.
void WriteFileSystem(Writer& w, const ReportAnswer<std::vector<uint8_t>>& boot, uint64_t partitionBytes) {
  // Running out of memory is told apart from a failed read, as no read was tried then and an error
  // number would say little about the volume.
  if (!boot.Ok()) {
    if (boot.error == kErrorOutOfMemory)
      w.Line(" * Allocate boot buffer fail");
    else
      w.Line(Format8(" * Read boot buffer fail, Error=[%i]", int(boot.error)));
    return;
  }
  const uint8_t* b = boot.value.data();
  const size_t size = boot.value.size();
  // The detected kind picks the reader and so the set of fields. partitionBytes goes to the FAT
  // and NTFS readers for their size check; the exFAT reader does not take it.
  const FsKind kind = DetectFileSystem(b, size);
  switch (kind) {
    case FsNone:
      w.Line(" NOT formatted");
      return;
    case FsFat12:
    case FsFat16:
    case FsFat32: {
      w.Line(kind == FsFat12 ? "FAT12 File System :" : kind == FsFat16 ? "FAT16 File System :" : "FAT32 File System :");
      FatBootFields f;
      // The problem is kept until the fields are out and then written as the last line, and only
      // if there is one.
      const BootProblem problem = ReadFatBoot(b, size, kind, partitionBytes, &f);
      w.Line(UnsignedLine("  BytesPerSector", f.bytesPerSector));
      w.Line(UnsignedLine("  SectorsPerCluster", f.sectorsPerCluster));
      w.Line(UnsignedLine("  ReservedSectors", f.reservedSectors));
      w.Line(UnsignedLine("  NumberOfFATs", f.fatCount));
      // On FAT12 and FAT16 the root directory is an area of fixed size, described by its number of
      // entries. On FAT32 it is a cluster chain, described by its first cluster, so one line or
      // the other is printed.
      if (kind != FsFat32) w.Line(UnsignedLine("  RootEntries", f.rootEntries));
      w.Line(Int64Line("  TotalSectors", int64_t(f.totalSectors)));
      w.Line(UnsignedLine("  SectorsPerFAT", f.fatSectors));
      if (kind == FsFat32) w.Line(UnsignedLine("  RootCluster", f.rootCluster));
      w.Line(Int64Line("  Clusters", int64_t(f.clusterCount)));
      if (problem != BootProblem::None) w.Line(TextLine("  BootProblem", BootProblemText(problem)));
      return;
    }
    case FsNtfs: {
      w.Line("NTFS File System :");
      NtfsBootFields f;
      const BootProblem problem = ReadNtfsBoot(b, size, partitionBytes, &f);
      w.Line(UnsignedLine("  BytesPerSector", f.bytesPerSector));
      w.Line(UnsignedLine("  SectorsPerCluster", f.sectorsPerCluster));
      w.Line(Int64Line("  TotalSectors", int64_t(f.totalSectors)));
      w.Line(Int64Line("  TotalClusters", int64_t(f.totalClusters)));
      w.Line(Int64Line("  MftCluster", int64_t(f.mftCluster)));
      w.Line(Int64Line("  MftMirrorCluster", int64_t(f.mftMirrorCluster)));
      w.Line(UnsignedLine("  FileRecordBytes", f.fileRecordBytes));
      w.Line(UnsignedLine("  IndexRecordBytes", f.indexRecordBytes));
      if (problem != BootProblem::None) w.Line(TextLine("  BootProblem", BootProblemText(problem)));
      return;
    }
    case FsExFat: {
      w.Line("exFAT File System :");
      ExFatBootFields f;
      static_cast<void>(ReadExFatBoot(b, size, &f));  // a short sector was refused by the detection
      w.Line(Int64Line("  PartitionOffset", int64_t(f.partitionOffset)));
      w.Line(Int64Line("  VolumeLength", int64_t(f.volumeLength)));
      w.Line(UnsignedLine("  FatOffset", f.fatOffset));
      w.Line(UnsignedLine("  FatLength", f.fatLength));
      w.Line(UnsignedLine("  ClusterHeapOffset", f.clusterHeapOffset));
      w.Line(UnsignedLine("  ClusterCount", f.clusterCount));
      w.Line(UnsignedLine("  FirstClusterOfRootDirectory", f.rootCluster));
      w.Line(Hex32Line("  VolumeSerialNumber", f.serial));
      w.Line(Hex16Line("  FileSystemRevision", f.revision));
      w.Line(Hex16Line("  VolumeFlags", f.volumeFlags));
      // Both shifts are powers of two: 9 means 512-byte sectors, and 3 means 8 sectors to a
      // cluster, together 4096 bytes.
      w.Line(UnsignedLine("  BytesPerSectorShift", f.bytesPerSectorShift));
      w.Line(UnsignedLine("  SectorsPerClusterShift", f.sectorsPerClusterShift));
      w.Line(UnsignedLine("  NumberOfFats", f.fatCount));
      w.Line(UnsignedLine("  PercentInUse", f.percentInUse));
      return;
    }
    default:
      w.Line(" Unknown File System");
      return;
  }
}

// The queries of an opened volume or letter, before its file-system block.
void WriteVolumeStorage(Writer& w, const ReportVolumeStorage& s, bool cdrom) {
  // Every query is reported on its own, as for a disk. The cdrom flag changes just the query name
  // shown with the geometry.
  if (s.deviceName.Ok())
    w.TextW(" IOCTL_MOUNTDEV_QUERY_DEVICE_NAME", s.deviceName.value);
  else
    w.Fail("IOCTL_MOUNTDEV_QUERY_DEVICE_NAME", s.deviceName.error);
  WriteDeviceNumber(w, s.deviceNumber);
  WriteGeometry(w, cdrom ? "IOCTL_CDROM_GET_DRIVE_GEOMETRY" : "IOCTL_DISK_GET_DRIVE_GEOMETRY", s.geometry);
  WriteHotplug(w, s.hotplug);
  if (!s.partition.Ok()) {
    w.Fail("IOCTL_DISK_GET_PARTITION_INFO_EX", s.partition.error);
  } else {
    const ReportPartitionInfo& p = s.partition.value;
    w.Line(" PARTITION_INFORMATION_EX :");
    // A style other than MBR and GPT is shown as RAW, and WritePartitionFields then prints the
    // start, length and number alone.
    w.Line(TextLine("  PartitionStyle",
                    p.style == LayoutStyle::Mbr ? "MBR" : p.style == LayoutStyle::Gpt ? "GPT" : "RAW"));
    WritePartitionFields(w, p.style, p.entry, "  ");
  }
  // No extents at all means nothing is written, while a failed query gets its line. Both cases
  // return, so a query added to this function belongs above this point.
  if (!s.extents) return;
  if (!s.extents->Ok()) {
    w.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", s.extents->error);
    return;
  }
  w.Line(" IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS :");
  // A volume may lie on several disks or in several pieces; each piece has its own line.
  for (const ReportExtent& e : s.extents->value)
    w.Line(Format8("  Disk=[%lu], Start=[%llu], Length=[%llu]", static_cast<unsigned long>(e.disk),
                   static_cast<unsigned long long>(e.start), static_cast<unsigned long long>(e.length)));
}

// Each volume goes from what is known by name to what needs it open: node, root and volume
// information first, then storage and the boot sector. A volume that did not open thus still shows
// the first part.
bool WriteVolumes(Writer& w, clReportMachine& machine) {
  const auto volumes = machine.Volumes();
  const auto cls = machine.DeviceClass(kClassVolume, true);
  if (!volumes && !cls) return true;
  w.Line("Volume Class :");
  WriteDeviceClass(w, cls);
  if (volumes) {
    for (const ReportVolume& v : *volumes) {
      std::u16string line = u"Volume [";
      line += v.name;
      line += u"] :";
      w.LineW(line);
      if (v.node) WriteDeviceNode(w, *v.node);
      // There are three cases: a root query that failed is reported, otherwise the volume
      // information is written if there is any, and with neither the report goes on without a
      // line.
      if (v.root && !v.root->Ok())
        w.Line(" * VolumeGetRootNameW fail.");
      else if (v.info)
        WriteVolumeInfo(w, *v.info);
      if (v.openError != kOk) {
        w.Line(" * Open Volume fail.");
        continue;
      }
      // Drive type 5 is a CD-ROM. The information is optional, so it is tested before its type is
      // read; without it the geometry is labelled as a disk query.
      if (v.storage) WriteVolumeStorage(w, *v.storage, v.info && v.info->driveType == 5);
      if (v.bootSector) WriteFileSystem(w, *v.bootSector, v.bytes);
    }
  }
  return w.Empty();
}

// Each letter closes with its own empty line, so the section returns Ok() instead of adding
// another.
bool WriteDriveLetters(Writer& w, clReportMachine& machine) {
  const auto drives = machine.DriveLetters();
  if (!drives) return true;
  w.Line("Drives :");
  for (const ReportDriveLetter& d : *drives) {
    std::u16string line = Widen8(Format8("%c: = [", d.letter));
    line += d.volumeName;
    line += u"]";
    w.LineW(line);
    WriteVolumeInfo(w, d.info);
    // A connection name ends the matter for this letter: its open error, storage queries and file
    // system are not looked at, since those belong to a local device.
    if (d.connectionName) {
      w.TextW("  ConnectionName", *d.connectionName);
    } else if (d.openError != kOk) {
      w.Line(" * Open Drive fail.");
    } else {
      if (d.storage) WriteVolumeStorage(w, *d.storage, d.info.driveType == 5);
      // The letter tells no partition size; the free-space total is the
      // file system's own, so no size check is made.
      if (d.bootSector && (d.info.driveType == 2 || d.info.driveType == 3)) WriteFileSystem(w, *d.bootSector, 0);
    }
    w.Empty();
  }
  return w.Ok();
}

// Lets the writer put its bytes into an open file. The handle is borrowed: this class does not
// close it, so the file has to stay open for as long as the sink is in use.
class clFileSink : public clReportSink {
 public:
  explicit clFileSink(FileHandle file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override { return FileWrite(file_, data, size); }

 private:
  FileHandle file_;
};

}  // namespace

// The chain stops at the first false, so Begin has to come first and the order here is the order
// of the report. The title and the computer section do not end in an empty line, which is why
// w.Empty() stands after each; the later sections see to their own. Failed queries are part of the
// text and leave the result kOk; a failed write gives kErrorIoDevice.
ErrorCode WriteDeviceReport(clReportMachine& machine, clReportSink& sink, const LocalTime& now) {
  Writer w(sink);
  // Each section goes on only while every write so far went through.
  const bool written = w.Begin() && WriteTitle(w, now) && w.Empty() && WriteComputer(w, machine) && w.Empty() &&
                       WriteUsers(w, machine) && WriteApps(w, machine) && WriteNetwork(w, machine) &&
                       WriteControllers(w, machine) && WriteUsb(w, machine) && WriteDisks(w, machine) &&
                       WriteOpticals(w, machine) && WriteVolumes(w, machine) && WriteDriveLetters(w, machine);
  return written && w.Ok() ? kOk : kErrorIoDevice;
}

// The result is that of the writing, and the file is closed before it is returned, whether the
// report was completed or not. After a failure the part already written is left in place.
ErrorCode WriteDeviceReportFile(clReportMachine& machine, const std::string& path) {
  ErrorCode error = kOk;
  const FileHandle file = FileCreateAlways(path, &error);
  // The fallback covers a failed creation that set no error, so that kOk is not returned without a
  // file.
  if (file == kInvalidFile) return error != kOk ? error : kErrorPathNotFound;
  clFileSink sink(file);
  const ErrorCode result = WriteDeviceReport(machine, sink, LocalTimeNow());
  FileClose(file);
  return result;
}

// The machine is obtained before the file is created, so a platform without one leaves no file
// behind. It is owned here and lives until the report is finished.
ErrorCode WriteSystemDeviceReport(const std::string& path) {
  std::unique_ptr<clReportMachine> machine = PlatformReportMachine();
  if (!machine) return kErrorNotSupported;
  return WriteDeviceReportFile(*machine, path);
}

}  // namespace d2
