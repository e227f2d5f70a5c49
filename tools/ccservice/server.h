// The reference service's server: listens as "IPCSERVER_CCSERVICE" under the root and serves
// each client on a thread of its own, one request after another, through ServiceCore.
//
// A client may stay connected as long as it likes between requests; once a command word has
// come, its record frame must follow within 60 s, announce at most kMaxRequestSize bytes and pass
// check_request. A client that goes away (or breaks the framing) mid-request loses its
// connection and nothing else: the request is dropped unanswered. At most kMaxConnections clients
// are served at once; a client beyond that is closed at once. A client must run as the service's
// own user or as the administrator (the socket admits no one else either).
//
// stop() may be called from any thread (a signal, a quit request): listening ends, every open
// connection is closed, and run() returns once each client's thread has finished its request.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/ccservice/service_core.h"

namespace tsl::ccservice {

class Server {
public:
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr DWORD kMaxRequestSize = 16u << 20;

    Server(ServiceCore& core, ServiceLog& log);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    // Starts listening: on the socket a service manager passed in (`passed_socket`, which must be
    // the name's socket file), else on a socket of its own. False when the name is taken by a
    // live server or cannot be made, or the passed socket is not the name's.
    bool listen(int passed_socket = -1);
    // Serves clients until stop().
    void run();
    void stop();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
        void* connection = nullptr;
    };

    void serve(Worker& worker);
    bool serve_one(void* connection);
    void reap(bool all);

    ServiceCore& core_;
    ServiceLog& log_;
    void* server_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace tsl::ccservice
