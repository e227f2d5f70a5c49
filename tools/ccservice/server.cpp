#include "tools/ccservice/server.h"

#include <unistd.h>

#include <cstdlib>

#include "tessaline/core/byte_order.h"
#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {
namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
void* const kTimedOut = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xFFFFFFFEu));
constexpr DWORD kAcceptWait = 500;  // ms between looks at finished clients

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

Server::Server(ServiceCore& core, ServiceLog& log) : core_(core), log_(log) {}

Server::~Server() {
    stop();
    reap(true);
}

bool Server::listen(int passed_socket) {
    server_ = passed_socket >= 0 ? IpcListenSocket(passed_socket, service::kServiceServerName)
                                 : IpcListen(service::kServiceServerName);
    return server_ != nullptr;
}

void Server::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (server_ != nullptr) {
        IpcStop(server_);
    }
}

void Server::reap(bool all) {
    std::list<std::unique_ptr<Worker>> finished;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all) {
                IpcClose((*it)->connection);  // ends a wait for the client's next request
            }
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& w : finished) {
        w->thread.join();
    }
}

void Server::run() {
    log_.info("listening as " + std::string(service::kServiceServerName));
    while (!stopping_) {
        void* connection = IpcAccept(server_, kAcceptWait);
        reap(false);
        if (connection == kTimedOut) {
            continue;
        }
        if (connection == nullptr) {
            if (!stopping_) {
                log_.error("the server stopped accepting clients");
            }
            break;
        }
        std::uint32_t pid = 0;
        std::uint32_t uid = 0;
        if (IpcPeerCredentials(connection, &pid, &uid) != 1 || (uid != 0 && uid != ::geteuid())) {
            log_.warning("a client of another user (uid " + std::to_string(uid) + ") was refused");
            IpcClose(connection);
            continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (workers_.size() >= kMaxConnections || stopping_) {
            log_.warning("a client was refused: " + std::to_string(kMaxConnections) +
                         " clients are connected already");
            IpcClose(connection);
            continue;
        }
        auto worker = std::make_unique<Worker>();
        worker->connection = connection;
        Worker& w = *worker;
        workers_.push_back(std::move(worker));
        w.thread = std::thread([this, &w] { serve(w); });
    }
    stop();
    reap(true);
    log_.info("stopped");
}

void Server::serve(Worker& worker) {
    while (!stopping_ && serve_one(worker.connection)) {
    }
    IpcClose(worker.connection);
    worker.done = true;
}

bool Server::serve_one(void* connection) {
    BYTE head[8];
    if (IpcReceive(connection, head, 4, IPC_INFINITE) != 4) {
        return false;  // the client went away (or the service is stopping)
    }
    if (IpcReceive(connection, head + 4, 4, service::kFrameTimeout) != 4) {
        log_.warning("a client went away in the middle of a request");
        return false;
    }
    const DWORD code = load_le32(head);
    const DWORD size = load_le32(head + 4);
    if (size < POLICY_MIN_SIZE || size > kMaxRequestSize) {
        log_.warning("a request announcing " + std::to_string(size) + " bytes was refused");
        return false;
    }
    const std::unique_ptr<BYTE, FreeDeleter> record(static_cast<BYTE*>(std::malloc(size)));
    if (record == nullptr) {
        log_.error("out of memory for a request of " + std::to_string(size) + " bytes");
        return false;
    }
    if (IpcReceive(connection, record.get(), size, service::kFrameTimeout) != size) {
        log_.warning("a client went away in the middle of a request");
        return false;
    }
    std::string why;
    if (!check_request(code, record.get(), size, why)) {
        log_.warning("a malformed request was refused: " + why);
        return false;
    }
    const Outcome outcome = core_.handle(code, reinterpret_cast<POLICY*>(record.get()));
    bool ok = true;
    if (outcome.reply != nullptr) {
        BYTE frame[4];
        store_le32(frame, PolicyGetSize(outcome.reply));
        const IpcPiece pieces[2] = {
            {frame, 4, service::kFrameTimeout},
            {outcome.reply, PolicyGetSize(outcome.reply), service::kFrameTimeout}};
        std::uint32_t results[2] = {};
        ok = IpcSendPieces(connection, pieces, 2, results) == 2;
        PolicyFree(outcome.reply);
        if (!ok) {
            log_.warning("a client went away before its reply");
        }
    }
    if (outcome.quit) {
        stop();
        return false;
    }
    return ok;
}

}  // namespace tsl::ccservice
