#include "tessaline/platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

DWORD GetCurrentThreadId() {
    // The kernel's thread id, not pthread_self(): it is small, stable and unique machine-wide.
    thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}
