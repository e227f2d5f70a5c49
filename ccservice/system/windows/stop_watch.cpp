// What stops the service on Windows: console control events and the service control manager's
// stop and shutdown (stop_watch.h, windows/stop_requests.h).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ccservice/system/stop_watch.h"
#include "ccservice/system/windows/stop_requests.h"
#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {
namespace {

// One event handed over, and what it is called in the log.
struct Handed {
    StopWatch::Event event;
    const char* what;
};

// The events the handlers have handed over, and whether the service has stopped. It lives as
// long as the process: the system may call the handlers on threads of their own at any time.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Handed> events;
    bool woken = false;
};

std::atomic<bool> g_service{false};

Shared& shared() {
    static Shared* const state = new Shared;  // never destroyed: see above
    return *state;
}

// After these the system ends the process once the handler returns (or after a few seconds):
// the handler holds it until the service has stopped cleanly.
bool ends_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

const char* event_name(DWORD event);

void hand_over(StopWatch::Event event, const char* what) {
    Shared& s = shared();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.events.push_back(Handed{event, what});
    s.changed.notify_all();
}

BOOL WINAPI on_console_event(DWORD event) {
    // A service outlives the sessions of the users who log off.
    if (event == CTRL_LOGOFF_EVENT && g_service.load()) {
        hand_over(StopWatch::Event::ignored, event_name(event));
        return TRUE;
    }
    hand_over(StopWatch::Event::stop, event_name(event));
    if (ends_process(event)) {
        Shared& s = shared();
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(4500), [&] { return s.woken; });
    }
    return TRUE;
}

const char* event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "the console closing";
        case CTRL_LOGOFF_EVENT:
            return "the user logging off";
        case CTRL_SHUTDOWN_EVENT:
            return "the system shutting down";
        default:
            return "a console event";
    }
}

}  // namespace

void post_stop(const char* what) {
    hand_over(StopWatch::Event::stop, what);
}

void set_running_as_service() {
    g_service.store(true);
}

struct StopWatch::Impl {
    bool installed = false;
};

StopWatch::StopWatch() : impl_(std::make_unique<Impl>()) {
    shared();
    impl_->installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

StopWatch::~StopWatch() {
    if (impl_->installed) {
        SetConsoleCtrlHandler(on_console_event, FALSE);
    }
}

bool StopWatch::ok() const {
    return impl_->installed;
}

StopWatch::Event StopWatch::next(std::string& what) {
    Shared& s = shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return s.woken || !s.events.empty(); });
    if (s.woken) {
        return Event::woken;
    }
    const Handed handed = s.events.front();
    s.events.pop_front();
    what = handed.what;
    return handed.event;
}

void StopWatch::wake() {
    Shared& s = shared();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.woken = true;
    s.changed.notify_all();
}

const SystemHelp& system_help() {
    static constexpr SystemHelp kHelp{
        "  --root DIR              keep apart from services of other roots: the pipe's name\n"
        "                          holds a hash of DIR (default: $TESSALINE_ROOT, else none)\n",
        "It runs until it is sent the quit request (tslctl quit), Ctrl-C or Ctrl-Break, or\n"
        "until its console closes, the user logs off or the system shuts down; as a service,\n"
        "until the service control manager stops it or the system shuts down.\n"};
    return kHelp;
}

std::string listen_obstacle(const std::string& /*root*/, int /*listen_errno*/) {
    const DWORD error = GetLastError();
    void* probe = IpcConnect(service::kServiceServerName, 500);
    if (probe == IpcRefusedHandle()) {
        return "a server of the name is there but fails the trust check (another user's?)";
    }
    if (probe != nullptr) {
        IpcClose(probe);
        return "another service is listening there";
    }
    return "the pipe cannot be made (error " + std::to_string(error) + ")";
}

}  // namespace tsl::ccservice
