// The message boxes every window asks through. Each first brings the
// program back from the minimised state and shows the main window; when the
// program's own box could not be built the system's message box stands in.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace d2 {

void ShowErrorBox(const std::u16string& text);
void ShowWarningBox(const std::u16string& text);
void ShowInfoBox(const std::u16string& text);
// True for Yes.
bool AskQuestion(const std::u16string& text);
// A warning that asks before going on: Yes/No, true for Yes.
bool AskWarning(const std::u16string& text);
// The catalog's text of that number, or the English words of ErrorTextByNumber.
void ShowErrorByNumber(uint32_t number);

// The system's standard message box, owned by the main window (the
// application's window without one), captioned "Duplikator2": questions
// with Yes/No and No as default (true for Yes), the others with OK.
enum class SystemBoxKind : uint8_t { Error, Warning, Info, Question };
bool PlatformSystemBox(SystemBoxKind kind, const std::u16string& text);

// What the boxes fall back to; PlatformSystemBox unless replaced (the tests
// record the calls). An empty function restores it.
using SystemBoxFunction = std::function<bool(SystemBoxKind kind, const std::u16string& text)>;
void SetSystemBoxFunction(SystemBoxFunction box);
bool ShowSystemBox(SystemBoxKind kind, const std::u16string& text);

}  // namespace d2
