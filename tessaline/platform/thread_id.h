// The identifier of the calling thread, as Windows numbers threads: a 32-bit value, unique among
// the running threads of the machine (the host's thread id). Safe to call from any thread.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
DWORD GetCurrentThreadId();
#endif  // _WIN32
