/*
 * Hands out one constant table of the IPC functions, bound when the program is linked.
 */
#include "tessaline/platform/ipc_library.h"

namespace tsl::platform {

const IpcOperations& ipc_library() {
    static constexpr IpcOperations kLinked = {IpcConnect, IpcClose, IpcReceive, IpcSend,
                                              IpcSendPieces};
    return kLinked;
}

}  // namespace tsl::platform
