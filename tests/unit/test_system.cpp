// Platform services: clock, GUIDs, error texts, errno mapping and the file
// helpers, on the platform the tests run on.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "devices/Systemfun.h"
#ifdef _WIN32
#include "devices/Textfun.h"
#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#endif

namespace d2 {
namespace {

namespace fs = std::filesystem;

// Runs the platform helpers and checks their results against an independent source where there is
// one: the C library for the time, std::filesystem and plain streams for files. The error text
// tests differ by platform, since Linux has to supply Windows' wording itself while Windows looks
// it up. File tests share the SystemFiles fixture, which gives each test its own folder and turns
// relative names into UTF-8 paths for the helpers. The last group, built for Windows only, covers
// version, folders, privileges, registry and resources.
TEST(SystemClock, TickCountAdvancesOverASleep) {
  const uint32_t before = SystemTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const uint32_t elapsed = SystemTickCount() - before;  // unsigned: survives a wrap
  EXPECT_GE(elapsed, 130u);                             // GetTickCount moves in 10-16 ms steps
  // Generous enough for a busy machine, yet a counter in microseconds would show about 150000 and
  // fail.
  EXPECT_LT(elapsed, 5000u);
}

// Takes the local time between two readings of the C library's clock, converts it back with mktime
// and expects it to fall between them.
TEST(SystemClock, LocalTimeAgreesWithTheCLibrary) {
  const std::time_t before = std::time(nullptr);
  const LocalTime now = LocalTimeNow();
  const std::time_t after = std::time(nullptr);

  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, while LocalTime holds the calendar numbers.
  parts.tm_year = now.year - 1900;
  parts.tm_mon = now.month - 1;
  parts.tm_mday = now.day;
  parts.tm_hour = now.hour;
  parts.tm_min = now.minute;
  parts.tm_sec = now.second;
  // Lets mktime find out whether daylight saving applies. A fixed 0 would put the result an hour
  // off in summer.
  parts.tm_isdst = -1;
  const std::time_t back = std::mktime(&parts);
  // One second of slack on either side, as the two clocks need not change seconds at the same
  // instant. A failed mktime returns -1 and is caught here too.
  EXPECT_GE(back, before - 1);
  EXPECT_LE(back, after + 1);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(SystemGuid, CarriesVersion4AndVariantBitsInWindowsLayout) {
  std::set<std::array<uint8_t, 16>> seen;
  // Collects the four bits that share byte 7 with the version. With 16 possible values, 64 random
  // draws practically can't all be the same.
  std::set<uint8_t> versionByteLowNibbles;
  for (int i = 0; i < 64; ++i) {
    std::array<uint8_t, 16> guid{};
    CreateGuid(guid.data());
    EXPECT_EQ(guid[7] >> 4, 4) << "Data3's high nibble, stored in byte 7";
    EXPECT_EQ(guid[8] & 0xC0, 0x80) << "variant 10 in the top bits of Data4[0]";
    versionByteLowNibbles.insert(guid[7] & 0x0F);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 64u);
  // Only the fixed bits are fixed: the rest of byte 7 is still random.
  EXPECT_GT(versionByteLowNibbles.size(), 1u);
}

// Every code this program reports itself (engine/Errorcodes.h).
constexpr ErrorCode kProgramCodes[] = {
    kErrorInconsistent, kErrorNoDevice,      kErrorPathNotFound, kErrorNotAvailable, kErrorInvalidData,
    kErrorNotWritable,  kErrorNotReady,      kErrorSectorNotFound, kErrorEmptyRequest, kErrorDiskFull,
    kErrorBufferTooSmall, kErrorBadPipe,     kErrorIoDevice,     kErrorCancelled,    kErrorOutOfMemory,
};

// No system assigns messages to codes with the customer bit set.
constexpr ErrorCode kCodeWithoutText = 0x20001234;

TEST(SystemErrorText, UnknownCodeHasNoText) {
  EXPECT_EQ(SystemErrorText(kCodeWithoutText), u"");
  // This value has the customer bit, bit 29, set as well, so it can't have a system message
  // either.
  EXPECT_EQ(SystemErrorText(0xFFFFFFFFu), u"");
}

#ifndef _WIN32
// One sentence: a capital first, a full stop, then the single line break.
bool IsOneSentence(const std::u16string& text) {
  // The size test comes first because the later subtractions would wrap on a shorter text. Since
  // find returns the first match, a line break or a lone line feed further forward also fails. The
  // shortest text that passes has four characters, such as a capital, a full stop and the break.
  return text.size() > 3 && text[0] >= u'A' && text[0] <= u'Z' && text.find(u"\r\n") == text.size() - 2 &&
         text[text.size() - 3] == u'.' && text.find(u'\n') == text.size() - 1;
}

// A few of Windows' English texts as Microsoft's system error code list
// words them, with the line break FormatMessage leaves.
struct ErrorTextCase {
  ErrorCode code;
  const char16_t* text;
};
constexpr ErrorTextCase kKnownWindowsTexts[] = {
    {2, u"The system cannot find the file specified.\r\n"},
    {5, u"Access is denied.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {1117, u"The request could not be performed because of an I/O device error.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
};

TEST(SystemErrorText, EveryProgramCodeHasOneSentence) {
  // A log line made from any of these must carry its explanation.
  for (ErrorCode code : kProgramCodes) {
    // A code without a text fails here as well, because an empty string is no sentence.
    EXPECT_TRUE(IsOneSentence(SystemErrorText(code))) << "code " << code;
  }
}

TEST(SystemErrorText, LinuxWordsLikeWindows) {
  for (const auto& row : kKnownWindowsTexts) {
    EXPECT_EQ(SystemErrorText(row.code), row.text) << "code " << row.code;
  }
}

struct ErrnoCase {
  int err;
  ErrorCode code;
};

// Several errno values may share a code: ENOSPC, EDQUOT and EFBIG all become 112. The last row is
// no errno at all and must still give an error, 31, rather than 0.
TEST(SystemErrnoMapping, NearestWindowsCodes) {
  const ErrnoCase cases[] = {
      {0, 0},        {ENOENT, 2},         {ENOTDIR, 3},  {ELOOP, 3},        {EMFILE, 4},      {EACCES, 5},
      {EPERM, 5},    {EISDIR, 5},         {EBADF, 6},    {EXDEV, 17},       {EROFS, 19},      {ENXIO, 21},
      {ENODEV, 21},  {ENOMEDIUM, 21},     {EBUSY, 32},   {ETXTBSY, 32},     {EOPNOTSUPP, 50}, {EINVAL, 87},
      {EPIPE, 109},  {ENOSPC, 112},       {EDQUOT, 112}, {EFBIG, 112},      {ETIMEDOUT, 121}, {ENOTEMPTY, 145},
      {EEXIST, 183}, {ENAMETOOLONG, 206}, {EIO, 1117},   {ECANCELED, 1223}, {ENOMEM, 1450},   {ENOTTY, 1},
      {ENOSYS, 1},   {ENOLINK, 31},       {EPROTO, 31},  {-1, 31},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ErrnoToErrorCode(row.err), row.code) << "errno " << row.err;
  }
}

TEST(SystemErrnoMapping, EveryMappedCodeHasAText) {
  // A Linux log line must never lose its explanation for want of a row.
  for (int err = 1; err < 134; ++err) {
    // Linux's generic errno values end at 133. The loop also passes through unassigned numbers
    // such as 41, which must likewise end in a code that has a text.
    const ErrorCode code = ErrnoToErrorCode(err);
    EXPECT_TRUE(IsOneSentence(SystemErrorText(code))) << "errno " << err << " -> " << code;
  }
}
#else
// Asks for at least one character before the break, so a bare line break doesn't count as a text.
bool EndsWithLineBreak(const std::u16string& text) {
  return text.size() > 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0;
}

// Wine's message table words almost every code differently from Windows
// ("Access denied." for 5); only the codes it words alike are compared.
TEST(SystemErrorText, WindowsWordingWhereWineAgrees) {
  EXPECT_EQ(SystemErrorText(1167), u"The device is not connected.\r\n");
}

TEST(SystemErrorText, WindowsKeepsTheTrailingLineBreak) {
  for (ErrorCode code : kProgramCodes) {
    const std::u16string text = SystemErrorText(code);
    EXPECT_TRUE(EndsWithLineBreak(text)) << "code " << code;
    // The first break must also be the last, so a message spread over several lines fails.
    EXPECT_EQ(text.find(u"\r\n"), text.size() - 2) << "code " << code;
  }
}

TEST(SystemErrorText, MissingLanguageFallsBackToEnglish) {
  // 0x03FF names no language, so the first lookup fails.
  EXPECT_EQ(SystemErrorTextIn(5, 0x03FF), SystemErrorText(5));
  // With no English text to fall back on either, the result is empty.
  EXPECT_EQ(SystemErrorTextIn(kCodeWithoutText, 0x03FF), u"");
}
#endif

// Gives the path as UTF-8 in a std::string, the form the file helpers take. The copy is needed
// because u8string returns char8_t characters.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Goes through char8_t because a path made from a plain std::string on Windows would be read in
// the system's code page instead of UTF-8.
fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  // Binary mode, or Windows would turn CR LF into LF and the byte comparisons would fail.
  std::ifstream in(FromUtf8(path), std::ios::binary);
  // A file that can't be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The i * 7 part repeats every 256 bytes, so the block number i >> 9 is added to tell
  // neighbouring 512-byte blocks apart. With seed 5, byte 0 is 5 and byte 512 is 6, so exchanged
  // or repeated blocks show up in a comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class SystemFiles : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so no test sees files left by another.
  void SetUp() override {
    uint8_t guid[16];
    CreateGuid(guid);
    std::string name = "d2-system-";
    // Six hex digits from bytes 0 to 5 of the GUID. The fixed version and variant bits sit in
    // bytes 7 and 8, so these digits are all random.
    for (int i = 0; i < 6; ++i) name += "0123456789abcdef"[guid[i] & 15];
    base_ = fs::temp_directory_path() / name;
    fs::create_directories(base_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test that stops early can leave this file read-only, which may block its removal. Most
    // tests never create it; the error code overload then records the failure instead of throwing.
    fs::permissions(base_ / "readonly.bin", fs::perms::owner_all, ignored);
    fs::remove_all(base_, ignored);
  }
  // Joined with the platform's own separator.
  std::string At(const std::string& relative) const {
    std::string path = Utf8(base_);
    // Leaves exactly one separator after the folder, so At("") names the folder itself with a
    // trailing separator.
    if (path.back() != PathSeparator()) path += PathSeparator();
    // Tests write '/' on every platform. Doubled and trailing slashes are kept, which the folder
    // tree test relies on.
    for (const char c : relative) path += c == '/' ? PathSeparator() : c;
    return path;
  }
  fs::path base_;
};

TEST_F(SystemFiles, CreateWriteCloseKeepsEveryByte) {
  const std::string path = At("log.bin");
  // Two writes of very different size, 2 bytes and 3 MiB, show that the second continues where the
  // first ended.
  const std::vector<uint8_t> head = Pattern(2, 0xFF), body = Pattern(3 << 20, 5);
  // Starts as something other than success, so the check below proves that a successful call
  // stores kOk.
  ErrorCode error = 99;
  const FileHandle file = FileCreateAlways(path, &error);
  ASSERT_NE(file, kInvalidFile);
  EXPECT_EQ(error, kOk);
  EXPECT_TRUE(FileWrite(file, head.data(), head.size()));
  EXPECT_TRUE(FileWrite(file, body.data(), body.size()));
  // Closed before the contents are compared, as ReadAll opens the file a second time.
  FileClose(file);

  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_TRUE(FileExists(path));

  // Creating again replaces the file with an empty one.
  FileClose(FileCreateAlways(path));
  EXPECT_EQ(fs::file_size(FromUtf8(path)), 0u);
}

TEST_F(SystemFiles, CreateInMissingFolderIsAMissingPath) {
  ErrorCode error = 0;
  // FileCreateAlways doesn't create missing folders, unlike FileWriteWhole.
  EXPECT_EQ(FileCreateAlways(At("missing/log.bin"), &error), kInvalidFile);
  EXPECT_EQ(error, kErrorPathNotFound);
  // Writing to the invalid handle reports failure, so a caller that missed the failed creation
  // still learns of it.
  EXPECT_FALSE(FileWrite(kInvalidFile, "x", 1));
}

TEST_F(SystemFiles, ExistsOnlyForFiles) {
  ASSERT_EQ(FileWriteWhole(At("a.txt"), "a", 1), kOk);
  EXPECT_TRUE(FileExists(At("a.txt")));
  EXPECT_FALSE(FileExists(At("")));  // the folder itself
  EXPECT_FALSE(FileExists(At("b.txt")));
}

TEST_F(SystemFiles, DeleteRemovesReadOnlyFilesAndMissingIsSuccess) {
  ASSERT_EQ(FileWriteWhole(At("readonly.bin"), "abc", 3), kOk);
  // Takes write permission from everyone; on Windows this sets the read-only attribute.
  fs::permissions(base_ / "readonly.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(FileDelete(At("readonly.bin")), kOk);
  EXPECT_FALSE(fs::exists(base_ / "readonly.bin"));
  // The file is gone by now. Deleting asks for the file's absence, so this succeeds, and so does a
  // path whose folder doesn't exist.
  EXPECT_EQ(FileDelete(At("readonly.bin")), kOk);
  EXPECT_EQ(FileDelete(At("missing/readonly.bin")), kOk);
}

TEST_F(SystemFiles, CreateTreeMakesEveryLevel) {
  // The second entry repeats the first, since an existing tree counts as success. The others add a
  // trailing separator and a doubled one, neither of which may produce an error or an empty level.
  const std::string cases[] = {"one/two/three", "one/two/three", "four/five/", "six//seven"};
  for (const auto& relative : cases) {
    EXPECT_EQ(FolderCreateTree(At(relative)), kOk) << relative;
  }
  EXPECT_TRUE(fs::is_directory(base_ / "one" / "two" / "three"));
  EXPECT_TRUE(fs::is_directory(base_ / "four" / "five"));
  EXPECT_TRUE(fs::is_directory(base_ / "six" / "seven"));
  // '/' is accepted by Windows too, so a mixed path works on both.
  EXPECT_EQ(FolderCreateTree(Utf8(base_) + "/eight/nine"), kOk);
  EXPECT_TRUE(fs::is_directory(base_ / "eight" / "nine"));
}

TEST_F(SystemFiles, CreateTreeRefusesAFileInTheWay) {
  ASSERT_EQ(FileWriteWhole(At("plain"), "x", 1), kOk);
  // 183 is the code EEXIST maps to: something with that name exists, but it isn't a folder. Only
  // existing folders are accepted as already done.
  EXPECT_EQ(FolderCreateTree(At("plain")), 183u);
  EXPECT_EQ(FolderCreateTree(""), kErrorPathNotFound);
}

TEST_F(SystemFiles, NonAsciiNamesArriveAsUnicode) {
  const std::string folder = "Ordner-\xC3\xA4\xC3\x9F-\xE2\x82\xAC";  // Ordner-äß-€ in UTF-8
  EXPECT_EQ(FolderCreateTree(At(folder + "/Unter")), kOk);
  EXPECT_EQ(FileWriteWhole(At(folder + "/Datei-\xC3\xB6.txt"), "ok", 2), kOk);
  // The expected names come from u8 literals, independent of the helpers. Had the helpers read the
  // bytes in a Windows code page, the folder would carry another name and this check would fail.
  EXPECT_TRUE(fs::is_directory(base_ / fs::path(u8"Ordner-äß-€") / "Unter"));
  EXPECT_TRUE(fs::is_regular_file(base_ / fs::path(u8"Ordner-äß-€") / fs::path(u8"Datei-ö.txt")));
}

TEST_F(SystemFiles, RemoveFolderOnlyWhenEmpty) {
  // Also creates the folder "full", because FileWriteWhole makes missing parents.
  ASSERT_EQ(FileWriteWhole(At("full/inside.txt"), "x", 1), kOk);
  // 145 is the code for a folder that isn't empty. Removal doesn't descend into the folder, so the
  // caller has to delete the contents first.
  EXPECT_EQ(FolderRemove(At("full")), 145u);
  EXPECT_TRUE(fs::is_directory(base_ / "full"));
  ASSERT_EQ(FileDelete(At("full/inside.txt")), kOk);
  EXPECT_EQ(FolderRemove(At("full")), kOk);
  EXPECT_FALSE(fs::exists(base_ / "full"));
  // Unlike FileDelete, removing a folder that is already gone is an error, 2.
  EXPECT_EQ(FolderRemove(At("full")), 2u);
}

TEST_F(SystemFiles, WriteWholeCreatesParentsAndReplaces) {
  const std::string path = At("new/deeper/whole.bin");
  // The second content is much shorter than the first, so a write that failed to cut the file
  // would leave old bytes behind it.
  const std::vector<uint8_t> first = Pattern(70000, 1), second = Pattern(10, 2);
  EXPECT_EQ(FileWriteWhole(path, first.data(), first.size()), kOk);
  EXPECT_EQ(ReadAll(path), first);
  EXPECT_EQ(FileWriteWhole(path, second.data(), second.size()), kOk);
  EXPECT_EQ(ReadAll(path), second);
  // A null pointer is allowed when the size is 0 and leaves an empty file.
  EXPECT_EQ(FileWriteWhole(path, nullptr, 0), kOk);
  EXPECT_TRUE(ReadAll(path).empty());
}

TEST_F(SystemFiles, WriteWholeReplacesAReadOnlyFile) {
  ASSERT_EQ(FileWriteWhole(At("readonly.bin"), "old", 3), kOk);
  // The existing file is made read-only first, and the whole write must replace it all the same,
  // as FileDelete does.
  fs::permissions(base_ / "readonly.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(FileWriteWhole(At("readonly.bin"), "new!", 4), kOk);
  EXPECT_EQ(ReadAll(At("readonly.bin")), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
}

TEST_F(SystemFiles, WriteWholeFailsWithoutAPath) {
  EXPECT_EQ(FileWriteWhole("", "x", 1), kErrorPathNotFound);
  ASSERT_EQ(FileWriteWhole(At("plain"), "x", 1), kOk);
  // The parent is a plain file, so creating the folders fails with the same 183 that
  // FolderCreateTree gives for a file in the way.
  EXPECT_EQ(FileWriteWhole(At("plain/child.txt"), "x", 1), 183u);
}

#ifdef _WIN32
TEST(SystemWinHelpers, VersionIsTheRealNtVersion) {
  const WindowsVersionNumbers& v = WindowsVersion();
  EXPECT_TRUE(v.ntFamily);
  // Windows Vista was the first version with major number 6.
  EXPECT_GE(v.major, 6u);
  EXPECT_NE(v.build, 0u);
  // Windows 9x kept other version numbers in the upper half of the build number; on the NT family
  // it fits in 16 bits.
  EXPECT_LE(v.build, 0xFFFFu);
  // Windows numbers these 1 for a workstation, 2 for a domain controller and 3 for a server.
  EXPECT_GE(v.productType, 1);
  EXPECT_LE(v.productType, 3);
  EXPECT_TRUE(IsVistaOrLater(WindowsVersionCode()));
}

TEST(SystemWinHelpers, FoldersOfTheWindowsInstallation) {
  const std::u16string windows = WindowsFolder();
  // Stops the test on a short result, because back() and the first character are read below.
  ASSERT_GE(windows.size(), 3u);
  EXPECT_NE(windows.back(), u'\\');
  EXPECT_TRUE(fs::is_directory(fs::path(windows)));
  const char16_t letter = WindowsDriveLetter();
  EXPECT_TRUE(letter >= u'A' && letter <= u'Z');
  // The drive letter is reported in upper case whatever the case in the folder's path, hence the
  // conversion.
  EXPECT_EQ(UpperCase16(windows[0]), letter);

  const std::u16string tools = SystemToolsFolder();
  // Windows redirects a 32-bit process from system32 to the 32-bit folder on a 64-bit system.
  // Sysnative is the alias that leads such a process to the real one; 64-bit processes can't see
  // it.
  if (sizeof(void*) == 4 && Is64BitWindows(WindowsArchitectureCode())) {
    EXPECT_EQ(tools, windows + u"\\Sysnative");
  } else {
    // Compared without regard to case, since the folder's spelling varies between installations.
    EXPECT_TRUE(EqualNoCase16(tools, windows + u"\\system32")) << WinNarrowToUtf8(tools);
  }
#if defined(__x86_64__)
  EXPECT_EQ(WindowsArchitectureCode(), kArchX64);
#endif
}

TEST(SystemWinHelpers, SpecialFolders) {
  constexpr int kCommonAppData = 35, kNoSuchFolder = 0x7E;
  const std::u16string appData = SpecialFolderW(kCommonAppData);
  ASSERT_FALSE(appData.empty());
  EXPECT_TRUE(fs::is_directory(fs::path(appData)));
  // The narrow variant must return the same folder in UTF-8.
  EXPECT_EQ(SpecialFolder(kCommonAppData), WinNarrowToUtf8(appData));
  EXPECT_EQ(SpecialFolderW(kNoSuchFolder), u"");
}

TEST(SystemWinHelpers, NotWindowsPE) { EXPECT_FALSE(IsWindowsPE()); }

TEST(SystemWinHelpers, EnablesPrivilegesTheTokenHolds) {
  uint32_t enabled = 0;
  EXPECT_EQ(EnableAllPrivileges(&enabled), kOk);
  EXPECT_GT(enabled, 0u);  // every token holds SeChangeNotifyPrivilege
}

TEST(SystemWinHelpers, RegistryStringRoundTrip) {
  const std::u16string key = u"Software", name = u"Duplikator2 unit test";
  // Holds a backslash, an umlaut and the euro sign, so a conversion through a code page lacking
  // one of them would show.
  const std::u16string value = u"C:\\Pr\u00fcfung\\\u20ac";
  ASSERT_EQ(RegistryWriteString(RegistryRoot::CurrentUser, key, name, value), kOk);
  std::u16string read;
  EXPECT_EQ(RegistryReadString(RegistryRoot::CurrentUser, key, name, read), kOk);
  EXPECT_EQ(read, value);
  std::string read8;
  EXPECT_EQ(RegistryReadString8(RegistryRoot::CurrentUser, key, name, read8), kOk);
  // The literal is split after \xBC because the following f is a hex digit and would be taken as
  // part of the escape.
  EXPECT_EQ(read8,
            "C:\\Pr\xC3\xBC"
            "fung\\\xE2\x82\xAC");

  // Removes the value from the user's real registry and sets up the read of a missing value that
  // follows.
  EXPECT_EQ(RegistryDeleteValue(RegistryRoot::CurrentUser, key, name), kOk);
  EXPECT_EQ(RegistryReadString(RegistryRoot::CurrentUser, key, name, read), 2u);
  // The string still held the value from the first read, so a failed read has to clear it.
  EXPECT_EQ(read, u"");
  // Deleting a value that no longer exists is success, the same rule as for FileDelete.
  EXPECT_EQ(RegistryDeleteValue(RegistryRoot::CurrentUser, key, name), kOk);
  // A missing key gives the same code 2 as a missing value.
  EXPECT_EQ(RegistryReadString(RegistryRoot::CurrentUser, u"Software\\No such key d2", name, read), 2u);
}

TEST_F(SystemFiles, ExtractResourceWithoutSuchResourceWritesNothing) {
  // The test program carries no "BINRES" resources.
  EXPECT_NE(ExtractResource(At("service.exe"), 22005), kOk);
  // The failure must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(base_ / "service.exe"));
}
#endif

}  // namespace
}  // namespace d2
