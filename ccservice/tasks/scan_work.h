// The scan tasks' work (task_work.h): one on-demand scan (scan/scan_job.h) of the task's objects,
// with the on-demand settings the service holds, its findings written into the run's report, and
// its detections moved into the quarantine when the settings say so.
//
//   "CCT_FullScan"       the machine's local file systems (scan::local_file_system_roots)
//   "CCT_RemovableScan"  the mounted removable media (scan::removable_media_roots)
//   any other scan task  the objects of the request's parameter buffer (entry 1004, a stored
//                        CCODSScanObjects_v1): each path in the emulated Windows form ("C:\...",
//                        mapped with tools::host_path) or an absolute host path; an object of
//                        type 6 without a path stands for the removable media. A buffer that is
//                        not such a record, or an object that is neither, fails the task with the
//                        reason; at most kMaxObjects objects.
//
// Before the scan the engine's options are put in force (Engine::configure); an engine that is
// not ready fails the task with its reason. Each finding goes into the report as it is made:
//
//   detected    with Mode 2 (scan_settings.h: quarantines_detections) the file is quarantined as
//               the administrator's add would (QuarantineStore's scope and checks): "quarantined"
//               with the item's id, or "left-refused" with the store's reason; else "left". Written
//               durably before the scan goes on, with what the file was (device, inode, size, time)
//               so that a later "quarantine all of this report" moves it only while it is the same.
//   unreadable  "not-readable"; failed: "not-judged" (written with the report's next write)
//
// When the scan ends the counts go into the report; the task then completes (or was stopped).
// Load: 40 while it scans (not paused).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ccservice/scan/engine.h"
#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/verdict_cache.h"
#include "ccservice/tasks/report_store.h"
#include "ccservice/tasks/task_board.h"
#include "ccservice/tasks/task_work.h"
#include "tessaline/core/policy.h"
#include "tessaline/records/settings_ods.h"

namespace tsl::ccservice {

// Starts a scan (ScanJob::start in the service; tests give a fake).
using ScanStarter = std::function<std::unique_ptr<scan::ScanJob>(
    scan::Engine&, scan::VerdictCache&, scan::ScanRequest, scan::ScanObserver&)>;
// Quarantines a file as `caller`'s add would (the administrator's for the service's own scans):
// true with the new item's id, or false with why.
using QuarantineAdd = std::function<bool(const std::string& host_path, DWORD& id, std::string& why,
                                         const Caller& caller)>;

// What the scan tasks need from the service. Engine, cache and report store outlive the board.
// Without an engine (a service told to run every task on the clock) the scan tasks get no work.
struct ScanServices {
    scan::Engine* engine = nullptr;
    scan::VerdictCache* cache = nullptr;
    ReportStore* reports = nullptr;
    // The on-demand settings in force: the stored record, or the defaults.
    std::function<Private::CUserSettingsODS_v1()> settings;
    QuarantineAdd quarantine;
    ScanStarter start;  // empty: ScanJob::start
    // Empty: scan::local_file_system_roots and scan::removable_media_roots.
    std::function<std::vector<std::string>()> full_roots;
    std::function<std::vector<std::string>()> removable_roots;
    // Never scanned, whatever the settings: the service's own folders (the quarantine holds the
    // detections it moved there, which would be found again in every full scan).
    std::vector<std::string> excluded;
};

constexpr std::size_t kMaxObjects = 4096;

// The roots of an objects scan from its parameter buffer (see above); false with why.
bool scan_objects(POLICY* params, const std::function<std::vector<std::string>()>& removable,
                  std::vector<std::string>& roots, std::string& why);

// The board's factory: the scan work for the scan tasks, `other` (when given) for the rest.
WorkFactory scan_work_factory(ScanServices services, WorkFactory other = WorkFactory());

}  // namespace tsl::ccservice
