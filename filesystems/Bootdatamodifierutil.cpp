/*
 * Picks a patch routine for a boot file by its path and rewrites, in memory, the source offsets
 * and identifiers found in the file's bytes. BootFileModifierFor matches the path against a small
 * table and hands back a function pointer; the routine then gets the clone process and the whole
 * content. The three routines look for source values, ask the process which partition clone they
 * belong to, and take the new values from that clone's target. XML is rebuilt as text and may
 * change length, while the binary data is patched in place. A false result means the content is as
 * it came.
 */
#include "filesystems/Bootdatamodifierutil.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "devices/Textfun.h"
#include "engine/Endianfun.h"

namespace d2 {

namespace {

struct BootFile {
  std::u16string_view rest;
  FileModifier modifier;
};

constexpr BootFile kBootFiles[] = {
    {u"Windows\\System32\\Recovery\\ReAgent.xml", ReAgentXmlModifier},
    {u"Recovery\\WindowsRE\\ReAgent.xml", ReAgentXmlModifier},
    {u"Boot\\BCD", BcdModifier},
    {u"EFI\\Microsoft\\Boot\\BCD", BcdModifier},
    {u"Windows\\System32\\Config\\System", SystemHiveModifier},
};

// The attribute name is part of the match, so a tag counts only when path is its first attribute,
// one space after the element name.
constexpr std::string_view kLocationTags[] = {
    "WinreLocation path", "ImageLocation path", "PBRImageLocation path", "PBRCustomImageLocation path",
    "DownlevelWinreLocation path",
};

// 24 bytes up to the disk identifier plus its 16 bytes.
constexpr size_t kBcdWindow = 40;
constexpr size_t kBcdDiskAt = 24;
// A 4-byte signature and an 8-byte offset on MBR; on GPT the 8 tag characters and a 16-byte GUID.
constexpr size_t kMbrGroup = 12;
constexpr size_t kGptGroup = 24;
constexpr char kDmioTag[] = "DMIO:ID:";
constexpr size_t kDmioTagLength = sizeof kDmioTag - 1;

// An attribute value's position inside a tag: the text between the two
// double quotes that follow "name=".
struct ValueSpan {
  size_t from = 0;
  size_t to = 0;
};

bool FindAttribute(std::string_view tag, std::string_view name, ValueSpan* span) {
  std::string key(name);
  key += '=';
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return false;
  const size_t open = tag.find('"', at + key.size());
  if (open == std::string_view::npos) return false;
  const size_t close = tag.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  span->from = open + 1;
  span->to = close;
  return true;
}

// Decimal digits up to the first other character; 0 for none, and for a
// number that does not fit 64 bits (it can name no partition).
uint64_t LeadingNumber(std::string_view text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // digit 5 still gives the largest 64-bit number, while a digit 6 returns 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The tag text (from "<" up to, not including, ">") with its offset and
// guid rewritten for the clone, or false when nothing applies.
bool RewriteLocationTag(clCustomDriveCloneProcess* process, std::string_view tag, std::string* out) {
  ValueSpan offset, guid;
  if (!FindAttribute(tag, "offset", &offset) || !FindAttribute(tag, "guid", &guid)) return false;
  const uint64_t sourceOffset = LeadingNumber(tag.substr(offset.from, offset.to - offset.from));
  if (sourceOffset == 0) return false;
  clCustomDriveCloneProcess* found = process->FindDriveByOffset(sourceOffset);
  if (found == nullptr || !found->target) return false;
  const uint64_t targetOffset = found->target->StartOffset();
  if (targetOffset == sourceOffset) return false;

  uint8_t disk[16] = {};
  if (!found->target->GetDiskGuid(disk)) std::memset(disk, 0, sizeof disk);
  const std::string offsetText = std::to_string(targetOffset);
  const std::string guidText = BootGuidText(disk);
  // The two values replaced in the order they stand in the tag.
  const bool offsetFirst = offset.from < guid.from;
  // Both spans index the original tag, so the pieces have to be copied from left to right: text
  // before, first new value, text between, second new value, rest.
  const ValueSpan& first = offsetFirst ? offset : guid;
  const ValueSpan& second = offsetFirst ? guid : offset;
  if (second.from < first.to) return false;  // the values overlap: not a tag we know
  const std::string& firstText = offsetFirst ? offsetText : guidText;
  const std::string& secondText = offsetFirst ? guidText : offsetText;
  out->append(tag.substr(0, first.from));
  out->append(firstText);
  out->append(tag.substr(first.to, second.from - first.to));
  out->append(secondText);
  out->append(tag.substr(second.to));
  return true;
}

bool IsLocationTag(std::string_view tag) {
  // `tag` starts with "<".
  for (const std::string_view name : kLocationTags)
    if (tag.size() > name.size() + 1 && tag.substr(1, name.size()) == name) return true;
  return false;
}

}  // namespace

// The drive letter itself is not tested: "C:\Boot\BCD" loses three characters and "\Boot\BCD" one,
// and both then match "Boot\BCD". A path without such a prefix gets null.
FileModifier BootFileModifierFor(std::u16string_view path) {
  size_t skip = 0;
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\')
    skip = 3;
  else if (!path.empty() && path[0] == u'\\')
    skip = 1;
  else
    return nullptr;
  const std::u16string_view rest = path.substr(skip);
  for (const BootFile& file : kBootFiles)
    if (EqualNoCase16(rest, file.rest)) return file.modifier;
  return nullptr;
}

// The first three groups are stored little-endian and the last eight bytes in reading order, so
// leading bytes 78 56 34 12 print as 12345678. The text takes 38 characters and a terminator.
std::string BootGuidText(const uint8_t g[16]) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(GetLe32(g)),
                unsigned(GetLe16(g + 4)), unsigned(GetLe16(g + 6)), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

bool ReAgentXmlModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data) {
  if (process == nullptr) return false;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::string out;
  bool rewritten = false;
  try {
    out.reserve(text.size() + 4096);
    for (size_t at = 0; at < text.size();) {
      if (text[at] != '<') {
        size_t next = text.find('<', at);
        if (next == std::string_view::npos) next = text.size();
        out.append(text.substr(at, next - at));
        at = next;
        continue;
      }
      size_t close = text.find('>', at);
      // An unclosed tag runs to the end of the text. Otherwise the next pass starts on the ">" and
      // copies it as plain text.
      if (close == std::string_view::npos) close = text.size();
      const std::string_view tag = text.substr(at, close - at);
      if (IsLocationTag(tag) && RewriteLocationTag(process, tag, &out))
        rewritten = true;
      else
        out.append(tag);
      at = close;
    }
  } catch (const std::bad_alloc&) {
    return false;  // a modifier never fails the copy: the file goes as it was
  }
  if (!rewritten) return false;
  data.assign(out.begin(), out.end());
  return true;
}

bool BcdModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data) {
  if (process == nullptr || !process->source) return false;
  uint8_t sourceDisk[16];
  if (!process->source->GetDiskGuid(sourceDisk)) return false;
  bool changed = false;
  // The size test comes first because the unsigned subtraction would wrap for data shorter than
  // one window.
  for (size_t at = 0; data.size() >= kBcdWindow && at <= data.size() - kBcdWindow;) {
    uint8_t* window = data.data() + at;
    clCustomDriveCloneProcess* found = nullptr;
    if (std::memcmp(window + kBcdDiskAt, sourceDisk, 16) == 0) found = process->FindDriveByGuid(window);
    if (found == nullptr || !found->target) {
      // Windows are tried at multiples of 4; the jump of 40 after a match keeps that alignment and
      // steps over the identifiers just written.
      at += 4;
      continue;
    }
    uint8_t targetDisk[16] = {};
    if (!found->target->GetDiskGuid(targetDisk)) std::memset(targetDisk, 0, sizeof targetDisk);
    std::memcpy(window + kBcdDiskAt, targetDisk, 16);
    found->target->GetGuid(window);
    changed = true;
    at += kBcdWindow;
  }
  return changed;
}

bool SystemHiveModifier(clCustomDriveCloneProcess* process, std::vector<uint8_t>& data) {
  if (process == nullptr || !process->source) return false;
  bool changed = false;
  switch (process->source->DiskStyle()) {
    case PartitionStyle::Mbr: {
      const uint32_t signature = process->source->DiskSignature();
      for (size_t at = 0; data.size() >= kMbrGroup && at <= data.size() - kMbrGroup;) {
        uint8_t* group = data.data() + at;
        clCustomDriveCloneProcess* found = nullptr;
        // The signature filters first; the 8 bytes behind it are looked up as a partition offset
        // only when it matches. Both are read before either is overwritten.
        if (GetLe32(group) == signature) found = process->FindDriveByOffset(GetLe64(group + 4));
        if (found == nullptr || !found->target) {
          at += 4;
          continue;
        }
        PutLe32(group, found->target->DiskSignature());
        PutLe64(group + 4, found->target->StartOffset());
        changed = true;
        at += kMbrGroup;
      }
      break;
    }
    case PartitionStyle::Gpt:
      for (size_t at = 0; data.size() >= kGptGroup && at <= data.size() - kGptGroup;) {
        uint8_t* group = data.data() + at;
        clCustomDriveCloneProcess* found = nullptr;
        if (std::memcmp(group, kDmioTag, kDmioTagLength) == 0)
          found = process->FindDriveByGuid(group + kDmioTagLength);
        if (found == nullptr || !found->target) {
          at += 4;
          continue;
        }
        // The tag stays and only the 16 bytes behind it change, so the record keeps its length.
        found->target->GetGuid(group + kDmioTagLength);
        changed = true;
        at += kGptGroup;
      }
      break;
    case PartitionStyle::None:
      break;
  }
  return changed;
}

}  // namespace d2
