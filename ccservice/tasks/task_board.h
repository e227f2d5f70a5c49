// The service's named tasks and its report-manager records. Tasks run no work: each goes through
// the state machine of tessaline/service/task_types.h on a clock, and reports its progress in
// percent as StateParam:
//
//   Start   (not run, completed, failed, stopped)    -> starting; a new report record
//   Pause   (starting, running, resuming)            -> paused, progress kept
//   Resume  (paused)                                 -> resuming
//   Stop    (starting, running, paused, resuming)    -> stopping
//   starting, resuming -> running, and stopping -> stopped, after `transition`;
//   running -> completed once `work` has passed in the running state (pauses do not count).
//
// A command that does not fit the task's state changes nothing and is refused. Each start hands
// out the next report id (1, 2, ...) and makes a report record {id, task, start time, state}; the
// record follows its run's state until the run ends. At most kMaxReports records are kept. AuxValue
// of a task's state is the id of its current report record (kNoReportId when it has none). Load:
// every running task adds its type's share (scan 40, update 20, any other 10), at most 100 in all.
//
// Task names are 1 to 255 bytes without control characters; the type must fit the name as the
// library checks it (type 3 only for "CCT_Updater", type 1 never for it; 0 with any name); the
// board holds at most kMaxTasks tasks.
//
// The clock is given so that tests drive time themselves. Not locked: the service calls it under
// its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

class TaskBoard {
public:
    static constexpr std::size_t kMaxTasks = 256;
    static constexpr std::size_t kMaxNameLength = 255;
    // Report records kept; beyond that the oldest goes when a task starts.
    static constexpr std::size_t kMaxReports = 1024;

    TaskBoard(TaskTiming timing, Clock clock);

    // Applies a management command. False, with the reason in `why`, when it was refused.
    bool manage(const std::string& name, DWORD type, DWORD command, std::string& why);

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
    };

    // Brings the task (and its report record) to where the clock says it is.
    void advance(Task& task, Milliseconds now);
    void step(Task& task, Milliseconds now);
    DWORD progress(const Task& task, Milliseconds now) const;
    void follow_report(const Task& task);
    DWORD new_report_id();

    TaskTiming timing_;
    Clock clock_;
    std::map<std::string, Task> tasks_;
    std::map<DWORD, ReportRecord> reports_;
    std::deque<DWORD> report_order_;  // ids, oldest first
    DWORD next_report_id_ = 1;
};

}  // namespace tsl::ccservice
