// The quarantine's file operations on POSIX systems: descriptors of opened folders, renames that
// never replace, copies across file systems (quarantine_store.h).
#include "ccservice/quarantine/quarantine_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "ccservice/client/rights.h"
#include "tessaline/core/object_file.h"
#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/heap_block.h"
#include "tessaline/platform/paths.h"

namespace tsl::ccservice {
namespace {

using tools::descriptor_path;
using tools::QuarantineItem;
using tools::UniqueFd;

// Results of bring_in beside errno values.
constexpr int kNoRecord = -1;  // the item's record could not be written
constexpr int kSwapped = -2;   // the file changed between the check and the move

std::string real_folder(const std::string& folder) {
    const std::unique_ptr<char, tsl::FreeDeleter> real(::realpath(folder.c_str(), nullptr));
    return real == nullptr ? std::string() : std::string(real.get());
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

std::string reason(int error) {
    switch (error) {
        case kNoRecord:
            return "its record could not be written";
        case kSwapped:
            return "the file changed while it was being quarantined";
        default:
            return std::string(std::strerror(error));
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path an opened folder has now; empty when it has none.
std::string real_path_of(int fd) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(descriptor_path(fd).c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') {
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Why a file with more than one name is not acted on: a hard link in a folder others can write
// may be another name of anyone's file (even root's), which a change through this name would
// change too. Empty for a file of one name.
std::string links_reason(const struct stat& st) {
    if (st.st_nlink <= 1) {
        return std::string();
    }
    return "it has " + std::to_string(st.st_nlink) +
           " hard links; the quarantine takes only a file with one name";
}

// Changes the bits of the open file `fd` only while it has one name, as that descriptor's
// fstat says just before. False (errno set, EMLINK for a second name) when it did not.
bool chmod_sole(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return false;
    }
    return ::fchmod(fd, mode) == 0;
}

// Opens the regular file `name` in `folder` for reading, never through a link, and without
// opening anything else (a device, a pipe) even for a moment; with `one_name`, only a file of
// one name (links_reason). `st` is what the opened descriptor's fstat says. Empty, or why not.
std::string open_regular(int folder, const char* name, UniqueFd& out, struct stat& st,
                         bool one_name) {
    const UniqueFd path(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path.valid() || ::fstat(path.get(), &st) != 0) {
        return reason(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    UniqueFd file(::open(descriptor_path(path.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        return reason(errno);
    }
    st = opened;  // the link count as the descriptor acted on sees it
    if (one_name && st.st_nlink > 1) {
        return links_reason(st);
    }
    out = std::move(file);
    return std::string();
}

// Walks from the root to `folder` one name at a time, following no link: the folder only when
// its path still leads to it without one.
UniqueFd open_folder_exact(const std::string& folder) {
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t from = 1;
    while (at.valid() && from < folder.size()) {
        std::size_t end = folder.find('/', from);
        if (end == std::string::npos) {
            end = folder.size();
        }
        const std::string part = folder.substr(from, end - from);
        at = UniqueFd(
            ::openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        from = end + 1;
    }
    struct stat st {};
    if (at.valid() && (::fstat(at.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return UniqueFd();
    }
    return at;
}

// Puts a folder's changed names on disk. Best effort where the folder cannot be opened for
// reading (a user's folder the service may only pass through). A flush that fails leaves the
// change made but perhaps not surviving a crash, which load() would put right: it is logged, and
// the request goes on (after an add, the index's store flushes the quarantine folder again, and
// that flush decides).
void flush_folder(int folder, ServiceLog& log, const char* what) {
    const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() && platform::seam_fsync_folder(fd.get()) != 0) {
        log.warning(std::string("quarantine: ") + what + " could not be flushed (" + reason(errno) +
                    "); the change may not survive a crash");
    }
}

// Moves a name. Without `replace` an existing target is never replaced (the check is part of
// the move). 0 or the error.
int move_name(int from_folder, const char* from, int to_folder, const char* to, bool replace) {
    if (replace) {
        return platform::seam_renameat(from_folder, from, to_folder, to, 0) == 0 ? 0 : errno;
    }
    if (platform::seam_renameat(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the no-replace rename: a hard link is just as exclusive.
    if (platform::seam_linkat(from_folder, from, to_folder, to) != 0) {
        return errno;
    }
    ::unlinkat(from_folder, from, 0);
    return 0;
}

// Copies the open file `in` into the new file `name` in `folder` with the permission bits
// `mode`, flushed. 0 or the error; on failure no file is left.
int copy_into(int in, int folder, const std::string& name, mode_t mode) {
    UniqueFd out(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return errno;
    }
    int error = ::lseek(in, 0, SEEK_SET) == 0 ? 0 : errno;
    std::vector<char> buffer(65536);
    while (error == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            error = errno == EINTR ? 0 : errno;
            continue;
        }
        for (ssize_t written = 0; written < n && error == 0;) {
            const ssize_t w = platform::seam_write(out.get(), buffer.data() + written,
                                                   static_cast<std::size_t>(n - written));
            if (w > 0) {
                written += w;
            } else if (w == 0 || errno != EINTR) {
                error = w == 0 ? EIO : errno;
            }
        }
    }
    if (error == 0 && !chmod_sole(out.get(), mode)) {
        error = errno;
    }
    if (error == 0 && platform::seam_fsync(out.get()) != 0) {
        error = errno;
    }
    if (error == 0 && ::close(out.release()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(folder, name.c_str(), 0);
    }
    return error;
}

// Whether `path` (a recorded origin, reached without links) holds a regular file other than
// `file` (`st`) with the same bytes.
bool same_bytes_at(const std::string& path, int file, const struct stat& st) {
    if (path.size() < 2 || path[0] != '/') {
        return false;
    }
    const UniqueFd folder = open_folder_exact(parent_of(path));
    UniqueFd there;
    struct stat there_st {};
    if (!folder.valid() ||
        !open_regular(folder.get(), path.substr(path.rfind('/') + 1).c_str(), there, there_st,
                      false)
             .empty() ||
        same_file(there_st, st) || there_st.st_size != st.st_size) {
        return false;
    }
    std::vector<char> mine(65536);
    std::vector<char> theirs(mine.size());
    for (off_t at = 0; at < st.st_size;) {
        const ssize_t n = ::pread(file, mine.data(), mine.size(), at);
        if (n <= 0 || ::pread(there.get(), theirs.data(), static_cast<std::size_t>(n), at) != n ||
            std::memcmp(mine.data(), theirs.data(), static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// A leftover of an interrupted write of this store: a temporary of the library's object files
// (the index's or an item record's) or a partial copy.
bool leftover(const std::string& name) {
    const auto ends = [&](std::string_view tail) {
        return name.size() > tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends(".part")) {
        DWORD id = 0;
        return tools::parse_quarantine_name(name.substr(0, name.size() - 5).c_str(), id) ==
               tools::QuarantineName::item_file;
    }
    return object_file::is_temporary_name(name.c_str());
}

}  // namespace

QuarantineStore::QuarantineStore(std::string folder, std::string scope, ServiceLog& log)
    : folder_(std::move(folder)), scope_(std::move(scope)), log_(log) {
    const std::string real_scope = real_folder(scope_);
    scope_ = real_scope.empty() ? scope_ : real_scope;
}

std::string QuarantineStore::index_file() const {
    return folder_ + "/" + tools::kQuarantineIndexName;
}

std::string QuarantineStore::here(const std::string& name) const {
    return descriptor_path(folder_fd_.get()) + "/" + name;
}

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
    folder_fd_ = UniqueFd();
    index_ = tools::QuarantineIndex();
    platform::make_host_folders(folder_);
    UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const std::string off = ": the quarantine is off";
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        log_.error("quarantine: the folder " + printable(folder_) +
                   " cannot be opened as a folder (" + reason(errno) + ")" + off);
        return;
    }
    if (!tools::trusted_owner(st.st_uid)) {
        log_.error("quarantine: the folder " + printable(folder_) + " belongs to user " +
                   std::to_string(st.st_uid) + ", neither the service's user nor root" + off);
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        log_.error("quarantine: another service keeps the quarantine in " + printable(folder_) +
                   off);
        return;
    }
    folder_real_ = real_path_of(fd.get());
    folder_stat_ = st;
    folder_fd_ = std::move(fd);
    reconcile();
}

void QuarantineStore::keep_damaged_index_aside() {
    const int folder = folder_fd_.get();
    int error = 0;
    for (int n = 1; n <= 1000; ++n) {
        const std::string aside = std::string(tools::kQuarantineIndexName) + ".damaged" +
                                  (n == 1 ? std::string() : "." + std::to_string(n));
        error = move_name(folder, tools::kQuarantineIndexName, folder, aside.c_str(), false);
        if (error == 0) {
            log_.error("quarantine: the index " + index_file() + " is damaged; it is kept as " +
                       aside + " and the index is rebuilt from the folder");
            return;
        }
        if (error != EEXIST) {
            break;
        }
    }
    log_.error("quarantine: the index " + index_file() +
               " is damaged and could not be kept aside (" + reason(error) +
               "); the index is rebuilt from the folder");
}

tools::IndexRead QuarantineStore::read_index(std::size_t* dropped) {
    return tools::read_quarantine_index(folder_fd_.get(), tools::kQuarantineIndexName, index_,
                                        dropped);
}

const char* QuarantineStore::own_file_kind() {
    return "a regular file of the service's own user or root";
}

// Leftovers of interrupted writes go on the way (the folder is locked, so no writer of them is
// still at work).
void QuarantineStore::list_folder(std::set<DWORD>& files, std::set<DWORD>& records) {
    const int folder = folder_fd_.get();
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr) {
        listing.release();  // the stream owns it now
        while (const dirent* entry = ::readdir(dir)) {
            if (!note_name(entry->d_name, files, records) && leftover(entry->d_name)) {
                unlink_here(entry->d_name);
            }
        }
        ::closedir(dir);
    } else {
        log_.error("quarantine: the folder " + printable(folder_) + " cannot be listed (" +
                   reason(errno) + ")");
    }
}

bool QuarantineStore::check_item_file(QuarantineItem& item, bool& changed) {
    UniqueFd fd;
    struct stat st {};
    if (!open_item(item, fd, st)) {
        return false;
    }
    if (st.st_nlink > 1) {
        // Listed, as its record says what it is, but not changed: another name of it may be
        // anyone's.
        log_.warning("quarantine: " + tools::item_file_name(item.id) + " (item " +
                     std::to_string(item.id) + ") is left as it is: " + links_reason(st));
        return true;
    }
    if (item.inode == 0) {  // an index of an earlier version: written for readers that use it
        item.device = st.st_dev;
        item.inode = st.st_ino;
        changed = true;
    }
    chmod_sole(fd.get(), 0600);
    return true;
}

bool QuarantineStore::take_back(DWORD id, std::set<DWORD>& records, QuarantineItem& item) {
    const int folder = folder_fd_.get();
    const std::string name = tools::item_file_name(id);
    UniqueFd fd;
    struct stat st {};
    if (const std::string why = open_regular(folder, name.c_str(), fd, st, true); !why.empty()) {
        log_.warning("quarantine: " + name + " in the folder is left alone: " + why.c_str());
        return false;
    }
    // A record of more than one name is not read, nor removed as a stray: the item stays out.
    const std::string record = tools::item_record_name(id);
    struct stat record_st {};
    if (records.count(id) != 0 &&
        ::fstatat(folder, record.c_str(), &record_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        record_st.st_nlink > 1) {
        records.erase(id);
        log_.warning("quarantine: " + name + " and its record are left alone, never taken in: " +
                     record + " " + links_reason(record_st).substr(3));
        return false;
    }
    // The record says what the file is, whatever its inode is now (a folder copied or restored
    // from a backup has new ones).
    const bool recorded =
        records.erase(id) != 0 &&
        tools::read_quarantine_item(folder, record.c_str(), item) == tools::IndexRead::ok &&
        item.id == id;
    if (recorded && index_whole_ && (item.flags & tools::kItemOriginUnknown) == 0 &&
        same_bytes_at(item.host_path, fd.get(), st)) {
        // An add across file systems or a restore that broke off between the copy and the
        // removal of the other file: the file is whole where it came from (or went back to), and
        // the copy here is one too many.
        fd = UniqueFd();
        if (delete_item_file(id).empty()) {
            ::unlinkat(folder, record.c_str(), 0);
            log_.warning("quarantine: " + name + " was missing from the index and is whole at " +
                         printable(item.host_path) +
                         " (an add or a restore broke off); the copy and its record are removed");
            return false;
        }
    }
    if (recorded) {
        log_.warning("quarantine: item " + std::to_string(id) + " (" + printable(item.host_path) +
                     ") was missing from the index; taken back in");
    } else if (tools::trusted_owner(st.st_uid)) {
        item = QuarantineItem();
        item.id = id;
        item.flags = tools::kItemOriginUnknown;
        item.quarantined_at = static_cast<std::int64_t>(st.st_mtime);
        item.size = static_cast<std::uint64_t>(st.st_size);
        item.mode = st.st_mode & 07777;
        item.device = st.st_dev;
        item.inode = st.st_ino;
        store_record(item);
        log_.warning("quarantine: " + name +
                     " was in the folder with no record; taken in as item " + std::to_string(id) +
                     ", where it came from is not known");
    } else {
        log_.warning("quarantine: " + name + " in the folder belongs to user " +
                     std::to_string(st.st_uid) +
                     " and has no record of the service; left alone, never taken in");
        return false;
    }
    chmod_sole(fd.get(), 0600);
    return true;
}

bool QuarantineStore::write_index() {
    if (!tools::store_quarantine_index(here(tools::kQuarantineIndexName), index_)) {
        return false;
    }
    restrict_file(tools::kQuarantineIndexName);
    return true;
}

bool QuarantineStore::write_record(const QuarantineItem& item) {
    const std::string name = tools::item_record_name(item.id);
    if (!tools::store_quarantine_item(here(name), item)) {
        return false;
    }
    restrict_file(name);
    return true;
}

std::string QuarantineStore::delete_item_file(DWORD id) const {
    const std::string name = tools::item_file_name(id);
    if (::unlinkat(folder_fd_.get(), name.c_str(), 0) != 0) {
        return errno == ENOENT ? std::string() : reason(errno);
    }
    // Until the folder is flushed a power cut may bring the file back, and with its record
    // load() would take the removed item in again.
    flush_folder(folder_fd_.get(), log_, "the quarantine folder");
    return std::string();
}

bool QuarantineStore::same_location(const std::string& a, const std::string& b) {
    return a == b;
}

bool QuarantineStore::open_item(const QuarantineItem& item, UniqueFd& fd, struct stat& st) const {
    // The file lies in the service's own folder under its item's name: that name says which it
    // is (never its inode, which a copy of the folder changes).
    return open_regular(folder_fd_.get(), tools::item_file_name(item.id).c_str(), fd, st, false)
        .empty();
}

bool QuarantineStore::name_free(const std::string& name) const {
    struct stat st {};
    return ::fstatat(folder_fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

// Where the user's files were is the user's business: the service's files are its alone.
void QuarantineStore::restrict_file(const std::string& name) const {
    UniqueFd fd;
    if (tools::open_trusted(folder_fd_.get(), name.c_str(), fd) == tools::Trust::ok) {
        chmod_sole(fd.get(), 0600);
    }
}

// Removes a file of the service's own from the folder; anything else stays.
void QuarantineStore::unlink_here(const std::string& name) const {
    UniqueFd fd;
    if (tools::open_trusted(folder_fd_.get(), name.c_str(), fd) == tools::Trust::ok) {
        ::unlinkat(folder_fd_.get(), name.c_str(), 0);
    }
}

bool QuarantineStore::add_file(const std::string& named) {
    const auto refuse = [&](const std::string& why) { return refuse_add(named, why); };
    const std::string host = platform::host_path(named.c_str());
    const std::string leaf = host.substr(host.rfind('/') + 1);
    const std::string no_folder = "not an absolute path of an existing folder";
    if (host.size() < 2 || host[0] != '/' || leaf.empty() || leaf == "." || leaf == "..") {
        return refuse(no_folder);
    }
    // The folder is opened once (links in its path followed here) and used from then on.
    const UniqueFd origin(::open(parent_of(host).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string real = origin.valid() ? real_path_of(origin.get()) : std::string();
    struct stat origin_st {};
    if (real.empty() || ::fstat(origin.get(), &origin_st) != 0) {
        return refuse(no_folder);
    }
    const std::string path = real == "/" ? "/" + leaf : real + "/" + leaf;
    // The caller's own access is checked before anything about the file is told to it.
    const auto not_yours = [&](const std::string& why) {
        return refuse("you may not move " + printable(path) + ": " + why);
    };
    if (caller_ != nullptr) {
        if (const std::string why = folder_refusal(*caller_, origin_st); !why.empty()) {
            return not_yours(why);
        }
    }
    if (!inside(path, scope_)) {
        return refuse("outside the folders the service may quarantine from");
    }
    if (same_file(origin_st, folder_stat_) ||
        (!folder_real_.empty() && (path == folder_real_ || inside(path, folder_real_)))) {
        return refuse("inside the quarantine itself");
    }
    UniqueFd file;
    struct stat st {};
    if (const std::string why = open_regular(origin.get(), leaf.c_str(), file, st, true);
        !why.empty()) {
        return refuse(why);
    }
    if (caller_ != nullptr) {
        if (const std::string why = move_refusal(*caller_, origin_st, st); !why.empty()) {
            return not_yours(why);
        }
    }

    QuarantineItem item;
    item.named_path = named;
    item.host_path = path;
    item.owner = static_cast<std::uint32_t>(st.st_uid);
    item.quarantined_at = static_cast<std::int64_t>(std::time(nullptr));
    item.size = static_cast<std::uint64_t>(st.st_size);
    item.mode = st.st_mode & 07777;
    // A name taken since it was found free (another user may create files here) costs a retry.
    int error = EEXIST;
    for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
        item.id = free_id();
        if (item.id == 0) {
            return refuse("the quarantine has no free item id");
        }
        error = bring_in(origin.get(), leaf, file.get(), st, item);
    }
    if (error != 0) {
        return refuse(reason(error));
    }
    const bool copied = item.inode != static_cast<std::uint64_t>(st.st_ino) ||
                        item.device != static_cast<std::uint64_t>(st.st_dev);
    if (copied) {
        // The original goes before the index lists the copy, and for good (its folder flushed):
        // until then a cut leaves the copy unlisted beside the whole original, which load() takes
        // for the add that broke off (take_back), and once listed the file is in one place. If
        // the original cannot go, the copy goes.
        struct stat now {};
        error = ::fstatat(origin.get(), leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                : !same_file(now, st)                                                 ? kSwapped
                : ::unlinkat(origin.get(), leaf.c_str(), 0) != 0                      ? errno
                                                                                      : 0;
        if (error != 0) {
            drop_item(item.id);
            return refuse(reason(error));
        }
        flush_folder(origin.get(), log_, "the folder the file came from");
    }
    const bool listed = list_added(item, [&] {
        if (copied) {
            return false;  // the original is gone: the copy stays, kept by its record
        }
        const std::string name = tools::item_file_name(item.id);
        const bool out =
            move_name(folder_fd_.get(), name.c_str(), origin.get(), leaf.c_str(), false) == 0;
        if (out) {
            chmod_sole(file.get(), static_cast<mode_t>(item.mode));  // its own bits again
        }
        return out;
    });
    if (!listed) {
        return false;
    }
    if (!copied) {
        flush_folder(origin.get(), log_, "the folder the file came from");
    }
    log_.info("quarantine: item " + std::to_string(item.id) + " is " + printable(path));
    return true;
}

// Brings the checked file `file` (at `leaf` in `origin`, `st` as it was opened) into the
// quarantine as `item`: its record first, then the file under the item's name. Within one file
// system the file is renamed and its bits become 0600; across file systems a flushed copy takes
// the name and the original stays for the caller to remove once the index lists the copy. 0, or
// the error with nothing left behind.
int QuarantineStore::bring_in(int origin, const std::string& leaf, int file, const struct stat& st,
                              QuarantineItem& item) {
    const int folder = folder_fd_.get();
    const std::string name = tools::item_file_name(item.id);
    const std::string record = tools::item_record_name(item.id);
    if (st.st_dev == folder_stat_.st_dev) {
        item.device = st.st_dev;
        item.inode = st.st_ino;
        if (!store_record(item)) {
            unlink_here(record);
            return kNoRecord;
        }
        step("move");
        const int error = move_name(origin, leaf.c_str(), folder, name.c_str(), false);
        if (error == 0) {
            struct stat moved {};
            if (::fstatat(folder, name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_file(moved, st)) {
                // Not the file that was checked: it goes back where it was.
                move_name(folder, name.c_str(), origin, leaf.c_str(), false);
                unlink_here(record);
                return kSwapped;
            }
            chmod_sole(file, 0600);  // the opened file, whatever its name is now
            flush_folder(folder, log_, "the quarantine folder");
            return 0;
        }
        if (error != EXDEV) {  // a mount point between them: copied below
            unlink_here(record);
            return error;
        }
    }
    const std::string part = name + ".part";
    if (const int error = copy_into(file, folder, part, 0600); error != 0) {
        unlink_here(record);
        return error;
    }
    struct stat copy {};
    if (::fstatat(folder, part.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::unlinkat(folder, part.c_str(), 0);
        unlink_here(record);
        return error;
    }
    item.device = copy.st_dev;
    item.inode = copy.st_ino;
    if (!store_record(item)) {
        ::unlinkat(folder, part.c_str(), 0);
        unlink_here(record);
        return kNoRecord;
    }
    step("move");
    if (const int error = move_name(folder, part.c_str(), folder, name.c_str(), false);
        error != 0) {
        ::unlinkat(folder, part.c_str(), 0);
        unlink_here(record);
        return error;
    }
    flush_folder(folder, log_, "the quarantine folder");
    return 0;
}

bool QuarantineStore::restore_file(std::size_t at, const QuarantineItem& item, bool force) {
    const DWORD id = item.id;
    const auto refuse = [&](const std::string& why) { return refuse_restore(id, why); };
    const std::string folder = parent_of(item.host_path);
    const std::string leaf = item.host_path.substr(item.host_path.rfind('/') + 1);
    const UniqueFd target = open_folder_exact(folder);
    struct stat target_st {};
    if (!target.valid() || ::fstat(target.get(), &target_st) != 0) {
        return refuse("its folder " + printable(folder) + " is gone or has changed");
    }
    if (caller_ != nullptr) {
        if (const std::string why = restore_refusal(*caller_, target_st, force); !why.empty()) {
            return refuse("you may not put it back in " + printable(folder) + ": " + why);
        }
    }
    UniqueFd file;
    struct stat st {};
    if (!open_item(item, file, st)) {
        return refuse("its file in the quarantine is missing or not a regular file");
    }
    if (st.st_nlink > 1) {  // another name of it may be anyone's: it is neither moved nor changed
        return refuse("its file in the quarantine has " + std::to_string(st.st_nlink) +
                      " hard links");
    }

    return move_back(at, item, [&]() -> std::string {
        const int quarantine = folder_fd_.get();
        const std::string name = tools::item_file_name(id);
        int error = EXDEV;
        if (target_st.st_dev == st.st_dev) {
            error = move_name(quarantine, name.c_str(), target.get(), leaf.c_str(), force);
            if (error == 0) {
                chmod_sole(file.get(), static_cast<mode_t>(item.mode));
            }
        }
        if (error == EXDEV) {
            // A copy beside the target takes its name; it keeps the item's owner where the service
            // may give it, and never set-id bits on a file that is not its owner's.
            const std::string part = "." + leaf + "." + name + ".part";
            mode_t mode = static_cast<mode_t>(item.mode) & 0777;
            error = copy_into(file.get(), target.get(), part, 0600);
            if (error == 0) {
                UniqueFd copy;
                struct stat copy_st {};
                if (open_regular(target.get(), part.c_str(), copy, copy_st, true).empty()) {
                    if (::fchown(copy.get(), st.st_uid, st.st_gid) == 0) {
                        mode = static_cast<mode_t>(item.mode);
                    }
                    chmod_sole(copy.get(), mode);
                }
                error = move_name(target.get(), part.c_str(), target.get(), leaf.c_str(), force);
                if (error != 0) {
                    ::unlinkat(target.get(), part.c_str(), 0);
                } else {
                    ::unlinkat(quarantine, name.c_str(), 0);
                }
            }
        }
        if (error != 0) {
            struct stat there {};
            const bool folder_there =
                ::fstatat(target.get(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(there.st_mode);
            return folder_there      ? std::string("a folder is in its place")
                   : error == EEXIST ? std::string(
                                           "a file is in its place (a forced restore "
                                           "replaces it)")
                                     : reason(error);
        }
        flush_folder(target.get(), log_, "the folder the item went back to");
        flush_folder(quarantine, log_, "the quarantine folder");
        return std::string();
    });
}

}  // namespace tsl::ccservice
