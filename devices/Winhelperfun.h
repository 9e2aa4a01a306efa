// Windows-only helpers: version detection, privileges, special folders,
// registry values and embedded resources. They exist only in Windows builds
// (devices/win32/Winhelperfun.cpp); portable code must not call them.
// No <windows.h> here: handles and keys stay inside the implementation.
#pragma once
#include <cstdint>
#include <string>

#include "engine/Errorcodes.h"

namespace d2 {

// UTF-8 <-> UTF-16 through the system's converter (MultiByteToWideChar with
// CP_UTF8); invalid sequences become U+FFFD.
std::u16string WinWidenUtf8(const std::string& text);
std::string WinNarrowToUtf8(const std::u16string& text);

// The numbers the version and architecture codes are made from.
struct WindowsVersionNumbers {
  bool ntFamily = true;
  uint32_t major = 0, minor = 0, build = 0;  // build masked to 16 bits
  uint8_t productType = 0;                   // 1 workstation, 2 domain controller, 3 server
  uint16_t processorArchitecture = 0xFFFF;   // PROCESSOR_ARCHITECTURE_*, of the native system
};
// Read once and kept; the true numbers even when the program has no
// compatibility manifest.
const WindowsVersionNumbers& WindowsVersion();
uint32_t WindowsVersionCode();  // the codes of devices/Versionfun.h
uint32_t WindowsArchitectureCode();

// Windows PE marks itself with the MiniNT key.
bool IsWindowsPE();

// Enables every privilege of the program's list that the process token
// holds; the others are skipped. Fails only when the token cannot be opened.
ErrorCode EnableAllPrivileges(uint32_t* enabledCount = nullptr);

// A special folder by CSIDL number (CSIDL_COMMON_APPDATA 35, ...); empty
// when it cannot be resolved. The 8-bit form is UTF-8.
std::u16string SpecialFolderW(int csidl);
std::string SpecialFolder(int csidl);

std::u16string WindowsFolder();  // without a trailing backslash
char16_t WindowsDriveLetter();   // upper case; 0 when unknown
// Where bcdedit and friends are started from: the system folder, or
// "<Windows>\Sysnative" for a 32-bit process on 64-bit Windows, whose
// system folder is redirected to the 32-bit tools.
std::u16string SystemToolsFolder();

// LocalMachine64 is HKLM in the 64-bit view, also for a 32-bit program on
// 64-bit Windows (where the default view of some keys is a redirected copy).
enum class RegistryRoot { LocalMachine, CurrentUser, LocalMachine64 };
// REG_SZ (or REG_EXPAND_SZ, not expanded) values.
ErrorCode RegistryReadString(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                             std::u16string& value);
ErrorCode RegistryReadString8(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                              std::string& value);  // UTF-8
// Creates the key when missing.
ErrorCode RegistryWriteString(RegistryRoot root, const std::u16string& key, const std::u16string& name,
                              const std::u16string& value);
// Removes the value from the 64-bit view and from the default view; a value
// already missing from a view is no error.
ErrorCode RegistryDeleteValue(RegistryRoot root, const std::u16string& key, const std::u16string& name);

// Writes the "BINRES" resource with this number to a file as FileWriteWhole
// does. module is an HMODULE, nullptr for the program itself.
ErrorCode ExtractResource(const std::string& targetPath, uint32_t id, void* module = nullptr);

// The system's text for a code in a language (a LANGID), falling back to
// English (1033) and then to the system's default user-interface language.
// Empty when none has it.
std::u16string SystemErrorTextIn(ErrorCode code, uint16_t language);

// Device nodes (Configuration Manager). instance is a DEVINST.
bool DeviceNodeParent(uint32_t instance, uint32_t& parent);
// Status and problem bits of a node; false when the node is unknown.
bool DeviceNodeStatus(uint32_t instance, uint32_t& status, uint32_t& problem);
constexpr uint32_t kDeviceNodeStarted = 0x8;
bool DeviceNodeStarted(uint32_t instance);
// A registry property of a node (CM_DRP_* number) whose value must have the
// expected type (REG_SZ 1, REG_MULTI_SZ 7, ...): 0 or an error code (13 for
// another type). The text ends at its first terminator; the 8-bit form is
// UTF-8.
ErrorCode DeviceNodeProperty16(uint32_t instance, uint32_t property, uint32_t expectedType, std::u16string& value);
ErrorCode DeviceNodeProperty8(uint32_t instance, uint32_t property, uint32_t expectedType, std::string& value);

}  // namespace d2
