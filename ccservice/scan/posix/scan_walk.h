// The walk of a scan's roots (scan_job.h): which entries a scan meets, by the rules of its request.
// Folders are opened relative to their open parent (never through a symbolic link) and read one
// entry at a time; the walk holds one open folder per level, at most kMostDepth levels, so its
// memory is bounded by the depth of the tree, not by its size. What to do with each file is the
// visitor's. One thread per walk.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ccservice/scan/scan_job.h"

namespace tsl::ccservice::scan {

// The request's exclusions and choices, ready to match.
struct WalkRules {
    std::vector<std::string> prefixes;       // absolute paths without a trailing '/'
    std::vector<std::string> path_patterns;  // fnmatch patterns holding '/': the whole path
    std::vector<std::string> name_patterns;  // other fnmatch patterns: the name
    bool hidden = true;
    bool one_file_system = false;
    std::optional<Reader> reader;

    static WalkRules from(const ScanRequest& request);
    bool excluded(const std::string& path, std::string_view name) const;
};

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // A regular file by its entry: `name` in the open folder `folder`. `st` is its fstatat result
    // when the walk had to ask (the entry did not say its type), else null.
    virtual void file(int folder, const char* name, const std::string& path,
                      const struct stat* st) = 0;
    // A root that is a regular file: `path_fd` an O_PATH descriptor of it, `st` its fstat.
    virtual void root_file(int path_fd, const struct stat& st, const std::string& path) = 0;
    // A file or folder that could not be read; `why` as strerror says it.
    virtual void unreadable(const std::string& path, const std::string& why) = 0;
    // Asked before every entry: waits while the scan is paused, false once it stops.
    virtual bool proceed() = 0;
};

class Walk {
public:
    static constexpr std::size_t kMostDepth = 256;

    explicit Walk(const WalkRules& rules);
    // Every root in turn (roots named twice, or inside another root the walk enters anyway, once).
    void run(const std::vector<std::string>& roots, WalkVisitor& visitor);

private:
    void root(const std::string& path, WalkVisitor& visitor);
    void folder(int fd, const struct stat& st, const std::string& path, WalkVisitor& visitor);
    bool pseudo(int fd, const struct stat& st) const;

    const WalkRules& rules_;
    std::map<std::uint64_t, std::string> mount_types_;  // device -> file system type
    dev_t root_device_ = 0;
};

// Whether `reader` may read `st` (a folder: read and search it), by its permission bits; without
// a reader, always.
bool readable_by(const std::optional<Reader>& reader, const struct stat& st);

// Joins a folder's path and an entry's name.
std::string child_path(const std::string& folder, std::string_view name);

}  // namespace tsl::ccservice::scan
