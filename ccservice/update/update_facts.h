// What the updater knows of its last attempts, for the updater's status record
// (core/status_records.h) and kept by the updater (updater.h) across restarts.
#pragma once

#include <cstdint>
#include <string>

namespace tsl::ccservice::update {

struct UpdateFacts {
    std::int64_t last_attempt = 0;  // seconds since 1970; 0: never
    std::int64_t last_success = 0;  // likewise
    std::int64_t bases_date = 0;    // the bases' build time (the engine's, else the list's); 0
    std::uint32_t signatures = 0;   // signatures in the bases in force, 0 unknown
    std::string last_error;         // why the last attempt failed; empty after a success
    std::string source;             // the source of the last success
    bool running = false;           // an update runs now (not kept)
};

}  // namespace tsl::ccservice::update
