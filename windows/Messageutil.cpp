/*
 * Formats messages and passes them to the current clone interface as information, warnings or
 * errors. The public functions collect their arguments through D2_EMIT and end in Emit8 or Emit16,
 * which share the interface's one message buffer under LogLock. Without an interface a message is
 * dropped and not counted.
 */
#include "windows/Messageutil.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "devices/Systemfun.h"
#include "engine/Cloneinterfaceutil.h"
#include "text/Formatutil.h"
#include "windows/Logfileutil.h"

namespace d2 {

namespace {

enum class Level { Info, Warning, Error };

// 8-bit text lives in the same 2048-byte buffer as UTF-16 text does.
char* Buffer8(clCustomCloneInterface* ci) { return reinterpret_cast<char*>(ci->messageBuffer); }

void Emit8(Level level, const char* format, va_list args) {
  clCustomCloneInterface* ci = CloneInterface();
  if (ci == nullptr) return;
  // Held until the interface call returns, because the buffer it is given would be overwritten by
  // the next message.
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  const std::string text = VFormat8(format, args);
  char* buffer = Buffer8(ci);
  // At most 1023 characters are kept, leaving room for the null.
  const size_t n = text.size() < 1023 ? text.size() : 1023;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  switch (level) {
    case Level::Info: ci->info8(buffer); break;
    case Level::Warning: ci->warning8(buffer); break;
    case Level::Error:
      // Counted before the call, so the interface already sees a total that includes this error.
      ci->errorCount.fetch_add(1, std::memory_order_relaxed);
      ci->error8(buffer);
      break;
  }
}

void Emit16(Level level, const char16_t* format, va_list args) {
  clCustomCloneInterface* ci = CloneInterface();
  if (ci == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(LogLock());
  const std::u16string text = VFormatW(format, args);
  const size_t n = text.size() < 1023 ? text.size() : 1023;
  std::memcpy(ci->messageBuffer, text.data(), n * sizeof(char16_t));
  ci->messageBuffer[n] = 0;
  switch (level) {
    case Level::Info: ci->info16(ci->messageBuffer); break;
    case Level::Warning: ci->warning16(ci->messageBuffer); break;
    case Level::Error:
      ci->errorCount.fetch_add(1, std::memory_order_relaxed);
      ci->error16(ci->messageBuffer);
      break;
  }
}

}  // namespace

// va_start needs the caller's own last named parameter, so each function that uses this must name
// it format.
#define D2_EMIT(emit, level)     \
  va_list args;                  \
  va_start(args, format);        \
  emit(level, format, args);     \
  va_end(args)

void info(const char* format, ...) { D2_EMIT(Emit8, Level::Info); }
void warning(const char* format, ...) { D2_EMIT(Emit8, Level::Warning); }
void error(const char* format, ...) { D2_EMIT(Emit8, Level::Error); }
void infoW(const char16_t* format, ...) { D2_EMIT(Emit16, Level::Info); }
void warningW(const char16_t* format, ...) { D2_EMIT(Emit16, Level::Warning); }
void errorW(const char16_t* format, ...) { D2_EMIT(Emit16, Level::Error); }

#undef D2_EMIT

void errorCode(const char* text, ErrorCode code) {
  const std::u16string system = SystemErrorText(code);
  // The texts are passed as arguments, not as the format, so a percent sign in them is printed as
  // it stands.
  if (system.empty())
    error("%s, Error(%i)", text, int(code));
  else
    error("%s, Error(%i) %s", text, int(code), Narrow16(system).c_str());
}

void warningCode(const char* text, ErrorCode code) {
  const std::u16string system = SystemErrorText(code);
  if (system.empty())
    warning("%s, Error(%i)", text, int(code));
  else
    warning("%s, Error(%i) %s", text, int(code), Narrow16(system).c_str());
}

// The format is UTF-16, so %s takes the UTF-16 file name and %S the 8-bit text.
void fileError(const char16_t* fileName, const char* text) { errorW(u"[%s] - %S", fileName, text); }

void fileErrorCode(const char16_t* fileName, const char* text, ErrorCode code) {
  const std::u16string system = SystemErrorText(code);
  if (system.empty())
    errorW(u"[%s] - %S, Error(%i)", fileName, text, int(code));
  else
    errorW(u"[%s] - %S, Error(%i) %s", fileName, text, int(code), system.c_str());
}

// Cancels the current step, if there is one, before the abort is marked and logged. The message
// goes through errorCode, so an abort also raises the error count.
void abortClone() {
  if (clStep* root = CurrentStep()) root->Cancel();
  SetAborted();
  errorCode("Clone Aborted", kErrorCancelled);
}

}  // namespace d2
