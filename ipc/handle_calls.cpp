/*
 * Checks arguments and builds the simple calls on shared ones: a single send goes through
 * IpcSendPieces, while closing and stopping end in remove_handle, which lets one of two racing
 * callers get 1.
 */
#include "ipc/handle_calls.h"

#include <cstring>

#include "ipc/handle_table.h"

namespace tsl::ipc {

bool valid_pieces(const IpcPiece* pieces, std::uint32_t count) {
    if (pieces == nullptr && count != 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((pieces[i].data == nullptr && pieces[i].size != 0) ||
            pieces[i].size > IPC_MAX_TRANSFER) {
            return false;
        }
    }
    return true;
}

bool valid_name_component(const char* name, const char* separators) {
    if (name == nullptr) {
        return false;
    }
    // Reading stops at 65 characters, enough to tell a name that is too long from one of exactly
    // 64.
    const std::size_t length = ::strnlen(name, 65);
    if (length == 0 || length > 64 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strpbrk(name, separators) == nullptr;
}

}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

std::uint32_t IpcClose(void* handle) {
    return remove_handle(handle) ? 1 : IPC_ERROR;
}

std::uint32_t IpcSend(void* connection, const void* buffer, std::uint32_t size,
                      std::uint32_t timeout) {
    const IpcPiece piece{buffer, size, timeout};
    std::uint32_t result = IPC_ERROR;
    // A time-out returns 0 pieces here, not IPC_ERROR, so the reason is read from result.
    if (IpcSendPieces(connection, &piece, 1, &result) == IPC_ERROR) {
        return IPC_ERROR;
    }
    return result;
}

std::uint32_t IpcStop(void* server) {
    // Keeps a connection's handle from being closed through this call.
    if (find_handle(server, Object::Kind::server) == nullptr) {
        return IPC_ERROR;
    }
    return remove_handle(server) ? 1 : IPC_ERROR;
}

}  // extern "C"
