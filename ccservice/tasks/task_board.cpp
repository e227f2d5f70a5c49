/*
 * Moves the named tasks through their states lazily: no timer or thread runs here, so a task
 * changes state only when a call reads the clock and passes the time to advance(). advance() steps
 * a task with a work object by what that work reports, and a task without one by elapsed time,
 * then passes the state it reached to the task's report. manage() advances first and judges the
 * command against the resulting state. The clock arithmetic rests on two fields: `since` marks
 * when the current state began, and `done` banks the running time from before it.
 */
#include "ccservice/tasks/task_board.h"

#include <algorithm>

#include "tessaline/service/task_types.h"

namespace tsl::ccservice {

// The start is captured by value, so copies of the returned function share one origin. A monotonic
// clock keeps a change of the system time from moving tasks forward or back.
Clock steady_clock() {
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start);
    };
}

namespace {

// Has no threads, so there is nothing to pause or stop. Its first progress() is already done with
// an error, so step_work() takes the task from starting through running to failed in one call once
// the transition has passed. A stop that arrives before then still ends it as stopped.
class FailedWork final : public TaskWork {
public:
    explicit FailedWork(std::string why) : why_(std::move(why)) {}
    void pause() override {}
    void resume() override {}
    void stop() override {}
    WorkProgress progress() const override { return WorkProgress{0, true, false, why_}; }
    std::uint32_t load_percent() const override { return 0; }

private:
    std::string why_;
};

}  // namespace

std::unique_ptr<TaskWork> failed_work(std::string why) {
    return std::make_unique<FailedWork>(std::move(why));
}

// The name is tested before the type, so "CCT_FullScan" started with the generic type still gets a
// full report. The type matters only for names not listed here.
DWORD report_kind(const std::string& name, DWORD type) {
    using service::ReportKind;
    if (name == "CCT_FullScan") {
        return static_cast<DWORD>(ReportKind::full);
    }
    if (name == "CCT_RemovableScan") {
        return static_cast<DWORD>(ReportKind::removable);
    }
    if (name == "CCT_Updater") {
        return static_cast<DWORD>(ReportKind::update);
    }
    return static_cast<DWORD>(type == CCTT_Scan ? ReportKind::objects : ReportKind::task);
}

TaskBoard::TaskBoard(TaskTiming timing, Clock clock, ReportStore* reports)
    : timing_(timing), clock_(std::move(clock)), reports_(reports) {
    // progress() divides by this value and uses it as the upper bound of a clamp whose lower bound
    // is 0, so zero or a negative time must not get through.
    timing_.work = std::max(timing_.work, Milliseconds(1));
    if (reports_ == nullptr) {
        // The log comes first because the store is constructed with it. It is also declared before
        // the store, so it is destroyed after it.
        own_log_ = std::make_unique<NullLog>();
        own_reports_ = std::make_unique<ReportStore>(std::string(), *own_log_);
        reports_ = own_reports_.get();
    }
}

TaskBoard::~TaskBoard() {
    // Each work stops and waits for its threads; the reports are left as they stand.
    for (auto& entry : tasks_) {
        entry.second.work.reset();
    }
}

bool TaskBoard::valid_task(const std::string& name, DWORD type, std::string& why) {
    if (name.empty() || name.size() > kMaxNameLength) {
        why = "a task name must have 1 to 255 characters";
        return false;
    }
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up (as in UTF-8 names) would be negative where char is
        // signed, and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            why = "a task name must not hold control characters";
            return false;
        }
    }
    const bool updater = name == "CCT_Updater";
    // A generic type passes with any name, so "CCT_Updater" may also start as CCTT_Generic, while
    // CCTT_Update needs exactly that name.
    if ((type == CCTT_Scan && updater) || (type == CCTT_Update && !updater)) {
        why = "the task type does not fit the task name";
        return false;
    }
    if (type != CCTT_Generic && type != CCTT_Scan && type != CCTT_Update) {
        why = "an unknown task type";
        return false;
    }
    return true;
}

void TaskBoard::advance(Task& task, Milliseconds now) {
    step(task, now);
    follow_report(task);
}

// Loops because one call can cross two states: a starting task whose transition has passed becomes
// running and its work is asked at once. A work that finishes early is not noticed until that
// transition is over.
void TaskBoard::step_work(Task& task, Milliseconds now) {
    for (;;) {
        const Milliseconds in_state = now - task.since;
        switch (task.state) {
            case CCTS_Starting:
            case CCTS_Resuming:
                if (in_state < timing_.transition) {
                    return;
                }
                task.state = CCTS_Running;
                task.since += timing_.transition;
                break;
            case CCTS_Running:
            case CCTS_Stopping: {
                const WorkProgress p = task.work->progress();
                if (!p.done) {
                    // Held at 99 so that 100 is seen only together with the completed state.
                    task.percent = std::min<DWORD>(p.percent, 99);
                    return;
                }
                // Stopping is tested before the error, so a work that finishes or fails just as it
                // is stopped ends as stopped, and its error is not kept.
                if (task.state == CCTS_Stopping || p.stopped) {
                    task.state = CCTS_Stopped;
                    task.percent = std::min<DWORD>(p.percent, 99);
                } else if (!p.error.empty()) {
                    task.state = CCTS_Failed;
                    task.error = p.error;
                    task.percent = std::min<DWORD>(p.percent, 99);
                } else {
                    task.state = CCTS_Completed;
                    task.percent = 100;
                }
                task.since = now;
                return;
            }
            default:
                return;
        }
    }
}

void TaskBoard::step(Task& task, Milliseconds now) {
    if (task.work != nullptr) {
        step_work(task, now);
        return;
    }
    for (;;) {
        const Milliseconds in_state = now - task.since;
        switch (task.state) {
            case CCTS_Starting:
            case CCTS_Resuming:
                if (in_state < timing_.transition) {
                    return;
                }
                task.state = CCTS_Running;
                // Advances by the transition's length, not to `now`, so time that passed
                // unobserved counts toward the next state. With 200 ms and 3000 ms, a task started
                // at 0 and first looked at 5000 gets running from 200, then completed from 3200,
                // in the same call.
                task.since += timing_.transition;
                break;
            case CCTS_Stopping:
                if (in_state < timing_.transition) {
                    return;
                }
                task.state = CCTS_Stopped;
                task.since += timing_.transition;
                return;
            case CCTS_Running: {
                // Only what earlier running stretches left over: after 1000 ms of 3000 and a
                // pause, 2000 ms remain.
                const Milliseconds left = timing_.work - task.done;
                if (in_state < left) {
                    return;
                }
                task.state = CCTS_Completed;
                task.since += left;
                task.done = timing_.work;
                return;
            }
            default:
                return;
        }
    }
}

DWORD TaskBoard::progress(const Task& task, Milliseconds now) const {
    if (task.work != nullptr) {
        return task.percent;
    }
    // `done` lacks the current running stretch, so that is added here: 1000 ms banked plus 500 ms
    // running, of 3000, gives 50. In other states the figure stands still.
    Milliseconds done = task.done;
    if (task.state == CCTS_Running) {
        done += now - task.since;
    }
    done = std::clamp(done, Milliseconds(0), timing_.work);
    return static_cast<DWORD>(done.count() * 100 / timing_.work.count());
}

// Once its report is deleted, a task runs on without one; nothing is written for it until its next
// start makes a new report.
void TaskBoard::follow_report(const Task& task) {
    if (task.report_id != service::kNoReportId) {
        reports_->set_state(task.report_id, task.state, task.error);
    }
}

bool TaskBoard::manage(const std::string& name, DWORD type, DWORD command, std::string& why,
                       POLICY* params, const Caller* caller) {
    if (!valid_task(name, type, why)) {
        return false;
    }
    const Milliseconds now = clock_();
    auto found = tasks_.find(name);
    if (found == tasks_.end()) {
        if (command != CCTMC_Start) {
            why = "the task is not running";
            return false;
        }
        // Entries are not removed when a run ends, so the limit counts each name started so far. A
        // name already on the board can still be started again at the limit.
        if (tasks_.size() >= kMaxTasks) {
            why = "the service runs as many tasks as it can keep";
            return false;
        }
        found = tasks_.emplace(name, Task{}).first;
    }
    Task& task = found->second;
    advance(task, now);
    const DWORD s = task.state;
    switch (command) {
        case CCTMC_Start:
            if (s != CCTS_NotRun && s != CCTS_Completed && s != CCTS_Failed && s != CCTS_Stopped &&
                s != CCTS_Scheduled) {
                why = "the task is already started";
                return false;
            }
            task.work.reset();  // the last run's, done
            task.type = type;
            task.state = CCTS_Starting;
            task.since = now;
            task.done = Milliseconds(0);
            task.percent = 0;
            task.error.clear();
            // Made before the work, because the factory is handed the report id.
            task.report_id = reports_->create(name, report_kind(name, type), task.state);
            // Making a report can push the oldest out of the store. A task still holding that id
            // must drop it, or state() would give out the id of a report that is gone.
            for (auto& other : tasks_) {
                if (&other.second != &task && other.second.report_id != service::kNoReportId &&
                    !reports_->has(other.second.report_id)) {
                    other.second.report_id = service::kNoReportId;  // the oldest went
                }
            }
            // An empty result leaves `work` null, which is what puts the task on the clock. Start
            // returns here because it has already set `since` and created the report with the
            // starting state.
            if (factory_) {
                task.work = factory_(TaskStart{name, type, task.report_id, params, caller});
            }
            return true;
        case CCTMC_Pause:
            if (s != CCTS_Starting && s != CCTS_Running && s != CCTS_Resuming) {
                why = "the task is not running";
                return false;
            }
            // Only running time is banked; a pause during starting or resuming adds nothing.
            // `since` is about to be overwritten, so this has to happen first.
            if (s == CCTS_Running) {
                task.done += now - task.since;
            }
            if (task.work != nullptr) {
                task.work->pause();
            }
            task.state = CCTS_Paused;
            break;
        case CCTMC_Resume:
            if (s != CCTS_Paused) {
                why = "the task is not paused";
                return false;
            }
            if (task.work != nullptr) {
                task.work->resume();
            }
            task.state = CCTS_Resuming;
            break;
        case CCTMC_Stop:
            if (s != CCTS_Starting && s != CCTS_Running && s != CCTS_Paused && s != CCTS_Resuming) {
                why = "the task is not started";
                return false;
            }
            // Keeps the percent where the run was stopped: 1200 ms of 3000 stays at 40.
            if (s == CCTS_Running) {
                task.done += now - task.since;
            }
            if (task.work != nullptr) {
                task.work->stop();
            }
            // stop() only asks; a task with work remains in this state until progress() says the
            // work is done.
            task.state = CCTS_Stopping;
            break;
        default:
            why = "an unknown management command";
            return false;
    }
    task.since = now;
    follow_report(task);
    return true;
}

TaskState TaskBoard::state(const std::string& name) {
    const auto found = tasks_.find(name);
    if (found == tasks_.end()) {
        return TaskState{};
    }
    const Milliseconds now = clock_();
    advance(found->second, now);
    return TaskState{found->second.state, progress(found->second, now), found->second.report_id};
}

DWORD TaskBoard::report_id(const std::string& name) {
    return state(name).report_id;
}

// Only running tasks count. Two clock scans and an update add up to 40 + 40 + 20 = 100; a third
// scan makes 140, which is returned as 100.
DWORD TaskBoard::load_percent() {
    const Milliseconds now = clock_();
    DWORD load = 0;
    for (auto& [name, task] : tasks_) {
        advance(task, now);
        if (task.state != CCTS_Running) {
            continue;
        }
        if (task.work != nullptr) {
            load += std::min<DWORD>(task.work->load_percent(), 100);
        } else {
            load += task.type == CCTT_Scan ? 40 : task.type == CCTT_Update ? 20 : 10;
        }
    }
    return std::min<DWORD>(load, 100);
}

std::vector<std::pair<std::string, TaskState>> TaskBoard::tasks() {
    std::vector<std::pair<std::string, TaskState>> out;
    for (const auto& entry : tasks_) {
        // state() advances the task but inserts nothing into the map, so calling it inside this
        // loop is valid.
        out.emplace_back(entry.first, state(entry.first));
    }
    return out;
}

bool TaskBoard::delete_report(DWORD id) {
    // When the store does not erase the report, the tasks keep their ids.
    if (!reports_->erase(id)) {
        return false;
    }
    for (auto& entry : tasks_) {
        if (entry.second.report_id == id) {
            entry.second.report_id = service::kNoReportId;
        }
    }
    return true;
}

std::size_t TaskBoard::delete_all_reports() {
    const std::size_t count = reports_->erase_all();
    for (auto& entry : tasks_) {
        entry.second.report_id = service::kNoReportId;
    }
    return count;
}

std::vector<ReportRecord> TaskBoard::reports() {
    const Milliseconds now = clock_();
    // Advancing first brings the stored states up to date before the summaries are read.
    for (auto& entry : tasks_) {
        advance(entry.second, now);
    }
    std::vector<ReportRecord> out;
    for (const ServiceReport& r : reports_->summaries()) {
        out.push_back(ReportRecord{r.id, r.task, r.started_at, r.state});
    }
    return out;
}

}  // namespace tsl::ccservice
