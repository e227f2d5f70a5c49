#include "tessaline/platform/debug_output.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

struct Sink {
    std::mutex mutex;
    tsl::platform::DebugSink sink;
};

Sink& sink_state() {
    static Sink* instance = new Sink;  // never destroyed: output may come during exit
    return *instance;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    Sink& s = sink_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        try {
            s.sink(text);
        } catch (...) {
            // A sink that throws loses its text; the caller never sees the exception.
        }
        return;
    }
    std::fputs(text, stderr);
}

namespace tsl::platform {

DebugSink set_debug_sink(DebugSink sink) {
    Sink& s = sink_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    DebugSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

}  // namespace tsl::platform
