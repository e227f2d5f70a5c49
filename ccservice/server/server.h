// The reference service's server: listens as "IPCSERVER_CCSERVICE" under the root and answers
// each client's requests, one after another per connection, through ServiceCore.
//
// Requests. A request is the command word, then a record frame (tessaline/service/ipc_transport.h)
// of at most kMaxRequestSize bytes that passes check_request. Every request must arrive whole
// within `idle_limit` of its first byte, whatever it announces; a new connection must send its
// first whole request within `idle_limit` of connecting, and a reply must be taken whole within
// `idle_limit` of being ready. Between requests a connection may stay open and idle as long as
// the server has room. A client that goes away, breaks the framing or is too slow loses its
// connection and nothing else: the request is dropped unanswered and changes nothing. A
// connection's next request is read only once its reply went out, so replies stay in order.
//
// Linux (posix/server.cpp). One thread waits on every connection at once (epoll) and reads the
// requests as their bytes come; a small pool of `workers` threads runs them, and the requests
// that wait for the disk (waits_for_disk: settings sets, quarantine commands) run on
// `disk_workers` of their own, so no query queues behind a disk write. Each connection has at most
// one request being read or run, and finished reads are run in the order they completed: every
// connection gets its turn and none can starve another. An idle connection costs a few KiB (no
// thread, no buffer beyond the IPC library's own). The connections held at once are limited only by
// the descriptor limit (RLIMIT_NOFILE at run(); `max_connections` when set lower): when the server
// needs room (at that cap, or when an accept finds no descriptor left) it closes an idle connection
// of the user that holds the most connections, newest first, so that one user's idle sockets never
// cost another user's connection; with no idle connection to close, new clients wait in the
// socket's backlog. Memory for requests being read is bounded by `request_budget`: a request's
// announced size is reserved from it when its size word comes, and a request that does not fit
// waits for room (its deadline still runs), first come first served; one that could never fit is
// refused.
//
// Windows (windows/server.cpp). The same rules, on the pipe's instances: one thread waits on
// every connection through a completion port and reads the requests as their bytes come, a
// thread accepts the clients one at a time, and the same two pools of workers run the requests. The
// connections held at once are limited by `max_connections` (4096 when 0); at that cap room is
// made as above (a user is the peer's account RID), and with no idle connection to close, new
// clients wait for a free instance of the pipe. The request budget is enforced the same way.
//
// Callers. Every local user may connect: the server makes its socket writable by all (a socket
// a service manager passes in has the mode the manager gave it, SocketMode=0666). Who the client
// is (caller.h) is read once per connection, before its first request runs, and every request is
// checked against the caller's rights (rights.h) by ServiceCore::handle. When the service runs as
// root, listen() warns about a folder on the socket's path that other users cannot search.
//
// Faults. An accept that fails for want of resources (descriptors, buffers, memory) or for a
// client that vanished is tried again after a back-off that grows to a second; any other failure
// ends run() with false, so that a supervisor can start the service again. Warnings a client can
// cause at will (and repeated accept failures) are logged once per 10 s with a count
// (log_throttle.h).
//
// stop() may be called from any thread (a signal, a quit request): listening ends, every open
// connection is closed, and run() returns once the requests already running have finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "ccservice/core/service_core.h"

namespace tsl::ccservice {

struct ServerLimits {
    DWORD idle_limit = 10000;                // ms, for each request and each reply (above)
    std::size_t max_connections = 0;         // 0: as many as the descriptor limit allows (Linux)
    std::size_t request_budget = 64u << 20;  // bytes of requests being read, all in all
    std::size_t workers = 4;                 // threads that run requests
    // Threads that run the requests that wait for the disk (settings sets, quarantine commands),
    // so that queries never queue behind them.
    std::size_t disk_workers = 32;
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

    struct State;  // each system's own (posix/server.cpp, windows/server.cpp)

private:
    ServiceCore& core_;
    ServiceLog& log_;
    const ServerLimits limits_;
    void* server_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<State> state_;
};

}  // namespace tsl::ccservice
