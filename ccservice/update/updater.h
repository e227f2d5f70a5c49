// The update of the engine's bases: the update sources taken in order until one succeeds, its
// files fetched into a new generation of the bases folder (bases_folder.h), checked, loaded by a
// scratch engine, then put in force.
//
// A source is a folder ("/var/mirror/bases"), a "file://" address of one, or an "http://" or
// "https://" address under which the files lie; it holds the list "bases.lst" and the files it
// names (manifest.h). Any other form (ftp:// among them) is refused with why. Over HTTP: libcurl,
// only the http and https protocols (redirects too, at most UpdateLimits::redirects of them), a
// connection timeout (name lookup included), a stall timeout (less than UpdateLimits::slowest
// bytes a second for that long, so that a server trickling bytes cannot hold an update), and a size
// cap per file and for the whole update. A folder's files are opened without following a link at
// their names and must be regular files.
//
// One source, step by step; the first failure ends the source's turn, removes what was fetched,
// and the next source is tried:
//  1. the list is fetched and read (refused whole when it does not check out);
//  2. each file is fetched into gen-<n>.partial, its size and SHA-256 compared with the list;
//  3. the scratch engine loads the new bases: `clamscan --database=<partial> --bytecode=no` on an
//     empty file must exit 0 within UpdateLimits::verify and say "Known viruses: N" with N > 0;
//  4. the generation takes its name, `current` is switched to it and Engine::reload() called;
//     when the engine cannot load it, `current` goes back to what it led to before, the engine
//     reloads that, and the new generation is removed;
//  5. the verdict cache is dropped (a file found clean may not be clean by the new bases), and
//     the generations older than the one before are removed.
// Nothing changes in force before step 4, so a damaged or refused source leaves the bases as
// they were.
//
// The facts (UpdateFacts) are kept in <state>/update/facts, written durably after every attempt,
// and read back by load(). One update at a time: a run() while another runs fails at once.
//
// POSIX systems only (posix/updater.cpp); on Windows every run fails saying that updates are not
// available on this system.
//
// Members may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "ccservice/scan/engine.h"
#include "ccservice/system/service_log.h"
#include "ccservice/update/bases_folder.h"
#include "ccservice/update/update_facts.h"

namespace tsl::ccservice::update {

struct UpdateLimits {
    std::chrono::milliseconds connect{5000};    // to reach an HTTP server, name lookup included
    std::chrono::seconds stall{30};             // slower than `slowest` for that long ends it
    long slowest = 1024;                        // bytes per second (a trickle is a stall too)
    std::uint64_t file_bytes = 512ull << 20;    // one file at most
    std::uint64_t total_bytes = 2048ull << 20;  // one update at most
    long redirects = 3;
    std::chrono::seconds verify{300};  // the scratch engine's load
};

struct UpdateProgress {
    std::uint32_t files_done = 0;
    std::uint32_t files_total = 0;  // 0 until the list is read
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool verifying = false;      // the files are all in; the scratch engine loads them
    bool between_files = false;  // no transfer is under way (a pause may hold here)
};

struct UpdaterConfig {
    std::string folder;                          // <state>/update: the facts, the empty file
    std::string clamscan = "/usr/bin/clamscan";  // the scratch engine
    UpdateLimits limits;
    std::function<void()> drop_verdicts;  // the verdict cache's clear
};

class Updater {
public:
    Updater(BasesFolder& bases, scan::Engine& engine, UpdaterConfig config, ServiceLog& log);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Makes the folder (0700) when missing and reads the facts an earlier run kept.
    void load();

    // Runs one update over `sources` (see above); blocks until it ends. True when new bases are
    // in force. `progress` is called on this thread as the work goes on; a stop ends the transfer
    // under way and the update fails ("stopped") without changing anything.
    bool run(const std::vector<std::string>& sources, const std::stop_token& stop,
             const std::function<void(const UpdateProgress&)>& progress = {});

    UpdateFacts facts() const;

private:
    struct Attempt;
    bool try_source(const std::string& source, Attempt& attempt, std::string& why);
    void save_facts();

    BasesFolder& bases_;
    scan::Engine& engine_;
    const UpdaterConfig config_;
    ServiceLog& log_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;  // facts_
    UpdateFacts facts_;
};

// The update sources the updater's settings name (CUserSettingsUpdater_v1::UpdateSources, read
// from the machine's registry, else the built-in addresses).
std::vector<std::string> configured_update_sources();

// The facts as kept in their file, and back. parse_facts takes what it can read of each line and
// ignores the rest (a damaged file loses facts, never the service).
std::string format_facts(const UpdateFacts& facts);
UpdateFacts parse_facts(const std::string& text);

}  // namespace tsl::ccservice::update
