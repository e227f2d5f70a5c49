// What a file costs the scanning engine beyond clamd's own work: a small clean file judged through
// the engine (a connection per file, the descriptor passed), against the same command on a
// connection kept open for many files (clamd's IDSESSION) and against a bare PING. clamd runs on
// one test signature, so its own work on a small file is next to nothing and the rest shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ccservice/scan/clamd_engine.h"
#include "ccservice/system/service_log.h"

namespace {

namespace fs = std::filesystem;
using namespace tsl::ccservice;

// Every benchmark here shares one instance, got through setup(). When mkdtemp fails, the
// constructor returns early with a null engine and fd at -1, so a benchmark has to ask ready()
// before it touches either.
struct Setup {
    std::string root;
    std::string sample;
    std::string socket;
    NullLog log;
    std::unique_ptr<scan::Engine> engine;
    int fd = -1;

    Setup() {
        // mkdtemp writes the chosen name over the six X's in place, which is why the pattern is a
        // mutable string and becomes root only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tsl-engine-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root = pattern;
        fs::create_directories(root + "/bases");
        // An .ndb line reads name, target type, offset, hex body. The sample holds nothing but the
        // byte 0x63, so this body cannot occur in it and the verdict stays clean.
        std::ofstream(root + "/bases/one.ndb") << "Bench.One:0:*:0011223344556677889900\n";
        sample = root + "/clean.bin";
        std::ofstream(sample) << std::string(4096, 'c');
        scan::ClamdSettings settings;
        settings.folder = root + "/engine";
        settings.bases = root + "/bases";
        settings.threads = 4;
        engine = scan::start_clamd_engine(settings, log);
        // Start-up is polled every 20 ms for at most 60 seconds. Running out of time raises no
        // error here: ready() turns it into a skipped benchmark.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!engine->status().ready && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The socket is known only by its extension. The two benchmarks that speak to clamd
        // directly need its path; the engine does not.
        for (const auto& entry : fs::directory_iterator(settings.folder)) {
            if (entry.path().extension() == ".sock") {
                socket = entry.path().string();
            }
        }
        fd = ::open(sample.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~Setup() {
        // The engine goes first, while the folder holding its socket and bases still exists; only
        // then is the tree removed.
        engine.reset();
        if (fd >= 0) {
            ::close(fd);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    bool ready() const { return engine != nullptr && engine->status().ready && fd >= 0; }
};

Setup& setup() {
    // A function-local static is built once even when four benchmark threads arrive together: the
    // others wait until the constructor is done. It is destroyed at normal process exit.
    static Setup instance;
    return instance;
}

int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_fd(int connection, int fd) {
    // On a stream socket, ancillary data needs at least one byte of ordinary data to travel with.
    // That byte is what the return value counts.
    char byte = 0;
    iovec io{&byte, 1};
    // CMSG_SPACE counts the trailing padding and CMSG_LEN does not: with a 16-byte header and a
    // 4-byte int they are 24 and 20 on 64-bit Linux.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    return ::sendmsg(connection, &message, MSG_NOSIGNAL) == 1;
}

// Reads one reply, up to its NUL.
bool read_reply(int connection, std::string& reply) {
    reply.clear();
    char c = 0;
    // Taking one byte at a time never reads past the NUL into the next reply, so no leftover has
    // to be kept between calls. An error or a closed peer gives false.
    while (::recv(connection, &c, 1, 0) == 1) {
        if (c == '\0') {
            return true;
        }
        reply.push_back(c);
    }
    return false;
}

void BM_EngineScan(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ready()) {
        state.SkipWithError("clamd is not installed or did not start");
        return;
    }
    for (auto _ : state) {
        // The empty braces make a stop_token with no stop state, so this scan is never asked to
        // stop.
        const scan::Verdict verdict = s.engine->scan(s.fd, {});
        if (verdict.kind != scan::Verdict::Kind::clean) {
            state.SkipWithError(verdict.detail.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// The waiting is for another process, so wall time is measured; the CPU time of these threads
// would leave out clamd's share.
BENCHMARK(BM_EngineScan)->Threads(1)->Threads(4)->UseRealTime();

void BM_SessionReused(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ready()) {
        state.SkipWithError("clamd is not installed or did not start");
        return;
    }
    // Each benchmark thread opens its own session, outside the timed loop, so replies cannot mix
    // between threads.
    const int connection = connect_to(s.socket);
    // The z prefix tells clamd that commands end in NUL. Sending sizeof the array includes that
    // NUL: 11 bytes here.
    const char start[] = "zIDSESSION";
    if (connection < 0 || ::send(connection, start, sizeof(start), MSG_NOSIGNAL) < 0) {
        state.SkipWithError("no session");
        return;
    }
    std::string reply;
    const char command[] = "zFILDES";
    for (auto _ : state) {
        // The order is fixed: command, descriptor, reply. Inside a session clamd puts a request
        // number before each reply, so OK is searched for and not compared with the whole text.
        if (::send(connection, command, sizeof(command), MSG_NOSIGNAL) < 0 ||
            !send_fd(connection, s.fd) || !read_reply(connection, reply) ||
            reply.find("OK") == std::string::npos) {
            state.SkipWithError("the session failed");
            break;
        }
    }
    const char end[] = "zEND";
    ::send(connection, end, sizeof(end), MSG_NOSIGNAL);
    ::close(connection);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionReused)->Threads(1)->Threads(4)->UseRealTime();

void BM_Ping(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ready()) {
        state.SkipWithError("clamd is not installed or did not start");
        return;
    }
    std::string reply;
    const char ping[] = "zPING";
    for (auto _ : state) {
        // Connecting and closing are inside the timed loop on purpose, so this shows the price of
        // a connection with no file judged.
        const int connection = connect_to(s.socket);
        if (connection < 0 || ::send(connection, ping, sizeof(ping), MSG_NOSIGNAL) < 0 ||
            !read_reply(connection, reply)) {
            state.SkipWithError("no PONG");
            if (connection >= 0) {
                ::close(connection);
            }
            break;
        }
        ::close(connection);
    }
}
BENCHMARK(BM_Ping)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
