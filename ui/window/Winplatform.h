// Installs the Windows backend of the window layer (real windows, GDI
// drawing, WIC pictures) as the process's platform. Declared here so that
// portable program sources can call it; only Windows builds define it.
#pragma once

namespace d2 {

// False when the window classes or the timer window cannot be made; the
// platform is then left as it was.
bool InstallWindowsPlatform();

}  // namespace d2
