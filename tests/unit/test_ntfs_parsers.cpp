// NTFS byte-level parsers: update sequence, FILE record header and
// attributes, $FILE_NAME and attribute-list values, run lists, index roots,
// INDX blocks and the index entry walk. Fixtures are built here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/Endianfun.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "filesystems/Ntfsrunlistutil.h"

namespace d2 {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes UTF-16 little-endian with no length and no terminator, so the caller sets the length
// field and makes sure 2 * name.size() bytes are free at `p`. An empty name writes nothing.
void PutName(uint8_t* p, std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) PutLe16(p + 2 * i, name[i]);
}

// Adding 7 and clearing the low three bits rounds up to a multiple of 8 and leaves multiples as
// they are: 84 becomes 88, 88 stays 88. The builders below depend on it because the parsers reject
// record attributes and index entries whose length is not aligned.
size_t Align8(size_t v) { return (v + 7) & ~size_t(7); }

// ---------------------------------------------------------------- update sequence

// A 1024-byte record with distinct bytes everywhere, the array at 48 and
// sequence value 0x0102, protected.
Bytes ProtectedRecord(Bytes* original) {
  Bytes b(1024);
  // The pattern repeats every 256 bytes, so both sector tails start out as 0xFCF5. That differs
  // from 0x0102, which makes the stamping visible.
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
  PutLe16(&b[4], 48);
  // The count is the value itself plus one saved word per 512-byte sector: 1 + 1024 / 512 = 3. The
  // array therefore fills bytes 48 to 53.
  PutLe16(&b[6], 3);
  PutLe16(&b[48], 0x0102);
  *original = b;
  // `original` is copied before this call, so it still has the real tail words. EXPECT is used
  // because a fatal ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(NtfsProtect(b.data(), b.size()), kOk);
  return b;
}

TEST(NtfsParseUpdateSequence, ProtectStoresTailsAndStampsTheValue) {
  Bytes original;
  Bytes b = ProtectedRecord(&original);
  EXPECT_EQ(GetLe16(&b[510]), 0x0102);
  EXPECT_EQ(GetLe16(&b[1022]), 0x0102);
  // The saved words follow the value in sector order: offset 50 holds the tail of the first
  // sector, offset 52 that of the second.
  EXPECT_EQ(GetLe16(&b[50]), GetLe16(&original[510]));
  EXPECT_EQ(GetLe16(&b[52]), GetLe16(&original[1022]));
  EXPECT_EQ(GetLe16(&b[48]), 0x0102);  // the value itself is left alone
  ASSERT_EQ(NtfsUnprotect(b.data(), b.size()), kOk);
  // Back to the original except the saved words in the array.
  PutLe16(&original[50], GetLe16(&b[50]));
  // Unprotecting restores the tails but leaves the saved copies in the array, where `original`
  // still has pattern bytes. Both words are patched so that the whole buffers can be compared.
  PutLe16(&original[52], GetLe16(&b[52]));
  EXPECT_EQ(b, original);
}

// One way to spoil a protected record. `damage` runs after protection, and `size` may be smaller
// than the buffer to test the length check by itself.
struct UnprotectCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  size_t size;  // bytes handed to the check
  ErrorCode expected;
};

// A failing check must leave the buffer as it was. The last-tail case matters most: the first
// sector is still valid there, so code that restored each sector as it checked it would already
// have changed bytes 510 and 511.
TEST(NtfsParseUpdateSequence, UnprotectChecksBeforeChangingAnything) {
  // The count must be exactly 3 for two sectors, so 2 and 4 both fail. An array at 506 would end
  // at 512 and cover the tail word at 510 that it is meant to save.
  const UnprotectCase cases[] = {
      {"good", [](Bytes&) {}, 1024, kOk},
      {"first sector tail", [](Bytes& b) { b[510] ^= 0x01; }, 1024, kErrorInvalidData},
      {"last sector tail", [](Bytes& b) { b[1023] ^= 0x80; }, 1024, kErrorInvalidData},
      {"count too small", [](Bytes& b) { PutLe16(&b[6], 2); }, 1024, kErrorInvalidData},
      {"count too large", [](Bytes& b) { PutLe16(&b[6], 4); }, 1024, kErrorInvalidData},
      {"offset zero", [](Bytes& b) { PutLe16(&b[4], 0); }, 1024, kErrorInvalidData},
      {"offset odd", [](Bytes& b) { PutLe16(&b[4], 49); }, 1024, kErrorInvalidData},
      {"array over the tail", [](Bytes& b) { PutLe16(&b[4], 506); }, 1024, kErrorInvalidData},
      {"offset past the sector", [](Bytes& b) { PutLe16(&b[4], 0xFFF0); }, 1024, kErrorInvalidData},
      {"size not whole sectors", [](Bytes&) {}, 1000, kErrorInvalidData},
      {"size below a sector", [](Bytes&) {}, 256, kErrorInvalidData},
  };
  for (const UnprotectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes original;
    Bytes b = ProtectedRecord(&original);
    c.damage(b);
    // Taken after the damage, so the comparison below finds only changes made by NtfsUnprotect.
    const Bytes before = b;
    EXPECT_EQ(NtfsUnprotect(b.data(), c.size), c.expected);
    if (c.expected == kOk) {
      EXPECT_EQ(GetLe16(&b[510]), GetLe16(&original[510]));
      EXPECT_EQ(GetLe16(&b[1022]), GetLe16(&original[1022]));
    } else {
      EXPECT_EQ(b, before);
    }
  }
}

// ---------------------------------------------------------------- FILE records

constexpr size_t kRecordSize = 1024;

// Builds a FILE record attribute by attribute.
struct RecordBuilder {
  Bytes b = Bytes(kRecordSize, 0);
  // The update sequence array ends at 54, and the next multiple of 8 is 56. This start must agree
  // with the first attribute offset the constructor writes at byte 20.
  size_t pos = 56;

  // Fills the fixed header only; the bytes-in-use field at 24 stays zero until Finish. The update
  // sequence value is zero too, so a test that wants to protect the record sets its own value
  // first.
  RecordBuilder() {
    std::memcpy(b.data(), "FILE", 4);
    PutLe16(&b[4], 48);
    PutLe16(&b[6], 3);
    PutLe16(&b[16], 5);  // sequence number
    PutLe16(&b[18], 1);
    PutLe16(&b[20], 56);
    PutLe16(&b[22], kNtfsRecordInUse);
    PutLe32(&b[28], kRecordSize);
    PutLe32(&b[44], 41);  // own record number
  }
  // Appends an attribute whose value lies in the record and returns its offset, which tests keep
  // so they can damage it later. Nothing here checks for space, so the attributes and the end
  // marker must fit in 1024 bytes.
  size_t Resident(uint32_t type, std::u16string_view name, const Bytes& value) {
    const size_t at = pos;
    const size_t nameOffset = 24;
    // The value starts on an 8-byte boundary after the name. For "ads" the name ends at 24 + 6 =
    // 30, the value goes to 32, and three value bytes give a length of Align8(35) = 40.
    const size_t valueOffset = Align8(nameOffset + 2 * name.size());
    const size_t length = Align8(valueOffset + value.size());
    PutLe32(&b[at], type);
    PutLe32(&b[at + 4], uint32_t(length));
    b[at + 9] = uint8_t(name.size());
    PutLe16(&b[at + 10], uint16_t(nameOffset));
    // The exact value size is stored, without the padding that the attribute length includes, so a
    // parser can tell the two apart.
    PutLe32(&b[at + 16], uint32_t(value.size()));
    PutLe16(&b[at + 20], uint16_t(valueOffset));
    PutName(&b[at + nameOffset], name);
    std::memcpy(&b[at + valueOffset], value.data(), value.size());
    pos += length;
    return at;
  }
  // Appends an attribute whose content lies in clusters described by `runs`. Both VCNs are
  // inclusive, so the runs should cover lastVcn - firstVcn + 1 clusters. The same space limit
  // applies as for Resident.
  size_t NonResident(uint32_t type, std::u16string_view name, uint64_t firstVcn, uint64_t lastVcn, const Bytes& runs,
                     uint64_t allocated, uint64_t data) {
    const size_t at = pos;
    const size_t nameOffset = 64;
    // The fixed header takes 64 bytes here. With no name the run list starts right at 64, and the
    // 8 bytes of kDataRuns make the attribute 72 bytes long.
    const size_t runOffset = Align8(nameOffset + 2 * name.size());
    const size_t length = Align8(runOffset + runs.size());
    PutLe32(&b[at], type);
    PutLe32(&b[at + 4], uint32_t(length));
    b[at + 8] = 1;
    b[at + 9] = uint8_t(name.size());
    PutLe16(&b[at + 10], uint16_t(nameOffset));
    PutLe64(&b[at + 16], firstVcn);
    PutLe64(&b[at + 24], lastVcn);
    PutLe16(&b[at + 32], uint16_t(runOffset));
    PutLe64(&b[at + 40], allocated);
    PutLe64(&b[at + 48], data);
    // The initialized size is set equal to the data size, so the whole stream counts as written.
    PutLe64(&b[at + 56], data);
    PutName(&b[at + nameOffset], name);
    std::memcpy(&b[at + runOffset], runs.data(), runs.size());
    pos += length;
    return at;
  }
  // Call this once, after the last attribute. The end marker counts as 8 bytes in use, its type
  // word and four zero bytes, so the sample record with attributes up to 376 reports 384.
  Bytes Finish() {
    PutLe32(&b[pos], kNtfsAttrEnd);
    PutLe32(&b[24], uint32_t(pos + 8));
    return b;
  }
};

Bytes FileNameValue(uint64_t parent, std::u16string_view name, uint8_t nameSpace, uint64_t dataSize,
                    uint32_t attributes) {
  Bytes v(kNtfsFileNameHeaderSize + 2 * name.size(), 0);
  PutLe64(&v[0], parent);
  // The allocated size is the data size rounded up to whole 4096-byte units: 0 stays 0 and 1
  // becomes 4096.
  PutLe64(&v[40], (dataSize + 4095) / 4096 * 4096);
  PutLe64(&v[48], dataSize);
  PutLe32(&v[56], attributes);
  // The length counts UTF-16 units, not bytes. It has one byte, so the name can have at most 255
  // units.
  v[64] = uint8_t(name.size());
  v[65] = nameSpace;
  PutName(&v[66], name);
  return v;
}

Bytes StandardInformationValue(uint32_t attributes) {
  Bytes v(72, 0);
  // The four times differ only in their last digit, so a parser that mixes up two fields gives a
  // wrong value. The access time is the fourth and ends in 3.
  for (int i = 0; i < 4; ++i) PutLe64(&v[8 * i], 0x01D0000000000000ull + uint64_t(i));
  PutLe32(&v[32], attributes);
  return v;
}

// In each header byte the low digit is the size of the length field and the high digit the size of
// the offset field. Offsets are signed and relative to the previous start: 0xF0 is -16, and 0x5634
// - 16 = 0x5624. The 32 clusters match VCNs 0 to 31.
const Bytes kDataRuns = {0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x00};  // 24 @ 0x5634, 8 @ 0x5624

struct SampleRecord {
  Bytes bytes;
  size_t fileName, data, stream;  // attribute offsets
};

// The attributes start at 56, 152, 264 and 336 and the end marker is at 376. The damage tables
// rely on this layout, for example on the 72-byte length of the data attribute and the 40-byte
// length of the stream.
SampleRecord MakeSampleRecord() {
  RecordBuilder r;
  SampleRecord s;
  r.Resident(kNtfsAttrStandardInformation, u"", StandardInformationValue(0x20));
  s.fileName =
      r.Resident(kNtfsAttrFileName, u"", FileNameValue(NtfsMakeReference(5, 5), u"hello.txt", kNtfsNameWin32, 0, 0x20));
  // 32 clusters of 4096 bytes are 131072 bytes, enough for the 100000 bytes of data.
  s.data = r.NonResident(kNtfsAttrData, u"", 0, 31, kDataRuns, 32 * 4096, 100000);
  s.stream = r.Resident(kNtfsAttrData, u"ads", Bytes{'x', 'y', 'z'});
  s.bytes = r.Finish();
  return s;
}

TEST(NtfsParseRecord, HeaderFieldsAndReference) {
  SampleRecord s = MakeSampleRecord();
  PutLe16(&s.bytes[22], kNtfsRecordInUse | kNtfsRecordDirectory);
  NtfsRecordHeader h;
  ASSERT_EQ(ParseNtfsRecordHeader(s.bytes.data(), s.bytes.size(), &h), kOk);
  EXPECT_EQ(h.flags, kNtfsRecordInUse | kNtfsRecordDirectory);
  EXPECT_EQ(h.firstAttributeOffset, 56);
  EXPECT_EQ(h.baseReference, 0u);
  EXPECT_EQ(h.bytesInUse, GetLe32(&s.bytes[24]));
  EXPECT_EQ(NtfsRecordReference(h, 99), NtfsMakeReference(41, 5));  // stored number wins
  // Without a stored number the caller's number, 99, is used, while the sequence 5 still comes
  // from the header.
  h.hasRecordNumber = false;
  EXPECT_EQ(NtfsRecordReference(h, 99), NtfsMakeReference(99, 5));
  // A reference packs a 48-bit record number and a 16-bit sequence. These values fill all 48 and
  // 16 bits, so a mask or shift that is too narrow shows up.
  EXPECT_EQ(NtfsRecordNumber(NtfsMakeReference(0x123456789ABCull, 0xBEEF)), 0x123456789ABCull);
  EXPECT_EQ(NtfsReferenceSequence(NtfsMakeReference(7, 0xBEEF)), 0xBEEF);
}

struct HeaderCase {
  const char* name;
  std::function<void(Bytes&)> damage;
};

TEST(NtfsParseRecord, HeaderRejections) {
  // An offset of 50 falls within the update sequence array at 48 to 53. An offset of 1000 is
  // inside the 1024-byte record but beyond the 384 bytes in use, so checking against the record
  // size would not be enough.
  const HeaderCase cases[] = {
      {"magic", [](Bytes& b) { b[0] = 'B'; }},
      {"allocated size", [](Bytes& b) { PutLe32(&b[28], 4096); }},
      {"bytes in use past the record", [](Bytes& b) { PutLe32(&b[24], 1025); }},
      {"first attribute inside the array", [](Bytes& b) { PutLe16(&b[20], 50); }},
      {"first attribute past bytes in use", [](Bytes& b) { PutLe16(&b[20], 1000); }},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleRecord s = MakeSampleRecord();
    c.damage(s.bytes);
    NtfsRecordHeader h;
    EXPECT_EQ(ParseNtfsRecordHeader(s.bytes.data(), s.bytes.size(), &h), kErrorInvalidData);
  }
}

TEST(NtfsParseRecord, LoadRejectsABadTailAndAcceptsAGoodOne) {
  SampleRecord s = MakeSampleRecord();
  // The builder leaves the sequence value and the tails at zero, so stamping would change nothing.
  // A nonzero value makes the tails differ from unprotected bytes.
  PutLe16(&s.bytes[48], 5);
  ASSERT_EQ(NtfsProtect(s.bytes.data(), s.bytes.size()), kOk);
  // Copied after protection, so the two buffers differ in a single tail byte and the rejection can
  // only come from that byte.
  Bytes bad = s.bytes;
  bad[1022] ^= 0xFF;
  NtfsRecordHeader h;
  EXPECT_EQ(NtfsLoadFileRecord(bad.data(), bad.size(), &h), kErrorInvalidData);
  EXPECT_EQ(NtfsLoadFileRecord(s.bytes.data(), s.bytes.size(), &h), kOk);
  EXPECT_EQ(h.recordNumber, 41u);
}

TEST(NtfsParseRecord, AttributeWalkReadsEveryField) {
  const SampleRecord s = MakeSampleRecord();
  NtfsRecordHeader h;
  ASSERT_EQ(ParseNtfsRecordHeader(s.bytes.data(), s.bytes.size(), &h), kOk);
  NtfsAttributeWalker walk(s.bytes.data(), s.bytes.size(), h);
  std::vector<NtfsAttribute> seen;
  NtfsAttribute a;
  while (walk.Next(&a)) seen.push_back(a);
  // Next returns false both at the end marker and on damage; only error() tells them apart, so it
  // is checked before the attributes are used.
  ASSERT_EQ(walk.error(), kOk);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, kNtfsAttrStandardInformation);
  EXPECT_EQ(seen[1].type, kNtfsAttrFileName);
  EXPECT_EQ(seen[1].offset, s.fileName);

  const NtfsAttribute& data = seen[2];
  EXPECT_TRUE(data.nonResident);
  EXPECT_EQ(data.firstVcn, 0u);
  EXPECT_EQ(data.lastVcn, 31u);
  EXPECT_EQ(data.runListOffset, 64);
  EXPECT_EQ(data.allocatedSize, 32u * 4096);
  EXPECT_EQ(data.dataSize, 100000u);
  EXPECT_EQ(data.initializedSize, 100000u);
  ClusterList list;
  // The run list has the rest of the attribute to itself, 72 - 64 = 8 bytes. The attribute's own
  // VCN range is passed along so that the decoder can check the cluster total against it.
  ASSERT_EQ(DecodeNtfsSegmentRunList(s.bytes.data() + data.offset + data.runListOffset,
                                     data.length - data.runListOffset, data.firstVcn, data.lastVcn, &list),
            kOk);
  ASSERT_EQ(list.extents.size(), 2u);
  EXPECT_EQ(list.extents[1].startCluster, 0x5624u);

  const NtfsAttribute& ads = seen[3];
  EXPECT_FALSE(ads.nonResident);
  EXPECT_EQ(NtfsAttributeName(s.bytes.data(), ads), u"ads");
  EXPECT_TRUE(NtfsAttributeNameIs(s.bytes.data(), ads, u"ads"));
  // A prefix must not match: the comparison has to cover the full length of the name.
  EXPECT_FALSE(NtfsAttributeNameIs(s.bytes.data(), ads, u"ad"));
  ASSERT_EQ(ads.valueLength, 3u);
  EXPECT_EQ(std::memcmp(NtfsResidentValue(s.bytes.data(), ads), "xyz", 3), 0);
  // A non-resident attribute has no value in the record, so the result is null and callers must
  // test for it.
  EXPECT_EQ(NtfsResidentValue(s.bytes.data(), data), nullptr);

  NtfsFileName name;
  ASSERT_EQ(ParseNtfsFileName(NtfsResidentValue(s.bytes.data(), seen[1]), seen[1].valueLength, &name), kOk);
  EXPECT_EQ(name.name, u"hello.txt");
  EXPECT_EQ(name.parentReference, NtfsMakeReference(5, 5));
  EXPECT_EQ(name.nameSpace, kNtfsNameWin32);
  NtfsStandardInformation si;
  ASSERT_EQ(ParseNtfsStandardInformation(NtfsResidentValue(s.bytes.data(), seen[0]), seen[0].valueLength, &si), kOk);
  EXPECT_EQ(si.fileAttributes, 0x20u);
  EXPECT_EQ(si.accessTime, 0x01D0000000000003ull);

  NtfsAttribute found;
  // Both data attributes have the same type, so this lookup must pass the unnamed one and match on
  // the name. The empty name in the next lookup selects the unnamed stream.
  EXPECT_EQ(FindNtfsAttribute(s.bytes.data(), s.bytes.size(), h, kNtfsAttrData, u"ads", &found), kOk);
  EXPECT_EQ(found.offset, s.stream);
  EXPECT_EQ(FindNtfsAttribute(s.bytes.data(), s.bytes.size(), h, kNtfsAttrData, u"", &found), kOk);
  EXPECT_EQ(found.offset, s.data);
  // A missing attribute gives a different code from damaged data, so callers can treat absence as
  // a normal outcome.
  EXPECT_EQ(FindNtfsAttribute(s.bytes.data(), s.bytes.size(), h, kNtfsAttrIndexRoot, u"$I30", &found), kErrorNoDevice);
}

// `damage` gets the whole SampleRecord rather than just its bytes, because it needs the attribute
// offsets to find its target. Attributes in front of the damaged one must still be delivered.
struct WalkCase {
  const char* name;
  std::function<void(SampleRecord&)> damage;
  size_t attributesBeforeError;
};

TEST(NtfsParseRecord, AttributeWalkRejectsDamage) {
  // Several cases miss by the smallest step. The stream's value at 32 with length 9 ends at 41,
  // one past its 40 bytes. A run list offset of 72 equals the attribute length and leaves no bytes
  // for runs. Taking 8 from the bytes in use drops just the end marker, so four attributes are
  // read before the error.
  const WalkCase cases[] = {
      {"attribute runs past bytes in use", [](SampleRecord& s) { PutLe32(&s.bytes[24], uint32_t(s.stream + 16)); }, 3},
      {"length past bytes in use", [](SampleRecord& s) { PutLe32(&s.bytes[s.data + 4], 800); }, 2},
      {"length zero", [](SampleRecord& s) { PutLe32(&s.bytes[s.fileName + 4], 0); }, 1},
      {"length not aligned", [](SampleRecord& s) { PutLe32(&s.bytes[s.fileName + 4], 108); }, 1},
      {"no end marker", [](SampleRecord& s) { PutLe32(&s.bytes[24], GetLe32(&s.bytes[24]) - 8); }, 4},
      {"name past the attribute", [](SampleRecord& s) { s.bytes[s.stream + 9] = 20; }, 3},
      {"value past the attribute", [](SampleRecord& s) { PutLe32(&s.bytes[s.stream + 16], 9); }, 3},
      {"value over the header", [](SampleRecord& s) { PutLe16(&s.bytes[s.fileName + 20], 8); }, 1},
      {"run list offset at the end", [](SampleRecord& s) { PutLe16(&s.bytes[s.data + 32], 72); }, 2},
      {"run list offset in the header", [](SampleRecord& s) { PutLe16(&s.bytes[s.data + 32], 40); }, 2},
      {"non-resident flag 2", [](SampleRecord& s) { s.bytes[s.data + 8] = 2; }, 2},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleRecord s = MakeSampleRecord();
    c.damage(s);
    NtfsRecordHeader h;
    // The header has to parse in each case, so that the failure comes from the walk and not from
    // an earlier check.
    ASSERT_EQ(ParseNtfsRecordHeader(s.bytes.data(), s.bytes.size(), &h), kOk);
    NtfsAttributeWalker walk(s.bytes.data(), s.bytes.size(), h);
    NtfsAttribute a;
    size_t count = 0;
    while (walk.Next(&a)) ++count;
    EXPECT_EQ(count, c.attributesBeforeError);
    EXPECT_EQ(walk.error(), kErrorInvalidData);
    EXPECT_FALSE(walk.Next(&a));  // stays stopped
  }
}

struct FileNameCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  size_t trim;  // bytes cut from the end
};

TEST(NtfsParseRecord, FileNameRejections) {
  // The name "name" gives a value of 66 + 8 = 74 bytes. Cutting 1 leaves the last character
  // incomplete; cutting 10 leaves 64, which is less than the fixed part.
  const FileNameCase cases[] = {
      {"name past the value", [](Bytes&) {}, 1},
      {"empty name", [](Bytes& v) { v[64] = 0; }, 0},
      {"namespace 4", [](Bytes& v) { v[65] = 4; }, 0},
      {"shorter than the header", [](Bytes&) {}, 10},
  };
  for (const FileNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes v = FileNameValue(5, u"name", kNtfsNamePosix, 1, 0);
    c.damage(v);
    NtfsFileName f;
    EXPECT_EQ(ParseNtfsFileName(v.data(), v.size() - c.trim, &f), kErrorInvalidData);
  }
  NtfsStandardInformation si;
  // 40 bytes would be enough for the four times and the attribute word at 32, yet the parser must
  // still refuse a value this short.
  Bytes shortInfo(40, 0);
  EXPECT_EQ(ParseNtfsStandardInformation(shortInfo.data(), shortInfo.size(), &si), kErrorInvalidData);
}

Bytes AttributeListEntry(uint32_t type, std::u16string_view name, uint64_t firstVcn, uint64_t reference) {
  // The name starts at 26, right after the fixed fields, and the entry is padded to 8 bytes. An
  // unnamed entry takes 32 bytes and "$I30" takes Align8(26 + 8) = 40.
  Bytes e(Align8(26 + 2 * name.size()), 0);
  PutLe32(&e[0], type);
  PutLe16(&e[4], uint16_t(e.size()));
  e[6] = uint8_t(name.size());
  e[7] = 26;
  PutLe64(&e[8], firstVcn);
  PutLe64(&e[16], reference);
  PutName(&e[26], name);
  return e;
}

TEST(NtfsParseRecord, AttributeListEntries) {
  Bytes list = AttributeListEntry(kNtfsAttrData, u"", 0, NtfsMakeReference(0, 1));
  const Bytes second = AttributeListEntry(kNtfsAttrIndexAllocation, u"$I30", 17, NtfsMakeReference(30, 2));
  list.insert(list.end(), second.begin(), second.end());

  NtfsAttributeListEntry e;
  ASSERT_EQ(ParseNtfsAttributeListEntry(list.data(), list.size(), 0, &e), kOk);
  EXPECT_EQ(e.type, kNtfsAttrData);
  EXPECT_EQ(e.length, 32);
  // The list has no index: each entry's length leads to the next, here from 0 to 32. That is why a
  // zero length has to be an error.
  ASSERT_EQ(ParseNtfsAttributeListEntry(list.data(), list.size(), e.length, &e), kOk);
  EXPECT_EQ(e.name, u"$I30");
  EXPECT_EQ(e.firstVcn, 17u);
  EXPECT_EQ(e.reference, NtfsMakeReference(30, 2));

  // The second entry starts at 32 and the list is 72 bytes long. A length of 48 would end at 80,
  // and a name of 10 units would end at 26 + 20 = 46 in a 40-byte entry.
  const std::function<void(Bytes&)> damages[] = {
      [](Bytes& l) { PutLe16(&l[4], 0); },    // would not advance
      [](Bytes& l) { PutLe16(&l[4], 24); },   // shorter than the header
      [](Bytes& l) { PutLe16(&l[36], 48); },  // second entry past the end
      [](Bytes& l) { l[32 + 6] = 10; },       // name past its entry
  };
  for (size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = list;
    damages[i](bad);
    NtfsAttributeListEntry first;
    ErrorCode result = ParseNtfsAttributeListEntry(bad.data(), bad.size(), 0, &first);
    // The last two damages lie in the second entry, so the first parse succeeds and the error
    // appears only here.
    if (result == kOk) result = ParseNtfsAttributeListEntry(bad.data(), bad.size(), first.length, &first);
    EXPECT_EQ(result, kErrorInvalidData);
  }
}

// ---------------------------------------------------------------- run lists

constexpr uint64_t S = kSparseStart;

// `extents` lists cluster count first and start second. It matters only when `expected` is kOk.
struct RunCase {
  const char* name;
  Bytes runs;
  ErrorCode expected;
  std::vector<ClusterExtent> extents;
};

TEST(NtfsParseRunList, DecodeTable) {
  // One cluster at the largest signed 64-bit start, 0x7FFFFFFFFFFFFFFF. The start itself can be
  // represented, but start plus length cannot.
  const Bytes maxStart = {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // The first run starts one cluster lower, so its end still fits. The second run then adds 2 to
  // that start and goes over the signed limit.
  Bytes overflowAfterMax = {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x02, 0x00};
  // A header of 0x08 has no offset field, which marks a sparse run. Its length is 2^63 - 1: two of
  // them add up to 2^64 - 2 and fit in 64 bits, a third does not.
  Bytes hugeSparse = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  Bytes threeHuge;
  for (int i = 0; i < 3; ++i) threeHuge.insert(threeHuge.end(), hugeSparse.begin(), hugeSparse.end());
  threeHuge.push_back(0);
  Bytes twoHuge(hugeSparse);
  twoHuge.insert(twoHuge.end(), hugeSparse.begin(), hugeSparse.end());
  twoHuge.push_back(0);
  Bytes maxStartEnd(maxStart);
  maxStartEnd.push_back(0);

  // Lengths and offsets are signed, so a clear top byte keeps a value positive: 0x80 0x00 is 128,
  // while a lone 0x80 is negative and rejected. A sparse run does not move the base for the next
  // offset, so the run after it starts at 32 + 16 = 48.
  const RunCase cases[] = {
      {"empty", {0x00}, kOk, {}},
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, kOk, {{0x18, 0x5634}}},
      {"negative relative offset", {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}, kOk, {{16, 64}, {8, 48}}},
      {"sparse run keeps the previous start",
       {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00},
       kOk,
       {{4, 32}, {8, S}, {4, 48}}},
      {"length with a clear top byte", {0x12, 0x80, 0x00, 0x05, 0x00}, kOk, {{128, 5}}},
      {"offset with a clear top byte", {0x21, 0x01, 0xFF, 0x00, 0x00}, kOk, {{1, 255}}},
      {"two huge sparse runs", twoHuge, kOk, {{0x7FFFFFFFFFFFFFFFull, S}, {0x7FFFFFFFFFFFFFFFull, S}}},
      {"bytes after the terminator are ignored", {0x11, 0x01, 0x02, 0x00, 0x99, 0x99}, kOk, {{1, 2}}},
      {"truncated offset", {0x21, 0x18, 0x34}, kErrorInvalidData, {}},
      {"truncated length", {0x13, 0x01}, kErrorInvalidData, {}},
      {"no terminator", {0x11, 0x01, 0x01}, kErrorInvalidData, {}},
      {"nothing at all", {}, kErrorInvalidData, {}},
      {"zero length size", {0x10, 0x05, 0x00}, kErrorInvalidData, {}},
      {"length size 9", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, kErrorInvalidData, {}},
      {"offset size 9", {0x91, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, kErrorInvalidData, {}},
      {"length zero", {0x11, 0x00, 0x05, 0x00}, kErrorInvalidData, {}},
      {"negative length", {0x11, 0x80, 0x05, 0x00}, kErrorInvalidData, {}},
      {"start going negative", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00}, kErrorInvalidData, {}},
      {"first start negative", {0x11, 0x01, 0xFF, 0x00}, kErrorInvalidData, {}},
      {"run end overflows", maxStartEnd, kErrorInvalidData, {}},
      {"start overflows", overflowAfterMax, kErrorInvalidData, {}},
      {"cluster total overflows", threeHuge, kErrorInvalidData, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterList list;
    list.extents.push_back({99, 99});  // a failed decode must not leave a partial list behind
    list.clusterCount = 99;
    const ErrorCode result = DecodeNtfsRunList(c.runs.data(), c.runs.size(), &list);
    EXPECT_EQ(result, c.expected);
    // On failure the caller's list must keep its old content, so the marker entry and the count of
    // 99 are still expected.
    if (c.expected != kOk) {
      ASSERT_EQ(list.extents.size(), 1u);
      EXPECT_EQ(list.clusterCount, 99u);
      continue;
    }
    ASSERT_EQ(list.extents.size(), c.extents.size());
    // Sparse runs count towards the cluster total as well, since they take up VCNs even without
    // disk space.
    uint64_t total = 0;
    for (size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ(list.extents[i].clusterCount, c.extents[i].clusterCount) << i;
      EXPECT_EQ(list.extents[i].startCluster, c.extents[i].startCluster) << i;
      total += c.extents[i].clusterCount;
    }
    EXPECT_EQ(list.clusterCount, total);
  }
}

struct SegmentCase {
  const char* name;
  uint64_t firstVcn, lastVcn;
  ErrorCode expected;
};

TEST(NtfsParseRunList, SegmentMustCoverItsVcns) {
  const Bytes runs = {0x11, 0x04, 0x20, 0x01, 0x08, 0x00};  // 12 clusters
  // The last VCN is inclusive, so 0 to 11 and 100 to 111 both need exactly 12 clusters, and one
  // more or one fewer fails. A reversed range has its own error code. A last VCN with all bits set
  // means no clusters, and the result is empty although run bytes are present.
  const SegmentCase cases[] = {
      {"exact from 0", 0, 11, kOk},
      {"exact from 100", 100, 111, kOk},
      {"runs short of the last VCN", 0, 12, kErrorInvalidData},
      {"runs past the last VCN", 0, 10, kErrorInvalidData},
      {"last below first", 5, 4, kErrorInconsistent},
      {"empty attribute", 0, ~uint64_t(0), kOk},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterList list;
    EXPECT_EQ(DecodeNtfsSegmentRunList(runs.data(), runs.size(), c.firstVcn, c.lastVcn, &list), c.expected);
    if (c.expected == kOk) {
      EXPECT_EQ(list.clusterCount, c.lastVcn == ~uint64_t(0) ? 0u : 12u);
    }
  }
}

TEST(NtfsParseRunList, ExtentsInsideVolume) {
  ClusterList list;
  // The last extent ends at 94 + 6 = 100, which just fits a volume of 100 clusters and is one too
  // many for 99. The sparse extent has no place on disk and must not make the check fail.
  list.extents = {{10, 0}, {5, S}, {6, 94}};
  EXPECT_TRUE(NtfsExtentsInsideVolume(list, 100));
  EXPECT_FALSE(NtfsExtentsInsideVolume(list, 99));
  // Start plus count wraps round to 0 here, so a plain comparison of the sum with the volume size
  // would accept it.
  list.extents = {{2, ~uint64_t(0) - 1}};
  EXPECT_FALSE(NtfsExtentsInsideVolume(list, 100));
}

// ---------------------------------------------------------------- indexes

// One index entry: reference, $FILE_NAME key, child VCN when given.
Bytes IndexEntry(uint64_t reference, std::u16string_view name, uint8_t nameSpace, bool child, uint64_t childVcn) {
  // The data size is ten times the name length, which lets the leaf test check it from the name
  // alone.
  const Bytes key = FileNameValue(NtfsMakeReference(5, 5), name, nameSpace, 10 * name.size(), 0x20);
  // The child VCN always takes the last 8 bytes, after the padded key. For "a.txt" the key has 76
  // bytes, so the entry has Align8(92) = 96 bytes, or 104 with a child.
  const size_t length = Align8(16 + key.size()) + (child ? 8 : 0);
  Bytes e(length, 0);
  PutLe64(&e[0], reference);
  PutLe16(&e[8], uint16_t(length));
  PutLe16(&e[10], uint16_t(key.size()));
  PutLe16(&e[12], child ? kNtfsIndexEntryHasChild : 0);
  std::memcpy(&e[16], key.data(), key.size());
  if (child) PutLe64(&e[length - 8], childVcn);
  return e;
}

// The closing entry has no key, only the 16-byte header and, in an inner node, a child VCN. That
// child covers the names sorting after the last key.
Bytes LastEntry(bool child, uint64_t childVcn) {
  Bytes e(child ? 24 : 16, 0);
  PutLe16(&e[8], uint16_t(e.size()));
  PutLe16(&e[12], kNtfsIndexEntryLast | (child ? kNtfsIndexEntryHasChild : 0));
  if (child) PutLe64(&e[16], childVcn);
  return e;
}

struct Named {
  uint64_t reference;
  std::u16string name;
  uint8_t nameSpace;
};

// Record 65 appears twice, with its short and its long name, so a walk must report both entries
// and not merge them by reference. The last name has characters outside ASCII to test both bytes
// of a unit.
const std::vector<Named> kLeafNames = {
    {NtfsMakeReference(64, 1), u"a.txt", kNtfsNamePosix},
    {NtfsMakeReference(65, 3), u"BIGFIL~1.DAT", kNtfsNameDos},
    {NtfsMakeReference(65, 3), u"big file.dat", kNtfsNameWin32},
    {NtfsMakeReference(66, 1), u"\u65E5\u672C.txt", kNtfsNamePosix},
};

// A protected 4096-byte INDX block at `vcn`, leaf or inner.
Bytes IndexBlock(uint64_t vcn, const std::vector<Named>& names, bool children, size_t* entriesStart = nullptr) {
  Bytes b(4096, 0);
  std::memcpy(b.data(), "INDX", 4);
  PutLe16(&b[4], 40);
  // One value and eight saved words for the eight sectors of 4096 bytes. The array runs from 40 to
  // 58, which is why the entries start at 64.
  PutLe16(&b[6], 9);
  PutLe64(&b[16], vcn);
  size_t pos = 64;
  uint64_t childVcn = 100;
  for (const Named& n : names) {
    // Children are numbered from 100 in entry order, and the closing entry takes the next number:
    // two names give 100, 101 and 102.
    const Bytes e = IndexEntry(n.reference, n.name, n.nameSpace, children, childVcn++);
    std::memcpy(&b[pos], e.data(), e.size());
    pos += e.size();
  }
  const Bytes last = LastEntry(children, childVcn);
  std::memcpy(&b[pos], last.data(), last.size());
  pos += last.size();
  // The node header sits at 24, and the offsets and sizes in it count from there: 24 + 40 = 64.
  // The total therefore includes the node header as well as the entries.
  PutLe32(&b[24], 40);
  PutLe32(&b[28], uint32_t(pos - 24));
  PutLe32(&b[32], 4096 - 24);
  b[36] = children ? kNtfsIndexNodeHasChildren : 0;
  if (entriesStart != nullptr) *entriesStart = 64;
  // Protection comes last, since it saves the tail words as they are at that moment. A later write
  // to a tail word would break the check on load.
  EXPECT_EQ(NtfsProtect(b.data(), b.size()), kOk);
  return b;
}

TEST(NtfsParseIndex, LeafBlockYieldsReferencesAndNames) {
  Bytes b = IndexBlock(8, kLeafNames, false);
  NtfsIndexBlock block;
  ASSERT_EQ(NtfsLoadIndexBlock(b.data(), b.size(), &block), kOk);
  EXPECT_EQ(block.vcn, 8u);
  EXPECT_FALSE(block.node.HasChildren());
  // The parsed start is measured from the beginning of the block, not from the node header, so it
  // fits the base pointer given to the walker.
  EXPECT_EQ(block.node.entriesStart, 64u);

  NtfsIndexEntryWalker walk(b.data(), block.node);
  NtfsIndexEntry e;
  std::vector<Named> seen;
  bool sawLast = false;
  while (walk.Next(&e)) {
    EXPECT_FALSE(e.hasChild);
    // The closing entry is delivered like the others but has no key, so it must be handled before
    // a name is parsed.
    if (e.last) {
      sawLast = true;
      EXPECT_EQ(e.key, nullptr);
      continue;
    }
    NtfsFileName f;
    ASSERT_EQ(NtfsIndexEntryFileName(e, &f), kOk);
    seen.push_back({e.fileReference, f.name, f.nameSpace});
    EXPECT_EQ(f.dataSize, 10 * f.name.size());
  }
  EXPECT_EQ(walk.error(), kOk);
  EXPECT_TRUE(sawLast);
  ASSERT_EQ(seen.size(), kLeafNames.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].reference, kLeafNames[i].reference);
    EXPECT_EQ(seen[i].name, kLeafNames[i].name);
    EXPECT_EQ(seen[i].nameSpace, kLeafNames[i].nameSpace);
  }
}

TEST(NtfsParseIndex, InnerBlockCarriesChildVcns) {
  Bytes b = IndexBlock(0, {kLeafNames[0], kLeafNames[2]}, true);
  NtfsIndexBlock block;
  ASSERT_EQ(NtfsLoadIndexBlock(b.data(), b.size(), &block), kOk);
  EXPECT_TRUE(block.node.HasChildren());
  NtfsIndexEntryWalker walk(b.data(), block.node);
  NtfsIndexEntry e;
  std::vector<uint64_t> children;
  std::vector<std::u16string> names;
  while (walk.Next(&e)) {
    EXPECT_TRUE(e.hasChild);
    children.push_back(e.childVcn);
    NtfsFileName f;
    // The closing entry adds a child but no name, so an inner node yields one more child than
    // names: three and two here.
    if (!e.last && NtfsIndexEntryFileName(e, &f) == kOk) names.push_back(f.name);
  }
  EXPECT_EQ(walk.error(), kOk);
  EXPECT_EQ(children, (std::vector<uint64_t>{100, 101, 102}));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"big file.dat"}));
}

struct BlockCase {
  const char* name;
  std::function<void(Bytes&)> damage;  // applied to the protected block
  bool blockRejected;                  // else the entry walk fails
};

TEST(NtfsParseIndex, DamagedBlocksAndEntriesAreRejected) {
  // The first entry starts at 64; its fields sit in the first sector, away
  // from the protected tail words.
  const BlockCase cases[] = {
      {"magic", [](Bytes& b) { b[0] = 'X'; }, true},
      {"sector tail", [](Bytes& b) { b[2047] ^= 1; }, true},
      {"allocated size not block - 24", [](Bytes& b) { PutLe32(&b[32], 2048); }, true},
      {"total above allocated", [](Bytes& b) { PutLe32(&b[28], 4096); }, true},
      {"entries offset inside the node header", [](Bytes& b) { PutLe32(&b[24], 8); }, true},
      {"entries inside the update sequence array", [](Bytes& b) { PutLe32(&b[24], 24); }, true},
      {"update sequence count", [](Bytes& b) { PutLe16(&b[6], 8); }, true},
      {"entry length zero", [](Bytes& b) { PutLe16(&b[64 + 8], 0); }, false},
      {"entry length not aligned", [](Bytes& b) { PutLe16(&b[64 + 8], 90); }, false},
      {"entry past the node", [](Bytes& b) { PutLe16(&b[64 + 8], 2048); }, false},
      {"key longer than the entry", [](Bytes& b) { PutLe16(&b[64 + 10], 200); }, false},
      {"child flag in a leaf", [](Bytes& b) { b[64 + 12] |= kNtfsIndexEntryHasChild; }, false},
      {"no last entry", [](Bytes& b) { PutLe32(&b[28], GetLe32(&b[28]) - 16); }, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = IndexBlock(8, kLeafNames, false);
    c.damage(b);
    NtfsIndexBlock block;
    const ErrorCode loaded = NtfsLoadIndexBlock(b.data(), b.size(), &block);
    // The loader checks the block and node headers and leaves the entries to the walker. The
    // second group must therefore load without error before the walk fails.
    if (c.blockRejected) {
      EXPECT_EQ(loaded, kErrorInvalidData);
      continue;
    }
    ASSERT_EQ(loaded, kOk);
    NtfsIndexEntryWalker walk(b.data(), block.node);
    NtfsIndexEntry e;
    // The count limits the loop to 100 steps, so a walker that failed to advance on a zero length
    // would fail the test instead of hanging it.
    size_t count = 0;
    while (walk.Next(&e) && count < 100) ++count;
    EXPECT_EQ(walk.error(), kErrorInvalidData);
  }
}

Bytes IndexRootValue(uint32_t blockSize, const Bytes& entries, bool large) {
  // 16 bytes of root fields and a 16-byte node header come before the entries. Unlike INDX blocks,
  // the value has no update sequence of its own.
  Bytes v(32 + entries.size(), 0);
  PutLe32(&v[0], kNtfsAttrFileName);
  PutLe32(&v[4], kNtfsCollationFileName);
  PutLe32(&v[8], blockSize);
  v[12] = 1;
  // Offsets count from the node header at 16, so 16 here puts the first entry at byte 32 of the
  // value.
  PutLe32(&v[16], 16);
  PutLe32(&v[20], uint32_t(16 + entries.size()));
  PutLe32(&v[24], uint32_t(16 + entries.size()));
  v[28] = large ? kNtfsIndexNodeHasChildren : 0;
  std::memcpy(&v[32], entries.data(), entries.size());
  return v;
}

TEST(NtfsParseIndex, RootValue) {
  // The smallest root of a large index: no names, just a closing entry that leads to the block at
  // VCN 8. It has 24 bytes of entries, a node total of 40 and a value of 56 bytes.
  const Bytes v = IndexRootValue(4096, LastEntry(true, 8), true);
  NtfsIndexRoot root;
  ASSERT_EQ(ParseNtfsIndexRoot(v.data(), v.size(), &root), kOk);
  EXPECT_EQ(root.indexedType, kNtfsAttrFileName);
  EXPECT_EQ(root.collationRule, kNtfsCollationFileName);
  EXPECT_EQ(root.blockSize, 4096u);
  EXPECT_EQ(root.clustersPerBlock, 1);
  EXPECT_TRUE(root.node.HasChildren());
  EXPECT_EQ(root.node.entriesStart, 32u);
  EXPECT_EQ(root.node.entriesSize, 24u);
  NtfsIndexEntryWalker walk(v.data(), root.node);
  NtfsIndexEntry e;
  ASSERT_TRUE(walk.Next(&e));
  EXPECT_TRUE(e.last);
  EXPECT_EQ(e.childVcn, 8u);
  // The walk stops after the closing entry and reports no error, so a normal end differs from
  // running out of entries.
  EXPECT_FALSE(walk.Next(&e));
  EXPECT_EQ(walk.error(), kOk);

  const std::function<void(Bytes&)> damages[] = {
      [](Bytes& r) { PutLe32(&r[8], 3000); },        // not a power of two
      [](Bytes& r) { PutLe32(&r[8], 256); },         // below a sector
      [](Bytes& r) { PutLe32(&r[8], 128 * 1024); },  // above the cap
      [](Bytes& r) { PutLe32(&r[20], 64); },         // entries past the value
      [](Bytes& r) { PutLe32(&r[16], 48); },         // entries offset past the total
  };
  for (size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE(i);
    // Each damage gets a fresh copy, so it is the only defect. An entries total of 64 would end at
    // 16 + 64 = 80 in the 56-byte value, and an entries offset of 48 lies beyond the total of 40.
    Bytes bad = v;
    damages[i](bad);
    EXPECT_EQ(ParseNtfsIndexRoot(bad.data(), bad.size(), &root), kErrorInvalidData);
  }
}

struct VcnCase {
  uint32_t blockSize, clusterSize;
  uint64_t vcn;
  bool ok;
  uint64_t position;
};

TEST(NtfsParseIndex, BlockPositionFromVcn) {
  // With clusters no larger than the block, the position is the VCN times the cluster size: 6 *
  // 2048 = 3 * 4096. With larger clusters the VCN counts 512-byte units, so 24 * 512 = 3 * 4096.
  // The result must be a multiple of the block size, and a product that does not fit in 64 bits is
  // refused.
  const VcnCase cases[] = {
      {4096, 4096, 3, true, 3 * 4096},  // VCN counts clusters
      {4096, 512, 8, true, 4096},       // blocks span 8 clusters
      {4096, 512, 4, false, 0},         // not on a block boundary
      {4096, 65536, 8, true, 4096},     // cluster above block: 512-byte units
      {4096, 65536, 24, true, 3 * 4096}, {4096, 65536, 1, false, 0},
      {4096, 2048, 6, true, 3 * 4096},   {4096, 4096, ~uint64_t(0) / 1000, false, 0},  // overflows
  };
  for (const VcnCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blockSize << "/" << c.clusterSize << " vcn " << c.vcn);
    uint64_t position = 0;
    EXPECT_EQ(NtfsIndexBlockPosition(c.vcn, c.blockSize, c.clusterSize, &position), c.ok);
    // The position is compared only on success; what it holds after a refusal is not part of the
    // test.
    if (c.ok) {
      EXPECT_EQ(position, c.position);
    }
  }
}

}  // namespace
}  // namespace d2
