/*
 * Keeps the reports of task runs in a map ordered by id and, when a folder is usable, mirrors each
 * in a file "<id>.report". The map is what queries read; the files are read back by load(), which
 * belongs before the first create() because it also settles the next id. A change is made in the
 * map first and then the whole report is written again; what could not be written, or was put off,
 * stays marked unwritten for a later write. One mutex guards the map, the files and the id
 * counter, so the public methods take it and the private helpers expect it held.
 */
#include "ccservice/tasks/report_store.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

#include "tessaline/core/policy.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"

namespace tsl::ccservice {
namespace {

constexpr char kSuffix[] = ".report";
constexpr char kLastIdName[] = "last-id";

// The id a file name "<id>.report" names (decimal, no leading zero); 0 for any other name.
DWORD id_of(const std::string& name) {
    const std::size_t suffix = sizeof kSuffix - 1;
    // At most ten digits may stand before the suffix, enough for 32 bits and too few to overflow
    // the 64-bit sum below. "42.report" gives 42; "042.report" and ".report" give 0.
    if (name.size() <= suffix || name.size() > suffix + 10 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0 || name[0] == '0') {
        return 0;
    }
    std::uint64_t id = 0;
    for (std::size_t i = 0; i + suffix < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        id = id * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // Ten digits can still exceed a DWORD, so the range is checked before the cast.
    return id < service::kNoReportId ? static_cast<DWORD>(id) : 0;
}

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// An interrupted report counts as ended, so a later load() does not mark and write it again.
bool ended_state(DWORD state) {
    return state == CCTS_Completed || state == CCTS_Failed || state == CCTS_Stopped ||
           state == service::kReportInterrupted;
}

}  // namespace

ReportStore::ReportStore(const std::string& folder, ServiceLog& log) : log_(log) {
    if (!folder.empty()) {
        std::string why;
        // A null files_ from here on means memory only; the methods that touch files test for it.
        files_ = open_report_files(folder, why);
        if (files_ == nullptr) {
            log_.error("reports: the folder " + folder + " cannot be used (" + why +
                       "); reports are kept in memory only");
        }
    }
}

ReportStore::~ReportStore() = default;

std::string ReportStore::file_name(DWORD id) {
    return std::to_string(id) + kSuffix;
}

void ReportStore::load() {
    // Copies are collected under the lock and logged after it is released.
    std::vector<ServiceReport> interrupted;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (files_ == nullptr) {
            return;
        }
        for (const std::string& name : files_->names()) {
            const DWORD id = id_of(name);
            if (id == 0) {
                if (name == kLastIdName) {
                    continue;
                }
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                    files_->remove(name);  // a write that was cut off; its report stands
                }
                continue;
            }
            std::vector<unsigned char> bytes;
            // A file that cannot be read is neither loaded nor renamed, unlike one that is read
            // and found damaged.
            if (const std::string why = files_->read(name, kMaxFileBytes, bytes); !why.empty()) {
                log_.warning(
                    std::string("reports: ").append(name).append(" left alone: ").append(why));
                continue;
            }
            auto* record = reinterpret_cast<POLICY*>(bytes.data());
            ServiceReport report;
            // The order matters: well_formed checks the bytes against their length before anything
            // else reads the record. The id inside must match the file name, so a file copied to
            // another number is refused, and the findings must be complete from the first one.
            if (!policy::well_formed(record, bytes.size()) ||
                PolicyGetSize(record) != bytes.size() || !LoadServiceReport(record, report) ||
                report.id != id || report.first_finding != 0 ||
                report.findings.size() != report.findings_total) {
                log_.error("reports: " + name + " is damaged; kept aside");
                files_->keep_aside(name);
                continue;
            }
            Entry& entry = reports_[id];
            entry.report = std::move(report);
            // No run survives a restart, so a state that is not an ended one means the run was cut
            // off. The new state is written back at once, and the report is announced below if
            // that worked; if not, write() has logged why.
            if (!ended_state(entry.report.state)) {
                entry.report.state = service::kReportInterrupted;
                if (write(entry)) {
                    interrupted.push_back(entry.report);
                }
            }
        }
        // Dropped after all files are read, because the folder lists them in no useful order and
        // the oldest is not known earlier.
        while (reports_.size() > kMaxReports) {
            drop_oldest();
        }
        if (!reports_.empty()) {
            next_id_ = reports_.rbegin()->first + 1;
        }
        // The last id handed out, so that the id of a deleted report is not handed out again.
        std::vector<unsigned char> bytes;
        if (files_->read(kLastIdName, 16, bytes).empty()) {
            // The file holds bare digits; adding the suffix lets id_of do the checking, so
            // anything else gives 0 and is ignored. With "57" stored and 50 the highest report
            // kept, the next id is 58, not 51; with 60 the highest, it stays 61.
            const DWORD last = id_of(std::string(bytes.begin(), bytes.end()) + kSuffix);
            if (last != 0 && reports_.count(last + 1) == 0 && last + 1 > next_id_ &&
                (reports_.empty() || reports_.rbegin()->first < last)) {
                next_id_ = last + 1;
            }
        }
    }
    for (const ServiceReport& r : interrupted) {
        log_.warning("reports: report " + std::to_string(r.id) + " of " + r.task +
                     " was cut off while its run was under way: interrupted, " +
                     std::to_string(r.findings.size()) + " findings kept");
    }
}

// Writes the whole report, with mutex_ held by the caller. The mark is cleared first and set again
// on failure, so that flush() or the next change tries once more. Without a folder there is
// nothing to write and that counts as success.
bool ReportStore::write(Entry& entry) {
    entry.unwritten = false;
    if (files_ == nullptr) {
        return true;
    }
    const PolicyPtr record(
        StoreServiceReport(entry.report, true, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr));
    if (record == nullptr) {
        entry.unwritten = true;
        log_.error("reports: out of memory writing report " + std::to_string(entry.report.id));
        return false;
    }
    const std::string why =
        files_->write(file_name(entry.report.id), record.get(), PolicyGetSize(record.get()));
    if (!why.empty()) {
        entry.unwritten = true;
        log_.error("reports: report " + std::to_string(entry.report.id) +
                   " could not be written: " + why);
        return false;
    }
    return true;
}

DWORD ReportStore::new_id() {
    // Skips 0, which id_of uses for "no id", the reserved kNoReportId, and ids still held by a
    // report, which a count that has wrapped can meet.
    while (next_id_ == 0 || next_id_ == service::kNoReportId || reports_.count(next_id_) != 0) {
        ++next_id_;
    }
    return next_id_++;
}

// Must not be called on an empty map; the callers check the size first. A report with id 9 started
// at second 100 goes before one with id 3 started at 200, and at equal times the lower id goes.
void ReportStore::drop_oldest() {
    // The oldest is the one started first; ids say that until they wrap.
    auto oldest =
        std::min_element(reports_.begin(), reports_.end(), [](const auto& a, const auto& b) {
            return a.second.report.started_at != b.second.report.started_at
                       ? a.second.report.started_at < b.second.report.started_at
                       : a.first < b.first;
        });
    if (files_ != nullptr) {
        files_->remove(file_name(oldest->first));
    }
    reports_.erase(oldest);
}

DWORD ReportStore::create(const std::string& task, DWORD kind, DWORD state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Room is made before the new entry exists, so that it cannot be the one dropped.
    while (reports_.size() >= kMaxReports) {
        drop_oldest();
    }
    const DWORD id = new_id();
    if (files_ != nullptr) {
        const std::string text = std::to_string(id);
        // Stored before the report itself, so that the id counts as handed out even if the report
        // is erased later. A failure is logged and the report is still created.
        if (const std::string why = files_->write(kLastIdName, text.data(), text.size());
            !why.empty()) {
            log_.error("reports: the last report id could not be written: " + why);
        }
    }
    Entry& entry = reports_[id];
    entry.report.id = id;
    entry.report.task = task;
    entry.report.kind = kind;
    entry.report.state = state;
    entry.report.started_at = now_seconds();
    // The result is not needed: on failure the report lives on in memory, marked unwritten.
    write(entry);
    return id;
}

bool ReportStore::set_state(DWORD id, DWORD state, const std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) {
        return false;
    }
    ServiceReport& r = found->second.report;
    // A repeated state costs no disk write, unless an earlier write is still owed, which is then
    // tried again.
    if (r.state == state && r.error == error && !found->second.unwritten) {
        return true;
    }
    r.state = state;
    r.error = error;
    // The first ended state sets the time; a later change of state or error keeps it.
    if (ended_state(state) && r.ended_at == 0) {
        r.ended_at = now_seconds();
    }
    write(found->second);
    return true;
}

bool ReportStore::set_objects(DWORD id, const std::vector<std::string>& objects) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) {
        return false;
    }
    found->second.report.objects = objects;
    // As in the other setters, false means an unknown id; a failed write is logged and still
    // returns true.
    write(found->second);
    return true;
}

bool ReportStore::set_counts(DWORD id, const ReportCounts& counts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) {
        return false;
    }
    // The counts replace the old ones, they are not added: the caller passes running totals.
    ServiceReport& r = found->second.report;
    r.files = counts.files;
    r.bytes = counts.bytes;
    r.detections = counts.detections;
    r.unreadable = counts.unreadable;
    r.from_cache = counts.from_cache;
    write(found->second);
    return true;
}

bool ReportStore::add_finding(DWORD id, const ServiceReportFinding& finding, bool durable) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) {
        return false;
    }
    ServiceReport& r = found->second.report;
    // Past the limit a finding is only counted, so a run with very many cannot grow the report
    // without end; true is returned all the same.
    if (r.findings.size() >= service::kMaxReportFindings) {
        ++r.findings_left_out;
        found->second.unwritten = true;
    } else {
        r.findings.push_back(finding);
        r.findings_total = static_cast<DWORD>(r.findings.size());
        found->second.unwritten = true;
    }
    // Each write stores the whole report, so a caller with many findings can pass false and call
    // flush() later. Until then, or until another change writes the report, they are in memory
    // only.
    if (durable) {
        write(found->second);
    }
    return true;
}

bool ReportStore::update_finding(DWORD id, std::size_t index, const ServiceReportFinding& finding) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    // The index is the finding's place in the order of adding; findings that were left out have
    // none.
    if (found == reports_.end() || index >= found->second.report.findings.size()) {
        return false;
    }
    found->second.report.findings[index] = finding;
    write(found->second);
    return true;
}

void ReportStore::flush(DWORD id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    // An unknown id, or a report with nothing owed, is passed over without a sign.
    if (found != reports_.end() && found->second.unwritten) {
        write(found->second);
    }
}

bool ReportStore::erase(DWORD id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The result tells whether the report was known, not whether its file could be deleted; that
    // failure goes to the log.
    if (reports_.erase(id) == 0) {
        return false;
    }
    if (files_ != nullptr) {
        if (const std::string why = files_->remove(file_name(id)); !why.empty()) {
            log_.error("reports: the file of report " + std::to_string(id) +
                       " could not be deleted: " + why);
        }
    }
    return true;
}

std::size_t ReportStore::erase_all() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t count = reports_.size();
    // The last-id file stays, so that after a restart the ids of the erased reports are not handed
    // out again.
    if (files_ != nullptr) {
        for (const auto& entry : reports_) {
            files_->remove(file_name(entry.first));
        }
    }
    reports_.clear();
    return count;
}

bool ReportStore::has(DWORD id) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reports_.count(id) != 0;
}

std::optional<ServiceReport> ReportStore::get(DWORD id) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) {
        return std::nullopt;
    }
    // A copy, so the caller may use it after the lock is released while the run goes on changing
    // the report.
    return found->second.report;
}

std::vector<ServiceReport> ReportStore::summaries(DWORD first_id) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ServiceReport> out;
    // Starts at the first id not below first_id: with reports 3, 7 and 9, asking from 5 gives 7
    // and 9.
    for (auto it = reports_.lower_bound(first_id); it != reports_.end(); ++it) {
        const ServiceReport& whole = it->second.report;
        // Copied field by field to leave out the findings and objects, which can be long;
        // findings_total still tells how many findings there are.
        ServiceReport r;
        r.id = whole.id;
        r.task = whole.task;
        r.kind = whole.kind;
        r.state = whole.state;
        r.started_at = whole.started_at;
        r.ended_at = whole.ended_at;
        r.files = whole.files;
        r.bytes = whole.bytes;
        r.detections = whole.detections;
        r.unreadable = whole.unreadable;
        r.from_cache = whole.from_cache;
        r.error = whole.error;
        r.findings_total = whole.findings_total;
        r.findings_left_out = whole.findings_left_out;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<ServiceReport> ReportStore::latest(DWORD kind) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Entry* newest = nullptr;
    for (const auto& entry : reports_) {
        if (entry.second.report.kind != kind) {
            continue;
        }
        // The latest start wins and the higher id breaks a tie, as times are whole seconds: of
        // reports 4 and 5 both started at second 100, 5 is returned.
        if (newest == nullptr || entry.second.report.started_at > newest->report.started_at ||
            (entry.second.report.started_at == newest->report.started_at &&
             entry.first > newest->report.id)) {
            newest = &entry.second;
        }
    }
    if (newest == nullptr) {
        return std::nullopt;
    }
    return newest->report;
}

}  // namespace tsl::ccservice
