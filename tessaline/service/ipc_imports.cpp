#include "tessaline/service/ipc_imports.h"

#include <atomic>

namespace tsl::service {
namespace {

// None until the first use: on Windows that is when the IPC library is loaded.
std::atomic<const IpcImports*> g_imports{nullptr};

}  // namespace

const IpcImports& ipc_imports() {
    const IpcImports* table = g_imports.load(std::memory_order_acquire);
    if (table == nullptr) {
        // First use: the IPC library's own, unless a test put a table of its own in force.
        const IpcImports* expected = nullptr;
        g_imports.compare_exchange_strong(expected, &platform::ipc_library(),
                                          std::memory_order_acq_rel);
        table = g_imports.load(std::memory_order_acquire);
    }
    return *table;
}

const IpcImports* set_ipc_imports(const IpcImports* table) {
    return g_imports.exchange(table != nullptr ? table : &platform::ipc_library(),
                              std::memory_order_acq_rel);
}

}  // namespace tsl::service
