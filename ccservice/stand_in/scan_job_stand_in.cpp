// Stands in for the on-demand scan (scan/<system>/scan_job.cpp) until the scan room has it, so
// that the service links: a scan that finds nothing, and the roots. ccservice/CMakeLists.txt
// builds it only while that file is missing.
#include "ccservice/scan/scan_job.h"

namespace tsl::ccservice::scan {
namespace {

class EmptyJob final : public ScanJob {
public:
    explicit EmptyJob(ScanObserver& observer) { observer.finished(false); }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    ScanProgress progress() const override {
        ScanProgress p;
        p.counted = true;
        return p;
    }
    bool done() const override { return true; }
};

}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): the header's signature
std::unique_ptr<ScanJob> ScanJob::start(Engine&, VerdictCache&, ScanRequest,
                                        ScanObserver& observer) {
    return std::make_unique<EmptyJob>(observer);
}

std::vector<std::string> local_file_system_roots() {
    return {"/"};
}

std::vector<std::string> removable_media_roots() {
    return {};
}

}  // namespace tsl::ccservice::scan
