// The calling thread's last-error value, as Windows keeps it: one per thread, set by a failing
// platform call and read back by the caller. Zero at thread start.
#pragma once

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
// Reads and sets the calling thread's last-error value.
TSL_EXPORT DWORD GetLastError();
TSL_EXPORT void SetLastError(DWORD error);
#endif  // _WIN32

namespace tsl::platform {

// Maps an errno value to the nearest Windows error code.
DWORD error_from_errno(int err);

// Sets the last error from errno and returns false, for `return fail_errno();` in BOOL calls.
BOOL fail_errno();

// Sets the last error to `error` and returns FALSE.
BOOL fail(DWORD error);

}  // namespace tsl::platform
