// Clients of tsl-ccservice.exe for wine_clients_test.sh: many held connections, half requests.
// Usage: wine_clients hold N | half IDLE_LIMIT_MS | quit. Prints what failed; exit 0 when all
// went as the service's rules say.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"

namespace {

namespace cmd = tsl::service::command;
constexpr char kName[] = "IPCSERVER_CCSERVICE";

std::vector<BYTE> request_of(DWORD code) {
    const DWORD words[] = {code, 28, code, 0, 28, 1, 0, 4, 0};
    std::vector<BYTE> out(sizeof(words));
    for (std::size_t i = 0; i < 9; ++i) {
        tsl::store_le32(out.data() + 4 * i, words[i]);
    }
    return out;
}

bool ask(void* c) {
    const std::vector<BYTE> query = request_of(cmd::kGetAvsLoadPercent);
    if (IpcSend(c, query.data(), static_cast<std::uint32_t>(query.size()), 5000) != query.size()) {
        return false;
    }
    const tsl::PolicyPtr reply(
        tsl::service::receive_frame(c, tsl::service::kLargestReplyFrame, 5000));
    return reply != nullptr;
}

// Every held connection is answered, then a fresh client, then every held one again.
int hold(int count) {
    std::vector<void*> held(static_cast<std::size_t>(count));
    int answered = 0;
    for (void*& c : held) {
        c = IpcConnect(kName, 5000);
        answered += ask(c) ? 1 : 0;
    }
    void* fresh = IpcConnect(kName, 5000);
    const bool fresh_answered = ask(fresh);
    IpcClose(fresh);
    int again = 0;
    for (void* c : held) {
        again += ask(c) ? 1 : 0;
        IpcClose(c);
    }
    if (answered != count || !fresh_answered || again != count) {
        std::printf("held %d: %d answered, the fresh client %s, %d answered again\n", count,
                    answered, fresh_answered ? "answered" : "not answered", again);
        return 1;
    }
    return 0;
}

// A request cut in its size word, and one cut in its record, each after an answered request:
// both are closed at the idle limit of their first byte, not before, while a fresh client is
// answered meanwhile.
int half(DWORD limit) {
    const std::vector<BYTE> query = request_of(cmd::kGetAvsLoadPercent);
    const std::uint32_t cuts[] = {5, 20};
    int failed = 0;
    for (const std::uint32_t cut : cuts) {
        void* c = IpcConnect(kName, 5000);
        if (!ask(c) || IpcSend(c, query.data(), cut, 5000) != cut) {
            std::printf("cut at %u: the connection did not get that far\n", cut);
            ++failed;
            IpcClose(c);
            continue;
        }
        const auto sent = std::chrono::steady_clock::now();
        void* fresh = IpcConnect(kName, 5000);
        const bool fresh_answered = ask(fresh);
        IpcClose(fresh);
        BYTE byte = 0;
        const std::uint32_t got = IpcReceive(c, &byte, 1, 4 * limit);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - sent)
                                .count();
        if (got != IPC_ERROR || waited < limit / 2 || !fresh_answered) {
            std::printf("cut at %u: receive %u after %lld ms, the fresh client %s\n", cut, got,
                        static_cast<long long>(waited),
                        fresh_answered ? "answered" : "not answered");
            ++failed;
        }
        IpcClose(c);
    }
    return failed == 0 ? 0 : 1;
}

int quit() {
    void* c = IpcConnect(kName, 5000);
    const std::vector<BYTE> request = request_of(cmd::kQuit);
    const bool sent = IpcSend(c, request.data(), static_cast<std::uint32_t>(request.size()),
                              5000) == request.size();
    IpcClose(c);
    return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        return hold(std::atoi(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "half") == 0) {
        return half(static_cast<DWORD>(std::atoi(argv[2])));
    }
    if (argc == 2 && std::strcmp(argv[1], "quit") == 0) {
        return quit();
    }
    std::fprintf(stderr, "usage: wine_clients hold N | half IDLE_LIMIT_MS | quit\n");
    return 2;
}
