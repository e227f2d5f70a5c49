// Until the scan room (ccservice/scan/) has its implementation, this stands in for it so that the
// service links: an engine that is never ready, a scan that finds nothing, a cache that knows no
// file, the roots, and the on-demand settings read as scan_settings.h says in its simplest terms.
// ccservice/CMakeLists.txt builds it only while "scan" is not one of the service's rooms.
#include <algorithm>

#include "ccservice/scan/engine.h"
#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/scan_settings.h"
#include "ccservice/scan/verdict_cache.h"

namespace tsl::ccservice::scan {
namespace {

class UnavailableEngine final : public Engine {
public:
    explicit UnavailableEngine(std::string reason) : reason_(std::move(reason)) {}
    Verdict scan(int, std::stop_token) override { return {Verdict::Kind::failed, reason_}; }
    void configure(const EngineOptions&) override {}
    bool reload(std::string& why) override {
        why = reason_;
        return false;
    }
    EngineStatus status() const override {
        EngineStatus s;
        s.error = reason_;
        return s;
    }
    unsigned concurrency() const override { return 1; }

private:
    std::string reason_;
};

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

std::uint64_t EngineOptions::digest() const {
    return (archives ? 1u : 0u) | (mail ? 2u : 0u) | (documents ? 4u : 0u) |
           (executables ? 8u : 0u) | (heuristics ? 16u : 0u) |
           (static_cast<std::uint64_t>(max_file_mib) << 8) |
           (static_cast<std::uint64_t>(max_recursion) << 40);
}

std::unique_ptr<Engine> unavailable_engine(std::string reason) {
    return std::make_unique<UnavailableEngine>(std::move(reason));
}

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

struct VerdictCache::State {};

VerdictCache::VerdictCache(std::size_t) : state_(new State) {}
VerdictCache::~VerdictCache() {
    delete state_;
}
bool VerdictCache::known_clean(const FileKey&) {
    return false;
}
void VerdictCache::remember_clean(const FileKey&) {}
void VerdictCache::clear() {}
std::size_t VerdictCache::size() const {
    return 0;
}

ScanRequest scan_request(const Private::CUserSettingsODS_v1& settings,
                         std::vector<std::string> roots) {
    ScanRequest request;
    request.roots = std::move(roots);
    request.hidden = settings.Include5 != 0;
    request.one_file_system = settings.Include6 == 0;
    request.low_priority = settings.AuxFlag1 != 0;
    return request;
}

EngineOptions engine_options(const Private::CUserSettingsODS_v1& settings) {
    EngineOptions options;
    options.archives = settings.Include1 != 0;
    options.mail = settings.Include2 != 0;
    options.documents = settings.Include3 != 0;
    options.executables = settings.Include4 != 0;
    return options;
}

bool quarantines_detections(const Private::CUserSettingsODS_v1& settings) {
    return settings.Mode == 2;
}

}  // namespace tsl::ccservice::scan
