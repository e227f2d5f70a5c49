// The IPC library over named pipes: exact transfers, time-outs, peers that go away, the exports,
// the exclusive name and the pipe's security, and many connections at once. Every program gets a
// root of its own (TESSALINE_ROOT), so programs that run side by side in one Wine prefix do not
// meet; names are unique within a program.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaline/ipc.h"

namespace {

using Clock = std::chrono::steady_clock;

// The counter is shared by all callers, whatever word they pass, and is atomic, so two names never
// match within a run: "pair-0" may be followed by "accept-1", then "pair-2".
std::string unique_name(const char* what) {
    static std::atomic<int> counter{0};
    return std::string(what) + "-" + std::to_string(counter.fetch_add(1));
}

// The variable belongs to the whole process, and the library goes by its value at the time of a
// call, as ProgramsWithAnotherRootDoNotMeet shows. A test that changes it therefore puts
// own_root() back at its end for the tests that follow.
void set_root(const std::string& root) {
    ::_putenv_s("TESSALINE_ROOT", root.c_str());  // "" removes it
}

// Two processes alive at the same time have different ids, so their roots differ and equal names
// such as "pair-0" do not collide between them.
std::string own_root() {
    return "ipc-tests-" + std::to_string(::GetCurrentProcessId());
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override { set_root(own_root()); }
};
// This initializer runs before RUN_ALL_TESTS, which is when the environment has to be registered
// for SetUp to come before the first test. googletest owns the object from then on, so it must not
// be deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<char> pattern(std::size_t size) {
    std::vector<char> v(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low eight bits. With i * 7 alone the bytes would repeat every 256;
        // the second term breaks that. Index 0 gives 0, index 256 gives 1792 + 1, kept as 1, and
        // index 4096 gives 28672 + 16, kept as 16. A block that is lost, doubled or moved by such
        // a distance thus shows in a comparison.
        v[i] = static_cast<char>(i * 7 + i / 251);
    }
    return v;
}

// The cast drops the fraction, so 149.9 ms counts as 149. A wait that ends even slightly early
// therefore fails a check for at least 150.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The library has two answers that are not connections: null and IpcRefusedHandle(). Tests that
// care which of them came compare the handle directly instead of calling this.
bool is_connection(void* handle) {
    return handle != nullptr && handle != IpcRefusedHandle();
}

// A server and one connection to it, seen from both ends.
class PipePair : public ::testing::Test {
protected:
    // The order matters: a connect before the listen would find no pipe and give null. The connect
    // can come before the accept on one thread because IpcListen already leaves an instance open
    // for the first client.
    void SetUp() override {
        name = unique_name("pair");
        server = IpcListen(name.c_str());
        ASSERT_NE(server, nullptr);
        client = IpcConnect(name.c_str(), 1000);
        ASSERT_TRUE(is_connection(client));
        peer = IpcAccept(server, 1000);
        ASSERT_TRUE(is_connection(peer));
    }
    // googletest calls this even when SetUp or the test stopped at a failed assertion, and some
    // tests close client or peer themselves. The results are not checked for that reason: a second
    // close just returns IPC_ERROR.
    void TearDown() override {
        IpcClose(client);
        IpcClose(peer);
        IpcStop(server);
    }

    std::string name;
    void* server = nullptr;
    void* client = nullptr;
    void* peer = nullptr;
};

TEST(PipeConnect, NothingThereOrAnInvalidNameIsZero) {
    EXPECT_EQ(IpcConnect(unique_name("nobody").c_str(), 100), nullptr);
    // One character more than the longest name allowed; the 64 characters at the end of this test
    // are still accepted.
    const std::string too_long(65, 'n');
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", too_long.c_str()}) {
        EXPECT_EQ(IpcConnect(bad, 100), nullptr) << bad;
        EXPECT_EQ(IpcListen(bad), nullptr) << bad;
    }
    EXPECT_EQ(IpcConnect(nullptr, 100), nullptr);
    void* longest = IpcListen(std::string(64, 'n').c_str());
    EXPECT_NE(longest, nullptr);
    IpcStop(longest);
}

TEST_F(PipePair, BytesGoBothWaysUnchanged) {
    // Larger than the pipe's buffer, so both ends take several transfers.
    const std::vector<char> out = pattern(300000);
    std::vector<char> in(out.size());
    // The sender needs a thread of its own. The data does not fit in the pipe's buffer, so a send
    // on this thread would wait for a reader that never gets its turn, until the time-out.
    std::thread sender([&] { EXPECT_EQ(IpcSend(client, out.data(), 300000, 5000), 300000u); });
    EXPECT_EQ(IpcReceive(peer, in.data(), 300000, 5000), 300000u);
    sender.join();
    EXPECT_EQ(in, out);

    // An empty send succeeds with 0 and leaves nothing in the stream: the five bytes sent next are
    // the first ones the client reads.
    EXPECT_EQ(IpcSend(peer, out.data(), 0, 100), 0u);
    EXPECT_EQ(IpcSend(peer, out.data(), 5, 100), 5u);
    char back[5] = {};
    EXPECT_EQ(IpcReceive(client, back, 5, 1000), 5u);
    EXPECT_EQ(std::string(back, 5), std::string(out.data(), 5));

    // The empty piece in the middle may have a null pointer; it counts as sent, with a result of
    // 0, which makes the total 3. The pieces form one stream, so a single receive of five bytes
    // spans "ab" and "cde". The results start at 9 so that a slot left unwritten is noticed.
    const IpcPiece pieces[3] = {{"ab", 2, 100}, {nullptr, 0, 100}, {"cde", 3, 100}};
    std::uint32_t results[3] = {9, 9, 9};
    EXPECT_EQ(IpcSendPieces(client, pieces, 3, results), 3u);
    EXPECT_EQ(results[0], 2u);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(results[2], 3u);
    EXPECT_EQ(IpcReceive(peer, back, 5, 1000), 5u);
    EXPECT_EQ(std::string(back, 5), "abcde");
}

TEST_F(PipePair, ReceiveTimesOutWithoutLosingWhatComesLater) {
    char byte = 0;
    // A time-out of 0 asks for what is there now, while 150 has to be waited out in full. The
    // upper bound is loose so that a busy machine does not fail the test.
    for (const std::uint32_t timeout : {0u, 150u}) {
        const auto start = Clock::now();
        EXPECT_EQ(IpcReceive(client, &byte, 1, timeout), IPC_TIMEOUT);
        EXPECT_GE(ms_since(start), timeout);
        EXPECT_LT(ms_since(start), timeout + 2000);
    }
    // The cancelled reads took nothing: the next bytes arrive whole and in order.
    ASSERT_EQ(IpcSend(peer, "xyz", 3, 100), 3u);
    char in[3] = {};
    EXPECT_EQ(IpcReceive(client, in, 3, 1000), 3u);
    EXPECT_EQ(std::string(in, 3), "xyz");

    // Only part of what was asked for came in time.
    ASSERT_EQ(IpcSend(peer, "x", 1, 100), 1u);
    // One of two bytes is there, yet the result is IPC_TIMEOUT and not 1. A caller cannot learn
    // from it how much arrived, so it cannot tell where in the stream the next receive begins.
    EXPECT_EQ(IpcReceive(client, in, 2, 100), IPC_TIMEOUT);
}

TEST_F(PipePair, SendTimesOutWhenNobodyReads) {
    // 4 << 20 is 4194304 bytes, far beyond what the pipe holds. The send fills the buffer and then
    // waits for room that nobody makes; what did go in is not reported, the result is just
    // IPC_TIMEOUT.
    const std::vector<char> big = pattern(4 << 20);
    const auto start = Clock::now();
    EXPECT_EQ(IpcSend(client, big.data(), 4u << 20, 200), IPC_TIMEOUT);
    EXPECT_GE(ms_since(start), 200);
}

TEST_F(PipePair, APeerThatLeftIsAnErrorOnceItsBytesAreRead) {
    ASSERT_EQ(IpcSend(peer, "last", 4, 100), 4u);
    EXPECT_EQ(IpcClose(peer), 1u);
    char in[4] = {};
    // Closing an end does not discard what it had already sent. The error comes with the first
    // receive that finds the pipe empty, so a reader can take a last message before it learns that
    // the peer is gone.
    EXPECT_EQ(IpcReceive(client, in, 4, 1000), 4u);
    EXPECT_EQ(std::string(in, 4), "last");
    EXPECT_EQ(IpcReceive(client, in, 1, 1000), IPC_ERROR);
    EXPECT_EQ(IpcSend(client, in, 1, 1000), IPC_ERROR);
    // A closed handle is refused from then on, and closing it again harms nothing.
    EXPECT_EQ(IpcSend(peer, in, 1, 100), IPC_ERROR);
    EXPECT_EQ(IpcClose(peer), IPC_ERROR);
}

TEST_F(PipePair, ClosingEndsAWaitOnAnotherThread) {
    std::thread closer([&] {
        // The pause gives the receive below time to start waiting, so that the close has to end a
        // wait in progress. With IPC_INFINITE nothing else would end it, since the peer sends
        // nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        IpcClose(client);
    });
    char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(IpcReceive(client, &byte, 1, IPC_INFINITE), IPC_ERROR);
    EXPECT_LT(ms_since(start), 5000);
    closer.join();
    EXPECT_EQ(IpcReceive(peer, &byte, 1, 2000), IPC_ERROR);  // the server end sees it go
}

TEST_F(PipePair, BothEndsKnowTheirPeer) {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    ASSERT_EQ(IpcPeerCredentials(peer, &pid, &uid), 1u);
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    // The uid may be left out by passing null. Both ends live in this process, so each sees the
    // same process id as its peer.
    ASSERT_EQ(IpcPeerCredentials(client, &pid, nullptr), 1u);
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    EXPECT_EQ(IpcPeerTrusted(peer), 1u);
    EXPECT_EQ(IpcPeerTrusted(client), 1u);
    // A server handle has no peer, and these two calls report that as 0, not as the IPC_ERROR that
    // transfers return for a bad handle.
    EXPECT_EQ(IpcPeerCredentials(server, &pid, &uid), 0u);
    EXPECT_EQ(IpcPeerTrusted(server), 0u);
}

// The pipe behind a connection is lent for overlapped transfers of the caller's own; closing
// the handle cancels one still pending (its completion comes), and a server or closed handle
// lends none.
TEST_F(PipePair, AConnectionLendsItsOverlappedPipe) {
    EXPECT_EQ(IpcPipeHandle(server), nullptr);
    // The pipe is borrowed: it still belongs to peer, and IpcClose is what ends it. It must not be
    // passed to CloseHandle here, unlike the event made next.
    const auto pipe = static_cast<HANDLE>(IpcPipeHandle(peer));
    ASSERT_NE(pipe, nullptr);
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(IpcSend(client, "ping", 4, 1000), 4u);
    char got[4] = {};
    OVERLAPPED read{};
    read.hEvent = event;
    // An overlapped read may finish at once or be left pending, depending on whether the bytes
    // have come. Both are fine, because GetOverlappedResult below waits for the end in either
    // case.
    ASSERT_TRUE(::ReadFile(pipe, got, 4, nullptr, &read) != 0 ||
                ::GetLastError() == ERROR_IO_PENDING);
    DWORD moved = 0;
    ASSERT_NE(::GetOverlappedResult(pipe, &read, &moved, TRUE), 0);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(std::string(got, 4), "ping");

    OVERLAPPED pending{};
    pending.hEvent = event;
    // The same event serves again: ReadFile resets it when the new read starts, so the signal of
    // the first read cannot be mistaken for the end of this one.
    ASSERT_EQ(::ReadFile(pipe, got, 4, nullptr, &pending), 0);  // nothing to read yet
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    IpcClose(peer);
    // Until the read has completed, the system may still write to pending and got, which live on
    // this stack. The wait makes sure that is over before the test returns.
    ASSERT_EQ(::WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_NE(pending.Internal, 0u);  // cancelled, not done
    EXPECT_EQ(IpcPipeHandle(peer), nullptr);
    ::CloseHandle(event);
}

TEST(PipeServer, AcceptTimesOutAndEndsWhenStopped) {
    const std::string name = unique_name("accept");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    for (const std::uint32_t timeout : {0u, 150u}) {
        const auto start = Clock::now();
        // A time-out gives IpcRefusedHandle() and a stopped server gives null, so an accept loop
        // can tell "try again" from "finish". The echo threads in ManyThreadsAndConnections end on
        // that null.
        EXPECT_EQ(IpcAccept(server, timeout), IpcRefusedHandle());
        EXPECT_GE(ms_since(start), timeout);
    }
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(IpcStop(server), 1u);
    });
    EXPECT_EQ(IpcAccept(server, IPC_INFINITE), nullptr);
    stopper.join();
    EXPECT_EQ(IpcAccept(server, 0), nullptr);
    EXPECT_EQ(IpcStop(server), IPC_ERROR);
    EXPECT_EQ(IpcConnect(name.c_str(), 100), nullptr);  // the name is gone
}

// A server keeps one instance open for the next client; a second client waits for the accept that
// makes the next one, within its time-out.
TEST(PipeServer, AConnectWaitsForAFreeInstanceWithinItsTimeOut) {
    const std::string name = unique_name("busy");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    // Even a time-out of 0 is enough here, since the instance made by IpcListen is free and needs
    // no accept.
    void* first = IpcConnect(name.c_str(), 0);
    ASSERT_TRUE(is_connection(first));
    for (const std::uint32_t timeout : {0u, 150u}) {
        const auto start = Clock::now();
        // The first client holds the one open instance. The answer is IpcRefusedHandle() and not
        // null because the name does exist; null would say that no server is there.
        EXPECT_EQ(IpcConnect(name.c_str(), timeout), IpcRefusedHandle());
        EXPECT_GE(ms_since(start), timeout);
    }
    void* accepted = nullptr;
    std::thread acceptor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // This accept takes the first client and opens the instance that the second connect is
        // waiting for. So accepted is the other end of first, and second is still waiting to be
        // accepted when the test ends.
        accepted = IpcAccept(server, 1000);
    });
    void* second = IpcConnect(name.c_str(), 5000);
    acceptor.join();
    EXPECT_TRUE(is_connection(second));
    EXPECT_TRUE(is_connection(accepted));
    for (void* handle : {first, second, accepted}) {
        IpcClose(handle);
    }
    IpcStop(server);
}

TEST(PipeServer, TheNameIsExclusiveWhileItsServerLives) {
    const std::string name = unique_name("first");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(IpcListen(name.c_str()), nullptr);
    // Still so while every instance it made is taken by a client.
    void* client = IpcConnect(name.c_str(), 1000);
    void* peer = IpcAccept(server, 1000);
    ASSERT_TRUE(is_connection(peer));
    EXPECT_EQ(IpcListen(name.c_str()), nullptr);
    IpcClose(client);
    IpcClose(peer);
    EXPECT_EQ(IpcStop(server), 1u);
    // Both ends and the server are closed by now, so no instance of the pipe is left to hold the
    // name.
    void* again = IpcListen(name.c_str());
    EXPECT_NE(again, nullptr);
    IpcStop(again);
}

TEST(PipeServer, APipeMadeByAnotherProgramIsNotTakenOver) {
    // With no root set, the library's pipe is directly under "tessaline", the path this test
    // builds by hand. Under own_root() the two pipes would have different names and never meet.
    set_root("");
    const std::string name = unique_name("squatted");
    const std::string path = "\\\\.\\pipe\\tessaline\\" + name;
    // This pipe allows any number of instances, so the system's instance limit is not what makes
    // the listen fail: the library itself must insist on being the first to make the name.
    const HANDLE other = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(IpcListen(name.c_str()), nullptr);
    ::CloseHandle(other);
    set_root(own_root());
}

// The SID of the calling process's user, in a buffer of its own.
std::vector<unsigned char> own_user() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    // TokenUser returns a TOKEN_USER followed by the SID it points to. A SID takes at most 68
    // bytes, so 512 is ample.
    unsigned char buffer[512];
    DWORD size = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    ::CloseHandle(token);
    if (ok == 0) {
        return {};
    }
    // The pointer leads into the local buffer, so the SID is copied out by its own length before
    // the function returns.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

std::vector<unsigned char> well_known(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (::CreateWellKnownSid(type, nullptr, sid.data(), &size) == 0) {
        return {};
    }
    // The unused tail has to go, because PipeAccess::of compares whole vectors. The local system's
    // SID has one sub-authority and takes 8 + 4 = 12 of the 68 bytes; with the zeros kept it would
    // equal no SID read from a pipe.
    sid.resize(size);
    return sid;
}

// A client trusts a pipe by its owner alone, whoever made it: here always this process, with the
// owner each case gives, and a DACL that lets anyone in.
TEST(PipeConnect, AServerIsTrustedByThePipesOwner) {
    std::vector<unsigned char> foreign_user(SECURITY_MAX_SID_SIZE);
    {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID sid = nullptr;
        // Builds S-1-5-21-11-22-33-1001, which has the form of an ordinary account in a domain
        // that is not this machine's. Its five sub-authorities make it 8 + 20 = 28 bytes, and
        // assign cuts the vector to that length before the SID is freed.
        ASSERT_NE(::AllocateAndInitializeSid(&nt, 5, SECURITY_NT_NON_UNIQUE, 11, 22, 33, 1001, 0, 0,
                                             0, &sid),
                  0);
        foreign_user.assign(static_cast<unsigned char*>(sid),
                            static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
        ::FreeSid(sid);
    }
    // Trust covers the process's own user and the two owners that already control the machine. The
    // local service is the telling case: it is a built-in system account too, and still not
    // accepted.
    const struct {
        const char* owner;
        std::vector<unsigned char> sid;
        bool trusted;
    } cases[] = {
        {"the user", own_user(), true},
        {"the local system", well_known(WinLocalSystemSid), true},
        {"Administrators", well_known(WinBuiltinAdministratorsSid), true},
        {"Guests", well_known(WinBuiltinGuestsSid), false},
        {"another user", foreign_user, false},
        {"the local service", well_known(WinLocalServiceSid), false},
    };
    set_root("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        ASSERT_FALSE(c.sid.empty());
        SECURITY_DESCRIPTOR descriptor{};
        ASSERT_NE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), 0);
        // The descriptor keeps just a pointer to the SID, so c.sid must stay alive until the pipe
        // has been made.
        ASSERT_NE(::SetSecurityDescriptorOwner(&descriptor,
                                               const_cast<unsigned char*>(c.sid.data()), FALSE),
                  0);
        // Present but null means access for everyone. A refusal below can then come only from the
        // owner check, not from the system denying the open.
        ASSERT_NE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE), 0);
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
        const std::string name = unique_name("owned");
        const std::string path = "\\\\.\\pipe\\tessaline\\" + name;
        const HANDLE pipe =
            ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_OWNER) {
            // A system that keeps the owner to what the token holds: as it should.
            std::printf("skipped: the system does not let this process give the owner %s\n",
                        c.owner);
            continue;
        }
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
        // No library server stands behind this pipe and nobody accepts. Opening the instance is
        // enough for a connection, so the verdict on the owner must be reached within IpcConnect.
        void* client = IpcConnect(name.c_str(), 1000);
        if (c.trusted) {
            EXPECT_TRUE(is_connection(client));
            EXPECT_EQ(IpcPeerTrusted(client), 1u);
        } else {
            EXPECT_EQ(client, IpcRefusedHandle());
        }
        if (is_connection(client)) {
            IpcClose(client);
        }
        ::CloseHandle(pipe);
    }
    set_root(own_root());
}

// The security of the instance of the pipe that `pipe` is open on: whether its owner is one that
// clients trust, and what its DACL grants whom.
struct PipeAccess {
    bool owner_trusted = false;
    // This starts true and one entry of another kind turns it false. It stays true for an empty
    // list as well, which is why the test also checks the number of entries.
    bool only_allowed_aces = true;
    std::vector<std::pair<std::vector<unsigned char>, ACCESS_MASK>> aces;  // SID, mask

    // The mask granted to the SID; 0 when it has no entry.
    ACCESS_MASK of(const std::vector<unsigned char>& sid) const {
        // The first entry for a SID decides. A second one for the same SID would not be seen here,
        // but it would change the count that the test compares.
        for (const auto& [ace_sid, mask] : aces) {
            if (ace_sid == sid) {
                return mask;
            }
        }
        return 0;
    }
};

// The handle needs the right to read the descriptor, which GENERIC_READ includes. The owner and
// dacl pointers lead into the one block that descriptor refers to, so everything is copied into
// the result before LocalFree releases it.
PipeAccess read_pipe_access(HANDLE pipe) {
    PipeAccess access;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "GetSecurityInfo: " << ::GetLastError();
        return access;
    }
    if (owner != nullptr) {
        for (const std::vector<unsigned char>& trusted :
             {own_user(), well_known(WinBuiltinAdministratorsSid), well_known(WinLocalSystemSid)}) {
            access.owner_trusted =
                access.owner_trusted ||
                ::EqualSid(owner, const_cast<unsigned char*>(trusted.data())) != 0;
        }
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) == 0) {
            ADD_FAILURE() << "GetAce " << i;
            break;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        access.only_allowed_aces =
            access.only_allowed_aces && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE;
        // SidStart is just the first four bytes of the SID, which runs on past the end of the
        // structure. Its length therefore comes from GetLengthSid and not from a sizeof.
        auto* sid = static_cast<unsigned char*>(static_cast<void*>(&allowed->SidStart));
        access.aces.emplace_back(std::vector<unsigned char>(sid, sid + ::GetLengthSid(sid)),
                                 allowed->Mask);
    }
    // A null DACL is not an empty one: null grants everything to everyone, empty grants nothing.
    // The loop above skips a null list, so without this check it would look like a list with no
    // entries.
    if (dacl == nullptr) {
        ADD_FAILURE() << "no DACL: anyone may do anything";
    }
    ::LocalFree(descriptor);
    return access;
}

// Every instance a server makes, the first and those it adds for later clients, lets its own user
// and the local system do all; a server of every local user lets authenticated users open, read
// and write it too, but never add an instance of its own (which would answer the server's
// clients). The owner stays one that clients trust.
TEST(PipeServer, ThePipesAccessListSaysWhoMayOpenIt) {
    const struct {
        const char* what;
        void* (*listen)(const char*);
        bool all_users;
    } cases[] = {{"IpcListen", &IpcListen, false},
                 {"IpcListenForAllUsers", &IpcListenForAllUsers, true}};
    const std::vector<unsigned char> user = own_user();
    const std::vector<unsigned char> system = well_known(WinLocalSystemSid);
    const std::vector<unsigned char> authenticated = well_known(WinAuthenticatedUserSid);
    ASSERT_FALSE(user.empty() || system.empty() || authenticated.empty());
    set_root("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_name("acl");
        void* server = c.listen(name.c_str());
        ASSERT_NE(server, nullptr);
        const std::string path = "\\\\.\\pipe\\tessaline\\" + name;
        // The first instance, then the one the accept adds for the next client.
        HANDLE pipes[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
        void* peer = nullptr;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "first instance" : "added instance");
            // A plain open is used instead of IpcConnect to get a handle that GetSecurityInfo can
            // take. The second round depends on the accept in the first: until then the single
            // instance is taken and this open would fail.
            pipes[i] = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(pipes[i], INVALID_HANDLE_VALUE) << ::GetLastError();
            if (i == 0) {
                peer = IpcAccept(server, 1000);
                ASSERT_TRUE(is_connection(peer));
            }
            const PipeAccess access = read_pipe_access(pipes[i]);
            EXPECT_TRUE(access.owner_trusted);
            EXPECT_TRUE(access.only_allowed_aces);
            // The exact count catches a grant to anybody else: the user and the local system, plus
            // authenticated users when the server is for all.
            EXPECT_EQ(access.aces.size(), c.all_users ? 3u : 2u);
            const ACCESS_MASK all = GENERIC_ALL | FILE_ALL_ACCESS;  // as given or as mapped
            EXPECT_NE(access.of(user) & all, 0u);
            EXPECT_NE(access.of(system) & all, 0u);
            const ACCESS_MASK others = access.of(authenticated);
            if (c.all_users) {
                // FILE_CREATE_PIPE_INSTANCE is bit 4, the same bit that means appending to a file,
                // and FILE_GENERIC_WRITE contains it. Read and write together are 0x12019F;
                // without that bit, 0x12019B must remain.
                EXPECT_EQ(others & (FILE_GENERIC_READ | FILE_GENERIC_WRITE),
                          (FILE_GENERIC_READ | FILE_GENERIC_WRITE) &
                              ~static_cast<ACCESS_MASK>(FILE_CREATE_PIPE_INSTANCE))
                    << std::hex << others;
                // The generic rights are ruled out because they map to sets that include the
                // instance bit. WRITE_DAC and WRITE_OWNER are ruled out because a holder could use
                // them to grant itself that bit.
                EXPECT_EQ(others & (FILE_CREATE_PIPE_INSTANCE | GENERIC_ALL | GENERIC_WRITE |
                                    WRITE_DAC | WRITE_OWNER),
                          0u)
                    << std::hex << others;
            } else {
                EXPECT_EQ(others, 0u);
            }
        }
        IpcClose(peer);
        for (const HANDLE pipe : pipes) {
            if (pipe != INVALID_HANDLE_VALUE) {
                ::CloseHandle(pipe);
            }
        }
        IpcStop(server);
    }
    set_root(own_root());
}

TEST(PipeServer, AClientThatSentAndLeftBeforeTheAcceptIsHeard) {
    const std::string name = unique_name("early");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    void* client = IpcConnect(name.c_str(), 1000);
    ASSERT_TRUE(is_connection(client));
    ASSERT_EQ(IpcSend(client, "bye", 3, 1000), 3u);
    // The client is gone before the server first looks. The pipe keeps its three bytes, so the
    // accept must still return this connection rather than pass over it as broken.
    IpcClose(client);
    void* peer = IpcAccept(server, 1000);
    ASSERT_TRUE(is_connection(peer));
    char in[3] = {};
    EXPECT_EQ(IpcReceive(peer, in, 3, 1000), 3u);
    EXPECT_EQ(std::string(in, 3), "bye");
    EXPECT_EQ(IpcReceive(peer, in, 1, 1000), IPC_ERROR);
    IpcClose(peer);
    IpcStop(server);
}

TEST(PipeServer, ProgramsWithAnotherRootDoNotMeet) {
    const std::string name = unique_name("rooted");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    set_root(own_root() + "-elsewhere");
    // The server is still running under the first root. The result is null, as for a name nobody
    // serves, and the same connect succeeds once the root is back.
    EXPECT_EQ(IpcConnect(name.c_str(), 100), nullptr);
    set_root(own_root());
    void* client = IpcConnect(name.c_str(), 100);
    EXPECT_TRUE(is_connection(client));
    IpcClose(client);
    IpcStop(server);
}

// The folder of this program, where the build puts the peer program too.
std::string own_folder() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    // The part up to and including the last separator: C:\t\a.exe gives C:\t\. With no separator,
    // npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

TEST(PipeProcesses, ClientAndServerInTwoProcessesKnowAndTrustEachOther) {
    const std::string name = unique_name("apart");
    std::string command;
    // The path is quoted because the folder may contain spaces. The child also gets the name to
    // serve and this process's id, giving a line such as "C:\t\tessaline_ipc_windows_peer.exe"
    // apart-9 1234.
    command.append(1, '"').append(own_folder()).append("tessaline_ipc_windows_peer.exe\" ");
    command.append(name).append(1, ' ').append(std::to_string(::GetCurrentProcessId()));
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    // No environment is passed, so the child inherits this one, including TESSALINE_ROOT. Without
    // the same root it would serve a name that the connect below never finds.
    ASSERT_NE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child),
              0);
    void* client = nullptr;
    const auto start = Clock::now();
    // Null means that the child is not listening yet, so the connect is tried again for up to 20
    // seconds. A refused handle ends the loop as well, and the assertion after it then fails.
    while (client == nullptr && ms_since(start) < 20000) {
        client = IpcConnect(name.c_str(), 1000);
        if (client == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(is_connection(client));
    std::uint32_t pid = 0;
    EXPECT_EQ(IpcPeerCredentials(client, &pid, nullptr), 1u);
    EXPECT_EQ(pid, child.dwProcessId);
    EXPECT_EQ(IpcPeerTrusted(client), 1u);
    char echo[4] = {};
    EXPECT_EQ(IpcSend(client, "ping", 4, 5000), 4u);
    EXPECT_EQ(IpcReceive(client, echo, 4, 5000), 4u);
    EXPECT_EQ(std::string(echo, 4), "ping");
    IpcClose(client);

    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    // A value that is not success, so the check below cannot pass if the exit code is never filled
    // in.
    DWORD code = 99;
    ::GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u) << "1: the server did not know its client; 2: the exchange failed";
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
}

// Function addresses compared as plain addresses.
template <typename F>
const void* address(F function) {
    // The functions have different types, and GetProcAddress returns yet another. As plain
    // addresses they fit in one table and can be compared.
    return reinterpret_cast<const void*>(function);
}

TEST(PipeExports, TheFourOperationsAreAtOrdinalsSevenToTen) {
    // The library is already loaded because this program links to it. The call adds no reference,
    // so there is nothing to free.
    const HMODULE dll = ::GetModuleHandleA("ipc.dll");
    ASSERT_NE(dll, nullptr);
    const struct {
        WORD ordinal;
        const void* function;
    } exports[] = {
        {7, address(&IpcConnect)},
        {8, address(&IpcClose)},
        {9, address(&IpcReceive)},
        {10, address(&IpcSend)},
    };
    for (const auto& e : exports) {
        // MAKEINTRESOURCEA puts the number where a name pointer is expected, which makes
        // GetProcAddress look up by ordinal. Programs that import by number rely on these
        // positions, so a new export must not shift them.
        EXPECT_EQ(address(::GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal))), e.function)
            << e.ordinal;
    }
    EXPECT_EQ(address(::GetProcAddress(dll, "IpcConnect")), address(&IpcConnect));
    EXPECT_EQ(address(::GetProcAddress(dll, "IpcListen")), address(&IpcListen));
    EXPECT_EQ(address(::GetProcAddress(dll, "IpcListenForAllUsers")),
              address(&IpcListenForAllUsers));
    EXPECT_EQ(address(::GetProcAddress(dll, "IpcPeerTrusted")), address(&IpcPeerTrusted));
}

// Clients on many threads against a server that echoes on several: every exchange comes back
// whole and to the client that sent it.
TEST(PipeLoad, ManyThreadsAndConnections) {
    const std::string name = unique_name("load");
    void* server = IpcListen(name.c_str());
    ASSERT_NE(server, nullptr);
    constexpr int kClients = 8;
    constexpr int kRounds = 12;
    std::atomic<int> echoed{0};
    std::vector<std::thread> servers;
    servers.reserve(4);
    for (int s = 0; s < 4; ++s) {
        servers.emplace_back([&] {
            for (;;) {
                void* peer = IpcAccept(server, IPC_INFINITE);
                // Only the IpcStop at the end of the test leads here; until then the threads share
                // one server and each accept hands a client to one of them.
                if (peer == nullptr) {
                    return;
                }
                std::uint32_t size = 0;
                std::vector<char> data;
                // The client sends a four-byte length first. It is checked before the resize so
                // that a garbled one cannot ask for a huge buffer; the longest real message is
                // 1000 * 12 + 7 = 12007 bytes.
                if (IpcReceive(peer, &size, 4, 5000) == 4 && size <= 100000) {
                    data.resize(size);
                    if (IpcReceive(peer, data.data(), size, 5000) == size &&
                        IpcSend(peer, data.data(), size, 5000) == size) {
                        echoed.fetch_add(1);
                    }
                }
                // The client may not have read the echo yet. That is no loss, since bytes sent
                // before a close can still be received.
                IpcClose(peer);
            }
        });
    }
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                void* client = IpcConnect(name.c_str(), 10000);
                if (!is_connection(client)) {
                    // The round is simply not counted, so the total of good exchanges falls short
                    // of 96 and the test fails there.
                    continue;
                }
                // No two exchanges have the same length: client 3 sends 1003 bytes in its first
                // round and 2003 in its second. The first byte is then set to the client's number,
                // so an echo delivered to the wrong client does not compare equal.
                std::vector<char> out = pattern(static_cast<std::size_t>(1000 * (r + 1) + c));
                out[0] = static_cast<char>(c);
                const auto size = static_cast<std::uint32_t>(out.size());
                std::vector<char> back(out.size());
                if (IpcSend(client, &size, 4, 5000) == 4 &&
                    IpcSend(client, out.data(), size, 5000) == size &&
                    IpcReceive(client, back.data(), size, 5000) == size && back == out) {
                    good.fetch_add(1);
                }
                IpcClose(client);
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(good.load(), kClients * kRounds);
    EXPECT_EQ(echoed.load(), kClients * kRounds);
    // The stop comes after the clients have finished and before the server threads are joined.
    // Those threads wait in an accept without end, so joining them first would hang.
    IpcStop(server);
    for (auto& t : servers) {
        t.join();
    }
}

}  // namespace
