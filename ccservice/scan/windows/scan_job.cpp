// The on-demand scan where the service has no way to walk and judge files: every scan ends at
// once with one failed finding saying so, and there are no roots to scan.
#include <atomic>
#include <thread>
#include <utility>

#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/verdict_cache.h"

namespace tsl::ccservice::scan {

namespace {

class UnavailableScanJob final : public ScanJob {
public:
    UnavailableScanJob(ScanRequest request, ScanObserver& observer)
        : request_(std::move(request)), observer_(observer) {}

    ~UnavailableScanJob() override {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void launch() {
        // On a thread of the scan's own, as everywhere: the caller may hold its lock.
        thread_ = std::thread([this] {
            Finding finding;
            finding.kind = Finding::Kind::failed;
            finding.path = request_.roots.empty() ? std::string() : request_.roots.front();
            finding.detail = "scanning is not available on this system";
            observer_.found(finding);
            ended_.store(true);
            observer_.finished(false);
        });
    }

    void pause() override {}
    void resume() override {}
    void stop() override {}
    ScanProgress progress() const override {
        ScanProgress p;
        p.counted = ended_.load();
        return p;
    }
    bool done() const override { return ended_.load(); }

private:
    const ScanRequest request_;
    ScanObserver& observer_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ScanJob> ScanJob::start(Engine&, VerdictCache&, ScanRequest request,
                                        ScanObserver& observer) {
    auto job = std::make_unique<UnavailableScanJob>(std::move(request), observer);
    job->launch();
    return job;
}

std::vector<std::string> local_file_system_roots() {
    return {};
}

std::vector<std::string> removable_media_roots() {
    return {};
}

}  // namespace tsl::ccservice::scan
