// The service connection against the scripted IPC library: connection states, the wire form and
// time-outs of every primitive, and the copy rules.
#include "tessaline/service/ipc_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/record_bytes.h"
#include "support/scripted_ipc.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/service/cc_service_ipc_server.h"

namespace {

using tsl::test::RecordBytes;
using tsl::test::ScriptedIpc;
using Op = ScriptedIpc::Op;
using Bytes = std::vector<std::uint8_t>;

// Stands for an open connection: it is neither null nor the refused value, the two results that
// count as not connected.
void* const kHandle = ScriptedIpc::kHandle;

// Takes the left side by value, so a chain of pieces can be joined into one expected byte stream
// without changing the operands.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reaches the protected Connect and the handle.
class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
    void* handle() const { return m_hConnection.load(); }
};

// The record's type doubles as the request code that goes out ahead of the frame. The caller owns
// the result and must free it.
POLICY* request_record() {
    POLICY_BUILDER* b = PolicyCreate(0xF0000106, 0, 0);
    PolicyAddString(b, 1001, "CCT_Scan", 0);
    return PolicyClose(b);
}

TEST(ServiceConnection, ConnectKeepsWhateverHandleTheLibraryGave) {
    struct Case {
        void* result;
        int connected;
    };
    // A refused handle is not null, yet it must count as unconnected just as null does. A plain
    // null test in the class would treat it as open.
    for (const Case c : {Case{kHandle, 1}, Case{nullptr, 0}, Case{IpcRefusedHandle(), 0}}) {
        ScriptedIpc ipc;
        ipc.connect_results = {c.result};
        Connection connection;
        EXPECT_EQ(connection.Connect(3000), c.connected);
        EXPECT_EQ(connection.IsConnected(), c.connected);
        EXPECT_EQ(connection.handle(), c.result);
        connection.Disconnect();
        // Disconnect closes an open connection; the failure value stays, as 0 does.
        EXPECT_EQ(connection.handle(), c.result == kHandle ? nullptr : c.result);
        const auto calls = ipc.calls();
        // An open connection produces a connect and a close. A failed one produces the connect
        // alone, because Disconnect must not pass a failure value to the library.
        ASSERT_EQ(calls.size(), c.connected != 0 ? 2u : 1u);
        EXPECT_EQ(calls[0].name, "IPCSERVER_CCSERVICE");
        EXPECT_EQ(calls[0].timeout, 3000u);
        if (c.connected != 0) {
            EXPECT_EQ(calls[1].op, Op::close);
            EXPECT_EQ(calls[1].handle, kHandle);
        }
    }
    ScriptedIpc ipc;
    Connection connection;
    // Connect uses the fixed service name, while ConnectToServer takes the name from its caller.
    // With no result scripted, the library double hands out a usable handle.
    EXPECT_EQ(connection.ConnectToServer("OTHER", 5), 1);
    EXPECT_EQ(ipc.calls().at(0).name, "OTHER");
}

TEST(ServiceConnection, NothingReachesTheLibraryWithoutAConnection) {
    for (void* handle : {static_cast<void*>(nullptr), IpcRefusedHandle()}) {
        ScriptedIpc ipc;
        ipc.connect_results = {handle};
        Connection connection;
        connection.Connect(10);
        POLICY* request = request_record();
        // The output pointer starts non-null so that any write to it, even of null, would be
        // noticed.
        POLICY* reply = request;
        EXPECT_EQ(connection.SendCommand(0xF0000205, 10), 0);
        EXPECT_EQ(connection.SendRequest(request, 10), 0);
        EXPECT_EQ(connection.SendCommandLocked(0xF0000205, 10), 0);
        EXPECT_EQ(connection.SendRequestLocked(request, 10), 0);
        EXPECT_EQ(connection.SendCommandAndReceive(0xF0000205, 10), nullptr);
        EXPECT_EQ(connection.SendRequestAndReceive(request, 10), nullptr);
        EXPECT_EQ(connection.SendPolicy(request, 10), 0);
        EXPECT_EQ(connection.ReceivePolicy(10), nullptr);
        // 0x80070057 is E_INVALIDARG. It is returned before any receive, so it is not a raw
        // library result like the other statuses.
        EXPECT_EQ(connection.ReceivePolicyStatus(&reply, 10), 0x80070057u);
        EXPECT_EQ(reply, request);  // untouched
        connection.Disconnect();
        EXPECT_EQ(ipc.calls().size(), 1u);  // the connect alone
        PolicyFree(request);
    }
}

// Both ways of sending a request: one send per piece, and the gathered send.
class Requests : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(SendForms, Requests, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Gathered" : "OneByOne"; });

TEST_P(Requests, GoOutAsCodeWordThenFrameWithTheFrameTimeOut) {
    ScriptedIpc ipc(GetParam());
    Connection connection;
    connection.Connect(10);
    POLICY* request = request_record();
    const Bytes record = tsl::test::bytes_of(request);
    // An arbitrary nonzero value is planted so that the 0 expected after a successful request must
    // have been written by the call.
    SetLastError(77);
    EXPECT_EQ(connection.SendRequestLocked(request, 1500), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(connection.SendCommand(0xF0000203, 2500), 1);
    // A command has no record of its own, so an empty one of 28 bytes with the command code as its
    // type is sent behind the code and size words.
    const Bytes bare = RecordBytes(0xF0000203).finish();
    EXPECT_EQ(ipc.sent_bytes(), RecordBytes::le32(0xF0000106) +
                                    RecordBytes::le32(static_cast<std::uint32_t>(record.size())) +
                                    record + RecordBytes::le32(0xF0000203) + RecordBytes::le32(28) +
                                    bare);
    std::vector<DWORD> timeouts;
    for (const auto& call : ipc.calls()) {
        if (call.op == Op::send) {
            timeouts.push_back(call.timeout);
        }
    }
    // The caller's time-out covers only the code word. The size word and the record use a fixed
    // 60000, so one request can take far longer than the value passed in. The gathered form must
    // produce the same list.
    EXPECT_EQ(timeouts, (std::vector<DWORD>{1500, 60000, 60000, 2500, 60000, 60000}));
    EXPECT_EQ(tsl::test::bytes_of(request), record);  // still the caller's, unchanged
    PolicyFree(request);
}

TEST_P(Requests, StopAtTheFirstPieceThatFailed) {
    struct Case {
        std::deque<DWORD> results;
        std::size_t sends;
    };
    // Each list scripts the results of successive sends. With {4, 4, IPC_TIMEOUT} the code word
    // and size word go out and the record times out, giving 3 sends. A result of 0 stops the
    // request just as an error does.
    const Case cases[] = {{{0}, 1},      {{IPC_ERROR}, 1},    {{IPC_TIMEOUT}, 1},
                          {{4, 0}, 2},   {{4, IPC_ERROR}, 2}, {{4, 4, IPC_TIMEOUT}, 3},
                          {{4, 4, 0}, 3}};
    for (const Case& c : cases) {
        ScriptedIpc ipc(GetParam());
        ipc.send_results = c.results;
        // A valid reply is waiting on purpose: if a failed request went on to read, it would
        // succeed and the extra receives would break the call count.
        ipc.incoming = RecordBytes::le32(28) + RecordBytes(1).finish();
        Connection connection;
        connection.Connect(10);
        POLICY* request = request_record();
        EXPECT_EQ(connection.SendRequestAndReceive(request, 100), nullptr);
        const auto calls = ipc.calls();
        EXPECT_EQ(calls.size(), 1 + c.sends);  // the connect, the sends; the reply is not read
        PolicyFree(request);
    }
}

TEST(ServiceConnection, QueriesReadOneReplyUnderTheSameTimeOut) {
    const Bytes reply = RecordBytes(0xF0000106).dword(1001, 42).finish();
    const Bytes frame = RecordBytes::le32(static_cast<std::uint32_t>(reply.size())) + reply;
    ScriptedIpc ipc;
    // Two copies of the same frame, one for each query. A query that read too much or too little
    // would spoil the second.
    ipc.incoming = frame + frame;
    Connection connection;
    connection.Connect(10);
    POLICY* request = request_record();
    POLICY* got = connection.SendRequestAndReceive(request, 777);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(tsl::test::bytes_of(got), reply);
    PolicyFree(got);
    got = connection.SendCommandAndReceive(0xF0000112, 778);
    ASSERT_NE(got, nullptr);
    PolicyFree(got);
    std::vector<std::pair<Op, DWORD>> seen;
    for (const auto& call : ipc.calls()) {
        seen.emplace_back(call.op, call.timeout);
    }
    // The caller's time-out applies to the code word and to both receives, the size word and the
    // body. Only the frame's two sends keep the fixed 60000.
    const std::vector<std::pair<Op, DWORD>> expected = {
        {Op::connect, 10},  {Op::send, 777},    {Op::send, 60000}, {Op::send, 60000},
        {Op::receive, 777}, {Op::receive, 777}, {Op::send, 778},   {Op::send, 60000},
        {Op::send, 60000},  {Op::receive, 778}, {Op::receive, 778}};
    EXPECT_EQ(seen, expected);
    PolicyFree(request);
}

TEST(ServiceConnection, FramesAloneAndReceiveWithStatus) {
    const Bytes reply = RecordBytes(5).finish();
    ScriptedIpc ipc;
    // The second frame is just a size word of 27, one below the smallest record, so it has to be
    // refused without a body receive.
    ipc.incoming = RecordBytes::le32(28) + reply + RecordBytes::le32(27);
    Connection connection;
    connection.Connect(10);
    POLICY* request = request_record();
    EXPECT_EQ(connection.SendPolicy(request, 5), 1);
    EXPECT_EQ(ipc.calls().at(1).timeout, 60000u);  // the argument is not used
    POLICY* got = nullptr;
    // The size word gets 4 and the body 99. Once these are used up, results come from the incoming
    // bytes, so the next size word reports its real 4.
    ipc.receive_results = {4, 99};  // the raw result of the body receive is the status
    EXPECT_EQ(connection.ReceivePolicyStatus(&got, 20), 99u);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(tsl::test::bytes_of(got), reply);
    PolicyFree(got);
    // Reusing the request pointer makes the null written on refusal visible. Unlike the
    // unconnected case, a refused frame does clear the output.
    got = request;
    EXPECT_EQ(connection.ReceivePolicyStatus(&got, 20), 4u);  // size 27: refused
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(connection.ReceivePolicyStatus(nullptr, 20), 0x80070057u);
    PolicyFree(request);
}

TEST(ServiceConnection, DestroyingLeavesTheConnectionOpen) {
    ScriptedIpc ipc;
    {
        Connection connection;
        connection.Connect(10);
    }
    // Only the connect was recorded, so the owner has to call Disconnect. Copies hold the same
    // handle value, and a close in the destructor would cut them off too.
    EXPECT_EQ(ipc.calls().size(), 1u);
}

TEST(ServiceConnection, CopiesShareTheHandleAndHaveLocksOfTheirOwn) {
    ScriptedIpc ipc;
    Connection original;
    original.Connect(10);
    original.Lock();  // held while copying: a copy must not inherit a held lock
    Connection copy(original);
    Connection assigned;
    assigned = original;
    EXPECT_EQ(copy.handle(), kHandle);
    EXPECT_EQ(assigned.handle(), kHandle);
    // The locks are tried from another thread because they are re-entrant: on this thread even a
    // lock shared with the original would be granted. If a copy shared the held lock, the wait
    // would run into its limit of 10 seconds.
    auto other_thread = std::async(std::launch::async, [&] {
        copy.Lock();
        assigned.Lock();
        assigned.Unlock();
        copy.Unlock();
    });
    EXPECT_EQ(other_thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    original.Unlock();
    // The lock is re-entrant for its owner.
    copy.Lock();
    copy.Lock();
    copy.Unlock();
    copy.Unlock();
    // Disconnecting clears the handle of this object alone. The other copies keep the old value
    // and are not told that the connection was closed.
    copy.Disconnect();
    EXPECT_EQ(copy.handle(), nullptr);
    EXPECT_EQ(original.handle(), kHandle);  // each object keeps its own handle value
}

}  // namespace
