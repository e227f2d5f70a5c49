// Modules, as far as the library loads them: LoadLibraryA, GetModuleHandleA, GetProcAddress,
// FreeLibrary over a small table of built-in modules, and GetModuleFileNameA.
//
// Built-in modules and what they export:
//   "advapi32.dll"  loaded from the start and never unloaded; "AddAccessAllowedAceEx" on NT 5.0
//                   and later only (earlier systems did not have it)
//   "shfolder.dll"  loaded on request; "SHGetFolderPathA"; absent when the emulated identity says
//                   so (WindowsIdentity::shell_folder_module)
// Names compare without regard to case, with or without the ".dll" extension; a name with a
// folder in it, or any other module, is not found (ERROR_MOD_NOT_FOUND). Loads are counted: a
// module loaded on request is unloaded by its last FreeLibrary, after which its handle is no
// longer valid (ERROR_INVALID_HANDLE). Procedures are found by name (case-sensitive); ordinals are
// not supported (ERROR_PROC_NOT_FOUND). All calls are safe from any thread.
#pragma once

#include <string>

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
HMODULE LoadLibraryA(LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// The path of the module's file in Windows form. A null module is the executable of the process:
// "C:\..." when it lies on the emulated drive C: inside the root, else "Z:\..." for the host's
// "/...". A built-in module answers "C:\WINDOWS\system32\<name>". Returns the length written
// without its NUL; when the path does not fit, as much as fits with a NUL, the size given, and
// ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
#endif  // _WIN32

namespace tsl::platform {

// The name to load a module of the system by (LoadLibraryA): on Windows the full path of its
// file in the system folder, so that a file of that name in the current folder or on PATH is
// never loaded in its place; elsewhere the built-in module's name (above). An empty string when
// the system folder cannot be told.
std::string system_module(const char* name);

}  // namespace tsl::platform
