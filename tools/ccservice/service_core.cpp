#include "tools/ccservice/service_core.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "tessaline/platform/byte_order.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"

namespace tsl::ccservice {
namespace {

namespace cmd = service::command;

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Zero and numbers past the table take the numeric form: 2 gives "stop", 0 gives "command 0" and 7
// gives "command 7". The "?" only holds index 0 and is not returned.
std::string command_name(DWORD command) {
    static const char* const kNames[] = {"?", "start", "stop", "pause", "resume"};
    return command < std::size(kNames) && command != 0 ? kNames[command]
                                                       : "command " + std::to_string(command);
}

std::string state_name(DWORD state) {
    static const char* const kNames[] = {"not run",   "running", "completed", "failed",
                                         "stopped",   "paused",  "starting",  "stopping",
                                         "scheduled", "resuming"};
    return state < std::size(kNames) ? kNames[state] : std::to_string(state);
}

// The text of an entry, when the request has it.
bool text_entry(POLICY* request, DWORD id, std::string& out) {
    const POLICY_ENTRY* e = PolicyFindEntry(request, id);
    if (e == nullptr) {
        return false;
    }
    out = entry_text(e);
    return true;
}

// False for an absent entry as well as for one entry_dword rejects. A caller that must tell these
// apart looks the entry up itself, as manage_task does for the task type.
bool dword_entry(POLICY* request, DWORD id, DWORD& out) {
    const POLICY_ENTRY* e = PolicyFindEntry(request, id);
    return e != nullptr && entry_dword(e, out);
}

POLICY* reply_with(DWORD code, DWORD id, const void* data, DWORD length) {
    POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
    if (b == nullptr) {
        return nullptr;
    }
    if (data != nullptr) {
        PolicyAddEntry(b, id, data, length, 0);
    }
    return PolicyClose(b);
}

POLICY* reply_dword(DWORD code, DWORD id, DWORD value) {
    BYTE bytes[4];
    store_le32(bytes, value);
    return reply_with(code, id, bytes, 4);
}

}  // namespace

// The null and length test must stay first, as the later ones read header fields through the cast
// pointer. Sizes must match exactly: 40 bytes received with a size field of 36 are refused, just
// as 44 would be. `why` is written only on failure.
bool check_request(DWORD code, const BYTE* record, std::size_t size, std::string& why) {
    if (record == nullptr || size < POLICY_MIN_SIZE) {
        why = "a record shorter than 28 bytes";
        return false;
    }
    const auto* policy = reinterpret_cast<const POLICY*>(record);
    if (PolicyGetSize(policy) != size) {
        why = "a record whose size field is not the size announced";
        return false;
    }
    if (PolicyGetType(policy) != code) {
        why = "a record whose type is not the command code";
        return false;
    }
    return true;
}

// The log is held by reference and also handed to two of the stores, so it must outlive this
// object.
ServiceCore::ServiceCore(const ServiceConfig& config, ServiceLog& log, Clock clock)
    : log_(log),
      settings_(config.policy_folder, log),
      tasks_(config.timing, std::move(clock)),
      quarantine_(config.quarantine_folder, config.quarantine_scope, log) {}

void ServiceCore::load() {
    settings_.load();
    const std::lock_guard<std::mutex> lock(quarantine_mutex_);
    quarantine_.load();
}

Outcome ServiceCore::handle(DWORD code, POLICY* request) {
    Outcome out;
    try {
        switch (code) {
            case cmd::kManageTask:
                manage_task(request);
                break;
            case cmd::kGetTaskState:
                out.reply = task_state(request);
                break;
            case cmd::kSendUserSettings:
                put_settings(request);
                break;
            case cmd::kGetUserSettings:
                out.reply = user_settings(request);
                break;
            case cmd::kGetAvsLoadPercent:
                out.reply = load_percent();
                break;
            case cmd::kGetTaskReportId:
                out.reply = report_id(request);
                break;
            case cmd::kQuarantine:
                run_quarantine(request);
                break;
            case cmd::kDeleteReportManagerRecord:
                delete_report(request);
                break;
            case cmd::kDeleteAllReportManagerRecords:
                delete_all_reports();
                break;
            case cmd::kReconnectServicePart:
                log_.info("a client attached");
                break;
            case cmd::kQuit:
                log_.info("asked to quit");
                out.quit = true;
                break;
            default:
                log_.warning("an unknown request " + hex(code) + " was ignored");
                break;
        }
    } catch (const std::bad_alloc&) {
        log_.error("out of memory answering request " + hex(code));
        PolicyFree(out.reply);
        out.reply = nullptr;
    }
    const bool query = code == cmd::kGetTaskState || code == cmd::kGetUserSettings ||
                       code == cmd::kGetAvsLoadPercent || code == cmd::kGetTaskReportId;
    if (query && out.reply == nullptr) {
        out.reply = reply_with(code, 0, nullptr, 0);  // an answer without the entry
    }
    return out;
}

void ServiceCore::manage_task(POLICY* request) {
    DWORD command = 0;
    DWORD type = 0;
    std::string name;
    if (!dword_entry(request, 1001, command) || !text_entry(request, 1002, name)) {
        log_.warning("tasks: a management request without its command or task name");
        return;
    }
    if (PolicyFindEntry(request, 1003) != nullptr && !dword_entry(request, 1003, type)) {
        log_.warning("tasks: a management request with a malformed task type");
        return;
    }
    std::string why;
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    if (!tasks_.manage(name, type, command, why)) {
        lock.unlock();
        log_.warning("tasks: " + command_name(command) + " of " + printable(name) +
                     " refused: " + why);
        return;
    }
    std::string extra;
    if (text_entry(request, 1010, extra) && !extra.empty()) {
        extra = " (" + printable(extra) + ")";
    }
    const TaskState now = tasks_.state(name);
    lock.unlock();
    log_.info("tasks: " + command_name(command) + " of " + printable(name) + extra + ", now " +
              state_name(now.state));
}

POLICY* ServiceCore::task_state(POLICY* request) {
    std::string name;
    Private::CCTaskStateInfo_v1 info;
    if (text_entry(request, 1001, name)) {
        std::unique_lock<std::mutex> lock(tasks_mutex_);
        const TaskState state = tasks_.state(name);
        lock.unlock();
        info.State = state.state;
        info.StateParam = state.param;
        info.AuxValue = state.report_id;
    }
    POLICY* stored = nullptr;
    if (info.Store(&stored) == 0 || stored == nullptr) {
        return nullptr;
    }
    POLICY* reply = reply_with(cmd::kGetTaskState, 1010, stored, PolicyGetSize(stored));
    PolicyFree(stored);
    return reply;
}

POLICY* ServiceCore::user_settings(POLICY* request) {
    DWORD type = 0;
    if (!dword_entry(request, 2001, type)) {
        log_.warning("settings: a query without the record type");
        return nullptr;
    }
    POLICY* stored = settings_.get(type);
    if (stored == nullptr) {
        log_.warning("settings: a query for record type " + std::to_string(type) +
                     ", which the service does not know");
        return nullptr;
    }
    POLICY* reply = reply_with(cmd::kGetUserSettings, 2001, stored, PolicyGetSize(stored));
    PolicyFree(stored);
    return reply;
}

void ServiceCore::put_settings(POLICY* request) {
    POLICY* stored = policy::nested_record(PolicyFindEntry(request, 2001));
    if (stored == nullptr) {
        log_.warning("settings: a request without a whole record in entry 2001");
        return;
    }
    const PutResult result = settings_.put(stored);
    const std::string what =
        "settings: record type " + std::to_string(PolicyGetType(stored)) + " " + describe(result);
    if (result == PutResult::stored) {
        log_.info(what);
    } else {
        log_.warning(what);
    }
}

POLICY* ServiceCore::load_percent() {
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    const DWORD percent = tasks_.load_percent();
    lock.unlock();
    return reply_dword(cmd::kGetAvsLoadPercent, 1001, percent);
}

POLICY* ServiceCore::report_id(POLICY* request) {
    std::string name;
    DWORD id = 0xFFFFFFFFu;
    if (text_entry(request, 1001, name)) {
        const std::lock_guard<std::mutex> lock(tasks_mutex_);
        id = tasks_.report_id(name);
    }
    return reply_dword(cmd::kGetTaskReportId, 1001, id);
}

void ServiceCore::delete_all_reports() {
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    const std::size_t count = tasks_.delete_all_reports();
    lock.unlock();
    log_.info("reports: " + std::to_string(count) + " report records deleted");
}

void ServiceCore::delete_report(POLICY* request) {
    DWORD id = 0;
    if (!dword_entry(request, 1001, id)) {
        log_.warning("reports: a delete request without the record id");
        return;
    }
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    const bool deleted = tasks_.delete_report(id);
    lock.unlock();
    if (deleted) {
        log_.info("reports: record " + std::to_string(id) + " deleted");
    } else {
        log_.warning("reports: no record " + std::to_string(id));
    }
}

void ServiceCore::run_quarantine(POLICY* request) {
    QuarantineRequest q;
    POLICY* stored = policy::nested_record(PolicyFindEntry(request, 1001));
    if (stored == nullptr || !decode_quarantine_request(stored, q)) {
        log_.warning("quarantine: a request without a quarantine command record");
        return;
    }
    std::unique_lock<std::mutex> lock(quarantine_mutex_);
    const QuarantineResult result = quarantine_.run(q);
    lock.unlock();
    log_.info("quarantine: command " + std::to_string(q.command) + ": " +
              std::to_string(result.done) + " done, " + std::to_string(result.refused) +
              " refused");
}

}  // namespace tsl::ccservice
