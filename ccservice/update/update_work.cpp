/*
 * One worker thread runs the updater and reports back through a callback, while other threads
 * steer and poll it through this object. A single mutex guards the progress, the counts and the
 * pause flag, and a condition variable holds the worker between files. The outcome is written
 * under that mutex once the run returns, so a reader sees done together with its result.
 */
#include "ccservice/update/update_work.h"

#include <algorithm>

namespace tsl::ccservice::update {

UpdateWork::UpdateWork(Updater& updater, std::vector<std::string> sources) : updater_(updater) {
    thread_ = std::jthread([this, sources = std::move(sources)](const std::stop_token& stop) {
        const bool ok = updater_.run(
            sources, stop, [this, stop](const UpdateProgress& p) { on_progress(p, stop); });
        const std::lock_guard<std::mutex> lock(mutex_);
        progress_.done = true;
        // A stop that comes too late to fail the run leaves it a success.
        progress_.stopped = !ok && stop.stop_requested();
        if (ok) {
            progress_.percent = 100;
        } else if (!progress_.stopped) {
            progress_.error = updater_.facts().last_error;
            if (progress_.error.empty()) {
                progress_.error = "the update failed";
            }
        }
    });
}

// Blocks until the run has ended; the stop also wakes a paused worker, which would otherwise never
// finish.
UpdateWork::~UpdateWork() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void UpdateWork::on_progress(const UpdateProgress& p, const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    counts_ = {p.files_done, p.files_total, p.bytes_done, p.bytes_total};
    std::uint32_t percent = 0;
    if (p.verifying) {
        percent = 95;
    } else if (p.bytes_total > 0) {
        // Multiplied before dividing, as integers: 30 of 120 bytes give 30 * 90 / 120 = 22. The
        // min keeps it at 90 when more arrives than was listed.
        percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.bytes_done, p.bytes_total) *
                                             90 / p.bytes_total);
    }
    // Never goes back, even when the reported bytes restart lower; counts_ does follow them down.
    progress_.percent = std::max(progress_.percent, percent);
    if (p.between_files) {
        // The wait releases the mutex, so resume() and progress() can get in meanwhile.
        resumed_.wait(lock, [&] { return !paused_ || stop.stop_requested(); });
    }
}

void UpdateWork::pause() {
    const std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void UpdateWork::resume() {
    const std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    resumed_.notify_all();
}

void UpdateWork::stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Requested under the mutex, so the worker cannot test its wait condition, miss this and then
    // sleep through the notification.
    thread_.request_stop();
    resumed_.notify_all();
}

WorkProgress UpdateWork::progress() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

std::uint32_t UpdateWork::load_percent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return progress_.done || paused_ ? 0 : 10;
}

UpdateCounts UpdateWork::counts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace tsl::ccservice::update
