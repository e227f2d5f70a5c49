// Migrating the older layout on POSIX systems: the old folder opened once, every name reached
// relative to it without following a link, and a file moved only while it is the one examined
// (state_migration.h).
#include "ccservice/state/state_migration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/trusted_file.h"

namespace tsl::ccservice::migration {
namespace {

using tools::UniqueFd;

// Does the file work of the migration on POSIX. OldFolder::open checks the old folder and keeps
// its descriptor in handle_, so it must succeed before names, examine, the two readers or move_to
// are called. The inode that examine hands out goes back into move_to, which uses it to tell
// whether the name still stands for the same file. move_to renames through move_name and turns to
// copy_into only when the two folders are on different file systems. The marker and flush
// functions work from paths and need no open folder.
int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Renames without replacing; a hard link where the file system has no such rename.
int move_name(int from, const char* name, int to) {
    // A plain rename would silently replace a file of that name in the target; with this flag it
    // fails with EEXIST.
    if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL and ENOSYS mean the rename flag is not supported here. Other errors go back to
    // move_to, which gives EEXIST and EXDEV a meaning of their own.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // linkat also fails with EEXIST when the name is taken, so this way replaces nothing either.
    // The file has two names until the old one is removed, and move_to expects a link count of 1
    // afterwards.
    if (::linkat(from, name, to, name, 0) != 0) {
        return errno;
    }
    ::unlinkat(from, name, 0);
    return 0;
}

// Copies the open file `in` to the new file `name` in `to` (mode 0600), flushed. 0 or the error;
// on failure no file is left.
int copy_into(int in, int to, const char* name) {
    // O_EXCL makes an existing file an error, and that return comes before the cleanup below, so
    // the unlink can only hit a file made here.
    UniqueFd out(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return errno;
    }
    int error = 0;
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
            error = errno;
            break;
        }
        // write may take less than it was given: with n = 65536 and a first write of 4096, the
        // next one starts at buffer + 4096 with 61440 bytes. A write of 0 sets no errno, so it
        // becomes EIO instead of looping forever.
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w == 0 || errno != EINTR) {
                error = w == 0 ? EIO : errno;
            }
        }
        if (error != 0) {
            break;
        }
    }
    // The caller removes the original after success, so the data must have reached the disk by
    // then.
    if (error == 0 && ::fsync(out.get()) != 0) {
        error = errno;
    }
    // Closed by hand because close can still report a write error. release() takes the descriptor
    // from `out`, which would otherwise close it a second time.
    if (error == 0 && ::close(out.release()) != 0) {
        error = errno;
    }
    // A partial copy left here would make the next attempt fail with EEXIST.
    if (error != 0) {
        ::unlinkat(to, name, 0);
    }
    return error;
}

}  // namespace

OldFolder::~OldFolder() {
    if (handle_ >= 0) {
        ::close(fd_of(handle_));
    }
}

// The descriptor moves into handle_ only after every check has passed; on an early return `fd`
// closes it. path_ is set even on failure.
bool OldFolder::open(const std::string& path, std::string& why) {
    path_ = path;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid()) {
        why = errno == ENOENT ? std::string()
              : errno == ELOOP || errno == ENOTDIR
                  ? std::string("it is a symbolic link or not a folder")
                  : std::string(std::strerror(errno));
        return false;
    }
    // Asks the descriptor, not the path, so the folder checked is the one used later, even if the
    // path is renamed meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!tools::trusted_owner(st.st_uid)) {
        why = "it belongs to user " + std::to_string(st.st_uid) +
              ", neither the service's user nor root";
        return false;
    }
    handle_ = fd.release();
    return true;
}

std::vector<std::string> OldFolder::names() const {
    std::vector<std::string> out;
    // closedir closes the descriptor it was given, so the listing gets one of its own and handle_
    // stays open. Opening "." afresh also starts at the first entry on each call, which a dup
    // sharing the read position would not.
    const int listing = ::openat(fd_of(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return out;
    }
    // The entries "." and ".." are in the list too; the caller picks names by their form.
    while (const dirent* entry = ::readdir(dir)) {
        out.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return out;
}

OldFolder::Kind OldFolder::examine(const std::string& name, std::uint64_t& file_id,
                                   std::string& why) const {
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW this would describe a link's target, and the link test below
    // could not match.
    if (::fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = std::strerror(errno);
        return errno == ENOENT ? Kind::missing : Kind::refused;
    }
    file_id = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link";
        return Kind::refused;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return Kind::refused;
    }
    // A second name would still reach the file after the move, from outside the state folder.
    if (st.st_nlink != 1) {
        why = "it has " + std::to_string(st.st_nlink) + " hard links";
        return Kind::refused;
    }
    // For other_owner `why` stays untouched; the caller decides whether something vouches for the
    // file.
    return tools::trusted_owner(st.st_uid) ? Kind::trusted : Kind::other_owner;
}

tools::IndexRead OldFolder::read_index(tools::QuarantineIndex& index) const {
    return tools::read_quarantine_index(fd_of(handle_), tools::kQuarantineIndexName, index);
}

tools::IndexRead OldFolder::read_item(const std::string& name, tools::QuarantineItem& item) const {
    return tools::read_quarantine_item(fd_of(handle_), name.c_str(), item);
}

std::string OldFolder::move_to(const std::string& name, std::uint64_t file_id,
                               const std::string& to) const {
    const int from = fd_of(handle_);
    const UniqueFd target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.valid()) {
        return std::string("the state folder cannot be opened: ") + std::strerror(errno);
    }
    int error = move_name(from, name.c_str(), target.get());
    if (error == 0) {
        // A rename acts on a name, not on an open file, so a swap shows only afterwards. If inode
        // 812 was examined and the name now stands for 900, the file is moved back, again without
        // replacing.
        struct stat moved {};
        if (::fstatat(target.get(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
            moved.st_ino != file_id || !S_ISREG(moved.st_mode) || moved.st_nlink != 1) {
            // Swapped since it was examined: it goes back.
            move_name(target.get(), name.c_str(), from);
            return "it changed while it was being moved";
        }
        ::fchmodat(target.get(), name.c_str(), 0600, 0);
        return std::string();
    }
    if (error != EXDEV) {
        return error == EEXIST ? std::string("a file of that name is in the state folder")
                               : std::string(std::strerror(error));
    }
    // Another file system: a flushed copy, then the original goes.
    const UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) {
        return std::strerror(errno);
    }
    // Here the check can come first: the copy reads from this same descriptor, so a later swap of
    // the name does not change what is copied.
    if (st.st_ino != file_id || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return "it changed while it was being moved";
    }
    error = copy_into(in.get(), target.get(), name.c_str());
    if (error != 0) {
        return error == EEXIST ? std::string("a file of that name is in the state folder")
                               : std::string(std::strerror(error));
    }
    // The new name has to be on disk before the old one goes, or a crash between the two could
    // lose both.
    flush_folder(to);
    ::unlinkat(from, name.c_str(), 0);
    return std::string();
}

bool has_marker(const std::string& state) {
    struct stat st {};
    // The entry's existence alone counts; its content is not read, and a failed lookup reads as no
    // marker.
    return ::fstatat(AT_FDCWD, (state + "/" + kMigratedMarker).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
           0;
}

bool write_marker(const std::string& state) {
    const std::string file = state + "/" + kMigratedMarker;
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    static constexpr char kText[] = "the older layout was moved in\n";
    // The terminating null is not written, hence the - 1. A short write counts as failure.
    if (!fd.valid() || ::write(fd.get(), kText, sizeof kText - 1) != sizeof kText - 1 ||
        ::fsync(fd.get()) != 0) {
        return false;
    }
    flush_folder(state);
    return true;
}

void flush_folder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace tsl::ccservice::migration
