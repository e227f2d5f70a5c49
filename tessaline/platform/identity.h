// The emulated Windows identity of this process: which Windows the library believes it runs on,
// its version and service-pack text, whether the shell-folder module is present, and the ANSI
// code page. The library's 9x and NT branches are reached by choosing a different identity.
//
// Defaults: Windows NT 5.1 (XP), build 2600, "Service Pack 2", shell-folder module present, ANSI
// code page UTF-8 (65001).
//
// The environment may override the defaults when the identity is first read:
//   TESSALINE_WINDOWS   "nt:MAJOR.MINOR.BUILD[:TEXT]" or "9x:MAJOR.MINOR.BUILD[:TEXT]",
//                       for example "9x:4.10.1998: A" or "nt:4.0.1381:Service Pack 6"
//   TESSALINE_CODEPAGE  65001 (UTF-8), 932 (Shift-JIS) or 936 (GBK)
//   TESSALINE_SHFOLDER  "absent" makes the shell-folder module unavailable
// A test may replace the identity at any time with set_windows_identity(); calls that read it
// afterwards see the new one. Safe to call from any thread.
#pragma once

#include <string>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::platform {

struct WindowsIdentity {
    DWORD platform_id = VER_PLATFORM_WIN32_NT;  // 1: Windows 9x, 2: NT
    DWORD major = 5;
    DWORD minor = 1;
    DWORD build = 2600;  // the build proper; 9x systems report it in the low 16 bits
    std::string service_pack = "Service Pack 2";
    bool shell_folder_module = true;
    UINT ansi_code_page = CP_UTF8;
};

WindowsIdentity windows_identity();
void set_windows_identity(const WindowsIdentity& identity);

// Parses the TESSALINE_WINDOWS form above; false (identity untouched) for a malformed text.
bool parse_windows_version(const std::string& text, WindowsIdentity& identity);

}  // namespace tsl::platform

#ifndef _WIN32
// Fills the structure from the emulated identity. The caller sets dwOSVersionInfoSize to 148;
// any other size fails with ERROR_INSUFFICIENT_BUFFER. On 9x the build number carries the major
// and minor version in its upper 16 bits, as those systems report it.
TSL_EXPORT BOOL GetVersionExA(LPOSVERSIONINFOA info);

// The packed version word: major in the low byte, minor in the next, the build in the upper 16
// bits on NT; on 9x the top bit is set and the upper bits carry no build.
TSL_EXPORT DWORD GetVersion();
#endif  // _WIN32
