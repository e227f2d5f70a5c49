// The calling thread at low priority (thread_priority.h). On Linux both the nice value and the
// I/O priority belong to a thread, named by its thread id.
#include "ccservice/scan/posix/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tsl::ccservice::scan {

namespace {

// From the kernel's ioprio.h, which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

bool lower_this_thread_priority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const bool nice = ::setpriority(PRIO_PROCESS, tid, 19) == 0;
    const bool io = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                              kIoprioClassIdle << kIoprioClassShift) == 0;
    return nice && io;
}

}  // namespace tsl::ccservice::scan
