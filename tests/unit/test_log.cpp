/*
 * Drives the log helpers and checks what they leave behind. The LogTest cases point the results at
 * a temporary folder, open the log, write through the helpers, close it and then decode the file's
 * UTF-16 bytes into lines, whose first 13 characters are the timestamp. Other cases call one
 * function directly or install a recording interface that keeps the operations and their texts in
 * memory. The results parent, the log and the clone interface are reached through free functions
 * rather than passed around, so what one test sets must be taken down before the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/Cloneinterfaceutil.h"
#include "tests/unit/Testsupport.h"
#include "windows/Logfileutil.h"
#include "windows/Messageutil.h"

using namespace d2;

namespace {

// The log's text without the byte-order mark, as UTF-16 code units.
std::u16string LogText(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  // Starts behind the two bytes of the mark and joins low byte first, so 41 00 becomes 0x0041. A
  // lone last byte is dropped, and an empty vector gives empty text.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

// Splits the log into lines at CR LF and strips the 13-character timestamp
// after checking its shape.
std::vector<std::u16string> Messages(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) {
      // ADD_FAILURE records the failure without returning, which a function with a result needs.
      // The unterminated rest is dropped; the lines before it are still returned.
      ADD_FAILURE() << "log does not end with CR LF";
      break;
    }
    // Stored whole, timestamp included; the tests cut it off with substr(13). Two line breaks in a
    // row give an empty string here, which the system error test relies on.
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A stamp looks like "09:05:07.123 ", which is 8 + 1 + 3 + 1 characters. The length is tested
// first because begin() + 13 must not pass the end of a shorter line.
bool HasTimestamp(const std::u16string& line) {
  if (line.size() < 13) return false;
  const std::string stamp(line.begin(), line.begin() + 13);
  return std::regex_match(stamp, std::regex(R"([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} )"));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetResultsParent(folder_.str()); }
  // The log is closed before the members are destroyed, since its file lies in folder_, and the
  // parent is cleared so that later tests do not inherit a deleted folder.
  void TearDown() override {
    closeLog();
    SetResultsParent("");
  }
  d2test::TempFolder folder_;
  d2test::ScopedCloneInterface interface_;
};

}  // namespace

TEST(LogFolder, NameFromDateAndTime) {
  LocalTime t;
  t.month = 12;
  t.day = 14;
  t.hour = 9;
  t.minute = 5;
  const std::string sep(1, PathSeparator());
  // Hour 9 and minute 5 are padded to two digits, giving 09-05.
  EXPECT_EQ(ResultFolderName("Desk", t), "Desk" + sep + "Duplikator2_result 12-14-09-05");
}

TEST_F(LogTest, OneLineOfEachLevelByteForByte) {
  ASSERT_TRUE(createLog());
  info("Clone Prepare");
  warning("Low %s", "space");
  error("Copy fail [%i]", 7);
  // In the wide helpers %s takes UTF-16 text and %S an 8-bit string.
  infoW(u"W %s %S", u"\u00e9t\u00e9", "8bit");
  errorW(u"[%s] - bad", u"C:\\x");
  info("high bytes \xe9\xff");
  closeLog();
  EXPECT_EQ(ErrorCount(), 2u);

  const auto bytes = d2test::ReadFileBytes(logPath());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  const auto lines = Messages(LogText(bytes));
  const std::u16string expected[] = {
      u"Clone Prepare", u"! Low space", u"** Copy fail [7]", u"W \u00e9t\u00e9 8bit", u"** [C:\\x] - bad",
      u"high bytes \u00e9\u00ff",  // widened byte by byte, no code page
  };
  // Fatal, because the loop below indexes expected by the number of lines read.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(HasTimestamp(lines[i])) << i;
    EXPECT_EQ(lines[i].substr(13), expected[i]) << i;
  }
}

TEST_F(LogTest, ErrorCodeAppendsTheSystemTextAndItsLineBreak) {
  ASSERT_TRUE(createLog());
  errorCode("Open fail", 5);
  errorCode("Odd", 0x7FFFFFF0);  // no system text for this one
  closeLog();
  const auto lines = Messages(LogText(d2test::ReadFileBytes(logPath())));
  // Two calls make three lines: the text for code 5 ends in its own CR LF and the log adds
  // another, which leaves an empty line between the messages.
  ASSERT_EQ(lines.size(), 3u);
#ifdef _WIN32
  // The system's own wording (wine words it differently from Windows).
  std::u16string text = SystemErrorText(5);
  text.resize(text.size() - 2);  // its CR LF shows as the empty line below
  EXPECT_EQ(lines[0].substr(13), u"** Open fail, Error(5) " + text);
#else
  EXPECT_EQ(lines[0].substr(13), u"** Open fail, Error(5) Access is denied.");
#endif
  EXPECT_EQ(lines[1], u"");  // the system text's own line break
  EXPECT_EQ(lines[2].substr(13), u"** Odd, Error(2147483632)");
  EXPECT_EQ(ErrorCount(), 2u);
}

TEST_F(LogTest, LongMessagesAreCutAt1023) {
  ASSERT_TRUE(createLog());
  const std::string longText(3000, 'x');
  info("%s", longText.c_str());
  infoW(u"%S", longText.c_str());
  closeLog();
  const auto lines = Messages(LogText(d2test::ReadFileBytes(logPath())));
  ASSERT_EQ(lines.size(), 2u);
  // 1023 characters of message remain after the 13 of the timestamp, 1036 in all.
  EXPECT_EQ(lines[0].size(), 13u + 1023u);
  EXPECT_EQ(lines[1].size(), 13u + 1023u);
}

TEST_F(LogTest, CreateResetsErrorsAndRemoveLeavesNothing) {
  // Counted although no log is open yet, so the zero after createLog shows a real reset.
  error("before the run");
  EXPECT_EQ(ErrorCount(), 1u);
  ASSERT_TRUE(createLog());
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(logPath()));
  // Saved before the removal, so that the check below does not depend on what resultFolder()
  // answers afterwards.
  const std::string folder = resultFolder();
  EXPECT_EQ(std::filesystem::path(detailsPath()).filename(), "Duplikator2.VDM");
  EXPECT_EQ(std::filesystem::path(deviceInfoPath()).filename(), "DeviceInfo.txt");
  closeLog();
  removeResults();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(logPath().empty());
}

TEST_F(LogTest, WritersAnswerFalseWhenClosed) {
  EXPECT_FALSE(LogInfo8("nothing"));
  EXPECT_FALSE(write16(u"nothing"));
  ASSERT_TRUE(createLog());
  EXPECT_TRUE(LogInfo8("something"));
}

TEST_F(LogTest, AbortCancelsCountsAndLogs) {
  ASSERT_TRUE(CreateStep());
  ASSERT_TRUE(createLog());
  abortClone();
  EXPECT_TRUE(IsAborted());
  EXPECT_TRUE(CurrentStep()->IsCancelled());
  EXPECT_EQ(ErrorCount(), 1u);
  closeLog();
  const auto lines = Messages(LogText(d2test::ReadFileBytes(logPath())));
  ASSERT_FALSE(lines.empty());
  // The 30 characters stop just before the system's own text for 1223, whose wording can differ
  // between systems.
  EXPECT_EQ(lines[0].substr(13, 30), u"** Clone Aborted, Error(1223) ");
}

TEST(LogWithoutParent, CreationFailsWithoutAFolder) {
#ifndef _WIN32
  d2test::ScopedCloneInterface scoped;
  SetResultsParent("");
  EXPECT_FALSE(createLog());
  EXPECT_FALSE(isLogOpen());
#else
  GTEST_SKIP() << "Windows always has a desktop folder";
#endif
}

namespace {

// Notes which of its log operations the helpers reach; the error count is
// the interface's own field.
struct RecordingInterface : clCustomCloneInterface {
  bool Init() override { return true; }
  bool info8(const char* text) override { return Note("info8", text); }
  bool info16(const char16_t* text) override { return Note16("info16", text); }
  bool warning8(const char* text) override { return Note("warning8", text); }
  bool warning16(const char16_t* text) override { return Note16("warning16", text); }
  bool error8(const char* text) override { return Note("error8", text); }
  bool error16(const char16_t* text) override { return Note16("error16", text); }
  // Joins operation and text into one string, such as "error8:e 3", so that a test can compare the
  // whole sequence of calls with one vector.
  bool Note(const char* operation, const char* text) {
    calls.push_back(std::string(operation) + ":" + text);
    return true;
  }
  bool Note16(const char* operation, const char16_t* text) {
    std::string narrow;
    // Keeps the low byte of each unit, enough for the ASCII texts in the cases below.
    for (const char16_t* p = text; *p != 0; ++p) narrow += char(*p);
    return Note(operation, narrow.c_str());
  }
  std::vector<std::string> calls;
};

}  // namespace

// Error lines raise the interface's error count by one whichever helper
// writes them; information and warning lines leave it alone.
TEST(LogErrorCount, EveryHelperThroughTheInterface) {
  struct Case {
    const char* what;
    void (*log)();
    const char* call;  // operation and text the interface received
    uint32_t errors;
  };
  const Case cases[] = {
      {"info", [] { info("i %i", 1); }, "info8:i 1", 0},
      {"warning", [] { warning("w %i", 2); }, "warning8:w 2", 0},
      {"error", [] { error("e %i", 3); }, "error8:e 3", 1},
      {"infoW", [] { infoW(u"i %S", "w"); }, "info16:i w", 0},
      {"warningW", [] { warningW(u"w %S", "w"); }, "warning16:w w", 0},
      {"errorW", [] { errorW(u"e %S", "w"); }, "error16:e w", 1},
      {"warningCode", [] { warningCode("Slow", 0x7FFFFFF0); }, "warning8:Slow, Error(2147483632)", 0},
      {"errorCode", [] { errorCode("Read fail", 0x7FFFFFF0); }, "error8:Read fail, Error(2147483632)", 1},
      {"fileError", [] { fileError(u"a.txt", "open fail"); }, "error16:[a.txt] - open fail", 1},
      {"fileErrorCode", [] { fileErrorCode(u"a.txt", "read fail", 0x7FFFFFF0); },
       "error16:[a.txt] - read fail, Error(2147483632)", 1},
  };
  for (const Case& c : cases) {
    auto* recorder = new RecordingInterface();
    // The recorder is read through the raw pointer, so the checks must come before
    // DestroyCloneInterface.
    SetCloneInterface(recorder);
    c.log();
    EXPECT_EQ(recorder->errorCount.load(), c.errors) << c.what;
    EXPECT_EQ(recorder->calls, std::vector<std::string>{c.call}) << c.what;
    c.log();
    // The second call tells adding one from setting one: an error case must reach 2, the others
    // stay at 0.
    EXPECT_EQ(recorder->errorCount.load(), 2 * c.errors) << c.what << ", twice";
    DestroyCloneInterface();
  }
}

// Without an interface the helpers drop their lines: nothing reaches the
// log that is still open, and the next interface starts without errors.
TEST_F(LogTest, HelpersWithoutInterfaceDropTheirLines) {
  ASSERT_TRUE(createLog());
  info("before");
  // Only the interface goes. The log stays open, so a line that still reached the file would show
  // in the count below.
  DestroyCloneInterface();
  error("dropped");
  errorW(u"dropped too");
  warning("dropped as well");
  auto* next = new RecordingInterface();
  SetCloneInterface(next);
  EXPECT_EQ(next->errorCount.load(), 0u);
  EXPECT_TRUE(next->calls.empty());
  closeLog();
  const auto lines = Messages(LogText(d2test::ReadFileBytes(logPath())));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(13), u"before");
}
