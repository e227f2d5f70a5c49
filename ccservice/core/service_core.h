// The reference service's state and its answer to each request of the service protocol
// (tessaline/service/service_protocol.h): settings kept per record type, named tasks with report
// ids and report-manager records, the load percentage and the quarantine.
//
// A request is the command word and a record received whole. Replies (for the four queries) are
// records of the request's code with these entries:
//   kGetTaskState       entry::kTaskState  the task's stored CCTaskStateInfo_v1 (a task the
//                                          service never ran, or no name: state 0)
//   kGetUserSettings    entry::kSettings   the stored record of the type asked for; no entry for
//                                          a type the service does not know, or without the type
//                                          entry
//   kGetAvsLoadPercent  entry::kValue      the percentage (u32)
//   kGetTaskReportId    entry::kValue      the task's report id (u32), kNoReportId when it has
//                                          none
// and the extensions (tessaline/service/quarantine_extensions.h, report_extensions.h):
//   kListQuarantineCommand   the items from the first id asked for, from the quarantine as the
//                            service holds it (reconciled at load), capped as that header says
//   kAddToQuarantineCommand  the new item's id, or the refusal and its reason
//   kListReportsCommand      the reports from the first id asked for
//   kGetReportCommand        one report with its findings from the first asked for
//   kQuarantineReportCommand every detection of the report still where it was (the same file:
//                            device, inode, size and time as the scan found it) quarantined as the
//                            administrator's add; how many moved and why each other stayed
// A query for a status record type (176 to 179) is answered with the record the service composes
// (status_records.h); a set of one is refused.
// An extension request whose entries do not check out is answered by closing the connection, as
// a request that fails check_request is.
// Who may send what is rights.h's table; an ordinary user's listing holds only its own items.
// A query always gets its reply, so a client never waits out its time-out for one the service
// could not answer. Every other code gets no reply; kQuit asks the service to stop.
//
// Entries are read as outside input: a text entry up to its first NUL and never beyond its
// length, a value only when the entry holds its 4 bytes, a stored record only when it lies wholly
// inside its entry. A request that does not check out changes nothing and is logged.
//
// Settings, the quarantine and the reports (report_store.h) are kept on disk; tasks live as long
// as the service process (after a restart every task is not run; report ids go on). The scan
// tasks run real scans (tasks/scan_work.h) with the engine the service is given.
//
// Every call may come from any thread. Tasks and the quarantine each have a lock of their own;
// settings are the settings store's (settings_store.h), so that no query waits for a disk write
// of another part, and a log line is written after the lock it reports on is released.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ccservice/client/caller.h"
#include "ccservice/core/status_records.h"
#include "ccservice/quarantine/quarantine_store.h"
#include "ccservice/scan/engine.h"
#include "ccservice/scan/verdict_cache.h"
#include "ccservice/settings/settings_store.h"
#include "ccservice/system/service_log.h"
#include "ccservice/tasks/report_store.h"
#include "ccservice/tasks/scan_work.h"
#include "ccservice/tasks/task_board.h"
#include "tessaline/core/policy.h"

namespace tsl::ccservice {

struct ServiceConfig {
    // Host paths of the service's folders: its settings folder and its quarantine folder (the
    // state folder's, state_folder.h; tests give folders of their own).
    std::string policy_folder;
    std::string quarantine_folder;
    // The reports folder (the state folder's); empty: reports in memory only.
    std::string report_folder;
    // The folder tree whose files may be quarantined.
    std::string quarantine_scope = "/";
    TaskTiming timing;
    // The scanning engine (it outlives the core); none: scan tasks run on the clock, as every
    // other task without work (tests of the protocol, --tasks-on-clock).
    scan::Engine* engine = nullptr;
    // For tests: what starts a scan and the roots of the full and removable scans (empty: the
    // real ones, scan_work.h).
    ScanStarter start_scan;
    std::function<std::vector<std::string>()> full_roots;
    std::function<std::vector<std::string>()> removable_roots;
    // The work of the tasks that are not scans (the update); none: they run on the clock.
    WorkFactory other_work;
    // The updater's facts for CUPDStatus_v1; none: never updated.
    UpdateFactsSource update_facts;
};

struct Outcome {
    PolicyPtr reply;  // the reply to send, for a query
    bool quit = false;
    bool close = false;  // a malformed extension request: the connection is closed, no reply
};

// The checks on a request as it comes off the wire: the record is at least 28 bytes, its size
// field is `size` and its type word is the command code. The reason when not.
bool check_request(DWORD code, const BYTE* record, std::size_t size, std::string& why);

// Whether a request of that code may wait for the disk (a set returns once its record is
// durable; the quarantine moves and flushes files). The server runs those on workers of their
// own, so that queries never wait behind them.
bool waits_for_disk(DWORD code);

// Reads a stored CQuarantineCommand_v1. False when it is not one.
bool decode_quarantine_request(POLICY* stored, QuarantineRequest& out);

class ServiceCore {
public:
    ServiceCore(const ServiceConfig& config, ServiceLog& log, Clock clock = steady_clock());
    ServiceCore(const ServiceCore&) = delete;
    ServiceCore& operator=(const ServiceCore&) = delete;

    // Reads what earlier runs kept: the settings, the quarantine's index and the reports.
    void load();

    // Answers one request that passed check_request, sent by `caller`. The caller's rights
    // (rights.h) are checked first: a request it may not send changes nothing, and the refusal is
    // logged (and, for the add with a reply, answered).
    Outcome handle(DWORD code, POLICY* request, const Caller& caller);

    // Starts a task for the service itself (a scheduled scan), unless it runs already; logged.
    void start_task_as_service(const std::string& name, DWORD type);

    // Forgets which files were found clean: the engine judges by other bases now.
    void drop_verdicts();

    // For tests: the parts, used under no lock while no request runs.
    SettingsStore& settings() { return settings_; }
    TaskBoard& tasks() { return tasks_; }
    QuarantineStore& quarantine() { return quarantine_; }
    ReportStore& reports() { return reports_; }

private:
    PolicyPtr task_state(POLICY* request);
    PolicyPtr user_settings(POLICY* request);
    PolicyPtr load_percent();
    PolicyPtr report_id(POLICY* request);
    void manage_task(POLICY* request, const Caller& caller);
    void put_settings(POLICY* request);
    void run_quarantine(const QuarantineRequest& request, const Caller& caller);
    PolicyPtr list_quarantine(POLICY* request, const Caller& caller);  // none: malformed
    PolicyPtr add_with_reply(POLICY* request, const Caller& caller);   // none: malformed
    void delete_report(POLICY* request);
    void delete_all_reports();
    PolicyPtr status_record(DWORD type);
    // The board follows its tasks' work when asked: before reports or statuses are read, every
    // task (and with it its report) is brought to where its work stands.
    void bring_tasks_up_to_date();
    PolicyPtr list_reports(POLICY* request);                             // none: malformed
    PolicyPtr get_report(POLICY* request);                               // none: malformed
    PolicyPtr quarantine_report(POLICY* request, const Caller& caller);  // none: malformed
    static PolicyPtr refused_report_quarantine();
    Private::CUserSettingsODS_v1 scan_settings();
    bool quarantine_detection(const std::string& path, DWORD& id, std::string& why,
                              const Caller& caller);

    // Declared in the order they may be destroyed in reverse: the board (last) stops its work,
    // which writes into the reports and the quarantine, before those go.
    ServiceLog& log_;
    UpdateFactsSource update_facts_;
    SettingsStore settings_;
    ReportStore reports_;
    std::mutex quarantine_mutex_;
    QuarantineStore quarantine_;
    scan::VerdictCache cache_;
    std::mutex tasks_mutex_;
    TaskBoard tasks_;
};

}  // namespace tsl::ccservice
