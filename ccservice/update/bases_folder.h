// The engine's bases folder, in the service's state folder (<state>/bases, the service's alone):
//
//   gen-<n>/          a generation of bases an update brought (n counts up from 1)
//   gen-<n>.partial/  one being fetched; it takes its name only once it is whole and checked
//   current           a symbolic link to the bases in force: the engine's database folder
//
// The engine is given current() once and reloads through it. Switching bases is one atomic step:
// a new link is made under a temporary name and renamed over `current`, and the folder flushed.
// The generation in force and the one before it (to fall back to) are kept; prune() removes the
// older ones. `current` may also lead outside the folder, to where the first bases came from
// (choose_bases).
//
// POSIX systems only (posix/bases_folder.cpp); on Windows open() says the bases folder is not
// available there, and nothing else is to be called.
//
// Not locked: the updater uses it from one thread at a time; choose_bases runs at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ccservice/system/service_log.h"

namespace tsl::ccservice::update {

class BasesFolder {
public:
    explicit BasesFolder(std::string folder);

    // Makes the folder (mode 0700) when it is missing and checks that it is the service's own (a
    // folder, not a link, owned by the service's user, nothing for group or others); removes what
    // interrupted updates left (partial generations, a temporary link). Empty, or why not.
    std::string open();

    const std::string& path() const { return folder_; }
    // The link the engine is given as its database folder.
    std::string current() const;
    // Where `current` leads now, as the link says ("gen-4", or an absolute path); empty when there
    // is no link.
    std::string target() const;
    // The generation `current` leads to; 0 when it leads elsewhere or nowhere.
    std::uint64_t current_generation() const;
    // The generations present (whole ones, not partial), in ascending order.
    std::vector<std::uint64_t> generations() const;
    static std::string generation_name(std::uint64_t n);

    // Makes a new, empty generation under its temporary name: its number (one more than any
    // present) and its path. Empty, or why not.
    std::string begin_generation(std::uint64_t& n, std::string& partial_path);
    // Gives the generation its own name (the partial folder's files flushed first).
    std::string finish_generation(std::uint64_t n);
    // Removes generation n, whole or partial; never the one `current` leads to.
    void remove_generation(std::uint64_t n);
    // Points `current` at `target` (a generation's name, or an absolute folder). Empty, or why not
    // (the link stays as it was).
    std::string point_at(const std::string& target);
    // Keeps the generation in force and the newest one before it; removes the others.
    void prune();

private:
    std::string folder_;
};

// Where the first bases may come from, in this order (see choose_bases).
struct BasesOrigins {
    std::string given;                       // --bases DIR; empty: not given
    std::string system = "/var/lib/clamav";  // a system database; empty: none
    std::string application;                 // the library's Bases folder, host path; empty: none
};

struct BasesChoice {
    std::string error;   // --bases was refused (naming the folder and why); nothing was changed
    std::string source;  // where `current` leads now; empty: no bases at all
    std::string origin;  // "given", "generation", "system", "application" or empty
};

// Decides at start where the bases come from and points `current` there:
//  1. `given`, only when the folder and every folder above it belong to root or the service's
//     user and no one else can write them (a folder above may be writable by all when it is
//     root's and sticky, as /tmp: nobody can then rename or replace what lies in it). Otherwise
//     the choice ends with `error` and nothing changes: the service is not to start on bases
//     it was told to use but cannot trust.
//  2. the newest generation an earlier update left.
//  3. `system`, when it holds databases and only root, the service's user or a system account
//     (uid below 1000, as the packages' own account) can write it and the folders above it.
//  4. `application`, when it holds databases and only root can write it (it is normally open to
//     every user: then it is ignored, with one log line).
// A source that is not used is logged with why. No source: `current` is removed, and the engine
// then reports that it has no bases.
BasesChoice choose_bases(BasesFolder& folder, const BasesOrigins& origins, ServiceLog& log);

// Empty when `dir` (resolved through its links) and every folder above it are folders owned by
// root, the service's user or (`system_accounts`) a uid below 1000, or (`root_only`) by root alone,
// and writable by no one else (see choose_bases for the sticky folders above); else why not,
// naming the folder at fault.
std::string check_trusted_folder(const std::string& dir, bool system_accounts, bool root_only,
                                 std::string* resolved = nullptr);

// Whether the folder holds at least one regular file with a database name (manifest.h).
bool holds_databases(const std::string& dir);

}  // namespace tsl::ccservice::update
