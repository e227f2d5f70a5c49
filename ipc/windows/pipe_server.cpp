// The server side of the IPC library on named pipes: listening at a name, accepting with a
// time-out, stopping (ipc.h). A server always keeps one instance waiting for the next client:
// the name then never lapses while it lives, so nobody else can take it over, and a client may
// open that instance before IpcAccept is called, as it would queue for a listening socket.
#include <windows.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "ipc/handle_table.h"
#include "ipc/windows/pipe_names.h"
#include "ipc/windows/pipe_objects.h"
#include "tessaline/ipc.h"

namespace tsl::ipc {
namespace {

std::shared_ptr<PipeServer> find_server(void* handle) {
    return std::static_pointer_cast<PipeServer>(find_handle(handle, Object::Kind::server));
}

enum class Arrival { client, timed_out, stopped, failed };

// Waits on the pending instance for a client. A client that came, and perhaps already left,
// before the wait counts too: what it sent can still be read.
Arrival wait_for_client(PipeServer& server, const Deadline& deadline) {
    const Event event;
    if (event.get() == nullptr) {
        return Arrival::failed;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (::ConnectNamedPipe(server.pending(), &overlapped) != 0) {
        return Arrival::client;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        return Arrival::client;
    }
    if (error != ERROR_IO_PENDING) {
        return Arrival::failed;
    }
    DWORD moved = 0;
    switch (finish_overlapped(server.pending(), overlapped, server.stop_event(), deadline, moved,
                              error)) {
        case Wait::ready:
            return Arrival::client;
        case Wait::timed_out:
            return Arrival::timed_out;
        case Wait::stopped:
            return Arrival::stopped;
        case Wait::failed:
            break;
    }
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? Arrival::client : Arrival::failed;
}

// IpcListen and IpcListenForAllUsers: the pipe's access list is the only difference. Every
// instance gets the same one, as the server keeps the descriptor for those it adds.
void* listen_at(const char* server_name, bool all_users) {
    if (!valid_server_name(server_name)) {
        return nullptr;
    }
    HANDLE first = INVALID_HANDLE_VALUE;
    std::shared_ptr<PipeServer> server;
    try {
        auto security = std::make_unique<PipeSecurity>();
        if (!security->make(all_users)) {
            return nullptr;
        }
        std::string path = pipe_path(server_name);
        // Fails when the name already has instances, whoever made them.
        first = create_instance(path, *security, true);
        if (first == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        server = std::make_shared<PipeServer>(std::move(path), std::move(security), first);
    } catch (const std::bad_alloc&) {
        if (first != INVALID_HANDLE_VALUE) {
            ::CloseHandle(first);
        }
        return nullptr;
    }
    if (!server->ok()) {
        return nullptr;
    }
    return add_handle(server);  // nullptr when memory is short: the server then goes
}

}  // namespace
}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

void* IpcListen(const char* server_name) {
    return listen_at(server_name, false);
}

void* IpcListenForAllUsers(const char* server_name) {
    return listen_at(server_name, true);
}

void* IpcAccept(void* server_handle, std::uint32_t timeout) {
    const std::shared_ptr<PipeServer> server = find_server(server_handle);
    if (server == nullptr) {
        return nullptr;
    }
    const Deadline deadline(timeout);
    std::unique_lock<std::timed_mutex> lock(server->accept_mutex(), std::defer_lock);
    if (deadline.infinite()) {
        lock.lock();
    } else if (!lock.try_lock_for(std::chrono::milliseconds(deadline.left_ms()))) {
        return server->stopped() ? nullptr : IpcRefusedHandle();
    }
    if (server->stopped()) {
        server->close_pending();
        return nullptr;
    }
    if (server->pending() == INVALID_HANDLE_VALUE) {
        server->pending() = server->add_instance();  // the last accept could not make it
        if (server->pending() == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
    }
    switch (wait_for_client(*server, deadline)) {
        case Arrival::client:
            break;
        case Arrival::timed_out:
            return IpcRefusedHandle();
        case Arrival::stopped:
            server->close_pending();
            return nullptr;
        case Arrival::failed: {
            // A fresh instance for the next accept; the new one first, so the name stays.
            const HANDLE fresh = server->add_instance();
            server->close_pending();
            server->pending() = fresh;
            return nullptr;
        }
    }
    // The next client's instance comes first, so the name is never without one.
    const HANDLE pipe = server->pending();
    server->pending() = server->add_instance();
    try {
        auto connection = std::make_shared<PipeConnection>(pipe, true);  // owns the pipe now
        if (!connection->ok()) {
            return nullptr;
        }
        return add_handle(connection);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(pipe);
        return nullptr;
    }
}

}  // extern "C"
