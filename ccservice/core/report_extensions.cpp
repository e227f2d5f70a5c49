// The service's answers to the report extensions (tessaline/service/report_extensions.h) and the
// status records it composes (status_records.h).
#include <ctime>
#include <new>

#include "ccservice/core/service_core.h"
#include "ccservice/tasks/file_identity.h"
#include "tessaline/service/report_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"

namespace tsl::ccservice {
namespace {

namespace re = service::rext_entry;

// Throws instead of returning null, because a null reply from the methods below means a malformed
// request and would make handle close the connection. handle catches the exception.
PolicyPtr closed(POLICY_BUILDER* b) {
    PolicyPtr reply(PolicyClose(b));
    if (reply == nullptr) {
        throw std::bad_alloc();
    }
    return reply;
}

// The caller owns the raw builder and must pass it to PolicyClose, on error paths too.
POLICY_BUILDER* builder(DWORD code) {
    POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
    if (b == nullptr) {
        throw std::bad_alloc();
    }
    return b;
}

// A value entry: absent gives `fallback`; present and not 4 bytes: false.
bool optional_dword(POLICY* request, DWORD id, DWORD fallback, DWORD& out) {
    const POLICY_ENTRY* e = PolicyFindEntry(request, id);
    out = fallback;
    return e == nullptr || entry_dword(e, out);
}

// Turns a typed record into an owned stored one. Store signals success with a nonzero result,
// while Load does so with zero. The raw pointer is wrapped before the check, so whatever Store
// handed over is freed even when it failed.
template <typename Record>
PolicyPtr stored_record(Record& record) {
    POLICY* raw = nullptr;
    const bool made = record.Store(&raw) != 0;
    PolicyPtr stored(raw);
    if (!made || stored == nullptr) {
        throw std::bad_alloc();
    }
    return stored;
}

// All four fields must agree. A file replaced under the same path usually shows by its inode, one
// edited in place by its size or time.
bool same_file(const ServiceReportFinding& then, const ServiceReportFinding& now) {
    return then.device == now.device && then.inode == now.inode && then.size == now.size &&
           then.modified == now.modified;
}

}  // namespace

// The task list itself is dropped; the call is made for its effect on the board. It takes
// tasks_mutex_, which is not recursive, so no caller may hold that lock.
void ServiceCore::bring_tasks_up_to_date() {
    const std::lock_guard<std::mutex> lock(tasks_mutex_);
    (void)tasks_.tasks();
}

PolicyPtr ServiceCore::list_reports(POLICY* request) {
    bring_tasks_up_to_date();
    DWORD first = 1;
    if (!optional_dword(request, re::kFirstId, 1, first)) {
        log_.warning("reports: a listing request with a malformed first id");
        return nullptr;
    }
    POLICY_BUILDER* b = builder(service::kListReportsCommand);
    std::size_t listed = 0;
    std::size_t bytes = 0;
    bool more = false;
    for (const ServiceReport& r : reports_.summaries(first)) {
        // A listing stores each report without its findings (the false); get_report passes true,
        // with a first finding and the limits.
        const PolicyPtr nested(StoreServiceReport(r, false, 0, 0, 0, nullptr));
        if (nested == nullptr) {
            PolicyFree(PolicyClose(b));
            throw std::bad_alloc();
        }
        const DWORD size = PolicyGetSize(nested.get());
        // Tested before adding, as in list_quarantine: the report that does not fit is left for
        // the next page, and more stays false when the last one just fits.
        if (listed == service::kReportListMax || bytes + size > service::kReportBytesMax) {
            more = true;
            break;
        }
        PolicyAddEntry(b, re::kItem, nested.get(), size, 0);
        bytes += size + 8;
        ++listed;
    }
    PolicyAddDword(b, re::kStatus, service::kReportsListed);
    PolicyAddDword(b, re::kMore, more ? 1 : 0);
    return closed(b);
}

// The report id is required, the first finding is optional and counts from 0. Null is returned
// only for malformed entries; an id without a report still gets a reply, with kReportMissing and
// no item, and the connection stays open.
PolicyPtr ServiceCore::get_report(POLICY* request) {
    DWORD id = 0;
    DWORD first = 0;
    const POLICY_ENTRY* e = PolicyFindEntry(request, re::kReportId);
    if (e == nullptr || !entry_dword(e, id) ||
        !optional_dword(request, re::kFirstFinding, 0, first)) {
        log_.warning("reports: a report request without its id, or with a malformed entry");
        return nullptr;
    }
    bring_tasks_up_to_date();
    const std::optional<ServiceReport> report = reports_.get(id);
    POLICY_BUILDER* b = builder(service::kGetReportCommand);
    bool more = false;
    if (report) {
        const PolicyPtr nested(StoreServiceReport(*report, true, first, service::kReportFindingsMax,
                                                  service::kReportBytesMax, &more));
        if (nested == nullptr) {
            PolicyFree(PolicyClose(b));
            throw std::bad_alloc();
        }
        PolicyAddEntry(b, re::kItem, nested.get(), PolicyGetSize(nested.get()), 0);
    }
    PolicyAddDword(b, re::kStatus, report ? service::kReportFound : service::kReportMissing);
    PolicyAddDword(b, re::kMore, more ? 1 : 0);
    return closed(b);
}

// Sent by handle when the rights check fails, before any report is looked up. It uses the same
// status and moved entries as the full reply, so a client reads both alike.
PolicyPtr ServiceCore::refused_report_quarantine() {
    POLICY_BUILDER* b = builder(service::kQuarantineReportCommand);
    PolicyAddDword(b, re::kStatus, service::kReportRefused);
    PolicyAddDword(b, re::kMoved, 0);
    return closed(b);
}

// Tries each open detection of one report and collects a reason for every one that stays. A
// missing report or an unavailable quarantine skips the loop and shows only in the status, with
// moved at 0.
PolicyPtr ServiceCore::quarantine_report(POLICY* request, const Caller& caller) {
    DWORD id = 0;
    const POLICY_ENTRY* e = PolicyFindEntry(request, re::kReportId);
    if (e == nullptr || !entry_dword(e, id)) {
        log_.warning("reports: a quarantine request without the report id");
        return nullptr;
    }
    // This is a copy, so changes made in the loop reach the store only through update_finding, by
    // the finding's index.
    std::optional<ServiceReport> report = reports_.get(id);
    DWORD status = service::kReportFound;
    bool available = false;
    {
        // Held only for this flag and later for each single add, so other quarantine requests can
        // get in between two files of a long report.
        const std::lock_guard<std::mutex> lock(quarantine_mutex_);
        available = quarantine_.available();
    }
    DWORD moved = 0;
    std::vector<ReportQuarantineFailure> failures;
    if (!report) {
        status = service::kReportMissing;
    } else if (!available) {
        status = service::kReportQuarantineOff;
    } else {
        for (std::size_t i = 0; i < report->findings.size(); ++i) {
            ServiceReportFinding f = report->findings[i];
            // Findings passed over here count neither as moved nor as failures, so asking twice
            // does not move a file twice. With three detections, one already quarantined and one
            // changed since the scan, the reply says 1 moved and names 1 failure.
            if (f.kind != static_cast<DWORD>(service::ReportFindingKind::detected) ||
                f.action == static_cast<DWORD>(service::ReportAction::quarantined)) {
                continue;
            }
            // Only the file the scan judged: what is at the path now must be that file still.
            ServiceReportFinding now;
            std::string why;
            if (!file_identity(f.path, now)) {
                why = "it is no longer there";
            } else if (!f.has_identity) {
                // Must come before same_file: without a recorded identity the comparison would
                // blame a change that nobody observed.
                why = "the scan did not record what the file was";
            } else if (!same_file(f, now)) {
                why = "it has changed since the scan";
            }
            DWORD item = 0;
            // An empty why is the go-ahead; the same string then receives the store's reason if
            // the add is refused.
            if (why.empty()) {
                std::unique_lock<std::mutex> lock(quarantine_mutex_);
                const bool added = quarantine_.add_with_id(f.path, item, why, caller);
                lock.unlock();
                if (added) {
                    f.action = static_cast<DWORD>(service::ReportAction::quarantined);
                    f.item_id = item;
                    f.reason.clear();
                    // Writing the new action back is what makes the next request skip this
                    // finding.
                    reports_.update_finding(id, i, f);
                    ++moved;
                    continue;
                }
            }
            // Reached both by a failed check and by a refused add; why holds the matching reason.
            failures.push_back({f.path, why});
        }
    }
    POLICY_BUILDER* b = builder(service::kQuarantineReportCommand);
    PolicyAddDword(b, re::kStatus, status);
    PolicyAddDword(b, re::kMoved, moved);
    for (const ReportQuarantineFailure& failure : failures) {
        POLICY_BUILDER* nested = builder(service::kReportFailureRecord);
        PolicyAddString(nested, 1, failure.path.c_str(), 0);
        PolicyAddString(nested, 2, failure.reason.c_str(), 0);
        const PolicyPtr record = closed(nested);
        PolicyAddEntry(b, re::kItem, record.get(), PolicyGetSize(record.get()), 0);
    }
    log_.info("reports: the detections of report " + std::to_string(id) + " for " +
              caller.describe() + ": " + std::to_string(moved) + " quarantined, " +
              std::to_string(failures.size()) + " left");
    return closed(b);
}

PolicyPtr ServiceCore::status_record(DWORD type) {
    bring_tasks_up_to_date();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const Private::CUserSettingsODS_v1 ods = scan_settings();
    Private::CUserSettingsRTP_v1 rtp;
    // Load may fail after filling some fields, so the record is replaced by a fresh one, not used
    // half read.
    if (const PolicyPtr stored(settings_.get(Private::CUserSettingsRTP_v1::kTag));
        stored == nullptr || rtp.Load(stored.get()) != 0) {
        rtp = Private::CUserSettingsRTP_v1();
    }
    const DWORD full = static_cast<DWORD>(service::ReportKind::full);
    const std::optional<ServiceReport> newest = reports_.latest(full);
    std::int64_t last_completed = 0;
    // Taken from completed full scans only, so a newest scan that was stopped does not hide when
    // the last good one ended. It stays 0 when none has completed.
    for (const ServiceReport& r : reports_.summaries()) {
        if (r.kind == full && r.state == CCTS_Completed && r.ended_at > last_completed) {
            last_completed = r.ended_at;
        }
    }
    bool running = false;
    bool updating = false;
    {
        // One hold of the lock gives both states from the same moment. bring_tasks_up_to_date has
        // released the mutex by now; taking it here while still held would deadlock.
        const std::lock_guard<std::mutex> lock(tasks_mutex_);
        running = IsStartedTaskState(tasks_.state("CCT_FullScan").state);
        updating = IsStartedTaskState(tasks_.state("CCT_Updater").state);
    }
    // The source is optional, and calling an empty std::function would throw.
    UpdateFacts facts = update_facts_ ? update_facts_() : UpdateFacts();
    facts.running = facts.running || updating;  // the task "CCT_Updater" runs

    PolicyPtr stored;
    if (type == Private::CFullScanStatus_v1::kTag) {
        Private::CFullScanStatus_v1 s = full_scan_status(newest, last_completed, running, ods, now);
        stored = stored_record(s);
    } else if (type == Private::CUPDStatus_v1::kTag) {
        Private::CUPDStatus_v1 s = update_status(facts, now);
        stored = stored_record(s);
    } else if (type == Private::CRTPGUIStatus_v1::kTag) {
        Private::CRTPGUIStatus_v1 s = rtp_status(rtp);
        stored = stored_record(s);
    } else {
        // Any other type that is_status_type lets through ends here, with the three single
        // statuses combined in one record.
        Private::CProductStatus_v1 s;
        s.RTPStatus = rtp_status(rtp);
        s.FullScanStatus = full_scan_status(newest, last_completed, running, ods, now);
        s.UPDStatus = update_status(facts, now);
        stored = stored_record(s);
    }
    // The reply has the code and entry of an ordinary settings query, so a client reads a composed
    // status the way it reads a stored setting.
    POLICY_BUILDER* b = builder(service::command::kGetUserSettings);
    PolicyAddEntry(b, service::entry::kSettings, stored.get(), PolicyGetSize(stored.get()), 0);
    return closed(b);
}

}  // namespace tsl::ccservice
