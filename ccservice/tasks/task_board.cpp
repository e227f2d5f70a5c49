#include "ccservice/tasks/task_board.h"

#include <algorithm>
#include <ctime>

#include "tessaline/service/task_types.h"

namespace tsl::ccservice {

Clock steady_clock() {
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start);
    };
}

TaskBoard::TaskBoard(TaskTiming timing, Clock clock) : timing_(timing), clock_(std::move(clock)) {
    timing_.work = std::max(timing_.work, Milliseconds(1));
}

bool TaskBoard::valid_task(const std::string& name, DWORD type, std::string& why) {
    if (name.empty() || name.size() > kMaxNameLength) {
        why = "a task name must have 1 to 255 characters";
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            why = "a task name must not hold control characters";
            return false;
        }
    }
    const bool updater = name == "CCT_Updater";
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

void TaskBoard::step(Task& task, Milliseconds now) {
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
            case CCTS_Stopping:
                if (in_state < timing_.transition) {
                    return;
                }
                task.state = CCTS_Stopped;
                task.since += timing_.transition;
                return;
            case CCTS_Running: {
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
    Milliseconds done = task.done;
    if (task.state == CCTS_Running) {
        done += now - task.since;
    }
    done = std::clamp(done, Milliseconds(0), timing_.work);
    return static_cast<DWORD>(done.count() * 100 / timing_.work.count());
}

void TaskBoard::follow_report(const Task& task) {
    if (const auto r = reports_.find(task.report_id); r != reports_.end()) {
        r->second.state = task.state;
    }
}

bool TaskBoard::manage(const std::string& name, DWORD type, DWORD command, std::string& why) {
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
            task.type = type;
            task.state = CCTS_Starting;
            task.since = now;
            task.done = Milliseconds(0);
            while (reports_.size() >= kMaxReports && !report_order_.empty()) {
                delete_report(report_order_.front());
            }
            task.report_id = new_report_id();
            report_order_.push_back(task.report_id);
            reports_[task.report_id] = ReportRecord{
                task.report_id, name, static_cast<std::int64_t>(std::time(nullptr)), task.state};
            return true;
        case CCTMC_Pause:
            if (s != CCTS_Starting && s != CCTS_Running && s != CCTS_Resuming) {
                why = "the task is not running";
                return false;
            }
            if (s == CCTS_Running) {
                task.done += now - task.since;
            }
            task.state = CCTS_Paused;
            break;
        case CCTMC_Resume:
            if (s != CCTS_Paused) {
                why = "the task is not paused";
                return false;
            }
            task.state = CCTS_Resuming;
            break;
        case CCTMC_Stop:
            if (s != CCTS_Starting && s != CCTS_Running && s != CCTS_Paused && s != CCTS_Resuming) {
                why = "the task is not started";
                return false;
            }
            if (s == CCTS_Running) {
                task.done += now - task.since;
            }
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

DWORD TaskBoard::load_percent() {
    const Milliseconds now = clock_();
    DWORD load = 0;
    for (auto& [name, task] : tasks_) {
        advance(task, now);
        if (task.state == CCTS_Running) {
            load += task.type == CCTT_Scan ? 40 : task.type == CCTT_Update ? 20 : 10;
        }
    }
    return std::min<DWORD>(load, 100);
}

std::vector<std::pair<std::string, TaskState>> TaskBoard::tasks() {
    std::vector<std::pair<std::string, TaskState>> out;
    for (const auto& entry : tasks_) {
        out.emplace_back(entry.first, state(entry.first));
    }
    return out;
}

DWORD TaskBoard::new_report_id() {
    // 0 and kNoReportId are never handed out, nor an id still in use after a wrap.
    while (next_report_id_ == 0 || next_report_id_ == service::kNoReportId ||
           reports_.count(next_report_id_) != 0) {
        ++next_report_id_;
    }
    return next_report_id_++;
}

bool TaskBoard::delete_report(DWORD id) {
    if (reports_.erase(id) == 0) {
        return false;
    }
    report_order_.erase(std::find(report_order_.begin(), report_order_.end(), id));
    for (auto& entry : tasks_) {
        if (entry.second.report_id == id) {
            entry.second.report_id = service::kNoReportId;
        }
    }
    return true;
}

std::size_t TaskBoard::delete_all_reports() {
    const std::size_t count = reports_.size();
    reports_.clear();
    report_order_.clear();
    for (auto& entry : tasks_) {
        entry.second.report_id = service::kNoReportId;
    }
    return count;
}

std::vector<ReportRecord> TaskBoard::reports() {
    const Milliseconds now = clock_();
    for (auto& entry : tasks_) {
        advance(entry.second, now);
    }
    std::vector<ReportRecord> out;
    for (const auto& entry : reports_) {
        out.push_back(entry.second);
    }
    return out;
}

}  // namespace tsl::ccservice
