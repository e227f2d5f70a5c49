// The service's state folder as the real service uses it, a process beside the test: a folder
// that is not the service's alone stops it at start; the older layout in the library's shared
// folders is moved in once, and only what the old rules trusted; a copy of the machine (cp -a)
// keeps every item and its origin; what others plant in the shared folders changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/processes.h"
#include "support/service_process.h"
#include "support/temp_root.h"
#include "tessaline/env/app_data_folders.h"
#include "tools/common/machine.h"
#include "tools/common/quarantine_index.h"

namespace {

namespace fs = std::filesystem;
using tsl::test::ServiceProcess;
using tsl::test::tool_path;

constexpr uid_t kNobody = 65534;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The items of the index in `folder`, one line each: what a copy must keep.
std::string listing_of_index(const std::string& folder) {
    tsl::tools::QuarantineIndex index;
    if (!tsl::tools::load_quarantine_index(folder + "/" + tsl::tools::kQuarantineIndexName,
                                           index)) {
        return "no index";
    }
    std::string text;
    for (const tsl::tools::QuarantineItem& item : index.items) {
        text += std::to_string(item.id) + " " + item.named_path + " " + item.host_path + " " +
                std::to_string(item.flags) + " " + std::to_string(item.size) + "\n";
    }
    return text;
}

class StateFolderTest : public ::testing::Test {
protected:
    // tslctl against the service of `root` (the test's own by default): its status, and its
    // standard output in `out`.
    int tslctl(const std::vector<std::string>& args, std::string* out = nullptr,
               const std::string& root = std::string()) {
        std::vector<std::string> all{"--wait", "5", "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        tsl::test::Child child =
            tsl::test::start_program(tool_path("tslctl"), all, root.empty() ? root_.path() : root);
        return tsl::test::finish(child, out);
    }
    std::string listing(const std::string& root = std::string()) {
        std::string out;
        EXPECT_EQ(tslctl({"quarantine", "list"}, &out, root), 0);
        return out;
    }
    std::string state() const { return root_.path() + "/service"; }
    std::string data(const std::string& name) const { return root_.path() + "/drive_c/" + name; }
    // The library's shared folders of the machine, as host paths (made as the library makes them).
    std::string old_policy() const { return tsl::tools::host_path(folders_.PolicyFolder()); }
    std::string old_quarantine() const {
        return tsl::tools::host_path(folders_.QuarantineFolder());
    }
    // Moves the service's files back where earlier versions kept them: the older layout.
    void make_old_layout() {
        for (const auto& [from, to] : {std::pair{state() + "/settings", old_policy()},
                                       std::pair{state() + "/quarantine", old_quarantine()}}) {
            for (const auto& e : fs::directory_iterator(from)) {
                fs::rename(e.path(), to + "/" + e.path().filename().string());
            }
        }
        fs::remove_all(state());
    }
    std::string write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }

    tsl::test::TempRoot root_;
    CAppDataFolders folders_;
};

// A state folder that is not the service's alone stops the service before it listens, naming the
// folder and the fix; so does, for a service running as root, a machine root others may write.
TEST_F(StateFolderTest, AStateFolderOthersMayReachStopsTheService) {
    const std::string elsewhere = root_.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char* what;
        std::function<void()> make;
        std::string folder;  // named in the message
        std::string fix;
        bool needs_root;
    } cases[] = {
        {"a symbolic link", [&] { fs::create_directory_symlink(elsewhere, state()); }, state(),
         "is a symbolic link", false},
        {"mode 0777",
         [&] {
             fs::create_directory(state());
             ::chmod(state().c_str(), 0777);
         },
         state(), "chmod 700 " + state(), false},
        {"another owner",
         [&] {
             fs::create_directory(state());
             ::chmod(state().c_str(), 0700);
             ASSERT_EQ(::chown(state().c_str(), kNobody, kNobody), 0);
         },
         state(), "belongs to user 65534", true},
        {"its quarantine folder a link",
         [&] {
             fs::create_directory(state());
             ::chmod(state().c_str(), 0700);
             fs::create_directory_symlink(elsewhere, state() + "/quarantine");
         },
         state() + "/quarantine", "is a symbolic link", false},
        {"a machine root all may write", [&] { ::chmod(root_.path().c_str(), 01777); },
         root_.path(), "chmod 755", true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped %s: needs root to give a folder to another user\n", c.what);
            continue;
        }
        c.make();
        ServiceProcess service;
        service.wait_for(c.fix);
        EXPECT_EQ(service.wait(), 1) << c.what;
        EXPECT_NE(service.output().find(c.folder + " "), std::string::npos)
            << c.what << ": " << service.output();
        EXPECT_NE(service.output().find(c.fix), std::string::npos)
            << c.what << ": " << service.output();
        EXPECT_FALSE(fs::exists(root_.path() + "/ipc/IPCSERVER_CCSERVICE")) << c.what;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
        ::chmod(root_.path().c_str(), 0700);
        fs::remove_all(state());
    }
    // Made by the service: its own, 0700, with its two folders.
    ServiceProcess service({"--state", root_.path() + "/mine"});
    ASSERT_TRUE(service.listening()) << service.output();
    EXPECT_EQ(service.stop(SIGTERM), 0);
    for (const char* folder : {"", "/settings", "/quarantine"}) {
        EXPECT_EQ(mode_of(root_.path() + "/mine" + folder), 0700u) << folder;
    }
    EXPECT_FALSE(fs::exists(state()));
}

// The settings and the quarantine an earlier version kept in the shared folders are there after
// the first start with a state folder, and gone from the shared folders; what the old rules did
// not trust (a link, another user's file with no record of the service) stays where it is.
TEST_F(StateFolderTest, TheOlderLayoutIsMovedInOnce) {
    const std::string a = write(data("Data/a.txt"), "a");
    const std::string b = write(data("Data/b.txt"), "b");
    {
        ServiceProcess service({"--task-time", "100"});
        ASSERT_TRUE(service.listening());
        ASSERT_EQ(tslctl({"settings", "set", "rtp", "Level=3"}), 0);
        ASSERT_EQ(tslctl({"settings", "set", "quarantine", "Value1=7"}), 0);
        ASSERT_EQ(tslctl({"quarantine", "add", "C:\\Data\\a.txt"}), 0);
        ASSERT_EQ(tslctl({"quarantine", "add", "C:\\Data\\b.txt"}), 0);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    make_old_layout();
    const std::string victim = write(root_.path() + "/victim", "victim");
    const std::string linked = old_quarantine() + "/" + tsl::tools::item_file_name(5);
    fs::create_symlink(victim, linked);
    const std::string settings_link = old_policy() + "/CScheduleSettings_v2.dat";
    fs::create_symlink(victim, settings_link);
    // Another user's file with no record (only root can give one away; a file of the service's
    // own user would rightly be taken in, of unknown origin).
    const bool as_root = ::geteuid() == 0;
    const std::string item_b = old_quarantine() + "/" + tsl::tools::item_file_name(2);
    if (as_root) {
        const std::string foreign =
            write(old_quarantine() + "/" + tsl::tools::item_file_name(6), "x");
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
        // A quarantined file kept its owner: the index vouches for it.
        ASSERT_EQ(::chown(item_b.c_str(), kNobody, kNobody), 0);
    }

    for (int start = 0; start < 2; ++start) {
        ServiceProcess service({"--log", root_.path() + "/service.log"});
        ASSERT_TRUE(service.listening()) << service.output();
        std::string got;
        EXPECT_EQ(tslctl({"settings", "get", "rtp"}, &got), 0);
        EXPECT_NE(got.find("Level = 3"), std::string::npos) << got;
        EXPECT_EQ(tslctl({"settings", "get", "quarantine"}, &got), 0);
        EXPECT_NE(got.find("Value1 = 7"), std::string::npos) << got;
        const std::string items = listing();
        EXPECT_NE(items.find("item 1: " + a), std::string::npos) << items;
        EXPECT_NE(items.find("item 2: " + b), std::string::npos) << items;
        EXPECT_EQ(items.find("item 5"), std::string::npos) << items;
        EXPECT_EQ(items.find("item 6"), std::string::npos) << items;
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    EXPECT_TRUE(fs::exists(state() + "/settings/CUserSettings_v1.dat"));
    EXPECT_TRUE(fs::exists(state() + "/quarantine/" + tsl::tools::kQuarantineIndexName));
    EXPECT_FALSE(fs::exists(old_quarantine() + "/" + tsl::tools::kQuarantineIndexName));
    EXPECT_FALSE(fs::exists(old_policy() + "/CUserSettings_v1.dat"));
    EXPECT_TRUE(fs::exists(state() + "/migrated"));
    // What was not taken stays, untouched, and is named in the log.
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_symlink(settings_link));
    EXPECT_FALSE(fs::exists(state() + "/settings/CScheduleSettings_v2.dat"));
    EXPECT_EQ(read_file(victim), "victim");
    const std::string log = read_file(root_.path() + "/service.log");
    EXPECT_NE(log.find(tsl::tools::item_file_name(5) + " is left where it is"), std::string::npos);
    if (as_root) {
        EXPECT_TRUE(fs::exists(old_quarantine() + "/" + tsl::tools::item_file_name(6)));
        EXPECT_NE(log.find(tsl::tools::item_file_name(6) +
                           " is left where it is, not taken: it belongs to another user"),
                  std::string::npos);
    }
    // The items restore from their new place.
    {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        EXPECT_EQ(tslctl({"quarantine", "restore", "1", "2"}), 0);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(read_file(b), "b");
}

// A state folder on another file system than the shared folders gets flushed copies, and the
// originals go.
TEST_F(StateFolderTest, TheOlderLayoutIsCopiedAcrossFileSystems) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    std::string away = "/dev/shm/tessaline-test-XXXXXX";
    ASSERT_NE(::mkdtemp(away.data()), nullptr);
    struct RemovedAtTheEnd {
        std::string path;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{away};
    const std::string a = write(data("Data/a.txt"), "a");
    {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        ASSERT_EQ(tslctl({"settings", "set", "rtp", "Level=3"}), 0);
        ASSERT_EQ(tslctl({"quarantine", "add", "C:\\Data\\a.txt"}), 0);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    make_old_layout();
    ServiceProcess service({"--state", away + "/state"});
    ASSERT_TRUE(service.listening()) << service.output();
    EXPECT_NE(listing().find("item 1: " + a), std::string::npos);
    std::string got;
    EXPECT_EQ(tslctl({"settings", "get", "rtp"}, &got), 0);
    EXPECT_NE(got.find("Level = 3"), std::string::npos) << got;
    EXPECT_EQ(tslctl({"quarantine", "restore", "1"}), 0);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_EQ(read_file(a), "a");
    EXPECT_TRUE(fs::is_empty(old_quarantine()));
    EXPECT_FALSE(fs::exists(old_policy() + "/CUserSettings_v1.dat"));
    EXPECT_EQ(mode_of(away + "/state/settings/CUserSettings_v1.dat") & 077, 0u);
}

// A migration cut short (the files moved, the index not yet) is finished by the next start:
// no item is lost.
TEST_F(StateFolderTest, AnInterruptedMigrationIsFinished) {
    write(data("Data/a.txt"), "a");
    {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        ASSERT_EQ(tslctl({"quarantine", "add", "C:\\Data\\a.txt"}), 0);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    make_old_layout();
    // As a crash would leave it: the item's file and record moved, the index and marker not.
    fs::create_directories(state() + "/quarantine");
    fs::create_directories(state() + "/settings");
    fs::permissions(state(), fs::perms::owner_all);
    fs::permissions(state() + "/quarantine", fs::perms::owner_all);
    fs::permissions(state() + "/settings", fs::perms::owner_all);
    for (const std::string& name :
         {tsl::tools::item_file_name(1), tsl::tools::item_record_name(1)}) {
        fs::rename(old_quarantine() + "/" + name, state() + "/quarantine/" + name);
    }
    ServiceProcess service;
    ASSERT_TRUE(service.listening());
    EXPECT_NE(listing().find("item 1: " + data("Data/a.txt")), std::string::npos);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_TRUE(fs::exists(state() + "/quarantine/" + tsl::tools::kQuarantineIndexName));
}

// A copy of the machine root made with cp -a has new inodes everywhere: the service started
// there keeps every item and its origin, on the first start and the next, and restores them.
TEST_F(StateFolderTest, ACopyOfTheMachineKeepsEveryItem) {
    const std::string copy = root_.path() + "-copy";
    struct RemovedAtTheEnd {
        std::string path;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{copy};
    std::vector<std::string> files;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        files.push_back(write(data(std::string("Data/") + name), name));
    }
    {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
            ASSERT_EQ(tslctl({"quarantine", "add", std::string("C:\\Data\\") + name}), 0);
        }
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    const std::string before = listing_of_index(state() + "/quarantine");
    ASSERT_EQ(std::system(("cp -a '" + root_.path() + "' '" + copy + "'").c_str()), 0);
    fs::remove_all(state());  // only the copy holds the items now

    for (int start = 0; start < 2; ++start) {
        ServiceProcess service({"--root", copy});
        ASSERT_TRUE(service.listening()) << service.output();
        const std::string items = listing(copy);
        for (int id = 1; id <= 3; ++id) {
            EXPECT_NE(items.find("item " + std::to_string(id) + ": " + data("Data/")),
                      std::string::npos)
                << "start " << start << ": " << items;
        }
        EXPECT_EQ(items.find("origin unknown"), std::string::npos) << items;
        EXPECT_EQ(service.output().find("dropped"), std::string::npos) << service.output();
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    EXPECT_EQ(listing_of_index(copy + "/service/quarantine"), before);

    // The items go back where they came from (the host paths recorded in the first machine).
    ServiceProcess service({"--root", copy});
    ASSERT_TRUE(service.listening());
    EXPECT_EQ(tslctl({"quarantine", "restore", "1", "2", "3"}, nullptr, copy), 0);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    for (const std::string& file : files) {
        EXPECT_EQ(read_file(file), fs::path(file).filename().string());
    }
}

// What another user plants in the library's shared folders has no effect on the service: a link
// at the old policy folder, a quarantine folder of theirs, 4096 empty item records from the next
// id on.
TEST_F(StateFolderTest, WhatOthersPlantInTheSharedFoldersChangesNothing) {
    const std::string secret = root_.path() + "/secret";
    fs::create_directories(secret);
    ::chmod(secret.c_str(), 0700);
    write(secret + "/CUserSettings_v1.dat", "root's own");
    fs::remove_all(old_policy());
    fs::create_directory_symlink(secret, old_policy());
    for (DWORD id = 1; id <= 4096; ++id) {
        std::ofstream(old_quarantine() + "/" + tsl::tools::item_record_name(id));
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(old_quarantine().c_str(), kNobody, kNobody), 0);
        for (const auto& e : fs::directory_iterator(old_quarantine())) {
            ASSERT_EQ(::chown(e.path().c_str(), kNobody, kNobody), 0);
        }
    }
    write(data("Data/a.txt"), "a");
    for (int start = 0; start < 2; ++start) {
        ServiceProcess service;
        ASSERT_TRUE(service.listening()) << service.output();
        ASSERT_EQ(tslctl({"settings", "set", "rtp", "Level=3"}), 0);
        if (start == 0) {
            EXPECT_EQ(tslctl({"quarantine", "add", "C:\\Data\\a.txt"}), 0);
        }
        EXPECT_NE(listing().find("item 1: " + data("Data/a.txt")), std::string::npos);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    EXPECT_EQ(read_file(secret + "/CUserSettings_v1.dat"), "root's own");
    EXPECT_EQ(std::distance(fs::directory_iterator(secret), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(state() + "/settings/CUserSettings_v1.dat"));
    EXPECT_FALSE(fs::exists(data("Data/a.txt")));
}

}  // namespace
