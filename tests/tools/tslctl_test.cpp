// tslctl in this process, against the service in this process: its output rules (--quiet, one
// JSON document, the hint to the help), its suggestions, and what it tells without a service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ccservice/server/server.h"
#include "support/temp_root.h"
#include "tessaline/ipc.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/task_state.h"
#include "tools/common/json.h"
#include "tools/common/machine.h"
#include "tools/tslctl/service_connection.h"
#include "tools/tslctl/tslctl.h"
#ifndef _WIN32
#include "tessaline/platform/posix/sqlite_library.h"
#endif

namespace {

// The service in this process, on the test's root.
class InProcessService {
public:
    // The order matters: the folder exists before the core is made, the core has loaded before the
    // server listens, and the thread starts only once listening has worked, so a client can
    // connect as soon as the constructor returns.
    explicit InProcessService(const std::string& root) {
        config_.policy_folder = root + "/policy";
        config_.quarantine_folder = root + "/quarantine";
        std::filesystem::create_directories(config_.policy_folder);
        core_ = std::make_unique<tsl::ccservice::ServiceCore>(config_, log_);
        core_->load();  // as the service does before it listens: the quarantine is on
        server_ = std::make_unique<tsl::ccservice::Server>(*core_, log_);
        if (server_->listen()) {
            thread_ = std::thread([this] { server_->run(); });
        }
    }
    // The server's thread holds `this`, and the core and the server were given this object's
    // members, so it has to stay where it was made.
    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;
    // The stop lets run() return, and the join waits for that before the members go away. A
    // std::thread destroyed while still joinable would end the whole process. If listening failed,
    // there is no thread to wait for.
    ~InProcessService() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const tsl::ccservice::MemoryLog& log() const { return log_; }

private:
    // Members are destroyed from the last to the first, so the server goes before the core, and
    // the configuration and the log, which the core was made with, go last.
    tsl::ccservice::ServiceConfig config_;
    tsl::ccservice::MemoryLog log_;
    std::unique_ptr<tsl::ccservice::ServiceCore> core_;
    std::unique_ptr<tsl::ccservice::Server> server_;
    std::thread thread_;
};

TEST(ServiceConnection, ShowsFailedAttemptsAndConnectsOnceTheServiceIsThere) {
    tsl::test::TempRoot root;
    std::unique_ptr<InProcessService> service;
    std::vector<std::pair<int, bool>> told;
    // The function is called after an attempt that failed. It starts the service there, so the
    // first attempt is sure to find nothing and the second finds it, without any sleep in the
    // test.
    tsl::tslctl::ServiceConnection c({5, 5}, [&](int attempt, int attempts, bool last) {
        told.emplace_back(attempt, last);
        EXPECT_EQ(attempts, 5);
        service = std::make_unique<InProcessService>(root.path());  // comes after one attempt
    });
    ASSERT_TRUE(c.open(5000));
    EXPECT_EQ(c.attempts_made(), 2);
    // A single call: the first attempt failed and was not the last one, and the successful second
    // attempt is not told.
    EXPECT_EQ(told, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(c.GetTaskState("CCT_FullScan", nullptr, 5000), 0u);  // answered after the hello
    c.Disconnect();
    // The service's own view of the same connection, so the client's success is not the only
    // evidence.
    EXPECT_TRUE(service->log().contains("a client attached"));
}

TEST(Tslctl, TellsWhileItWaitsAndWhenNoServiceCame) {
    tsl::test::TempRoot root;
    std::ostringstream out;
    std::ostringstream err;
    // No service is ever started under this root, so both attempts fail and the command has to
    // give up.
    EXPECT_EQ(tsl::tslctl::run({"--wait", "2", "status"}, out, err), tsl::tslctl::kNoService);
    EXPECT_NE(err.str().find("waiting for the service under " + root.path() +
                             " (attempt 1 of at most 2)"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("attempt 2"), std::string::npos);  // the last one is the error
    EXPECT_NE(
        err.str().find("nothing listens at " + tsl::tools::service_address("IPCSERVER_CCSERVICE")),
        std::string::npos)
        << err.str();
    // Notes about waiting and the error both go to the error stream, so a script that reads
    // standard output gets nothing mixed in.
    EXPECT_EQ(out.str(), "");
}

TEST(Tslctl, FailsAtOnceWithoutAServiceUnlessToldToWait) {
    tsl::test::TempRoot root;
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tsl::tslctl::run({"status", "--json"}, out, err), tsl::tslctl::kNoService);
    // Short enough to fail if the command paused between attempts, with some room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(err.str().find("waiting"), std::string::npos) << err.str();
    // Under --json standard output is one document, also for a failure.
    const tsl::tools::Json doc = tsl::tools::Json::parse(out.str());
    // Has to hold before the lines below, which use the members it should have without asking
    // whether they are there.
    ASSERT_TRUE(doc.is(tsl::tools::Json::Kind::object)) << out.str();
    EXPECT_FALSE(doc.find("ok")->as_bool());
    EXPECT_EQ(doc.find("exit")->as_integer(), tsl::tslctl::kNoService);
}

// A folder the IPC library would not trust: tslctl says so at once instead of waiting.
TEST(Tslctl, NamesAnUntrustedSocketFolderAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "no socket folder: the IPC library checks the pipe's server itself";
#endif
    tsl::test::TempRoot root;
    // A real listener is in place, so the folder exists and a service could be reached. The
    // refusal can then only come from the folder's permissions.
    void* server = IpcListen("IPCSERVER_CCSERVICE");
    ASSERT_NE(server, nullptr);
    // Gives read, write and search rights to everyone; the right of others to write is what the
    // message must name.
    std::filesystem::permissions(root.path() + "/ipc", std::filesystem::perms::all);
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tsl::tslctl::run({"status"}, out, err), tsl::tslctl::kNoService);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The listener is a bare handle with nothing to release it, so the test stops and closes it
    // itself, after the command has run.
    IpcStop(server);
    IpcClose(server);
    EXPECT_NE(err.str().find("others may write to " + root.path() + "/ipc"), std::string::npos)
        << err.str();
}

struct Ran {
    // No exit status of the tool in these tests is negative, so -1 shows that no run has filled
    // this in.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command inside the test process and keeps its two streams apart, since many rules here
// are about which stream a text goes to.
Ran tslctl(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Ran r;
    r.status = tsl::tslctl::run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Names the command in a failure message, because the table tests run many of them on the same
// line.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        text += a + " ";
    }
    return text;
}

// A confirmation is all some commands have to show; --quiet leaves it out, never a result.
TEST(Tslctl, QuietLeavesOutConfirmationsButNotResults) {
    tsl::test::TempRoot root;
    // Declared after the root, so it is stopped before the root goes away.
    InProcessService service(root.path());
    struct Case {
        std::vector<std::string> args;
        std::string shows;  // without --quiet
        bool result;        // still shown under --quiet
    };
    // The rows share one service and run in order, each of them twice. The level is set to 3 and
    // then reset, so the later `settings get` must find 2 again; moving that row up would change
    // what it shows.
    const Case cases[] = {
        {{"connect"}, "the service answers under " + root.path() + "\n", false},
        {{"settings", "set", "rtp", "Level=3"}, "the service took the rtp settings\n", false},
        {{"settings", "reset", "rtp"}, "the service took the rtp settings\n", false},
        {{"registry", "set", "HKLM\\Software\\Test", "N", "dword", "1"}, "set HKLM", false},
        {{"report", "delete", "7"}, "asked the service to delete 1 report record", false},
        {{"settings", "get", "rtp"}, "Level = 2", true},
        {{"task", "state", "updater"}, "CCT_Updater: not-run", true},
    };
    for (const Case& c : cases) {
        const Ran loud = tslctl(c.args);
        EXPECT_EQ(loud.status, 0) << joined(c.args) << loud.err;
        EXPECT_NE(loud.out.find(c.shows), std::string::npos) << joined(c.args) << loud.out;
        std::vector<std::string> quiet = c.args;
        // Placed before the command word, where the options that hold for every command go.
        quiet.insert(quiet.begin(), "--quiet");
        const Ran q = tslctl(quiet);
        EXPECT_EQ(q.status, 0) << joined(c.args) << q.err;
        EXPECT_EQ(q.err, "") << joined(c.args);
        if (c.result) {
            // The whole output must be the same, not just the part looked for above. The rows
            // marked as results only read, so running them twice gives the same text.
            EXPECT_EQ(q.out, loud.out) << joined(c.args);
        } else {
            EXPECT_EQ(q.out, "") << joined(c.args);
        }
    }
}

// Under --json every run prints one object: a failure {"ok": false, "exit": N, "errors": [...]},
// and the commands that act on several items carry them as "items", failed or not.
TEST(Tslctl, EveryDocumentIsOneObjectWithThePerItemResultsInside) {
    tsl::test::TempRoot root;
    InProcessService service(root.path());
    // The service's C:\Data is this folder under the root, so the first path in the table exists
    // and the second does not.
    std::filesystem::create_directories(root.path() + "/drive_c/Data");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before any command reads it.
    std::ofstream(root.path() + "/drive_c/Data/a.txt") << "a";
    const std::string good = root.path() + "/rtp.dat";
    ASSERT_EQ(Private::CUserSettingsRTP_v1().StoreToFile(good.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        bool items;  // the document carries per-item results
    };
    // The first row has one file that works and one that does not: a single failed item makes the
    // status 1, and the results of both are still in the document. The last row is a usage error,
    // which has no items at all.
    const Case cases[] = {
        {{"quarantine", "add", "C:\\Data\\a.txt", "C:\\Data\\missing.txt"}, 1, true},
        {{"quarantine", "list"}, 0, true},
        {{"quarantine", "remove", "99"}, 1, true},
        {{"quarantine", "restore", "99"}, 1, true},
        {{"inspect", good}, 0, true},
        {{"inspect", root.path() + "/missing.dat"}, 1, true},
        {{"settings", "list"}, 0, false},
        {{"settings", "gte"}, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const Ran r = tslctl(args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << r.err;
        std::string error;
        const tsl::tools::Json doc = tsl::tools::Json::parse(r.out, &error);
        ASSERT_EQ(error, "") << joined(c.args) << r.out;
        ASSERT_TRUE(doc.is(tsl::tools::Json::Kind::object)) << joined(c.args) << r.out;
        if (c.status != 0 || c.items) {
            // Both listings succeed and print their data without the `ok` member, so the checks of
            // the report form would not fit them. Reading the second word is fine here because
            // every row has at least two.
            const bool listing = c.args[1] == "list";  // a result, not a report on items
            if (!listing) {
                ASSERT_NE(doc.find("ok"), nullptr) << joined(c.args) << r.out;
                EXPECT_EQ(doc.find("ok")->as_bool(), c.status == 0) << joined(c.args);
                EXPECT_EQ(doc.find("exit")->as_integer(), c.status) << joined(c.args);
                // The error list is there in a success as well, but empty; it has entries exactly
                // when the status is not 0.
                EXPECT_EQ(doc.find("errors")->items().empty(), c.status == 0) << joined(c.args);
            }
        }
        // Null when the document has no such member, which the check below takes as "no items"
        // before it looks at the kind.
        const tsl::tools::Json* items = doc.find("items");
        EXPECT_EQ(items != nullptr && items->is(tsl::tools::Json::Kind::array), c.items)
            << joined(c.args) << r.out;
    }
}

// Usage errors, and only they, end with the hint to the help; the documents leave it out.
TEST(Tslctl, OnlyUsageErrorsEndWithTheHintToTheHelp) {
    tsl::test::TempRoot root;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string hint;  // for a usage error
    };
    // No service runs here, so the statuses also show what is checked first. `Level=9` and the id
    // `abc` give 2 and not 3, because the words are checked before a connection is tried. The
    // registry row gives 1, since that command does its work without the service.
    const Case cases[] = {
        {{}, 2, "Try 'tslctl --help'.\n"},
        {{"--wait", "99", "status"}, 2, "Try 'tslctl --help'.\n"},
        {{"frobnicate"}, 2, "Try 'tslctl --help'.\n"},
        {{"settings", "set", "rtp", "Level=9"}, 2, "Try 'tslctl settings --help'.\n"},
        {{"quarantine", "remove", "abc"}, 2, "Try 'tslctl quarantine --help'.\n"},
        {{"status"}, 3, ""},
        {{"inspect", root.path() + "/missing.dat"}, 1, ""},
        {{"registry", "get", "HKLM\\Software\\Nope", "X"}, 1, ""},
    };
    for (const Case& c : cases) {
        const Ran r = tslctl(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << r.err;
        if (c.hint.empty()) {
            EXPECT_EQ(r.err.find("Try "), std::string::npos) << joined(c.args) << r.err;
        } else {
            // Without this the subtraction below would wrap around for a shorter text, and substr
            // would throw instead of reporting a plain failure.
            ASSERT_GE(r.err.size(), c.hint.size()) << joined(c.args);
            EXPECT_EQ(r.err.substr(r.err.size() - c.hint.size()), c.hint) << r.err;
        }
        // The same command once more with --json, to see that the hint does not get into the
        // document.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const Ran j = tslctl(args);
        EXPECT_EQ(j.out.find("Try "), std::string::npos) << joined(c.args) << j.out;
    }
}

// One mechanism suggests near names for commands, sub-commands and settings types alike.
TEST(Tslctl, SuggestsTheNearestNameForEveryKindOfWord) {
    tsl::test::TempRoot root;
    // No service runs, so a misspelt word has to be found before any connection is tried. Two rows
    // are the counterpart: `registry export x` is spelt right and gets an error about its
    // argument, and `zzzzzz` is near no name, so the text points to the list instead of guessing.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"stauts"}, "unknown command 'stauts' (did you mean status?)"},
        {{"settings", "gte", "rtp"}, "unknown settings command 'gte' (did you mean get?)"},
        {{"settings", "get", "rpt"}, "unknown settings type 'rpt' (did you mean rtp?)"},
        {{"settings", "reset", "odss"}, "unknown settings type 'odss' (did you mean ods?)"},
        {{"task", "strat", "updater"}, "unknown task command 'strat' (did you mean start?)"},
        {{"quarantine", "lsit"}, "unknown quarantine command 'lsit' (did you mean list?)"},
        {{"registry", "export", "x"}, "is not a key"},
        {{"registry", "imprt", "x"}, "unknown registry command 'imprt' (did you mean import?)"},
        {{"report", "delte", "1"}, "unknown report command 'delte' (did you mean delete?)"},
        {{"settings", "get", "zzzzzz"}, "unknown settings type 'zzzzzz' (see 'settings list')"},
    };
    for (const auto& [args, says] : cases) {
        const Ran r = tslctl(args);
        EXPECT_EQ(r.status, tsl::tslctl::kUsage) << joined(args);
        EXPECT_NE(r.err.find(says), std::string::npos) << joined(args) << r.err;
    }
}

// A file named on the command line that cannot be read is "not done" (1) in every command;
// what a file that was read holds is checked as the words on the line are (2).
TEST(Tslctl, AFileNamedOnTheLineThatCannotBeReadIsNotDone) {
    tsl::test::TempRoot root;
    const std::string missing = root.path() + "/missing.json";
    const std::string bad = root.path() + "/bad.json";
    // This file can be read, but its content breaks off after the first brace, which is the
    // difference between the two statuses below.
    std::ofstream(bad) << "{";
    // There is no service here either. A missing file still ends as not done, and not as a missing
    // service, so the file is read before a connection is tried.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"settings", "set", "rtp", "--from", missing}, tsl::tslctl::kFailed},
        {{"inspect", missing}, tsl::tslctl::kFailed},
        {{"registry", "import", missing}, tsl::tslctl::kFailed},
        {{"settings", "set", "rtp", "--from", bad}, tsl::tslctl::kUsage},
        {{"registry", "import", bad}, tsl::tslctl::kUsage},
    };
    for (const auto& [args, status] : cases) {
        const Ran r = tslctl(args);
        EXPECT_EQ(r.status, status) << joined(args) << r.err;
        if (status == tsl::tslctl::kFailed) {
            EXPECT_NE(r.err.find("cannot read " + missing), std::string::npos) << r.err;
        }
    }
}

// The RTP record's reset to its recommended values keeps ExtraString; describe says so, as it
// says the default.
TEST(Tslctl, DescribeTellsWhatAResetKeeps) {
    // Runs without a root or a service of its own, as the description comes from the record kinds
    // and not from stored settings.
    const Ran text = tslctl({"settings", "describe", "rtp"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("  ExtraString  narrow text, default \"\" ('settings reset' keeps it "
                            "as it is)\n"),
              std::string::npos)
        << text.out;
    // The longer text must be found where the shorter one begins, so the default is followed
    // directly by the values the field takes, with no note about a reset in between.
    EXPECT_EQ(text.out.find("  Level  u32, default 2, takes"), text.out.find("  Level  u32"));
    const Ran json = tslctl({"settings", "describe", "rtp", "--json"});
    const tsl::tools::Json doc = tsl::tools::Json::parse(json.out);
    int kept = 0;
    for (const tsl::tools::Json& f : doc.find("fields")->items()) {
        // Only a field that a reset leaves alone has this member; for the others the pointer is
        // null and the loop passes on.
        if (const tsl::tools::Json* on_reset = f.find("on_reset")) {
            EXPECT_EQ(f.find("path")->as_string(), "ExtraString");
            EXPECT_EQ(on_reset->as_string(), "keeps");
            ++kept;
        }
    }
    // Guards the loop above, which would also pass if no field had the member at all.
    EXPECT_EQ(kept, 1);
    // A type that only has defaults says nothing of the kind.
    EXPECT_EQ(tslctl({"settings", "describe", "gui"}).out.find("settings reset"),
              std::string::npos);
}

TEST(Tslctl, TheShortHelpOptionIsTheLongOneAndIsListed) {
    // Needs neither a command word nor a service, and ends with 0 because help that was asked for
    // is not a usage error.
    const Ran general = tslctl({"-h"});
    EXPECT_EQ(general.status, 0);
    EXPECT_EQ(general.out, tsl::tslctl::help_text(""));
    EXPECT_NE(general.out.find("-h, --help"), std::string::npos);
    const Ran command = tslctl({"quarantine", "-h"});
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(command.out, tsl::tslctl::help_text("quarantine"));
}

#ifndef _WIN32
// Without SQLite the registry cannot open; the message names the library and the loader's reason.
TEST(Tslctl, NamesTheLibraryTheRegistryCouldNotLoad) {
    tsl::test::TempRoot root;
    // A name that no library has, so the load fails even on a machine with SQLite installed.
    tsl::platform::load_sqlite_as("libtessaline-absent-sqlite.so.0");
    // An empty reason means that the library was already in use before the line above, for example
    // through an earlier test in the same run. The failure cannot be brought about then, so the
    // test is skipped.
    if (tsl::platform::sqlite_load_failure().empty()) {
        GTEST_SKIP() << "SQLite was loaded before in this process";
    }
    const Ran r = tslctl({"registry", "set", "HKLM\\Software\\T", "N", "dword", "1"});
    EXPECT_EQ(r.status, tsl::tslctl::kFailed);
    EXPECT_NE(r.err.find("the registry needs libsqlite3.so.0, which could not be loaded: "
                         "libtessaline-absent-sqlite.so.0"),
              std::string::npos)
        << r.err;
    // The message about the library takes the place of the general one, so the user does not get
    // two explanations for one cause.
    EXPECT_EQ(r.err.find("registry error"), std::string::npos) << r.err;
}
#endif

TEST(Tslctl, NamesStates) {
    // The position in this list is the state's number, from 0 for `not-run` to 9 for `resuming`,
    // so the order may not be changed for looks.
    const char* names[] = {"not-run", "running",  "completed", "failed",    "stopped",
                           "paused",  "starting", "stopping",  "scheduled", "resuming"};
    for (unsigned long s = 0; s < std::size(names); ++s) {
        EXPECT_EQ(tsl::tslctl::state_name(s), names[s]);
    }
    // A number without a name is printed as it is, so a state the tool does not know still shows
    // up in the output.
    EXPECT_EQ(tsl::tslctl::state_name(42), "42");
}

}  // namespace
