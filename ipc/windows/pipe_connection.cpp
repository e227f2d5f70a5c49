// The client side of the IPC library on named pipes: connecting with the trust check, closing,
// and the exact-size transfers (ipc.h). Each transfer is a loop of overlapped reads or writes
// under one deadline; a transfer still pending when the deadline passes is cancelled.
#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "ipc/handle_calls.h"
#include "ipc/handle_table.h"
#include "ipc/windows/pipe_names.h"
#include "ipc/windows/pipe_objects.h"
#include "tessaline/ipc.h"

namespace tsl::ipc {
namespace {

// What a client opens the pipe with: reading, writing data and attributes (the pipe's mode).
constexpr DWORD kClientAccess = GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

void* const kUnreachable = nullptr;

std::shared_ptr<PipeConnection> find_connection(void* handle) {
    return std::static_pointer_cast<PipeConnection>(find_handle(handle, Object::Kind::connection));
}

// The rule of ipc.h. A client judges its server by the pipe's owner; a server its client by the
// client's process, which it can open (a client's pipe end has no owner of the client's).
bool trusted_peer(const PipeConnection& c) {
    if (!c.server_end()) {
        return trusted_pipe_owner(c.pipe());
    }
    DWORD process = 0;
    return c.peer_process(process) && trusted_process(process);
}

enum class Outcome { connected, unreachable, refused };

// Opens the pipe, waiting for a free instance within the time-out. The server may identify the
// client but never act as it.
Outcome open_pipe(const std::string& path, std::uint32_t timeout, HANDLE& pipe) {
    const Deadline deadline(timeout);
    for (;;) {
        // Not GENERIC_WRITE: on a pipe it takes in FILE_APPEND_DATA, which is the right to create
        // an instance (FILE_CREATE_PIPE_INSTANCE) that a server for all users grants no one else;
        // a client asks only for what it uses.
        pipe = ::CreateFileA(path.c_str(), kClientAccess, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            return Outcome::connected;
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Outcome::unreachable;
        }
        if (error != ERROR_PIPE_BUSY) {
            return Outcome::refused;  // ERROR_ACCESS_DENIED: a pipe of another user
        }
        // Every instance is taken: wait for one (a wait of 0 would mean the pipe's default).
        const DWORD left = deadline.left_ms();
        if (left == 0) {
            return Outcome::refused;
        }
        if (::WaitNamedPipeA(path.c_str(), left) == 0) {
            error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) {
                return Outcome::unreachable;
            }
            if (error != ERROR_SEM_TIMEOUT) {
                return Outcome::refused;
            }
        }
    }
}

// Moves exactly `size` bytes to or from the connection within the deadline.
std::uint32_t transfer(PipeConnection& c, bool write, char* data, std::uint32_t size,
                       const Deadline& deadline) {
    const TransferEvent event(c, write ? 1 : 0);
    if (event.get() == nullptr) {
        return IPC_ERROR;
    }
    std::uint32_t done = 0;
    while (done < size) {
        if (c.closed()) {
            return IPC_ERROR;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();  // reset by the read or write that starts
        const DWORD want = size - done;
        const BOOL started = write ? ::WriteFile(c.pipe(), data + done, want, nullptr, &overlapped)
                                   : ::ReadFile(c.pipe(), data + done, want, nullptr, &overlapped);
        if (started == 0 && ::GetLastError() != ERROR_IO_PENDING) {
            return IPC_ERROR;  // ERROR_BROKEN_PIPE, ERROR_NO_DATA, ...: the peer is gone
        }
        DWORD moved = 0;
        DWORD error = ERROR_SUCCESS;
        const Wait w = finish_overlapped(c.pipe(), overlapped, c.closing(), deadline, moved, error);
        done += moved;
        if (w == Wait::ready) {
            continue;
        }
        if (w == Wait::timed_out && done < size) {
            return IPC_TIMEOUT;
        }
        if (done < size) {
            return IPC_ERROR;
        }
    }
    return size;
}

}  // namespace
}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

void* IpcConnect(const char* server_name, std::uint32_t timeout) {
    if (!valid_server_name(server_name)) {
        return kUnreachable;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::shared_ptr<PipeConnection> connection;
    try {
        switch (open_pipe(pipe_path(server_name), timeout, pipe)) {
            case Outcome::connected:
                break;
            case Outcome::unreachable:
                return kUnreachable;
            case Outcome::refused:
                return IpcRefusedHandle();
        }
        connection = std::make_shared<PipeConnection>(pipe, false);  // owns the pipe now
    } catch (const std::bad_alloc&) {
        if (pipe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(pipe);
        }
        return IpcRefusedHandle();
    }
    if (!connection->ok() || !trusted_peer(*connection)) {
        return IpcRefusedHandle();
    }
    void* handle = add_handle(connection);
    return handle != nullptr ? handle : IpcRefusedHandle();
}

// A pipe has no gathered write: the pieces go one after the other, each under its own deadline.
std::uint32_t IpcSendPieces(void* connection, const IpcPiece* pieces, std::uint32_t count,
                            std::uint32_t* results) {
    if (!valid_pieces(pieces, count)) {
        return IPC_ERROR;
    }
    const std::shared_ptr<PipeConnection> c = find_connection(connection);
    if (c == nullptr) {
        return IPC_ERROR;
    }
    if (results != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i) {
            results[i] = 0;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const Deadline deadline(pieces[i].timeout);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): WriteFile only reads it
        char* data = const_cast<char*>(static_cast<const char*>(pieces[i].data));
        const std::uint32_t result = transfer(*c, true, data, pieces[i].size, deadline);
        if (results != nullptr) {
            results[i] = result;
        }
        if (result != pieces[i].size) {
            return i;
        }
    }
    return count;
}

std::uint32_t IpcReceive(void* connection, void* buffer, std::uint32_t size,
                         std::uint32_t timeout) {
    if ((buffer == nullptr && size != 0) || size > IPC_MAX_TRANSFER) {
        return IPC_ERROR;
    }
    const std::shared_ptr<PipeConnection> c = find_connection(connection);
    if (c == nullptr) {
        return IPC_ERROR;
    }
    return transfer(*c, false, static_cast<char*>(buffer), size, Deadline(timeout));
}

std::uint32_t IpcPeerCredentials(void* connection, std::uint32_t* process_id,
                                 std::uint32_t* user_id) {
    const std::shared_ptr<PipeConnection> c = find_connection(connection);
    DWORD process = 0;
    std::uint32_t rid = 0;
    if (c == nullptr || !c->peer_process(process) || !process_user_rid(process, rid)) {
        return 0;
    }
    if (process_id != nullptr) {
        *process_id = process;
    }
    if (user_id != nullptr) {
        *user_id = rid;
    }
    return 1;
}

void* IpcPipeHandle(void* connection) {
    const std::shared_ptr<PipeConnection> c = find_connection(connection);
    return c != nullptr ? c->pipe() : nullptr;
}

std::uint32_t IpcPeerTrusted(void* connection) {
    const std::shared_ptr<PipeConnection> c = find_connection(connection);
    return c != nullptr && trusted_peer(*c) ? 1 : 0;
}

}  // extern "C"
