// The calls of ipc.h that act on a handle and its arguments alone, the same whatever carries the
// connection (handle_calls.cpp): IpcClose, IpcStop, IpcSend as a gathered send of one piece, and
// the checks of a piece list and of a server name that both forms make first.
#pragma once

#include <cstdint>

#include "tessaline/ipc.h"

namespace tsl::ipc {

// True when the list may be sent: a list for every count but 0, and every piece within
// IPC_MAX_TRANSFER with data for the bytes it counts.
bool valid_pieces(const IpcPiece* pieces, std::uint32_t count);

// True for a name that is one component of a path: 1 to 64 characters, not "." or "..", and none
// of the `separators` (each system's valid_server_name names its own).
bool valid_name_component(const char* name, const char* separators);

}  // namespace tsl::ipc
