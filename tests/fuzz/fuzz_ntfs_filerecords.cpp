// File record sets read from a mutated $MFT: base and extension records
// through the attribute list, attribute cluster lists, non-resident loads
// and folder indexes. The input is both the $MFT and the volume's clusters.
#include <vector>

#include "filesystems/Ntfsattributeutil.h"
#include "filesystems/Ntfsfilerecordsutil.h"
#include "filesystems/Ntfsindexutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "tests/fuzz/Fuzzsupport.h"

namespace {

// Serves one byte buffer both as numbered 1024-byte file records and as 4096-byte clusters, so a
// record can point at clusters that overlap the records themselves. The entry point walks the
// first records, gathers each in-use one into a set, loads its attributes, and then runs the
// cluster-list, content, index and attribute-list code on that set. Results are mostly ignored,
// because the calls only have to cope with the bytes.
constexpr uint32_t kRecord = 1024;
constexpr uint32_t kCluster = 4096;

class MftSource : public d2::clNtfsSource {
 public:
  explicit MftSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t RecordSize() const override { return kRecord; }
  uint32_t ClusterSize() const override { return kCluster; }
  d2::ErrorCode ReadSourceFileRecord(uint64_t number, uint8_t* record) override {
    // Only whole records count: 2500 bytes hold records 0 and 1, and number 2 is refused.
    if (number >= bytes_.size() / kRecord) return d2::kErrorInvalidData;
    std::memcpy(record, bytes_.data() + number * kRecord, kRecord);
    d2::NtfsRecordHeader header;
    // The load works on the caller's copy, so bytes_ stays as given and a record can be read
    // again.
    return d2::NtfsLoadFileRecord(record, kRecord, &header);
  }
  d2::ErrorCode ReadSourceClusters(const d2::ClusterList& list, uint8_t* buffer) override {
    for (const d2::ClusterExtent& e : list.extents) {
      // Caps one extent at 16384 clusters (64 MiB) before the multiplication, so n cannot
      // overflow.
      if (e.clusterCount > (64u << 20) / kCluster) return d2::kErrorInvalidData;
      const uint64_t n = e.clusterCount * kCluster;
      if (e.startCluster == d2::kSparseStart) {
        std::memset(buffer, 0, size_t(n));
      } else {
        // Clusters beyond the input read as zeros, as on a larger volume.
        for (uint64_t i = 0; i < n; ++i) {
          const uint64_t at = e.startCluster * kCluster + i;
          // With a start below 2^40 the byte offset stays near 2^52, so a huge start cannot wrap
          // round to an offset inside the input.
          buffer[i] = e.startCluster < (uint64_t(1) << 40) && at < bytes_.size() ? bytes_[size_t(at)] : 0;
        }
      }
      buffer += n;
    }
    return d2::kOk;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  d2fuzz::EnsureInterface();
  if (size < kRecord || size > (4u << 20)) return 0;
  MftSource source(std::vector<uint8_t>(data, data + size));
  // At most 24 records are used as starting points, which bounds the work per input; the source
  // itself still answers for higher numbers.
  const uint64_t records = std::min<uint64_t>(size / kRecord, 24);
  for (uint64_t n = 0; n < records; ++n) {
    FileRecordSet set;
    if (ReadFileRecords(source, n, &set) != kOk || !set.InUse()) continue;
    if (NtfsFileRecordsLoadAttributes(&set) != kOk) continue;
    ClusterList list;
    LoadAttributeClusterList(set, kNtfsAttrData, u"", kCluster, &list);
    std::vector<uint8_t> content;
    uint64_t contentSize = 0;
    NonResidentAttributeLoad(source, set, kNtfsAttrData, u"", &content, &contentSize);
    NtfsIndexData index;
    if (ReadIndexData(source, set, u"$I30", 4096, &index) == kOk) {
      NtfsIndexItemList items;
      IndexDataToItemList(index, &items);
    }
    std::vector<uint8_t> attrList;
    uint32_t listLength = 0;
    bool needed = false;
    BuildNtfsAttributeList(set, kCluster, &attrList, &listLength, &needed);
  }
  return 0;
}
