// The walk of a scan's roots (scan_walk.h).
#include "ccservice/scan/posix/scan_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "ccservice/scan/posix/mount_table.h"

namespace tsl::ccservice::scan {

namespace {

// File systems that hold the kernel's objects, not files (their f_type; devtmpfs reports tmpfs's
// and is told apart by the mount table's type name).
constexpr std::array<std::uint32_t, 22> kPseudoMagic = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x0187,      // autofs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x62656570,  // configfs
    0x42494e4d,  // binfmt_misc
    0x958458f6,  // hugetlbfs
    0xde5e81e4,  // efivarfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x6e736673,  // nsfs
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
};

// Never entered by name either, whatever is mounted there.
bool forbidden_folder(const std::string& path) {
    // Compared whole, since the walk meets these folders as entries of "/" and anything below them
    // is reached only through them.
    return path == "/proc" || path == "/sys" || path == "/dev";
}

// A lone "/" is kept, so "/home//" becomes "/home" and "/" stays "/". The comparisons in within()
// count on this form.
std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Works on text alone, and a match must end at a component boundary: "/home/a" is within "/home",
// "/homework" is not, and a path is within itself. "/" is handled apart because its slash is
// already the last character, so the boundary test would fail for "/etc".
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

std::string error_text(int error) {
    return std::strerror(error);
}

// One level of the walk. The frame owns its stream, and closing that also closes the folder's
// descriptor; the device is kept to notice when a child lies on another file system.
struct FolderFrame {
    DIR* dir = nullptr;
    std::string path;
    dev_t device = 0;
};

}  // namespace

std::string child_path(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    // A folder of "/" already ends in the separator, so its child is "/etc" and not "//etc", which
    // the exclusions would not match.
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

WalkRules WalkRules::from(const ScanRequest& request) {
    WalkRules rules;
    rules.reader = request.reader;
    rules.hidden = request.hidden;
    rules.one_file_system = request.one_file_system;
    for (const std::string& exclusion : request.exclusions) {
        if (exclusion.empty()) {
            continue;
        }
        if (exclusion[0] == '/' && !has_wildcard(exclusion)) {
            rules.prefixes.push_back(strip_trailing_slashes(exclusion));
        } else if (exclusion.find('/') != std::string::npos) {
            rules.path_patterns.push_back(exclusion);
        } else {
            rules.name_patterns.push_back(exclusion);
        }
    }
    return rules;
}

bool WalkRules::excluded(const std::string& path, std::string_view name) const {
    for (const std::string& prefix : prefixes) {
        if (within(path, prefix)) {
            return true;
        }
    }
    for (const std::string& pattern : path_patterns) {
        if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) {
            return true;
        }
    }
    if (!name_patterns.empty()) {
        // fnmatch needs a terminated string, which a string_view does not promise; the copy is
        // made only when there are name patterns.
        const std::string name_text(name);
        for (const std::string& pattern : name_patterns) {
            if (::fnmatch(pattern.c_str(), name_text.c_str(), 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

Walk::Walk(const WalkRules& rules) : rules_(rules) {
    for (const Mount& m : read_mount_table()) {
        // makedev gives the table's two numbers the form of st_dev, by which pseudo() looks the
        // type up.
        mount_types_.emplace(makedev(m.major, m.minor), m.type);
    }
}

// Asks the open file system for its magic number first, then looks the device up in the mount
// table read by the constructor. The second test also decides when fstatfs fails or the number is
// shared with an ordinary file system.
bool Walk::pseudo(int fd, const struct stat& st) const {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0) {
        // f_type is signed on some platforms and its width varies; cut to 32 unsigned bits, values
        // with the top bit set, such as 0x958458f6, still compare equal.
        const auto magic = static_cast<std::uint32_t>(fs.f_type);
        if (std::find(kPseudoMagic.begin(), kPseudoMagic.end(), magic) != kPseudoMagic.end()) {
            return true;
        }
    }
    const auto type = mount_types_.find(st.st_dev);
    return type != mount_types_.end() && is_pseudo_file_system_type(type->second);
}

// Drops repeated roots, keeping the order given: "/home/", "/home" and "/home/a" leave "/home" and
// "/home/a", and the latter is then skipped as nested unless the walk keeps to one file system.
void Walk::run(const std::vector<std::string>& roots, WalkVisitor& visitor) {
    std::vector<std::string> unique;
    for (const std::string& given : roots) {
        const std::string root = given.empty() ? given : strip_trailing_slashes(given);
        if (std::find(unique.begin(), unique.end(), root) == unique.end()) {
            unique.push_back(root);
        }
    }
    for (const std::string& root : unique) {
        // A root inside another is walked with it, unless the walk stops at file systems' edges
        // (the roots of a full scan are the mount points).
        const bool inside = !rules_.one_file_system &&
                            std::any_of(unique.begin(), unique.end(), [&](const std::string& o) {
                                // Only an absolute root can cover another, because root() refuses
                                // empty and relative ones without walking them.
                                return o != root && !o.empty() && o[0] == '/' && within(root, o);
                            });
        if (inside) {
            continue;
        }
        if (!visitor.proceed()) {
            return;
        }
        this->root(root, visitor);
    }
}

namespace {

// The permission bits (rwx) that apply to the reader: the owner's, the group's or the others'.
unsigned bits_for(const Reader& reader, const struct stat& st) {
    // Exactly one class applies, the first that matches, even if a later one would grant more.
    // With mode 0640 the owner gets 6, a member of the group 4 and anyone else 0; with 0077 the
    // owner gets 0.
    const auto mode = static_cast<unsigned>(st.st_mode);
    if (reader.uid == static_cast<std::uint32_t>(st.st_uid)) {
        return (mode >> 6) & 07;
    }
    if (std::find(reader.groups.begin(), reader.groups.end(),
                  static_cast<std::uint32_t>(st.st_gid)) != reader.groups.end()) {
        return (mode >> 3) & 07;
    }
    return mode & 07;
}

// Whether the reader may search every folder above `path` (absolute), so as to reach it.
bool reachable_by(const std::optional<Reader>& reader, const std::string& path) {
    if (!reader) {
        return true;
    }
    // The search starts after the leading slash and stops before the last component: for "/a/b/c"
    // it checks "/a" and "/a/b". The last component is left to readable_by().
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st {};
        if (::stat(path.substr(0, slash).c_str(), &st) != 0) {
            return false;
        }
        if ((bits_for(*reader, st) & 01u) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool readable_by(const std::optional<Reader>& reader, const struct stat& st) {
    // A folder needs both read, to list it, and search, to reach its entries. Mode 0711 gives
    // others 1, and 1 & 5 is not 5, so it counts as unreadable. Without a reader nothing is
    // refused here.
    const unsigned needed = S_ISDIR(st.st_mode) ? 05u : 04u;
    return !reader || (bits_for(*reader, st) & needed) == needed;
}

void Walk::root(const std::string& path, WalkVisitor& visitor) {
    if (path.empty() || path[0] != '/') {
        visitor.unreadable(path, "not an absolute path");
        return;
    }
    // These trees are passed over silently, even when named as roots, and before anything in them
    // is opened.
    if (within(path, "/proc") || within(path, "/sys") || within(path, "/dev")) {
        return;
    }
    const std::size_t slash = path.find_last_of('/');
    if (rules_.excluded(path, std::string_view(path).substr(slash + 1))) {
        return;
    }
    // The root as the user named it: a link there is followed, once.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        visitor.unreadable(path, error_text(errno));
        return;
    }
    // The O_PATH descriptor refers to the object without opening it for reading, so a fifo or
    // device can be examined without blocking or side effects. The type and file system are then
    // judged on this one object, even if the name is changed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        visitor.unreadable(path, error_text(errno));
        ::close(fd);
        return;
    }
    if (pseudo(fd, st)) {
        ::close(fd);
        return;
    }
    if (!reachable_by(rules_.reader, path) || !readable_by(rules_.reader, st)) {
        visitor.unreadable(path, error_text(EACCES));
        ::close(fd);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // An O_PATH descriptor cannot be listed; opening "." through it gives a readable one for
        // the same folder, without resolving the path again.
        const int dir = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Saved before the close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (dir < 0) {
            visitor.unreadable(path, error_text(error));
            return;
        }
        // Must be set before folder() runs, which measures each subfolder against it when the walk
        // keeps to one file system.
        root_device_ = st.st_dev;
        folder(dir, st, path, visitor);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // The descriptor is only lent: it stays open during the call, so the visitor can reopen
        // the file through it, and is closed below.
        visitor.root_file(fd, st, path);
    } else {
        visitor.unreadable(path, "not a regular file");
    }
    ::close(fd);
}

// Walks depth first with its own stack instead of recursion, one open stream per level: a
// subfolder is pushed and read to its end before its parent's stream continues. Takes ownership of
// fd.
void Walk::folder(int fd, const struct stat& st, const std::string& path, WalkVisitor& visitor) {
    std::vector<FolderFrame> stack;
    const auto push = [&](int folder_fd, dev_t device, std::string folder_path) {
        // On success the stream owns the descriptor; on failure it is still ours to close, and the
        // walk goes on without that folder.
        DIR* dir = ::fdopendir(folder_fd);
        if (dir == nullptr) {
            visitor.unreadable(folder_path, error_text(errno));
            ::close(folder_fd);
            return;
        }
        stack.push_back(FolderFrame{dir, std::move(folder_path), device});
    };
    push(fd, st.st_dev, path);
    while (!stack.empty()) {
        if (!visitor.proceed()) {
            break;
        }
        FolderFrame& top = stack.back();
        // readdir returns null both at the end and on an error; only a cleared errno tells them
        // apart. Either way the folder is closed and its parent continues.
        errno = 0;
        const dirent* entry = ::readdir(top.dir);
        if (entry == nullptr) {
            if (errno != 0) {
                visitor.unreadable(top.path, error_text(errno));
            }
            ::closedir(top.dir);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (!rules_.hidden && name[0] == '.') {
            continue;
        }
        std::string entry_path = child_path(top.path, name);
        // Tested before the entry is opened, so an excluded folder hides everything beneath it
        // too.
        if (rules_.excluded(entry_path, name)) {
            continue;
        }
        const int top_fd = ::dirfd(top.dir);
        unsigned char type = entry->d_type;
        struct stat entry_st {};
        bool have_st = false;
        // Some file systems do not give the type in the listing, so it is looked up, without
        // following a link.
        if (type == DT_UNKNOWN) {
            if (::fstatat(top_fd, name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) {
                visitor.unreadable(entry_path, error_text(errno));
                continue;
            }
            have_st = true;
            type = S_ISDIR(entry_st.st_mode)   ? DT_DIR
                   : S_ISREG(entry_st.st_mode) ? DT_REG
                                               : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            // The permission check needs the file's status; without a reader the extra call is
            // saved and the visitor may get a null status.
            if (rules_.reader && !have_st) {
                if (::fstatat(top_fd, name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) {
                    visitor.unreadable(entry_path, error_text(errno));
                    continue;
                }
                have_st = true;
            }
            if (have_st && !readable_by(rules_.reader, entry_st)) {
                visitor.unreadable(entry_path, error_text(EACCES));
                continue;
            }
            visitor.file(top_fd, name, entry_path, have_st ? &entry_st : nullptr);
            continue;
        }
        if (type != DT_DIR || forbidden_folder(entry_path)) {
            continue;  // links, devices, fifos and sockets are not walked into nor opened
        }
        // Limits the streams held open at once. The folder is reported and its siblings are still
        // walked.
        if (stack.size() >= kMostDepth) {
            visitor.unreadable(entry_path, "folders nested too deeply");
            continue;
        }
        const int child = ::openat(top_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno != ELOOP && errno != ENOTDIR) {  // else it became a link or a file
                visitor.unreadable(entry_path, error_text(errno));
            }
            continue;
        }
        struct stat child_st {};
        if (::fstat(child, &child_st) != 0) {
            visitor.unreadable(entry_path, error_text(errno));
            ::close(child);
            continue;
        }
        // Checked on the opened descriptor, so it concerns the very folder that will be read, not
        // what the name meant when listed.
        if (!readable_by(rules_.reader, child_st)) {
            visitor.unreadable(entry_path, error_text(EACCES));
            ::close(child);
            continue;
        }
        // The pseudo test is needed only where the device changes, since a folder on its parent's
        // device is on a file system already accepted.
        const bool other_file_system = child_st.st_dev != top.device;
        if ((rules_.one_file_system && child_st.st_dev != root_device_) ||
            (other_file_system && pseudo(child, child_st))) {
            ::close(child);
            continue;
        }
        // Must stay the last step: growing the stack may move the frames, leaving `top` dangling
        // until the next round takes it anew.
        push(child, child_st.st_dev, std::move(entry_path));
    }
    // Frames remain here only when proceed() ended the walk early.
    for (FolderFrame& frame : stack) {
        ::closedir(frame.dir);
    }
}

}  // namespace tsl::ccservice::scan
