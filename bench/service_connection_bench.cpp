// Round trips of the service connection against a raw Unix-socket ping-pong of the same bytes, and
// the throughput of threads that share one connection or have one each. The peer is the same for
// every case: a thread per connection that reads the request's bytes and answers with one write.
//
//   RawPingPong                    the request's bytes in one write(), the reply read back raw
//   SendRequestAndReceive          the same exchange through CInterfaceCCServiceIPCServer
//   SharedConnection/threads:N     N threads, one connection (requests serialised by its lock)
//   OwnConnection/threads:N        N threads, a connection each
//
// Compare items_per_second: SharedConnection/threads:8 against /threads:1, and
// SendRequestAndReceive against RawPingPong (time per iteration).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/cc_service_ipc_server.h"

namespace {

constexpr std::uint32_t kReplyRecord = 100;

class Connection : public CInterfaceCCServiceIPCServer {
public:
    using CInterfaceCCServiceIPCServer::Connect;
};

// The small request of a task-state query, and the bytes it puts on the wire.
POLICY* make_request() {
    POLICY_BUILDER* b = PolicyCreate(0xF0000106, 0, 0);
    PolicyAddString(b, 1001, "CCT_Scan", 0);
    return PolicyClose(b);
}

std::vector<unsigned char> wire_of(POLICY* request) {
    const DWORD size = PolicyGetSize(request);
    std::vector<unsigned char> bytes(8 + size);
    std::memcpy(bytes.data(), request, 4);
    tsl::store_le32(bytes.data() + 4, size);
    std::memcpy(bytes.data() + 8, request, size);
    return bytes;
}

// A 100-byte reply record as one frame: entry 1010 of 64 bytes.
std::vector<unsigned char> reply_frame() {
    std::vector<unsigned char> frame(4 + kReplyRecord, 0);
    unsigned char* r = frame.data() + 4;
    tsl::store_le32(frame.data(), kReplyRecord);
    tsl::store_le32(r, 0xF0000106);
    tsl::store_le32(r + 8, kReplyRecord);
    tsl::store_le32(r + 12, 2);
    tsl::store_le32(r + 16, 1010);
    tsl::store_le32(r + 20, 64);
    tsl::store_le32(r + 88, 0);
    tsl::store_le32(r + 92, 4);
    return frame;
}

class Peer {
public:
    Peer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tsl-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
        ::setenv("TESSALINE_ROOT", root_.c_str(), 1);
        const tsl::PolicyPtr request(make_request());
        request_size_ = static_cast<std::uint32_t>(wire_of(request.get()).size());
        reply_ = reply_frame();
        server_ = IpcListen("IPCSERVER_CCSERVICE");
        acceptor_ = std::thread([this] {
            for (;;) {
                void* c = IpcAccept(server_, IPC_INFINITE);
                if (c == nullptr) {
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                workers_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string path() const { return root_ + "/ipc/IPCSERVER_CCSERVICE"; }
    std::uint32_t request_size() const { return request_size_; }

private:
    void serve(void* c) {
        std::vector<unsigned char> request(request_size_);
        const auto reply_size = static_cast<std::uint32_t>(reply_.size());
        while (IpcReceive(c, request.data(), request_size_, IPC_INFINITE) == request_size_ &&
               IpcSend(c, reply_.data(), reply_size, IPC_INFINITE) == reply_size) {
        }
        IpcClose(c);
    }

    std::string root_;
    std::uint32_t request_size_ = 0;
    std::vector<unsigned char> reply_;
    void* server_ = nullptr;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;  // left running until the process ends
};

Peer& peer() {
    static Peer* instance = new Peer;
    return *instance;
}

void RawPingPong(benchmark::State& state) {
    Peer& p = peer();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, p.path().c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("connect");
        return;
    }
    const std::vector<unsigned char> wire = wire_of(tsl::PolicyPtr(make_request()).get());
    unsigned char reply[4 + kReplyRecord];
    for (auto _ : state) {
        if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(wire.size())) {
            state.SkipWithError("send");
            break;
        }
        std::size_t got = 0;
        while (got < sizeof(reply)) {
            const ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

bool exchange(Connection& connection, POLICY* request) {
    const tsl::PolicyPtr reply(connection.SendRequestAndReceive(request, 10000));
    return reply != nullptr && PolicyGetSize(reply.get()) == kReplyRecord;
}

// One exchange of the request an iteration over the connection.
void exchange_each_iteration(benchmark::State& state, Connection& connection) {
    const tsl::PolicyPtr request(make_request());
    for (auto _ : state) {
        if (!exchange(connection, request.get())) {
            state.SkipWithError("exchange");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The exchanges over a connection of the calling thread's own.
void on_own_connection(benchmark::State& state) {
    peer();
    Connection connection;
    if (connection.Connect(1000) == 0) {
        state.SkipWithError("connect");
        return;
    }
    exchange_each_iteration(state, connection);
    connection.Disconnect();
}

void SendRequestAndReceive(benchmark::State& state) {
    on_own_connection(state);
}

Connection& shared_connection() {
    static Connection* instance = [] {
        peer();
        auto* c = new Connection;
        c->Connect(1000);
        return c;
    }();
    return *instance;
}

void SharedConnection(benchmark::State& state) {
    exchange_each_iteration(state, shared_connection());
}

void OwnConnection(benchmark::State& state) {
    on_own_connection(state);
}

}  // namespace

BENCHMARK(RawPingPong)->UseRealTime();
BENCHMARK(SendRequestAndReceive)->UseRealTime();
BENCHMARK(SharedConnection)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OwnConnection)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
