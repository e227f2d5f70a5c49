// The calls of ipc.h that act on a handle and its arguments alone, the same whatever carries the
// connection (handle_calls.cpp): IpcClose, IpcStop, IpcSend as a gathered send of one piece, and
// the check of a piece list that both IpcSendPieces make first.
#pragma once

#include <cstdint>

#include "tessaline/ipc.h"

namespace tsl::ipc {

// True when the list may be sent: a list for every count but 0, and every piece within
// IPC_MAX_TRANSFER with data for the bytes it counts.
bool valid_pieces(const IpcPiece* pieces, std::uint32_t count);

}  // namespace tsl::ipc
