// The IPC library over real sockets: exact transfers, time-outs, peers that go away, the handle
// table, the trust check and the server's life cycle.
#include "tessaline/ipc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_root.h"

namespace {

// The values that callers built against another release of the library compare with.
static_assert(IPC_REFUSED_HANDLE == 0xFFFFFFFEu && IPC_ERROR == 0xFFFFFFFFu &&
              IPC_TIMEOUT == 0xFFFFFFFEu);

std::vector<char> pattern(std::size_t size) {
    std::vector<char> v(size);
    for (std::size_t i = 0; i < size; ++i) {
        v[i] = static_cast<char>(i * 7 + i / 251);
    }
    return v;
}

// A server at "TEST" and one connection to it, seen from both ends.
class IpcPair : public ::testing::Test {
protected:
    void SetUp() override {
        server = IpcListen("TEST");
        ASSERT_NE(server, nullptr);
        client = IpcConnect("TEST", 1000);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client, IpcRefusedHandle());
        peer = IpcAccept(server, 1000);
        ASSERT_NE(peer, nullptr);
        ASSERT_NE(peer, IpcRefusedHandle());
    }
    void TearDown() override {
        IpcClose(client);
        IpcClose(peer);
        IpcStop(server);
    }

    tsl::test::TempRoot root;
    void* server = nullptr;
    void* client = nullptr;
    void* peer = nullptr;
};

TEST_F(IpcPair, MovesExactlyTheBytesAskedForBothWays) {
    // Far more than a socket buffer holds, so both ends go through many partial transfers.
    const std::vector<char> data = pattern(std::size_t{3} * 1024 * 1024 + 17);
    const auto size = static_cast<std::uint32_t>(data.size());
    for (auto [from, to] : {std::pair{client, peer}, std::pair{peer, client}}) {
        std::vector<char> got(data.size());
        std::uint32_t received = 0;
        std::thread reader([&, to = to] { received = IpcReceive(to, got.data(), size, 5000); });
        EXPECT_EQ(IpcSend(from, data.data(), size, 5000), size);
        reader.join();
        EXPECT_EQ(received, size);
        EXPECT_EQ(got, data);
    }
    char none = 0;
    EXPECT_EQ(IpcSend(client, &none, 0, 0), 0u);
    EXPECT_EQ(IpcReceive(peer, &none, 0, 0), 0u);
}

TEST_F(IpcPair, ReceivesTakeWhatArrivedInOnePieceApartAsAsked) {
    // One write each; the receives cut them up differently, across what arrives ahead.
    const std::vector<std::vector<std::uint32_t>> splits = {
        {4, 100}, {1, 0, 2, 7}, {2, 4998, 3}, {4097, 1, 5000}, {9000, 2}};
    for (const auto& split : splits) {
        const std::uint32_t total = std::accumulate(split.begin(), split.end(), 0u);
        const std::vector<char> data = pattern(total);
        ASSERT_EQ(IpcSend(peer, data.data(), total, 1000), total);
        std::vector<char> got(total);
        std::uint32_t at = 0;
        for (std::uint32_t part : split) {
            EXPECT_EQ(IpcReceive(client, got.data() + at, part, 1000), part);
            at += part;
        }
        EXPECT_EQ(got, data) << split.size();
    }
    char extra;
    EXPECT_EQ(IpcReceive(client, &extra, 1, 0), IPC_TIMEOUT);  // nothing was read too far
}

TEST_F(IpcPair, GatheredPiecesGoOutAsOneStreamWithTheirOwnResults) {
    const std::uint32_t code = 0xF0000102;
    const std::vector<char> record = pattern(40);
    const std::uint32_t size = 40;
    const IpcPiece pieces[] = {
        {&code, 4, 100}, {&size, 4, 60000}, {nullptr, 0, 0}, {record.data(), 40, 60000}};
    std::uint32_t results[4] = {9, 9, 9, 9};
    EXPECT_EQ(IpcSendPieces(client, pieces, 4, results), 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(results, results + 4),
              (std::vector<std::uint32_t>{4, 4, 0, 40}));
    std::vector<char> got(48);
    ASSERT_EQ(IpcReceive(peer, got.data(), 48, 1000), 48u);
    std::vector<char> expected(8);
    std::memcpy(expected.data(), &code, 4);
    std::memcpy(expected.data() + 4, &size, 4);
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(got, expected);
}

TEST_F(IpcPair, GatheredPieceThatTimesOutStopsTheRest) {
    // The peer reads nothing: the second piece cannot fit in the socket's buffers.
    const std::uint32_t word = 1;
    const std::vector<char> big = pattern(std::size_t{16} * 1024 * 1024);
    const IpcPiece pieces[] = {
        {&word, 4, 1000}, {big.data(), 16 * 1024 * 1024, 50}, {&word, 4, 1000}};
    std::uint32_t results[3] = {9, 9, 9};
    EXPECT_EQ(IpcSendPieces(client, pieces, 3, results), 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(results, results + 3),
              (std::vector<std::uint32_t>{4, IPC_TIMEOUT, 0}));
}

TEST_F(IpcPair, TimeOutsAndPeersThatGoAway) {
    char buffer[8];
    EXPECT_EQ(IpcReceive(client, buffer, 4, 0), IPC_TIMEOUT);
    EXPECT_EQ(IpcReceive(client, buffer, 4, 30), IPC_TIMEOUT);
    EXPECT_EQ(IpcAccept(server, 30), IpcRefusedHandle());

    // Half a word, then the peer is gone: the receive fails, it does not wait out its time-out.
    ASSERT_EQ(IpcSend(peer, "ab", 2, 1000), 2u);
    ASSERT_EQ(IpcClose(peer), 1u);
    EXPECT_EQ(IpcReceive(client, buffer, 4, IPC_INFINITE), IPC_ERROR);
    // Sending to a peer that is gone fails and raises no SIGPIPE (which would end this test).
    const std::vector<char> data = pattern(std::size_t{1024} * 1024);
    EXPECT_EQ(IpcSend(client, data.data(), 1024 * 1024, 1000), IPC_ERROR);
    EXPECT_EQ(IpcSend(client, data.data(), 4, 1000), IPC_ERROR);
}

TEST_F(IpcPair, OneDeadlineCoversEveryPartialTransfer) {
    // The peer trickles one byte every 40 ms: each byte comes well within 150 ms, the ten bytes
    // do not.
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        for (int i = 0; i < 10 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            IpcSend(peer, "x", 1, 1000);
        }
    });
    char buffer[10];
    EXPECT_EQ(IpcReceive(client, buffer, 10, 150), IPC_TIMEOUT);
    stop = true;
    trickler.join();
}

void ignore_signal(int) {}

TEST_F(IpcPair, InterruptedWaitsResume) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: every wait sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    std::uint32_t received = 0;
    char buffer[4];
    std::atomic<bool> started{false};
    std::thread reader([&] {
        started = true;
        received = IpcReceive(client, buffer, 4, 10000);
    });
    while (!started) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        if (i == 10) {
            IpcSend(peer, "ab", 2, 1000);
        }
    }
    IpcSend(peer, "cd", 2, 1000);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(IpcPair, HandlesAreRefusedOnceClosedOrNeverOpened) {
    char buffer[4];
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
    void* never = reinterpret_cast<void*>(std::uintptr_t{0x12345});
    for (void* bad : {static_cast<void*>(nullptr), IpcRefusedHandle(), never, server}) {
        EXPECT_EQ(IpcSend(bad, "abcd", 4, 0), IPC_ERROR);
        EXPECT_EQ(IpcReceive(bad, buffer, 4, 0), IPC_ERROR);
    }
    EXPECT_EQ(IpcClose(never), IPC_ERROR);
    EXPECT_EQ(IpcStop(client), IPC_ERROR);  // a connection is not a server

    // A second close of a copied handle cannot reach the connection opened after it.
    void* copy = client;
    ASSERT_EQ(IpcClose(client), 1u);
    void* next = IpcConnect("TEST", 1000);
    ASSERT_NE(next, copy);
    EXPECT_EQ(IpcClose(copy), IPC_ERROR);
    EXPECT_EQ(IpcSend(copy, "abcd", 4, 0), IPC_ERROR);
    EXPECT_EQ(IpcSend(next, "abcd", 4, 0), 4u);
    IpcClose(next);
}

// The descriptors lent for an event loop: the listening socket is readable while a client
// waits, the accepted one carries the client's bytes, and a closed handle lends none.
TEST_F(IpcPair, SocketDescriptorsOfTheServerAndItsConnections) {
    const int listening = IpcSocketDescriptor(server);
    const int accepted = IpcSocketDescriptor(peer);
    ASSERT_GE(listening, 0);
    ASSERT_GE(accepted, 0);
    EXPECT_NE(listening, accepted);
    void* waiting = IpcConnect("TEST", 1000);
    pollfd ready{listening, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 1000), 1);
    void* taken = IpcAccept(server, 0);
    EXPECT_NE(taken, IpcRefusedHandle());
    ASSERT_EQ(IpcSend(client, "abcd", 4, 1000), 4u);
    char got[4] = {};
    EXPECT_EQ(::recv(accepted, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "abcd");
    IpcClose(taken);
    IpcClose(waiting);
    EXPECT_EQ(IpcSocketDescriptor(taken), -1);
    EXPECT_EQ(IpcSocketDescriptor(nullptr), -1);
}

TEST_F(IpcPair, ClosingAHandleEndsAWaitOnIt) {
    char buffer[4];
    std::uint32_t result = 0;
    std::thread reader([&] { result = IpcReceive(client, buffer, 4, IPC_INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    IpcClose(client);
    reader.join();
    EXPECT_EQ(result, IPC_ERROR);
}

TEST_F(IpcPair, ServerSeesItsClientsCredentials) {
    std::uint32_t pid = 0;
    std::uint32_t uid = 1;
    ASSERT_EQ(IpcPeerCredentials(peer, &pid, &uid), 1u);
    EXPECT_EQ(pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(uid, ::geteuid());
    EXPECT_EQ(IpcPeerCredentials(server, &pid, &uid), 0u);
    EXPECT_EQ(IpcPeerTrusted(peer), 1u);
    EXPECT_EQ(IpcPeerTrusted(client), 1u);
    EXPECT_EQ(IpcPeerTrusted(server), 0u);
}

// The groups as the kernel recorded them when the client connected: its group first, then the
// supplementary ones, and how many there are when they do not fit.
TEST_F(IpcPair, ServerSeesItsClientsGroups) {
    std::vector<gid_t> expected(static_cast<std::size_t>(::getgroups(0, nullptr)));
    ASSERT_EQ(::getgroups(static_cast<int>(expected.size()), expected.data()),
              static_cast<int>(expected.size()));
    std::vector<std::uint32_t> groups(expected.size() + 1, 0xABCDu);
    ASSERT_EQ(IpcPeerGroups(peer, groups.data(), static_cast<std::uint32_t>(groups.size())),
              groups.size());
    EXPECT_EQ(groups[0], ::getegid());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), groups.begin() + 1));
    std::uint32_t first = 0xABCDu;
    EXPECT_EQ(IpcPeerGroups(peer, &first, 1), groups.size());
    EXPECT_EQ(first, ::getegid());
    EXPECT_EQ(IpcPeerGroups(peer, nullptr, 0), groups.size());
    EXPECT_EQ(IpcPeerGroups(server, groups.data(), 1), IPC_ERROR);
    EXPECT_EQ(IpcPeerGroups(nullptr, groups.data(), 1), IPC_ERROR);
}

TEST(Ipc, ServerLivesAtItsNameUnderTheRoot) {
    struct Case {
        const char* root;  // TESSALINE_ROOT, or none
        const char* home;
        const char* folder;  // expected, relative to the temporary folder
    };
    tsl::test::TempRoot temp;
    const std::string& base = temp.path();
    const std::string deep = base + "/" + std::string(120, 'd');  // too long for a socket address
    const Case cases[] = {
        {"r", "h", "r/ipc"}, {"", "h", "h/.tessaline/ipc"}, {nullptr, "h", "h/.tessaline/ipc"}};
    const char* saved_home = std::getenv("HOME");
    const std::string home_before = saved_home != nullptr ? saved_home : "";
    for (const Case& c : cases) {
        if (c.root != nullptr) {
            ::setenv("TESSALINE_ROOT", c.root[0] != 0 ? (base + "/" + c.root).c_str() : "", 1);
        } else {
            ::unsetenv("TESSALINE_ROOT");
        }
        ::setenv("HOME", (base + "/" + c.home).c_str(), 1);
        // A service may run with umask 077; the folders it makes must still let clients in.
        const mode_t umask_before = ::umask(077);
        void* server = IpcListen("IPCSERVER_CCSERVICE");
        ::umask(umask_before);
        ASSERT_NE(server, nullptr) << c.folder;
        struct stat st {};
        const std::string folder = base + "/" + c.folder;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << c.folder;
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(::lstat((folder + "/IPCSERVER_CCSERVICE").c_str(), &st), 0) << c.folder;
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        void* client = IpcConnect("IPCSERVER_CCSERVICE", 1000);
        EXPECT_NE(client, nullptr);
        EXPECT_NE(client, IpcRefusedHandle());
        IpcClose(client);
        IpcStop(server);
    }
    ::setenv("HOME", home_before.c_str(), 1);
    ::setenv("TESSALINE_ROOT", deep.c_str(), 1);
    void* server = IpcListen("S");
    ASSERT_NE(server, nullptr);
    void* client = IpcConnect("S", 1000);
    void* peer = IpcAccept(server, 1000);
    EXPECT_EQ(IpcSend(client, "ok", 2, 1000), 2u);
    char got[2];
    EXPECT_EQ(IpcReceive(peer, got, 2, 1000), 2u);
    IpcClose(client);
    IpcClose(peer);
    IpcStop(server);
}

// Whether a process of another user (nobody) can connect to the socket file at the path.
bool another_user_connects(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        const bool reached =
            ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::_exit(reached ? 0 : 1);
    }
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A server of every local user gets a socket anyone may connect to, whatever the umask; an
// ordinary one keeps it to its own user. Either way its own clients trust it.
TEST(Ipc, ServerForAllUsersHasASocketEveryoneMayConnectTo) {
    const struct {
        const char* what;
        void* (*listen)(const char*);
        mode_t mode;
    } cases[] = {{"IpcListen", &IpcListen, 0600},
                 {"IpcListenForAllUsers", &IpcListenForAllUsers, 0666}};
    tsl::test::TempRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    const std::string path = root.path() + "/ipc/S";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const mode_t umask_before = ::umask(077);
        void* server = c.listen("S");
        ::umask(umask_before);
        ASSERT_NE(server, nullptr);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (::geteuid() == 0) {
            EXPECT_EQ(another_user_connects(path), c.mode == 0666);
        }
        void* client = IpcConnect("S", 1000);
        ASSERT_TRUE(client != nullptr && client != IpcRefusedHandle());
        EXPECT_EQ(IpcPeerTrusted(client), 1u);
        IpcClose(client);
        IpcStop(server);
    }
}

// Binds a socket file at the path and closes it: a server that ended without stopping.
void leave_stale_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST(Ipc, ConnectTellsAMissingServerFromAnUntrustedOne) {
    tsl::test::TempRoot root;
    const std::string folder = root.path() + "/ipc";
    const std::string socket = folder + "/S";
    EXPECT_EQ(IpcConnect("S", 100), nullptr);  // no folder yet
    void* server = IpcListen("S");
    ASSERT_NE(server, nullptr);

    struct Case {
        const char* what;
        void (*spoil)(const std::string& folder, const std::string& socket);
        void (*mend)(const std::string& folder, const std::string& socket);
        bool needs_administrator;  // only the administrator can give a file away
    };
    const Case cases[] = {
        {"folder writable by others", [](auto& f, auto&) { ::chmod(f.c_str(), 0757); },
         [](auto& f, auto&) { ::chmod(f.c_str(), 0755); }, false},
        {"socket of another user",
         [](auto&, auto& s) { [[maybe_unused]] int r = ::lchown(s.c_str(), 65534, 65534); },
         [](auto&, auto& s) { [[maybe_unused]] int r = ::lchown(s.c_str(), ::geteuid(), 0); },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_administrator && ::geteuid() != 0) {
            continue;
        }
        c.spoil(folder, socket);
        EXPECT_EQ(IpcConnect("S", 100), IpcRefusedHandle()) << c.what;
        c.mend(folder, socket);
        void* ok = IpcConnect("S", 100);
        EXPECT_NE(ok, nullptr) << c.what;
        EXPECT_NE(ok, IpcRefusedHandle()) << c.what;
        IpcClose(ok);
    }
    // With a user-private group (umask 002) the user's own folder is writable by its group.
    ::chmod(folder.c_str(), 0775);
    void* grouped = IpcConnect("S", 100);
    EXPECT_NE(grouped, nullptr);
    EXPECT_NE(grouped, IpcRefusedHandle());
    IpcClose(grouped);
    ::chmod(folder.c_str(), 0755);
    // A socket writable by all admits every user; nobody can replace it without the folder.
    ::chmod(socket.c_str(), 0666);
    void* shared = IpcConnect("S", 100);
    EXPECT_NE(shared, nullptr);
    EXPECT_NE(shared, IpcRefusedHandle());
    IpcClose(shared);
    ::chmod(socket.c_str(), 0600);
    for (const char* bad : {"", ".", "..", "a/b", "../ipc/S"}) {
        EXPECT_EQ(IpcConnect(bad, 100), nullptr) << bad;
        EXPECT_EQ(IpcListen(bad), nullptr) << bad;
    }
    EXPECT_EQ(IpcConnect(std::string(65, 'n').c_str(), 100), nullptr);
    EXPECT_EQ(IpcConnect(nullptr, 100), nullptr);

    // A link where the socket should be is not followed.
    std::filesystem::rename(socket, folder + "/real");
    std::filesystem::create_symlink(folder + "/real", socket);
    EXPECT_EQ(IpcConnect("S", 100), IpcRefusedHandle());
    std::filesystem::remove(socket);
    std::filesystem::rename(folder + "/real", socket);
    IpcStop(server);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(IpcConnect("S", 100), nullptr);  // gone

    leave_stale_socket(socket);
    EXPECT_EQ(IpcConnect("S", 100), nullptr);  // nothing listens there
}

TEST(Ipc, RefusesAServerThatRunsAsAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs the administrator to start a server as another user";
    }
    tsl::test::TempRoot root;
    void* own = IpcListen("S");  // makes the folder; then the name is handed to the other server
    ASSERT_NE(own, nullptr);
    IpcStop(own);
    const std::string path = root.path() + "/ipc/S";
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The socket file is made by the administrator and passes the file check; the server's
        // credentials are those of the user that calls listen().
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        char byte = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0 ||
            ::write(ready[1], "r", 1) != 1 || ::read(done[0], &byte, 1) < 0) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(IpcConnect("S", 1000), IpcRefusedHandle());
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        ::close(fd);
    }
}

TEST(Ipc, ServerLifeCycle) {
    tsl::test::TempRoot root;
    void* server = IpcListen("S");
    ASSERT_NE(server, nullptr);

    // Stopping wakes an accept that waits without end.
    void* accepted = IpcRefusedHandle();
    std::thread acceptor([&] { accepted = IpcAccept(server, IPC_INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(IpcStop(server), 1u);
    acceptor.join();
    EXPECT_EQ(accepted, nullptr);
    EXPECT_EQ(IpcStop(server), IPC_ERROR);
    EXPECT_EQ(IpcAccept(server, 0), nullptr);

    // A socket left behind is replaced; a live server keeps its name; a file of another kind is
    // never removed.
    leave_stale_socket(root.path() + "/ipc/S");
    void* again = IpcListen("S");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IpcListen("S"), nullptr);
    IpcStop(again);
    // A folder that others may write to is not listened in.
    ::chmod((root.path() + "/ipc").c_str(), 0777);
    EXPECT_EQ(IpcListen("S"), nullptr);
    ::chmod((root.path() + "/ipc").c_str(), 0755);
    std::FILE* f = std::fopen((root.path() + "/ipc/S").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(IpcListen("S"), nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(root.path() + "/ipc/S"));
}

// A listening socket made elsewhere (as a service manager does) is served when it is the name's
// socket file; the file stays when the server stops, and a refused socket stays open for its
// owner.
TEST(Ipc, ServesAPassedListeningSocketOfItsName) {
    tsl::test::TempRoot root;
    const std::string folder = root.path() + "/ipc";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const auto listening_at = [](const std::string& path, int type) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            (type == SOCK_STREAM && ::listen(fd, 4) != 0)) {
            ::close(fd);
            return -1;
        }
        return fd;
    };

    const int passed = listening_at(folder + "/P", SOCK_STREAM);
    ASSERT_GE(passed, 0);
    void* server = IpcListenSocket(passed, "P");
    ASSERT_NE(server, nullptr);
    void* client = IpcConnect("P", 1000);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client, IpcRefusedHandle());
    void* peer = IpcAccept(server, 1000);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(IpcSend(client, "hi", 2, 1000), 2u);
    char back[2] = {};
    EXPECT_EQ(IpcReceive(peer, back, 2, 1000), 2u);
    IpcClose(peer);
    IpcClose(client);
    EXPECT_EQ(IpcStop(server), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/P"));  // the maker's, not the server's

    struct Refused {
        const char* what;
        std::string path;
        int type;
        const char* name;
    };
    const Refused refused[] = {
        {"bound to another name", folder + "/Q", SOCK_STREAM, "P"},
        {"not a stream socket", folder + "/D", SOCK_DGRAM, "D"},
        {"not listening", "", SOCK_STREAM, "P"},
    };
    for (const Refused& r : refused) {
        const int fd = r.path.empty() ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)
                                      : listening_at(r.path, r.type);
        ASSERT_GE(fd, 0) << r.what;
        EXPECT_EQ(IpcListenSocket(fd, r.name), nullptr) << r.what;
        EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << r.what << ": still open";
        ::close(fd);
    }
    // The file passes the trust check clients apply: not in a folder anyone may write.
    const int again = listening_at(folder + "/R", SOCK_STREAM);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(IpcListenSocket(again, "R"), nullptr);
    ::chmod(folder.c_str(), 0755);
    ::close(again);
    EXPECT_EQ(IpcListenSocket(-1, "P"), nullptr);
}

}  // namespace
