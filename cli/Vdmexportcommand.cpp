// duplikator2-cli vdm-export: turns a metadata image file (Duplikator2.VDM
// of a result folder) into a raw disk image that ordinary tools can open.
// The output is sparse: sectors the image does not hold are holes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Clishared.h"
#include "devices/Systemfun.h"
#include "engine/Rawdiskutil.h"
#include "filesystems/Vdmreaderutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"

namespace d2cli {

namespace {

// Strips the line breaks that system messages can end with, so the text fits inside a sentence. A
// code without a text still gives something to print: 1234 becomes "error 1234".
std::string ErrorText(d2::ErrorCode code) {
  std::string text = d2::Utf16ToUtf8(d2::SystemErrorText(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

// Reads the chunks twice, once to check and count them and once to write them. Up to the creation
// of the output a failure returns kExitRefused; after it the output is deleted and kExitErrors
// returned.
int CommandVdmExport(const Options& options) {
  if (options.positional.size() != 2) {
    Complain("vdm-export needs DETAILS.VDM and OUT.img");
    return kExitUsage;
  }
  const std::string& imagePath = options.positional[0];
  const std::string& outPath = options.positional[1];

  d2::clVdmReader image;
  std::string why;
  if (const d2::ErrorCode e = image.Open(imagePath, &why); e != d2::kOk) {
    // For kErrorInvalidData the reader's reason stands alone; other codes add the system's text in
    // parentheses.
    Complain(imagePath + " is not a usable disk image file: " + why +
             (e == d2::kErrorInvalidData ? std::string() : " (" + ErrorText(e) + ")"));
    return kExitRefused;
  }
  // Every chunk is checked before the output exists, so a bad image file
  // leaves nothing behind.
  std::vector<uint8_t> bytes;
  uint64_t recorded = 0;
  for (size_t i = 0; i < image.chunks().size(); ++i) {
    if (image.ReadChunk(i, &bytes, &why) != d2::kOk) {
      Complain(imagePath + " is not a usable disk image file: " + why);
      return kExitRefused;
    }
    recorded += bytes.size();
  }
  if (d2::FileExists(outPath)) {
    Complain(outPath + " exists; not overwriting it");
    return kExitRefused;
  }
  // The file gets the full disk size at once, so the loop below only has to fill in the recorded
  // ranges.
  if (const d2::ErrorCode e = d2::CreateImageFile(outPath, image.DiskBytes()); e != d2::kOk) {
    Complain("cannot create " + outPath + ": " + ErrorText(e));
    return kExitRefused;
  }
  d2::ErrorCode error = d2::kOk;
  std::unique_ptr<d2::clCustomDiskObject> out(d2::OpenTargetDisk(outPath, &error));
  // A failed open leaves out null, so the loop is skipped and the code below cleans up. The first
  // read or write error ends the loop.
  for (size_t i = 0; out && error == d2::kOk && i < image.chunks().size(); ++i) {
    // The chunk is read again rather than kept from the check, which holds one chunk in memory at
    // a time.
    error = image.ReadChunk(i, &bytes, &why);
    if (error == d2::kOk) error = out->WriteAll(bytes.data(), image.chunks()[i].diskOffset, bytes.size());
  }
  if (out) {
    // EndWrite is told whether the writing succeeded and runs after a failure too. Its own error
    // counts only when there was none before, so the first cause is the one reported.
    const d2::ErrorCode closed = out->EndWrite(error == d2::kOk);
    if (error == d2::kOk) error = closed;
    // Lets go of the output before FileDelete below, as Windows generally does not delete a file
    // that is still open.
    out.reset();
  }
  if (error != d2::kOk) {
    d2::FileDelete(outPath);
    Complain("writing " + outPath + " failed: " + ErrorText(error));
    return kExitErrors;
  }
  const d2::ImageTrailer& t = image.trailer();
  const std::string summary = imagePath + ": disk of " + std::to_string(t.sectorCount) + " sectors of " +
                              std::to_string(t.sectorSize) + " bytes (" + d2::SizeText(image.DiskBytes()) + "), " +
                              std::to_string(image.chunks().size()) + " chunks, " + std::to_string(recorded) +
                              " bytes recorded";
  std::printf("%s\n", summary.c_str());
  std::printf("written to %s; sectors not recorded read as zeros\n", outPath.c_str());
  return kExitCompleted;
}

}  // namespace d2cli
