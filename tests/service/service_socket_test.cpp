// The service connection over the real IPC library and a real socket: a peer thread speaks the
// service protocol, sees the exact bytes of each request, and answers well or badly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/protocol_peer.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/service/cc_service_ipc_server.h"

namespace {

using tsl::test::ProtocolPeer;
using tsl::test::RecordBytes;
using tsl::test::Request;
using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value and extended, so the caller's bytes stay as they were. It
// lets the reply table join a size word and a record in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Opens Connect to the tests, which need a connection to the peer without the announcement that
// would otherwise be its first request.
class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

// Builds a record with the text as its entry 1001. The caller owns the result and releases it with
// PolicyFree.
POLICY* text_request(DWORD code, const std::string& text) {
    POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
    PolicyAddString(b, 1001, text.c_str(), 0);
    return PolicyClose(b);
}

// The text of entry 1001 of a record, or "" when it has none.
std::string text_of(POLICY* record) {
    POLICY_ENTRY* e = PolicyFindEntry(record, 1001);
    // An empty entry has to be caught here, because the length minus one below would wrap round to
    // a huge value.
    if (e == nullptr || PolicyEntryLength(e) == 0) {
        return {};
    }
    // The entry's length counts the terminating zero: "CCT_Scan" is stored in 9 bytes and gives 8
    // characters.
    return std::string(reinterpret_cast<const char*>(PolicyEntryData(e)), PolicyEntryLength(e) - 1);
}

// A well-formed reply: type = the request's code, entry 1001 = the request's entry 1001.
Bytes echo_of(const Request& request) {
    Bytes text;
    const std::uint32_t size = tsl::test::le32_at(request.record, 8);
    // The first entry starts behind the 16-byte header: its number at 16, its length at 20, its
    // data from 24. A request without entry 1001, such as a bare command, is answered with an
    // empty one.
    if (request.record.size() >= 28 && size == request.record.size() &&
        tsl::test::le32_at(request.record, 16) == 1001) {
        const std::uint32_t length = tsl::test::le32_at(request.record, 20);
        // Copies the terminating zero along with the text, as text_of expects to find it in the
        // reply.
        text.assign(request.record.begin() + 24, request.record.begin() + 24 + length);
    }
    return RecordBytes(request.code).entry(1001, text).finish();
}

TEST(ServiceSocket, RequestsCarryTheExactBytesAndQueriesGetTheirReply) {
    tsl::test::TempRoot root;
    // Guards seen, which the peer's thread fills while the test's thread reads it.
    std::mutex mutex;
    std::vector<Request> seen;
    ProtocolPeer peer("IPCSERVER_CCSERVICE", [&](void* c) {
        Request r;
        while (tsl::test::read_request(c, &r)) {
            {
                // The request is recorded before its reply goes out, so a client that has its
                // answer can rely on the entry being there. The lock is given up before the
                // sending.
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(r);
            }
            // Only the two codes sent as queries get a reply. An answer to 0xF0000203 would stay
            // unread and be taken for the reply to the next request.
            if (r.code == 0xF0000106 || r.code == 0xF0000112) {
                tsl::test::send_frame(c, echo_of(r));
            }
        }
    });
    ASSERT_TRUE(peer.listening());
    Connection connection;
    ASSERT_EQ(connection.Connect(1000), 1);

    POLICY* request = text_request(0xF0000106, "CCT_Scan");
    // Taken before sending, to be compared with what the peer received.
    const Bytes request_bytes = tsl::test::bytes_of(request);
    EXPECT_EQ(connection.SendCommandLocked(0xF0000203, 1000), 1);
    POLICY* reply = connection.SendRequestAndReceive(request, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(PolicyGetType(reply), 0xF0000106u);
    EXPECT_EQ(text_of(reply), "CCT_Scan");
    PolicyFree(reply);
    reply = connection.SendCommandAndReceive(0xF0000112, 1000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(PolicyGetType(reply), 0xF0000112u);
    PolicyFree(reply);
    connection.Disconnect();
    PolicyFree(request);

    for (int i = 0; i < 1000; ++i) {  // the peer notices the close when it has read everything
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.size() == 3) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].code, 0xF0000203u);
    // A bare command still carries a record: 28 bytes, a header of 16 and an ending of 12 with no
    // entries between them.
    EXPECT_EQ(seen[0].announced, 28u);
    EXPECT_EQ(seen[0].record, RecordBytes(0xF0000203).finish());
    EXPECT_EQ(seen[1].code, 0xF0000106u);
    EXPECT_EQ(seen[1].announced, request_bytes.size());
    EXPECT_EQ(seen[1].record, request_bytes);
    EXPECT_EQ(seen[2].record, RecordBytes(0xF0000112).finish());
}

TEST(ServiceSocket, BrokenRepliesComeBackAsNoneWithinTheTimeOut) {
    const Bytes good = RecordBytes(0xF0000106).dword(1001, 1).finish();
    Bytes lying = good;
    // The record has 28 + 8 + 4 = 40 bytes and its frame says 40, but its own size field now says
    // 28. That is a valid length for a record, so only comparing it with the frame shows the
    // mismatch.
    RecordBytes::put(lying, 8, 28);
    struct Case {
        const char* what;
        Bytes reply;  // raw bytes the peer sends after reading the request
        bool close_after;
    };
    // The cases fail at different points: within the size word, on the size itself, on the
    // record's own size field, or while waiting for bytes. The 27 is one less than the smallest
    // record.
    const Case cases[] = {
        {"short size word, then gone", {28, 0}, true},
        {"size 27", RecordBytes::le32(27), false},
        {"size 0x8FFFFFFF", RecordBytes::le32(0x8FFFFFFF), false},
        {"size field differs from the frame",
         RecordBytes::le32(static_cast<std::uint32_t>(lying.size())) + lying, false},
        {"nothing at all: the peer hangs", {}, false},
        {"a huge size and nothing behind it", RecordBytes::le32(0x8FFFFFF0), false},
        {"gone in the middle of the record",
         RecordBytes::le32(static_cast<std::uint32_t>(good.size())) +
             Bytes(good.begin(), good.begin() + 10),
         true},
    };
    for (const Case& c : cases) {
        tsl::test::TempRoot root;
        ProtocolPeer peer("IPCSERVER_CCSERVICE", [&](void* conn) {
            Request r;
            if (tsl::test::read_request(conn, &r)) {
                tsl::test::send_bytes(conn, c.reply);
                if (c.close_after) {
                    IpcClose(conn);
                    return;
                }
            }
            std::uint8_t rest;
            IpcReceive(conn, &rest, 1, IPC_INFINITE);  // holds on until the client goes
        });
        Connection connection;
        ASSERT_EQ(connection.Connect(1000), 1);
        POLICY* request = text_request(0xF0000106, "CCT_Scan");
        // Every case must end in null after at most the short time-out given here, including those
        // in which the peer keeps the connection open and sends nothing more.
        EXPECT_EQ(connection.SendRequestAndReceive(request, 200), nullptr) << c.what;
        EXPECT_EQ(connection.IsConnected(), 1) << c.what;  // no primitive disconnects
        // Lets go of a peer that is still waiting in its receive, which has no time limit and ends
        // when the client closes.
        connection.Disconnect();
        PolicyFree(request);
    }
}

TEST(ServiceSocket, ThreadsSharingOneConnectionNeverInterleaveFrames) {
    tsl::test::TempRoot root;
    std::atomic<int> malformed{0};
    ProtocolPeer peer("IPCSERVER_CCSERVICE", [&](void* c) {
        Request r;
        while (tsl::test::read_request(c, &r)) {
            // The code word must repeat the record's type, and the announced size must match the
            // record's own size field. Bytes of two requests mixed together would upset one or the
            // other.
            if (r.code != tsl::test::le32_at(r.record, 0) ||
                r.announced != tsl::test::le32_at(r.record, 8)) {
                ++malformed;
            }
            tsl::test::send_frame(c, echo_of(r));
        }
    });
    Connection shared;
    ASSERT_EQ(shared.Connect(1000), 1);
    // 8 threads with 150 requests each make 1200 exchanges over the one connection.
    constexpr int kThreads = 8;
    constexpr int kRequests = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes it while earlier threads
        // are running; everything else is shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                // Sizes differ from thread to thread, so any interleaving breaks the framing.
                const std::string text = std::to_string(t) + ":" + std::to_string(i) +
                                         std::string(static_cast<std::size_t>(t) * 97, 'x');
                POLICY* request = text_request(0xF0000106, text);
                POLICY* reply = nullptr;
                // Even rounds leave the locking to the library, odd rounds hold the lock
                // themselves, so both ways compete for the same connection.
                if (i % 2 == 0) {
                    reply = shared.SendRequestAndReceive(request, 5000);
                } else {
                    // A caller's own exchange under the lock, which its owner may enter again.
                    shared.Lock();
                    if (shared.SendRequestLocked(request, 5000) != 0) {
                        // Has to happen before Unlock: between the request and its reply another
                        // thread could otherwise send its own request or take this reply.
                        reply = shared.ReceivePolicy(5000);
                    }
                    shared.Unlock();
                }
                // Each text is unique through its thread and round numbers, such as "2:17"
                // followed by 194 times x, so a reply meant for another thread is noticed.
                if (reply == nullptr || text_of(reply) != text) {
                    ++wrong;
                }
                PolicyFree(reply);
                PolicyFree(request);
            }
        });
    }
    // All threads must be done before the connection they share is closed.
    for (std::thread& t : threads) {
        t.join();
    }
    shared.Disconnect();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(malformed.load(), 0);
}

TEST(ServiceSocket, CopiesShareOneConnectionAndNeverCloseAnother) {
    tsl::test::TempRoot root;
    ProtocolPeer peer("IPCSERVER_CCSERVICE", [](void* c) {
        Request r;
        // The requests are read and dropped, since this test sends only commands without replies.
        while (tsl::test::read_request(c, &r)) {
        }
    });
    Connection original;
    ASSERT_EQ(original.Connect(1000), 1);
    Connection copy(original);
    EXPECT_EQ(copy.SendCommandLocked(0xF0000203, 1000), 1);
    copy.Disconnect();  // closes the shared connection
    // The original isn't told of the close and still counts as connected. IsConnected therefore
    // doesn't prove that a request can go out, as the next send shows by returning 0.
    EXPECT_EQ(original.IsConnected(), 1);
    EXPECT_EQ(original.SendCommandLocked(0xF0000203, 1000), 0);  // its handle is stale now
    Connection later;
    ASSERT_EQ(later.Connect(1000), 1);
    original.Disconnect();  // a stale close: the later connection is not touched
    EXPECT_EQ(later.SendCommandLocked(0xF0000203, 1000), 1);
    later.Disconnect();
}

}  // namespace
