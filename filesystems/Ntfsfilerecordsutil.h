// One NTFS file as a set of FILE records: the base record, the extension
// records its attribute list names, and an index over the attributes of
// all of them. Reads go through clNtfsSource, so the set logic stays free of
// disk I/O and can be fed from an image in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/Errorcodes.h"
#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsrecordutil.h"

namespace d2 {

// Where the structure layer reads a source volume from.
class clNtfsSource {
 public:
  virtual ~clNtfsSource() = default;
  virtual uint32_t RecordSize() const = 0;
  virtual uint32_t ClusterSize() const = 0;
  // Record `number` of the $MFT into `record` (RecordSize() bytes),
  // unprotected and accepted by NtfsLoadFileRecord. Logs its own failures.
  virtual ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) = 0;
  // The clusters of `list` into `buffer` (clusterCount x ClusterSize()
  // bytes); sparse extents read as zeros. Logs its own failures.
  virtual ErrorCode ReadSourceClusters(const ClusterList& list, uint8_t* buffer) = 0;
};

// A record's bytes: owned, or a view into a larger buffer (the target MFT
// image) that outlives it. Moving keeps the data where it is.
class NtfsRecordBuffer {
 public:
  NtfsRecordBuffer() = default;
  NtfsRecordBuffer(NtfsRecordBuffer&&) = default;
  NtfsRecordBuffer& operator=(NtfsRecordBuffer&&) = default;
  NtfsRecordBuffer(const NtfsRecordBuffer&) = delete;
  NtfsRecordBuffer& operator=(const NtfsRecordBuffer&) = delete;

  static NtfsRecordBuffer Owned(size_t size);  // zeroed
  static NtfsRecordBuffer View(uint8_t* data, size_t size);
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool owned() const { return !storage_.empty(); }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

constexpr int kNtfsBasePosition = -1;

// An attribute of a set: the record it lives in (kNtfsBasePosition or the
// index of an extension record) and its parsed header.
struct NtfsAttributeRef {
  int position = kNtfsBasePosition;
  NtfsAttribute attribute;
};

struct FileRecordSet {
  uint64_t reference = 0;
  NtfsRecordBuffer base;  // empty when the record is not in use
  std::vector<uint64_t> extensionReferences;  // in attribute-list order
  std::vector<NtfsRecordBuffer> extensions;
  // Built by NtfsFileRecordsLoadAttributes: base record first, then each
  // extension record; stale after an edit that moves attributes.
  std::vector<NtfsAttributeRef> attributes;

  bool InUse() const { return base.size() != 0; }
  uint64_t RecordNumber() const { return NtfsRecordNumber(reference); }
  // The record at a position; null for a position that does not exist.
  uint8_t* Record(int position) const;
  size_t RecordSize() const { return base.size(); }
  uint64_t ReferenceAt(int position) const;
  int RecordCount() const { return 1 + int(extensions.size()); }
};

// `ReadFileRecords`: the base record `recordNumber`, its attribute list and
// its extension records, each checked against the others. A record not in
// use gives an empty set and kOk; an extension record asked for as a base
// record gives 13. Failures are logged and raise FileSystemProblem.
ErrorCode ReadFileRecords(clNtfsSource& source, uint64_t recordNumber, FileRecordSet* set);

// `ReadAttrList`: the value of the base record's attribute list (resident, or
// read from its clusters); `present` false when it has none.
ErrorCode ReadAttrList(clNtfsSource& source, const uint8_t* base, size_t size, const NtfsRecordHeader& header,
                       std::vector<uint8_t>* list, bool* present);

// `SaveExtMftNo`: the references an attribute list names other than
// `baseReference`, in order of first appearance.
ErrorCode SaveExtMftNo(const uint8_t* list, size_t size, uint64_t baseReference, std::vector<uint64_t>* references);

// The target $MFT the new records belong to. With an image, the records are
// views into it at number x record size; without, they are owned.
struct NtfsTargetMft {
  uint32_t recordSize = 1024;
  uint64_t recordCount = 0;
  uint8_t* image = nullptr;
  uint64_t imageBytes = 0;
};

// `CreateTargetFileRecords`: one empty target record per source record, with
// the header fields a copy keeps (log sequence number, sequence number, link
// count, flags, base reference, next attribute id) and the record's own
// number, ending in the end marker.
ErrorCode CreateTargetFileRecords(const FileRecordSet& source, const NtfsTargetMft& mft, FileRecordSet* target);

// `NtfsFileRecordsLoadAttributes`: rebuilds set->attributes.
ErrorCode NtfsFileRecordsLoadAttributes(FileRecordSet* set);

// Lookups over a loaded attribute index; null when there is none.
const NtfsAttributeRef* FindNtfsResidentAttribute(const FileRecordSet& set, uint32_t type, std::u16string_view name);
const NtfsAttributeRef* FindNtfsSegment(const FileRecordSet& set, uint32_t type, std::u16string_view name,
                                        uint64_t firstVcn);
// The first $FILE_NAME naming `parentReference` that is not DOS-only.
bool FindNtfsFileNameForParent(const FileRecordSet& set, uint64_t parentReference, NtfsFileName* name);
// True when the set has a $FILE_NAME with the parent, namespace and name of
// an index key (times and sizes in a key may be stale, so they are not compared).
bool HasNtfsFileNameForKey(const FileRecordSet& set, const uint8_t* key, size_t keyLength);

// The `ClusterList` of a whole non-resident attribute: its segments followed
// from VCN 0, the byte length the first segment's data size. Failures are
// logged ("NTFS FileRecords LoadClusterList - ...") and raise FileSystemProblem.
ErrorCode LoadAttributeClusterList(const FileRecordSet& set, uint32_t type, std::u16string_view name,
                                   uint32_t clusterSize, ClusterList* list);

// `NonResidentAttributeLoad`: a whole non-resident attribute read into
// `data` (whole clusters, zero past the initialized size) and its data size.
ErrorCode NonResidentAttributeLoad(clNtfsSource& source, const FileRecordSet& set, uint32_t type,
                                   std::u16string_view name, std::vector<uint8_t>* data, uint64_t* dataSize);

// Segment size normalisation, after the segments of a set were re-laid: the
// first segment of each non-resident attribute carries the sizes of the
// whole attribute, later segments carry none. Reloads the attribute index.
ErrorCode NormalizeSegmentSizes(FileRecordSet* set, uint32_t clusterSize);

}  // namespace d2
