// Warnings that a hostile or broken client can cause at will (connect storms, half requests,
// accept failures that repeat) are said once per interval with a count, not once each: the first
// of a kind is written at once, the others in the same interval are counted, and when the
// interval is over (at the next warning of that kind or the next flush) one line says how many
// there were. A kind is the warning's text, so the texts given here name no client.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "ccservice/system/service_log.h"

namespace tsl::ccservice {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(ServiceLog& log,
                         std::chrono::milliseconds interval = std::chrono::seconds(10))
        : log_(log), interval_(interval) {}

    void warning(const std::string& text, Clock::time_point now = Clock::now());
    // Writes the counts of the intervals that ended by `now` and forgets those kinds.
    void flush(Clock::time_point now = Clock::now());

private:
    struct Kind {
        Clock::time_point since;
        unsigned long more = 0;  // warnings not written since `since`
    };
    void say_count(const std::string& text, const Kind& kind);

    ServiceLog& log_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::map<std::string, Kind> kinds_;
};

}  // namespace tsl::ccservice
