// One NTFS file record: update-sequence unprotect, header, attribute walk,
// names, file names and run lists; and a raw run list decoded and encoded
// again.
#include <vector>

#include "filesystems/Fsdetectutil.h"
#include "filesystems/Ntfsrecordutil.h"
#include "filesystems/Ntfsrunlistutil.h"
#include "tests/fuzz/Fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  d2fuzz::EnsureInterface();
  if (size < 2) return 0;
  // The first byte picks what the rest is.
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    ClusterList list;
    if (DecodeNtfsRunList(data, size, &list) != kOk) return 0;
    std::vector<uint8_t> runs;
    if (EncodeNtfsRunList(list, &runs) != kOk) return 0;
    ClusterList again;
    // What was encoded must decode to the same clusters.
    if (DecodeNtfsRunList(runs.data(), runs.size(), &again) != kOk || again.clusterCount != list.clusterCount)
      __builtin_trap();
    NtfsExtentsInsideVolume(list, uint64_t(mode) << 20);
    return 0;
  }
  const size_t recordSize = (mode & 2) ? 4096 : 1024;
  std::vector<uint8_t> record(data, data + std::min(size, recordSize));
  record.resize(recordSize, 0);
  NtfsRecordHeader header;
  if (NtfsLoadFileRecord(record.data(), record.size(), &header) != kOk) return 0;
  NtfsRecordReference(header, 5);
  NtfsAttributeWalker walk(record.data(), record.size(), header);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    NtfsAttributeName(record.data(), a);
    if (a.nonResident) {
      ClusterList list;
      LoadClusterList(record.data(), a, &list);
    } else if (a.type == kNtfsAttrFileName) {
      NtfsFileName name;
      ParseNtfsFileName(record.data() + a.offset + a.valueOffset, a.valueLength, &name);
    }
  }
  return 0;
}
