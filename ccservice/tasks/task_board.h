// The service's named tasks and their reports. Each goes through the state machine of
// tessaline/service/task_types.h:
//
//   Start   (not run, completed, failed, stopped)    -> starting; a new report
//   Pause   (starting, running, resuming)            -> paused, progress kept
//   Resume  (paused)                                 -> resuming
//   Stop    (starting, running, paused, resuming)    -> stopping
//   starting, resuming -> running after `transition`.
//
// At its start a task gets its work from the factory (task_work.h), made from its name, type,
// parameters and report id. A task with work: Pause, Resume and Stop reach the work; running ->
// completed once the work is done, -> failed when it is done with an error (the report keeps the
// reason), and stopping -> stopped once the stopped work is done; StateParam is the work's
// percent (100 only once it completed) and the load its own. A task without work (the factory
// gives none, or there is no factory) runs on the clock: stopping -> stopped after `transition`,
// running -> completed once `work` has passed in the running state (pauses do not count), and it
// adds its type's share to the load (scan 40, update 20, any other 10). The load is at most 100.
//
// A command that does not fit the task's state changes nothing and is refused. Each start makes a
// report in the report store (report_store.h), whose id is the task's AuxValue (kNoReportId when
// it has none, as after its report was deleted); the report's state follows the run's until the
// run ends.
//
// Task names are 1 to 255 bytes without control characters; the type must fit the name as the
// library checks it (type 3 only for "CCT_Updater", type 1 never for it; 0 with any name); the
// board holds at most kMaxTasks tasks.
//
// The clock is given so that tests drive time themselves. Not locked: the service calls it under
// its own lock (the work and the report store have locks of their own, never taken around the
// board's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ccservice/client/caller.h"
#include "ccservice/tasks/report_store.h"
#include "ccservice/tasks/task_work.h"
#include "tessaline/core/policy.h"
#include "tessaline/platform/windows_types.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {

using Milliseconds = std::chrono::milliseconds;
using Clock = std::function<Milliseconds()>;

// A clock that counts from the moment it was made.
Clock steady_clock();

struct TaskTiming {
    Milliseconds transition{200};
    Milliseconds work{3000};
};

struct TaskState {
    DWORD state = 0;
    DWORD param = 0;  // progress in percent
    DWORD report_id = service::kNoReportId;
};

struct ReportRecord {
    DWORD id = 0;
    std::string task;
    std::int64_t started_at = 0;  // seconds since 1970
    DWORD state = 0;
};

// What the factory is given at a task's start.
struct TaskStart {
    std::string name;
    DWORD type = 0;
    DWORD report_id = 0;
    // The request's parameter buffer (entry 1004) as the nested record it carried, checked only
    // as far as policy::nested_record checks it; none when it had none.
    POLICY* params = nullptr;
    // Who asked for the start; none: the service itself (a schedule).
    const Caller* caller = nullptr;
};

// The work of a task that starts (none: it runs on the clock). A work that cannot be made for
// the parameters given is one that fails at once with the reason (failed_work).
using WorkFactory = std::function<std::unique_ptr<TaskWork>(const TaskStart&)>;

// A work that is done at once and failed with `why`.
std::unique_ptr<TaskWork> failed_work(std::string why);

// The report kind of a task (report_extensions.h): "CCT_FullScan" full, "CCT_RemovableScan"
// removable, "CCT_Updater" update, another scan task objects, anything else task.
DWORD report_kind(const std::string& name, DWORD type);

class TaskBoard {
public:
    static constexpr std::size_t kMaxTasks = 256;
    static constexpr std::size_t kMaxNameLength = 255;
    // Reports kept; beyond that the oldest goes when a task starts.
    static constexpr std::size_t kMaxReports = ReportStore::kMaxReports;

    // `reports`: where the reports go (it must outlive the board); none: a store of the board's
    // own, in memory.
    TaskBoard(TaskTiming timing, Clock clock, ReportStore* reports = nullptr);
    TaskBoard(const TaskBoard&) = delete;
    TaskBoard& operator=(const TaskBoard&) = delete;
    // Stops every work and waits for it; the reports of runs still under way stay as they are
    // (the next load() of the store finds them interrupted).
    ~TaskBoard();

    void set_factory(WorkFactory factory) { factory_ = std::move(factory); }

    // Applies a management command. False, with the reason in `why`, when it was refused.
    // `params`: a start's parameter buffer (see TaskStart).
    bool manage(const std::string& name, DWORD type, DWORD command, std::string& why,
                POLICY* params = nullptr, const Caller* caller = nullptr);

    // A task the board never saw is not run (state 0, no report).
    TaskState state(const std::string& name);
    DWORD report_id(const std::string& name);
    DWORD load_percent();
    // Every task the board knows, by name.
    std::vector<std::pair<std::string, TaskState>> tasks();

    bool delete_report(DWORD id);
    std::size_t delete_all_reports();
    std::vector<ReportRecord> reports();

    // Whether the name and type are acceptable (see above); the reason when not.
    static bool valid_task(const std::string& name, DWORD type, std::string& why);

private:
    struct Task {
        DWORD type = 0;
        DWORD state = 0;
        Milliseconds since{0};  // when the current state began
        Milliseconds done{0};   // running time before the current state
        DWORD report_id = service::kNoReportId;
        std::unique_ptr<TaskWork> work;  // none: on the clock
        DWORD percent = 0;               // the work's, as last seen
        std::string error;               // why the work failed
    };

    // Brings the task (and its report record) to where the clock says it is.
    void advance(Task& task, Milliseconds now);
    void step(Task& task, Milliseconds now);
    void step_work(Task& task, Milliseconds now);
    DWORD progress(const Task& task, Milliseconds now) const;
    void follow_report(const Task& task);

    TaskTiming timing_;
    Clock clock_;
    std::unique_ptr<NullLog> own_log_;
    std::unique_ptr<ReportStore> own_reports_;
    ReportStore* reports_;
    WorkFactory factory_;
    std::map<std::string, Task> tasks_;
};

}  // namespace tsl::ccservice
