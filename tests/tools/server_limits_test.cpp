// The server's limits in this process, on each system's own server: at its connection cap a new
// client is taken in place of the newest idle connection of the user with the most, and a request
// that could never fit in the request budget is refused while the others are served.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ccservice/server/server.h"
#include "support/temp_root.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"

namespace {

namespace cmd = tsl::service::command;
constexpr char kName[] = "IPCSERVER_CCSERVICE";

std::vector<BYTE> query(DWORD announced = 28) {
    const DWORD words[] = {
        cmd::kGetAvsLoadPercent, announced, cmd::kGetAvsLoadPercent, 0, 28, 1, 0, 4, 0};
    std::vector<BYTE> out(sizeof(words));
    for (std::size_t i = 0; i < 9; ++i) {
        tsl::store_le32(out.data() + 4 * i, words[i]);
    }
    return out;
}

bool ask(void* c) {
    const std::vector<BYTE> q = query();
    if (IpcSend(c, q.data(), static_cast<std::uint32_t>(q.size()), 5000) != q.size()) {
        return false;
    }
    const tsl::PolicyPtr reply(
        tsl::service::receive_frame(c, tsl::service::kLargestReplyFrame, 5000));
    return reply != nullptr;
}

class ServerLimits : public ::testing::Test {
protected:
    void start(const tsl::ccservice::ServerLimits& limits) {
        config_.policy_folder = root_.path() + "/policy";
        config_.quarantine_folder = root_.path() + "/quarantine";
        std::filesystem::create_directories(config_.policy_folder);
        core_ = std::make_unique<tsl::ccservice::ServiceCore>(config_, log_);
        core_->load();
        server_ = std::make_unique<tsl::ccservice::Server>(*core_, log_, limits);
        ASSERT_TRUE(server_->listen());
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        if (server_ != nullptr) {
            server_->stop();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    tsl::test::TempRoot root_;
    tsl::ccservice::ServiceConfig config_;
    tsl::ccservice::MemoryLog log_;
    std::unique_ptr<tsl::ccservice::ServiceCore> core_;
    std::unique_ptr<tsl::ccservice::Server> server_;
    std::thread thread_;
};

TEST_F(ServerLimits, AtTheCapTheNewestIdleConnectionGivesWay) {
    tsl::ccservice::ServerLimits limits;
    limits.max_connections = 8;
    start(limits);
    std::vector<void*> clients(12);
    int answered = 0;
    for (void*& c : clients) {
        c = IpcConnect(kName, 5000);
        answered += ask(c) ? 1 : 0;
    }
    EXPECT_EQ(answered, 12);  // each in place of the one before it
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(ask(clients[i])) << i;  // the oldest were never chosen
    }
    for (std::size_t i = 7; i < 11; ++i) {
        EXPECT_FALSE(ask(clients[i])) << i;
    }
    EXPECT_TRUE(ask(clients[11]));
    for (void* c : clients) {
        IpcClose(c);
    }
    EXPECT_TRUE(log_.contains("an idle connection was closed to make room for another client"));
}

TEST_F(ServerLimits, ARequestThatCouldNeverFitTheBudgetIsRefused) {
    tsl::ccservice::ServerLimits limits;
    limits.request_budget = 1000;
    start(limits);
    void* big = IpcConnect(kName, 5000);
    const std::vector<BYTE> announced = query(2000);
    ASSERT_EQ(IpcSend(big, announced.data(), 8, 5000), 8u);
    BYTE byte = 0;
    EXPECT_EQ(IpcReceive(big, &byte, 1, 5000), IPC_ERROR);  // closed, not kept waiting
    IpcClose(big);
    void* small = IpcConnect(kName, 5000);
    EXPECT_TRUE(ask(small));
    IpcClose(small);
    EXPECT_TRUE(log_.contains("a request larger than the request budget allows was refused"));
}

}  // namespace
