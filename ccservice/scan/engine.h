// The scanning engine as the rest of the service sees it: one call that judges an open file, the
// options that change a verdict, and what the engine's state is. The engine is a process of its
// own (clamd_engine.h, on POSIX systems); where there is none, every scan fails with the reason.
//
// Any thread may call any member at any time; scan() is meant to be called by many at once.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace tsl::ccservice::scan {

struct Verdict {
    enum class Kind {
        clean,
        detected,   // detail: the signature's name
        failed,     // detail: why the file was not judged (the engine's reason, or its state)
        cancelled,  // the caller's stop was requested before a verdict came
    };
    Kind kind = Kind::clean;
    std::string detail;
};

// The engine's options that change a verdict. A file found clean under one set of options is not
// known clean under another (verdict_cache.h keys by digest()).
struct EngineOptions {
    bool archives = true;     // look inside archives
    bool mail = true;         // mail files and mailboxes
    bool documents = true;    // office documents and PDFs
    bool executables = true;  // programs (PE, ELF) and their packers
    bool heuristics = false;  // broken executables, encrypted archives and the like as detections
    std::uint32_t max_file_mib = 100;  // larger files, and archive members, are not looked into
    std::uint32_t max_recursion = 16;  // archives within archives

    std::uint64_t digest() const;
    bool operator==(const EngineOptions&) const = default;
};

struct EngineStatus {
    bool ready = false;
    std::string error;                   // why the engine is not ready; empty when it is
    bool starting = false;               // not ready yet, and nothing failed: it loads its bases
    std::uint64_t bases_generation = 0;  // changes whenever the engine judges by other bases
    std::uint32_t signatures = 0;        // signatures loaded, 0 when unknown
    std::int64_t bases_date = 0;         // the bases' build time, seconds since 1970; 0 unknown
    std::string version;                 // the engine's own version text and its bases'
    EngineOptions options;               // the options in force
};

class Engine {
public:
    virtual ~Engine() = default;

    // Judges the regular file open for reading on `fd`, from its start; the descriptor stays the
    // caller's. Blocks until the verdict, or returns Kind::cancelled within a fraction of a
    // second of `cancel` being requested. When the engine dies in the middle, the file is judged
    // again by the restarted engine; Kind::failed only when that is not possible.
    virtual Verdict scan(int fd, std::stop_token cancel) = 0;

    // Puts other options in force (at once, for the next files; files in flight keep theirs).
    virtual void configure(const EngineOptions& options) = 0;

    // Loads the bases now in the engine's bases folder, keeping the old ones until the new are
    // loaded; bases_generation changes. False, with the reason, when they could not be loaded (the
    // old ones stay in force).
    virtual bool reload(std::string& why) = 0;

    virtual EngineStatus status() const = 0;

    // How many files the engine judges at once; a scan keeps that many in flight.
    virtual unsigned concurrency() const = 0;
};

// An engine that judges nothing: every scan fails with `reason` (a system without one).
std::unique_ptr<Engine> unavailable_engine(std::string reason);

}  // namespace tsl::ccservice::scan
