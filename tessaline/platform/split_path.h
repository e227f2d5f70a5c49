// _splitpath: a path cut into drive, folder, file name and extension, as the C runtime of
// Windows does it. Every output buffer is as large as its _MAX_ constant (or null, when that part
// is not wanted); a part longer than its buffer is cut on a whole character, never overrun.
//
//   "C:\dir\sub\report.txt"  ->  "C:", "\dir\sub\", "report", ".txt"
//
// The drive is the first two characters when the second is ':'; the folder runs up to and with
// the last '\' or '/'; the extension starts at the last '.' after it. Separators and dots are
// found by the multibyte rules of the ANSI code page. Safe from any thread.
//
// The name keeps the runtime's leading underscore so that the library reads like its Windows
// counterpart; the host's C library has no function of that name.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <cstdlib>
#else
constexpr std::size_t _MAX_DRIVE = 3;
constexpr std::size_t _MAX_DIR = 256;
constexpr std::size_t _MAX_FNAME = 256;
constexpr std::size_t _MAX_EXT = 256;

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
#endif  // _WIN32
