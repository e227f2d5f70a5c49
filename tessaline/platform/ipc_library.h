// The IPC library's operations as this process reaches them. On Linux the IPC library is linked
// in and these are its functions. On Windows it is ipc.dll, loaded on first use with
// LoadLibraryA and bound by the ordinals of its four operations (7 connect, 8 close, 9 receive,
// 10 send; its gathered send by name, where it has one). Without the DLL, or with one that lacks
// an operation, every connect finds no server (0, last error ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND) and the other operations fail as on a handle that is not open.
#pragma once

#include <cstdint>

#include "tessaline/ipc.h"

namespace tsl::platform {

// The operations have the IPC library's own types (its 32-bit counts are DWORDs in value; on
// Windows DWORD is another type of that size).
struct IpcOperations {
    void* (*connect)(const char* server_name, std::uint32_t timeout);
    std::uint32_t (*close)(void* connection);
    std::uint32_t (*receive)(void* connection, void* buffer, std::uint32_t size,
                             std::uint32_t timeout);
    std::uint32_t (*send)(void* connection, const void* buffer, std::uint32_t size,
                          std::uint32_t timeout);
    // A gathered send (IpcSendPieces); none when the library has none: the pieces then go out with
    // one send each, which puts the same bytes on the wire.
    std::uint32_t (*send_pieces)(void* connection, const IpcPiece* pieces, std::uint32_t count,
                                 std::uint32_t* results);
};

// The IPC library's operations, bound on the first call (on Windows the DLL is loaded then and
// stays loaded). Safe from any thread.
const IpcOperations& ipc_library();

}  // namespace tsl::platform
