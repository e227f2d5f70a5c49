/*
 * Keeps one entry per warning text, holding when its interval began and how many repeats went
 * unwritten. A warning opens or renews an entry, and a flush closes those whose interval is over;
 * one mutex covers both, log writes included.
 */
#include "ccservice/server/log_throttle.h"

namespace tsl::ccservice {

void LogThrottle::say_count(const std::string& text, const Kind& kind) {
    if (kind.more == 0) {
        return;
    }
    // Whole seconds, cut off: an interval of 1500 ms reads as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval_).count();
    log_.warning(text + " (" + std::to_string(kind.more) + " more time" +
                 (kind.more == 1 ? "" : "s") + " in " + std::to_string(seconds) + " s)");
}

void LogThrottle::warning(const std::string& text, Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kinds_.find(text);
    // With 10 s, warnings at 0, 3, 9 and 12 s give the text, nothing, nothing, then "(2 more times
    // in 10 s)" and the text again.
    if (found != kinds_.end() && now < found->second.since + interval_) {
        ++found->second.more;
        return;
    }
    if (found != kinds_.end()) {
        say_count(text, found->second);
        found->second = Kind{now, 0};
    } else {
        kinds_.emplace(text, Kind{now, 0});
    }
    log_.warning(text);
}

void LogThrottle::flush(Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto at = kinds_.begin(); at != kinds_.end();) {
        if (now < at->second.since + interval_) {
            ++at;
            continue;
        }
        say_count(at->first, at->second);
        // erase gives the next entry; the erased iterator must not be advanced.
        at = kinds_.erase(at);
    }
}

}  // namespace tsl::ccservice
