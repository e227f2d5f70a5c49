#include "tessaline/service/ipc_imports.h"

#include <atomic>

namespace tsl::service {
namespace {

constexpr IpcImports kLibrary = {IpcConnect, IpcClose, IpcReceive, IpcSend, IpcSendPieces};

std::atomic<const IpcImports*> g_imports{&kLibrary};

}  // namespace

const IpcImports& ipc_imports() {
    return *g_imports.load(std::memory_order_acquire);
}

const IpcImports* set_ipc_imports(const IpcImports* table) {
    return g_imports.exchange(table != nullptr ? table : &kLibrary, std::memory_order_acq_rel);
}

}  // namespace tsl::service
