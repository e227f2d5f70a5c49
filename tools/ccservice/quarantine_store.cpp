/*
 * Keeps quarantined files in one folder, each under a name made from its item id, with an index
 * that remembers where each came from. run() hands a request to add, restore, remove or flag,
 * which change the files and the index in memory and save the index once at the end if anything
 * was done. Paths from clients go through resolve() first, so that the scope check, the check
 * against the quarantine folder and the match on restore compare the same spelling. load()
 * replaces the index in memory, so it belongs before the first request.
 */
#include "tools/ccservice/quarantine_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "tessaline/platform/paths.h"

namespace tsl::ccservice {
namespace {

// realpath() with a null buffer returns memory from malloc, which has to go back through free, not
// delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Empty when the folder does not exist or cannot be resolved; resolve() and restore_one() take
// that as a refusal.
std::string real_folder(const std::string& folder) {
    const std::unique_ptr<char, FreeDeleter> real(::realpath(folder.c_str(), nullptr));
    return real == nullptr ? std::string() : std::string(real.get());
}

// "/a/b" gives "/a", and "/a" gives "/" rather than an empty string.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Compares text only, so both paths must be resolved beforehand. The test for the slash keeps
// "/srv/ab" from counting as inside "/srv/a", and a folder is not inside itself. "/" needs its own
// case because it already ends in the slash. An empty folder lets every absolute path through.
bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Copies a regular file (never through a link) to a new file `to`; false leaves no `to`.
bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    // O_EXCL makes an existing file an error, so the unlink on failure below can only remove a
    // file created here.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // write() may take fewer bytes than it was given, so the rest is offered again until the
        // whole block is out.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            written += w;
        }
        if (!ok) {
            break;
        }
    }
    // The calls stand before "&& ok" so that they run even after a failed copy. Errors that show
    // only on flushing or closing count too, since the caller deletes the source once this returns
    // true.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
    }
    return ok;
}

// Moves `from` to `to`. Without `replace`, an existing `to` is never replaced (the check is part
// of the move). Across file systems the file is copied beside `to` first.
bool move_file(const std::string& from, const std::string& to, bool replace, int& error) {
    // Puts a file at `to` in one step and leaves the cause of a failure in errno for the code
    // below.
    const auto place = [&](const std::string& source) {
        if (replace) {
            return ::rename(source.c_str(), to.c_str()) == 0;
        }
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        // Only these two errors lead to the fallback. Others, such as EEXIST or EXDEV, are real
        // answers and go back to the caller.
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system without the no-replace rename: a hard link is just as exclusive.
        if (::link(source.c_str(), to.c_str()) != 0) {
            return false;
        }
        ::unlink(source.c_str());
        return true;
    };
    if (place(from)) {
        return true;
    }
    // Only EXDEV, a move between file systems, is worth a copy; any other error is final.
    error = errno;
    if (error != EXDEV) {
        return false;
    }
    // Links, folders and devices are not copied; for them the error stays EXDEV.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // Lying in the same folder as `to`, the temporary can be renamed into place, so a half-written
    // file never appears under the final name. For "/q/x" and process 4711 it is "/q/x.part4711".
    const std::string temporary = to + ".part" + std::to_string(::getpid());
    if (!copy_file(from, temporary, st.st_mode & 07777)) {
        error = errno;
        return false;
    }
    if (!place(temporary)) {
        error = errno;
        ::unlink(temporary.c_str());
        return false;
    }
    // The source goes last, once the full copy is in place; a failure before this point leaves it
    // untouched.
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        ::unlink(to.c_str());  // the original stays where it was
        return false;
    }
    return true;
}

std::string reason(int error) {
    return std::string(std::strerror(error));
}

}  // namespace

// The scope is resolved once here because inside() compares text with resolved paths. A scope that
// cannot be resolved is kept as given.
QuarantineStore::QuarantineStore(std::string folder, std::string scope, ServiceLog& log)
    : folder_(std::move(folder)), scope_(std::move(scope)), log_(log) {
    const std::string real_scope = real_folder(scope_);
    scope_ = real_scope.empty() ? scope_ : real_scope;
}

std::string QuarantineStore::index_file() const {
    return folder_ + "/" + tools::kQuarantineIndexName;
}

// Resolves links in the folder but not in the last part: if /home/d links to /data, "/home/d/x"
// becomes "/data/x". A link named by the client therefore stays a link, and add() refuses it as
// not a regular file. The file itself need not exist, which restore() relies on. Empty means the
// path is unusable: relative, ending in a slash, "." or "..", or in a folder that cannot be
// resolved.
std::string QuarantineStore::resolve(const std::string& client_path) {
    const std::string host = platform::host_path(client_path.c_str());
    if (host.size() < 2 || host[0] != '/' || host.back() == '/') {
        return std::string();
    }
    const std::size_t slash = host.rfind('/');
    const std::string leaf = host.substr(slash + 1);
    if (leaf == "." || leaf == "..") {
        return std::string();
    }
    const std::string folder = real_folder(parent_of(host));
    if (folder.empty()) {
        return std::string();
    }
    return folder == "/" ? "/" + leaf : folder + "/" + leaf;
}

void QuarantineStore::load() {
    platform::make_host_folders(folder_);
    std::size_t dropped = 0;
    // Without a readable index the store starts empty; the files in the folder are left alone.
    if (!tools::load_quarantine_index(index_file(), index_, &dropped)) {
        index_ = tools::QuarantineIndex();
        return;
    }
    std::vector<tools::QuarantineItem> kept;
    for (tools::QuarantineItem& item : index_.items) {
        struct stat st {};
        const std::string file = folder_ + "/" + tools::item_file_name(item.id);
        // An entry is worth keeping only while its stored file is there; lstat() keeps a link from
        // passing for one.
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            kept.push_back(std::move(item));
        } else {
            ++dropped;
        }
    }
    // The shortened list reaches the disk with the next save(), not here.
    index_.items = std::move(kept);
    if (dropped != 0) {
        log_.warning("quarantine: " + std::to_string(dropped) +
                     " entries of the index did not check out and were dropped");
    }
}

bool QuarantineStore::save() {
    if (tools::store_quarantine_index(index_file(), index_)) {
        ::chmod(index_file().c_str(), 0600);  // where the user's files were is the user's business
        return true;
    }
    log_.error("quarantine: the index could not be written to " + index_file());
    return false;
}

// The pointer goes into the vector and holds only until items are added or erased. Ids below 1
// never match; without that test -1 would be converted to 4294967295.
tools::QuarantineItem* QuarantineStore::find(int id) {
    for (tools::QuarantineItem& item : index_.items) {
        if (id > 0 && item.id == static_cast<DWORD>(id)) {
            return &item;
        }
    }
    return nullptr;
}

QuarantineResult QuarantineStore::run(const QuarantineRequest& r) {
    using namespace quarantine_command;
    switch (r.command) {
        case kAdd:
            return add(r.paths);
        case kRemove:
            return remove(r.ids);
        case kScan:
            return flag(r.ids, tools::kItemScanned, "scanned (nothing is scanned for malware)");
        case kRestore:
            return restore(r.ids, r.paths, false);
        case kForcedRestore:
            return restore(r.ids, r.paths, true);
        case kCheckForSending: {
            QuarantineResult result;
            for (const int id : r.ids) {
                // The conditional picks one of the two counters, and ++ then raises that one; the
                // items themselves are not changed.
                ++(find(id) != nullptr ? result.done : result.refused);
            }
            log_.info("quarantine: checked " + std::to_string(result.done) +
                      " items for sending, " + std::to_string(result.refused) + " unknown");
            return result;
        }
        case kMarkSent:
            return flag(r.ids, tools::kItemSentForAnalysis, "marked as sent for analysis");
        case kCheckAndLock:
            locked_ = true;
            log_.info("quarantine: locked");
            return QuarantineResult{1, 0};
        case kRelease:
            locked_ = false;
            log_.info("quarantine: released");
            return QuarantineResult{1, 0};
        case kCancel:
            log_.info("quarantine: cancel (no operation is ever in progress)");
            return QuarantineResult{1, 0};
        // An unknown command counts as one refusal, so the caller sees that nothing was done.
        default:
            log_.warning("quarantine: unknown command " + std::to_string(r.command));
            return QuarantineResult{0, 1};
    }
}

QuarantineResult QuarantineStore::add(const std::vector<std::string>& paths) {
    QuarantineResult result;
    const std::string quarantine = real_folder(folder_);
    for (const std::string& named : paths) {
        std::string shown = printable(named);
        const std::string path = resolve(named);
        struct stat st {};
        std::string why;
        // The first check that fails gives the reason. lstat() comes after the checks on the path
        // itself, and an empty reason means it succeeded, so st is filled in for the size and mode
        // below.
        if (path.empty()) {
            why = "not an absolute path of an existing folder";
        } else if (!inside(path, scope_)) {
            why = "outside the folders the service may quarantine from";
        } else if (!quarantine.empty() && (path == quarantine || inside(path, quarantine))) {
            // Taking in a stored file again would move it away from the name its own entry
            // expects.
            why = "inside the quarantine itself";
        } else if (::lstat(path.c_str(), &st) != 0) {
            why = reason(errno);
        } else if (!S_ISREG(st.st_mode)) {
            why = "not a regular file";
        }
        if (!why.empty()) {
            log_.warning("quarantine: not adding " + shown.append(": ").append(why));
            ++result.refused;
            continue;
        }
        tools::QuarantineItem item;
        // The id is used up only after the move succeeds, so a refused file leaves no gap.
        item.id = index_.next_id;
        item.named_path = named;
        item.host_path = path;
        item.quarantined_at = static_cast<std::int64_t>(std::time(nullptr));
        item.size = static_cast<std::uint64_t>(st.st_size);
        // Keeps the permission bits alone: 0100644 becomes 0644. They are needed on restore
        // because the stored file is set to 0600.
        item.mode = st.st_mode & 07777;
        const std::string stored = folder_ + "/" + tools::item_file_name(item.id);
        int error = 0;
        // Without replace, a file already under this item's name is kept and the add is refused.
        if (!move_file(path, stored, false, error)) {
            log_.warning("quarantine: not adding " + shown + ": " + reason(error));
            ++result.refused;
            continue;
        }
        ::chmod(stored.c_str(), 0600);
        // After 4294967295 the sum wraps to 0 and the next id is 1. Zero must stay free: find()
        // never matches it and restore() uses it for "none found".
        index_.next_id = item.id + 1 == 0 ? 1 : item.id + 1;
        index_.items.push_back(item);
        log_.info("quarantine: item " + std::to_string(item.id) + " is " + printable(path));
        ++result.done;
    }
    if (result.done != 0) {
        save();
    }
    return result;
}

bool QuarantineStore::restore_one(std::size_t at, bool force) {
    // A copy, because the entry is erased below while its path is still needed for the log.
    const tools::QuarantineItem item = index_.items[at];
    const std::string id = std::to_string(item.id);
    const std::string folder = parent_of(item.host_path);
    // The recorded folder was fully resolved when the file was added. If it now resolves to
    // something else, a link has taken the place of one of its parts and the file would land
    // elsewhere.
    if (real_folder(folder) != folder) {
        log_.warning("quarantine: not restoring item " + id + ": its folder " + printable(folder) +
                     " is gone or has changed");
        return false;
    }
    struct stat st {};
    // A rename cannot put a file over a folder, so this case is refused before the stored file's
    // mode is changed.
    if (force && ::lstat(item.host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        log_.warning("quarantine: not restoring item " + id + ": a folder is in its place");
        return false;
    }
    const std::string stored = folder_ + "/" + tools::item_file_name(item.id);
    ::chmod(stored.c_str(), item.mode);  // before the move: the file is still the service's own
    int error = 0;
    // Unless forced, anything at the old place gives EEXIST and stays. After a failure the stored
    // file goes back to 0600.
    if (!move_file(stored, item.host_path, force, error)) {
        ::chmod(stored.c_str(), 0600);
        log_.warning("quarantine: not restoring item " + id + ": " +
                     (error == EEXIST ? std::string("a file is in its place (a forced restore "
                                                    "replaces it)")
                                      : reason(error)));
        return false;
    }
    // Later items move down by one, so positions found earlier are no longer valid.
    index_.items.erase(index_.items.begin() + static_cast<std::ptrdiff_t>(at));
    log_.info("quarantine: item " + id + " restored to " + printable(item.host_path));
    return true;
}

// Items may be named by ids, by paths, or by both in pairs, where the path only confirms the
// item's origin. All choices are made before the first file moves.
QuarantineResult QuarantineStore::restore(const std::vector<int>& ids,
                                          const std::vector<std::string>& paths, bool force) {
    QuarantineResult result;
    std::vector<DWORD> chosen;
    // Pairs that do not match up refuse the whole request: 3 ids with 2 paths give 3 refusals and
    // nothing is moved.
    if (!ids.empty() && !paths.empty() && paths.size() != ids.size()) {
        log_.warning("quarantine: not restoring: the request names " + std::to_string(ids.size()) +
                     " items and " + std::to_string(paths.size()) + " paths");
        result.refused = ids.size();
        return result;
    }
    if (!ids.empty()) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const tools::QuarantineItem* item = find(ids[i]);
            if (item == nullptr) {
                log_.warning("quarantine: no item " + std::to_string(ids[i]));
                ++result.refused;
            } else if (!paths.empty() && resolve(paths[i]) != item->host_path) {
                log_.warning("quarantine: not restoring item " + std::to_string(item->id) + " to " +
                             printable(paths[i]) + ": items go back only to " +
                             printable(item->host_path));
                ++result.refused;
            } else {
                // Ids are collected rather than pointers, since each restore erases from the
                // vector.
                chosen.push_back(item->id);
            }
        }
    } else {
        for (const std::string& path : paths) {
            const std::string wanted = resolve(path);
            // New items are appended, so the last match is the one added latest: with items 3 and
            // 8 both from "/data/x", 8 is chosen.
            DWORD latest = 0;
            for (const tools::QuarantineItem& item : index_.items) {
                if (!wanted.empty() && item.host_path == wanted) {
                    latest = item.id;
                }
            }
            if (latest == 0) {
                log_.warning("quarantine: no item was quarantined from " + printable(path));
                ++result.refused;
            } else {
                chosen.push_back(latest);
            }
        }
    }
    for (const DWORD id : chosen) {
        // The position is looked up afresh for each id because the restore before it may have
        // shifted the list.
        std::size_t at = 0;
        while (at < index_.items.size() && index_.items[at].id != id) {
            ++at;
        }
        if (at < index_.items.size() && restore_one(at, force)) {
            ++result.done;
        } else {
            ++result.refused;  // failed, or named twice and already back
        }
    }
    if (result.done != 0) {
        save();
    }
    return result;
}

QuarantineResult QuarantineStore::remove(const std::vector<int>& ids) {
    QuarantineResult result;
    for (const int id : ids) {
        const tools::QuarantineItem* item = find(id);
        if (item == nullptr) {
            ++result.refused;
            continue;
        }
        const std::string stored = folder_ + "/" + tools::item_file_name(item->id);
        // A stored file that is already gone counts as removed, so its entry can still be cleared.
        if (::unlink(stored.c_str()) != 0 && errno != ENOENT) {
            log_.warning("quarantine: item " + std::to_string(id) +
                         " could not be removed: " + reason(errno));
            ++result.refused;
            continue;
        }
        // The position comes from the pointer's distance to the start of the vector. The erase
        // makes item invalid, so the log line uses id. An id named twice is refused the second
        // time.
        index_.items.erase(index_.items.begin() + (item - index_.items.data()));
        log_.info("quarantine: item " + std::to_string(id) + " removed");
        ++result.done;
    }
    if (result.done != 0) {
        save();
    }
    return result;
}

// Setting a flag that is already set changes nothing but still counts as done. `what` completes
// the log line after the number of items.
QuarantineResult QuarantineStore::flag(const std::vector<int>& ids, DWORD flag, const char* what) {
    QuarantineResult result;
    for (const int id : ids) {
        if (tools::QuarantineItem* item = find(id)) {
            item->flags |= flag;
            ++result.done;
        } else {
            ++result.refused;
        }
    }
    log_.info("quarantine: " + std::to_string(result.done) + " items " + what);
    if (result.done != 0) {
        save();
    }
    return result;
}

}  // namespace tsl::ccservice
