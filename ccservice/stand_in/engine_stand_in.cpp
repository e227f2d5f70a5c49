// Stands in for the engine's shared part (scan/engine.cpp) until the scan room has it, so that
// the service links: an engine that is never ready. ccservice/CMakeLists.txt builds it only while
// that file is missing.
#include "ccservice/scan/engine.h"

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

}  // namespace tsl::ccservice::scan
