// NTFS structures as written: update-sequence protection, run-list encode,
// record edits and the copy through a handler, file record sets, the
// attribute-list rebuild, the index builder and the $LogFile normalisation.
// Fixtures are built here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "engine/Endianfun.h"
#include "filesystems/Ntfsattributeutil.h"
#include "filesystems/Ntfscloneutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsindexbuilderutil.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfslogfileutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "tests/unit/Testsupport.h"

namespace d2 {
namespace {

using Bytes = std::vector<uint8_t>;
// Start value of an extent without clusters on the volume, a hole that reads as zeros.
constexpr uint64_t S = kSparseStart;
constexpr uint32_t kRecord = 1024;

// Writes UTF-16LE without a terminator; the caller provides 2 * name.size() bytes.
void PutName(uint8_t* p, std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) PutLe16(p + 2 * i, name[i]);
}

// ---------------------------------------------------------------- fixtures

// A FILE record built attribute by attribute, unprotected, ending in the
// end marker.
struct RecordBuilder {
  Bytes b;
  // Offset at which the next attribute goes. Resident and NonResident move it on by the
  // attribute's rounded length, and Finish puts the end marker there.
  size_t pos;
  // Attribute ids are given out in the order of the calls. Attribute-list entries refer to them,
  // so reordering the calls in a fixture changes which ids its list must name.
  uint16_t nextId = 0;

  // A base of 0 makes a base record; otherwise it is the reference of the record that this one
  // extends. For 1024 bytes the update sequence array holds three words at offset 48 and ends at
  // 54, so the first attribute starts at 56.
  explicit RecordBuilder(uint64_t number, uint16_t sequence = 3, uint64_t base = 0, uint32_t size = kRecord)
      : b(size, 0), pos(NtfsFirstAttributeOffset(size)) {
    std::memcpy(b.data(), "FILE", 4);
    PutLe16(&b[4], 48);
    PutLe16(&b[6], NtfsUsaCount(size));
    // A recognisable log sequence number, looked for again when target records are created from
    // these.
    PutLe64(&b[8], 0x1122334455ull);
    PutLe16(&b[16], sequence);
    PutLe16(&b[18], 1);
    PutLe16(&b[20], uint16_t(pos));
    PutLe16(&b[22], kNtfsRecordInUse);
    PutLe32(&b[28], size);
    PutLe64(&b[32], base);
    PutLe32(&b[44], uint32_t(number));
    // The update sequence value starts out equal to the record's sequence number.
    PutLe16(&b[48], sequence);
  }
  // Appends a resident attribute and returns its offset, which tests use to edit it. The value
  // follows the name, both on 8-byte boundaries: "$TXF" with 5 bytes puts the value at 24 + 8 = 32
  // and gives length 40. The caller keeps the attributes plus 8 bytes for the end marker within
  // the record.
  size_t Resident(uint32_t type, std::u16string_view name, const Bytes& value) {
    const size_t at = pos;
    const size_t valueOffset = NtfsAlign8(24 + 2 * name.size());
    const size_t length = NtfsAlign8(valueOffset + value.size());
    PutLe32(&b[at], type);
    PutLe32(&b[at + 4], uint32_t(length));
    b[at + 9] = uint8_t(name.size());
    PutLe16(&b[at + 10], 24);
    PutLe16(&b[at + 14], nextId++);
    PutLe32(&b[at + 16], uint32_t(value.size()));
    PutLe16(&b[at + 20], uint16_t(valueOffset));
    PutName(&b[at + 24], name);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty()) std::memcpy(&b[at + valueOffset], value.data(), value.size());
    pos += length;
    return at;
  }
  // Appends a non-resident attribute: a 64-byte header, the name, then the encoded runs on an
  // 8-byte boundary. Allocated and data size are given in bytes and describe the whole stream, so
  // segments that do not start at VCN 0 are given 0.
  size_t NonResident(uint32_t type, std::u16string_view name, uint64_t firstVcn, uint64_t lastVcn, const Bytes& runs,
                     uint64_t allocated, uint64_t data, uint32_t spare = 0) {
    const size_t at = pos;
    const size_t runOffset = NtfsAlign8(64 + 2 * name.size());
    const size_t length = NtfsAlign8(runOffset + runs.size() + spare);
    PutLe32(&b[at], type);
    PutLe32(&b[at + 4], uint32_t(length));
    b[at + 8] = 1;
    b[at + 9] = uint8_t(name.size());
    PutLe16(&b[at + 10], 64);
    PutLe16(&b[at + 14], nextId++);
    PutLe64(&b[at + 16], firstVcn);
    PutLe64(&b[at + 24], lastVcn);
    PutLe16(&b[at + 32], uint16_t(runOffset));
    PutLe64(&b[at + 40], allocated);
    PutLe64(&b[at + 48], data);
    // Offset 56 is the initialized size, set equal to the data size because the fixtures have no
    // uninitialized tail.
    PutLe64(&b[at + 56], data);
    PutName(&b[at + 64], name);
    std::memcpy(&b[at + runOffset], runs.data(), runs.size());
    pos += length;
    return at;
  }
  // Closes the record and returns a copy of the bytes. The bytes in use cover the end marker and
  // the four bytes behind it: a 1024-byte record without attributes ends at 56 + 8 = 64. The tails
  // are left unprotected, so tests that need a record as stored call NtfsProtect themselves.
  Bytes Finish() {
    PutLe32(&b[pos], kNtfsAttrEnd);
    PutLe32(&b[24], uint32_t(pos + 8));
    PutLe16(&b[40], nextId);
    return b;
  }
};

// Builds the value of a file-name attribute, which also serves as the key of an index entry. The
// size at offset 48 merely follows from the name length; lookups by key are expected to ignore it.
Bytes FileNameValue(uint64_t parent, std::u16string_view name, uint8_t nameSpace = kNtfsNameWin32) {
  Bytes v(kNtfsFileNameHeaderSize + 2 * name.size(), 0);
  PutLe64(&v[0], parent);
  PutLe64(&v[48], 10 * name.size());
  PutLe32(&v[56], 0x20);
  v[64] = uint8_t(name.size());
  v[65] = nameSpace;
  PutName(&v[66], name);
  return v;
}

// Encodes with the code under test. That is acceptable for fixtures because
// EncodeTableAndDecodeBack checks the encoder against literal bytes.
Bytes Runs(const ClusterList& list) {
  Bytes runs;
  EXPECT_EQ(EncodeNtfsRunList(list, &runs), kOk);
  return runs;
}

// Fills in the total that belongs to the extents, which ClusterList keeps as a separate field.
ClusterList List(std::vector<ClusterExtent> extents) {
  ClusterList l;
  for (const ClusterExtent& e : extents) l.clusterCount += e.clusterCount;
  l.extents = std::move(extents);
  return l;
}

NtfsRecordHeader Header(const Bytes& record) {
  NtfsRecordHeader h;
  EXPECT_EQ(ParseNtfsRecordHeader(record.data(), record.size(), &h), kOk);
  return h;
}

std::vector<NtfsAttribute> Attributes(const uint8_t* record, size_t size) {
  NtfsRecordHeader h;
  EXPECT_EQ(ParseNtfsRecordHeader(record, size, &h), kOk);
  NtfsAttributeWalker walk(record, size, h);
  std::vector<NtfsAttribute> out;
  NtfsAttribute a;
  while (walk.Next(&a)) out.push_back(a);
  // Next returns false both at the end marker and at damage; error() tells the two apart.
  EXPECT_EQ(walk.error(), kOk);
  return out;
}

// ---------------------------------------------------------------- protection

struct ProtectionCase {
  const char* name;
  // Also selects the fixture and the loader: "FILE" means a file record, anything else an index
  // block.
  const char* magic;
  uint32_t size;
};

// Damages one sector tail at a time in a protected structure and expects the loader to refuse it
// without altering a byte. An undamaged load comes first, so a loader that refuses everything
// cannot pass.
TEST(NtfsStructProtection, EveryBadSectorTailRejectsAndLeavesTheBytes) {
  const ProtectionCase cases[] = {{"record 1024", "FILE", 1024}, {"record 4096", "FILE", 4096},
                                  {"index block 4096", "INDX", 4096}};
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool record = std::string(c.magic) == "FILE";
    Bytes clean;
    if (record) {
      RecordBuilder r(40, 7, 0, c.size);
      r.Resident(kNtfsAttrData, u"", Bytes(300, 0xAB));
      clean = r.Finish();
    } else {
      clean.assign(c.size, 0);
      std::memcpy(clean.data(), "INDX", 4);
      PutLe16(&clean[4], 40);
      PutLe16(&clean[6], NtfsUsaCount(c.size));
      // The node header starts at offset 24 and counts from there: the entries begin at 24 + 40 =
      // 64, behind the update sequence array, and 40 + 16 covers the single closing entry.
      PutLe32(&clean[24], 40);
      PutLe32(&clean[28], 40 + 16);
      PutLe32(&clean[32], c.size - 24);
      PutLe16(&clean[64 + 8], 16);
      PutLe16(&clean[64 + 12], kNtfsIndexEntryLast);
      PutLe16(&clean[40], 1);
    }
    // Distinct data in every tail, so a restore to the wrong place shows.
    for (uint32_t s = 1; s <= c.size / 512; ++s) PutLe16(&clean[s * 512 - 2], uint16_t(0x5A00 + s));
    Bytes protectedBytes = clean;
    // Protecting moves the last two bytes of each sector into the array and puts the sequence
    // value in their place.
    ASSERT_EQ(NtfsProtect(protectedBytes.data(), c.size), kOk);

    Bytes good = protectedBytes;
    if (record) {
      NtfsRecordHeader h;
      ASSERT_EQ(NtfsLoadFileRecord(good.data(), c.size, &h), kOk);
    } else {
      NtfsIndexBlock block;
      ASSERT_EQ(NtfsLoadIndexBlock(good.data(), c.size, &block), kOk);
    }
    Bytes expected = clean;
    // The + 2 steps over the sequence value in front of the saved words. That value stays in the
    // comparison, so it also shows that protecting left it as the fixture set it.
    const size_t saved = (record ? 48 : 40) + 2;  // the saved words stay in the array
    std::memcpy(&expected[saved], &good[saved], 2 * (c.size / 512));
    EXPECT_EQ(good, expected);

    for (uint32_t s = 0; s < c.size / 512; ++s) {
      SCOPED_TRACE(testing::Message() << "sector " << s);
      Bytes bad = protectedBytes;
      // The last byte of sector s, the high byte of its tail.
      bad[(s + 1) * 512 - 1] ^= 0x40;
      const Bytes before = bad;
      if (record) {
        NtfsRecordHeader h;
        EXPECT_EQ(NtfsLoadFileRecord(bad.data(), c.size, &h), kErrorInvalidData);
      } else {
        NtfsIndexBlock block;
        EXPECT_EQ(NtfsLoadIndexBlock(bad.data(), c.size, &block), kErrorInvalidData);
      }
      // With damage in a late sector, a loader that restored tails while still checking would
      // already have altered the earlier ones.
      EXPECT_EQ(bad, before);
    }
  }
}

// ---------------------------------------------------------------- run lists

struct EncodeCase {
  const char* name;
  std::vector<ClusterExtent> extents;
  Bytes runs;
};

// Compares the encoder with literal bytes, then decodes the result and expects the same extents,
// split in the same way.
TEST(NtfsStructRunList, EncodeTableAndDecodeBack) {
  // A run starts with a header byte whose low digit counts the length bytes and whose high digit
  // counts the offset bytes; 0x00 ends the list. Both numbers are signed, so 128 needs two bytes:
  // 0x80 alone would mean -128. Offsets are distances from the previous real run: starts 100 and
  // 50 give 0x64 and 0xCE (-50). A sparse run has no offset bytes, so in 32, hole, 48 the last
  // offset is 0x10.
  const EncodeCase cases[] = {
      {"empty", {}, {0x00}},
      {"127 fits one byte", {{127, 127}}, {0x11, 0x7F, 0x7F, 0x00}},
      {"128 needs two bytes", {{128, 128}}, {0x22, 0x80, 0x00, 0x80, 0x00, 0x00}},
      {"255 count", {{255, 1}}, {0x12, 0xFF, 0x00, 0x01, 0x00}},
      {"three-byte fields", {{0x10000, 0x123456}}, {0x33, 0x00, 0x00, 0x01, 0x56, 0x34, 0x12, 0x00}},
      {"second start is a distance", {{4, 0x1000}, {2, 0x1010}}, {0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0x10, 0x00}},
      {"sparse run has no offset and keeps the previous start",
       {{4, 32}, {8, S}, {4, 48}},
       {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00}},
      {"sparse first", {{16, S}, {1, 200}}, {0x01, 0x10, 0x21, 0x01, 0xC8, 0x00, 0x00}},
      {"descending start is negative", {{1, 100}, {1, 50}}, {0x11, 0x01, 0x64, 0x11, 0x01, 0xCE, 0x00}},
      {"-128 fits one byte", {{1, 300}, {1, 172}}, {0x21, 0x01, 0x2C, 0x01, 0x11, 0x01, 0x80, 0x00}},
      {"-129 needs two", {{1, 300}, {1, 171}}, {0x21, 0x01, 0x2C, 0x01, 0x21, 0x01, 0x7F, 0xFF, 0x00}},
      {"eight-byte start", {{1, 0x7FFFFFFFFFFFFFFEull}}, {0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterList list = List(c.extents);
    Bytes runs;
    ASSERT_EQ(EncodeNtfsRunList(list, &runs), kOk);
    EXPECT_EQ(runs, c.runs);
    ClusterList back;
    ASSERT_EQ(DecodeNtfsRunList(runs.data(), runs.size(), &back), kOk);
    ASSERT_EQ(back.extents.size(), c.extents.size());
    for (size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ(back.extents[i].clusterCount, c.extents[i].clusterCount) << i;
      EXPECT_EQ(back.extents[i].startCluster, c.extents[i].startCluster) << i;
    }
  }
  // The marker byte must survive the three refusals: an empty run, and a count and a start of 1 <<
  // 63, which do not fit a signed 64-bit number.
  Bytes runs = {0x99};
  EXPECT_EQ(EncodeNtfsRunList(List({{0, 5}}), &runs), kErrorInvalidData);
  EXPECT_EQ(EncodeNtfsRunList(List({{1ull << 63, S}}), &runs), kErrorInvalidData);
  EXPECT_EQ(EncodeNtfsRunList(List({{1, 1ull << 63}}), &runs), kErrorInvalidData);
  EXPECT_EQ(runs, Bytes{0x99});
}

struct LoadCase {
  const char* name;
  Bytes runs;
  uint64_t firstVcn, lastVcn;
  ErrorCode expected;
  uint64_t clusters;
};

// The runs of a segment must cover exactly lastVcn - firstVcn + 1 clusters. A refused list has to
// leave the caller's ClusterList as it was.
TEST(NtfsStructRunList, LoadClusterListOfASegment) {
  const Bytes twelve = {0x11, 0x04, 0x20, 0x01, 0x08, 0x00};  // 4 real, 8 sparse
  // An empty attribute has last VCN -1, written as ~0, one below its first VCN. In the case of the
  // decoded negative offset the second run starts at 256 - 128 = 128; in the case that goes below
  // zero it would start at 5 - 16 = -11.
  const LoadCase cases[] = {
      {"covers its VCNs", twelve, 0, 11, kOk, 12},
      {"later segment", twelve, 50, 61, kOk, 12},
      {"empty attribute", {0x00}, 0, ~uint64_t(0), kOk, 0},
      {"negative offsets decode", {0x21, 0x02, 0x00, 0x01, 0x11, 0x02, 0x80, 0x00}, 0, 3, kOk, 4},
      {"last below first", twelve, 9, 8, kErrorInconsistent, 0},
      {"runs past the last VCN", twelve, 0, 10, kErrorInvalidData, 0},
      {"runs short of the last VCN", twelve, 0, 12, kErrorInvalidData, 0},
      {"start goes below zero", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00}, 0, 1, kErrorInvalidData, 0},
      {"length zero", {0x11, 0x00, 0x05, 0x00}, 0, 0, kErrorInvalidData, 0},
      {"header without length bytes", {0x10, 0x05, 0x00}, 0, 0, kErrorInvalidData, 0},
      {"offset runs past the attribute", {0x41, 0x01, 0x05, 0x00}, 0, 0, kErrorInvalidData, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder r(40);
    r.NonResident(kNtfsAttrData, u"", c.firstVcn, c.lastVcn, c.runs, 12 * 4096, 45000);
    Bytes record = r.Finish();
    // The attribute ends right behind its run list for the truncation case.
    const std::vector<NtfsAttribute> attributes = Attributes(record.data(), record.size());
    ASSERT_EQ(attributes.size(), 1u);
    NtfsAttribute a = attributes[0];
    // Header 0x41 asks for four offset bytes, and the cut leaves one. Without the cut the zero
    // padding behind the runs would complete the offset to 5 and the list would decode.
    if (std::string(c.name) == "offset runs past the attribute") a.length = a.runListOffset + 3;
    ClusterList list;
    // A marker that shows whether a failing call wrote to the list.
    list.clusterCount = 77;
    EXPECT_EQ(LoadClusterList(record.data(), a, &list), c.expected);
    if (c.expected == kOk) {
      EXPECT_EQ(list.clusterCount, c.clusters);
      // The byte length comes from the data size in the attribute header, not from the clusters.
      EXPECT_EQ(list.byteLength, 45000u);
    } else {
      EXPECT_EQ(list.clusterCount, 77u);
    }
  }
}

// A record with a non-resident $DATA between two resident attributes, for
// the edits that move what lies behind them.
struct EditFixture {
  Bytes record;
  size_t data = 0;
  size_t after = 0;
  EditFixture() {
    RecordBuilder r(40);
    r.Resident(kNtfsAttrFileName, u"", FileNameValue(NtfsMakeReference(5, 5), u"edit.bin"));
    data = r.NonResident(kNtfsAttrData, u"", 0, 9, Runs(List({{10, 1000}})), 10 * 4096, 40000);
    after = r.Resident(0x100, u"$TXF", Bytes{1, 2, 3, 4, 5});
    record = r.Finish();
  }
};

// Rewrites the run list of the middle attribute and checks that the fields, the runs and the
// position of the attribute behind it still fit together.
TEST(NtfsStructRunList, WriteRunListAndSingleRunMoveTheAttributesBehind) {
  struct Case {
    const char* name;
    // Performs one edit on a fresh fixture; the fields below are what the attribute must say
    // afterwards.
    std::function<ErrorCode(EditFixture&)> edit;
    std::vector<ClusterExtent> extents;
    uint64_t lastVcn, allocated, dataSize, initialized;
  };
  // The longer list has 2 + 3 + 1 + 4 = 10 clusters like the one it replaces, so last VCN and
  // sizes stay. A single run gets its cluster count from the byte size, rounded up: 12289 bytes in
  // 4096-byte clusters need 4, which gives last VCN 3. Zero bytes give no run and last VCN -1.
  const Case cases[] = {
      {"longer run list",
       [](EditFixture& f) {
         return NtfsWriteRunList(f.record.data(), f.record.size(), f.data,
                                 List({{2, 5}, {3, S}, {1, 0x123456789}, {4, 0x20}}));
       },
       {{2, 5}, {3, S}, {1, 0x123456789}, {4, 0x20}}, 9, 40960, 40000, 40000},
      {"single run", [](EditFixture& f) {
         return NtfsRebuildSingleRun(f.record.data(), f.record.size(), f.data, 4096, 300, 12289);
       }, {{4, 300}}, 3, 4 * 4096, 12289, 12289},
      {"single sparse run", [](EditFixture& f) {
         return NtfsRebuildSingleRun(f.record.data(), f.record.size(), f.data, 512, S, 1024);
       }, {{2, S}}, 1, 1024, 1024, 1024},
      {"single run of nothing", [](EditFixture& f) {
         return NtfsRebuildSingleRun(f.record.data(), f.record.size(), f.data, 4096, 7, 0);
       }, {}, ~uint64_t(0), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditFixture f;
    ASSERT_EQ(c.edit(f), kOk);
    const std::vector<NtfsAttribute> a = Attributes(f.record.data(), f.record.size());
    ASSERT_EQ(a.size(), 3u);
    const NtfsAttribute& data = a[1];
    EXPECT_EQ(data.offset, f.data);
    EXPECT_EQ(data.lastVcn, c.lastVcn);
    EXPECT_EQ(data.allocatedSize, c.allocated);
    EXPECT_EQ(data.dataSize, c.dataSize);
    EXPECT_EQ(data.initializedSize, c.initialized);
    ClusterList list;
    ASSERT_EQ(LoadClusterList(f.record.data(), data, &list), kOk);
    ASSERT_EQ(list.extents.size(), c.extents.size());
    for (size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ(list.extents[i].startCluster, c.extents[i].startCluster);
      EXPECT_EQ(list.extents[i].clusterCount, c.extents[i].clusterCount);
    }
    // The attribute is exactly its encoded run list, rounded to 8, and the
    // one behind it moved along unchanged.
    EXPECT_EQ(data.length, NtfsAlign8(data.runListOffset + Runs(list).size()));
    EXPECT_EQ(a[2].offset, data.offset + data.length);
    EXPECT_EQ(a[2].type, 0x100u);
    EXPECT_EQ(std::memcmp(NtfsResidentValue(f.record.data(), a[2]), "\1\2\3\4\5", 5), 0);
    // The bytes in use have to follow the moved end: the last attribute plus 8 bytes for the end
    // marker.
    EXPECT_EQ(GetLe32(&f.record[24]), a[2].offset + a[2].length + 8);
  }
}

TEST(NtfsStructReadAhead, LeadingDataExtentsOfAFile) {
  // Twelve clusters in all, VCN 0 to 11, of which three are a hole.
  const ClusterList runs = List({{5, 100}, {3, kSparseStart}, {4, 200}});
  enum Shape { Plain, Named, Resident, Directory, Unused, Extension, Damaged, NotFirst };
  struct Case {
    const char* what;
    Shape shape;
    // The most real clusters to return. The hole does not count: a limit of 7 gives the 5 clusters
    // of the first run and 2 of the last.
    uint64_t limit;
    std::vector<std::pair<uint64_t, uint64_t>> want;  // count, start
  };
  // Beyond the limits, the cases hold records that have nothing to read ahead. They answer with an
  // empty list, not with an error.
  const std::vector<Case> cases = {
      {"every real run, the sparse one left out", Plain, 100, {{5, 100}, {4, 200}}},
      {"cut at the limit", Plain, 7, {{5, 100}, {2, 200}}},
      {"limit inside the first run", Plain, 3, {{3, 100}}},
      {"only a named stream", Named, 100, {}},
      {"resident data", Resident, 100, {}},
      {"a folder", Directory, 100, {}},
      {"a record not in use", Unused, 100, {}},
      {"an extension record", Extension, 100, {}},
      {"a run list that does not parse", Damaged, 100, {}},
      {"data that does not start in this record", NotFirst, 100, {}},
  };
  for (const Case& c : cases) {
    // A nonzero base reference is what makes the record an extension record.
    RecordBuilder r(40, 3, c.shape == Extension ? NtfsMakeReference(7, 1) : 0);
    r.Resident(kNtfsAttrStandardInformation, u"", Bytes(48, 0));
    Bytes list = Runs(runs);
    // Nine length bytes would not fit a 64-bit count.
    if (c.shape == Damaged) list[0] = 0x09;  // nine length bytes
    if (c.shape == Resident)
      r.Resident(kNtfsAttrData, u"", Bytes(100, 1));
    else
      r.NonResident(kNtfsAttrData, c.shape == Named ? u"s" : u"", c.shape == NotFirst ? 12 : 0,
                    c.shape == NotFirst ? 23 : 11, list, 12 * 4096, 12 * 4096);
    Bytes record = r.Finish();
    // The flags are patched after Finish, because the builder marks its records as plain files in
    // use.
    if (c.shape == Directory) PutLe16(&record[22], kNtfsRecordInUse | kNtfsRecordDirectory);
    if (c.shape == Unused) PutLe16(&record[22], 0);
    // The function under test takes the record as it is stored on the volume, with its sector
    // tails protected.
    ASSERT_EQ(NtfsProtect(record.data(), record.size()), kOk) << c.what;
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const ClusterExtent& e : NtfsLeadingDataExtents(record.data(), record.size(), c.limit))
      got.emplace_back(e.clusterCount, e.startCluster);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Replaces the value of the first attribute and checks that the one behind it moves with its
// content intact. A value that does not fit must leave the whole record unchanged.
TEST(NtfsStructAttribute, ResidentValueReplacement) {
  struct Case {
    const char* name;
    uint32_t length;
    ErrorCode expected;
  };
  // 940 bytes make an attribute of 968, which from offset 56 would end at 1024 and leave no room
  // for $DATA or the end marker.
  const Case cases[] = {{"grows", 200, kOk}, {"shrinks", 1, kOk}, {"empties", 0, kOk},
                        {"does not fit the record", 940, kErrorInvalidData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder r(40);
    const size_t name = r.Resident(kNtfsAttrFileName, u"", FileNameValue(NtfsMakeReference(5, 5), u"a"));
    r.Resident(kNtfsAttrData, u"", Bytes(8, 0xEE));
    Bytes record = r.Finish();
    const Bytes before = record;
    Bytes value(c.length);
    // No byte of the new value is zero up to length 200, so bytes that were left out show against
    // the zeroed record.
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i + 1);
    ASSERT_EQ(NtfsReplaceResidentValue(record.data(), record.size(), name, value.data(), c.length), c.expected);
    if (c.expected != kOk) {
      EXPECT_EQ(record, before);
      continue;
    }
    const std::vector<NtfsAttribute> a = Attributes(record.data(), record.size());
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].valueLength, c.length);
    EXPECT_EQ(a[0].length, NtfsAlign8(a[0].valueOffset + c.length));
    // An empty vector's data() may be null, which memcmp must not be given.
    if (c.length != 0) {
      EXPECT_EQ(std::memcmp(NtfsResidentValue(record.data(), a[0]), value.data(), c.length), 0);
    }
    EXPECT_EQ(a[1].valueLength, 8u);
    EXPECT_EQ(NtfsResidentValue(record.data(), a[1])[7], 0xEE);
  }
}

// ---------------------------------------------------------------- file record sets

// A source volume in memory: records by number, clusters by number.
class MemorySource : public clNtfsSource {
 public:
  // The in-memory volume uses 512-byte clusters, so byte sizes in these fixtures are multiples of
  // 512 where whole clusters are meant.
  uint32_t RecordSize() const override { return kRecord; }
  uint32_t ClusterSize() const override { return 512; }
  // Hands out the record as RecordBuilder left it, with the sector tails in place. A number that
  // is not in the map gives an error, which is how a lost extension record is simulated.
  ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) override {
    auto it = records.find(number);
    if (it == records.end()) return kErrorSectorNotFound;
    std::memcpy(record, it->second.data(), kRecord);
    return kOk;
  }
  // Fills the buffer cluster by cluster in extent order. Holes and clusters that no fixture has
  // set read as zeros.
  ErrorCode ReadSourceClusters(const ClusterList& list, uint8_t* buffer) override {
    for (const ClusterExtent& e : list.extents) {
      for (uint64_t i = 0; i < e.clusterCount; ++i, buffer += 512) {
        auto it = clusters.find(e.startCluster + i);
        if (e.startCluster == S || it == clusters.end())
          std::memset(buffer, 0, 512);
        else
          std::memcpy(buffer, it->second.data(), 512);
      }
    }
    return kOk;
  }
  // Public so that a test can damage or remove single records before it reads the file.
  std::map<uint64_t, Bytes> records;
  std::map<uint64_t, Bytes> clusters;
};

// One attribute-list entry: a 26-byte header and the name, rounded up to 8, so an unnamed entry
// takes 32 bytes. Tests use that step to reach a given entry.
Bytes ListEntry(uint32_t type, std::u16string_view name, uint64_t firstVcn, uint64_t reference, uint16_t id) {
  Bytes e(NtfsAlign8(26 + 2 * name.size()), 0);
  PutLe32(&e[0], type);
  PutLe16(&e[4], uint16_t(e.size()));
  e[6] = uint8_t(name.size());
  e[7] = 26;
  PutLe64(&e[8], firstVcn);
  PutLe64(&e[16], reference);
  PutLe16(&e[24], id);
  PutName(&e[26], name);
  return e;
}

// A reference joins a record number with its sequence number. Both must match the record it names;
// ChecksBetweenRecords breaks each link in turn.
const uint64_t kBase = NtfsMakeReference(40, 3);
const uint64_t kExtA = NtfsMakeReference(41, 2);
const uint64_t kExtB = NtfsMakeReference(42, 9);

// File 40 whose $DATA runs over three segments: VCN 0-9 in the base record,
// 10-19 in record 42, 20-29 in record 41; a second name in record 41.
// The attribute list is resident unless `listCluster` is given.
MemorySource ThreeRecordFile(bool nonResidentList = false) {
  MemorySource src;
  Bytes list;
  // The entries are sorted by type, then by first VCN, as the rebuild is expected to produce them.
  // The last argument must match the id that the builder gives the attribute in the named record.
  for (const Bytes& e : {ListEntry(0x10, u"", 0, kBase, 0), ListEntry(0x30, u"", 0, kBase, 2),
                         ListEntry(0x30, u"", 0, kExtA, 1), ListEntry(0x80, u"", 0, kBase, 3),
                         ListEntry(0x80, u"", 10, kExtB, 0), ListEntry(0x80, u"", 20, kExtA, 0)})
    list.insert(list.end(), e.begin(), e.end());
  RecordBuilder base(40, 3);
  base.Resident(0x10, u"", Bytes(72, 0));
  if (nonResidentList) {
    src.clusters[900] = Bytes(512, 0);
    std::memcpy(src.clusters[900].data(), list.data(), list.size());
    // The list uses 192 bytes of its cluster; the data size tells the reader to stop there and not
    // to parse the zeros behind.
    base.NonResident(kNtfsAttrAttributeList, u"", 0, 0, Runs(List({{1, 900}})), 512, list.size());
  } else {
    base.Resident(kNtfsAttrAttributeList, u"", list);
  }
  // Fixes the ids of the next two attributes at 2 and 3, which the list entries for the base
  // record name.
  base.nextId = 2;
  base.Resident(kNtfsAttrFileName, u"", FileNameValue(NtfsMakeReference(5, 5), u"three.bin"));
  // The first segment carries the sizes of the whole stream: 30 clusters allocated, 15000 bytes
  // used, although its own runs cover 10 clusters.
  base.NonResident(kNtfsAttrData, u"", 0, 9, Runs(List({{10, 100}})), 30 * 512, 15000);
  src.records[40] = base.Finish();
  RecordBuilder a(41, 2, kBase);
  // $DATA comes before the file name here, against the order of types, so the tests can tell
  // record order from list order.
  a.NonResident(kNtfsAttrData, u"", 20, 29, Runs(List({{10, 300}})), 0, 0);
  // This name has another parent and is a DOS name, which separates lookups that skip DOS names
  // from those that compare a complete key.
  a.Resident(kNtfsAttrFileName, u"", FileNameValue(NtfsMakeReference(77, 1), u"THREE~1.BIN", kNtfsNameDos));
  src.records[41] = a.Finish();
  RecordBuilder b(42, 9, kBase);
  b.NonResident(kNtfsAttrData, u"", 10, 19, Runs(List({{5, 200}, {5, S}})), 0, 0);
  src.records[42] = b.Finish();
  return src;
}

// Reads the three-record file with a resident and a non-resident list and expects the same result:
// extension records, attributes, names and the joined run list.
TEST(NtfsStructFileRecords, ReadsExtensionRecordsInListOrder) {
  for (bool nonResidentList : {false, true}) {
    SCOPED_TRACE(nonResidentList ? "non-resident list" : "resident list");
    MemorySource src = ThreeRecordFile(nonResidentList);
    FileRecordSet set;
    ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);
    EXPECT_TRUE(set.InUse());
    EXPECT_EQ(set.reference, kBase);
    // Record 41 comes first because the list mentions it first, for the second file name, although
    // record 42 holds the earlier part of $DATA.
    EXPECT_EQ(set.extensionReferences, (std::vector<uint64_t>{kExtA, kExtB}));
    ASSERT_EQ(set.extensions.size(), 2u);
    EXPECT_EQ(GetLe32(set.extensions[1].data() + 44), 42u);

    ASSERT_EQ(NtfsFileRecordsLoadAttributes(&set), kOk);
    std::vector<std::pair<int, uint32_t>> order;
    // Position -1 is the base record; 0 and 1 index the extensions. Within a record the attributes
    // keep their stored order.
    for (const NtfsAttributeRef& r : set.attributes) order.emplace_back(r.position, r.attribute.type);
    EXPECT_EQ(order, (std::vector<std::pair<int, uint32_t>>{
                         {-1, 0x10}, {-1, 0x20}, {-1, 0x30}, {-1, 0x80}, {0, 0x80}, {0, 0x30}, {1, 0x80}}));
    const NtfsAttributeRef* segment = FindNtfsSegment(set, kNtfsAttrData, u"", 20);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->position, 0);
    // A segment is found by its first VCN alone; 11 lies inside the segment 10-19 but does not
    // start it.
    EXPECT_EQ(FindNtfsSegment(set, kNtfsAttrData, u"", 11), nullptr);
    EXPECT_EQ(FindNtfsResidentAttribute(set, kNtfsAttrFileName, u"")->position, kNtfsBasePosition);

    NtfsFileName name;
    ASSERT_TRUE(FindNtfsFileNameForParent(set, NtfsMakeReference(5, 5), &name));
    EXPECT_EQ(name.name, u"three.bin");
    EXPECT_FALSE(FindNtfsFileNameForParent(set, NtfsMakeReference(77, 1), &name));  // DOS-only there
    Bytes key = FileNameValue(NtfsMakeReference(77, 1), u"THREE~1.BIN", kNtfsNameDos);
    PutLe64(&key[48], 999);  // a stale size in the key does not matter
    EXPECT_TRUE(HasNtfsFileNameForKey(set, key.data(), key.size()));
    // Offset 66 is the first character of the name, so the key now names a file that the set does
    // not have.
    key[66] = 'X';
    EXPECT_FALSE(HasNtfsFileNameForKey(set, key.data(), key.size()));

    ClusterList whole;
    ASSERT_EQ(LoadAttributeClusterList(set, kNtfsAttrData, u"", 512, &whole), kOk);
    EXPECT_EQ(whole.clusterCount, 30u);
    EXPECT_EQ(whole.byteLength, 15000u);
    // The segments are joined in VCN order: 100 from the base, 200 and a hole from record 42, and
    // 300 from record 41, which is the earlier of the two extension records.
    ASSERT_EQ(whole.extents.size(), 4u);
    EXPECT_EQ(whole.extents[1].startCluster, 200u);
    EXPECT_EQ(whole.extents[2].startCluster, S);
    EXPECT_EQ(whole.extents[3].startCluster, 300u);
  }
}

struct SetCase {
  const char* name;
  // Applied to a fresh source before the read, so a case can alter or delete records.
  std::function<void(MemorySource&)> change;
  uint64_t record;
  ErrorCode expected;
};

// A list and its extension records have to agree on base, sequence and presence. Each disagreement
// must fail the read, be logged, and mark the source file system as damaged.
TEST(NtfsStructFileRecords, ChecksBetweenRecords) {
  const SetCase cases[] = {
      {"extension record read as a base record", [](MemorySource&) {}, 41, kErrorInvalidData},
      {"extension names another base", [](MemorySource& s) { PutLe64(&s.records[42][32], NtfsMakeReference(39, 3)); },
       40, kErrorInconsistent},
      {"extension has another sequence", [](MemorySource& s) { PutLe16(&s.records[41][16], 5); }, 40,
       kErrorInconsistent},
      {"extension missing", [](MemorySource& s) { s.records.erase(42); }, 40, kErrorSectorNotFound},
      {"list entry length zero",
       [](MemorySource& s) {
         NtfsAttribute a;
         NtfsRecordHeader h = Header(s.records[40]);
         ASSERT_EQ(FindNtfsAttribute(s.records[40].data(), kRecord, h, kNtfsAttrAttributeList, u"", &a), kOk);
         // Unnamed entries take 32 bytes, so + 32 reaches the second entry and + 4 its length. A
         // length of zero would keep a walk through the list on the same entry.
         PutLe16(&s.records[40][a.offset + a.valueOffset + 32 + 4], 0);
       },
       40, kErrorInvalidData},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    d2test::ScopedCloneInterface clone;
    MemorySource src = ThreeRecordFile();
    c.change(src);
    FileRecordSet set;
    EXPECT_EQ(ReadFileRecords(src, c.record, &set), c.expected);
    EXPECT_TRUE(HasFileSystemProblem());
    EXPECT_GE(ErrorCount(), 1u);
  }
  MemorySource src = ThreeRecordFile();
  // Clears the in-use flag at offset 22. A freed record is a normal find, so the read succeeds and
  // InUse reports the state.
  PutLe16(&src.records[40][22], 0);  // freed
  FileRecordSet set;
  ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);
  EXPECT_FALSE(set.InUse());
}

// Overwrites the allocated size, at offset 40 of the attribute, in the segment that holds the
// sizes of the whole stream.
void SetBaseAllocated(MemorySource& s, uint64_t allocated) {
  NtfsAttribute a;
  ASSERT_EQ(FindNtfsAttribute(s.records[40].data(), kRecord, Header(s.records[40]), kNtfsAttrData, u"", &a), kOk);
  PutLe64(&s.records[40][a.offset + 40], allocated);
}

// Here each record can be read and its attributes loaded; the error appears when the segments are
// joined into one list.
TEST(NtfsStructFileRecords, WholeAttributeListFailures) {
  struct Case {
    const char* name;
    std::function<void(MemorySource&)> change;
  };
  // The first attribute of record 42 starts at 56 and its first VCN lies 16 bytes in. Setting it
  // to 11 leaves VCN 10 without a segment. The other cases set the allocation to 31, to 25 and to
  // a fraction above 30 clusters, while the segments cover 30.
  const Case cases[] = {
      {"missing middle segment", [](MemorySource& s) { PutLe64(&s.records[42][56 + 16], 11); }},
      {"allocation beyond the segments", [](MemorySource& s) { SetBaseAllocated(s, 31 * 512); }},
      {"allocation short of the segments", [](MemorySource& s) { SetBaseAllocated(s, 25 * 512); }},
      {"allocation not whole clusters", [](MemorySource& s) { SetBaseAllocated(s, 30 * 512 + 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src = ThreeRecordFile();
    c.change(src);
    FileRecordSet set;
    ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);
    ASSERT_EQ(NtfsFileRecordsLoadAttributes(&set), kOk);
    ClusterList whole;
    EXPECT_EQ(LoadAttributeClusterList(set, kNtfsAttrData, u"", 512, &whole), kErrorInvalidData);
  }
}

// Creates empty target records, first inside an MFT image and then in buffers of their own, and
// checks that sizes are corrected after segments were shortened.
TEST(NtfsStructFileRecords, TargetRecordsAndSegmentSizes) {
  MemorySource src = ThreeRecordFile();
  FileRecordSet set;
  ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);

  // The filler byte makes a write outside the three records visible.
  Bytes image(64 * kRecord, 0xCC);
  NtfsTargetMft mft{kRecord, 64, image.data(), image.size()};
  FileRecordSet target;
  ASSERT_EQ(CreateTargetFileRecords(set, mft, &target), kOk);
  EXPECT_EQ(target.base.data(), image.data() + 40 * kRecord);
  // With an image the records are views into it, so the image has to outlive the set.
  EXPECT_FALSE(target.base.owned());
  EXPECT_EQ(target.extensions[1].data(), image.data() + 42 * kRecord);
  const NtfsRecordHeader h = Header(Bytes(target.extensions[0].data(), target.extensions[0].data() + kRecord));
  EXPECT_EQ(h.sequenceNumber, 2);
  EXPECT_EQ(h.baseReference, kBase);
  EXPECT_EQ(h.firstAttributeOffset, 56);
  EXPECT_EQ(h.usaCount, 3);
  // An empty record: attributes would start at 56, and the end marker takes 8 bytes.
  EXPECT_EQ(h.bytesInUse, 64u);
  EXPECT_EQ(h.recordNumber, 41u);
  EXPECT_EQ(h.logSequenceNumber, 0x1122334455ull);
  EXPECT_EQ(GetLe16(target.extensions[0].data() + 48), 2);  // sequence value = sequence number
  EXPECT_EQ(image[39 * kRecord + 100], 0xCC);  // neighbours untouched

  // Valid record numbers are then 0 to 41.
  mft.recordCount = 42;
  EXPECT_EQ(CreateTargetFileRecords(set, mft, &target), kErrorInvalidData);  // record 42 is past the MFT
  // Without an image the set has to own its buffers.
  mft.image = nullptr;
  mft.recordCount = 64;
  ASSERT_EQ(CreateTargetFileRecords(set, mft, &target), kOk);
  EXPECT_TRUE(target.base.owned());

  // Copy everything, then shorten the segments as an engine that packed
  // them would: 0-9, 10-14, 15-16.
  for (int p = kNtfsBasePosition; p < set.RecordCount() - 1; ++p) {
    ASSERT_EQ(NtfsCopyFileRecord(set.Record(p), kRecord, target.Record(p), kRecord, nullptr), kOk);
  }
  ASSERT_EQ(NtfsFileRecordsLoadAttributes(&target), kOk);
  // Gives a segment new VCN bounds and wrong sizes directly in the record. The run lists stay as
  // they are, since the size correction is what is tested.
  auto relay = [&](uint64_t oldFirstVcn, uint64_t firstVcn, uint64_t lastVcn) {
    const NtfsAttributeRef* r = FindNtfsSegment(target, kNtfsAttrData, u"", oldFirstVcn);
    ASSERT_NE(r, nullptr);
    // Works on a copy, so the attributes loaded into the set keep their old values. The lookup of
    // VCN 15 further down depends on NormalizeSegmentSizes picking up what the records now say.
    NtfsAttribute a = r->attribute;
    a.firstVcn = firstVcn;
    a.lastVcn = lastVcn;
    a.allocatedSize = a.dataSize = a.initializedSize = 777;
    NtfsWriteNonResidentFields(target.Record(r->position), a);
  };
  relay(10, 10, 14);
  relay(20, 15, 16);
  ASSERT_EQ(NormalizeSegmentSizes(&target, 512), kOk);
  const NtfsAttribute first = FindNtfsSegment(target, kNtfsAttrData, u"", 0)->attribute;
  // The last segment ends at VCN 16, so 17 clusters of 512 bytes remain, 8704 bytes. Data and
  // initialized size must not exceed the allocation and come down with it.
  EXPECT_EQ(first.allocatedSize, 17u * 512);
  EXPECT_EQ(first.dataSize, 17u * 512);  // lowered from 15000
  EXPECT_EQ(first.initializedSize, 17u * 512);
  for (uint64_t vcn : {10u, 15u}) {
    const NtfsAttribute later = FindNtfsSegment(target, kNtfsAttrData, u"", vcn)->attribute;
    // The sum is zero only if the three unsigned sizes are, so the 777 written above must be gone.
    EXPECT_EQ(later.allocatedSize + later.dataSize + later.initializedSize, 0u) << vcn;
  }
}

// ---------------------------------------------------------------- record copy

TEST(NtfsStructCopy, CopiesThroughTheHandler) {
  MemorySource src = ThreeRecordFile();
  FileRecordSet set;
  ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);
  FileRecordSet target;
  // No image is given, so the copies land in buffers that the target set owns.
  ASSERT_EQ(CreateTargetFileRecords(set, {kRecord, 64, nullptr, 0}, &target), kOk);

  // Places every copied segment at cluster 5000 onwards, drops the list and
  // rewrites nothing else.
  uint64_t next = 5000;
  // Stands in for a cluster allocator: real extents are placed one after another from next, holes
  // stay holes and take nothing.
  NtfsClusterPlacer place = [&](const ClusterList& from, ClusterList* to) {
    *to = ClusterList{};
    for (const ClusterExtent& e : from.extents) {
      to->extents.push_back({e.clusterCount, e.startCluster == S ? S : next});
      if (e.startCluster != S) next += e.clusterCount;
    }
    to->clusterCount = from.clusterCount;
    return kOk;
  };
  std::vector<uint32_t> seen;
  // Called for each attribute of a source record. It notes the type, drops the attribute list and
  // lets the normal copy place the rest through the function above.
  NtfsAttributeHandler handler = [&](NtfsAttributeCopy& copy) {
    seen.push_back(copy.source.type);
    if (copy.source.type == kNtfsAttrAttributeList) {
      // The list describes the source records; a dropped attribute leaves no trace in the target,
      // so 7 attributes become 6.
      copy.drop = true;
      return kOk;
    }
    return NtfsCopyAttributeNormal(copy, {4096, 1}, place);
  };
  for (int p = kNtfsBasePosition; p < set.RecordCount() - 1; ++p) {
    ASSERT_EQ(NtfsCopyFileRecord(set.Record(p), kRecord, target.Record(p), kRecord, handler), kOk);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x10, 0x20, 0x30, 0x80, 0x80, 0x30, 0x80}));
  ASSERT_EQ(NtfsFileRecordsLoadAttributes(&target), kOk);
  EXPECT_EQ(target.attributes.size(), 6u);
  ClusterList whole;
  ASSERT_EQ(LoadAttributeClusterList(target, kNtfsAttrData, u"", 512, &whole), kOk);
  ASSERT_EQ(whole.extents.size(), 4u);
  // Records were copied base, 41, 42: VCN 20-29 (in 41) was placed before 10-19.
  EXPECT_EQ(whole.extents[0].startCluster, 5000u);
  // The base takes 5000-5009, record 41 takes 5010-5019, and the five real clusters of record 42
  // take 5020-5024, which leaves next at 5025.
  EXPECT_EQ(whole.extents[1].startCluster, 5020u);
  EXPECT_EQ(whole.extents[2].startCluster, S);
  EXPECT_EQ(whole.extents[3].startCluster, 5010u);
  EXPECT_EQ(next, 5025u);
  // A later segment gets allocated size 0; the first keeps its sizes.
  EXPECT_EQ(FindNtfsSegment(target, kNtfsAttrData, u"", 10)->attribute.allocatedSize, 0u);
  EXPECT_EQ(FindNtfsSegment(target, kNtfsAttrData, u"", 0)->attribute.dataSize, 15000u);
  const NtfsRecordHeader h = Header(Bytes(target.base.data(), target.base.data() + kRecord));
  // The bytes in use end 8 bytes after the start of the end marker.
  EXPECT_EQ(GetLe32(target.base.data() + h.bytesInUse - 8), kNtfsAttrEnd);
}

// Checks three outcomes apart from each other: the returned code, whether an error was logged, and
// whether the source counts as damaged. Damage in the source sets both flags, a failing target
// sets the first one, and a cancel sets neither.
TEST(NtfsStructCopy, RecordLevelRejections) {
  struct Case {
    const char* name;
    // Changes the source record; second is the offset of its $DATA attribute.
    std::function<void(Bytes&, size_t second)> damage;
    uint32_t targetSize;
    ErrorCode handlerResult, expected;
    bool logged, problem;  // an error line; the source counted as damaged
  };
  // $DATA starts at 152 and the record uses 584 bytes. A length of 800 ends at 952, inside the
  // 1024-byte buffer but past the bytes in use. Taking 8 off the bytes in use cuts away the end
  // marker. A 512-byte target cannot hold what the record uses.
  const Case cases[] = {
      {"attribute length zero", [](Bytes& r, size_t second) { PutLe32(&r[second + 4], 0); }, kRecord, kOk,
       kErrorInvalidData, true, true},
      {"attribute past bytes in use", [](Bytes& r, size_t second) { PutLe32(&r[second + 4], 800); }, kRecord, kOk,
       kErrorInvalidData, true, true},
      {"no end marker", [](Bytes& r, size_t) { PutLe32(&r[24], GetLe32(&r[24]) - 8); }, kRecord, kOk,
       kErrorInvalidData, true, true},
      {"target too small", [](Bytes&, size_t) {}, 512, kOk, kErrorInvalidData, true, true},
      {"handler finds damage", [](Bytes&, size_t) {}, kRecord, kErrorInvalidData, kErrorInvalidData, true, true},
      {"handler's write fails", [](Bytes&, size_t) {}, kRecord, kErrorIoDevice, kErrorIoDevice, true, false},
      {"target full", [](Bytes&, size_t) {}, kRecord, kErrorDiskFull, kErrorDiskFull, true, false},
      {"cancelled", [](Bytes&, size_t) {}, kRecord, kErrorCancelled, kErrorCancelled, false, false},
      {"intact", [](Bytes&, size_t) {}, kRecord, kOk, kOk, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up anew for each case, because cases that expect no logged error follow cases that log
    // one.
    d2test::ScopedCloneInterface clone;
    RecordBuilder r(40);
    r.Resident(0x10, u"", Bytes(72, 0));
    const size_t second = r.Resident(kNtfsAttrData, u"", Bytes(400, 1));
    Bytes source = r.Finish();
    c.damage(source, second);
    RecordBuilder t(40, 3, 0, c.targetSize);
    Bytes target = t.Finish();
    // The result that the handler returns for each attribute; it copies nothing itself.
    const ErrorCode result = c.handlerResult;
    EXPECT_EQ(NtfsCopyFileRecord(source.data(), source.size(), target.data(), target.size(),
                                 [result](NtfsAttributeCopy&) { return result; }),
              c.expected);
    EXPECT_EQ(ErrorCount() != 0, c.logged);
    EXPECT_EQ(HasFileSystemProblem(), c.problem);
  }
}

// ---------------------------------------------------------------- attribute list

TEST(NtfsStructAttributeList, RebuildSortsAndNamesTheHoldingRecords) {
  // The set has seven attributes but the list gets six entries: the attribute list does not
  // describe itself.
  MemorySource src = ThreeRecordFile();
  FileRecordSet set;
  ASSERT_EQ(ReadFileRecords(src, 40, &set), kOk);
  ASSERT_EQ(NtfsFileRecordsLoadAttributes(&set), kOk);
  Bytes value;
  uint32_t length = 0;
  bool needed = false;
  ASSERT_EQ(BuildNtfsAttributeList(set, 512, &value, &length, &needed), kOk);
  ASSERT_TRUE(needed);
  // length is the used part, 6 entries of 32 bytes. The buffer is filled up with zeros to whole
  // clusters, so it can be written as it is.
  EXPECT_EQ(length, 6u * 32);
  EXPECT_EQ(value.size(), 512u);
  EXPECT_TRUE(std::all_of(value.begin() + length, value.end(), [](uint8_t b) { return b == 0; }));

  struct Want {
    uint32_t type;
    uint64_t firstVcn, reference;
    uint16_t id;
  };
  const Want want[] = {{0x10, 0, kBase, 0}, {0x30, 0, kBase, 2},   {0x30, 0, kExtA, 1},
                       {0x80, 0, kBase, 3}, {0x80, 10, kExtB, 0}, {0x80, 20, kExtA, 0}};
  size_t offset = 0;
  for (const Want& w : want) {
    NtfsAttributeListEntry e;
    ASSERT_EQ(ParseNtfsAttributeListEntry(value.data(), length, offset, &e), kOk);
    EXPECT_EQ(e.type, w.type) << offset;
    EXPECT_EQ(e.firstVcn, w.firstVcn) << offset;
    EXPECT_EQ(e.reference, w.reference) << offset;
    EXPECT_EQ(e.id, w.id) << offset;
    EXPECT_EQ(e.nameOffset, 26);
    // The step comes from the parsed entry, so a wrong length would derail the entries after it.
    offset += e.length;
  }
  // It is also exactly the list the file came with (written in that order).
  NtfsAttribute list;
  ASSERT_EQ(FindNtfsAttribute(set.base.data(), kRecord, Header(src.records[40]), kNtfsAttrAttributeList, u"", &list),
            kOk);
  ASSERT_EQ(list.valueLength, length);
  // The ids and references are part of this comparison, which is why the fixture's list has to be
  // exact.
  EXPECT_EQ(std::memcmp(NtfsResidentValue(set.base.data(), list), value.data(), length), 0);

  // Named attributes get their names, and a set held in one record needs no list.
  RecordBuilder one(50);
  one.Resident(0x10, u"", Bytes(72, 0));
  one.Resident(kNtfsAttrData, u"Zone.Identifier", Bytes(26, 'z'));
  MemorySource single;
  single.records[50] = one.Finish();
  FileRecordSet alone;
  ASSERT_EQ(ReadFileRecords(single, 50, &alone), kOk);
  ASSERT_EQ(NtfsFileRecordsLoadAttributes(&alone), kOk);
  ASSERT_EQ(BuildNtfsAttributeList(alone, 512, &value, &length, &needed), kOk);
  EXPECT_FALSE(needed);
  EXPECT_TRUE(value.empty());
  // Attribute positions index extensions, and extensionReferences runs parallel to it, so both get
  // an entry. The added record is a view of the base bytes and serves as a placeholder; the stream
  // itself is moved by setting its position to 0.
  alone.extensionReferences.push_back(kExtB);  // pretend the stream moved out
  alone.extensions.push_back(NtfsRecordBuffer::View(alone.base.data(), kRecord));
  alone.attributes.back().position = 0;
  ASSERT_EQ(BuildNtfsAttributeList(alone, 4096, &value, &length, &needed), kOk);
  ASSERT_TRUE(needed);
  EXPECT_EQ(value.size(), 4096u);
  NtfsAttributeListEntry named;
  // The unnamed first entry takes 32 bytes, so the stream's entry starts there. Its 15 characters
  // make 26 + 30 = 56 bytes.
  ASSERT_EQ(ParseNtfsAttributeListEntry(value.data(), length, 32, &named), kOk);
  EXPECT_EQ(named.name, u"Zone.Identifier");
  EXPECT_EQ(named.length, 56);
  EXPECT_EQ(named.reference, kExtB);
}

// ---------------------------------------------------------------- index builder

// Leaf entries of a file-name index, as a source index holds them.
struct EntryPool {
  std::vector<Bytes> entries;
  // The items point into the pool's buffers, so the pool must stay alive and unchanged while they
  // are used. None has a child, as these are leaf entries.
  NtfsIndexItemList Items() const {
    NtfsIndexItemList items;
    for (const Bytes& e : entries) items.push_back({e.data(), uint16_t(e.size()), kNtfsNoChild});
    return items;
  }
};

// `count` entries named "f00000"... padded to `nameLength` characters.
EntryPool MakeEntries(size_t count, size_t nameLength = 6) {
  EntryPool pool;
  for (size_t i = 0; i < count; ++i) {
    std::u16string name = u"f";
    // Adding 100000 and cutting the first digit pads with zeros: 7 becomes "00007". Names
    // therefore sort in the order of i, which the builder's input needs.
    const std::string digits = std::to_string(100000 + i).substr(1);
    name += std::u16string(digits.begin(), digits.end());
    while (name.size() < nameLength) name += u'x';
    const Bytes key = FileNameValue(NtfsMakeReference(5, 5), name);
    // A 16-byte header precedes the key. With 7 characters the key has 66 + 14 = 80 bytes and the
    // entry 96, the figure that the shape tests calculate with.
    Bytes e(NtfsAlign8(16 + key.size()), 0);
    PutLe64(&e[0], NtfsMakeReference(100 + i, uint16_t(i % 7 + 1)));
    PutLe16(&e[8], uint16_t(e.size()));
    PutLe16(&e[10], uint16_t(key.size()));
    std::memcpy(&e[16], key.data(), key.size());
    pool.entries.push_back(std::move(e));
  }
  return pool;
}

// The builder's output put together as a volume would hold it.
NtfsIndexData Assemble(const IndexBuilder& b) {
  NtfsIndexData d;
  // 16 bytes of root header and a 16-byte node header come before the entries.
  d.rootValue.assign(32, 0);
  PutLe32(&d.rootValue[0], kNtfsAttrFileName);
  PutLe32(&d.rootValue[4], kNtfsCollationFileName);
  PutLe32(&d.rootValue[8], b.blockSize);
  d.rootValue[12] = uint8_t(b.clustersPerBlock);
  // The node header's offsets count from its own start at 16, so 16 means byte 32 of the value.
  PutLe32(&d.rootValue[16], 16);
  PutLe32(&d.rootValue[20], 16 + b.rootSize);
  PutLe32(&d.rootValue[24], 16 + b.rootSize);
  d.rootValue[28] = b.rootFlags;
  d.rootValue.insert(d.rootValue.end(), b.rootEntries.begin(), b.rootEntries.end());
  d.clusterSize = b.clusterSize;
  d.allocation = b.blocks;
  d.blockCount = b.blockCount;
  d.bitmap = NtfsIndexBitmap(b.blockCount);
  return d;
}

// Reads an index back into a flat list of entries in key order. Prepare has to come first: it
// works on the stored blocks, and d is changed by it.
std::vector<Bytes> Parsed(NtfsIndexData& d) {
  EXPECT_EQ(NtfsPrepareIndexData(&d), kOk);
  NtfsIndexItemList items;
  EXPECT_EQ(IndexDataToItemList(d, &items), kOk);
  std::vector<Bytes> out;
  for (const NtfsIndexItem& i : items) {
    Bytes e(i.entry, i.entry + i.length);
    // An entry that was raised into an inner node got a child pointer, a greater length and a
    // flag. With both fields cleared it compares equal to its leaf form.
    PutLe16(&e[8], 0);  // lengths and flags differ between node kinds
    PutLe16(&e[12], 0);
    out.push_back(std::move(e));
  }
  return out;
}

// The input in the same form as Parsed returns it. Only the length is cleared, because the flags
// of leaf entries are zero already.
std::vector<Bytes> Expected(const EntryPool& pool) {
  std::vector<Bytes> out;
  for (Bytes e : pool.entries) {
    PutLe16(&e[8], 0);
    out.push_back(std::move(e));
  }
  return out;
}

struct BuildCase {
  const char* name;
  size_t entries;
  // Bytes available for entries in the root, the closing entry included. If the top level does not
  // fit, it goes into a block and the root keeps a single closing entry of 24 bytes that points
  // there.
  uint32_t rootCapacity;
  uint64_t blocks;
  uint8_t rootFlags;
  uint32_t rootSize;
  int levels;  // block levels below the root
};

// Builds indexes of growing size, compares the counts, reads every entry back in order, and
// measures the depth by walking down the left edge.
TEST(NtfsStructIndexBuilder, ShapesAndRoundTrip) {
  // Entries of 96 bytes: 41 fit a 4096-byte leaf (64 + 41 x 96 + 16 <= 4096).
  const BuildCase cases[] = {
      {"empty index: the last entry only", 0, 24, 0, 0, 16, 0},
      {"fits the root: resident root only", 3, 304, 0, 0, 3 * 96 + 16, 0},
      {"does not fit the root: one leaf", 3, 200, 1, kNtfsIndexNodeHasChildren, 24, 1},
      {"two leaves: root entry points at both", 60, 200, 2, kNtfsIndexNodeHasChildren, 104 + 24, 1},
      {"two leaves, small root: a block above them", 60, 24, 3, kNtfsIndexNodeHasChildren, 24, 2},
      {"many entries: a second block level", 2000, 400, 50, kNtfsIndexNodeHasChildren, 104 + 24, 2},
      {"very many: a third block level", 2000, 24, 51, kNtfsIndexNodeHasChildren, 24, 3},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryPool pool = MakeEntries(c.entries, 7);
    // The block counts above hold for entries of 96 bytes, so a change in the fixture is caught
    // here first.
    ASSERT_TRUE(c.entries == 0 || pool.entries[0].size() == 96u);
    IndexBuilder b;
    ASSERT_EQ(IndexCreateInit(&b, 4096, 4096, c.rootCapacity, 0x77), kOk);
    ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
    EXPECT_EQ(b.blockCount, c.blocks);
    EXPECT_EQ(b.rootFlags, c.rootFlags);
    EXPECT_EQ(b.rootSize, c.rootSize);
    // Clusters and blocks are both 4096 bytes here, so one block uses one VCN.
    EXPECT_EQ(b.nextVcn, c.blocks);

    NtfsIndexData d = Assemble(b);
    EXPECT_EQ(Parsed(d), Expected(pool));
    // Levels: follow the leftmost path down from the root.
    int levels = 0;
    bool children = c.rootFlags != 0;
    const uint8_t* entries = d.rootValue.data() + 32;
    while (children) {
      // The child's VCN takes the last 8 bytes of an entry.
      const uint64_t vcn = GetLe64(entries + GetLe16(entries + 8) - 8);
      const uint8_t* block = d.allocation.data() + vcn * 4096;
      ++levels;
      // The node flags are 12 bytes into the node header at 24; nonzero means that the entries
      // here have children too.
      children = block[36] != 0;
      entries = block + 64;
      // The value passed to IndexCreateInit must be in the header of the block.
      EXPECT_EQ(GetLe64(block + 8), 0x77u);
    }
    EXPECT_EQ(levels, c.levels);
  }
}

TEST(NtfsStructIndexBuilder, TwoLeavesHangUnderOneRootEntry) {
  const EntryPool pool = MakeEntries(60, 7);
  IndexBuilder b;
  ASSERT_EQ(IndexCreateInit(&b, 4096, 4096, 200, 0), kOk);
  ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
  ASSERT_EQ(b.rootSize, 128u);
  // Entry 41 separates leaf 0 (entries 0-40) from leaf 1 (42-59).
  const uint8_t* first = b.rootEntries.data();
  // The separator is the 96-byte entry plus 8 bytes for the child's VCN.
  EXPECT_EQ(GetLe16(first + 8), 104);
  EXPECT_EQ(GetLe16(first + 12), kNtfsIndexEntryHasChild);
  EXPECT_EQ(GetLe64(first + 96), 0u);
  // The key is compared from offset 16 on, because length and flags in the entry header have
  // changed.
  EXPECT_EQ(std::memcmp(first + 16, pool.entries[41].data() + 16, 80), 0);
  const uint8_t* last = first + 104;
  EXPECT_EQ(GetLe16(last + 8), 24);
  EXPECT_EQ(GetLe16(last + 12), kNtfsIndexEntryLast | kNtfsIndexEntryHasChild);
  // The closing entry has no key, so its child follows directly on the 16-byte header.
  EXPECT_EQ(GetLe64(last + 16), 1u);
  // Leaves: header fields as written, protected with value 1.
  Bytes leaf(b.blocks.begin(), b.blocks.begin() + 4096);
  EXPECT_EQ(GetLe16(&leaf[40]), 1);
  // The last sector's tail carries the sequence value, which shows that the block is stored
  // protected.
  EXPECT_EQ(GetLe16(&leaf[4094]), 1);
  NtfsIndexBlock block;
  ASSERT_EQ(NtfsLoadIndexBlock(leaf.data(), leaf.size(), &block), kOk);
  EXPECT_EQ(block.node.header.entriesOffset, 40u);
  // 40 bytes up to the entries, 41 entries of 96 and the closing entry of 16 make 3992.
  EXPECT_EQ(block.node.header.totalSize, 40u + 41 * 96 + 16);
  EXPECT_EQ(block.node.header.allocatedSize, 4096u - 24);
  EXPECT_FALSE(block.node.HasChildren());
  // One bit per block from the lowest bit up, rounded up to 8 bytes: 9 blocks give 0xFF 0x01, and
  // the 65th block needs a second group of 8.
  EXPECT_EQ(NtfsIndexBitmap(2), (Bytes{0x03, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NtfsIndexBitmap(9), (Bytes{0xFF, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NtfsIndexBitmap(65).size(), 16u);
}

TEST(NtfsStructIndexBuilder, AnEmptyLastLeafBorrowsFromItsNeighbour) {
  // 42 entries: the first leaf takes 41, the 42nd becomes a separator and
  // the list is empty, so the separator goes down and entry 40 goes up.
  const EntryPool pool = MakeEntries(42, 7);
  IndexBuilder b;
  ASSERT_EQ(IndexCreateInit(&b, 4096, 4096, 200, 0), kOk);
  ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
  ASSERT_EQ(b.blockCount, 2u);
  EXPECT_EQ(std::memcmp(b.rootEntries.data() + 16, pool.entries[40].data() + 16, 80), 0);
  // The total size of a node is at 4 in its header, which starts at 24 in the block. The first
  // leaf keeps 40 entries and the second holds one.
  EXPECT_EQ(GetLe32(&b.blocks[24 + 4]), 40u + 40 * 96 + 16);
  EXPECT_EQ(GetLe32(&b.blocks[4096 + 24 + 4]), 40u + 96 + 16);
  NtfsIndexData d = Assemble(b);
  EXPECT_EQ(Parsed(d), Expected(pool));
}

struct VcnCase {
  uint32_t clusterSize;
  // Distance between the VCNs of neighbouring blocks; code below is the number that the index root
  // stores for a block's size.
  uint64_t step;
  uint8_t code;
};

TEST(NtfsStructIndexBuilder, BlockNumbersFollowTheClusterSize) {
  // With clusters up to the block size, VCNs count clusters: 4096 / 1024 = 4. With larger clusters
  // a block is only part of one, and blocks are counted in 512-byte units, so 8192 and 65536 both
  // give 8.
  const VcnCase cases[] = {{512, 8, 8}, {1024, 4, 4}, {4096, 1, 1}, {8192, 8, 8}, {65536, 8, 8}};
  const EntryPool pool = MakeEntries(100, 7);
  for (const VcnCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clusterSize << "-byte clusters");
    IndexBuilder b;
    // Room for 24 bytes is too little for any separator, so the root always points at one block.
    ASSERT_EQ(IndexCreateInit(&b, 4096, c.clusterSize, 24, 0), kOk);
    EXPECT_EQ(b.clustersPerBlock, c.code);
    ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
    // 100 entries split into 41 + 1 + 41 + 1 + 16.
    ASSERT_EQ(b.blockCount, 4u);  // three leaves and the node above them
    for (uint64_t i = 0; i < b.blockCount; ++i) EXPECT_EQ(GetLe64(&b.blocks[i * 4096 + 16]), i * c.step) << i;
    EXPECT_EQ(b.nextVcn, 4 * c.step);
    // The node above the leaves is written last, as block 3, and the root's single entry points at
    // it.
    EXPECT_EQ(GetLe64(&b.rootEntries[16]), 3 * c.step);
    NtfsIndexData d = Assemble(b);
    EXPECT_EQ(Parsed(d).size(), 100u);
  }
}

// Puts built entries into an existing $INDEX_ROOT whose block size and cluster count are out of
// date, and checks that both are replaced and that the attribute behind it survives the growth.
TEST(NtfsStructIndexBuilder, RootAttributeTakesTheNewEntries) {
  const EntryPool pool = MakeEntries(60, 7);
  IndexBuilder b;
  ASSERT_EQ(IndexCreateInit(&b, 4096, 512, 200, 0), kOk);
  ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
  RecordBuilder r(5);
  // An empty index: headers and a closing entry without a child.
  Bytes rootValue(32 + 16, 0);
  PutLe32(&rootValue[0], kNtfsAttrFileName);
  PutLe32(&rootValue[4], kNtfsCollationFileName);
  PutLe32(&rootValue[8], 1024);
  rootValue[12] = 2;
  PutLe32(&rootValue[16], 16);
  PutLe32(&rootValue[20], 32);
  PutLe32(&rootValue[24], 32);
  PutLe16(&rootValue[32 + 8], 16);
  PutLe16(&rootValue[32 + 12], kNtfsIndexEntryLast);
  const size_t at = r.Resident(kNtfsAttrIndexRoot, u"$I30", rootValue);
  // Placed behind the root so that the larger root has something to move.
  r.Resident(kNtfsAttrBitmap, u"$I30", Bytes(8, 0));
  Bytes record = r.Finish();
  ASSERT_EQ(NtfsReplaceIndexRoot(record.data(), record.size(), at, b), kOk);
  const std::vector<NtfsAttribute> a = Attributes(record.data(), record.size());
  ASSERT_EQ(a.size(), 2u);
  NtfsIndexRoot root;
  ASSERT_EQ(ParseNtfsIndexRoot(NtfsResidentValue(record.data(), a[0]), a[0].valueLength, &root), kOk);
  EXPECT_EQ(root.blockSize, 4096u);
  // A 4096-byte block on 512-byte clusters.
  EXPECT_EQ(uint8_t(root.clustersPerBlock), 8);
  EXPECT_TRUE(root.node.HasChildren());
  EXPECT_EQ(root.node.entriesSize, b.rootSize);
  EXPECT_EQ(root.node.header.allocatedSize, root.node.header.totalSize);
  EXPECT_EQ(a[0].valueLength, 32u + b.rootSize);
  EXPECT_EQ(a[1].type, kNtfsAttrBitmap);

  // 4032 bytes of entry behind the 64-byte block header fill the block and leave no room for its
  // closing entry. It is refused although 4032 + 16 would be within the root capacity given here.
  IndexBuilder tooBig;
  ASSERT_EQ(IndexCreateInit(&tooBig, 4096, 4096, 4096, 0), kOk);
  EntryPool huge = MakeEntries(1);
  huge.entries[0].resize(4096 - 64);
  // The length field inside the entry has to agree with the item's length, so it is not the
  // mismatch that gets the entry refused.
  PutLe16(&huge.entries[0][8], uint16_t(huge.entries[0].size()));
  EXPECT_EQ(IndexCreate(&tooBig, huge.Items()), kErrorInvalidData);
}

struct ParseDamageCase {
  const char* name;
  // Applied to an assembled, still protected index that is otherwise correct.
  std::function<void(NtfsIndexData&)> damage;
};

// A damaged tree must give an error and not a partial list, whichever of the two steps notices it.
TEST(NtfsStructIndexParse, DamagedTreesAreRejected) {
  // All cases start from two leaves under one root entry. The first clears the bitmap bit of block
  // 1; the second points at VCN 40 where there are two blocks. With 512-byte clusters the blocks
  // would have to be numbered in steps of 8, but they are numbered 0 and 1.
  const ParseDamageCase cases[] = {
      {"child block not in the bitmap", [](NtfsIndexData& d) { d.bitmap[0] &= uint8_t(~0x02); }},
      {"child VCN past the allocation",
       [](NtfsIndexData& d) { PutLe64(&d.rootValue[32 + GetLe16(&d.rootValue[32 + 8]) - 8], 40); }},
      {"blocks numbered for another cluster size", [](NtfsIndexData& d) { d.clusterSize = 512; }},
      {"block reached twice", [](NtfsIndexData& d) {
         // The second root entry, which closes the node and points at leaf 1. Copying its child
         // into the first entry makes both lead to the same block.
         const uint8_t* last = d.rootValue.data() + 32 + GetLe16(&d.rootValue[32 + 8]);
         PutLe64(&d.rootValue[32 + GetLe16(&d.rootValue[32 + 8]) - 8], GetLe64(last + 16));
       }},
      {"entries end before the node's size", [](NtfsIndexData& d) {
         // The node claims 8 bytes more than its entries use. The value is made longer to match,
         // so the size alone does not exceed the attribute.
         PutLe32(&d.rootValue[20], GetLe32(&d.rootValue[20]) + 8);
         PutLe32(&d.rootValue[24], GetLe32(&d.rootValue[24]) + 8);
         d.rootValue.resize(d.rootValue.size() + 8, 0);
       }},
  };
  const EntryPool pool = MakeEntries(60, 7);
  for (const ParseDamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexBuilder b;
    ASSERT_EQ(IndexCreateInit(&b, 4096, 4096, 200, 0), kOk);
    ASSERT_EQ(IndexCreate(&b, pool.Items()), kOk);
    NtfsIndexData d = Assemble(b);
    c.damage(d);
    NtfsIndexItemList items;
    const ErrorCode prepared = NtfsPrepareIndexData(&d);
    // Prepare or the walk may be the one that refuses; both have to give the same code.
    EXPECT_EQ(prepared == kOk ? IndexDataToItemList(d, &items) : prepared, kErrorInvalidData);
  }
}

// ---------------------------------------------------------------- $LogFile

// A log of 8 pages: restart pages 0 and 1, tail copies 2 and 3, record pages
// 4 to 7 with a record header at `recordByte`.
struct LogFixture {
  static constexpr size_t kSize = 8 * 4096;
  Bytes data = Bytes(kSize, 0);
  uint64_t tailLsn, previousLsn;

  // recordByte is where the last record starts in the log; tailStandsFor is the page whose newest
  // content is in the tail copy on page 2. The LSNs hold a sequence number in the high bits and
  // the byte offset divided by 8 below: 5 * 4096 + 0x100 gives 2592. The previous record lies 40
  // units, 320 bytes, earlier.
  LogFixture(uint64_t recordByte, uint64_t tailStandsFor, uint64_t sequenceBits = uint64_t(5) << 50)
      : tailLsn(sequenceBits | (recordByte / 8)), previousLsn(sequenceBits | (recordByte / 8 - 40)) {
    for (int p = 0; p < 2; ++p) {
      uint8_t* page = &data[p * 4096];
      std::memcpy(page, "RSTR", 4);
      PutLe16(page + 4, 0x1E);
      PutLe16(page + 6, 9);
      PutLe32(page + 0x10, 4096);
      PutLe32(page + 0x14, 4096);
      PutLe16(page + 0x18, 0x30);
      uint8_t* area = page + 0x30;
      // The restart area starts at 0x30 and its client record 0x40 further on, at 0x70. That is
      // where the two client LSNs and, at 0x90, the name are written below.
      PutLe64(area + 0x00, 1000 + p);  // current LSN: page 1 is newer
      PutLe16(area + 0x16, 0x40);
      PutLe64(area + 0x18, kSize);
      PutLe32(area + 0x20, 0x99);
      // The length of the client name in bytes, four UTF-16 characters.
      PutLe32(page + 0x8C, 8);
      PutName(page + 0x90, u"NTFS");
      PutLe64(page + 0x70, 900);  // oldest LSN
      PutLe64(page + 0x78, 950);  // client restart LSN
    }
    for (int p = 2; p < 8; ++p) {
      uint8_t* page = &data[p * 4096];
      std::memcpy(page, "RCRD", 4);
      PutLe16(page + 4, 0x28);
      PutLe16(page + 6, 9);
      PutLe64(page + 8, uint64_t(p) * 4096);
      // A pattern that differs from page to page, so a byte that was changed or taken from another
      // page is noticed.
      for (size_t i = 64; i < 4096; ++i) page[i] = uint8_t(i * 13 + p);
    }
    // Replaces the page's own offset with that of the page it stands for.
    PutLe64(&data[2 * 4096 + 8], tailStandsFor * 4096);
    // Page 2 ends with the newer LSN, so it has to win over the copy on page 3.
    PutLe64(&data[2 * 4096 + 0x20], tailLsn);
    PutLe64(&data[3 * 4096 + 0x20], previousLsn);
    // The record header, split over a page end when it must be.
    Bytes header(48, 0);
    PutLe64(&header[0], tailLsn);
    // A recognisable value that must turn up in the restart area after the run.
    PutLe32(&header[0x18], 0x1234);
    const uint64_t page = recordByte / 4096;
    const size_t offset = recordByte % 4096;
    const size_t here = std::min<size_t>(48, 4096 - offset);
    // When the record is on the page that the tail copy stands for, the header goes into the copy
    // alone. The page itself keeps its filler, so reading it there would not find the LSN.
    uint8_t* firstPage = page == tailStandsFor ? &data[2 * 4096] : &data[page * 4096];
    std::memcpy(firstPage + offset, header.data(), here);
    if (here < 48) {
      // Record pages are 4 to 7, so the log continues on page 4 after page 7, behind that page's
      // 64-byte header. With 24 bytes left on a page, the value at 0x18 is the first one on the
      // next page.
      const uint64_t next = page + 1 < 8 ? page + 1 : 4;
      std::memcpy(&data[next * 4096 + 64], header.data() + here, 48 - here);
    }
  }
  // Called once, when the pages are complete. Each page gets its own sequence value, and the array
  // is at 0x1E in restart pages and at 0x28 in record pages.
  void Protect() {
    for (int p = 0; p < 8; ++p) {
      PutLe16(&data[p * 4096 + (p < 2 ? 0x1E : 0x28)], uint16_t(0x10 + p));
      ASSERT_EQ(NtfsProtect(&data[p * 4096], 4096), kOk);
    }
  }
  const uint8_t* Page1() const { return &data[4096]; }
};

struct LogCase {
  const char* name;
  // recordByte and standsFor go straight to the LogFixture constructor.
  uint64_t recordByte, standsFor;
};

// After the run the newer restart area must name the last record as current LSN and client restart
// LSN, and the record before it as the oldest. A second run on the result has to find nothing to
// do.
TEST(NtfsStructLogFile, RestartAreaNamesTheTail) {
  const LogCase cases[] = {
      {"record in a log page", 5 * 4096 + 0x100, 6},
      {"record in the page the tail copy stands for", 6 * 4096 + 0x200, 6},
      {"record across a page end", 5 * 4096 + 4096 - 24, 7},
      {"record across the last page wraps to page 4", 7 * 4096 + 4096 - 16, 6},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogFixture log(c.recordByte, c.standsFor);
    ASSERT_NO_FATAL_FAILURE(log.Protect());
    Bytes data = log.data;
    bool changed = false;
    ASSERT_EQ(NormalizeNtfsLogFile(data.data(), data.size(), &changed), kOk);
    EXPECT_TRUE(changed);
    // Only page 1 (the newer restart area) changed, and it is protected.
    for (int p = 0; p < 8; ++p) {
      if (p != 1) {
        EXPECT_TRUE(std::equal(&data[p * 4096], &data[p * 4096] + 4096, &log.data[p * 4096])) << p;
      }
    }
    // Page 1 was written back protected, so its tails are restored before fields are read.
    ASSERT_EQ(NtfsUnprotect(&data[4096], 4096), kOk);
    const uint8_t* page = &data[4096];
    EXPECT_EQ(GetLe64(page + 0x30), log.tailLsn);
    // The value from 0x18 of the record header; in the cases that cross a page end it has to be
    // collected from the second page.
    EXPECT_EQ(GetLe32(page + 0x30 + 0x20), 0x1234u);
    EXPECT_EQ(GetLe64(page + 0x70), log.previousLsn);
    EXPECT_EQ(GetLe64(page + 0x78), log.tailLsn);

    // Run again on the result: nothing left to change, not a byte moves.
    ASSERT_EQ(NtfsProtect(&data[4096], 4096), kOk);
    const Bytes once = data;
    ASSERT_EQ(NormalizeNtfsLogFile(data.data(), data.size(), &changed), kOk);
    EXPECT_FALSE(changed);
    EXPECT_EQ(data, once);
  }
}

// The log is changed completely or not at all: an error must leave the bytes alone and report
// changed as false.
TEST(NtfsStructLogFile, AnythingUnexpectedLeavesTheLogAsItWas) {
  struct Case {
    const char* name;
    // Damage comes after protecting, so a flipped tail byte stays wrong instead of being covered
    // by fresh protection.
    std::function<void(Bytes&)> damage;  // applied to the protected log
    size_t size;
  };
  // Several cases touch restart page 0, although page 1 is the newer one, so both restart pages
  // have to be valid. The last case points the LSN at byte 8 of page 5, inside the 64-byte page
  // header, where no record can start.
  const Case cases[] = {
      {"too small", [](Bytes&) {}, 12 * 1024},
      {"restart magic", [](Bytes& d) { d[4096] = 'X'; }, LogFixture::kSize},
      {"restart sector tail", [](Bytes& d) { d[4096 + 1023] ^= 1; }, LogFixture::kSize},
      {"client name", [](Bytes& d) { d[0x90] = 'X'; }, LogFixture::kSize},
      {"file size", [](Bytes& d) { PutLe64(&d[0x30 + 0x18], 4096 * 9); }, LogFixture::kSize},
      {"log page size", [](Bytes& d) { PutLe32(&d[0x14], 8192); }, LogFixture::kSize},
      {"record page tail", [](Bytes& d) { d[5 * 4096 + 2047] ^= 1; }, LogFixture::kSize},
      {"tail copy missing", [](Bytes& d) { d[3 * 4096] = 'X'; }, LogFixture::kSize},
      {"record names another LSN", [](Bytes& d) { d[5 * 4096 + 0x100] ^= 1; }, LogFixture::kSize},
      {"record inside a page header",
       [](Bytes& d) { PutLe64(&d[2 * 4096 + 0x20], (uint64_t(5) << 50) | ((5 * 4096 + 8) / 8)); },
       LogFixture::kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFixture log(5 * 4096 + 0x100, 6);
    ASSERT_NO_FATAL_FAILURE(log.Protect());
    Bytes data = log.data;
    c.damage(data);
    const Bytes before = data;
    // Starts as true, so the function has to clear it also on the way out with an error.
    bool changed = true;
    // The size comes from the case: the first one passes 12 KiB, three pages, of a log that is
    // otherwise intact.
    EXPECT_NE(NormalizeNtfsLogFile(data.data(), c.size, &changed), kOk);
    EXPECT_FALSE(changed);
    EXPECT_EQ(data, before);
  }
}

}  // namespace
}  // namespace d2
