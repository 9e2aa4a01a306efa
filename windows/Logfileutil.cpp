/*
 * Creates the result folder of a run and writes the log inside it as UTF-16LE. createLog sets the
 * folder, the log path and the handle in one shared LogState, which the writers and path functions
 * then use. The Log functions build a stamped line in memory and hand it to WriteUnits, while
 * write8 and write16 pass raw text. Without an open log the writers return false and drop the
 * text.
 */
#include "windows/Logfileutil.h"

#include <cstdio>
#include <vector>

#include "engine/Cloneinterfaceutil.h"

namespace d2 {

namespace {

constexpr int kMaxResultFolders = 1000;
constexpr ErrorCode kErrorAlreadyExists = 183;

struct LogState {
  std::string resultsParent;
  std::string resultFolder;
  std::string logPath;
  FileHandle handle = kInvalidFile;
};

LogState& State() {
  static LogState state;
  return state;
}

std::string JoinPath(const std::string& folder, const char* name) {
  std::string path = folder;
  path += PathSeparator();
  path += name;
  return path;
}

// Low byte first, as the byte-order mark FF FE announces: u'A' is stored as 41 00.
void AppendUnit(std::vector<uint8_t>& out, char16_t unit) {
  out.push_back(uint8_t(unit & 0xFF));
  out.push_back(uint8_t(unit >> 8));
}

bool WriteUnits(const std::vector<uint8_t>& bytes) {
  LogState& s = State();
  if (s.handle == kInvalidFile) return false;
  FileWrite(s.handle, bytes.data(), bytes.size());  // a failed write is ignored
  return true;
}

// 8-bit text is widened byte by byte, without a code page.
template <typename Char>
bool WriteLine(const char* marker, const Char* text) {
  // Held from the time stamp to the write, so lines of several threads keep their order and do not
  // mix.
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  if (State().handle == kInvalidFile) return false;
  const LocalTime t = LocalTimeNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02i:%02i:%02i.%03i ", t.hour, t.minute, t.second, t.millisecond);
  std::vector<uint8_t> bytes;
  bytes.reserve(64);
  for (const char* p = stamp; *p != 0; ++p) AppendUnit(bytes, char16_t(uint8_t(*p)));
  for (const char* p = marker; *p != 0; ++p) AppendUnit(bytes, char16_t(uint8_t(*p)));
  if (text != nullptr)
    for (const Char* p = text; *p != 0; ++p) {
      // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended where char is
      // signed: 0xE9 must become 0x00E9, not 0xFFE9.
      if constexpr (sizeof(Char) == 1)
        AppendUnit(bytes, char16_t(uint8_t(*p)));
      else
        AppendUnit(bytes, char16_t(*p));
    }
  AppendUnit(bytes, u'\r');
  AppendUnit(bytes, u'\n');
  return WriteUnits(bytes);
}

}  // namespace

// Recursive because a thread that already holds it, as one does inside Emit8, may call the log
// writers, which lock it again.
std::recursive_mutex& LogLock() {
  static std::recursive_mutex lock;
  return lock;
}

void SetResultsParent(const std::string& folder) { State().resultsParent = folder; }

std::string ResultsParent() {
  const std::string& set = State().resultsParent;
  return set.empty() ? PlatformDesktopFolder() : set;
}

std::string ResultFolderName(const std::string& parent, const LocalTime& time) {
  char name[64];
  std::snprintf(name, sizeof name, "Duplikator2_result %02i-%02i-%02i-%02i", time.month, time.day, time.hour,
                time.minute);
  return JoinPath(parent, name);
}

bool createLog() {
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  LogState& s = State();
  const std::string parent = ResultsParent();
  // Without a desktop there is no result folder: never fall back to the
  // file-system root.
  if (parent.empty()) return false;
  if (FolderCreateTree(parent) != kOk) return false;
  // A folder of the same minute belongs to an earlier run, whose log must
  // survive this one: the new run takes the next free numbered name.
  const std::string base = ResultFolderName(parent, LocalTimeNow());
  s.resultFolder.clear();
  for (int n = 1; n <= kMaxResultFolders && s.resultFolder.empty(); ++n) {
    const std::string name = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    // The create call itself reports a taken name, so no separate check is needed. After the plain
    // name come " (2)", " (3)" and so on up to " (1000)"; an error other than "already exists"
    // ends the search at once.
    const ErrorCode e = FolderCreateNew(name);
    if (e == kOk) s.resultFolder = name;
    else if (e != kErrorAlreadyExists) return false;
  }
  if (s.resultFolder.empty()) return false;
  s.logPath = JoinPath(s.resultFolder, "Log.TXT");
  ResetErrorCount();
  if (s.handle != kInvalidFile) return true;
  s.handle = FileCreateAlways(s.logPath);
  if (s.handle == kInvalidFile) return false;
  const uint8_t bom[2] = {0xFF, 0xFE};
  // A log that cannot take its byte-order mark is closed again, so isLogOpen does not report a
  // file whose encoding is unmarked.
  if (!FileWrite(s.handle, bom, sizeof bom)) {
    FileClose(s.handle);
    s.handle = kInvalidFile;
    return false;
  }
  return true;
}

void closeLog() {
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  LogState& s = State();
  if (s.handle == kInvalidFile) return;
  FileClose(s.handle);
  s.handle = kInvalidFile;
}

// Call closeLog first, since the handle is not closed here. The log file goes before its folder,
// and clearing logPath makes openLog return false afterwards.
void removeResults() {
  LogState& s = State();
  if (!s.logPath.empty()) {
    FileDelete(s.logPath);
    s.logPath.clear();
  }
  if (!s.resultFolder.empty()) FolderRemove(s.resultFolder);
}

bool openLog() {
  const std::string& path = State().logPath;
  return !path.empty() && PlatformShellOpen(path);
}

// These paths are of use only after createLog has set a result folder; they name files and do not
// create them.
std::string detailsPath() { return JoinPath(State().resultFolder, "Duplikator2.VDM"); }
std::string deviceInfoPath() { return JoinPath(State().resultFolder, "DeviceInfo.txt"); }
std::string badSectorsPath() { return JoinPath(State().resultFolder, "BadSectors.txt"); }
std::string resultFolder() { return State().resultFolder; }
std::string logPath() { return State().logPath; }
bool isLogOpen() { return State().handle != kInvalidFile; }

// A null text writes nothing, yet the result still tells whether the log is open.
bool write8(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  std::vector<uint8_t> bytes;
  for (const char* p = text; p != nullptr && *p != 0; ++p) AppendUnit(bytes, char16_t(uint8_t(*p)));
  return WriteUnits(bytes);
}

bool write16(const char16_t* text) {
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  std::vector<uint8_t> bytes;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) AppendUnit(bytes, *p);
  return WriteUnits(bytes);
}

bool LogInfo8(const char* text) { return WriteLine("", text); }
bool LogInfo16(const char16_t* text) { return WriteLine("", text); }
bool LogWarning8(const char* text) { return WriteLine("! ", text); }
bool LogWarning16(const char16_t* text) { return WriteLine("! ", text); }
bool LogError8(const char* text) { return WriteLine("** ", text); }
bool LogError16(const char16_t* text) { return WriteLine("** ", text); }

}  // namespace d2
