/*
 * Takes each request from its command code to its outcome: the rights check, the dispatch to one
 * method, and a reply where the command has one. The methods read their entries from the request,
 * take the lock of the part they need, call the settings, task board, report or quarantine store,
 * and release the lock before they log. The constructor ties the parts together, so that scans run
 * by the board read the settings, use the verdict cache and reach the quarantine through this
 * object. load brings in what is kept on disk, and check_request is meant to pass before handle
 * sees a record.
 */
#include "ccservice/core/service_core.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "ccservice/client/rights.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"

namespace tsl::ccservice {
namespace {

namespace cmd = service::command;
namespace entry = service::entry;
namespace task_entry = service::task_entry;

// The result has ten characters, such as 0x0000001F for 31, and fits the buffer with its NUL.
std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The table is indexed by the command: 3 gives "pause". 0 and anything from 5 up are outside the
// named commands and appear as a number, such as "command 7".
std::string command_name(DWORD command) {
    static const char* const kNames[] = {"?", "start", "stop", "pause", "resume"};
    return command < std::size(kNames) && command != 0 ? kNames[command]
                                                       : "command " + std::to_string(command);
}

std::string state_name(DWORD state) {
    const char* name = service::task_state_name(state);
    return name != nullptr ? name : std::to_string(state);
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

// An absent entry leaves out as the caller set it, and false alone does not tell absent from
// malformed. manage_task therefore looks for the optional type entry itself first.
bool dword_entry(POLICY* request, DWORD id, DWORD& out) {
    const POLICY_ENTRY* e = PolicyFindEntry(request, id);
    return e != nullptr && entry_dword(e, out);
}

// Null data gives a reply without entries, which handle uses as its last answer. Short memory
// returns null here and does not throw, so handle can still try that smaller reply.
PolicyPtr reply_with(DWORD code, DWORD id, const void* data, DWORD length) {
    POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
    if (b == nullptr) {
        return nullptr;
    }
    if (data != nullptr) {
        PolicyAddEntry(b, id, data, length, 0);
    }
    return PolicyPtr(PolicyClose(b));
}

PolicyPtr reply_dword(DWORD code, DWORD id, DWORD value) {
    BYTE bytes[4];
    store_le32(bytes, value);
    return reply_with(code, id, bytes, 4);
}

}  // namespace

bool waits_for_disk(DWORD code) {
    // Starting and ending tasks and deleting reports write the reports folder.
    return code == service::command::kSendUserSettings || code == service::command::kQuarantine ||
           code == service::kAddToQuarantineCommand || code == service::kQuarantineReportCommand ||
           code == service::command::kManageTask ||
           code == service::command::kDeleteReportManagerRecord ||
           code == service::command::kDeleteAllReportManagerRecords;
}

bool check_request(DWORD code, const BYTE* record, std::size_t size, std::string& why) {
    // Must come first: the two checks below read header fields, which a shorter record would not
    // hold.
    if (record == nullptr || size < POLICY_MIN_SIZE) {
        why = "a record shorter than 28 bytes";
        return false;
    }
    const auto* policy = reinterpret_cast<const POLICY*>(record);
    // The stated size must equal the received one exactly, so later reads that go by the header
    // stay inside the buffer: a header saying 48 on 40 received bytes is refused, and so is one
    // saying 32.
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

// The board is given the address of reports_, and the callbacks below capture this. Both stay
// valid because the class cannot be copied or assigned, and because the board is declared last and
// so destroyed first.
ServiceCore::ServiceCore(const ServiceConfig& config, ServiceLog& log, Clock clock)
    : log_(log),
      update_facts_(config.update_facts),
      settings_(config.policy_folder, log),
      reports_(config.report_folder, log),
      quarantine_(config.quarantine_folder, config.quarantine_scope, log),
      tasks_(config.timing, std::move(clock), &reports_) {
    ScanServices services;
    services.engine = config.engine;
    services.cache = &cache_;
    services.reports = &reports_;
    // Passed as a call and not as a value, so that whoever asks gets the settings stored at that
    // moment.
    services.settings = [this] { return scan_settings(); };
    services.quarantine = [this](const std::string& path, DWORD& id, std::string& why,
                                 const Caller& caller) {
        return quarantine_detection(path, id, why, caller);
    };
    services.start = config.start_scan;
    services.full_roots = config.full_roots;
    services.removable_roots = config.removable_roots;
    // The service's own folders are given to the scans as excluded, since they hold quarantined
    // files and reports. An empty path names no folder (reports kept in memory only have none) and
    // is left out.
    for (const std::string* folder : {&config.quarantine_folder, &config.report_folder}) {
        if (!folder->empty()) {
            services.excluded.push_back(*folder);
        }
    }
    tasks_.set_factory(scan_work_factory(std::move(services), config.other_work));
}

void ServiceCore::load() {
    settings_.load();
    {
        const std::lock_guard<std::mutex> lock(quarantine_mutex_);
        quarantine_.load();
    }
    reports_.load();
}

// A record that was never stored and one that does not load both give the defaults, so callers
// need no error path. Scans reach this through their services, and status_record calls it
// directly.
Private::CUserSettingsODS_v1 ServiceCore::scan_settings() {
    Private::CUserSettingsODS_v1 settings;
    const PolicyPtr stored(settings_.get(Private::CUserSettingsODS_v1::kTag));
    if (stored == nullptr || settings.Load(stored.get()) != 0) {
        return Private::CUserSettingsODS_v1();  // the defaults
    }
    return settings;
}

// The way into the quarantine for files a scan detects. It takes quarantine_mutex_ itself, so it
// must not be called with that lock held. On failure the file stays in place and why goes back to
// the scan as well as to the log.
bool ServiceCore::quarantine_detection(const std::string& path, DWORD& id, std::string& why,
                                       const Caller& caller) {
    std::unique_lock<std::mutex> lock(quarantine_mutex_);
    const bool added = quarantine_.add_with_id(path, id, why, caller);
    lock.unlock();
    if (added) {
        log_.info("quarantine: a detection became item " + std::to_string(id));
    } else {
        log_.warning("quarantine: a detection was left where it is: " + why);
    }
    return added;
}

// Works in four steps: read the quarantine command if there is one, check the rights, dispatch,
// and fill in an empty reply where a query would otherwise get none. Nothing may be changed before
// the rights check has passed.
Outcome ServiceCore::handle(DWORD code, POLICY* request, const Caller& caller) {
    Outcome out;
    try {
        // The quarantine command's right depends on its operation; one that cannot be read is
        // refused below as malformed, whoever sent it.
        QuarantineRequest quarantine;
        POLICY* nested =
            code == cmd::kQuarantine
                ? policy::nested_record(PolicyFindEntry(request, entry::kQuarantineCommand))
                : nullptr;
        const bool quarantine_read =
            nested != nullptr && decode_quarantine_request(nested, quarantine);
        // For every code but kQuarantine the operation is kAnyOp. An unreadable quarantine command
        // gets it too, but the condition below then skips the check and the switch reports the
        // request as malformed.
        const Right& right = right_for(code, quarantine_read ? quarantine.command : kAnyOp);
        std::string why;
        if ((code != cmd::kQuarantine || quarantine_read) && !allowed(caller, right, why)) {
            log_.warning("rights: a request " + hex(code) + " from " + caller.describe() +
                         " was refused: " + why);
            if (code == service::kQuarantineReportCommand) {
                out.reply = refused_report_quarantine();  // its reply has room for the refusal
            }
            // Leaves before the fallback at the end, so a refused request gets an empty outcome,
            // with the connection kept open.
            return out;  // none of the administrator's other requests has a reply
        }
        switch (code) {
            case cmd::kManageTask:
                manage_task(request, caller);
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
                if (!quarantine_read) {
                    log_.warning("quarantine: a request without a quarantine command record");
                    break;
                }
                run_quarantine(quarantine, caller);
                break;
            case cmd::kDeleteReportManagerRecord:
                delete_report(request);
                break;
            case cmd::kDeleteAllReportManagerRecords:
                delete_all_reports();
                break;
            case service::kListQuarantineCommand:
                out.reply = list_quarantine(request, caller);
                // For the extensions a null reply means malformed entries. When memory runs out
                // the exception skips this line, so close stays false and the client keeps its
                // connection.
                out.close = out.reply == nullptr;
                break;
            case service::kAddToQuarantineCommand:
                out.reply = add_with_reply(request, caller);
                out.close = out.reply == nullptr;
                break;
            case service::kListReportsCommand:
                out.reply = list_reports(request);
                out.close = out.reply == nullptr;
                break;
            case service::kGetReportCommand:
                out.reply = get_report(request);
                out.close = out.reply == nullptr;
                break;
            case service::kQuarantineReportCommand:
                out.reply = quarantine_report(request, caller);
                out.close = out.reply == nullptr;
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
        // Only short memory is handled here; any other exception passes on to the caller of
        // handle.
        log_.error("out of memory answering request " + hex(code));
        out.reply.reset();
    }
    // Covers queries whose method returned null, such as a settings query for an unknown type: the
    // client gets a record with the request's code and no entry. A reply that closes the
    // connection is left out on purpose.
    if (service::command_has_reply(code) && out.reply == nullptr && !out.close) {
        out.reply = reply_with(code, 0, nullptr, 0);  // an answer without the entry
    }
    return out;
}

// Runs a client's command on a named task. The command gets no reply, so the log is where a
// refusal and its reason can be found.
void ServiceCore::manage_task(POLICY* request, const Caller& caller) {
    DWORD command = 0;
    DWORD type = 0;
    std::string name;
    if (!dword_entry(request, task_entry::kCommand, command) ||
        !text_entry(request, task_entry::kName, name)) {
        log_.warning("tasks: a management request without its command or task name");
        return;
    }
    // The type is optional: when absent, 0 goes to the board. One that is present but malformed is
    // refused, because it would otherwise pass for an absent one.
    if (PolicyFindEntry(request, task_entry::kType) != nullptr &&
        !dword_entry(request, task_entry::kType, type)) {
        log_.warning("tasks: a management request with a malformed task type");
        return;
    }
    // A scan of objects names them in its parameter buffer; what it holds is checked by the work.
    POLICY* params = policy::nested_record(PolicyFindEntry(request, task_entry::kParams));
    std::string why;
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    // The board is told who asked, which start_task_as_service leaves out.
    if (!tasks_.manage(name, type, command, why, params, &caller)) {
        lock.unlock();
        log_.warning("tasks: " + command_name(command) + " of " + printable(name) +
                     " refused: " + why);
        return;
    }
    // The extra text is used for the log line alone. Like the task name it comes from the client,
    // so it goes through printable first.
    std::string extra;
    if (text_entry(request, task_entry::kText, extra) && !extra.empty()) {
        extra = " (" + printable(extra) + ")";
    }
    // Read before the lock is released, so the state logged is the one this command left and not
    // the result of another request.
    const TaskState now = tasks_.state(name);
    lock.unlock();
    log_.info("tasks: " + command_name(command) + " of " + printable(name) + extra + ", now " +
              state_name(now.state));
}

void ServiceCore::start_task_as_service(const std::string& name, DWORD type) {
    std::string why;
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    // The check and the start share one hold of the lock; otherwise a client could start the same
    // task between them.
    if (IsStartedTaskState(tasks_.state(name).state)) {
        lock.unlock();
        log_.info("tasks: " + printable(name) + " is due but runs already");
        return;
    }
    const bool started = tasks_.manage(name, type, CCTMC_Start, why);
    lock.unlock();
    if (started) {
        log_.info("tasks: " + printable(name) + " started as scheduled");
    } else {
        log_.warning("tasks: the scheduled start of " + printable(name) + " refused: " + why);
    }
}

void ServiceCore::drop_verdicts() {
    // The scans were given the address of this same cache, so clearing it reaches those already
    // running too.
    cache_.clear();
}

// A request without a name still gets a full answer, made from the record's default fields. The
// task's report id travels in AuxValue.
PolicyPtr ServiceCore::task_state(POLICY* request) {
    std::string name;
    Private::CCTaskStateInfo_v1 info;
    if (text_entry(request, entry::kValue, name)) {
        std::unique_lock<std::mutex> lock(tasks_mutex_);
        const TaskState state = tasks_.state(name);
        lock.unlock();
        info.State = state.state;
        info.StateParam = state.param;
        info.AuxValue = state.report_id;
    }
    POLICY* raw = nullptr;
    const bool made = info.Store(&raw) != 0;
    const PolicyPtr stored(raw);
    // Returns null where stored_record would throw; handle then answers with a reply that has no
    // entry.
    if (!made || stored == nullptr) {
        return nullptr;
    }
    return reply_with(cmd::kGetTaskState, entry::kTaskState, stored.get(),
                      PolicyGetSize(stored.get()));
}

PolicyPtr ServiceCore::user_settings(POLICY* request) {
    DWORD type = 0;
    if (!dword_entry(request, entry::kSettings, type)) {
        log_.warning("settings: a query without the record type");
        return nullptr;
    }
    // Status types are composed on demand, so they must branch off before the settings store is
    // asked.
    if (is_status_type(type)) {
        return status_record(type);
    }
    const PolicyPtr stored(settings_.get(type));
    if (stored == nullptr) {
        log_.warning("settings: a query for record type " + std::to_string(type) +
                     ", which the service does not know");
        return nullptr;
    }
    return reply_with(cmd::kGetUserSettings, entry::kSettings, stored.get(),
                      PolicyGetSize(stored.get()));
}

// Stores one settings record. Each refusal is only logged, since a set gets no reply.
void ServiceCore::put_settings(POLICY* request) {
    POLICY* stored = policy::nested_record(PolicyFindEntry(request, entry::kSettings));
    if (stored == nullptr) {
        log_.warning("settings: a request without a whole record in entry " +
                     std::to_string(entry::kSettings));
        return;
    }
    // Checked before the store is touched, so a client cannot plant a record that the service is
    // supposed to compose.
    if (is_status_type(PolicyGetType(stored))) {
        log_.warning("settings: record type " + std::to_string(PolicyGetType(stored)) +
                     " refused: a status record is the service's to compose, not a setting");
        return;
    }
    const PutResult result = settings_.put(stored);
    const std::string what =
        "settings: record type " + std::to_string(PolicyGetType(stored)) + " " + describe(result);
    // Every result other than stored is logged as a warning, with describe supplying the words.
    if (result == PutResult::stored) {
        log_.info(what);
    } else {
        log_.warning(what);
    }
}

PolicyPtr ServiceCore::load_percent() {
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    const DWORD percent = tasks_.load_percent();
    lock.unlock();
    return reply_dword(cmd::kGetAvsLoadPercent, entry::kValue, percent);
}

// The id starts as kNoReportId, so a request without a name is answered with that value and not
// with an empty reply.
PolicyPtr ServiceCore::report_id(POLICY* request) {
    std::string name;
    DWORD id = service::kNoReportId;
    if (text_entry(request, entry::kValue, name)) {
        const std::lock_guard<std::mutex> lock(tasks_mutex_);
        id = tasks_.report_id(name);
    }
    return reply_dword(cmd::kGetTaskReportId, entry::kValue, id);
}

void ServiceCore::delete_all_reports() {
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    // Deletion goes through the board and not straight to reports_, because the board works on the
    // same store and tasks_mutex_ keeps the two in step.
    const std::size_t count = tasks_.delete_all_reports();
    lock.unlock();
    log_.info("reports: " + std::to_string(count) + " report records deleted");
}

void ServiceCore::delete_report(POLICY* request) {
    DWORD id = 0;
    if (!dword_entry(request, entry::kValue, id)) {
        log_.warning("reports: a delete request without the record id");
        return;
    }
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    // False means that no record was deleted, which is logged as an unknown id; the client is not
    // told.
    const bool deleted = tasks_.delete_report(id);
    lock.unlock();
    if (deleted) {
        log_.info("reports: record " + std::to_string(id) + " deleted");
    } else {
        log_.warning("reports: no record " + std::to_string(id));
    }
}

// The lock is held for the whole command, so its paths and ids are handled without another
// quarantine request in between. The counts of done and refused items go only to the log.
void ServiceCore::run_quarantine(const QuarantineRequest& q, const Caller& caller) {
    std::unique_lock<std::mutex> lock(quarantine_mutex_);
    const QuarantineResult result = quarantine_.run(q, caller);
    lock.unlock();
    log_.info("quarantine: command " + std::to_string(q.command) + ": " +
              std::to_string(result.done) + " done, " + std::to_string(result.refused) +
              " refused");
}

}  // namespace tsl::ccservice
