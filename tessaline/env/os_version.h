// GetOSVersionInfo: the process's copy of the Windows version information, filled by
// GetVersionExA on the first call and kept until the library is unloaded. The first call may come
// from any thread, also from two at once; the library never writes the structure again. It is
// handed out writable, as the interface has it: whatever a caller writes there, every later
// caller reads.
#pragma once

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

// Never null. When GetVersionExA fails the structure is zero apart from its size field (148).
TSL_EXPORT OSVERSIONINFOA* GetOSVersionInfo();
