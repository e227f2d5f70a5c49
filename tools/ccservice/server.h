// The reference service's server: listens as "IPCSERVER_CCSERVICE" under the root and serves
// each client on a thread of its own, one request after another, through ServiceCore. The
// threads are started with run(), one per connection slot, so that no thread has to be made
// (and none can fail to be made) while descriptors or memory run short.
//
// Requests. A request is the command word, then a record frame (tessaline/service/ipc_transport.h)
// of at most kMaxRequestSize bytes that passes check_request. A new connection must send its
// first whole request within `first_request_limit`; after that a client may stay connected as
// long as it likes between requests, but once a command word has come its frame must follow
// within 60 s. A client that goes away, breaks the framing or says nothing in time loses its
// connection and nothing else: the request is dropped unanswered and changes nothing.
//
// Limits. At most `max_connections` clients are served at once. While every slot is taken the
// server accepts no one: a client beyond the limit waits in the socket's backlog (its connect and
// its request bytes are taken by the kernel) until a slot frees, or its own time-out tells it;
// a request that was sent is never dropped unread.
//
// Callers. Every local user may connect: the server makes its socket writable by all (a socket
// a service manager passes in has the mode the manager gave it, SocketMode=0666). Who the client
// is (caller.h) is read once per connection, and every request is checked against the caller's
// rights (rights.h) by ServiceCore::handle. When the service runs as root, listen() warns about
// a folder on the socket's path that other users cannot search.
//
// Faults. An accept that fails for want of resources (descriptors, buffers, memory) or for a
// client that vanished is tried again after a back-off that grows to a second; any other failure
// ends run() with false, so that a supervisor can start the service again.
//
// stop() may be called from any thread (a signal, a quit request): listening ends, every open
// connection is closed, and run() returns once each client's thread has finished its request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "tools/ccservice/service_core.h"

namespace tsl::ccservice {

struct ServerLimits {
    std::size_t max_connections = 64;
    DWORD first_request_limit = 10000;  // ms
};

class Server {
public:
    static constexpr DWORD kMaxRequestSize = 16u << 20;

    Server(ServiceCore& core, ServiceLog& log, ServerLimits limits = {});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    // Starts listening: on the socket a service manager passed in (`passed_socket`, which must be
    // the name's socket file), else on a socket of its own. False when the name is taken by a
    // live server or cannot be made, or the passed socket is not the name's.
    bool listen(int passed_socket = -1);
    // Serves clients until stop(). True after a stop, false after a fatal accept error.
    bool run();
    void stop();

private:
    void work(void*& serving);
    void serve(void* connection);
    bool serve_one(void* connection, const Caller& caller, bool first);
    void pause(DWORD ms);

    ServiceCore& core_;
    ServiceLog& log_;
    const ServerLimits limits_;
    void* server_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;  // a connection to serve, a thread free, or stop()
    std::list<void*> waiting_;         // accepted, not yet taken by a thread
    std::list<void*> serving_;         // each thread's connection (none while it waits)
    std::size_t free_ = 0;             // threads waiting for a connection
    std::list<std::thread> threads_;
};

}  // namespace tsl::ccservice
