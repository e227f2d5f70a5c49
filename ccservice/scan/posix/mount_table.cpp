// The mount table and the scan roots read from it (mount_table.h).
#include "ccservice/scan/posix/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <set>

#include "ccservice/scan/scan_job.h"

namespace tsl::ccservice::scan {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
    // Decodes each backslash followed by three octal digits into one byte: for \040 the digits 0,
    // 4 and 0 give (0 << 6) | (4 << 3) | 0 = 32, a space. A backslash without three such digits
    // after it is copied unchanged.
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&field](std::size_t at) {
            return field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                            ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            // Skips the three digits; the loop's own ++i then steps past the backslash.
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The returned views point into the caller's text, so they must not outlive it. A run of spaces
// yields no empty field.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > from) {
            fields.push_back(line.substr(from, i - from));
        }
    }
    return fields;
}

// Succeeds only when the whole text is one number that fits 32 bits. Empty text, trailing
// characters and overflow all fail.
bool parse_number(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_line(std::string_view line, Mount& mount) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> f = split_spaces(line);
    // Seven is the six fixed fields plus the "-" separator.
    if (f.size() < 7) {
        return false;
    }
    const std::size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parse_number(f[2].substr(0, colon), mount.major) ||
        !parse_number(f[2].substr(colon + 1), mount.minor)) {
        return false;
    }
    // The number of optional fields varies, so the type and source are found relative to the
    // separator. In "25 1 8:2 / /home rw - ext4 /dev/sda2 rw" dash stays 6 and the type is f[7];
    // one optional field would move both up by one.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") {
        ++dash;
    }
    // Covers both a line with no separator and one that ends at it.
    if (dash + 1 >= f.size()) {
        return false;
    }
    // Unescaping has to follow the split, or a decoded space inside a path would break it into two
    // fields.
    mount.root = unescape(f[3]);
    mount.mount_point = unescape(f[4]);
    mount.type = unescape(f[dash + 1]);
    mount.source = dash + 2 < f.size() ? unescape(f[dash + 2]) : std::string();
    return !mount.mount_point.empty() && mount.mount_point[0] == '/';
}

// True only for paths strictly below folder, which is given without a trailing slash. For
// "/media", "/media/usb" matches, but "/media" itself and "/mediator" do not.
bool under(const std::string& path, std::string_view folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

constexpr std::array<std::string_view, 17> kLocalTypes = {
    "ext2", "ext3",  "ext4", "xfs", "btrfs",    "f2fs",    "vfat",   "msdos",   "exfat",
    "ntfs", "ntfs3", "zfs",  "jfs", "reiserfs", "hfsplus", "nilfs2", "bcachefs"};

// Makes a single read, so at most 64 bytes come back. An empty file counts as success and leaves
// out empty, which callers must allow for.
bool read_small_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    std::array<char, 64> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (n < 0) {
        return false;
    }
    out.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

// Keeps the order of the table, on which local_roots depends. A line that does not parse is
// dropped without affecting the others, and a last line without a newline is still read.
std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        Mount mount;
        if (parse_line(line, mount)) {
            mounts.push_back(std::move(mount));
        }
    }
    return mounts;
}

std::vector<Mount> read_mount_table() {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // With an empty table local_roots still returns "/", while removable_roots returns nothing.
    if (fd < 0) {
        return {};
    }
    std::string text;
    std::array<char, 16384> buffer{};
    constexpr std::size_t kMostText = 64u << 20;  // a table beyond this is not believed
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal can interrupt the read before any data arrives; trying again keeps the table
        // from being cut short.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > kMostText) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_mountinfo(text);
}

bool is_pseudo_file_system_type(std::string_view type) {
    static constexpr std::array<std::string_view, 23> kPseudo = {
        "proc",      "sysfs",      "devtmpfs",   "devpts",      "cgroup",    "cgroup2",
        "debugfs",   "tracefs",    "securityfs", "pstore",      "bpf",       "autofs",
        "fusectl",   "mqueue",     "configfs",   "binfmt_misc", "hugetlbfs", "efivarfs",
        "selinuxfs", "rpc_pipefs", "nsfs",       "nfsd",        "smackfs"};
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

std::vector<std::string> local_roots(const std::vector<Mount>& mounts) {
    // "/" comes first whatever the table holds, and seeding seen with it keeps the root's own
    // entry from adding it twice.
    std::vector<std::string> roots{"/"};
    std::set<std::string> seen{"/"};
    std::set<std::uint64_t> file_systems;  // a file system mounted again (a bind mount) once
    for (const Mount& m : mounts) {
        const bool block =
            std::find(kLocalTypes.begin(), kLocalTypes.end(), m.type) != kLocalTypes.end() ||
            m.type == "fuseblk";
        const bool temporary =
            m.type == "tmpfs" && (m.mount_point == "/tmp" || m.mount_point == "/var/tmp");
        if (!block && !temporary) {
            continue;
        }
        // This test precedes the device check so that a mount skipped here does not claim its
        // device; a later mount of the same device elsewhere can still become a root.
        if (under(m.mount_point, "/proc") || under(m.mount_point, "/sys") ||
            under(m.mount_point, "/dev")) {
            continue;
        }
        // Packs both numbers into one key: 8:1 becomes 8 * 2^32 + 1 = 34359738369. The widening
        // must come before the shift, since shifting a 32-bit value by 32 is undefined.
        const std::uint64_t device = (std::uint64_t{m.major} << 32) | m.minor;
        // The first mount of a device in table order wins. Temporary mounts bypass the check and
        // record nothing.
        if (!temporary && !file_systems.insert(device).second) {
            continue;
        }
        if (seen.insert(m.mount_point).second) {
            roots.push_back(m.mount_point);
        }
    }
    return roots;
}

// A mount qualifies by its place under /media or /run/media, or by what the callback says of its
// device. The callback must be callable, and is asked only when the place has not already decided.
// Duplicates are judged by mount point alone, so one device mounted in two places gives two roots.
std::vector<std::string> removable_roots(
    const std::vector<Mount>& mounts,
    const std::function<bool(std::uint32_t, std::uint32_t)>& removable) {
    std::vector<std::string> roots;
    std::set<std::string> seen;
    for (const Mount& m : mounts) {
        if (m.mount_point == "/" || is_pseudo_file_system_type(m.type)) {
            continue;
        }
        const bool media = under(m.mount_point, "/media") || under(m.mount_point, "/run/media");
        // Only a mount of a device can be on removable media (major 0: no device).
        if (!media && (m.major == 0 || !removable(m.major, m.minor))) {
            continue;
        }
        if (seen.insert(m.mount_point).second) {
            roots.push_back(m.mount_point);
        }
    }
    return roots;
}

bool block_device_removable(std::uint32_t major, std::uint32_t minor) {
    // The entry in /sys/dev/block is a symbolic link into the device tree, and the kernel follows
    // it before applying "..". That leads from a partition to its disk, so the path must not be
    // shortened as text beforehand.
    const std::string device =
        "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::string text;
    // A partition has no removable flag of its own: its disk's is one folder up.
    if (!read_small_file(device + "/removable", text) &&
        !read_small_file(device + "/../removable", text)) {
        return false;
    }
    // Only the first character is compared because sysfs ends the value with a newline.
    return !text.empty() && text[0] == '1';
}

std::vector<std::string> local_file_system_roots() {
    // The table is read afresh on each call, so the result reflects the mounts of that moment.
    return local_roots(read_mount_table());
}

std::vector<std::string> removable_media_roots() {
    return removable_roots(read_mount_table(), block_device_removable);
}

}  // namespace tsl::ccservice::scan
