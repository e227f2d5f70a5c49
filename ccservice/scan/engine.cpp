// What every engine shares: the digest of its options and the engine of a system without one.
#include "ccservice/scan/engine.h"

#include <utility>

namespace tsl::ccservice::scan {

std::uint64_t EngineOptions::digest() const {
    // FNV-1a over the fields, in declaration order.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    };
    add(archives);
    add(mail);
    add(documents);
    add(executables);
    add(heuristics);
    add(max_file_mib);
    add(max_recursion);
    return h;
}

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
        EngineStatus status;
        status.error = reason_;
        return status;
    }
    unsigned concurrency() const override { return 1; }

private:
    std::string reason_;
};

}  // namespace

std::unique_ptr<Engine> unavailable_engine(std::string reason) {
    return std::make_unique<UnavailableEngine>(std::move(reason));
}

}  // namespace tsl::ccservice::scan
