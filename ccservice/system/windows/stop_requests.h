// What the service control manager's side of the service (windows/service_manager.cpp) hands to
// the StopWatch (windows/stop_watch.cpp), which owns the queue of what stops the service.
#pragma once

namespace tsl::ccservice {

// A stop as a console event would be: the StopWatch's next() returns Event::stop with `what`
// (a text that lives as long as the program). Any thread may call it, before the StopWatch is
// made too.
void post_stop(const char* what);

// The process runs as a service from here on: a user's logging off, which the system tells
// services as a console event, is then logged and ignored instead of stopping it.
void set_running_as_service();

}  // namespace tsl::ccservice
