// Installs the Windows backend of the window layer (real windows, GDI
// drawing, WIC pictures) as the process's platform. Declared here so that
// portable program sources can call it; only Windows builds define it.
#pragma once
#include <cstdint>
#include <functional>

namespace d2 {

// False when the window classes or the timer window cannot be made; the
// platform is then left as it was.
bool InstallWindowsPlatform();

class TForm;
// Told of every message a form's window received, after its own handling
// (the main window passes device notices on); empty stops it.
using FormMessageObserver = std::function<void(TForm& form, uint32_t message, uintptr_t wParam, intptr_t lParam)>;
void SetFormMessageObserver(FormMessageObserver observer);
// The form's system window (an HWND), made on demand; null when none.
void* FormWindowHandle(TForm& form);

}  // namespace d2
