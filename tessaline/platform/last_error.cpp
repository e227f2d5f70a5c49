/*
 * Stores the last-error value and translates errno into Windows codes. Failing platform calls
 * return through fail or fail_errno, which set the value and give FALSE in one step.
 */
#include "tessaline/platform/last_error.h"

#include <cerrno>

#ifndef _WIN32
namespace {
// Each thread has its own copy, so no lock is needed and threads do not overwrite each other's
// errors.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return t_last_error;
}

void SetLastError(DWORD error) {
    t_last_error = error;
}
#endif

namespace tsl::platform {

DWORD error_from_errno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case EBUSY:
            return ERROR_BUSY;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case EIO:
            return ERROR_WRITE_FAULT;
        // An errno not listed still gives a nonzero code, so the failure does not read as
        // ERROR_SUCCESS.
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

BOOL fail_errno() {
    // errno must still be that of the failed call, so nothing that may change it can run in
    // between.
    SetLastError(error_from_errno(errno));
    return FALSE;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace tsl::platform
