// The scan's threads at low priority: nice 19 and the idle I/O class, for the calling thread only.
#pragma once

namespace tsl::ccservice::scan {

// False when the system refused either (the thread then runs as it did).
bool lower_this_thread_priority();

}  // namespace tsl::ccservice::scan
