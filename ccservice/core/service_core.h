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
// and the two extensions (tessaline/service/quarantine_extensions.h):
//   kListQuarantineCommand   the items from the first id asked for, from the quarantine as the
//                            service holds it (reconciled at load), capped as that header says
//   kAddToQuarantineCommand  the new item's id, or the refusal and its reason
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
// Settings and the quarantine are kept on disk; tasks and report records live as long as the
// service process (after a restart every task is not run and report ids start at 1 again).
//
// Every call may come from any thread. Tasks and the quarantine each have a lock of their own;
// settings are the settings store's (settings_store.h), so that no query waits for a disk write
// of another part, and a log line is written after the lock it reports on is released.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tessaline/core/policy.h"
#include "ccservice/core/caller.h"
#include "ccservice/quarantine/quarantine_store.h"
#include "ccservice/system/service_log.h"
#include "ccservice/settings/settings_store.h"
#include "ccservice/tasks/task_board.h"

namespace tsl::ccservice {

struct ServiceConfig {
    // Host paths of the service's folders: its settings folder and its quarantine folder (the
    // state folder's, state_folder.h; tests give folders of their own).
    std::string policy_folder;
    std::string quarantine_folder;
    // The folder tree whose files may be quarantined.
    std::string quarantine_scope = "/";
    TaskTiming timing;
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

    // Reads what earlier runs kept: the settings and the quarantine's index.
    void load();

    // Answers one request that passed check_request, sent by `caller`. The caller's rights
    // (rights.h) are checked first: a request it may not send changes nothing, and the refusal is
    // logged (and, for the add with a reply, answered).
    Outcome handle(DWORD code, POLICY* request, const Caller& caller);

    // For tests: the parts, used under no lock while no request runs.
    SettingsStore& settings() { return settings_; }
    TaskBoard& tasks() { return tasks_; }
    QuarantineStore& quarantine() { return quarantine_; }

private:
    PolicyPtr task_state(POLICY* request);
    PolicyPtr user_settings(POLICY* request);
    PolicyPtr load_percent();
    PolicyPtr report_id(POLICY* request);
    void manage_task(POLICY* request);
    void put_settings(POLICY* request);
    void run_quarantine(const QuarantineRequest& request, const Caller& caller);
    PolicyPtr list_quarantine(POLICY* request, const Caller& caller);  // none: malformed
    PolicyPtr add_with_reply(POLICY* request, const Caller& caller);   // none: malformed
    void delete_report(POLICY* request);
    void delete_all_reports();

    ServiceLog& log_;
    SettingsStore settings_;
    std::mutex tasks_mutex_;
    TaskBoard tasks_;
    std::mutex quarantine_mutex_;
    QuarantineStore quarantine_;
};

}  // namespace tsl::ccservice
