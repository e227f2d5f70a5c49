// Hostile and numerous clients against the real service over its socket: slow senders, half
// requests, huge announcements, connect churn and many idle connections. The service must keep
// serving the others, keep its memory bounded, close what breaks the time limits and say each
// kind of trouble once per interval.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"
#include "support/temp_root.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"

namespace {

using tsl::test::ServiceProcess;
namespace cmd = tsl::service::command;

constexpr char kName[] = "IPCSERVER_CCSERVICE";

std::vector<BYTE> bytes_of(const std::vector<std::uint32_t>& words) {
    std::vector<BYTE> out(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        tsl::store_le32(out.data() + 4 * i, words[i]);
    }
    return out;
}

// A whole query: its code, the size word, then a record of 28 bytes.
const std::vector<BYTE> kQuery =
    bytes_of({cmd::kGetAvsLoadPercent, 28, cmd::kGetAvsLoadPercent, 0, 28, 1, 0, 4, 0});

// Sends the query and reads its reply. False when either fails.
bool ask(void* c, DWORD timeout = 5000) {
    if (IpcSend(c, kQuery.data(), static_cast<std::uint32_t>(kQuery.size()), timeout) !=
        kQuery.size()) {
        return false;
    }
    const tsl::PolicyPtr reply(
        tsl::service::receive_frame(c, tsl::service::kLargestReplyFrame, timeout));
    return reply != nullptr;
}

// True once the service closed the connection (within `wait` ms); false when it is still open
// then, or sent something.
bool closed_by_service(void* c, DWORD wait) {
    BYTE byte = 0;
    return IpcReceive(c, &byte, 1, wait) == IPC_ERROR;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// The peak resident memory of a process, in bytes (0 when unknown).
std::size_t peak_memory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// The descriptor limit raised to the hard limit for the test's life (the service started meanwhile
// inherits it).
class RaisedDescriptorLimit {
public:
    RaisedDescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit raised = before_;
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~RaisedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
    RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;
    rlim_t hard() const { return before_.rlim_max; }

private:
    rlimit before_{};
};

class ServiceClients : public ::testing::Test {
protected:
    std::vector<std::string> options(const std::string& idle_limit) const {
        return {"--log", log(), "--idle-limit", idle_limit};
    }
    std::string log() const { return root_.path() + "/service.log"; }
    // Asks the service to quit and returns its log once it stopped.
    std::string quit(ServiceProcess& service) {
        void* c = IpcConnect(kName, 5000);
        const std::vector<BYTE> quit = bytes_of({cmd::kQuit, 28, cmd::kQuit, 0, 28, 1, 0, 4, 0});
        IpcSend(c, quit.data(), static_cast<std::uint32_t>(quit.size()), 5000);
        IpcClose(c);
        EXPECT_EQ(service.wait(), 0);
        return read_file(log());
    }

    tsl::test::TempRoot root_;
};

// After an answered request a client may idle, but the next request must come whole within the
// idle limit of its first byte: a half request is closed at its deadline, and so is one that
// trickles in a byte at a time (each byte used to restart the clock).
TEST_F(ServiceClients, EveryRequestMustComeWholeWithinTheIdleLimitOfItsFirstByte) {
    ServiceProcess service(options("400"));
    ASSERT_TRUE(service.listening());
    const struct {
        std::size_t sent;  // of the next request's 36 bytes, before it stops or trickles
        bool trickle;      // then one more byte every 100 ms
    } cases[] = {{2, false}, {6, false}, {20, false}, {1, true}, {10, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.sent) + (k.trickle ? " then a trickle" : ""));
        void* c = IpcConnect(kName, 5000);
        ASSERT_TRUE(ask(c));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // idle: allowed
        ASSERT_EQ(IpcSend(c, kQuery.data(), static_cast<std::uint32_t>(k.sent), 1000), k.sent);
        bool closed = false;
        if (k.trickle) {
            // 26 bytes and more at 100 ms each take well beyond the limit: closed before the end.
            for (std::size_t at = k.sent; at < kQuery.size() && !closed; ++at) {
                closed = closed_by_service(c, 100);
                if (!closed) {
                    IpcSend(c, kQuery.data() + at, 1, 1000);
                }
            }
        } else {
            closed = closed_by_service(c, 5000);
        }
        EXPECT_TRUE(closed);
        IpcClose(c);
    }
    const std::string said = quit(service);
    EXPECT_NE(said.find("did not send its request whole in 400 ms was closed"), std::string::npos)
        << said;
}

// Requests that announce the largest size and send most of it (or nothing) take no more memory
// than the request budget: the rest wait for room, their deadline running, and are closed at it;
// small requests are served meanwhile.
TEST_F(ServiceClients, HugeAnnouncementsStayWithinTheRequestBudget) {
    const RaisedDescriptorLimit raised;
    ServiceProcess service(options("6000"));
    ASSERT_TRUE(service.listening());
    // What the service takes before the load, its threads and (in a sanitizer's build) their
    // shadows among it: the budget bounds what comes on top.
    void* first = IpcConnect(kName, 5000);
    EXPECT_TRUE(ask(first, 3000));
    IpcClose(first);
    const std::size_t before = peak_memory(service.pid());
    constexpr std::uint32_t kHuge = 16u << 20;
    const std::vector<BYTE> head = bytes_of({cmd::kGetAvsLoadPercent, kHuge});
    const std::vector<BYTE> body(kHuge - 1, 0);  // all but the last byte: never whole
    constexpr int kSenders = 12;                 // 192 MiB if each were read
    constexpr int kAnnouncers = 200;             // 3.2 GB announced, nothing sent
    std::vector<void*> senders(kSenders);
    std::vector<std::thread> threads;
    threads.reserve(kSenders);
    for (void*& c : senders) {
        c = IpcConnect(kName, 5000);
        ASSERT_EQ(IpcSend(c, head.data(), 8, 1000), 8u);
        threads.emplace_back(
            [c, &body] { IpcSend(c, body.data(), static_cast<std::uint32_t>(body.size()), 2000); });
    }
    std::vector<void*> announcers(kAnnouncers);
    for (void*& c : announcers) {
        c = IpcConnect(kName, 5000);
        ASSERT_EQ(IpcSend(c, head.data(), 8, 1000), 8u);
    }
    for (std::thread& t : threads) {
        t.join();  // each sender sent what the service took within 2 s
    }
    void* fresh = IpcConnect(kName, 5000);
    EXPECT_TRUE(ask(fresh, 3000));  // well before the others' deadlines free the budget
    EXPECT_LT(peak_memory(service.pid()) - before, std::size_t{120} << 20);
    for (void* c : senders) {
        EXPECT_TRUE(closed_by_service(c, 15000));
        IpcClose(c);
    }
    for (void* c : announcers) {
        EXPECT_TRUE(closed_by_service(c, 15000));
        IpcClose(c);
    }
    EXPECT_TRUE(ask(fresh));  // an answered connection stays past the deadlines
    IpcClose(fresh);
    quit(service);
}

// Clients that connect and leave at once, or leave in the middle of a request, thousands of
// times: the others are still served, and the log says each kind of trouble once with a count.
TEST_F(ServiceClients, ConnectChurnIsServedAroundAndLoggedWithACount) {
    ServiceProcess service(options("2000"));
    ASSERT_TRUE(service.listening());
    std::vector<std::thread> churn;
    churn.reserve(4);
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                void* c = IpcConnect(kName, 2000);
                if ((i + t) % 2 == 0) {
                    IpcSend(c, kQuery.data(), 5, 1000);  // half a request, then gone
                }
                IpcClose(c);
            }
        });
    }
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        void* c = IpcConnect(kName, 5000);
        answered += ask(c) ? 1 : 0;
        IpcClose(c);
    }
    for (std::thread& t : churn) {
        t.join();
    }
    EXPECT_EQ(answered, 20);
    const std::string said = quit(service);
    const std::string kind = "a client went away in the middle of a request";
    EXPECT_GE(count_of(said, kind), 1u);
    EXPECT_LE(count_of(said, kind), 3u) << said;  // at once, then counted per 10 s
    EXPECT_NE(said.find(kind + " ("), std::string::npos) << said;
}

// A thousand idle connections cost no slot a fresh client needs: it is served at once, and every
// idle one is still there afterwards.
TEST_F(ServiceClients, AThousandIdleConnectionsAndAFreshClientIsServed) {
    constexpr int kIdle = 1000;
    const RaisedDescriptorLimit raised;
    if (raised.hard() < 2 * kIdle + 200) {
        GTEST_SKIP() << "the hard descriptor limit (" << raised.hard() << ") is below the "
                     << 2 * kIdle + 200 << " this test needs";
    }
    ServiceProcess service(options("10000"));
    ASSERT_TRUE(service.listening());
    std::vector<void*> idle(kIdle);
    int answered = 0;
    for (void*& c : idle) {
        c = IpcConnect(kName, 5000);
        answered += ask(c) ? 1 : 0;
    }
    EXPECT_EQ(answered, kIdle);
    void* fresh = IpcConnect(kName, 5000);
    EXPECT_TRUE(ask(fresh));
    IpcClose(fresh);
    answered = 0;
    for (void* c : idle) {
        answered += ask(c) ? 1 : 0;
        IpcClose(c);
    }
    EXPECT_EQ(answered, kIdle);
    quit(service);
}

// At the connection cap the descriptor limit sets, a new client is taken in place of the newest
// idle connection of the user with the most: the oldest connections stay.
TEST_F(ServiceClients, AtTheCapTheNewestIdleConnectionGivesWay) {
    // The hard limit too, or the service would raise its soft limit to it at start: a shell
    // lowers both for the service alone and becomes it.
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                        tsl::test::tool_path("tsl-ccservice")};
    for (const std::string& option : options("10000")) {
        command.push_back(option);
    }
    ServiceProcess service(command, {});
    ASSERT_TRUE(service.listening()) << service.output();
    constexpr int kClients = 80;  // beyond what 64 descriptors hold
    std::vector<void*> clients(kClients);
    int answered = 0;
    for (void*& c : clients) {
        c = IpcConnect(kName, 5000);
        answered += ask(c) ? 1 : 0;
    }
    EXPECT_EQ(answered, kClients);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(ask(clients[i])) << i;  // the oldest were never chosen
    }
    for (void* c : clients) {
        IpcClose(c);
    }
    const std::string said = quit(service);
    EXPECT_NE(said.find("an idle connection was closed to make room for another client"),
              std::string::npos)
        << said;
}

// Another user's idle connection (a tray agent's, say) outlasts a flood of one user's, though it
// is the newest idle one: room is made from the user that holds the most.
TEST_F(ServiceClients, OneUsersFloodNeverClosesAnotherUsersIdleConnection) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user (nobody)";
    }
    constexpr uid_t kNobody = 65534;
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ServiceProcess service(options("10000"));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(service.listening());
    int answered_fds[2];
    int again_fds[2];
    ASSERT_EQ(::pipe(answered_fds), 0);
    ASSERT_EQ(::pipe(again_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The other user: connects once the service is full, is answered, idles while more of
        // the flood comes, then asks again.
        char go = 0;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::read(again_fds[0], &go, 1) != 1) {
            ::_exit(2);
        }
        void* c = IpcConnect(kName, 5000);
        const char first = ask(c) ? '1' : '0';
        if (::write(answered_fds[1], &first, 1) != 1 || ::read(again_fds[0], &go, 1) != 1) {
            ::_exit(3);
        }
        ::_exit(ask(c) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    constexpr std::size_t kClients = 80;  // beyond what 64 descriptors hold
    std::vector<void*> clients(kClients);
    int answered = 0;
    for (std::size_t i = 0; i < kClients; ++i) {
        if (i == kClients - 20) {  // the service is full by then
            char first = 0;
            ASSERT_EQ(::write(again_fds[1], "g", 1), 1);
            ASSERT_EQ(::read(answered_fds[0], &first, 1), 1);
            EXPECT_EQ(first, '1');
        }
        clients[i] = IpcConnect(kName, 5000);
        answered += ask(clients[i]) ? 1 : 0;
    }
    EXPECT_EQ(answered, kClients);
    ASSERT_EQ(::write(again_fds[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {answered_fds[0], answered_fds[1], again_fds[0], again_fds[1]}) {
        ::close(fd);
    }
    for (void* c : clients) {
        IpcClose(c);
    }
    quit(service);
}

}  // namespace
