// The reports of the real service process through tslctl (and so through the library's report
// calls): listed, shown, kept across a kill -9 (a run cut off reads back as interrupted, ids go
// on), a scan without an engine failing with its reason, the product's status, and a real scan on
// the engine's daemon with the test's own signature.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/service_process.h"
#include "support/temp_root.h"
#include "tools/common/json.h"

// Runs the command-line tool as a child process against a live service and judges both by exit
// codes, printed text and parsed JSON. The fixture holds a temporary root and a helper that spawns
// the tool and captures its output; a second helper adds the JSON switch and parses what comes
// back. In the tests the service starts first and must be listening before a command is sent, and
// a task must be over before its report is checked for a final state. Later checks build on
// earlier commands, as report ids count up from 1 within a test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tsl::test::ServiceProcess;
using tsl::tools::Json;

struct Result {
    // Stays -1 when the spawn fails or the child dies by a signal, so a check against a real exit
    // code such as 0 or 1 cannot pass by accident.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing capture shows up as a failed
// text check in the caller.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture for each test, so every test has its own root and can expect its
// first report to be number 1.
class ReportsEndToEnd : public ::testing::Test {
protected:
    Result tslctl(std::vector<std::string> args) {
        // The program path has to come first because argv[0] below is also the path that is
        // spawned.
        args.insert(args.begin(), {std::string(TSL_TOOLS_DIR) + "/tslctl", "--wait", "5"});
        const std::string out = scratch_ + "/out.txt";
        const std::string err = scratch_ + "/err.txt";
        // Taken after the insert: inserting moves the strings, and pointers taken earlier would
        // dangle. From here to the spawn, args must stay unchanged.
        std::vector<char*> argv = tsl::test::pointers_to(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output goes to files, not pipes, so the child cannot block on a full pipe while the
        // parent sits in waitpid. O_TRUNC drops the text of the previous call, since all calls of
        // a test share these two files.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        Result r;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
                r.status = WEXITSTATUS(status);
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    Json json(std::vector<std::string> args) {
        // The helper then puts its own arguments in front, so {"report", "list"} runs as tslctl
        // --wait 5 --json report list. The exit status is dropped here; callers judge the parsed
        // content.
        args.insert(args.begin(), "--json");
        const Result r = tslctl(std::move(args));
        return Json::parse(r.out);
    }

    tsl::test::TempRoot root_;
    // Depends on root_ being declared above it: members are initialised in declaration order, and
    // the lambda reads root_.path().
    std::string scratch_ = [this] {
        std::string s = root_.path() + "/scratch";
        fs::create_directories(s);
        return s;
    }();
};

TEST_F(ReportsEndToEnd, ListedShownAndKeptAcrossAKill) {
    {
        // The inner scope ends this service before the next one starts, while root_ outlives them
        // all.
        ServiceProcess service({"--task-time", "100", "--step-time", "10"});
        ASSERT_TRUE(service.listening());
        ASSERT_EQ(tslctl({"task", "start", "full-scan"}).status, 0);
        ASSERT_EQ(tslctl({"task", "wait", "full-scan", "--seconds", "30"}).status, 0);
        const Result list = tslctl({"report", "list"});
        EXPECT_EQ(list.status, 0);
        EXPECT_NE(list.out.find("report 1: CCT_FullScan (full), completed"), std::string::npos)
            << list.out;
        const Result show = tslctl({"report", "show", "1"});
        EXPECT_EQ(show.status, 0);
        EXPECT_NE(show.out.find("outcome:  completed"), std::string::npos) << show.out;
        const Result missing = tslctl({"report", "show", "99"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("no report 99"), std::string::npos) << missing.err;
        const Result none = tslctl({"quarantine", "add", "--report", "1"});
        EXPECT_EQ(none.status, 0) << none.err;
    }
    {
        // A run on a long clock, cut off by kill -9.
        ServiceProcess service({"--task-time", "1000000", "--step-time", "10"});
        ASSERT_TRUE(service.listening());
        ASSERT_EQ(tslctl({"task", "start", "removable-scan"}).status, 0);
        EXPECT_EQ(service.stop(SIGKILL), -1);
    }
    ServiceProcess again({"--task-time", "100", "--step-time", "10"});
    ASSERT_TRUE(again.listening());
    const Json reports = json({"report", "list"});
    const Json* all = reports.find("reports");
    ASSERT_NE(all, nullptr);
    // ASSERT, not EXPECT, because the lines below index both items and would read past the end of
    // a shorter list.
    ASSERT_EQ(all->items().size(), 2u);
    EXPECT_EQ(all->items()[0].find("state")->as_string(), "completed");
    EXPECT_EQ(all->items()[1].find("kind")->as_string(), "removable");
    EXPECT_EQ(all->items()[1].find("state")->as_string(), "interrupted");
    // Ids go on from the highest kept.
    ASSERT_EQ(tslctl({"task", "start", "full-scan"}).status, 0);
    const Json state = json({"task", "state", "full-scan"});
    // The completed run holds id 1 and the interrupted one id 2, so the new run gets 3; a count
    // restarted with the process would give 1.
    EXPECT_EQ(state.find("report")->as_integer(), 3);
}

TEST_F(ReportsEndToEnd, AScanWithoutAnEngineFailsWithItsReason) {
    ServiceProcess service(ServiceProcess::with_service({"--step-time", "10"}, false), {});
    ASSERT_TRUE(service.listening());
    ASSERT_EQ(tslctl({"task", "start", "full-scan"}).status, 0);
    // The exit status is left unchecked, as this run is meant to fail; the report below tells how
    // it ended.
    tslctl({"task", "wait", "full-scan", "--seconds", "30"});
    const Json report = json({"report", "show", "1"});
    ASSERT_NE(report.find("state"), nullptr);
    EXPECT_EQ(report.find("state")->as_string(), "failed");
    EXPECT_NE(report.find("error")->as_string().find("engine is not ready"), std::string::npos);
    const Result show = tslctl({"report", "show", "1"});
    EXPECT_NE(show.out.find("outcome:  failed: the scanning engine is not ready"),
              std::string::npos)
        << show.out;
    const Json status = json({"status"});
    ASSERT_NE(status.find("full_scan"), nullptr);
    EXPECT_EQ(status.find("full_scan")->find("state")->as_string(), "failed");
    EXPECT_EQ(status.find("real_time")->find("state")->as_string(), "unavailable");
    EXPECT_EQ(status.find("update")->find("state")->as_string(), "never-updated");
}

// The whole way for real: the service's own clamd on a signature the test makes, a scan of a
// folder as the on-demand settings say (an excluded folder left out), the detection in its report
// and in the quarantine, the clean file judged and left.
TEST_F(ReportsEndToEnd, ARealScanFindsQuarantinesAndLeavesOutWhatTheSettingsExclude) {
    // Without the daemon the test is skipped, not failed, so the suite still runs on machines that
    // lack it.
    if (!fs::exists("/usr/sbin/clamd")) {
        GTEST_SKIP() << "the engine's daemon (clamav-daemon) is not installed";
    }
    const std::string bases = root_.path() + "/bases";
    const std::string tree = root_.path() + "/tree";
    fs::create_directories(bases);
    fs::create_directories(tree + "/skipped");
    fs::permissions(bases, fs::perms::owner_all);
    const std::string marker = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE";
    std::string hex;
    for (const char c : marker) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // High digit first, then low: 'E' is 0x45 and becomes "45", so "EICAR" starts the
        // signature as 4549434152. The cast keeps a negative char from giving a negative index.
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    // The fields of an .ndb line are name, target type, offset and hex pattern; 0 means any file
    // type and * any offset. The temporary stream closes at the end of the statement, so the
    // signature is on disk before the service starts.
    std::ofstream(bases + "/test.ndb") << "Tsl.Test.Eicar:0:*:" << hex << "\n";
    const std::string eicar =
        "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    std::ofstream(tree + "/eicar.com") << eicar;
    std::ofstream(tree + "/skipped/eicar.com") << eicar;
    std::ofstream(tree + "/letter.txt") << "a clean letter\n";

    ServiceProcess service(
        ServiceProcess::with_service({"--bases", bases, "--step-time", "10"}, false), {});
    ASSERT_TRUE(service.listening());
    // Set before the scan so that it applies to it. The list is a JSON array, and its quotes
    // arrive intact because posix_spawn involves no shell.
    ASSERT_EQ(tslctl({"settings", "set", "ods", "UseExcludeList=true",
                      "ExcludeList=[\"" + tree + "/skipped\"]"})
                  .status,
              0);
    const Result scan = tslctl({"task", "scan", tree, "--follow", "--seconds", "120"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("completed"), std::string::npos) << scan.out;

    const Json report = json({"report", "show", "1"});
    ASSERT_NE(report.find("state"), nullptr) << service.output();
    EXPECT_EQ(report.find("state")->as_string(), "completed");
    const Json* findings = report.find("findings");
    ASSERT_NE(findings, nullptr);
    ASSERT_EQ(findings->items().size(), 1u) << service.output();
    const Json& found = findings->items()[0];
    EXPECT_EQ(found.find("path")->as_string(), tree + "/eicar.com");
    EXPECT_NE(found.find("detail")->as_string().find("Tsl.Test.Eicar"), std::string::npos);
    EXPECT_EQ(found.find("action")->as_string(), "quarantined");
    // The two are eicar.com and letter.txt; the copy under skipped is not counted, which shows it
    // was left out and not merely found without a report.
    EXPECT_EQ(report.find("counts")->find("files")->as_integer(), 2);
    // Quarantining takes the file out of its folder, while the excluded copy, with the same
    // content, stays in place.
    EXPECT_FALSE(fs::exists(tree + "/eicar.com"));
    EXPECT_TRUE(fs::exists(tree + "/skipped/eicar.com"));
    EXPECT_TRUE(fs::exists(tree + "/letter.txt"));
    const Result items = tslctl({"quarantine", "list"});
    EXPECT_NE(items.out.find(tree + "/eicar.com"), std::string::npos) << items.out;
}

}  // namespace
