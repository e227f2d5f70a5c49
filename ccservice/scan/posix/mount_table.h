// The mount table as the scan reads it (/proc/self/mountinfo), and which of its mounts are the
// roots of the full scan and of the removable-drives scan (scan_job.h). Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::ccservice::scan {

struct Mount {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;         // the folder of the file system mounted there ("/": all of it)
    std::string mount_point;  // unescaped
    std::string type;         // "ext4", "tmpfs", ...
    std::string source;       // "/dev/sda1", "tmpfs", ...
};

// The mounts of mountinfo text, in its order; lines that do not parse are left out.
std::vector<Mount> parse_mountinfo(std::string_view text);
// The mounts of this process now (empty when the table cannot be read).
std::vector<Mount> read_mount_table();

// Whether the type names a file system without files of anyone's (proc, sysfs, devtmpfs, ...).
bool is_pseudo_file_system_type(std::string_view type);

// The mount points of local file systems on block devices (and tmpfs at /tmp and /var/tmp),
// "/" first and always, each once.
std::vector<std::string> local_roots(const std::vector<Mount>& mounts);
// The mount points under /media and /run/media, and those of devices `removable` says are
// removable, each once.
std::vector<std::string> removable_roots(
    const std::vector<Mount>& mounts,
    const std::function<bool(std::uint32_t major, std::uint32_t minor)>& removable);

// Whether the kernel says the block device (or the disk of the partition) is removable.
bool block_device_removable(std::uint32_t major, std::uint32_t minor);

}  // namespace tsl::ccservice::scan
