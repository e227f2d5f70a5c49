/*
 * Checks tslctl and its service connection by what a caller sees: return codes, which text goes to
 * which stream, and how soon a failure is reported. Tests that touch the machine make a TempRoot
 * first, and the addresses and folders used afterwards lie under it. One test starts a real
 * service on a thread of this process, one uses a bare IPC listener, and the others run with
 * nothing listening.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/temp_root.h"
#include "tessaline/ipc.h"
#include "tessaline/records/task_state.h"
#include "tools/ccservice/server.h"
#include "tools/common/json.h"
#include "tools/common/machine.h"
#include "tools/tslctl/service_connection.h"
#include "tools/tslctl/tslctl.h"

namespace {

// The service in this process, on the test's root.
class InProcessService {
public:
    // Listening happens here, before the thread starts, so a client can connect as soon as the
    // constructor returns. If listen() fails no thread is started.
    explicit InProcessService(const std::string& root) {
        config_.policy_folder = root + "/policy";
        config_.quarantine_folder = root + "/quarantine";
        std::filesystem::create_directories(config_.policy_folder);
        core_ = std::make_unique<tsl::ccservice::ServiceCore>(config_, log_);
        server_ = std::make_unique<tsl::ccservice::Server>(*core_, log_);
        if (server_->listen()) {
            thread_ = std::thread([this] { server_->run(); });
        }
    }
    // The thread's lambda holds this, so the object must stay where it was built.
    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;
    ~InProcessService() {
        // stop() has to come before join(), which waits for run() to return. Destroying a thread
        // that is still joinable would end the whole process.
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const tsl::ccservice::MemoryLog& log() const { return log_; }

private:
    tsl::ccservice::ServiceConfig config_;
    // Declared before core_ and server_, which both write to it, so it is destroyed after them.
    tsl::ccservice::MemoryLog log_;
    std::unique_ptr<tsl::ccservice::ServiceCore> core_;
    std::unique_ptr<tsl::ccservice::Server> server_;
    std::thread thread_;
};

TEST(ServiceConnection, ShowsFailedAttemptsAndConnectsOnceTheServiceIsThere) {
    // Declared before the service so that the folder outlives it.
    tsl::test::TempRoot root;
    std::unique_ptr<InProcessService> service;
    std::vector<std::pair<int, bool>> told;
    tsl::tslctl::ServiceConnection c({5, 5}, [&](int attempt, int attempts, bool last) {
        told.emplace_back(attempt, last);
        EXPECT_EQ(attempts, 5);
        service = std::make_unique<InProcessService>(root.path());  // comes after one attempt
    });
    ASSERT_TRUE(c.open(5000));
    EXPECT_EQ(c.attempts_made(), 2);
    // One call means attempt 1 failed and attempt 2 connected; a further call would also have
    // replaced the running service.
    EXPECT_EQ(told, (std::vector<std::pair<int, bool>>{{1, false}}));
    // 0 is the state that NamesStates below calls "not-run": nobody has started this task.
    EXPECT_EQ(c.GetTaskState("CCT_FullScan", nullptr, 5000), 0u);  // answered after the hello
    c.Disconnect();
    EXPECT_TRUE(service->log().contains("a client attached"));
}

TEST(Tslctl, TellsWhileItWaitsAndWhenNoServiceCame) {
    tsl::test::TempRoot root;
    std::ostringstream out;
    std::ostringstream err;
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
    EXPECT_EQ(out.str(), "");
}

TEST(Tslctl, FailsAtOnceWithoutAServiceUnlessToldToWait) {
    tsl::test::TempRoot root;
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tsl::tslctl::run({"status", "--json"}, out, err), tsl::tslctl::kNoService);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(err.str().find("waiting"), std::string::npos) << err.str();
    // Under --json standard output is one document, also for a failure.
    const tsl::tools::Json doc = tsl::tools::Json::parse(out.str());
    // ASSERT, because the lookups below make sense only on an object.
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
    void* server = IpcListen("IPCSERVER_CCSERVICE");
    ASSERT_NE(server, nullptr);
    // The listener is real and stays up, so the failure below comes from the folder's permissions
    // and not from a missing service.
    std::filesystem::permissions(root.path() + "/ipc", std::filesystem::perms::all);
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tsl::tslctl::run({"status"}, out, err), tsl::tslctl::kNoService);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    IpcStop(server);
    IpcClose(server);
    EXPECT_NE(err.str().find("others may write to " + root.path() + "/ipc"), std::string::npos)
        << err.str();
}

TEST(Tslctl, NamesStates) {
    const char* names[] = {"not-run", "running",  "completed", "failed",    "stopped",
                           "paused",  "starting", "stopping",  "scheduled", "resuming"};
    // The index in the table is the state number, so 5 is "paused". A number past the table, such
    // as 42, comes back as its digits.
    for (unsigned long s = 0; s < std::size(names); ++s) {
        EXPECT_EQ(tsl::tslctl::state_name(s), names[s]);
    }
    EXPECT_EQ(tsl::tslctl::state_name(42), "42");
}

}  // namespace
