// tslctl task: start, stop, pause, resume, state, wait and scan.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tessaline/records/scan_objects.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_descriptors.h"
#include "tessaline/service/task_types.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"
#include "tools/tslctl/commands.h"
#include "tools/tslctl/task_view.h"

namespace tsl::tslctl {

using tools::Json;

// Takes the value wider than a DWORD on purpose: where unsigned long has 64 bits, casting
// 0x100000001 would give 1 and could borrow that state's name. Such values, and ones
// task_state_name does not know, come back as decimal digits.
std::string state_name(unsigned long state) {
    const char* name =
        state <= 0xFFFFFFFFul ? service::task_state_name(static_cast<DWORD>(state)) : nullptr;
    return name != nullptr ? name : std::to_string(state);
}

// The number is kept beside the name, so a caller can compare "code" without depending on the
// spelling of "state". The "report" key is set even when there is no report, so the object has the
// same keys for every task.
Json task_json(const std::string& name, const Private::CCTaskStateInfo_v1& info) {
    Json j = Json::object();
    j.set("name", Json::string(name));
    j.set("state", Json::string(state_name(info.State)));
    j.set("code", Json::integer(info.State));
    j.set("started", Json::boolean(IsStartedTaskState(info.State)));
    j.set("progress", Json::integer(info.StateParam));
    j.set("report", info.AuxValue == service::kNoReportId ? Json() : Json::integer(info.AuxValue));
    return j;
}

// With StateParam 40 and AuxValue 7 the line ends in ", 40% done, report 7". A task that has not
// run gets no percentage, and kNoReportId gets no report part. wait_task measures this text to
// redraw its live line, so it must stay a single line.
std::string task_line(const std::string& name, const Private::CCTaskStateInfo_v1& info) {
    std::string line = name + ": " + state_name(info.State);
    if (info.State != CCTS_NotRun) {
        line += ", " + std::to_string(info.StateParam) + "% done";
    }
    if (info.AuxValue != service::kNoReportId) {
        line += ", report " + std::to_string(info.AuxValue);
    }
    return line;
}

namespace {

// A task named on the command line, as the library's descriptor of it.
struct NamedTask final : CInterfaceTask {
    explicit NamedTask(std::string text) : name(std::move(text)) {}
    // The pointer goes into this object's own string, so it is good only while the NamedTask lives
    // and its name is unchanged.
    const char* Name() const override { return name.c_str(); }
    std::string name;
};

// The descriptor is a borrowed pointer, either to one of choose_task's statics or to the object in
// owned, and must not be deleted. Moving a TaskChoice keeps it valid, because the unique_ptr hands
// over the heap object without relocating it.
struct TaskChoice {
    std::string name;
    std::unique_ptr<NamedTask> owned;
    CInterfaceTask* descriptor = nullptr;
};

// Short names and full names lead to the same descriptor, and name always ends up in the full form
// used for state queries. Any other text passes through unchanged as a task name, so a misspelling
// is not caught here. The three statics are built on the first call and shared by later ones.
TaskChoice choose_task(const std::string& given) {
    static CFullScanTask full;
    static CRemovableObjectsScanTask removable;
    static CUpdaterTask updater;
    TaskChoice c;
    if (given == "full-scan" || given == "CCT_FullScan") {
        c.name = "CCT_FullScan";
        c.descriptor = &full;
    } else if (given == "removable-scan" || given == "CCT_RemovableScan") {
        c.name = "CCT_RemovableScan";
        c.descriptor = &removable;
    } else if (given == "updater" || given == "CCT_Updater") {
        c.name = "CCT_Updater";
        c.descriptor = &updater;
    } else {
        c.name = given;
        c.owned = std::make_unique<NamedTask>(given);
        c.descriptor = c.owned.get();
    }
    return c;
}

void show(Context& c, const std::string& name, const Private::CCTaskStateInfo_v1& info) {
    if (c.json()) {
        c.print(task_json(name, info));
    } else {
        c.out() << task_line(name, info) << "\n";
    }
}

// Judges the command by comparing the task's state before and after it, because a nonzero return
// from ManageTask is not treated as proof that the task obeyed. The verb must be start, stop,
// pause or resume, which task_command checks: anything else would be taken as resume here.
int manage(Context& c, const std::string& verb, const std::string& given, const std::string& text) {
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    TaskChoice task = choose_task(given);
    const CCTaskManagementCommand command = verb == "start"   ? CCTMC_Start
                                            : verb == "stop"  ? CCTMC_Stop
                                            : verb == "pause" ? CCTMC_Pause
                                                              : CCTMC_Resume;
    // This reading has to come before ManageTask, since each test below needs the state the
    // command found.
    Private::CCTaskStateInfo_v1 before;
    if (!c.task_state(task.name, before)) {
        return c.query_failed("with the state of " + task.name);
    }
    if (c.service().ManageTask(*task.descriptor, command, text.empty() ? nullptr : text.c_str()) ==
        0) {
        return c.connection_broke();
    }
    // The state is read once, straight after the command, with no waiting for the task to settle.
    Private::CCTaskStateInfo_v1 after;
    if (!c.task_state(task.name, after)) {
        return c.query_failed("with the state of " + task.name);
    }
    bool taken = false;
    switch (command) {
        case CCTMC_Start:
            // A start counts only when a new report id appears: 7 before and 8 after is a start,
            // while 7 and 7 is not, even if the task is running.
            taken = after.AuxValue != before.AuxValue && after.AuxValue != service::kNoReportId;
            break;
        case CCTMC_Pause:
            // Pausing a task that was already paused is reported as a failure, because the command
            // changed nothing.
            taken = after.State == CCTS_Paused && before.State != CCTS_Paused;
            break;
        case CCTMC_Resume:
            taken = before.State == CCTS_Paused && after.State != CCTS_Paused;
            break;
        case CCTMC_Stop:
            // Stopping is accepted as well as Stopped, as the task may still be winding down at
            // the second reading. A task that was not started, or was already stopping, fails the
            // test.
            taken = IsStartedTaskState(before.State) && before.State != CCTS_Stopping &&
                    (after.State == CCTS_Stopping || after.State == CCTS_Stopped);
            break;
    }
    if (!taken) {
        return c.fail(kFailed, "the service did not " + verb + " " + task.name + ": it is " +
                                   state_name(after.State));
    }
    show(c, task.name, after);
    return kOk;
}

int show_task(Context& c, const std::string& name) {
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    Private::CCTaskStateInfo_v1 info;
    if (!c.task_state(name, info)) {
        return c.query_failed("with the state of " + name);
    }
    show(c, name, info);
    return kOk;
}

// Set by SIGINT or SIGTERM (Ctrl-C, Ctrl-Break on Windows) while a wait runs.
std::atomic<bool> g_interrupted{false};

int wait_task(Context& c, const std::string& name, long long seconds) {
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    // An interrupt ends the wait as a failure of its own, told like any other (and under --json
    // with its document), rather than ending the process in the middle of a line.
    g_interrupted.store(false);
    const tools::InterruptFlag interrupts(g_interrupted);
    // On a terminal the wait shows one line that follows the task; it is cleared at the end.
    const bool live = c.options().terminal && !c.options().quiet;
    std::size_t shown = 0;
    const auto clear = [&] {
        if (shown > 0) {
            c.err() << "\r" << std::string(shown, ' ') << "\r";
            c.err().flush();
            shown = 0;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Private::CCTaskStateInfo_v1 info;
    for (;;) {
        if (!c.task_state(name, info)) {
            clear();
            return c.query_failed("with the state of " + name);
        }
        if (!IsStartedTaskState(info.State)) {
            break;
        }
        if (g_interrupted.load()) {
            clear();
            return c.fail(kInterrupted, "interrupted: " + name + " is still " +
                                            state_name(info.State) + " (" +
                                            std::to_string(info.StateParam) + "% done)");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            clear();
            return c.fail(kTimedOut, name + " is still " + state_name(info.State) + " (" +
                                         std::to_string(info.StateParam) + "% done) after " +
                                         std::to_string(seconds) + " s");
        }
        if (live) {
            const std::string line = task_line(name, info);
            c.err() << "\r" << line;
            if (line.size() < shown) {
                c.err() << std::string(shown - line.size(), ' ');
            }
            shown = std::max(shown, line.size());
            c.err().flush();
        }
        for (int i = 0; i < 10 && !g_interrupted.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    clear();
    show(c, name, info);
    return kOk;
}

int wait_task(Context& c, const std::string& name, long long seconds);

// Starts a scan of the objects; with `wait_seconds` above 0 follows it to its end, as wait does.
int scan(Context& c, const Args& paths, DWORD kind, const std::string& text,
         long long wait_seconds) {
    Private::CCODSScanObjects_v1 objects;
    for (const std::string& p : paths) {
        std::u16string wide;
        if (!tools::utf8_to_utf16(p, wide)) {
            return c.usage("'" + p + "' is not UTF-8 text");
        }
        objects.Objects.emplace_back(kind, wide);
    }
    if (const int s = c.connect(); s != kOk) {
        return s;
    }
    CObjectsScanTask task(objects);
    const std::string name = task.Name();
    if (name.size() <= 4) {
        return c.fail(kFailed, "no task name could be made");
    }
    if (c.service().ManageTask(task, CCTMC_Start, text.empty() ? nullptr : text.c_str()) == 0) {
        return c.connection_broke();
    }
    Private::CCTaskStateInfo_v1 after;
    if (!c.task_state(name, after)) {
        return c.query_failed("with the state of " + name);
    }
    if (after.AuxValue == service::kNoReportId) {
        return c.fail(kFailed, "the service did not start the scan");
    }
    if (wait_seconds > 0) {
        return wait_task(c, name, wait_seconds);
    }
    show(c, name, after);
    return kOk;
}

}  // namespace

int task_command(Context& c, Args& args) {
    if (args.empty()) {
        return c.usage("'task' needs start, stop, pause, resume, state, wait or scan");
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    const bool wait = verb == "scan" && take_flag(args, "--follow");
    std::string text;
    std::string seconds_text = "60";
    std::string kind_text = "1";
    bool text_given = false;
    bool seconds_given = false;
    bool kind_given = false;
    if (!take_value(args, "--text", text, text_given) ||
        !take_value(args, "--seconds", seconds_text, seconds_given) ||
        !take_value(args, "--kind", kind_text, kind_given)) {
        return c.usage("an option is missing its value");
    }
    if (const std::string* stray = stray_option(args)) {
        return c.usage("unknown option " + *stray);
    }
    if (verb == "scan") {
        long long kind = 0;
        if (args.empty()) {
            return c.usage("'scan' needs at least one path");
        }
        if (!parse_number(kind_text, 0, 0xFFFFFFFFll, kind)) {
            return c.usage("--kind takes a number from 0 to 4294967295");
        }
        long long seconds = 0;
        if (wait && !parse_number(seconds_text, 1, 86400, seconds)) {
            return c.usage("--seconds takes a number from 1 to 86400");
        }
        return scan(c, args, static_cast<DWORD>(kind), text, wait ? seconds : 0);
    }
    if (verb != "start" && verb != "stop" && verb != "pause" && verb != "resume" &&
        verb != "state" && verb != "wait") {
        return c.usage(unknown_word("task command", verb,
                                    {"start", "stop", "pause", "resume", "state", "wait", "scan"}));
    }
    if (args.size() != 1) {
        return c.usage("'" + verb + "' takes one task name");
    }
    if (verb == "state") {
        return show_task(c, choose_task(args[0]).name);
    }
    if (verb == "wait") {
        long long seconds = 0;
        if (!parse_number(seconds_text, 1, 86400, seconds)) {
            return c.usage("--seconds takes a number from 1 to 86400");
        }
        return wait_task(c, choose_task(args[0]).name, seconds);
    }
    return manage(c, verb, args[0], text);
}

}  // namespace tsl::tslctl
