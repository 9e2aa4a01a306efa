/*
 * Builds the report's lines as 8-bit strings and sends them to the sink as UTF-16LE. The builders
 * keep no state. Every byte the writer sends goes through Put, whose ok_ flag stays false after
 * the first failed write. Begin has to run before any line, or the byte-order mark would not be at
 * the start of the file.
 */
#include "report/Reportformatutil.h"


#include "text/Formatutil.h"

namespace d2 {

std::string ReportErrorText(ErrorCode code) {
  switch (code) {
    case 5: return "ERROR_ACCESS_DENIED";
    case 234: return "ERROR_MORE_DATA";
    case 1332: return "ERROR_NONE_MAPPED";
    case 1355: return "ERROR_NO_SUCH_DOMAIN";
    // Shown as a signed number, so a code with its top bit set prints as negative.
    default: return std::to_string(int32_t(code));
  }
}

std::string FailLine(std::string_view what, ErrorCode code) {
  std::string line = " ** ";
  line += what;
  line += " fail, Error=[";
  line += ReportErrorText(code);
  line += "].";
  return line;
}

std::string TextLine(std::string_view name, std::string_view value) {
  std::string line(name);
  line += " = [";
  line += value;
  line += "]";
  return line;
}

std::string NumberLine(std::string_view name, int32_t value, const char* meaning) {
  std::string line(name);
  // A null pointer must not reach %s, where the behavior is undefined, so the text NULL takes its
  // place.
  line += Format8(" = [%i] (%s)", int(value), meaning != nullptr ? meaning : "NULL");
  return line;
}

std::string Int64Line(std::string_view name, int64_t value) {
  return std::string(name) + Format8(" = [%lld]", static_cast<long long>(value));
}

std::string SizeLine(std::string_view name, uint64_t bytes) {
  return std::string(name) + Format8(" = [%lld] (%s)", static_cast<long long>(bytes), SizeText(bytes).c_str());
}

std::string UnsignedLine(std::string_view name, uint32_t value) {
  return std::string(name) + Format8(" = [%u]", unsigned(value));
}

std::string Hex8Line(std::string_view name, uint8_t value) {
  return std::string(name) + Format8(" = [0x%02X]", unsigned(value));
}

std::string Hex16Line(std::string_view name, uint16_t value) {
  return std::string(name) + Format8(" = [0x%04X]", unsigned(value));
}

std::string Hex32Line(std::string_view name, uint32_t value) {
  return std::string(name) + Format8(" = [0x%08X]", unsigned(value));
}

std::string Hex64Line(std::string_view name, uint64_t value) {
  return std::string(name) + Format8(" = [0x%llX]", static_cast<unsigned long long>(value));
}

std::string FlagLine(std::string_view name, bool value) { return TextLine(name, value ? "true" : "false"); }

std::vector<std::string> HexDumpLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  if (data == nullptr || size == 0) return lines;
  lines.emplace_back(kHexDumpHeader);
  // Twenty bytes give the header and two rows, 0000 and 0010, the second with 4 bytes and 12 blank
  // cells.
  for (size_t row = 0; row < size; row += 16) {
    // The offset column has four digits; a longer block keeps counting in
    // more digits rather than wrapping.
    std::string line = Format8(" %04X : ", unsigned(row));
    std::string chars;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < size) {
        line += Format8("%02X ", unsigned(data[i]));
        // The character column is not padded, so a short last row closes its bracket early.
        chars += (data[i] >= 0x20 && data[i] < 0x7F) ? char(data[i]) : '.';
      } else {
        // Three blanks, as wide as two digits and their space, keep the bracket column aligned.
        line += "   ";
      }
    }
    line += " [";
    line += chars;
    line += "]";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<uint8_t> EncodeLine(std::u16string_view line) {
  std::vector<uint8_t> bytes;
  // Two extra units for CR and LF, at two bytes per unit.
  bytes.reserve((line.size() + 2) * 2);
  auto put = [&bytes](char16_t unit) {
    // Low byte first whatever the host's byte order: 'A' (0x0041) becomes 41 00.
    bytes.push_back(uint8_t(unit & 0xFF));
    bytes.push_back(uint8_t(unit >> 8));
  };
  for (char16_t unit : line) put(unit);
  put(u'\r');
  put(u'\n');
  return bytes;
}

bool clReportWriter::Put(const uint8_t* data, size_t size) {
  // After a failure the sink is not called again, even if it could accept later data.
  if (!ok_) return false;
  if (!sink_.Write(data, size)) ok_ = false;
  return ok_;
}

bool clReportWriter::Begin() { return Put(kReportBom, sizeof kReportBom); }

bool clReportWriter::Line(std::string_view line8) { return LineW(Widen8(line8)); }

bool clReportWriter::LineW(std::u16string_view line) {
  if (!ok_) return false;
  const std::vector<uint8_t> bytes = EncodeLine(line);
  // Text and line end go out in a single Write call.
  return Put(bytes.data(), bytes.size());
}

bool clReportWriter::Lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!Line(line)) return false;
  // An empty list writes nothing and returns the state left by earlier writes.
  return ok_;
}

// Only the name is widened; the value stays UTF-16 throughout, so characters beyond 8 bits
// survive.
bool clReportWriter::TextW(std::string_view name, std::u16string_view value) {
  std::u16string line = Widen8(name);
  line += u" = [";
  line += value;
  line += u"]";
  return LineW(line);
}

}  // namespace d2
