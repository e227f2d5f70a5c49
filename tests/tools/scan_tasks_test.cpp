// The scan tasks as the service runs them, with a fake engine and a fake scan that the test
// drives: findings into the report and (by the settings' Mode) into the quarantine, a refused add
// recorded with its reason, progress, pause/resume/stop reaching the scan, failures with their
// reason, reports that survive a restart (a run cut off becomes interrupted with its findings),
// the report extensions, "quarantine all of this report" and the status records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ccservice/core/service_core.h"
#include "support/temp_root.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/status.h"
#include "tessaline/service/report_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_types.h"
#include "tools/common/machine.h"

namespace {

namespace cmd = tsl::service::command;
namespace task_entry = tsl::service::task_entry;
namespace re = tsl::service::rext_entry;
namespace scan = tsl::ccservice::scan;
using tsl::PolicyPtr;
using tsl::ccservice::Milliseconds;
using tsl::ccservice::ServiceConfig;
using tsl::ccservice::ServiceCore;
using tsl::service::ReportAction;

// Its verdicts play no part, because FakeJob makes the findings. What matters is whether it is
// ready and which options it was given. The mutex is there because the service calls it from a
// work's thread while the test changes it.
class FakeEngine final : public scan::Engine {
public:
    scan::Verdict scan(int, std::stop_token) override { return {}; }
    void configure(const scan::EngineOptions& options) override {
        const std::lock_guard<std::mutex> lock(mutex);
        configured = true;
        options_in_force = options;
    }
    bool reload(std::string&) override { return true; }
    scan::EngineStatus status() const override {
        const std::lock_guard<std::mutex> lock(mutex);
        scan::EngineStatus s;
        // Readiness follows from the reason alone: an empty error means ready, while "no bases
        // loaded" means not ready, for that reason.
        s.ready = error.empty();
        s.error = error;
        return s;
    }
    unsigned concurrency() const override { return 2; }

    // Mutable so that the const status() can lock it.
    mutable std::mutex mutex;
    bool configured = false;
    scan::EngineOptions options_in_force;
    std::string error;  // not ready, for this reason
};

// What the test tells the fake scan, and what the scan was told.
struct Control {
    // Guards the other fields here and also FakeJob's stop_, so one wait can watch both release
    // and stop_.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<scan::Finding> findings;  // made on the scan's thread, in order
    // Stays set until reset(), so a let_end() that comes before the job starts waiting is not
    // lost.
    bool release = false;                 // the scan may end
    int pauses = 0;
    int resumes = 0;
    int stops = 0;
    int started = 0;
    bool engine_configured_first = false;
    std::vector<std::string> roots;
    std::vector<std::string> exclusions;
    std::uint64_t files_done = 0;
    // Not touched by reset(): every run that ends by itself reports 10 of 10 files.
    std::uint64_t files_total = 10;

    void let_end() {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock, so the change cannot fall between the waiting thread's check and its
        // sleep, where the wake-up would be missed.
        release = true;
        changed.notify_all();
    }
    // For the next run: findings, release and counts as new.
    void reset(std::vector<scan::Finding> next = {}, bool released = false) {
        // With released true the next run ends by itself once its findings are handed over.
        // Otherwise it holds until let_end() or a stop. Call it before starting the run, since the
        // job copies the findings when its thread begins.
        const std::lock_guard<std::mutex> lock(mutex);
        findings = std::move(next);
        release = released;
        pauses = resumes = stops = started = 0;
        engine_configured_first = false;
        roots.clear();
        files_done = 0;
    }
};

// A scan in the form of one thread: it hands over the prepared findings, waits for release or a
// stop, then says it has finished. It holds references to the control and the observer, so both
// must outlive it. The destructor joins the thread, so neither is used after that.
class FakeJob final : public scan::ScanJob {
public:
    FakeJob(Control& control, scan::ScanObserver& observer) : control_(control) {
        // The thread starts in the constructor's body, when stop_ and done_ already have their
        // values, as the lambda uses both.
        thread_ = std::thread([this, &observer] {
            std::vector<scan::Finding> findings;
            {
                const std::lock_guard<std::mutex> lock(control_.mutex);
                // Copied so that the lock is free during found(). The observer is the service's
                // code, and if it called progress() or stop() from there it would lock the same
                // mutex twice.
                findings = control_.findings;
            }
            for (const scan::Finding& f : findings) {
                observer.found(f);
            }
            std::unique_lock<std::mutex> lock(control_.mutex);
            // The predicate is checked before sleeping, so a release or stop that has already
            // happened ends the wait at once.
            control_.changed.wait(lock, [this] { return control_.release || stop_; });
            // If both release and stop_ are set, the stop wins. The file count then stays at 0 of
            // 10, which keeps the progress of a stopped run below 100.
            const bool stopped = stop_;
            if (!stopped) {
                control_.files_done = control_.files_total;
            }
            // Let go before finished(), for the same reason as around found().
            lock.unlock();
            observer.finished(stopped);
            // Set after finished() has returned, so done() being true means that the job makes no
            // more calls to the observer.
            done_ = true;
        });
    }
    ~FakeJob() override {
        // Without this the join would wait forever for a run that was never released. It also adds
        // one to the control's stops, even if the service had already asked for a stop.
        stop();
        thread_.join();
    }
    void pause() override {
        const std::lock_guard<std::mutex> lock(control_.mutex);
        // Only counted. The thread is not held up, since after its findings it is waiting anyway.
        ++control_.pauses;
    }
    void resume() override {
        const std::lock_guard<std::mutex> lock(control_.mutex);
        ++control_.resumes;
    }
    void stop() override {
        const std::lock_guard<std::mutex> lock(control_.mutex);
        ++control_.stops;
        stop_ = true;
        control_.changed.notify_all();
    }
    // Reports 0 of 10 until the run ends by release, then 10 of 10, always as a finished count.
    scan::ScanProgress progress() const override {
        const std::lock_guard<std::mutex> lock(control_.mutex);
        scan::ScanProgress p;
        p.counted = true;
        p.files_done = control_.files_done;
        p.files_total = control_.files_total;
        return p;
    }
    bool done() const override { return done_; }

private:
    Control& control_;
    bool stop_ = false;  // under the control's lock
    // Atomic because done() reads it without the control's lock.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A request of `code`, built with the library's builder.
class Request {
public:
    explicit Request(DWORD code) : b_(PolicyCreate(code, 0, 0)) {}
    Request& dword(DWORD id, DWORD v) {
        PolicyAddDword(b_, id, v);
        return *this;
    }
    Request& text(DWORD id, const std::string& s) {
        PolicyAddString(b_, id, s.c_str(), 0);
        return *this;
    }
    Request& record(DWORD id, POLICY* r) {
        PolicyAddEntry(b_, id, r, PolicyGetSize(r), 0);
        return *this;
    }
    // The last call on a request: it turns the builder into a record that the returned pointer
    // owns. ask() makes this call, so a Request is filled, passed to ask() once and not used
    // again.
    PolicyPtr close() { return PolicyPtr(PolicyClose(b_)); }

private:
    POLICY_BUILDER* b_;
};

// Store() hands back a record through the pointer, and the caller owns it from here. If Store()
// sets nothing, the result is empty.
PolicyPtr stored(CBase& object) {
    POLICY* out = nullptr;
    object.Store(&out);
    return PolicyPtr(out);
}

// Each test gets its own temporary folders, the two fakes and a running service. Tests speak to
// the service through ask() and manage(), steer the scan through control_, and read the results
// from the core's tasks, reports and quarantine. Replacing core_ with a new make() on the same
// folders plays a restart.
class ScanTasks : public ::testing::Test {
protected:
    ScanTasks() {
        // The folders have to be there before make(), which loads the service from them.
        for (const char* sub : {"/policy", "/quarantine", "/reports", "/scope"}) {
            std::filesystem::create_directories(root_.path() + sub);
            ::chmod((root_.path() + sub).c_str(), 0700);
        }
        core_ = make();
    }

    // Uses the same folders and fakes at every call, so a second service sees what the first one
    // left on disk. Drop the old core_ before calling it again, or two services would share those
    // folders.
    std::unique_ptr<ServiceCore> make() {
        ServiceConfig config;
        config.policy_folder = root_.path() + "/policy";
        config.quarantine_folder = root_.path() + "/quarantine";
        config.report_folder = root_.path() + "/reports";
        config.quarantine_scope = scope();
        config.timing = {Milliseconds(0), Milliseconds(1000)};
        config.engine = &engine_;
        // Takes the place of the real scan. It runs on the work's thread, hence the lock around
        // what it notes for the test. The lock ends before the job is made, because the job's
        // thread wants the same mutex straight away.
        config.start_scan = [this](scan::Engine& engine, scan::VerdictCache&,
                                   const scan::ScanRequest& request, scan::ScanObserver& observer) {
            {
                const std::lock_guard<std::mutex> lock(control_.mutex);
                ++control_.started;
                control_.roots = request.roots;
                control_.exclusions = request.exclusions;
                control_.engine_configured_first =
                    static_cast<FakeEngine&>(engine).configured;  // before the scan
            }
            return std::make_unique<FakeJob>(control_, observer);
        };
        // A full scan has exactly one root here, the folder that sample() writes to, and that is
        // also the quarantine's scope.
        config.full_roots = [this] { return std::vector<std::string>{scope()}; };
        config.removable_roots = [] { return std::vector<std::string>{}; };
        // Gives out a copy of facts_ at each call, so a test can change the facts and have the
        // service see them without a restart.
        config.update_facts = [this] { return facts_; };
        // The service's clock reads now_, which stays at zero unless a test moves it.
        auto core = std::make_unique<ServiceCore>(config, log_, [this] { return now_; });
        core->load();
        return core;
    }

    std::string scope() const { return root_.path() + "/scope"; }

    std::string sample(const std::string& name, const std::string& body = "sample") {
        std::string path = scope() + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the path is handed out.
        std::ofstream(path) << body;
        return path;
    }

    PolicyPtr ask(Request& request, const tsl::ccservice::Caller& as) {
        PolicyPtr r = request.close();
        // Takes the same way in as a client's request, with the command read from the record
        // itself. Only the reply is kept; a test that needs the close flag has to call handle()
        // directly.
        return core_->handle(PolicyGetType(r.get()), r.get(), as).reply;
    }
    PolicyPtr ask(Request& request) { return ask(request, admin_); }

    // Sends a default settings record with only Mode changed, so the other settings return to
    // their defaults too. 2 quarantines detections and 1 leaves them in place.
    void set_mode(DWORD mode) {
        Private::CUserSettingsODS_v1 ods;
        ods.Mode = mode;
        PolicyPtr r = stored(ods);
        Request q(cmd::kSendUserSettings);
        q.record(tsl::service::entry::kSettings, r.get());
        ask(q);
    }

    // The reply is dropped, so a caller learns the outcome from state() or the report. The params
    // stay the caller's and must live until this returns.
    void manage(const std::string& name, DWORD command, POLICY* params = nullptr) {
        Request q(cmd::kManageTask);
        q.dword(task_entry::kCommand, command).text(task_entry::kName, name);
        q.dword(task_entry::kType, CCTT_Scan);
        if (params != nullptr) {
            q.record(task_entry::kParams, params);
        }
        ask(q);
    }

    tsl::ccservice::TaskState state(const std::string& name) { return core_->tasks().state(name); }

    // Waits (generously) until the task's state is `wanted`.
    bool reaches(const std::string& name, DWORD wanted) {
        // 2000 looks 10 ms apart, so about 20 seconds at most. Ask only for a state that lasts:
        // one that comes and goes between two looks is missed.
        for (int i = 0; i < 2000; ++i) {
            if (state(name).state == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the report holds `count` findings.
    std::optional<ServiceReport> report_with(DWORD id, std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            std::optional<ServiceReport> r = core_->reports().get(id);
            // At least `count`, so a report that already holds more does not run into the timeout.
            // Tests that need the exact number check it themselves.
            if (r && r->findings.size() >= count) {
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After the timeout the report is returned as it stands, so the caller's own check shows
        // how many findings did arrive.
        return core_->reports().get(id);
    }

    tsl::test::TempRoot root_;
    tsl::ccservice::MemoryLog log_;
    Milliseconds now_{0};
    FakeEngine engine_;
    Control control_;
    tsl::ccservice::UpdateFacts facts_;
    const tsl::ccservice::Caller admin_ = tsl::ccservice::service_caller();
    // Declared last and so destroyed first: the service and its jobs refer to the folders, the
    // log, the clock, the engine, the control and the facts above.
    std::unique_ptr<ServiceCore> core_;
};

TEST_F(ScanTasks, DetectionsAreReportedAndQuarantinedAsTheModeSays) {
    // The same three findings under both modes: 2 must move what it can, and 1 must leave
    // everything in place.
    for (const DWORD mode : {2u, 1u}) {
        const std::string a = sample("a.exe", "one");
        const std::string b = sample("b.exe", "two");
        // A detection outside the quarantine's scope: the store refuses it.
        const std::string outside = root_.path() + "/outside.exe";
        std::ofstream(outside) << "three";
        // The order counts, as the checks below go by index: 0 can be quarantined, 1 is refused by
        // the store, 2 is no detection at all.
        control_.reset({{scan::Finding::Kind::detected, a, "Eicar-Test-Signature"},
                        {scan::Finding::Kind::detected, outside, "Other.Sig"},
                        {scan::Finding::Kind::unreadable, b, "permission denied"}});
        set_mode(mode);
        manage("CCT_FullScan", CCTMC_Start);
        const DWORD id = state("CCT_FullScan").report_id;
        // The run was not released, so it holds after its third finding and the report can be read
        // in the middle of a run.
        const std::optional<ServiceReport> r = report_with(id, 3);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->findings.size(), 3u);
        // The scan is held: not done, so not 100.
        EXPECT_EQ(state("CCT_FullScan").state, CCTS_Running);
        // None of the 10 files count as done before the release.
        EXPECT_LT(state("CCT_FullScan").param, 100u);
        {
            const std::lock_guard<std::mutex> lock(control_.mutex);
            EXPECT_TRUE(control_.engine_configured_first);
            EXPECT_EQ(control_.roots, std::vector<std::string>{scope()});
            // The service's own folders are never scanned: the quarantine holds detections.
            const auto& ex = control_.exclusions;
            EXPECT_NE(std::find(ex.begin(), ex.end(), root_.path() + "/quarantine"), ex.end());
        }
        EXPECT_EQ(r->objects, std::vector<std::string>{scope()});

        const ServiceReportFinding& first = r->findings[0];
        EXPECT_EQ(first.path, a);
        EXPECT_EQ(first.detail, "Eicar-Test-Signature");
        const ServiceReportFinding& refused = r->findings[1];
        // In mode 2 the first file is gone and its item id links the report to the quarantine's
        // entry. The second was tried and refused, so it carries a reason. In mode 1 nothing is
        // tried, so that same file is plain `left` and not `left_refused`.
        if (mode == 2) {
            EXPECT_EQ(first.action, static_cast<DWORD>(ReportAction::quarantined));
            EXPECT_FALSE(std::filesystem::exists(a));
            const auto& items = core_->quarantine().index().items;
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].id, first.item_id);
            EXPECT_EQ(refused.action, static_cast<DWORD>(ReportAction::left_refused));
            EXPECT_FALSE(refused.reason.empty());
        } else {
            EXPECT_EQ(first.action, static_cast<DWORD>(ReportAction::left));
            EXPECT_TRUE(std::filesystem::exists(a));
            EXPECT_EQ(refused.action, static_cast<DWORD>(ReportAction::left));
        }
        EXPECT_TRUE(std::filesystem::exists(outside));
        EXPECT_EQ(r->findings[2].action, static_cast<DWORD>(ReportAction::not_readable));

        control_.let_end();
        ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Completed));
        EXPECT_EQ(state("CCT_FullScan").param, 100u);
        const std::optional<ServiceReport> done = core_->reports().get(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->state, static_cast<DWORD>(CCTS_Completed));
        EXPECT_EQ(done->files, 10u);
        // The refused file still counts as a detection, which makes two. The unreadable one has
        // its own count.
        EXPECT_EQ(done->detections, 2u);
        EXPECT_EQ(done->unreadable, 1u);
        EXPECT_NE(done->ended_at, 0);
        // Start again from a clean quarantine and scope for the other mode.
        core_.reset();
        std::filesystem::remove_all(root_.path() + "/quarantine");
        std::filesystem::create_directories(root_.path() + "/quarantine");
        ::chmod((root_.path() + "/quarantine").c_str(), 0700);
        // A new service is needed as well as an empty folder, since the old one still held the
        // index of what it had moved.
        core_ = make();
    }
}

TEST_F(ScanTasks, PauseResumeAndStopReachTheScan) {
    manage("CCT_FullScan", CCTMC_Start);
    // The control starts unreleased, so this run can end only by being stopped.
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Running));
    // A running full scan weighs 40 percent, and while paused it weighs nothing.
    EXPECT_EQ(core_->tasks().load_percent(), 40u);
    manage("CCT_FullScan", CCTMC_Pause);
    EXPECT_EQ(state("CCT_FullScan").state, CCTS_Paused);
    EXPECT_EQ(core_->tasks().load_percent(), 0u);
    manage("CCT_FullScan", CCTMC_Resume);
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Running));
    manage("CCT_FullScan", CCTMC_Stop);
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Stopped));
    {
        const std::lock_guard<std::mutex> lock(control_.mutex);
        EXPECT_EQ(control_.pauses, 1);
        EXPECT_EQ(control_.resumes, 1);
        // At least one, not exactly one: the job's destructor calls stop() as well.
        EXPECT_GE(control_.stops, 1);
    }
    EXPECT_LT(state("CCT_FullScan").param, 100u);
    const auto r = core_->reports().get(state("CCT_FullScan").report_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, static_cast<DWORD>(CCTS_Stopped));
}

TEST_F(ScanTasks, AFailedWorkEndsTheTaskFailedWithItsReasonInTheReport) {
    Private::CCODSScanObjects_v1 relative;
    relative.Objects.emplace_back(0, u"relative\\path");
    // Held in variables of their own because the table below keeps bare pointers to the records.
    const PolicyPtr relative_params = stored(relative);
    Private::CUserSettingsODS_v1 not_objects;  // a record, but not a list of objects
    const PolicyPtr wrong_params = stored(not_objects);
    struct Case {
        const char* name;
        POLICY* params;
        const char* engine_error;
        const char* reason;
    };
    // One case for each way to fail before a scan exists: an engine that is not ready, an objects
    // task without params, params of the wrong record type, and a path that is not absolute.
    const Case cases[] = {
        {"CCT_FullScan", nullptr, "no bases loaded", "no bases loaded"},
        {"CCT_{1}", nullptr, "", "names no objects"},
        {"CCT_{2}", wrong_params.get(), "", "not a list of scan objects"},
        {"CCT_{3}", relative_params.get(), "", "is not an absolute path"},
    };
    for (const Case& c : cases) {
        {
            const std::lock_guard<std::mutex> lock(engine_.mutex);
            // Set before each start. The later cases clear it, so that they fail for their own
            // reason and not for the engine's.
            engine_.error = c.engine_error;
        }
        manage(c.name, CCTMC_Start, c.params);
        ASSERT_TRUE(reaches(c.name, CCTS_Failed)) << c.name;
        const auto r = core_->reports().get(state(c.name).report_id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, static_cast<DWORD>(CCTS_Failed));
        // Only a part of the text is looked for, so the message may also name the path or the
        // task.
        EXPECT_NE(r->error.find(c.reason), std::string::npos) << c.name << ": " << r->error;
    }
    const std::lock_guard<std::mutex> lock(control_.mutex);
    // No case got as far as start_scan: the checks come before the scan, not during it.
    EXPECT_EQ(control_.started, 0);
}

TEST_F(ScanTasks, AnObjectsScanTakesWindowsAndHostPaths) {
    Private::CCODSScanObjects_v1 objects;
    // One path of each form. The Windows one must reach the scan converted, the host one as it is.
    objects.Objects.emplace_back(0, u"C:\\Users\\me\\Downloads");
    objects.Objects.emplace_back(0, u"/srv/share");
    const PolicyPtr params = stored(objects);
    manage("CCT_{A}", CCTMC_Start, params.get());
    ASSERT_TRUE(reaches("CCT_{A}", CCTS_Running));
    const std::vector<std::string> expected = {tsl::tools::host_path("C:\\Users\\me\\Downloads"),
                                               "/srv/share"};
    // The scan starts on its work's own thread, after the engine's options are in force.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(control_.mutex);
            // The deadline also leads into the comparison, so a scan that never starts fails on
            // its empty roots instead of hanging the test.
            if (control_.started > 0 || std::chrono::steady_clock::now() >= until) {
                EXPECT_EQ(control_.roots, expected);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto r = core_->reports().get(state("CCT_{A}").report_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, static_cast<DWORD>(tsl::service::ReportKind::objects));
    // The report names the converted paths, the same ones the scan was given.
    EXPECT_EQ(r->objects, expected);
    control_.let_end();
    ASSERT_TRUE(reaches("CCT_{A}", CCTS_Completed));
}

TEST_F(ScanTasks, ReportsSurviveARestartAndARunCutOffBecomesInterrupted) {
    const std::string a = sample("a.exe");
    control_.reset({{scan::Finding::Kind::detected, a, "Eicar-Test-Signature"}});
    // Mode 1 leaves the sample in place, so the second run can report the same file again.
    set_mode(1);
    manage("CCT_FullScan", CCTMC_Start);
    const DWORD first = state("CCT_FullScan").report_id;
    ASSERT_TRUE(report_with(first, 1));
    control_.let_end();
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Completed));
    // A second run, cut off while it runs: the service object goes away.
    control_.reset({{scan::Finding::Kind::detected, a, "Eicar-Test-Signature"}});
    manage("CCT_FullScan", CCTMC_Start);
    const DWORD second = state("CCT_FullScan").report_id;
    // Waits until the finding is in the report, so there is something for the cut-off run to keep.
    ASSERT_TRUE(report_with(second, 1));
    // The second run was never released, so it is still going when the service is destroyed. The
    // job's destructor stops its thread, yet after the restart the report must read as interrupted
    // and not as stopped.
    core_.reset();

    core_ = make();
    const auto kept = core_->reports().get(first);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, static_cast<DWORD>(CCTS_Completed));
    ASSERT_EQ(kept->findings.size(), 1u);
    EXPECT_EQ(kept->findings[0].path, a);
    const auto cut = core_->reports().get(second);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->state, tsl::service::kReportInterrupted);
    ASSERT_EQ(cut->findings.size(), 1u);
    EXPECT_EQ(cut->findings[0].detail, "Eicar-Test-Signature");

    // Ids go on; a deleted report's file goes, and its id is not handed out again.
    Request del(cmd::kDeleteReportManagerRecord);
    // The newest report is the one deleted, which is what puts the numbering to the test. Say the
    // two runs had ids 1 and 2: only 1 is left on disk, and counting on from there would hand out
    // 2 again.
    del.dword(tsl::service::entry::kValue, second);
    ask(del);
    EXPECT_FALSE(
        std::filesystem::exists(root_.path() + "/reports/" + std::to_string(second) + ".report"));
    // The restart drops whatever the service had in memory, so the next id has to come from disk.
    core_.reset();
    core_ = make();
    // No findings and already released: the run ends by itself.
    control_.reset({}, true);
    manage("CCT_FullScan", CCTMC_Start);
    EXPECT_EQ(state("CCT_FullScan").report_id, second + 1);
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Completed));
    Request all(cmd::kDeleteAllReportManagerRecords);
    ask(all);
    EXPECT_TRUE(core_->reports().summaries().empty());
    for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/reports")) {
        // Deleting all reports leaves this one file in the folder, so the reports can go without
        // the record of the last id going with them.
        EXPECT_EQ(e.path().filename(), "last-id");
    }
}

TEST_F(ScanTasks, AReportFileThatDoesNotCheckOutIsKeptAside) {
    // The service has to be down while the files are planted, since reports are read when make()
    // loads it.
    core_.reset();
    const std::string folder = root_.path() + "/reports/";
    std::ofstream(folder + "7.report") << "not a report record at all, only some bytes";
    // A whole report record under another id's name.
    ServiceReport other;
    // The record is sound in itself, but it says 9 and its file will be called 8, so the name and
    // the content disagree.
    other.id = 9;
    other.task = "CCT_FullScan";
    const PolicyPtr record(StoreServiceReport(other, true, 0, 100, 1 << 20, nullptr));
    std::ofstream(folder + "8.report", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.get()), PolicyGetSize(record.get()));
    core_ = make();
    EXPECT_TRUE(core_->reports().summaries().empty());
    // Neither file is listed, and neither is deleted: each gets .damaged added to its name, so its
    // content can still be looked at.
    EXPECT_TRUE(std::filesystem::exists(folder + "7.report.damaged"));
    EXPECT_TRUE(std::filesystem::exists(folder + "8.report.damaged"));
}

TEST_F(ScanTasks, TheReportExtensionsListGetAndQuarantineWhatIsStillThere) {
    const std::string a = sample("a.exe", "one");
    const std::string b = sample("b.exe", "two");
    const std::string gone = sample("c.exe", "three");
    control_.reset({{scan::Finding::Kind::detected, a, "Sig.A"},
                    {scan::Finding::Kind::detected, b, "Sig.B"},
                    {scan::Finding::Kind::detected, gone, "Sig.C"}},
                   true);
    // The detections must stay in place during the scan, or the request to quarantine the report
    // would find nothing to move.
    set_mode(1);
    manage("CCT_FullScan", CCTMC_Start);
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Completed));
    const DWORD id = state("CCT_FullScan").report_id;

    Request list(tsl::service::kListReportsCommand);
    const PolicyPtr listed = ask(list);
    ASSERT_NE(listed, nullptr);
    ServiceReport summary;
    ASSERT_TRUE(LoadServiceReport(
        tsl::policy::nested_record(PolicyFindEntry(listed.get(), re::kItem)), summary));
    EXPECT_EQ(summary.id, id);
    EXPECT_EQ(summary.detections, 3u);
    // The list carries counts only: three detections, but no findings. Those come with the get
    // command.
    EXPECT_TRUE(summary.findings.empty());

    Request get(tsl::service::kGetReportCommand);
    // Findings are numbered from zero, so starting at 1 skips Sig.A and leaves Sig.B and Sig.C.
    get.dword(re::kReportId, id).dword(re::kFirstFinding, 1);
    const PolicyPtr got = ask(get);
    ServiceReport page;
    ASSERT_TRUE(
        LoadServiceReport(tsl::policy::nested_record(PolicyFindEntry(got.get(), re::kItem)), page));
    EXPECT_EQ(page.first_finding, 1u);
    ASSERT_EQ(page.findings.size(), 2u);
    EXPECT_EQ(page.findings[0].detail, "Sig.B");

    // b changes after the scan and c is gone: only a moves.
    std::ofstream(b, std::ios::app) << "more";
    std::filesystem::remove(gone);
    Request refused(tsl::service::kQuarantineReportCommand);
    refused.dword(re::kReportId, id);
    tsl::ccservice::Caller ordinary;
    // An ordinary user's request is answered with a refused status, and the file stays. This has
    // to come before the real move, while there is still something to protect.
    ordinary.uid = 4242;
    const PolicyPtr no = ask(refused, ordinary);
    DWORD status = 0;
    ASSERT_TRUE(tsl::entry_dword(PolicyFindEntry(no.get(), re::kStatus), status));
    EXPECT_EQ(status, tsl::service::kReportRefused);
    EXPECT_TRUE(std::filesystem::exists(a));

    Request move(tsl::service::kQuarantineReportCommand);
    move.dword(re::kReportId, id);
    const PolicyPtr moved = ask(move);
    DWORD count = 0;
    ASSERT_TRUE(tsl::entry_dword(PolicyFindEntry(moved.get(), re::kMoved), count));
    // Only a still matches what the scan saw: b has grown by four bytes and c was removed.
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(std::filesystem::exists(a));
    std::vector<std::string> reasons;
    // The reply has one item for each detection that was not moved, in the report's order, so b's
    // reason comes before c's. Field 2 of an item is the reason's text.
    for (POLICY_ENTRY* e = PolicyFindEntry(moved.get(), re::kItem); e != nullptr;
         e = PolicyNextEntryWithId(moved.get(), e, re::kItem)) {
        reasons.push_back(tsl::entry_text(PolicyFindEntry(tsl::policy::nested_record(e), 2)));
    }
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"it has changed since the scan", "it is no longer there"}));
    const auto after = core_->reports().get(id);
    ASSERT_TRUE(after);
    // The stored report is updated too: the finding changes from left to quarantined and gets its
    // item id.
    EXPECT_EQ(after->findings[0].action, static_cast<DWORD>(ReportAction::quarantined));
    EXPECT_NE(after->findings[0].item_id, 0u);

    // A request whose id is not 4 bytes costs the connection.
    PolicyPtr bad(PolicyClose(PolicyCreate(tsl::service::kGetReportCommand, 0, 0)));
    // This record has no id entry at all. handle() is called directly because ask() would drop the
    // close flag.
    EXPECT_TRUE(core_->handle(tsl::service::kGetReportCommand, bad.get(), admin_).close);
}

TEST_F(ScanTasks, TheStatusRecordsAreComposedAndNeverStored) {
    // Asks for the record type of the object passed in and loads the answer into it. False means
    // that the reply held no such record or that it did not load. The nested record is read while
    // the reply is still held.
    auto status = [this](CBase& into) {
        Request q(cmd::kGetUserSettings);
        q.dword(tsl::service::entry::kSettings, into.m_dwRecordType);
        const PolicyPtr reply = ask(q);
        POLICY* r = tsl::policy::nested_record(
            PolicyFindEntry(reply.get(), tsl::service::entry::kSettings));
        return r != nullptr && into.Load(r) == 0;
    };
    Private::CFullScanStatus_v1 never;
    ASSERT_TRUE(status(never));
    // Before any run the state is 0 and Flag4 says that a scan is due. It goes to 1 while running,
    // with Flag1 set, and then to 3. Flag4 is cleared once a full scan has completed.
    EXPECT_EQ(never.State, 0u);
    EXPECT_EQ(never.Flag4, 1);  // a full scan is due

    control_.reset({{scan::Finding::Kind::detected, sample("a.exe"), "Sig.A"}});
    set_mode(1);
    manage("CCT_FullScan", CCTMC_Start);
    ASSERT_TRUE(report_with(state("CCT_FullScan").report_id, 1));
    Private::CFullScanStatus_v1 running;
    ASSERT_TRUE(status(running));
    EXPECT_EQ(running.State, 1u);
    EXPECT_EQ(running.Flag1, 1);
    control_.let_end();
    ASSERT_TRUE(reaches("CCT_FullScan", CCTS_Completed));
    Private::CFullScanStatus_v1 done;
    ASSERT_TRUE(status(done));
    EXPECT_EQ(done.State, 3u);  // completed with detections
    EXPECT_EQ(done.Flag1, 0);
    EXPECT_EQ(done.Flag3, 1);  // left where it was
    EXPECT_EQ(done.Flag4, 0);

    // An attempt and a success at the same moment, a minute ago, make the update's state 1. This
    // is the real time, not the service's now_.
    facts_.last_attempt = facts_.last_success = std::time(nullptr) - 60;
    facts_.bases_date = 1700000000;
    facts_.signatures = 1234;
    Private::CUPDStatus_v1 update;
    ASSERT_TRUE(status(update));
    EXPECT_EQ(update.State, 1u);
    EXPECT_EQ(update.Flag1, 0);
    EXPECT_EQ(update.Value2, 1700000000u);
    EXPECT_EQ(update.Value3, 1234u);
    EXPECT_EQ(update.SecondState, 0u);
    // Only the error text changes, and both times stay equal. That alone turns the state from 1 to
    // 2 and sets Flag2.
    facts_.last_error = "no source answered";
    Private::CProductStatus_v1 product;
    ASSERT_TRUE(status(product));
    // The product's status carries the full scan's status inside it, and the two must agree.
    EXPECT_EQ(product.FullScanStatus.State, 3u);
    Private::CUPDStatus_v1 failed;
    ASSERT_TRUE(status(failed));
    EXPECT_EQ(failed.State, 2u);
    EXPECT_EQ(failed.Flag2, 1);
    Private::CRTPGUIStatus_v1 rtp;
    ASSERT_TRUE(status(rtp));
    EXPECT_EQ(rtp.State, tsl::ccservice::kRtpUnavailable);

    // A set of a status record is refused.
    Private::CFullScanStatus_v1 forged;
    // A value that differs from the true 3, so if the set were accepted the next answer would show
    // it.
    forged.State = 2;
    const PolicyPtr r = stored(forged);
    Request q(cmd::kSendUserSettings);
    q.record(tsl::service::entry::kSettings, r.get());
    ask(q);
    Private::CFullScanStatus_v1 still;
    ASSERT_TRUE(status(still));
    EXPECT_EQ(still.State, 3u);
}

TEST(ReportRecord, PagesAndRefusesWhatDoesNotCheckOut) {
    ServiceReport r;
    r.id = 3;
    r.task = "CCT_FullScan";
    r.state = CCTS_Completed;
    r.objects = {"/home"};
    for (int i = 0; i < 5; ++i) {
        ServiceReportFinding f;
        f.path = "/home/f" + std::to_string(i);
        f.detail = "Sig";
        // Findings 0, 2 and 4 have an identity, and the inode is 100 plus the index, so each
        // finding can be told apart after loading.
        f.has_identity = i % 2 == 0;
        f.inode = static_cast<std::uint64_t>(i) + 100;
        r.findings.push_back(f);
    }
    bool more = false;
    // Starts at finding 1 and takes two, f1 and f2. Findings 3 and 4 are still to come, so `more`
    // is set.
    const PolicyPtr page(StoreServiceReport(r, true, 1, 2, 1 << 20, &more));
    EXPECT_TRUE(more);
    ServiceReport back;
    ASSERT_TRUE(LoadServiceReport(page.get(), back));
    // A page keeps the total of the whole report, 5, next to its own start, so a reader knows
    // where it is and how much there is.
    EXPECT_EQ(back.findings_total, 5u);
    EXPECT_EQ(back.first_finding, 1u);
    ASSERT_EQ(back.findings.size(), 2u);
    EXPECT_EQ(back.findings[0].path, "/home/f1");
    EXPECT_FALSE(back.findings[0].has_identity);
    EXPECT_TRUE(back.findings[1].has_identity);
    // f2 is the page's second finding: an even index, so it has an identity, and 100 + 2 is its
    // inode.
    EXPECT_EQ(back.findings[1].inode, 102u);
    EXPECT_EQ(back.objects, r.objects);

    // A record that claims fewer findings than it carries, or of another type, does not load.
    ServiceReport untouched;
    // The id marks the object: a load that fails must leave its target as it was.
    untouched.id = 77;
    // Ten are asked for from finding 4 on, but only one is left, so the record holds a total of 5
    // and one finding.
    PolicyPtr forged(StoreServiceReport(r, true, 4, 10, 1 << 20, nullptr));
    POLICY_ENTRY* total = PolicyFindEntry(forged.get(), 13);
    ASSERT_NE(total, nullptr);
    // The total is 5, held in its lowest byte, which comes first. Clearing that byte makes the
    // whole number 0.
    PolicyEntryData(total)[0] = 0;  // zero findings, yet one follows
    EXPECT_FALSE(LoadServiceReport(forged.get(), untouched));
    // A well-formed record without fields, so its type alone is reason enough to refuse it.
    PolicyPtr other(PolicyClose(PolicyCreate(0x1234, 0, 0)));
    EXPECT_FALSE(LoadServiceReport(other.get(), untouched));
    EXPECT_EQ(untouched.id, 77u);
}

}  // namespace
