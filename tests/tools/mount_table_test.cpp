// The scan's roots from a mount table: local block file systems once each ("/" first and
// always), no pseudo file systems, a file system mounted again (bind mounts) once; removable media
// by place and by device.
#include <gtest/gtest.h>

#include <algorithm>

#include "ccservice/scan/posix/mount_table.h"
#include "ccservice/scan/scan_job.h"

namespace {

using namespace tsl::ccservice::scan;

// Feeds one fixed mount table through the parser and then through the two root selectors, so the
// expected lists depend on the row order here, and ends with checks on the mounts of the machine
// running the tests.
constexpr const char* kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:7 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:30 / /run rw - tmpfs tmpfs rw\n"
    "27 22 0:31 / /tmp rw - tmpfs tmpfs rw\n"
    "28 22 8:2 / /home rw shared:2 master:1 - xfs /dev/sda2 rw\n"
    "29 22 8:2 /shared /srv/bind rw - xfs /dev/sda2 rw\n"
    "30 22 8:2 /shared /srv/bind\\040again rw - xfs /dev/sda2 rw\n"
    "31 22 8:17 / /media/user/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
    "32 22 8:33 / /mnt/card rw - exfat /dev/sdc1 rw\n"
    "33 22 0:40 / /mnt/net rw - nfs4 server:/export rw\n"
    "34 23 0:41 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
    "35 22 0:42 / /run/media/user/disk rw - fuseblk /dev/sdd1 rw\n"
    "not a mount line\n"
    "36 22 bad / /x rw - ext4 /dev/x rw\n";

TEST(MountTable, ParsesTheFieldsAndSkipsBrokenLines) {
    const std::vector<Mount> mounts = parse_mountinfo(kTable);
    // The table has 16 lines; the last two are dropped, one without any fields and one whose
    // device "bad" is not a major:minor pair, so indexes 0 to 13 match mount ids 22 to 35.
    ASSERT_EQ(mounts.size(), 14u);
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 1u);
    EXPECT_EQ(mounts[0].type, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[6].type, "xfs");  // optional fields before the separator
    // The table writes the space as the octal escape \040, which parsing must decode for the path
    // to be usable.
    EXPECT_EQ(mounts[9].mount_point, "/media/user/USB STICK");
    EXPECT_EQ(mounts[8].root, "/shared");
}

TEST(MountTable, LocalRootsAreTheBlockFileSystemsOnce) {
    // Rows 29 and 30 share device 8:2 with /home and drop out as repeats. Of the two tmpfs mounts
    // /tmp stays and /run goes, and the fuseblk disk stays although its major is 0.
    EXPECT_EQ(local_roots(parse_mountinfo(kTable)),
              (std::vector<std::string>{"/", "/tmp", "/home", "/media/user/USB STICK", "/mnt/card",
                                        "/run/media/user/disk"}));
    // Even an empty table yields "/", so a scan has somewhere to start.
    EXPECT_EQ(local_roots({}), std::vector<std::string>{"/"});
}

TEST(MountTable, RemovableRootsByPlaceAndByDevice) {
    // Only 8:33, /mnt/card, counts as removable by device; the other two expected roots get in by
    // their paths under /media and /run/media.
    const auto removable = [](std::uint32_t major, std::uint32_t minor) {
        return major == 8 && minor == 33;
    };
    EXPECT_EQ(
        removable_roots(parse_mountinfo(kTable), removable),
        (std::vector<std::string>{"/media/user/USB STICK", "/mnt/card", "/run/media/user/disk"}));
}

TEST(MountTable, ThisMachinesRoots) {
    const std::vector<std::string> roots = local_file_system_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), "/");
    for (const std::string& root : roots) {
        EXPECT_EQ(root[0], '/');
        // rfind with position 0 can match only at the start, so a result of 0 means the root
        // begins with that prefix.
        EXPECT_NE(root.rfind("/proc", 0), 0u) << root;
        EXPECT_NE(root.rfind("/sys", 0), 0u) << root;
    }
    // The list may be empty on a machine with no such media, and the loop then checks nothing.
    for (const std::string& root : removable_media_roots()) {
        EXPECT_EQ(root[0], '/');
        EXPECT_NE(root, "/");
    }
}

}  // namespace
