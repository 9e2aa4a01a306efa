// The run's log ("Log.TXT", UTF-16LE with a byte-order mark, one
// timestamped line per message) and the result folder that holds it.
#pragma once
#include <mutex>
#include <string>

#include "devices/Systemfun.h"

namespace d2 {

// The folder in which result folders are made. On Windows it defaults to
// the all-users desktop (else the user's desktop); elsewhere the caller
// must set it, or log creation fails.
void SetResultsParent(const std::string& folder);
std::string ResultsParent();

// "<parent><sep>Duplikator2_result MM-DD-hh-mm"
std::string ResultFolderName(const std::string& parent, const LocalTime& time);

bool createLog();
void closeLog();
void removeResults();
bool openLog();
std::string detailsPath();
std::string deviceInfoPath();
std::string badSectorsPath();  // the sectors a rescuing run read as zeros
std::string resultFolder();
std::string logPath();
bool isLogOpen();

// Raw text (no timestamp, no line end); false when the log is not open.
bool write8(const char* text);
bool write16(const char16_t* text);

// Timestamped lines: information, "! " warning, "** " error.
bool LogInfo8(const char* text);
bool LogInfo16(const char16_t* text);
bool LogWarning8(const char* text);
bool LogWarning16(const char16_t* text);
bool LogError8(const char* text);
bool LogError16(const char16_t* text);

// Serialises formatting into the clone interface's buffer and writing.
std::recursive_mutex& LogLock();

// Platform side (windows/posix, windows/win32).
std::string PlatformDesktopFolder();  // empty when there is none
bool PlatformShellOpen(const std::string& path);

}  // namespace d2
