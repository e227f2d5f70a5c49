// One on-demand scan: a walk of the objects asked for, the engine's verdict on every file in it,
// on parallel workers at low priority. The task room (tasks/) runs one per scan task and turns
// what it reports into the task's state, its report and the quarantine.
//
// The walk follows no symbolic link out of the tree, never enters /proc, /sys or /dev (nor any
// pseudo file system), stays on one file system when asked, and opens every file itself without
// following links (the descriptor it opened is the file the engine judges). A file that cannot be
// read is a finding, not a failure of the scan. A cheap walk counts ahead, so progress is files
// and bytes done against a total that is final once the count is done.
//
// Symbolic links, devices, fifos and sockets met in the walk are passed over without a finding; a
// root that is neither a folder nor a regular file is one ("not a regular file"). A root named
// twice, or lying inside another root, is walked once (unless the walk stays on one file system,
// as the roots of a full scan are mount points).
//
// Members may be called from any thread. The observer is called from the scan's own threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ccservice/scan/engine.h"

namespace tsl::ccservice::scan {

class VerdictCache;

// Whose eyes a scan sees with: a scan asked for by an ordinary user walks only into folders that
// user may read and search (and only when it may search every folder above a root) and judges
// only files it may read, by the permission bits (access control lists are not read), so that a
// report never names what the user could not have listed itself.
struct Reader {
    std::uint32_t uid = 0;
    std::vector<std::uint32_t> groups;  // its group and supplementary groups
};

struct ScanRequest {
    std::vector<std::string> roots;  // host paths (absolute): folders and files
    // Exclusions: an absolute path excludes that file or folder (and all in it); any other text,
    // and an absolute path holding '*', '?' or '[', is a pattern (fnmatch without flags: '*'
    // matches '/' too) matched against the whole path when it holds a '/', else against the name.
    std::vector<std::string> exclusions;
    bool hidden = true;            // files and folders whose name starts with '.'
    bool one_file_system = false;  // stay on the file system of each root
    bool low_priority = true;      // nice 19 and the idle I/O class for the scan's threads
    unsigned workers = 0;          // files in flight; 0: as many as the engine takes at once
    std::optional<Reader> reader;  // none: everything the service may read
};

// Every field only rises from one progress() to the next. Until the scan is done, files_done and
// bytes_done stay below their totals (when those are not 0); once it is done unstopped they equal
// them.
struct ScanProgress {
    std::uint64_t files_done = 0;  // judged, skipped or unreadable
    std::uint64_t bytes_done = 0;
    std::uint64_t files_total = 0;  // the count ahead; final once counted is true
    std::uint64_t bytes_total = 0;
    bool counted = false;
    std::uint64_t detections = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t from_cache = 0;  // files known clean without asking the engine
};

struct Finding {
    enum class Kind {
        detected,    // detail: the signature's name
        unreadable,  // detail: why (permission denied, vanished, not a regular file, ...)
        failed,      // the engine could not judge it; detail: why
    };
    Kind kind = Kind::detected;
    std::string path;
    std::string detail;
};

class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // Each finding once, as it is made, one call at a time; keep it short (the workers wait).
    virtual void found(const Finding& finding) = 0;
    // The scan ended: all files done, or stopped. Called once, last; the job may be destroyed
    // from within it.
    virtual void finished(bool stopped) = 0;
};

class ScanJob {
public:
    // Starts the scan on threads of its own; the engine, the cache and the observer must outlive
    // the job.
    static std::unique_ptr<ScanJob> start(Engine& engine, VerdictCache& cache, ScanRequest request,
                                          ScanObserver& observer);
    virtual ~ScanJob() = default;  // stops the scan and waits for its threads

    // Within a fraction of a second: no file is started while paused (files in flight are
    // cancelled and judged again on resume); stop ends the scan, and the observer hears
    // finished(true).
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;

    virtual ScanProgress progress() const = 0;
    virtual bool done() const = 0;
};

// The roots of the full scan (the machine's local file systems) and of the removable-drives scan
// (the mounted removable media: under /media, /run/media, and udisks' mounts), read from the
// mount table now.
std::vector<std::string> local_file_system_roots();
std::vector<std::string> removable_media_roots();

}  // namespace tsl::ccservice::scan
