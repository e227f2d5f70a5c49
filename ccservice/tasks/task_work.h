// What a named task does while it runs: the board (task_board.h) makes one piece of work per
// start and follows it; the work runs on threads of its own and says where it stands. The scans
// (scan_work.h) and the update of the bases (update/update_work.h) are such work; a task the
// service has no work for runs on the board's clock.
//
// Members may be called from any thread, under the board's lock: they must not block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tsl::ccservice {

struct WorkProgress {
    std::uint32_t percent = 0;  // 0 to 100; 100 only once done
    bool done = false;          // ended by itself (all done, or failed) or after a stop
    bool stopped = false;       // ended by a stop
    std::string error;          // when it failed: why (the task then ends as failed)
};

class TaskWork {
public:
    virtual ~TaskWork() = default;  // stops the work and waits for its threads

    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual WorkProgress progress() const = 0;
    // The work's share of the service's load, in percent.
    virtual std::uint32_t load_percent() const = 0;
};

}  // namespace tsl::ccservice
