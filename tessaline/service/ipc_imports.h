// The seam between the service client and the IPC library: the library's operations as one import
// table, which every call of the client goes through. By default it holds the IPC library's own
// functions; a test replaces it with a scripted IPC library to reach results a real peer cannot be
// made to give (a send that returns 0, a connect that returns IPC_REFUSED_HANDLE).
//
// The table pointer may be read from any thread; replace it only while no call is in progress.
#pragma once

#include "tessaline/ipc.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::service {

struct IpcImports {
    void* (*connect)(const char* server_name, DWORD timeout);
    DWORD (*close)(void* connection);
    DWORD (*receive)(void* connection, void* buffer, DWORD size, DWORD timeout);
    DWORD (*send)(void* connection, const void* buffer, DWORD size, DWORD timeout);
    // A gathered send (IpcSendPieces); none when the library has none: the pieces then go out with
    // one send each, which puts the same bytes on the wire.
    DWORD (*send_pieces)(void* connection, const IpcPiece* pieces, DWORD count, DWORD* results);
};

// The table in force.
const IpcImports& ipc_imports();

// Puts `table` in force (none: the IPC library's own) and returns the table it replaces. The
// table must outlive its use.
const IpcImports* set_ipc_imports(const IpcImports* table);

}  // namespace tsl::service
