/*
 * Keeps the bases in numbered folders and names the ones in force through the link "current". An
 * update asks begin_generation for a partial folder, fills it, lets finish_generation give it its
 * final name, and then switches the link with point_at; prune clears older generations afterwards.
 * All state is on disk, read anew by each method, so open must first clear what an interrupted
 * update left. choose_bases picks what the link names from the configured origins and the kept
 * generations, using check_trusted_folder to judge folders that lie elsewhere.
 */
#include "ccservice/update/bases_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ccservice/update/manifest.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice::update {

namespace {

constexpr char kCurrent[] = "current";
// The new link is built under this name and renamed over the old one; open removes one that was
// left behind.
constexpr char kNewLink[] = "current.new";
constexpr char kPartial[] = ".partial";
// User ids below this count as system accounts in check_trusted_folder.
constexpr uid_t kFirstUserUid = 1000;

std::string errno_text() {
    return std::strerror(errno);
}

// The number of "gen-<n>" (with `suffix` after it); 0 for any other name.
std::uint64_t generation_of(std::string_view name, std::string_view suffix) {
    // The length test guarantees at least one character between prefix and suffix, which the look
    // at digits[0] below relies on. "gen-12.partial" with the suffix ".partial" leaves "12" and
    // gives 12.
    if (name.size() <= 4 + suffix.size() || name.substr(0, 4) != "gen-" ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return 0;
    }
    const std::string_view digits = name.substr(4, name.size() - 4 - suffix.size());
    // Eighteen digits fit in 64 bits, so the sum below cannot overflow. Without leading zeros each
    // number has one spelling, and generation_name gives back the very name that was read.
    if (digits.size() > 18 || digits[0] == '0') {
        return 0;
    }
    std::uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// A folder that cannot be opened gives the same empty list as an empty one. The names come in the
// order the system returns them, so callers that need an order must sort.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(d);
    return names;
}

// Makes new, renamed and removed names in the folder last through a power cut; flushing a file
// does not cover its name.
bool flush_folder(const std::string& dir) {
    const tools::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // never follows a link inside
}

}  // namespace

BasesFolder::BasesFolder(std::string folder) : folder_(std::move(folder)) {}

std::string BasesFolder::open() {
    // Something already at this name is no error yet; the checks below decide whether it will do.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make the bases folder " + folder_ + ": " + errno_text();
    }
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) {
        return "cannot examine the bases folder " + folder_ + ": " + errno_text();
    }
    // lstat does not follow a link, so a link at this name fails as not being a folder. The mask
    // 077 covers all rights of group and others: mode 0700 passes, 0750 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return "the bases folder " + folder_ +
               " is not a folder of the service's own user closed to everyone else; remove it "
               "and the service makes it anew";
    }
    // Clears what an interrupted run can leave: a half-made link, temporary files and partial
    // generations. Whole generations and the link in force stay. This must not run while an update
    // is filling a partial folder.
    for (const std::string& name : names_in(folder_)) {
        if (name == kNewLink || name.find(".tmp") != std::string::npos) {
            ::unlink((folder_ + "/" + name).c_str());
        } else if (generation_of(name, kPartial) != 0) {
            remove_tree(folder_ + "/" + name);
        }
    }
    return {};
}

std::string BasesFolder::current() const {
    return folder_ + "/" + kCurrent;
}

std::string BasesFolder::target() const {
    char buffer[PATH_MAX];
    // readlink adds no closing zero, so the length it returns marks the end of the text. A missing
    // link, or something that is not a link, gives an empty target.
    const ssize_t n = ::readlink(current().c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint64_t BasesFolder::current_generation() const {
    // A link that names a folder elsewhere, such as a system database, gives 0, which stands for
    // no generation in force.
    return generation_of(target(), "");
}

// Partial folders do not count, nor does a file or link with a fitting name. The result ascends,
// and choose_bases relies on that to take the last as the newest.
std::vector<std::uint64_t> BasesFolder::generations() const {
    std::vector<std::uint64_t> found;
    for (const std::string& name : names_in(folder_)) {
        const std::uint64_t n = generation_of(name, "");
        struct stat st {};
        if (n != 0 && ::lstat((folder_ + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            found.push_back(n);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string BasesFolder::generation_name(std::uint64_t n) {
    return "gen-" + std::to_string(n);
}

std::string BasesFolder::begin_generation(std::uint64_t& n, std::string& partial_path) {
    n = 1;
    for (const std::string& name : names_in(folder_)) {
        // One above the highest number seen, whole or partial: with gen-3 and gen-5.partial
        // present the result is 6. Names that do not fit count as 0 and so give 1, the first
        // number.
        n = std::max({n, generation_of(name, "") + 1, generation_of(name, kPartial) + 1});
    }
    partial_path = folder_ + "/" + generation_name(n) + kPartial;
    if (::mkdir(partial_path.c_str(), 0700) != 0) {
        return "cannot make " + partial_path + ": " + errno_text();
    }
    return {};
}

// The order matters: the entries of the partial folder are flushed before the rename, and the
// rename is flushed through the parent. The contents of the files are not flushed here; the caller
// must have done that.
std::string BasesFolder::finish_generation(std::uint64_t n) {
    const std::string partial = folder_ + "/" + generation_name(n) + kPartial;
    const std::string whole = folder_ + "/" + generation_name(n);
    if (!flush_folder(partial)) {
        return "cannot flush " + partial + ": " + errno_text();
    }
    if (::rename(partial.c_str(), whole.c_str()) != 0) {
        return "cannot rename " + partial + ": " + errno_text();
    }
    if (!flush_folder(folder_)) {
        return "cannot flush " + folder_ + ": " + errno_text();
    }
    return {};
}

void BasesFolder::remove_generation(std::uint64_t n) {
    // The generation the link names is left alone, so a caller that wants to drop a failed one
    // must first turn the link back.
    if (n == 0 || n == current_generation()) {
        return;
    }
    remove_tree(folder_ + "/" + generation_name(n) + kPartial);
    remove_tree(folder_ + "/" + generation_name(n));
    flush_folder(folder_);
}

// A symbolic link cannot be changed in place, so a new one is made aside and renamed over the old.
// Whoever opens "current" meanwhile finds the old target or the new, never a gap. A target such as
// "gen-7" is relative to the bases folder; one elsewhere is given as a full path.
std::string BasesFolder::point_at(const std::string& target) {
    const std::string temporary = folder_ + "/" + kNewLink;
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        return "cannot make the link " + temporary + ": " + errno_text();
    }
    if (::rename(temporary.c_str(), current().c_str()) != 0) {
        std::string why = "cannot put the link " + current() + " in place: " + errno_text();
        ::unlink(temporary.c_str());
        return why;
    }
    if (!flush_folder(folder_)) {
        return "cannot flush " + folder_ + ": " + errno_text();
    }
    return {};
}

// Keeps the generation in force and the newest one below it. With 3, 5, 7 and 8 on disk and 7 in
// force, 5 and 7 stay while 3 and 8 go. When the link names no generation, the newest of all
// stays, here 8.
void BasesFolder::prune() {
    const std::uint64_t in_force = current_generation();
    std::uint64_t previous = 0;
    for (const std::uint64_t n : generations()) {
        if (n < in_force || in_force == 0) {
            previous = n;  // the newest before the one in force (or the newest of all)
        }
    }
    bool removed = false;
    for (const std::uint64_t n : generations()) {
        if (n != in_force && n != previous) {
            remove_tree(folder_ + "/" + generation_name(n));
            removed = true;
        }
    }
    if (removed) {
        flush_folder(folder_);
    }
}

std::string check_trusted_folder(const std::string& dir, bool system_accounts, bool root_only,
                                 std::string* resolved) {
    char real[PATH_MAX];
    // Links are resolved before the walk, so the folders judged are those the path really leads
    // through, and `resolved` gives the caller that same path to use.
    if (::realpath(dir.c_str(), real) == nullptr) {
        return dir + " cannot be reached: " + errno_text();
    }
    const std::string path = real;
    if (resolved != nullptr) {
        *resolved = path;
    }
    const uid_t self = ::geteuid();
    // Each folder from the root down to `path`.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string folder = end == std::string::npos ? path : path.substr(0, end);
        const std::string shown = folder.empty() ? "/" : folder;
        const bool last = end == std::string::npos;
        struct stat st {};
        if (::lstat(shown.c_str(), &st) != 0) {
            return "the folder " + shown + " cannot be examined: " + errno_text();
        }
        if (!S_ISDIR(st.st_mode)) {
            return shown + " is not a folder";
        }
        // With root_only nothing but uid 0 will do. Otherwise root and the service's own user
        // pass, and with system_accounts so does an owner below kFirstUserUid, as for a database
        // kept by a package's own account.
        const bool owner_ok = root_only ? st.st_uid == 0
                                        : st.st_uid == 0 || st.st_uid == self ||
                                              (system_accounts && st.st_uid < kFirstUserUid);
        if (!owner_ok) {
            return "the folder " + shown + " belongs to uid " + std::to_string(st.st_uid) +
                   (root_only ? ", not to root" : ", not to root or the service's user");
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // In a sticky folder users cannot rename or remove what belongs to others, so a parent
            // of root with mode 1777 passes. The last folder gets no such exception, because
            // others could still add files to it.
            const bool sticky_root = !last && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
            if (!sticky_root) {
                return "the folder " + shown + " may be written by " +
                       ((st.st_mode & S_IWOTH) != 0 ? "every user" : "its group");
            }
        }
        if (folder.size() == path.size()) {
            break;
        }
    }
    return {};
}

bool holds_databases(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        struct stat st {};
        std::string path = dir;
        path += '/';
        path += name;
        // stat follows links here, so a link to a regular file counts as a database too. The first
        // match ends the search.
        if (database_name(name) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return true;
        }
    }
    return false;
}

// The order is the given folder, the newest kept generation, the system database, then the
// application's folder. A given folder settles the matter: when it is refused the caller gets an
// error and no other origin is tried.
BasesChoice choose_bases(BasesFolder& folder, const BasesOrigins& origins, ServiceLog& log) {
    BasesChoice choice;
    // The choice is filled in only after the link has been switched, so a failed switch leaves it
    // untouched and the next origin can be tried.
    auto use = [&](const std::string& target, const char* origin) {
        const std::string why = folder.point_at(target);
        if (!why.empty()) {
            log.error("bases: " + why);
            return false;
        }
        choice.source = target;
        choice.origin = origin;
        log.info(std::string("bases: the engine's bases are ") + target + " (" + origin + ")");
        return true;
    };
    if (!origins.given.empty()) {
        std::string real;
        const std::string why = check_trusted_folder(origins.given, false, false, &real);
        if (!why.empty()) {
            choice.error = "--bases " + origins.given + " is refused: " + why;
            return choice;
        }
        if (!holds_databases(real)) {
            log.warning("bases: --bases " + real + " holds no database file");
        }
        if (!use(real, "given")) {
            choice.error = "--bases " + origins.given + ": the bases folder cannot be switched";
        }
        return choice;
    }
    const std::vector<std::uint64_t> kept = folder.generations();
    // Takes the highest number on disk, whatever the link named before.
    if (!kept.empty() && use(BasesFolder::generation_name(kept.back()), "generation")) {
        return choice;
    }
    if (!origins.system.empty()) {
        std::string real;
        const std::string why = check_trusted_folder(origins.system, true, false, &real);
        struct stat st {};
        if (!why.empty()) {
            // A system database that is not there at all is passed over silently; the warning is
            // for one that exists but is refused.
            if (::stat(origins.system.c_str(), &st) == 0) {
                log.warning("bases: the system database " + origins.system + " is ignored: " + why);
            }
        } else if (!holds_databases(real)) {
            log.info("bases: the system database " + real + " holds no database file");
        } else if (use(real, "system")) {
            return choice;
        }
    }
    if (!origins.application.empty()) {
        std::string real;
        // This origin must belong to root all the way, while the system database may belong to a
        // system account.
        const std::string why = check_trusted_folder(origins.application, false, true, &real);
        if (!why.empty()) {
            log.info("bases: the application's bases folder " + origins.application +
                     " is ignored: " + why);
        } else if (holds_databases(real) && use(real, "application")) {
            return choice;
        }
    }
    ::unlink(folder.current().c_str());
    // The link has just been removed, so "current" no longer names bases from an earlier start
    // that were not chosen now.
    log.warning("bases: no bases to load: the engine has none until an update brings them");
    return choice;
}

}  // namespace tsl::ccservice::update
