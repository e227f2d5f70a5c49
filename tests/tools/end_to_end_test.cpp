// The reference service and tslctl as separate processes over the real socket, with the library's
// own client in this process beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/service_process.h"
#include "support/temp_root.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_quarantine.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_descriptors.h"
#include "tools/common/json.h"
#include "tools/common/quarantine_index.h"

// Runs tslctl and the service as child processes under a temporary machine root and judges them by
// exit status, printed text, files on disk and the service's log. The EndToEnd fixture makes that
// root and names it in the environment, so child processes that inherit the environment agree on
// one socket and one state folder. Command-line steps go through tslctl(), which sends the
// program's output to files and reads them once it has ended; finer checks use a library client in
// this process, or single words written to a raw connection. Where a test runs a service, it waits
// for listening() before its first request, and reads the log after the service has ended if the
// log must be complete.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tsl::test::ServiceProcess;

const std::string kTools = TSL_TOOLS_DIR;

// A file that cannot be opened gives an empty string, not an error. A check that looks for text in
// it then fails by itself, which also covers a file that was never written.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status stays -1 when the program could not be started, could not be waited for, or was ended
// by a signal, so it cannot be mistaken for an exit status, which is 0 to 255.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts a program; stdout and stderr go to out.txt and err.txt in `scratch`. -1 on failure.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& scratch) {
    // The file names are fixed and O_TRUNC empties them at each start, so two programs running at
    // the same time need scratch folders of their own or they would overwrite each other's output.
    const std::string out_file = scratch + "/out.txt";
    const std::string err_file = scratch + "/err.txt";
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // argv points into the strings of argv_text, so that vector must stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<char*> argv = tsl::test::pointers_to(argv_text);
    // The two opens are carried out in the child before the program begins, so this process keeps
    // its own stdout and stderr.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid has no dependable
    // value after a failure, so it is set back to -1 for the callers' pid > 0 checks.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a program that start_program started, and reads what it wrote.
Result finish_program(pid_t pid, const std::string& scratch) {
    Result run;
    int status = 0;
    // The pid > 0 test comes first because waitpid(-1) waits for any child, and could collect the
    // service's exit in place of the program's. WIFEXITED leaves the status at -1 for a program
    // that a signal ended.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // Read after the wait, when the program can write no more, so both texts are complete.
    run.out = read_file(scratch + "/out.txt");
    run.err = read_file(scratch + "/err.txt");
    return run;
}

// Runs a program to its end; stdout and stderr go through files in `scratch`.
Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratch) {
    return finish_program(start_program(program, args, scratch), scratch);
}

// Each test gets its own fixture object and so its own machine root. A service declared in a test
// body is destroyed before the fixture's members, and so before the root folder is removed.
class EndToEnd : public ::testing::Test {
protected:
    Result tslctl(std::vector<std::string> args) {
        // The options go in front of the command, so a test can still put its own after them, such
        // as --wait 99 or --root with another folder.
        args.insert(args.begin(), {"--wait", "2", "--quiet"});
        return run_program(kTools + "/tslctl", args, scratch_);
    }
    // The host folder behind the emulated drive C:, so C:\Data\sample.txt is
    // drive_c/Data/sample.txt under the root.
    std::string c_drive() const { return root_.path() + "/drive_c"; }
    // The last part is the name that the raw tests give to IpcConnect. The tests look for this
    // file to see whether a service cleaned up when it ended.
    std::string socket() const { return root_.path() + "/ipc/IPCSERVER_CCSERVICE"; }
    // The service's own folders, in its default state folder.
    std::string state() const { return root_.path() + "/service"; }
    std::string quarantine() const { return state() + "/quarantine"; }
    std::string settings() const { return state() + "/settings"; }

    tsl::test::TempRoot root_;
    // The initialiser reads root_, so this member must stay declared after it. The folder lies
    // beside drive_c, not in it, and goes away with the root.
    std::string scratch_ = [this] {
        std::string s = root_.path() + "/scratch";
        fs::create_directories(s);
        return s;
    }();
};

TEST_F(EndToEnd, ASessionThroughTslctl) {
    // The times are a balance: the task must last long enough for the second start of the full
    // scan to find the first still running, and end soon enough for the 'task wait' after it to
    // report completion.
    ServiceProcess service(
        {"--task-time", "200", "--step-time", "20", "--log", root_.path() + "/service.log"});
    ASSERT_TRUE(service.listening());
    fs::create_directories(c_drive() + "/Data");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a command can ask the service to move it.
    std::ofstream(c_drive() + "/Data/sample.txt") << "sample";
    struct Step {
        std::vector<std::string> args;
        int status;
        // On stdout, or on stderr for a failure; "" for a command whose only output says it was
        // done, which --quiet leaves out.
        std::string shows;
    };
    // The order is part of the test, as steps build on earlier ones. Level is 3 until the reset
    // brings back 2; restoring by path empties the quarantine, so restoring item 1 afterwards
    // fails; and once report 1 is deleted the state line ends right after '100% done', which the
    // newline in the expected text proves. The ExcludeList value is JSON, where the doubled
    // backslash stands for one, so C:\Temp is stored and shown doubled again.
    const Step steps[] = {
        {{"connect"}, 0, ""},
        {{"settings", "set", "rtp", "Level=3", R"(ExcludeList=["C:\\Temp"])"}, 0, ""},
        {{"settings", "get", "rtp", "--json"}, 0, "\"Level\": 3"},
        {{"settings", "get", "all"}, 0, "RTPSettings.ExcludeList = [\"C:\\\\Temp\"]"},
        {{"settings", "set", "gui", "Text=hello", "TextEnabled=true"}, 0, ""},
        {{"settings", "reset", "rtp"}, 0, ""},
        {{"settings", "get", "rtp"}, 0, "Level = 2"},
        {{"settings", "set", "rtp", "Level=-1"}, 2, "Level"},
        {{"settings", "set", "rtp", "Nope=1"}, 2, "no such field"},
        {{"task", "start", "full-scan"}, 0, "CCT_FullScan: "},
        {{"task", "start", "full-scan"}, 1, "did not start CCT_FullScan"},
        {{"task", "wait", "full-scan"}, 0, "CCT_FullScan: completed, 100% done, report 1"},
        {{"task", "state", "updater"}, 0, "CCT_Updater: not-run"},
        {{"task", "scan", "C:\\Data"}, 0, "CCT_{"},
        {{"status"}, 0, "CCT_FullScan: completed"},
        {{"quarantine", "add", "C:\\Data\\sample.txt"}, 0, "as item 1"},
        {{"quarantine", "add", "C:\\Data\\missing.txt"}, 1, "there is no such file"},
        {{"quarantine", "list", "--json"}, 0, "\"id\": 1"},
        {{"quarantine", "restore", "C:\\Data\\sample.txt"}, 0, ""},
        {{"quarantine", "restore", "1"}, 1, "holds no item 1"},
        {{"report", "delete", "1"}, 0, ""},
        {{"task", "state", "full-scan"}, 0, "CCT_FullScan: completed, 100% done\n"},
        {{"quit"}, 0, ""},
    };
    for (const Step& s : steps) {
        const Result r = tslctl(s.args);
        // The words are joined only to name the failing step in the messages.
        std::string command;
        for (const std::string& a : s.args) {
            command += a + " ";
        }
        EXPECT_EQ(r.status, s.status) << command << "\n" << r.out << r.err;
        const std::string& where = s.status == 0 ? r.out : r.err;
        if (s.shows.empty()) {
            EXPECT_EQ(r.out, "") << command;
        } else {
            EXPECT_NE(where.find(s.shows), std::string::npos) << command << "\n" << r.out << r.err;
        }
    }
    // The file went into the quarantine and came back by the restore step, so this compares what
    // the round trip kept.
    EXPECT_EQ(read_file(c_drive() + "/Data/sample.txt"), "sample");
    // The last step was 'quit', so the service is expected to end by itself with 0 and to take its
    // socket file with it. The log is read after that, when nothing more is written to it.
    EXPECT_EQ(service.wait(), 0);
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_NE(read_file(root_.path() + "/service.log").find("quarantine: item 1 restored"),
              std::string::npos);
}

TEST_F(EndToEnd, ClearErrorsAndExitStatus) {
    // No service: status 3 at once with one attempt.
    const Result none = tslctl({"status"});
    // No service runs at any point in this test. That gives the usage errors further down their
    // meaning: a bad command line must be found before a connection is tried, or the status would
    // be 3 as here and not 2.
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("no service answers under " + root_.path()), std::string::npos);

    for (const std::string command :
         {"", "connect", "status", "settings", "task", "quarantine", "report", "quit"}) {
        std::vector<std::string> args;
        // An empty command leaves --help alone on the line, which asks for the general help.
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const Result help = tslctl(args);
        EXPECT_EQ(help.status, 0) << command;
        // rfind with position 0 can match only at the very start, so this tests that the output
        // begins with the usage line, not merely that it contains it.
        EXPECT_EQ(help.out.rfind("Usage: tslctl", 0), 0u) << command << help.out;
    }
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"settings", "get", "nonsense"},
        {"settings", "set", "product-version", "VersionMajor=9"},
        {"settings", "set", "rtp"},
        {"task", "start"},
        {"task", "wait", "full-scan", "--seconds", "0"},
        {"quarantine", "remove", "abc"},
        {"quarantine", "add", "--force", "x"},
        {"report", "delete", "1", "--all"},
        {"status", "extra"},
        {"--wait", "99", "status"},
    };
    for (const auto& args : wrong) {
        const Result r = tslctl(args);
        // The first entry is an empty command line, and args[0] on an empty vector is undefined,
        // so the message tests for it.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
        EXPECT_NE(r.err.find("tslctl: "), std::string::npos);
    }
    // Called through run_program, as tslctl() would start the other program and add options meant
    // for it.
    const Result help = run_program(kTools + "/tsl-ccservice", {"--help"}, scratch_);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--tasks-on-clock"), std::string::npos);
}

// What cannot be a machine root or a service's socket is told at once, not waited out as a
// service that does not take the connection; a quarantine that is not there is not made.
TEST_F(EndToEnd, PlainFilesWhereTheRootOrTheSocketShouldBeAreToldAtOnce) {
    // Three roots are set up: a path that is a regular file, a folder whose socket path holds a
    // regular file, and a path where nothing exists.
    const std::string file_root = root_.path() + "/a-file";
    std::ofstream(file_root) << "x";
    const std::string other = root_.path() + "/other";
    fs::create_directories(other + "/ipc");
    // This replaces the mode that create_directories left, which depends on the umask, with 0700:
    // full access for the owner and none for others.
    fs::permissions(other + "/ipc", fs::perms::owner_all);
    std::ofstream(other + "/ipc/IPCSERVER_CCSERVICE") << "x";
    const std::string missing = root_.path() + "/no-such-root";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Each case begins with --root and a folder, so args[2] is the command word, which the
    // messages below use as the label.
    const Case cases[] = {
        {{"--root", file_root, "status"}, 3, file_root + " is a regular file, not a folder"},
        {{"--root", other, "connect"},
         3,
         other + "/ipc/IPCSERVER_CCSERVICE is a regular file, not a socket"},
        {{"--root", missing, "quarantine", "list"},
         1,
         "there is no machine root at " + missing + ", so there is no quarantine"},
    };
    for (const Case& c : cases) {
        // Without --wait: tslctl's own patience for a service that is there is 5 s.
        const auto start = std::chrono::steady_clock::now();
        const Result r = run_program(kTools + "/tslctl", c.args, scratch_);
        // 900 ms leaves room to start a process and is still far below the 5 s of patience, so a
        // case that was waited out cannot pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
            << c.args[2];
        EXPECT_EQ(r.status, c.status) << c.args[2] << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("did not take the connection"), std::string::npos) << r.err;
    }
    // Asking for the quarantine under a root that is missing must not create that root as a side
    // effect.
    EXPECT_FALSE(fs::exists(missing));
}

// An interrupt during 'task wait' ends it with 130 and says so, under --json in one document.
TEST_F(EndToEnd, AnInterruptedWaitSaysSoWithItsOwnStatus) {
    // The task time is long enough for one scan to keep running through both rounds and still be
    // running when the interrupted client reports on it.
    ServiceProcess service({"--task-time", "100000", "--step-time", "20"});
    ASSERT_TRUE(service.listening());
    ASSERT_EQ(tslctl({"task", "start", "full-scan"}).status, 0);
    // Both rounds use the same service and the same scan. An interrupt ends the waiting client,
    // not the task, so the second round needs no new start.
    for (const int signal : {SIGINT, SIGTERM}) {
        // Started without waiting for its end, as the signal has to be sent while it runs;
        // tslctl() would return only after the program was over.
        const pid_t pid =
            start_program(kTools + "/tslctl",
                          {"--json", "task", "wait", "full-scan", "--seconds", "30"}, scratch_);
        // This must stop the test before the kill below: kill with pid -1 signals every process
        // the user may signal, the test program included.
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into its wait
        ::kill(pid, signal);
        const Result r = finish_program(pid, scratch_);
        // 130 is the usual shell status for SIGINT, 128 + 2. It is expected for SIGTERM too, where
        // the same sum would give 143, so a script has one status to test for an interrupted wait.
        EXPECT_EQ(r.status, 130) << signal << r.err;
        EXPECT_NE(r.err.find("tslctl: interrupted: CCT_FullScan is still running"),
                  std::string::npos)
            << r.err;
        std::string error;
        const tsl::tools::Json doc = tsl::tools::Json::parse(r.out, &error);
        // An ASSERT, as the lines after it follow pointers that find() returns, and a text that
        // did not parse would not have these members.
        ASSERT_EQ(error, "") << r.out;
        EXPECT_FALSE(doc.find("ok")->as_bool());
        EXPECT_EQ(doc.find("exit")->as_integer(), 130);
        ASSERT_EQ(doc.find("errors")->items().size(), 1u);
        EXPECT_EQ(doc.find("errors")->items()[0].as_string().rfind("interrupted: ", 0), 0u);
    }
    EXPECT_EQ(tslctl({"quit"}).status, 0);
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(EndToEnd, SettingsAndTheQuarantineSurviveARestartAndStopsOnSignals) {
    fs::create_directories(c_drive());
    std::ofstream(c_drive() + "/kept.txt") << "kept";
    // Two services run one after the other on the same state folder. The SIGTERM round comes first
    // and stores a setting and an item; the SIGINT round only reads them back, so swapping the
    // signals would make it look for things not yet stored.
    for (const int signal : {SIGTERM, SIGINT}) {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        if (signal == SIGTERM) {
            ASSERT_EQ(tslctl({"settings", "set", "quarantine", "Value1=7"}).status, 0);
            ASSERT_EQ(tslctl({"quarantine", "add", "C:\\kept.txt"}).status, 0);
        } else {
            EXPECT_NE(tslctl({"settings", "get", "quarantine"}).out.find("Value1 = 7"),
                      std::string::npos);
            EXPECT_NE(tslctl({"quarantine", "list"}).out.find("item 1"), std::string::npos);
        }
        // Status 0 shows that the signal was handled and the service left in order; a process that
        // the signal simply killed would have no exit status.
        EXPECT_EQ(service.stop(signal), 0);
        EXPECT_FALSE(fs::exists(socket()));
    }
    // A file of the service's user in the folder with no record: taken in, and listed as such.
    std::ofstream(quarantine() + "/" + tsl::tools::item_file_name(9)) << "found";
    // The stray file was put in place while no service was running, so it is this start that has
    // to find it. Its id, 9, keeps clear of item 1, which the loop added.
    ServiceProcess service;
    ASSERT_TRUE(service.listening());
    EXPECT_NE(tslctl({"quarantine", "list"}).out.find("item 9: (origin unknown"),
              std::string::npos);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// The quarantine's listing and the add with a reply, through the library and tslctl, once the
// ids have reached their end: the next add gets a lower id, and is reported as added under it.
// A malformed extension request costs its client the connection, and no one else anything.
TEST_F(EndToEnd, TheQuarantineExtensionsPastTheLastId) {
    {
        // This run is there to let the service make its quarantine folder. It is stopped before
        // the index is replaced below, so that no running service can write its own index over the
        // new one.
        ServiceProcess first;
        ASSERT_TRUE(first.listening());
        EXPECT_EQ(first.stop(SIGTERM), 0);
    }
    const std::string folder = quarantine();
    ASSERT_TRUE(fs::is_directory(folder));
    tsl::tools::QuarantineIndex index;
    // Starting at the highest id makes the very next add use it up. The three adds then get these
    // ids: a.txt 2147483647, b.txt 1 after the wrap, and c.txt 2.
    index.next_id = tsl::tools::kMaxItemId;
    ASSERT_TRUE(
        tsl::tools::store_quarantine_index(folder + "/" + tsl::tools::kQuarantineIndexName, index));
    for (const char* name : {"a", "b", "c"}) {
        std::ofstream(c_drive() + "/" + name + ".txt") << name;
    }
    ServiceProcess service({"--log", root_.path() + "/service.log"});
    ASSERT_TRUE(service.listening());
    const Result a = tslctl({"quarantine", "add", "C:\\a.txt"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("as item 2147483647"), std::string::npos) << a.out;
    const Result b = tslctl({"quarantine", "add", "C:\\b.txt", "--json"});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("\"id\": 1"), std::string::npos) << b.out;

    // The malformed request: an add without its path (code, frame size, then the bare record).
    void* raw = IpcConnect("IPCSERVER_CCSERVICE", 5000);
    ASSERT_NE(raw, nullptr);
    // Nine words, 36 bytes in all. The first two are the code and the frame size, and the seven
    // after them make up the 28 bytes that the size announces, so the frame itself is well formed
    // and it is the record in it that lacks a path.
    const std::uint32_t words[] = {tsl::service::kAddToQuarantineCommand,
                                   28,
                                   tsl::service::kAddToQuarantineCommand,
                                   0,
                                   28,
                                   1,
                                   0,
                                   4,
                                   0};
    BYTE bytes[sizeof words];
    for (std::size_t i = 0; i < std::size(words); ++i) {
        // Words go out with the lowest byte first whatever the host's byte order, so 28 is sent as
        // 1C 00 00 00. Word i takes the bytes from 4 * i on.
        tsl::store_le32(bytes + 4 * i, words[i]);
    }
    // The whole frame must have gone out, or a refusal could come from a cut-off request instead
    // of the missing path.
    ASSERT_EQ(IpcSend(raw, bytes, sizeof bytes, 5000), sizeof bytes);
    BYTE reply[4];
    EXPECT_NE(IpcReceive(raw, reply, 4, 5000), 4u);  // closed, not answered
    IpcClose(raw);

    CInterfaceCCServiceIPCServer c;
    // A fresh connection right after the refused one, which shows that the refusal did not touch
    // the service as a whole.
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    QuarantineAddResult added;
    // The return value says that a reply came, and the result object says what became of the file,
    // so both are checked. The path is the host's here, while tslctl was given the C: form.
    ASSERT_TRUE(QuarantineFileWithReply(c, c_drive() + "/c.txt", added, 5000));
    EXPECT_TRUE(added.added);
    EXPECT_EQ(added.id, 2u);
    QuarantineAddResult refused;
    // The first add moved c.txt away, so there is no file left to add. The call still succeeds, as
    // the service did answer, and the refusal with its reason is in the result.
    ASSERT_TRUE(QuarantineFileWithReply(c, c_drive() + "/c.txt", refused, 5000));
    EXPECT_FALSE(refused.added);
    EXPECT_NE(refused.reason, "");
    QuarantineListing listing;
    ASSERT_TRUE(ListQuarantine(c, listing, 5000));
    EXPECT_TRUE(listing.available);
    std::vector<DWORD> ids;
    for (const QuarantineListItem& item : listing.items) {
        ids.push_back(item.id);
    }
    // The expected order is by id and not by time: a.txt was added first but has the highest id,
    // so it comes last.
    EXPECT_EQ(ids, (std::vector<DWORD>{1, 2, tsl::tools::kMaxItemId}));
    // An ASSERT, because the next lines index into the list and the comparison of ids above does
    // not end the test when it fails.
    ASSERT_EQ(listing.items.size(), 3u);
    // c.txt holds the single letter c, hence a size of 1, and its id 2 puts it second in the list.
    EXPECT_EQ(listing.items[1].size, 1u);
    EXPECT_EQ(fs::path(listing.items[1].host_path).filename(), "c.txt");
    QuarantineListing page;
    // Asked with 3, the page leaves out items 1 and 2 and holds the last item alone, with nothing
    // more to follow.
    ASSERT_TRUE(ListQuarantinePage(c, 3, page, 5000));
    EXPECT_FALSE(page.more);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, tsl::tools::kMaxItemId);
    c.Disconnect();
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_NE(read_file(root_.path() + "/service.log").find("its entries do not check out"),
              std::string::npos);
}

// Eight clients of the library at once, each on its own connection, each with a settings type
// of its own and a task of its own.
TEST_F(EndToEnd, SeveralClientsAtOnce) {
    // The long task time keeps a started task from completing by itself, so a client sees its task
    // end only through its own stop.
    ServiceProcess service({"--task-time", "100000"});
    ASSERT_TRUE(service.listening());
    // Counted by all the client threads, hence atomic. It is compared with 0 after they have been
    // joined.
    std::atomic<int> failures{0};
    const auto client = [&](int n) {
        CInterfaceCCServiceIPCServer c;
        if (c.ReconnectToServicePart(5000) != 1) {
            ++failures;
            return;
        }
        for (DWORD i = 1; i <= 20; ++i) {
            // The value tells both the client and the step: client 2 in step 5 sends 2005. An
            // answer meant for another connection, or one left from an earlier step, would not
            // match.
            const DWORD value = static_cast<DWORD>(n) * 1000 + i;
            bool same = false;
            // Clients 0 to 3 each write a settings type that no other client touches and read it
            // back. Clients 4 to 7 reach the default branch and work on tasks named client-4 to
            // client-7.
            switch (n) {
                case 0: {
                    Private::CUserSettingsRTP_v1 s, back;
                    s.NumericOption = value;
                    same = c.SendUserSettingsToService(s, 5000) == 1 &&
                           c.GetUserSettingsFromService(back, 5000) == 1 &&
                           back.NumericOption == value;
                    break;
                }
                case 1: {
                    Private::CUserSettingsODS_v1 s, back;
                    s.Mode = value;
                    same = c.SendUserSettingsToService(s, 5000) == 1 &&
                           c.GetUserSettingsFromService(back, 5000) == 1 && back.Mode == value;
                    break;
                }
                case 2: {
                    Private::CUserSettingsGUI_v1 s, back;
                    s.Value1 = value;
                    same = c.SendUserSettingsToService(s, 5000) == 1 &&
                           c.GetUserSettingsFromService(back, 5000) == 1 && back.Value1 == value;
                    break;
                }
                case 3: {
                    Private::CQuarantineSettings_v1 s, back;
                    s.Value2 = value;
                    same = c.SendUserSettingsToService(s, 5000) == 1 &&
                           c.GetUserSettingsFromService(back, 5000) == 1 && back.Value2 == value;
                    break;
                }
                default: {
                    const std::string name = "client-" + std::to_string(n);
                    CInterfaceTask* task = nullptr;
                    // Name() returns a pointer into text, so the object must keep that string for
                    // as long as the task is in use; here it lives to the end of the step.
                    struct Named final : CInterfaceTask {
                        std::string text;
                        const char* Name() const override { return text.c_str(); }
                    } named;
                    named.text = name;
                    task = &named;
                    // Odd steps start the task and even ones stop it, so the 20 steps make ten
                    // pairs, and each client leaves its task stopped.
                    const CCTaskManagementCommand command = i % 2 == 1 ? CCTMC_Start : CCTMC_Stop;
                    DWORD param = 0;
                    const DWORD state = c.ManageTask(*task, command, nullptr) != 0
                                            ? c.GetTaskState(name.c_str(), &param, 5000)
                                            : 0;
                    // A stop may be finished or still under way when the state is asked for, so
                    // both states count as right.
                    same = command == CCTMC_Start ? IsStartedTaskState(state)
                                                  : state == CCTS_Stopping || state == CCTS_Stopped;
                    // a stop leaves the task stopping; the next start waits for it to stop
                    while (command == CCTMC_Stop &&
                           c.GetTaskState(name.c_str(), &param, 5000) != CCTS_Stopped) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    break;
                }
            }
            if (!same) {
                ++failures;
            }
        }
        c.Disconnect();
    };
    std::vector<std::thread> clients;
    clients.reserve(8);
    for (int n = 0; n < 8; ++n) {
        clients.emplace_back(client, n);
    }
    // The threads hold a reference to failures, so they must be joined before it is read and
    // before it goes out of scope. The quit below also has to come after the last client is done.
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(tslctl({"quit"}).status, 0);
    EXPECT_EQ(service.wait(), 0);
}

// Clients that go away in the middle of a request, or break the framing, cost the service
// nothing but their own connection.
TEST_F(EndToEnd, SurvivesClientsThatVanishMidRequest) {
    // The long step time holds a started task in its first state, so the check for CCTS_Starting
    // below does not depend on how fast the test runs.
    ServiceProcess service({"--log", root_.path() + "/service.log", "--step-time", "100000"});
    ASSERT_TRUE(service.listening());
    // Sends the first 'cut' bytes of the request and closes the connection without reading a
    // reply.
    const auto raw = [](const std::vector<std::uint32_t>& words, std::size_t cut) {
        void* c = IpcConnect("IPCSERVER_CCSERVICE", 5000);
        std::vector<BYTE> bytes;
        for (const std::uint32_t w : words) {
            BYTE b[4];
            tsl::store_le32(b, w);
            bytes.insert(bytes.end(), b, b + 4);
        }
        // The min matters, as resize with a larger number would lengthen the request with zero
        // bytes.
        bytes.resize(std::min(cut, bytes.size()));
        IpcSend(c, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 5000);
        IpcClose(c);
    };
    namespace cmd = tsl::service::command;
    // A query of 28 bytes: code, size, then the record (type, param, size, count, terminator).
    const std::vector<std::uint32_t> query = {
        cmd::kGetAvsLoadPercent, 28, cmd::kGetAvsLoadPercent, 0, 28, 1, 0, 4, 0};
    // The complete query is 36 bytes, and each cut ends at a different point: 2 inside the code, 4
    // after it, 6 inside the size, 8 after both words with no record, 20 inside the record, and 35
    // one byte short of the end.
    for (const std::size_t cut : {2u, 4u, 6u, 8u, 20u, 35u}) {
        raw(query, cut);
    }
    // Just the two header words are sent, so the service has to refuse on the announced size
    // alone, without waiting for a body.
    raw({cmd::kGetAvsLoadPercent, 0x7FFFFFFF}, 8);  // announces more than the service takes
    // Only the first word changes; the record still says kGetAvsLoadPercent. All 36 bytes are
    // sent, so nothing but the disagreement between the two can be the cause of a refusal.
    std::vector<std::uint32_t> mismatched = query;
    mismatched[0] = cmd::kQuit;  // the code is not the record's type: refused, not obeyed
    raw(mismatched, 36);

    CInterfaceCCServiceIPCServer c;
    // If the mismatched request had been obeyed as a quit, there would be no service left to
    // connect to here.
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    CFullScanTask scan;
    EXPECT_NE(c.ManageTask(scan, CCTMC_Start, nullptr), 0);
    EXPECT_EQ(c.GetTaskState("CCT_FullScan", nullptr, 5000), CCTS_Starting);
    c.Disconnect();
    EXPECT_EQ(tslctl({"quit"}).status, 0);
    EXPECT_EQ(service.wait(), 0);
    // One message is expected for each kind of bad client above: the cut requests, the oversized
    // announcement and the mismatched type.
    const std::string log = read_file(root_.path() + "/service.log");
    EXPECT_NE(log.find("went away in the middle of a request"), std::string::npos);
    EXPECT_NE(log.find("announcing fewer than 28 bytes or more than 16 MiB was refused"),
              std::string::npos);
    EXPECT_NE(log.find("type is not the command code"), std::string::npos);
}

// The service dies while a client is in the middle of a request: the client learns it at once
// (no wait for its time-out), and once a service is back it reconnects and finds what was kept.
TEST_F(EndToEnd, TheServiceKilledInTheMiddleOfARequest) {
    // A client that can put single words on its connection.
    struct Client : CInterfaceCCServiceIPCServer {
        bool send_word(DWORD word) {
            BYTE b[4];
            tsl::store_le32(b, word);
            return IpcSend(connection(), b, 4, 5000) == 4;
        }
    };
    // Held by pointer so that the service can be replaced halfway through the test while the
    // client object c lives on.
    auto service = std::make_unique<ServiceProcess>();
    ASSERT_TRUE(service->listening());
    Client c;
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    Private::CUserSettingsRTP_v1 rtp;
    // The session test shows that Level is 2 after a reset, so reading 1 back after the restart
    // proves a stored value and not a default.
    rtp.Level = 1;
    ASSERT_EQ(c.SendUserSettingsToService(rtp, 5000), 1);
    // The answer to this query shows that the service got past the settings sent before it on the
    // same connection, so they belong to what must survive the kill.
    ASSERT_EQ(c.GetTaskState("CCT_FullScan", nullptr, 5000), CCTS_NotRun);  // in step

    // Half a request: the command word of a query goes, then the service is killed.
    c.Lock();
    ASSERT_TRUE(c.send_word(tsl::service::command::kGetAvsLoadPercent));
    // This size promises a record of 28 bytes that is not sent, so the service is killed with the
    // request half read. The lock is held from the first word to the failed receive, so that the
    // two words and the wait for the reply stay one exchange.
    ASSERT_TRUE(c.send_word(28));
    // A result of -1 means that the process had no exit status of its own, as SIGKILL cannot be
    // handled.
    EXPECT_EQ(service->stop(SIGKILL), -1);
    const auto start = std::chrono::steady_clock::now();
    POLICY* reply = c.ReceivePolicy(60000);
    c.Unlock();
    EXPECT_EQ(reply, nullptr);
    // The receive was allowed 60 s. Returning in under 30 shows that the lost connection ended it
    // and not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(c.GetAVSLoadPercent(60000), 0);

    service = std::make_unique<ServiceProcess>();  // the socket left behind is replaced
    ASSERT_TRUE(service->listening());
    // The same client object is used again, so this also tests that it can recover from a
    // connection that broke in the middle of an exchange.
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    Private::CUserSettingsRTP_v1 back;
    ASSERT_EQ(c.GetUserSettingsFromService(back, 5000), 1);
    EXPECT_EQ(back.Level, 1u);
    EXPECT_EQ(c.SendQuitCommand(5000), 1);
    c.Disconnect();
    EXPECT_EQ(service->wait(), 0);
}

// The service killed (-9) again and again while a client quarantines and restores files: after
// every restart each file is whole and in exactly one place, every change the client saw
// confirmed is still there, and the quarantine goes on working. Bounded in rounds and time.
TEST_F(EndToEnd, TheQuarantineSurvivesKillsInTheMiddleOfItsWrites) {
    const std::string data = c_drive() + "/Data";
    fs::create_directories(data);
    constexpr int kFiles = 6;
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(data + "/file" + std::to_string(i));
        // Each file has its own first words and its own length: file 0 is 6 + 4096 = 4102 bytes
        // and file 5 is 6 + 4101 = 4107. A file that was cut short or swapped with another
        // therefore differs.
        contents.push_back("file " + std::to_string(i) +
                           std::string(static_cast<std::size_t>(4096 + i), 'x'));
        std::ofstream(paths.back()) << contents.back();
    }
    const std::string folder = quarantine();
    // What the client may rely on for each file. While a change is under way neither map makes a
    // claim, since the kill can fall before or after it; a confirmation then sets one of the two.
    std::map<int, DWORD> confirmed_in;  // file -> item id, as last confirmed
    std::map<int, bool> confirmed_out;  // file -> confirmed at its origin
    // Runs right after a start, before a client sends changes, and compares three things: the
    // index on disk, the files at their origins, and the item files in the quarantine folder.
    const auto check = [&](const std::string& when) {
        tsl::tools::QuarantineIndex index;
        const bool read = tsl::tools::load_quarantine_index(
            folder + "/" + tsl::tools::kQuarantineIndexName, index);
        // An index that cannot be read is accepted only if there is none, as before the first add.
        // One that is there must load.
        EXPECT_TRUE(read || !fs::exists(folder + "/" + tsl::tools::kQuarantineIndexName)) << when;
        std::set<DWORD> listed;
        for (int i = 0; i < kFiles; ++i) {
            const tsl::tools::QuarantineItem* item = nullptr;
            for (const auto& it : index.items) {
                if (it.host_path == paths[static_cast<std::size_t>(i)]) {
                    EXPECT_EQ(item, nullptr) << when << ": file " << i << " is two items";
                    item = &it;
                }
            }
            const bool at_origin = fs::exists(paths[static_cast<std::size_t>(i)]);
            // Comparing the two conditions for inequality demands exactly one of them: a file at
            // both places fails, and so does a file at neither.
            EXPECT_NE(at_origin, item != nullptr) << when << ": file " << i;
            // A file found nowhere gets an empty path, for which read_file returns nothing, so the
            // comparison of contents fails as well.
            const std::string where = at_origin ? paths[static_cast<std::size_t>(i)]
                                      : item != nullptr
                                          ? folder + "/" + tsl::tools::item_file_name(item->id)
                                          : std::string();
            // Compared inside EXPECT_TRUE, so a failure prints the message below and not two texts
            // of some 4 KB.
            EXPECT_TRUE(read_file(where) == contents[static_cast<std::size_t>(i)])
                << when << ": file " << i << " is not whole at " << where;
            if (confirmed_in.count(i) != 0) {
                EXPECT_TRUE(item != nullptr && item->id == confirmed_in[i]) << when << i;
            }
            // The index operator adds a false entry for a file that was not yet touched, so no
            // claim is checked for it.
            if (confirmed_out[i]) {
                EXPECT_TRUE(at_origin) << when << i;
            }
            if (item != nullptr) {
                listed.insert(item->id);
            }
        }
        for (const auto& e : fs::directory_iterator(folder)) {  // no item the index lacks
            DWORD id = 0;
            // Names that do not parse as item files are skipped, such as the index itself. The set
            // holds only items that belong to the six test files, so an item file taken in under
            // any other origin fails here too.
            if (tsl::tools::parse_quarantine_name(e.path().filename().c_str(), id) ==
                tsl::tools::QuarantineName::item_file) {
                EXPECT_EQ(listed.count(id), 1u) << when << ": " << e.path();
            }
        }
    };

    // The fixed seed gives the same row of delays in each run. What a kill interrupts still
    // depends on timing.
    std::mt19937 random(20261223);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int kills = 0;
    int confirmations = 0;
    for (int round = 0; round < 30 && std::chrono::steady_clock::now() < deadline; ++round) {
        ServiceProcess service;
        ASSERT_TRUE(service.listening());
        check("start of round " + std::to_string(round));
        // Stops at the first bad round, so the state that failed is not changed by later ones.
        // Returning is possible here because the killer thread does not exist yet; leaving the
        // scope with a thread not joined would end the program.
        if (HasFailure()) {
            return;
        }
        const int delay = std::uniform_int_distribution<int>(2, 60)(random);
        // The pid is copied into the thread, while delay is used by reference and so has to stay
        // in scope until the join below.
        std::thread killer([&, pid = service.pid()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(pid, SIGKILL);
        });
        CInterfaceCCServiceIPCServer c;
        // Starting from the round number makes each round begin with another file: round 4 with
        // file 4, and round 7 with file 1. The reconnect is also the way out of the loop, as it
        // fails once the service is dead.
        for (int op = round; c.ReconnectToServicePart(2000) == 1; ++op) {
            const int i = op % kFiles;
            const std::string& path = paths[static_cast<std::size_t>(i)];
            // Looks the file up in the index on disk, without asking the service. The item is
            // returned as a copy, because the index it was found in is gone when the lambda
            // returns.
            const auto item_of = [&] {
                tsl::tools::QuarantineIndex index;
                tsl::tools::load_quarantine_index(folder + "/" + tsl::tools::kQuarantineIndexName,
                                                  index);
                std::optional<tsl::tools::QuarantineItem> found;
                for (const auto& it : index.items) {
                    if (it.host_path == path) {
                        found = it;
                    }
                }
                return found;
            };
            const std::optional<tsl::tools::QuarantineItem> before = item_of();
            // Each visit turns the file's state round: one that has an item is restored, and one
            // without is added.
            const bool add = !before.has_value();
            confirmed_in.erase(i);  // unknown until confirmed again
            confirmed_out[i] = false;
            const bool sent =
                add ? c.AddFilesToQuarantine({path}, false, 2000) != 0
                    : c.RestoreFromQuarantine({static_cast<int>(before->id)}, {}, 2000) != 0;
            // The add and the restore report only that the request was sent. Reading settings on
            // the same connection afterwards gives an answer that comes after the change was dealt
            // with, and that answer is taken as the confirmation.
            Private::CUserSettingsRTP_v1 in_step;
            if (!sent || c.GetUserSettingsFromService(in_step, 2000) != 1) {
                break;  // killed before it answered: nothing was confirmed
            }
            const std::optional<tsl::tools::QuarantineItem> after = item_of();
            const tsl::tools::QuarantineItem* item = after ? &*after : nullptr;
            // Once confirmed, the index on disk must show the new state: an item after an add,
            // none after a restore.
            EXPECT_EQ(item != nullptr, add) << "round " << round << ", file " << i;
            if (item != nullptr) {
                confirmed_in[i] = item->id;
                confirmed_out[i] = false;
            } else {
                confirmed_in.erase(i);
                confirmed_out[i] = true;
            }
            ++confirmations;
        }
        c.Disconnect();
        // Joined before the service is stopped and collected, so the pid still belongs to this
        // round's process when the signal is sent.
        killer.join();
        kills += service.stop(SIGKILL) == -1 ? 1 : 0;
    }
    ServiceProcess service;
    ASSERT_TRUE(service.listening());
    check("the end");
    // Without at least one kill and one confirmed change the checks above would pass while proving
    // nothing.
    EXPECT_GT(kills, 0);
    EXPECT_GT(confirmations, 0);
    EXPECT_EQ(tslctl({"quit"}).status, 0);
    EXPECT_EQ(service.wait(), 0);
}

// Connections that say nothing are closed after the idle limit, hold up no other client
// meanwhile, and a client that was answered may idle past the limit.
TEST_F(EndToEnd, SilentConnectionsAreClosedAndHoldUpNoOne) {
    ServiceProcess service({"--log", root_.path() + "/service.log", "--idle-limit", "300"});
    ASSERT_TRUE(service.listening());
    // These connections are opened before the real client's and send nothing. They are closed on
    // this side at the end, even though the service may have dropped them long before.
    std::vector<void*> silent;
    silent.reserve(64);
    for (int i = 0; i < 64; ++i) {
        silent.push_back(IpcConnect("IPCSERVER_CCSERVICE", 5000));
    }
    CInterfaceCCServiceIPCServer c;
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 3;
    ASSERT_EQ(c.SendUserSettingsToService(rtp, 5000), 1);
    EXPECT_GE(c.GetAVSLoadPercent(10000), 0);
    Private::CUserSettingsRTP_v1 back;
    ASSERT_EQ(c.GetUserSettingsFromService(back, 5000), 1);
    EXPECT_EQ(back.Level, 3u);
    // Answered, the client stays as long as it likes.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_GE(c.GetAVSLoadPercent(5000), 0);
    // No reconnect comes before this, so the quit travels on the connection that was idle for 400
    // ms, past the limit of 300.
    EXPECT_EQ(c.SendQuitCommand(5000), 1);
    c.Disconnect();
    for (void* s : silent) {
        IpcClose(s);
    }
    EXPECT_EQ(service.wait(), 0);
    EXPECT_NE(read_file(root_.path() + "/service.log").find("sent no request in 300 ms was closed"),
              std::string::npos);
}

// With too few descriptors to accept every client, the service waits for one to free instead of
// stopping, and every client is answered in the end.
TEST_F(EndToEnd, OutOfDescriptorsTheServiceBacksOffAndServesEveryone) {
    // The hard limit too, or the service would raise its soft limit to it at start: a shell
    // lowers both for the service alone and becomes it.
    ServiceProcess service(
        {"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" \"$@\"",
         tsl::test::tool_path("tsl-ccservice"), "--log", root_.path() + "/service.log"},
        {});
    // The shell gets the tool's path as $0 and the log option as its arguments. Because exec keeps
    // the process id, the process that is waited for at the end is the service and not a shell
    // around it.
    ASSERT_TRUE(service.listening()) << service.output();
    // The clients hold their connections until the service ran out of descriptors for them.
    constexpr int kClients = 40;
    // 40 connections meet a limit of 24 descriptors, some of which the service needs for itself,
    // so it cannot hold them all at once. The vector has its full size from the start, which keeps
    // the references that the threads take valid.
    std::vector<CInterfaceCCServiceIPCServer> clients(kClients);
    for (auto& c : clients) {
        // A connect to a listening socket can complete while the connection still waits in the
        // queue, so this can succeed for clients that the service has not accepted yet.
        ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    }
    std::atomic<int> answered{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    threads.reserve(clients.size());
    for (auto& c : clients) {
        // A client that was answered keeps its connection until the release, so its descriptor
        // stays in use. Those left over wait in their query, which allows 20 s, until the others
        // let go.
        threads.emplace_back([&c, &answered, &release] {
            if (c.GetAVSLoadPercent(20000) >= 0) {
                ++answered;
            }
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            c.Disconnect();
        });
    }
    const std::string log = root_.path() + "/service.log";
    bool exhausted = false;
    // Looks at the log up to 200 times at 50 ms, about 10 s in all, which is well inside the 20 s
    // that the waiting queries allow.
    for (int i = 0; i < 200 && !exhausted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exhausted = read_file(log).find("Too many open files") != std::string::npos;
    }
    // Set whether or not the message was found, since the threads would otherwise loop for ever
    // and the joins would not return.
    release = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_TRUE(exhausted);
    EXPECT_EQ(answered, kClients);
    const Result quit = tslctl({"quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(service.wait(), 0) << read_file(log);
}

TEST_F(EndToEnd, TheLogBeginsANewFileAtItsSizeCap) {
    const std::string log = root_.path() + "/service.log";
    ServiceProcess service({"--log", log, "--log-max-size", "4096"});
    ASSERT_TRUE(service.listening());
    CInterfaceCCServiceIPCServer c;
    ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
    // 200 lines of more than 21 bytes each are enough to pass the cap of 4096 bytes at least once.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(c.DeleteReportManagerRecord(100000 + i, 5000));  // a line each: no such record
    }
    EXPECT_EQ(c.SendQuitCommand(5000), 1);
    c.Disconnect();
    EXPECT_EQ(service.wait(), 0);
    // 256 bytes are the allowance for one line around the cap, so the current file may reach 4352.
    // The older file must also hold at least 3840, which shows that it was put aside when nearly
    // full and not early.
    EXPECT_LE(fs::file_size(log), 4096u + 256u);
    EXPECT_GE(fs::file_size(log + ".1"), 4096u - 256u);
    EXPECT_LE(fs::file_size(log + ".1"), 4096u + 256u);
}

// kill -9 while settings and aggregates are being written: after each restart every change that
// a client saw acknowledged (read back) is there, the aggregate's members are from one aggregate,
// and no file is damaged or left half-written.
TEST_F(EndToEnd, CrashLoopKeepsEveryAcknowledgedSetting) {
    // The counter runs on through all rounds, so a higher number means a later write. That lets
    // the checks after a restart compare by size.
    std::atomic<DWORD> next{1};
    std::atomic<DWORD> acked_rtp{0};
    std::atomic<DWORD> acked_all{0};
    // What a restarted service answers must hold every change acknowledged before the kill.
    const auto check = [&](int round) {
        CInterfaceCCServiceIPCServer c;
        ASSERT_EQ(c.ReconnectToServicePart(5000), 1);
        Private::CUserSettings_v1 all;
        ASSERT_EQ(c.GetUserSettingsFromService(all, 5000), 1) << "round " << round;
        // At least, not equal: a write that was stored just before the kill, but not yet read
        // back, may have left a higher number than the last acknowledged one.
        EXPECT_GE(all.RTPSettings.NumericOption, acked_rtp) << "round " << round;
        // Counted apart from the RTP number, as two writes out of three change the RTP settings
        // alone and leave this member as it was.
        EXPECT_GE(all.GUISettings.Value1, acked_all) << "round " << round;
        // Both members from one aggregate (or neither ever sent).
        const Private::CUserSettings_v1 defaults;
        const bool untouched = all.GUISettings.Value1 == defaults.GUISettings.Value1 &&
                               all.ODSSettings.Level == defaults.ODSSettings.Level;
        EXPECT_TRUE(untouched || all.GUISettings.Value1 == all.ODSSettings.Level)
            << "round " << round << ": " << all.GUISettings.Value1 << " " << all.ODSSettings.Level;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::mt19937 random(20261223);
    for (int round = 0; round < 12 && std::chrono::steady_clock::now() < give_up; ++round) {
        auto service = std::make_unique<ServiceProcess>();
        ASSERT_TRUE(service->listening());
        // Checked before this round's client starts, so nothing changes the values while they are
        // compared.
        check(round);
        std::atomic<bool> running{true};
        std::thread client([&] {
            CInterfaceCCServiceIPCServer c;
            if (c.ReconnectToServicePart(5000) != 1) {
                return;
            }
            while (running) {
                const DWORD n = next++;
                // Every third number goes out as a whole aggregate with the same value in three
                // members, and the others as RTP settings alone: 1 and 2 alone, 3 as an aggregate,
                // 4 and 5 alone, 6 as an aggregate.
                if (n % 3 == 0) {
                    Private::CUserSettings_v1 all;
                    all.RTPSettings.NumericOption = n;
                    all.GUISettings.Value1 = n;
                    all.ODSSettings.Level = n;
                    Private::CUserSettings_v1 back;
                    // The calls fail once the service is killed, and the thread then ends without
                    // recording n, so a write whose fate is unknown is not demanded later.
                    if (c.SendUserSettingsToService(all, 2000) != 1 ||
                        c.GetUserSettingsFromService(back, 2000) != 1) {
                        return;
                    }
                    if (back.GUISettings.Value1 == n && back.ODSSettings.Level == n &&
                        back.RTPSettings.NumericOption == n) {
                        acked_all = n;
                        acked_rtp = n;
                    }
                } else {
                    Private::CUserSettingsRTP_v1 rtp;
                    rtp.NumericOption = n;
                    Private::CUserSettingsRTP_v1 back;
                    if (c.SendUserSettingsToService(rtp, 2000) != 1 ||
                        c.GetUserSettingsFromService(back, 2000) != 1) {
                        return;
                    }
                    if (back.NumericOption == n) {
                        acked_rtp = n;
                    }
                }
            }
        });
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 200)(random)));
        EXPECT_EQ(service->stop(SIGKILL), -1);
        // The flag covers a client that has not yet run into the dead connection. The join must
        // come before the end of the round, as the thread uses the flag by reference.
        running = false;
        client.join();
    }
    // At least one aggregate must have been acknowledged, or the comparisons with acked_all would
    // have tested nothing.
    EXPECT_GT(acked_all, 0u);
    ServiceProcess last;
    ASSERT_TRUE(last.listening());
    check(-1);
    EXPECT_EQ(tslctl({"quit"}).status, 0);
    EXPECT_EQ(last.wait(), 0);
    // Nothing damaged was found, and the last start swept what the kills left half-written.
    for (const auto& e : fs::recursive_directory_iterator(c_drive())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".damaged"), std::string::npos) << name;
        // The length test comes first because size() - 4 would wrap round to a huge position on a
        // shorter name, and compare would throw.
        EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) << name;
    }
}

// Scripts read standard output as one JSON document under --json, for every command, whether it
// succeeds or not; messages stay on standard error.
TEST_F(EndToEnd, EveryCommandUnderJsonPrintsOneDocument) {
    // The task time is far beyond the one second that 'task wait' is given below, which is what
    // produces its status 4.
    ServiceProcess service({"--task-time", "100000", "--step-time", "20"});
    ASSERT_TRUE(service.listening());
    fs::create_directories(c_drive() + "/Data/folder");
    std::ofstream(c_drive() + "/Data/a.txt") << "a";
    ::symlink((c_drive() + "/Data/a.txt").c_str(), (c_drive() + "/Data/link").c_str());
    const std::string exported = scratch_ + "/registry.json";
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string shows;  // in the document
    };
    // Steps again build on each other. Level=4294967295 is refused with 2 because the field takes
    // 1 to 3, and stored once --force is given. The add names four paths and ends with 1, yet
    // a.txt was taken in, as the listing after it shows item 1. The two escaped bytes in the
    // registry value are one accented letter in UTF-8, which must come back unchanged.
    const Step steps[] = {
        {{"connect"}, 0, "\"connected\": true"},
        {{"status"}, 0, "\"tasks\""},
        {{"settings", "list"}, 0, "\"CUserSettingsRTP_v1\""},
        {{"settings", "describe", "rtp"}, 0, "\"path\": \"ExcludeList\""},
        {{"settings", "get", "rtp"}, 0, "\"Level\": 2"},
        {{"settings", "set", "rtp", "Level=3", "Exclude1=yes"}, 0, "\"Exclude1\": true"},
        {{"settings", "set", "rtp", "Level=4294967295"}, 2, "takes 1 to 3"},
        {{"settings", "set", "rtp", "Level=4294967295", "--force"}, 0, "4294967295"},
        {{"settings", "set", "rtp", "--from", "/nonexistent.json"}, 1, "No such file"},
        {{"settings", "reset", "rtp"}, 0, "\"reset\""},
        {{"settings", "reset", "all"}, 0, "\"schedule\""},
        {{"task", "start", "full-scan"}, 0, "\"name\": \"CCT_FullScan\""},
        {{"task", "wait", "full-scan", "--seconds", "1"}, 4, "\"exit\": 4"},
        {{"task", "state", "full-scan"}, 0, "\"started\": true"},
        {{"quarantine", "add", "C:\\Data\\a.txt", "C:\\Data\\missing", "C:\\Data\\folder",
          "C:\\Data\\link"},
         1,
         "a folder"},
        {{"quarantine", "list"}, 0, "\"id\": 1"},
        {{"quarantine", "remove", "99"}, 1, "no such item"},
        {{"quarantine", "restore", "99"}, 1, "holds no item 99"},
        {{"quarantine", "remove", "1"}, 0, "\"removed\": true"},
        {{"report", "delete", "999"}, 0, "\"confirmed\": false"},
        {{"report", "delete", "--all"}, 0, "\"asked_to_delete\": \"all\""},
        {{"registry", "set", "HKLM\\Software\\T", "Name", "sz", "caf\xC3\xA9"}, 0, "\"sz\""},
        {{"registry", "set", "HKCU\\Software\\T", "N", "dword", "7"}, 0, "\"value\": 7"},
        {{"registry", "get", "HKLM\\Software\\T", "Name"}, 0, "caf\xC3\xA9"},
        {{"registry", "get", "HKLM\\Software\\T", "Nope"}, 1, "no such key or value"},
        {{"registry", "list", "HKLM\\Software"}, 0, "\"T\""},
        {{"folders"}, 0, "\"QuarantineFolder\""},
        {{"frobnicate"}, 2, "unknown command"},
        {{"status", "--root", root_.path() + "/elsewhere"}, 3, "nothing listens"},
        {{"quit"}, 0, "\"stopped\": true"},
    };
    for (const Step& s : steps) {
        std::vector<std::string> args = s.args;
        args.push_back("--json");
        const Result r = tslctl(args);
        std::string command;
        for (const std::string& a : s.args) {
            command += a + " ";
        }
        EXPECT_EQ(r.status, s.status) << command << "\n" << r.out << r.err;
        std::string error;
        // Only the error text is of interest: it stays empty if the whole of standard output was
        // one JSON document.
        tsl::tools::Json::parse(r.out, &error);
        EXPECT_EQ(error, "") << command << "\n" << r.out;
        // Looked for on standard output for failed commands too, unlike in the session test, as
        // the document carries the errors.
        EXPECT_NE(r.out.find(s.shows), std::string::npos) << command << "\n" << r.out << r.err;
    }
    EXPECT_EQ(service.wait(), 0);

    // The registry's export reads back into another machine as it was.
    const Result out = tslctl({"registry", "export", "HKLM\\Software\\T", "HKCU\\Software\\T"});
    // The service has ended by now, so these registry commands are expected to work without one.
    ASSERT_EQ(out.status, 0) << out.err;
    std::ofstream(exported) << out.out;
    // Making a second root also points TESSALINE_ROOT at it, so from here on a tslctl call without
    // --root works on this machine and not on the fixture's.
    tsl::test::TempRoot other;
    const Result in = tslctl({"--root", other.path(), "registry", "import", exported});
    EXPECT_EQ(in.status, 0) << in.err;
    const Result again = tslctl(
        {"--root", other.path(), "registry", "export", "HKLM\\Software\\T", "HKCU\\Software\\T"});
    // Both texts come from the same export command, so equal output means that keys, names, types
    // and values all came through the import.
    EXPECT_EQ(again.out, out.out);
    // An import is checked whole before it changes anything.
    std::ofstream(exported) << R"({"registry":[{"key":"HKLM\\Software\\U","values":[)"
                            << R"({"name":"A","type":"dword","value":1},)"
                            << R"({"name":"B","type":"dword","value":"x"}]}]})";
    const Result bad = tslctl({"registry", "import", exported});
    // Value A is well formed and B is not, as a dword cannot be the text x. Status 1 for A below
    // then shows that the good half was not written either.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(tslctl({"registry", "get", "HKLM\\Software\\U", "A"}).status, 1);
}

// The trace between a client of the library (tslctl) and the service: the client talks to the
// trace's root, the service runs under its own, and every exchange is printed decoded.
TEST_F(EndToEnd, TraceStandsBetweenAClientAndTheService) {
    ServiceProcess service;
    ASSERT_TRUE(service.listening());
    // Declared after the service has started, because it changes TESSALINE_ROOT: the service keeps
    // the fixture's root, and later commands have to name the root they mean.
    tsl::test::TempRoot front;  // the trace listens here
    // The trace runs at the same time as the tslctl call below, and both write out.txt and
    // err.txt, so each needs its own folder.
    const std::string trace_scratch = front.path() + "/scratch";
    fs::create_directories(trace_scratch);
    Result traced;
    // run_program returns only when the trace has ended, so it runs in a thread of its own. It
    // ends after two exchanges, and the limit of 20 s keeps the join from waiting for ever if they
    // do not come.
    std::thread trace([&] {
        traced = run_program(kTools + "/tslctl",
                             {"--root", front.path(), "trace", "--to", root_.path(), "--count", "2",
                              "--seconds", "20"},
                             trace_scratch);
    });
    const std::string socket_there = front.path() + "/ipc/IPCSERVER_CCSERVICE";
    // Waits up to 4 s, 200 times 20 ms, for the trace's socket file to appear, as the client would
    // otherwise come before there is anything to connect to.
    for (int i = 0; i < 200 && !fs::exists(socket_there); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Result r = tslctl({"--root", front.path(), "task", "state", "updater"});
    // The thread fills in traced, so the result may be read only after this join.
    trace.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CCT_Updater: not-run"), std::string::npos) << r.out;
    EXPECT_EQ(traced.status, 0) << traced.err;
    // The single tslctl command accounts for both counted exchanges: first the reconnect, then the
    // query for the task's state.
    EXPECT_NE(traced.out.find("ReconnectServicePart (0xF0000203)"), std::string::npos)
        << traced.out;
    EXPECT_NE(traced.out.find("GetTaskState (0xF0000106)"), std::string::npos);
    EXPECT_NE(traced.out.find("text \"CCT_Updater\""), std::string::npos);
    EXPECT_NE(traced.out.find("reply after "), std::string::npos);
    EXPECT_NE(traced.out.find("read as CCTaskStateInfo_v1, they hold"), std::string::npos);
    EXPECT_NE(traced.out.find("AuxValue = 4294967295"), std::string::npos);
    // The root has to be given here, since the environment still names the trace's root, where
    // nothing listens any longer.
    EXPECT_EQ(tslctl({"--root", root_.path(), "quit"}).status, 0);
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
