// An NTFS index from its bytes: the root value and the allocation blocks,
// prepared and turned into the ordered item list.
#include <vector>

#include "engine/Endianfun.h"
#include "filesystems/Ntfsindexutil.h"
#include "tests/fuzz/Fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace d2;
  d2fuzz::EnsureInterface();
  if (size < 4) return 0;
  // Two bytes give the root value's length; the rest after it is the
  // allocation stream, every block marked in use.
  const size_t rootLength = std::min<size_t>(GetLe16(data), size - 2);
  NtfsIndexData index;
  index.rootValue.assign(data + 2, data + 2 + rootLength);
  index.allocation.assign(data + 2 + rootLength, data + size);
  index.clusterSize = 4096;
  NtfsIndexRoot root;
  if (ParseNtfsIndexRoot(index.rootValue.data(), index.rootValue.size(), &root) == kOk && root.blockSize != 0) {
    index.blockCount = index.allocation.size() / root.blockSize;
    index.bitmap.assign(size_t((index.blockCount + 7) / 8), 0xFF);
  }
  if (NtfsPrepareIndexData(&index) != kOk) return 0;
  NtfsIndexItemList items;
  if (IndexDataToItemList(index, &items) != kOk) return 0;
  for (const NtfsIndexItem& item : items) {
    NtfsFileName name;
    if (item.length >= 16) ParseNtfsFileName(item.entry + 16, std::min<size_t>(GetLe16(item.entry + 10), item.length - 16), &name);
  }
  uint32_t entries = 0;
  NtfsIndexRootEntriesSize(index.rootValue.data(), index.rootValue.size(), &entries);
  return 0;
}
