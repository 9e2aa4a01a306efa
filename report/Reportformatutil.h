// The text file of the device information report: UTF-16LE with a byte-order
// mark, CR LF line ends, 8-bit texts widened byte by byte, and the line forms
// every section shares. The line builders are pure; clReportWriter puts lines
// through a sink and stops for good at the first write that fails, so the
// file keeps what it holds and nothing after a hole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Errorcodes.h"

namespace d2 {

// Where the report's bytes go: a file, or a buffer in tests.
class clReportSink {
 public:
  virtual ~clReportSink() = default;
  // False when not every byte could be written.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// ---- Line builders (8-bit; the writer widens them) ----

// The codes with a name in the failure line; others are written as numbers.
std::string ReportErrorText(ErrorCode code);
// " ** %s fail, Error=[%i]."
std::string FailLine(std::string_view what, ErrorCode code);
// name " = [" value "]"
std::string TextLine(std::string_view name, std::string_view value);
// "%s = [%i] (%s)", or "(NULL)" without a meaning.
std::string NumberLine(std::string_view name, int32_t value, const char* meaning);
std::string Int64Line(std::string_view name, int64_t value);
// "%s = [%I64d] (%s)" with the two-decimal size text.
std::string SizeLine(std::string_view name, uint64_t bytes);
std::string UnsignedLine(std::string_view name, uint32_t value);
std::string Hex8Line(std::string_view name, uint8_t value);
std::string Hex16Line(std::string_view name, uint16_t value);
std::string Hex32Line(std::string_view name, uint32_t value);
std::string Hex64Line(std::string_view name, uint64_t value);
std::string FlagLine(std::string_view name, bool value);

constexpr char kHexDumpHeader[] = "        0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F   [0123456789ABCDEF]";
// The header, then one line per 16 bytes: " %04X : ", the bytes as two-digit
// hexadecimal each followed by a blank (blanks in place of missing bytes on
// a short last row), then the printable characters (others as '.') in
// brackets. Nothing at all for no bytes.
std::vector<std::string> HexDumpLines(const uint8_t* data, size_t size);

// The file's bytes for one line: UTF-16LE code units and CR LF.
std::vector<uint8_t> EncodeLine(std::u16string_view line);
constexpr uint8_t kReportBom[2] = {0xFF, 0xFE};

class clReportWriter {
 public:
  explicit clReportWriter(clReportSink& sink) : sink_(sink) {}

  // The byte-order mark; the first thing written.
  bool Begin();
  bool Line(std::string_view line8);
  bool LineW(std::u16string_view line);
  bool Empty() { return Line({}); }
  bool Lines(const std::vector<std::string>& lines);
  bool HexDump(const uint8_t* data, size_t size) { return Lines(HexDumpLines(data, size)); }
  bool Fail(std::string_view what, ErrorCode code) { return Line(FailLine(what, code)); }
  // name " = [" UTF-16 value "]"
  bool TextW(std::string_view name, std::u16string_view value);

  // False once any write failed; nothing is written after that.
  bool Ok() const { return ok_; }

 private:
  bool Put(const uint8_t* data, size_t size);

  clReportSink& sink_;
  bool ok_ = true;
};

}  // namespace d2
