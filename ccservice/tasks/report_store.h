// The reports of the named tasks' runs (tessaline/service/report_extensions.h: what a report
// holds), one file per report in the reports folder of the state folder, "<id>.report" holding
// the report record. Every change is written durably before the call returns: the record goes to
// a temporary file ("<id>.report.tmp"), which is flushed and renamed over the report's file, and
// the folder is flushed; so a detection that a scan moved into the quarantine is in its report
// before the scan moves on, and a kill -9 loses nothing that was written.
//
// load() reads the folder back as outside input: only regular files of the service's user (or
// root) named "<id>.report", reached without a link, no larger than kMaxFileBytes, holding a
// whole report record of that id; anything else is logged and left alone (a damaged file is
// renamed aside to "<name>.damaged"). A report whose run was still under way (a started task
// state) becomes interrupted, keeping every finding it had, and is written so. New ids go on from
// the highest kept, so an id is never handed out twice across restarts (unless it wraps past
// 0xFFFFFFFE, when ids still kept are skipped): the folder's "last-id" holds the last id handed
// out, in decimal, so a deleted report's id is not handed out again either. At most kMaxReports are
// kept: a new one past that deletes the oldest.
//
// A store without a folder (an empty path) keeps its reports in memory only, for tests.
//
// Every call may come from any thread; one lock guards the reports, and the disk is written
// under it (a report's writes keep their order).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ccservice/system/service_log.h"
#include "tessaline/service/report_extensions.h"

namespace tsl::ccservice {

// The counts a run reports.
struct ReportCounts {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t detections = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t from_cache = 0;
};

class ReportFiles;  // each system's file calls (posix/, windows/)

class ReportStore {
public:
    static constexpr std::size_t kMaxReports = 1024;
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    // `folder`: the reports folder (host path); empty: in memory only. Nothing is read until
    // load().
    ReportStore(const std::string& folder, ServiceLog& log);
    ~ReportStore();
    ReportStore(const ReportStore&) = delete;
    ReportStore& operator=(const ReportStore&) = delete;

    // Reads the reports earlier runs kept (see above). When the folder cannot be used that is
    // logged and reports live in memory only.
    void load();

    // A new report for a run of `task` that starts now, in the task state `state`; its id.
    DWORD create(const std::string& task, DWORD kind, DWORD state);
    // Each writes the report; false when there is no such report (deleted meanwhile).
    bool set_state(DWORD id, DWORD state, const std::string& error = std::string());
    bool set_objects(DWORD id, const std::vector<std::string>& objects);
    bool set_counts(DWORD id, const ReportCounts& counts);
    // `durable`: written now; else written with the report's next write (findings that need no
    // flush of their own). Beyond kMaxReportFindings only counted.
    bool add_finding(DWORD id, const ServiceReportFinding& finding, bool durable);
    // Changes finding `index` (an action taken later); written now.
    bool update_finding(DWORD id, std::size_t index, const ServiceReportFinding& finding);
    // Writes what add_finding left unwritten.
    void flush(DWORD id);

    bool erase(DWORD id);
    std::size_t erase_all();

    bool has(DWORD id) const;
    std::optional<ServiceReport> get(DWORD id) const;
    // Every report, in id order, without objects and findings.
    std::vector<ServiceReport> summaries(DWORD first_id = 1) const;
    // The newest report of that kind, whole; none when there is none.
    std::optional<ServiceReport> latest(DWORD kind) const;

    static std::string file_name(DWORD id);

private:
    struct Entry {
        ServiceReport report;
        bool unwritten = false;
    };
    bool write(Entry& entry);  // under the lock
    DWORD new_id();            // under the lock
    void drop_oldest();        // under the lock

    ServiceLog& log_;
    std::unique_ptr<ReportFiles> files_;  // none: memory only
    mutable std::mutex mutex_;
    std::map<DWORD, Entry> reports_;
    DWORD next_id_ = 1;
};

// What each system's part does with the reports folder (posix/report_files.cpp,
// windows/report_files.cpp).
class ReportFiles {
public:
    virtual ~ReportFiles() = default;
    // Writes the file durably under its name (a temporary, flushed, renamed, the folder flushed);
    // empty or why not.
    virtual std::string write(const std::string& name, const void* data, std::size_t size) = 0;
    virtual std::string remove(const std::string& name) = 0;
    // The names of the folder's entries.
    virtual std::vector<std::string> names() = 0;
    // Reads a trusted file (see report_store.h) of at most `max` bytes: empty, or why not.
    virtual std::string read(const std::string& name, std::size_t max,
                             std::vector<unsigned char>& out) = 0;
    virtual void keep_aside(const std::string& name) = 0;
};

// Opens the folder (which the state folder made); none with `why` when it cannot be used.
std::unique_ptr<ReportFiles> open_report_files(const std::string& folder, std::string& why);

}  // namespace tsl::ccservice
