#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/temp_root.h"
#include "tessaline/records/task_state.h"
#include "tools/ccservice/server.h"
#include "tools/tslctl/service_connection.h"
#include "tools/tslctl/tslctl.h"

namespace {

// The service in this process, on the test's root.
class InProcessService {
public:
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
    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;
    ~InProcessService() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const tsl::ccservice::MemoryLog& log() const { return log_; }

private:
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
    tsl::tslctl::ServiceConnection c(5, [&](int attempt, int attempts, bool last) {
        told.emplace_back(attempt, last);
        EXPECT_EQ(attempts, 5);
        service = std::make_unique<InProcessService>(root.path());  // comes after one attempt
    });
    ASSERT_TRUE(c.open(5000));
    EXPECT_EQ(c.attempts_made(), 2);
    EXPECT_EQ(told, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(c.GetTaskState("CCT_FullScan", nullptr, 5000), 0u);  // answered after the hello
    c.Disconnect();
    EXPECT_TRUE(service->log().contains("a client attached"));
}

TEST(Tslctl, TellsWhileItWaitsAndWhenNoServiceCame) {
    tsl::test::TempRoot root;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(tsl::tslctl::run({"--wait", "2", "status"}, out, err), tsl::tslctl::kNoService);
    EXPECT_NE(err.str().find("waiting for the service under " + root.path() + " (attempt 1 of 2)"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("attempt 2"), std::string::npos);  // the last one is the error
    EXPECT_NE(err.str().find("no service answers"), std::string::npos);
    EXPECT_EQ(out.str(), "");
}

TEST(Tslctl, NamesStates) {
    const char* names[] = {"not-run", "running",  "completed", "failed",    "stopped",
                           "paused",  "starting", "stopping",  "scheduled", "resuming"};
    for (unsigned long s = 0; s < std::size(names); ++s) {
        EXPECT_EQ(tsl::tslctl::state_name(s), names[s]);
    }
    EXPECT_EQ(tsl::tslctl::state_name(42), "42");
}

}  // namespace
