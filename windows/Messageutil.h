// The message helpers through which every part of the engine writes log
// lines. Each formats printf-style (1023 characters at most) into the clone
// interface's buffer and hands the text to the interface; error lines count.
// In the UTF-16 forms %s takes UTF-16 text and %S takes 8-bit text.
#pragma once
#include <cstdint>

#include "engine/Errorcodes.h"

namespace d2 {

void info(const char* format, ...);
void warning(const char* format, ...);
void error(const char* format, ...);
void infoW(const char16_t* format, ...);
void warningW(const char16_t* format, ...);
void errorW(const char16_t* format, ...);

// "<text>, Error(<code>) <system text>" (without the system text when
// there is none).
void errorCode(const char* text, ErrorCode code);
void warningCode(const char* text, ErrorCode code);
// "[<file>] - <text>" and "[<file>] - <text>, Error(<code>) <system text>".
void fileError(const char16_t* fileName, const char* text);
void fileErrorCode(const char16_t* fileName, const char* text, ErrorCode code);

// Cancels the root step, marks the run aborted and logs "Clone Aborted".
void abortClone();

}  // namespace d2
