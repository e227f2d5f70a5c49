#include "ccservice/scan/engine.h"

#include <utility>

namespace tsl::ccservice::scan {

namespace {

// FNV-1a, 64 bits, over the fields in a fixed order and byte order: the same options give the
// same digest in every run and on every machine.
class Fnv {
public:
    void add(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xffU;
            hash_ *= 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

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
    const std::string reason_;
};

}  // namespace

std::uint64_t EngineOptions::digest() const {
    Fnv fnv;
    fnv.add(1, 1);  // the layout below; a new field changes it
    fnv.add(archives ? 1 : 0, 1);
    fnv.add(mail ? 1 : 0, 1);
    fnv.add(documents ? 1 : 0, 1);
    fnv.add(executables ? 1 : 0, 1);
    fnv.add(heuristics ? 1 : 0, 1);
    fnv.add(max_file_mib, 4);
    fnv.add(max_recursion, 4);
    return fnv.value();
}

std::unique_ptr<Engine> unavailable_engine(std::string reason) {
    return std::make_unique<UnavailableEngine>(std::move(reason));
}

}  // namespace tsl::ccservice::scan
