// The work of the task "CCT_Updater": one update (updater.h) over the update sources, on a thread
// of its own. Its percent follows the bytes fetched (up to 90), then the scratch engine's load
// (95); it is done when the update ends: failed with the updater's reason, or stopped.
//
// A pause takes effect between two files (a transfer under way runs to its end, as its stall
// timeout would otherwise end it); a stop ends the transfer under way at once, and nothing of that
// update is put in force.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/tasks/task_work.h"
#include "ccservice/update/updater.h"

namespace tsl::ccservice::update {

struct UpdateCounts {
    std::uint32_t files_done = 0;
    std::uint32_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

class UpdateWork final : public TaskWork {
public:
    // Starts the update at once. `updater` outlives the work.
    UpdateWork(Updater& updater, std::vector<std::string> sources);
    ~UpdateWork() override;

    void pause() override;
    void resume() override;
    void stop() override;
    WorkProgress progress() const override;
    std::uint32_t load_percent() const override;

    // Files and bytes fetched so far, of those the source's list names.
    UpdateCounts counts() const;

private:
    void on_progress(const UpdateProgress& p, const std::stop_token& stop);

    Updater& updater_;
    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    bool paused_ = false;
    WorkProgress progress_;
    UpdateCounts counts_;
    std::jthread thread_;  // last: started once the rest is made, joined first
};

}  // namespace tsl::ccservice::update
