// Windows: the engine runs on POSIX systems only, and so do its updates.
#include "ccservice/update/updater.h"

namespace tsl::ccservice::update {

// Implements the updater for a system without updates: a run tries no source, it logs a warning,
// records the reason as the last error and returns false. Nothing is loaded or saved, so the facts
// live only in memory, where the mutex guards them between run and facts.
struct Updater::Attempt {};

Updater::Updater(BasesFolder& bases, scan::Engine& engine, UpdaterConfig config, ServiceLog& log)
    : bases_(bases), engine_(engine), config_(std::move(config)), log_(log) {}

void Updater::load() {}

bool Updater::run(const std::vector<std::string>&, const std::stop_token&,
                  const std::function<void(const UpdateProgress&)>&) {
    constexpr char kWhy[] = "updates of the bases are not available on this system";
    log_.warning("update: " + std::string(kWhy) + " (the engine's bases stay " +
                 (bases_.current().empty() ? std::string("none") : bases_.current()) + ", " +
                 (engine_.status().ready ? "ready" : "not ready") + ")");
    // Taken only now, so the calls to the log, the bases and the engine above run without the
    // mutex held.
    const std::lock_guard<std::mutex> lock(mutex_);
    facts_.last_error = kWhy;
    return false;
}

bool Updater::try_source(const std::string&, Attempt&, std::string& why) {
    why = "updates of the bases are not available on this system";
    return false;
}

void Updater::save_facts() {}

UpdateFacts Updater::facts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return facts_;
}

}  // namespace tsl::ccservice::update
