#include "ccservice/tasks/scan_work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ccservice/client/record_form.h"
#include "ccservice/scan/scan_settings.h"
#include "ccservice/tasks/file_identity.h"
#include "tessaline/records/scan_objects.h"
#include "tools/common/machine.h"
#include "tools/common/record_fields.h"

namespace tsl::ccservice {
namespace {

using service::ReportAction;
using service::ReportFindingKind;

constexpr DWORD kRemovableObject = 6;
constexpr std::uint32_t kScanLoad = 40;
// How long a scan waits for an engine that is still starting before it fails.
constexpr std::chrono::minutes kEngineStartWait{10};

// A work that is done at once, with nothing to do (no removable media, say).
class DoneWork final : public TaskWork {
public:
    void pause() override {}
    void resume() override {}
    void stop() override {}
    WorkProgress progress() const override { return WorkProgress{100, true, false, {}}; }
    std::uint32_t load_percent() const override { return 0; }
};

// The job's members are never called under the work's lock: the job may call the observer with
// locks of its own held. The engine's options are put in force and the job started on a thread
// of the work's own (a change of options waits for a new daemon to be ready), never on the
// board's, which holds its lock.
class ScanWork final : public TaskWork, public scan::ScanObserver {
public:
    ScanWork(ReportStore& reports, DWORD report_id, bool quarantine, QuarantineAdd add,
             Caller caller)
        : reports_(reports),
          report_id_(report_id),
          quarantine_(quarantine),
          add_(std::move(add)),
          caller_(std::move(caller)) {}

    ~ScanWork() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_asked_ = true;  // a job not started yet never starts
        }
        stop_cv_.notify_all();
        if (starter_.joinable()) {
            starter_.join();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = nullptr;  // a finished() now leaves the report as it stands
        }
        owned_.reset();  // stops the scan and waits for its threads (which may call found())
    }

    void begin(const ScanStarter& start, scan::Engine& engine, scan::VerdictCache& cache,
               scan::ScanRequest request, const scan::EngineOptions& options) {
        starter_ = std::thread([this, start, &engine, &cache, request = std::move(request),
                                options]() mutable {
            engine.configure(options);
            // A daemon that is still loading its bases is waited for (it may take a while with
            // large bases), as long as the work is not stopped.
            scan::EngineStatus status = engine.status();
            const auto until = std::chrono::steady_clock::now() + kEngineStartWait;
            while (status.starting && std::chrono::steady_clock::now() < until) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (stop_cv_.wait_for(lock, std::chrono::milliseconds(100),
                                          [this] { return stop_asked_; })) {
                        break;
                    }
                }
                status = engine.status();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stop_asked_) {
                    stopped_ = true;
                    done_ = true;
                    return;
                }
                if (!status.ready) {
                    error_ = "the scanning engine is not ready: " +
                             (status.error.empty() ? std::string("no reason given") : status.error);
                    done_ = true;
                    return;
                }
            }
            std::unique_ptr<scan::ScanJob> made = start(engine, cache, std::move(request), *this);
            scan::ScanJob* job = made.get();
            bool complete_now = false;
            bool pause_now = false;
            bool stop_now = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                owned_ = std::move(made);
                job_ = job;
                if (job == nullptr) {
                    error_ = "the scan could not be started";
                    done_ = true;
                    return;
                }
                complete_now = ended_;  // it ended before start() returned
                pause_now = paused_;
                stop_now = stop_asked_;
            }
            if (stop_now) {
                job->stop();
            } else if (pause_now) {
                job->pause();
            }
            if (complete_now) {
                complete(job);
            }
        });
    }

    void pause() override {
        scan::ScanJob* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            paused_ = true;
            job = job_;
        }
        if (job != nullptr) {
            job->pause();
        }
    }
    void resume() override {
        scan::ScanJob* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            paused_ = false;
            job = job_;
        }
        if (job != nullptr) {
            job->resume();
        }
    }
    void stop() override {
        scan::ScanJob* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_asked_ = true;
            job = job_;
        }
        stop_cv_.notify_all();
        if (job != nullptr) {
            job->stop();
        }
    }

    WorkProgress progress() const override {
        WorkProgress p;
        scan::ScanJob* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            p.done = done_;
            p.stopped = stopped_;
            p.error = error_;
            job = job_;
        }
        if (p.done && !p.stopped && p.error.empty()) {
            p.percent = 100;
        } else if (job != nullptr) {
            const scan::ScanProgress s = job->progress();
            std::uint64_t part = 0;
            if (s.counted && s.bytes_total > 0) {
                part = std::min<std::uint64_t>(s.bytes_done, s.bytes_total) * 100 / s.bytes_total;
            } else if (s.counted && s.files_total > 0) {
                part = std::min<std::uint64_t>(s.files_done, s.files_total) * 100 / s.files_total;
            }
            p.percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(part, 99));
        }
        return p;
    }

    std::uint32_t load_percent() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return done_ || paused_ ? 0 : kScanLoad;
    }

    void found(const scan::Finding& finding) override {
        ServiceReportFinding f;
        f.path = finding.path;
        f.detail = finding.detail;
        bool durable = false;
        switch (finding.kind) {
            case scan::Finding::Kind::detected:
                f.kind = static_cast<DWORD>(ReportFindingKind::detected);
                file_identity(finding.path, f);
                if (!quarantine_) {
                    f.action = static_cast<DWORD>(ReportAction::left);
                } else if (DWORD id = 0; add_ && add_(finding.path, id, f.reason, caller_)) {
                    f.action = static_cast<DWORD>(ReportAction::quarantined);
                    f.item_id = id;
                    f.reason.clear();
                } else {
                    f.action = static_cast<DWORD>(ReportAction::left_refused);
                    if (f.reason.empty()) {
                        f.reason = "the quarantine cannot be used";
                    }
                }
                durable = true;
                detections_.fetch_add(1);
                break;
            case scan::Finding::Kind::unreadable:
                f.kind = static_cast<DWORD>(ReportFindingKind::unreadable);
                f.action = static_cast<DWORD>(ReportAction::not_readable);
                unreadable_.fetch_add(1);
                break;
            case scan::Finding::Kind::failed:
                f.kind = static_cast<DWORD>(ReportFindingKind::failed);
                f.action = static_cast<DWORD>(ReportAction::not_judged);
                break;
        }
        reports_.add_finding(report_id_, f, durable);
    }

    void finished(bool stopped) override {
        scan::ScanJob* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            stopped_ = stopped;
            job = job_;
        }
        if (job != nullptr) {
            complete(job);
        }
    }

private:
    // The counts into the report (with what add_finding left unwritten), then done: the board
    // ends the task once it sees done, so the report is whole by then.
    void complete(scan::ScanJob* job) {
        const scan::ScanProgress s = job->progress();
        ReportCounts counts;
        counts.files = s.files_done;
        counts.bytes = s.bytes_done;
        counts.detections = std::max<std::uint64_t>(s.detections, detections_.load());
        counts.unreadable = std::max<std::uint64_t>(s.unreadable, unreadable_.load());
        counts.from_cache = s.from_cache;
        reports_.set_counts(report_id_, counts);
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }

    ReportStore& reports_;
    const DWORD report_id_;
    const bool quarantine_;
    const QuarantineAdd add_;
    const Caller caller_;  // whose scan it is: detections move only as that user could move them
    std::atomic<std::uint64_t> detections_{0};
    std::atomic<std::uint64_t> unreadable_{0};
    std::thread starter_;                   // puts the options in force, starts the job
    std::unique_ptr<scan::ScanJob> owned_;  // set under mutex_ by the starter, reset after it
    mutable std::mutex mutex_;
    scan::ScanJob* job_ = nullptr;  // none until started, and while the work is destroyed
    bool paused_ = false;
    bool stop_asked_ = false;
    std::condition_variable stop_cv_;  // stop_asked_ became true
    bool ended_ = false;               // the observer heard finished()
    bool stopped_ = false;
    bool done_ = false;
    std::string error_;
};

bool windows_form(const std::string& path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::vector<std::string> roots_or(const std::function<std::vector<std::string>()>& given,
                                  std::vector<std::string> (*fallback)()) {
    return given ? given() : fallback();
}

}  // namespace

bool scan_objects(POLICY* params, const std::function<std::vector<std::string>()>& removable,
                  std::vector<std::string>& roots, std::string& why) {
    if (params == nullptr) {
        why = "the task names no objects to scan";
        return false;
    }
    if (!well_formed_record(params, Private::CCODSScanObjects_v1::kTag,
                            Private::CCODSScanObjects_v1::kVersion)) {
        why = "the task's objects are not a list of scan objects";
        return false;
    }
    Private::CCODSScanObjects_v1 objects;
    if (objects.Load(params) != 0) {
        why = "the task's list of scan objects cannot be read";
        return false;
    }
    if (objects.Objects.size() > kMaxObjects) {
        why = "the task names more than " + std::to_string(kMaxObjects) + " objects";
        return false;
    }
    std::vector<std::string> out;
    for (const Private::CCODSScanObject_v1& object : objects.Objects) {
        const std::string path = tools::utf16_to_utf8(object.ObjectPath);
        if (path.empty() && object.ObjectType == kRemovableObject) {
            for (std::string& root : roots_or(removable, scan::removable_media_roots)) {
                out.push_back(std::move(root));
            }
            continue;
        }
        if (path.find('\0') != std::string::npos) {
            why = "an object's path holds a NUL";
            return false;
        }
        if (windows_form(path)) {
            out.push_back(tools::host_path(path));
        } else if (!path.empty() && path[0] == '/') {
            out.push_back(path);
        } else {
            why = "the object '" + path + "' is not an absolute path";
            return false;
        }
    }
    roots = std::move(out);
    return true;
}

WorkFactory scan_work_factory(ScanServices services, WorkFactory other) {
    return [services = std::move(services),
            other = std::move(other)](const TaskStart& start) -> std::unique_ptr<TaskWork> {
        if (start.type != CCTT_Scan) {
            return other ? other(start) : nullptr;
        }
        if (services.engine == nullptr || services.cache == nullptr) {
            return nullptr;  // a service without an engine runs its scans on the clock
        }
        std::vector<std::string> roots;
        if (start.name == "CCT_FullScan") {
            roots = roots_or(services.full_roots, scan::local_file_system_roots);
        } else if (start.name == "CCT_RemovableScan") {
            roots = roots_or(services.removable_roots, scan::removable_media_roots);
        } else if (std::string why;
                   !scan_objects(start.params, services.removable_roots, roots, why)) {
            return failed_work(why);
        }
        ReportStore& reports = *services.reports;
        reports.set_objects(start.report_id, roots);
        const Private::CUserSettingsODS_v1 settings =
            services.settings ? services.settings() : Private::CUserSettingsODS_v1();
        if (roots.empty()) {
            return std::make_unique<DoneWork>();
        }
        // The full and removable scans are the service's own, whoever starts them; a scan of
        // chosen objects sees only what its asker could read, and moves only what it could.
        const bool own_scan = start.name == "CCT_FullScan" || start.name == "CCT_RemovableScan";
        const Caller asker = own_scan || start.caller == nullptr ? service_caller() : *start.caller;
        auto work = std::make_unique<ScanWork>(reports, start.report_id,
                                               scan::quarantines_detections(settings),
                                               services.quarantine, asker);
        const ScanStarter& starter =
            services.start ? services.start : ScanStarter(scan::ScanJob::start);
        scan::ScanRequest request = scan::scan_request(settings, std::move(roots));
        if (!asker.administrator) {
            request.reader = scan::Reader{asker.uid, asker.groups};
        }
        request.exclusions.insert(request.exclusions.end(), services.excluded.begin(),
                                  services.excluded.end());
        work->begin(starter, *services.engine, *services.cache, std::move(request),
                    scan::engine_options(settings));
        return work;
    };
}

}  // namespace tsl::ccservice
