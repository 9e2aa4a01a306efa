// Build step for the message catalogs: converts each UTF-8 source
// MSG_<code>.txt into the catalog the program carries (MSG_<code>.msg) and
// fails when a catalog does not match the first (English) one.
//
// Usage: d2_catalog_tool SOURCE_FOLDER OUTPUT_FOLDER CODE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "text/Utf8util.h"
#include "ui/Catalogfun.h"

namespace {

// Works in two passes over one list of catalogs held in memory. The first reads, converts and
// loads each source, and the second, reached only if no check failed, writes the converted bytes.
// An unreadable or unloadable source ends the run at once, while encoding and comparison findings
// are collected so that one run reports them together.
bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a late write error still shows in the fail() below.
  file.close();
  return !file.fail();
}

}  // namespace

int main(int argc, char** argv) {
  // At least one CODE is required, which keeps catalogs.front() below valid.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE_FOLDER OUTPUT_FOLDER CODE...\n", argv[0]);
    return 2;
  }
  const std::string sourceFolder = argv[1];
  const std::string outputFolder = argv[2];
  struct Catalog {
    std::string code, source, output, bytes;
    std::unique_ptr<d2::clMsgObject> msg;
  };
  std::vector<Catalog> catalogs;
  bool ok = true;
  for (int i = 3; i < argc; ++i) {
    Catalog c;
    c.code = argv[i];
    c.source = sourceFolder + "/MSG_" + c.code + ".txt";
    c.output = outputFolder + "/MSG_" + c.code + ".msg";
    std::string utf8;
    if (!ReadWhole(c.source, utf8)) {
      std::fprintf(stderr, "%s: cannot read\n", c.source.c_str());
      return 1;
    }
    // Text that changes on the way to UTF-16 and back is rejected.
    if (d2::Utf16ToUtf8(d2::Utf8ToUtf16(utf8)) != utf8) {
      std::fprintf(stderr, "%s: not valid UTF-8\n", c.source.c_str());
      ok = false;
    }
    c.bytes = d2::CatalogResourceFromUtf8(utf8);
    c.msg = std::make_unique<d2::clMsgObject>();
    // Loads the same bytes that are written later, so the check covers the actual output.
    if (!d2::LoadCatalogResource(*c.msg, c.bytes)) {
      std::fprintf(stderr, "%s: cannot be loaded as a catalog\n", c.source.c_str());
      return 1;
    }
    catalogs.push_back(std::move(c));
  }
  // Taken only after the vector has stopped growing; the first catalog is also compared with
  // itself.
  const d2::clMsgObject& reference = *catalogs.front().msg;
  for (const Catalog& c : catalogs)
    for (const std::string& finding : d2::CompareCatalogs(reference, *c.msg)) {
      std::fprintf(stderr, "%s: %s\n", c.source.c_str(), finding.c_str());
      ok = false;
    }
  if (!ok) return 1;
  for (const Catalog& c : catalogs)
    if (!WriteWhole(c.output, c.bytes)) {
      std::fprintf(stderr, "%s: cannot write\n", c.output.c_str());
      return 1;
    }
  return 0;
}
