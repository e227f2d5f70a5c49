// The seam between the service client and the IPC library: the library's operations as one import
// table, which every call of the client goes through. By default it holds the IPC library's own
// functions; a test replaces it with a scripted IPC library to reach results a real peer cannot be
// made to give (a send that returns 0, a connect that returns IPC_REFUSED_HANDLE).
//
// The table pointer may be read from any thread; replace it only while no call is in progress.
#pragma once

#include "tessaline/platform/ipc_library.h"

namespace tsl::service {

// The table: the IPC library's operations (platform/ipc_library.h says how each system binds
// them).
using IpcImports = platform::IpcOperations;

// The table in force.
const IpcImports& ipc_imports();

// Puts `table` in force (none: the IPC library's own) and returns the table it replaces. The
// table must outlive its use.
const IpcImports* set_ipc_imports(const IpcImports* table);

}  // namespace tsl::service
