// The seam between the service client and the IPC library: the library's operations as one import
// table, which every call of the client goes through. By default it holds the IPC library's own
// functions; a test replaces it with a scripted IPC library to reach results a real peer cannot be
// made to give (a send that returns 0, a connect that returns IPC_REFUSED_HANDLE).
//
// The table pointer may be read from any thread; replace it only while no call is in progress.
#pragma once

#include <cstdint>

#include "tessaline/ipc.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::service {

// The operations have the IPC library's own types (its 32-bit counts are DWORDs in value; on
// Windows DWORD is another type of that size).
struct IpcImports {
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

// The table in force.
const IpcImports& ipc_imports();

// Puts `table` in force (none: the IPC library's own) and returns the table it replaces. The
// table must outlive its use.
const IpcImports* set_ipc_imports(const IpcImports* table);

}  // namespace tsl::service
